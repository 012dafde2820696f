#include "core/text.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/encoding/encoding.h"
#include "core/hex.h"
#include "core/utf8.h"

namespace velmox_core::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
// Arguments of formatting codes longer than this many UTF-8 bytes are cut,
// so that a hostile code cannot swallow the rest of a long text.
constexpr std::size_t kMaxArgumentBytes = 4096;
bool is_scalar(std::uint32_t v) { return v < 0xD800 || (v > 0xDFFF && v <= 0x10FFFF); }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The bytes that end a run of text copied as it stands: four ASCII bytes,
// and every byte from 0x80, whose sequence is checked before it joins the
// run.
template <char A, char B, char C, char D>
struct StopBytes {
  static constexpr std::array<bool, 256> kTable = [] {
    std::array<bool, 256> t{};
    for (std::size_t b = 0x80; b < 256; ++b) t[b] = true;
    for (const char c : {A, B, C, D}) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();

  // The index of the first stop byte of b[i, n), or n.
  static std::size_t next(const unsigned char* b, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte from 0x80 has its high bit set
    // already, a listed byte gets it from the comparison. On the texts of
    // the sample files this takes 30% fewer instructions than a byte at a
    // time, although most runs are short.
    const __m128i a = _mm_set1_epi8(A), bb = _mm_set1_epi8(B), c = _mm_set1_epi8(C), d = _mm_set1_epi8(D);
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, bb)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, d)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hit, v)));
      if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (i < n && !kTable[b[i]]) ++i;
    return i;
  }
};
using CodeStarts = StopBytes<'{', '}', '%', '\\'>;     // the plain text's codes
using FractionMarks = StopBytes<'\\', '#', '/', '^'>;  // a stacked fraction's argument

// One character of UTF-8 text: its bytes, or a single ill-formed byte,
// which stands for U+FFFD.
struct Char {
  std::size_t size;
  bool well_formed;
};

Char char_at(std::string_view s, std::size_t i) noexcept {
  if (static_cast<unsigned char>(s[i]) < 0x80) return {1, true};
  std::size_t k = i;
  char32_t cp = 0;
  if (velmox_core::utf8::next(s, k, cp)) return {k - i, true};
  return {1, false};
}

// Appends the character at s[i] (U+FFFD for an ill-formed byte); returns
// the index after it.
std::size_t append_char(std::string& out, std::string_view s, std::size_t i) {
  const Char c = char_at(s, i);
  if (c.well_formed) {
    out.append(s.data() + i, c.size);
  } else {
    out.append(kReplacementUtf8);
  }
  return i + c.size;
}

// The end of the run from `i` that is copied byte for byte: up to the
// first stop byte that is ASCII or starts an ill-formed sequence.
// Well-formed sequences of two to four bytes stay in the run.
template <class Stops>
std::size_t run_end(std::string_view s, std::size_t i) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (true) {
    i = Stops::next(b, i, n);
    if (i == n) return n;
    const unsigned char c = b[i];
    if (c < 0x80) return i;
    // Two-byte forms (Latin, Greek, Cyrillic, ...) are the common ones.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (b[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    std::size_t k = i;
    char32_t cp = 0;
    if (!velmox_core::utf8::next(s, k, cp)) return i;
    i = k;
  }
}

}  // namespace

std::pair<std::string_view, std::size_t> take_until_semicolon(std::string_view text, std::size_t start) {
  if (start >= text.size()) return {std::string_view(), start};
  const std::size_t n = text.size();
  std::size_t bytes = 0;  // the argument's length once ill-formed bytes are U+FFFD
  for (std::size_t i = start; i < n;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == ';') return {text.substr(start, i - start), i + 1};
    if (b < 0x80) {
      ++i;
      ++bytes;
    } else {
      const Char c = char_at(text, i);
      i += c.size;
      bytes += c.well_formed ? c.size : kReplacementUtf8.size();
    }
    if (bytes > kMaxArgumentBytes) return {text.substr(start, i - start), i};
  }
  return {text.substr(start), n};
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

