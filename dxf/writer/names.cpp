#include "dxf/writer/names.h"
#include "core/utf8.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace velmox_dxf::writer {
namespace {

// Decodes one UTF-8 scalar at s[i]; an invalid byte is returned as a
// negative value (its byte, negated minus one) and consumes one byte.
std::int32_t next_cp(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  std::int32_t cp = 0;
  std::int32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1 - b0;
  }
  if (i + len > s.size()) {
    ++i;
    return -1 - b0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1 - b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1 - b0;
  }
  i += len;
  return cp;
}

bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}
// The full lower-case mapping of one character, taken alone (no context).
void append_lower(std::string& out, std::int32_t cp) {
  UChar src[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, cp);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  if (U_FAILURE(status) || m > 8) {
    velmox_core::utf8::append(out, static_cast<std::uint32_t>(cp));
    return;
  }
  for (std::int32_t k = 0; k < m;) {
    UChar32 c;
    U16_NEXT(dst, k, m, c);
    velmox_core::utf8::append(out, static_cast<std::uint32_t>(c));
  }
}

bool is_reserved(std::int32_t cp) {
  switch (cp) {
    case '"': case ',': case '/': case ':': case ';': case '<': case '=':
    case '>': case '?': case '\\': case '`': case '|':
      return true;
    default:
      return (cp >= 0 && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F);
  }
}

}  // namespace

std::string_view trim(std::string_view s) {
  // Leading white space, decoded forwards.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t j = begin;
    if (!is_white_space(next_cp(s, j))) break;
    begin = j;
  }
  // Trailing white space: step back over one UTF-8 sequence at a time.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t j = start;
    const std::int32_t cp = next_cp(s, j);
    if (j != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}
std::string lower(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      r.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
      ++i;
      continue;
    }
    const std::size_t at = i;
    const std::int32_t cp = next_cp(s, i);
    if (cp < 0) {
      r.append(s.substr(at, i - at));  // an invalid byte keys as itself
    } else {
      append_lower(r, cp);
    }
  }
  return r;
}

std::string clean_name(std::string_view name) {
  std::string r;
  r.reserve(name.size());
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < name.size() && chars < 255) {
    const std::size_t at = i;
    const std::int32_t cp = next_cp(name, i);
    if (is_reserved(cp) || (cp == '*' && chars != 0)) {
      r.push_back('_');
    } else if (cp < 0) {
      velmox_core::utf8::append(r, 0xFFFD);  // not UTF-8: the replacement character
    } else {
      r.append(name.substr(at, i - at));
    }
    ++chars;
  }
  const std::string_view t = trim(r);
  if (t.empty()) return "_";
  if (t.size() == r.size()) return r;
  return std::string(t);
}

const std::string& Names::add(std::string_view name) {
  if (auto it = seen_.find(name); it != seen_.end()) return *it->second;
  std::string cleaned = clean_name(name);
  std::string key = lower(cleaned);
  auto [pos, inserted] = by_key_.try_emplace(std::move(key), std::move(cleaned));
  const std::string* spelling = &pos->second;
  seen_.emplace(std::string(name), spelling);
  return *spelling;
}

const std::string* Names::find(std::string_view name) const {
  if (auto it = seen_.find(name); it != seen_.end()) return it->second;
  auto it = by_key_.find(lower(clean_name(name)));
  return it == by_key_.end() ? nullptr : &it->second;
}

std::optional<std::string> Names::get(std::string_view name) const {
  const std::string* s = find(name);
  if (s == nullptr) return std::nullopt;
  return *s;
}

std::string UniqueNames::make(std::string_view name) {
  std::string key = lower(name);
  if (used_.insert(key).second) return std::string(name);
  auto [it, fresh] = next_.try_emplace(key, 2);
  for (;;) {
    std::string candidate = std::string(name) + "_" + std::to_string(it->second);
    ++it->second;
    std::string ck = lower(candidate);
    if (used_.insert(std::move(ck)).second) return candidate;
  }
}

}  // namespace velmox_dxf::writer
