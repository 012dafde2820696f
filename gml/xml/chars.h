// Character classes of the XML reader and of validation: the XML 1.0 Char
// set, name characters (XML 1.0 fifth edition), Unicode White_Space. UTF-8
// itself is read and written with core/utf8.h. Internal to gml/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace velmox_gml::xml::chars {

/// The prefix of a qualified name: the text before its last ':', empty without one.
inline std::string_view prefix_of(std::string_view qualified) noexcept {
  const auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon);
}

/// Whether the `n` bytes at `a` and at `b` are the same; inline for the
/// short names that tags repeat.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    std::uint64_t x0, y0, x1, y1;
    std::memcpy(&x0, a, 8);
    std::memcpy(&y0, b, 8);
    std::memcpy(&x1, a + n - 8, 8);
    std::memcpy(&y1, b + n - 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t x0, y0, x1, y1;
    std::memcpy(&x0, a, 4);
    std::memcpy(&y0, b, 4);
    std::memcpy(&x1, a + n - 4, 4);
    std::memcpy(&y1, b + n - 4, 4);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// ASCII letters and digits, whatever the C locale says (names in the XML
/// declaration, markup keywords).
constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_letter_or_digit(char c) noexcept { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

/// Whether every character of UTF-8 `s` is an XML 1.0 Char (false for
/// malformed UTF-8).
bool all_xml_chars(std::string_view s) noexcept;

constexpr bool is_xml_char(char32_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

/// NameStartChar without ':' (an NCName's first character).
bool is_name_start(char32_t c) noexcept;
/// NameChar without ':'.
bool is_name_char(char32_t c) noexcept;

/// The length of the NCName at the start of `s` (0 when none).
std::size_t ncname_length(std::string_view s) noexcept;
/// The length of the qualified name at the start of `s`: an NCName,
/// optionally ':' and a second one; 0 when none stands there, also for an
/// empty part or a second ':' right after it.
///   qname_length("gml:pos>") == 7; qname_length("a:b:c") == 0
std::size_t qname_length(std::string_view s) noexcept;
/// Whether `s` is a non-empty NCName.
bool is_ncname(std::string_view s) noexcept;
/// Whether `s` is an NCName or two NCNames joined by one ':'.
bool is_qname(std::string_view s) noexcept;

/// The Unicode White_Space property.
using velmox_core::utf8::is_white_space;
/// Whether UTF-8 `s` holds only White_Space characters (true when empty).
bool only_white_space(std::string_view s) noexcept;

}  // namespace velmox_gml::xml::chars
