// UTF-8 helpers shared by every component: encoding a code point, reading
// one back, and checking a whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmox_core::utf8 {

/// The number of bytes `append` writes for `c`.
constexpr std::size_t length(char32_t c) noexcept {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

/// Appends `c` as UTF-8. Surrogates are written as their three bytes;
/// callers that must not produce them check first.
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

/// Reads the scalar value at `s[i]` (i < s.size()) and advances past it.
/// A malformed sequence, an overlong form, a surrogate or a value above
/// U+10FFFF yields false and leaves `i` unchanged.
inline bool next(std::string_view s, std::size_t& i, char32_t& cp) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += len;
  cp = c;
  return true;
}

/// As `next`, but an ill-formed byte reads as U+FFFD and advances by one,
/// so that any byte string can be walked.
inline char32_t next_or_replacement(std::string_view s, std::size_t& i) noexcept {
  char32_t cp = 0;
  if (next(s, i, cp)) return cp;
  ++i;
  return 0xFFFD;
}

/// Whether `s` is well-formed UTF-8 (no surrogates, nothing overlong).
/// The code points of UTF-8 text: every byte that is not a continuation byte.
inline std::uint64_t scalar_count(std::string_view s) noexcept {
  std::uint64_t n = 0;
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

inline bool valid(std::string_view s) noexcept {
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!next(s, i, cp)) return false;
  }
  return true;
}

/// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// `s` without White_Space characters at either end (vertical tab, U+0085,
/// no-break space and the other spaces included). Bytes that are not
/// well-formed UTF-8 (`next`) are never white space, so they stay.
///   trim_white_space(" \t\xC2\xA0a b\xE3\x80\x80") == "a b"
inline std::string_view trim_white_space(std::string_view s) noexcept {
  // Most texts start and end with a printable ASCII byte: nothing to trim.
  if (!s.empty()) {
    const auto first = static_cast<unsigned char>(s.front());
    const auto last = static_cast<unsigned char>(s.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return s;
  }
  std::size_t start = 0;
  char32_t cp = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!next(s, i, cp) || !is_white_space(cp)) break;
    start = i;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Back to the first byte of the last character: at most three
    // continuation bytes precede the end.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    std::size_t i = begin;
    if (!next(s, i, cp) || i != end || !is_white_space(cp)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

}  // namespace velmox_core::utf8
