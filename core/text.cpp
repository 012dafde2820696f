#include "core/text.h"
#include "core/encoding/encoding.h"
#include "core/hex.h"
#include "core/utf8.h"

namespace velmox_core::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Arguments of formatting codes longer than this many UTF-8 bytes are cut,
// so that a hostile code cannot swallow the rest of a long text.
constexpr std::size_t kMaxArgumentBytes = 4096;
bool is_scalar(std::uint32_t v) { return v < 0xD800 || (v > 0xDFFF && v <= 0x10FFFF); }

}  // namespace

std::pair<std::u32string, std::size_t> take_until_semicolon(std::u32string_view chars, std::size_t start) {
  std::u32string arg;
  if (start >= chars.size()) return {std::move(arg), start};
  std::size_t bytes = 0;
  for (std::size_t i = start; i < chars.size(); ++i) {
    if (chars[i] == U';') return {std::move(arg), i + 1};
    arg.push_back(chars[i]);
    bytes += velmox_core::utf8::length(chars[i]);
    if (bytes > kMaxArgumentBytes) return {std::move(arg), i + 1};
  }
  return {std::move(arg), chars.size()};
}

std::optional<std::uint16_t> hex4(std::string_view bytes, std::size_t position) {
  if (position > bytes.size() || bytes.size() - position < 4) return std::nullopt;
  std::uint16_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = bytes[position + k];
    const int d = hex::value(c);
    if (d < 0) return std::nullopt;
    v = static_cast<std::uint16_t>((v << 4) | d);
  }
  return v;
}

namespace {

// Where `take_until_semicolon` resumes, without gathering the argument: for
// the codes whose argument is dropped.
std::size_t skip_until_semicolon(std::u32string_view chars, std::size_t start) {
  if (start >= chars.size()) return start;
  std::size_t bytes = 0;
  for (std::size_t i = start; i < chars.size(); ++i) {
    if (chars[i] == U';') return i + 1;
    bytes += velmox_core::utf8::length(chars[i]);
    if (bytes > kMaxArgumentBytes) return i + 1;
  }
  return chars.size();
}

}  // namespace

std::string plain_text_in(std::string_view text, ByteChar byte_char) {
  if (text.empty()) return {};
  // Decoded straight into the string: each character takes at least one
  // byte, so the text's length bounds their count.
  std::u32string c;
  c.resize_and_overwrite(text.size(), [text](char32_t* p, std::size_t) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) p[n++] = velmox_core::utf8::next_or_replacement(text, i);
    return n;
  });
  std::string out;
  out.reserve(text.size());
  const std::size_t n = c.size();
  std::size_t j = 0;
  // Whether `ch` is ASCII and starts no formatting code.
  auto plain = [](char32_t ch) { return ch < 0x80 && ch != U'{' && ch != U'}' && ch != U'%' && ch != U'\\'; };
  while (j < n) {
    const char32_t ch = c[j];
    if (plain(ch)) {
      // A run of ASCII characters that start no code is copied as it stands.
      std::size_t k = j + 1;
      while (k < n && plain(c[k])) ++k;
      const std::size_t at = out.size();
      out.resize(at + (k - j));
      for (std::size_t x = j; x < k; ++x) out[at + (x - j)] = static_cast<char>(c[x]);
      j = k;
      continue;
    }
    if (ch == U'{' || ch == U'}') {
      ++j;
      continue;
    }
    if (ch == U'%' && j + 1 < n && c[j + 1] == U'%') {
      if (j + 2 >= n) {  // a trailing "%%" stays as it is
        out.push_back('%');
        ++j;
        continue;
      }
      const char32_t code = c[j + 2];
      switch (code) {
        case U'%': out.push_back('%'); j += 3; continue;
        case U'c': case U'C': velmox_core::utf8::append(out, 0x2205); j += 3; continue;
        case U'd': case U'D': velmox_core::utf8::append(out, 0x00B0); j += 3; continue;
        case U'p': case U'P': velmox_core::utf8::append(out, 0x00B1); j += 3; continue;
        // overline, underline and strike-through toggles
        case U'k': case U'K': case U'o': case U'O': case U'u': case U'U': j += 3; continue;
        default: break;
      }
      if (code >= U'0' && code <= U'9') {
        // "%%nnn": at most three digits; a fourth is ordinary text
        std::uint32_t v = 0;
        std::size_t k = j + 2;
        while (k < n && k < j + 5 && c[k] >= U'0' && c[k] <= U'9') v = v * 10 + (c[k++] - U'0');
        std::optional<char32_t> mapped;
        if (byte_char && v < 256) mapped = byte_char(static_cast<std::uint8_t>(v));
        if (mapped) {
          velmox_core::utf8::append(out, is_scalar(*mapped) ? *mapped : kReplacement);
        } else {
          velmox_core::utf8::append(out, v);  // at most 999, always a scalar value
        }
        j = k;
        continue;
      }
      out.push_back('%');  // "%%x": the first '%' is text, the second is looked at again
      ++j;
      continue;
    }
    if (ch == U'\\') {
      if (j + 1 >= n) break;  // a lone backslash at the end is dropped
      const char32_t c2 = c[j + 1];
      j += 2;
      switch (c2) {
        // alignment, colour, font, height, obliquing, tracking, width, paragraph: argument to ';'
        case U'A': case U'C': case U'F': case U'H': case U'Q': case U'T': case U'W':
        case U'c': case U'f': case U'p':
          j = skip_until_semicolon(c, j);
          break;
        case U'K': case U'L': case U'O': case U'k': case U'l': case U'o':
          break;
        // paragraph, line break, and a column break (which plain text can only
        // show as a new line: dropping the backslash would leave a stray "N")
        case U'P': case U'X': case U'N':
          out.push_back('\n');
          break;
        case U'~':
          out.push_back(' ');
          break;
        case U'S': {  // stacked fraction: "\S1^2;" -> "1/2"
          auto [arg, resume] = take_until_semicolon(c, j);
          j = resume;
          for (std::size_t k = 0; k < arg.size(); ++k) {
            const char32_t a = arg[k];
            if (a == U'\\') {
              if (k + 1 < arg.size()) velmox_core::utf8::append(out, arg[++k]);
            } else if (a == U'#' || a == U'/' || a == U'^') {
              out.push_back('/');
            } else {
              velmox_core::utf8::append(out, a);
            }
          }
          break;
        }
        default:  // "\\", "\{", "\}" and anything unknown: the character itself
          velmox_core::utf8::append(out, c2);
          break;
      }
      continue;
    }
    velmox_core::utf8::append(out, ch);
    ++j;
  }
  return out;
}