// "%%" at text[i]: appends what the code stands for; returns the index
// after what was used.
std::size_t percent_code(std::string& out, std::string_view text, std::size_t i, ByteChar byte_char) {
  const std::size_t n = text.size();
  if (i + 2 >= n) {  // a trailing "%%" stays as it is
    out.push_back('%');
    return i + 1;
  }
  switch (text[i + 2]) {
    case '%': out.push_back('%'); return i + 3;
    case 'c': case 'C': out.append("\u2205"); return i + 3;
    case 'd': case 'D': out.append("\u00B0"); return i + 3;
    case 'p': case 'P': out.append("\u00B1"); return i + 3;
    // overline, underline and strike-through toggles
    case 'k': case 'K': case 'o': case 'O': case 'u': case 'U': return i + 3;
    default: break;
  }
  if (!is_digit(text[i + 2])) {
    out.push_back('%');  // "%%x": the first '%' is text, the second is looked at again
    return i + 1;
  }
  // "%%nnn": at most three digits; a fourth is ordinary text
  std::uint32_t v = 0;
  std::size_t k = i + 2;
  while (k < n && k < i + 5 && is_digit(text[k])) v = v * 10 + static_cast<std::uint32_t>(text[k++] - '0');
  std::optional<char32_t> mapped;
  if (byte_char && v < 256) mapped = byte_char(static_cast<std::uint8_t>(v));
  if (mapped) {
    velmox_core::utf8::append(out, is_scalar(*mapped) ? *mapped : kReplacement);
  } else {
    velmox_core::utf8::append(out, v);  // at most 999, always a scalar value
  }
  return k;
}

// A stacked fraction's argument: "1^2", "3#4" and "1/2" all read "1/2";
// a backslash makes the next character plain and is dropped at the end.
void append_fraction(std::string& out, std::string_view arg) {
  std::size_t k = 0;
  while (k < arg.size()) {
    const std::size_t end = run_end<FractionMarks>(arg, k);
    out.append(arg.data() + k, end - k);
    k = end;
    if (k == arg.size()) break;
    switch (arg[k]) {
      case '\\': k = k + 1 < arg.size() ? append_char(out, arg, k + 1) : arg.size(); break;
      case '#': case '/': case '^': out.push_back('/'); ++k; break;
      default: out.append(kReplacementUtf8); ++k; break;  // an ill-formed byte
    }
  }
}

}  // namespace

std::string plain_text_in(std::string_view text, ByteChar byte_char) {
  const std::size_t n = text.size();
  // Most texts have no code and are well-formed: they are their own plain text.
  std::size_t i = run_end<CodeStarts>(text, 0);
  if (i == n) return std::string(text);
  std::string out;
  out.reserve(n);
  out.append(text.data(), i);
  while (i < n) {
    switch (text[i]) {
      case '{': case '}': ++i; break;
      case '%':
        if (i + 1 < n && text[i + 1] == '%') {
          i = percent_code(out, text, i, byte_char);
        } else {
          out.push_back('%');
          ++i;
        }
        break;
      case '\\': {
        if (i + 1 >= n) return out;  // a lone backslash at the end is dropped
        const char code = text[i + 1];
        i += 2;
        switch (code) {
          // alignment, colour, font, height, obliquing, tracking, width, paragraph: argument to ';'
          case 'A': case 'C': case 'F': case 'H': case 'Q': case 'T': case 'W':
          case 'c': case 'f': case 'p':
            i = take_until_semicolon(text, i).second;
            break;
          case 'K': case 'L': case 'O': case 'k': case 'l': case 'o':
            break;
          // paragraph, line break, and a column break (which plain text can only
          // show as a new line: dropping the backslash would leave a stray "N")
          case 'P': case 'X': case 'N':
            out.push_back('\n');
            break;
          case '~':
            out.push_back(' ');
            break;
          case 'S': {  // stacked fraction: "\S1^2;" -> "1/2"
            const auto [arg, resume] = take_until_semicolon(text, i);
            append_fraction(out, arg);
            i = resume;
            break;
          }
          default:  // "\\", "\{", "\}" and anything unknown: the character itself
            i = append_char(out, text, i - 1);
            break;
        }
        break;
      }
      default:  // an ill-formed byte: the runs take every other
        out.append(kReplacementUtf8);
        ++i;
        break;
    }
    const std::size_t end = run_end<CodeStarts>(text, i);
    out.append(text.data() + i, end - i);
    i = end;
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