std::optional<std::string> double_byte_escape(char digit, std::array<std::uint8_t, 2> bytes) {
  static const std::array<const encoding::Encoding*, 4> kPages{
      encoding::for_label("shift_jis"), encoding::for_label("big5"), encoding::for_label("euc-kr"),
      encoding::for_label("gbk")};
  if (digit < '1' || digit > '4') return std::nullopt;
  encoding::Decoded d = encoding::decode(*kPages[static_cast<std::size_t>(digit - '1')], bytes);
  if (d.had_errors) return std::nullopt;
  return std::move(d.text);
}

std::string decode_escapes(std::string_view text, DoubleByte double_byte) {
  if (text.find("\\U+") == std::string_view::npos && text.find("\\u+") == std::string_view::npos &&
      text.find("\\M+") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t run = 0;  // start of the text not yet copied
  std::size_t i = 0;
  auto flush = [&](std::size_t upto) { out.append(text.substr(run, upto - run)); };
  while (i < n) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 < n && text[i + 1] == '\\') {  // an escaped backslash starts nothing
      i += 2;
      continue;
    }
    if (i + 2 < n && (text[i + 1] == 'U' || text[i + 1] == 'u') && text[i + 2] == '+') {
      if (auto v = hex4(text, i + 3)) {
        if (is_scalar(*v)) {
          flush(i);
          velmox_core::utf8::append(out, *v);
          i += 7;
          run = i;
          continue;
        }
        if (*v <= 0xDBFF && i + 9 < n && text[i + 7] == '\\' && (text[i + 8] == 'U' || text[i + 8] == 'u') &&
            text[i + 9] == '+') {
          auto low = hex4(text, i + 10);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            flush(i);
            velmox_core::utf8::append(out, 0x10000 + ((static_cast<char32_t>(*v) - 0xD800) << 10) + (*low - 0xDC00));
            i += 14;
            run = i;
            continue;
          }
        }
      }
      ++i;
      continue;
    }
    if (i + 3 < n && text[i + 1] == 'M' && text[i + 2] == '+' && double_byte) {
      if (auto v = hex4(text, i + 4)) {
        const std::array<std::uint8_t, 2> pair{static_cast<std::uint8_t>(*v >> 8),
                                               static_cast<std::uint8_t>(*v & 0xFF)};
        std::optional<std::string> replaced = double_byte(text[i + 3], pair);
        if (replaced && !replaced->empty()) {
          flush(i);
          out.append(*replaced);
          i += 8;
          run = i;
          continue;
        }
      }
    }
    ++i;
  }
  flush(n);
  return out;
}

}  // namespace velmox_core::text

namespace velmox_core::ops {

std::vector<std::string_view> mtext_text_lines(std::string_view value, std::string_view plain) {
  std::vector<std::string_view> lines;
  if (!plain.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t lf = plain.find('\n', start);
      std::string_view line = plain.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    return lines;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t at = value.find("\\P", start);
    if (at == std::string_view::npos) {
      lines.push_back(value.substr(start));
      break;
    }
    lines.push_back(value.substr(start, at - start));
    start = at + 2;
  }
  return lines;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) velmox_core::utf8::next_or_replacement(s, i);
  return count;
}

}  // namespace velmox_core::ops
