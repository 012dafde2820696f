// Values of typed generic attributes as the import and the TKGM preflight
// read them: text trimmed of Unicode white space, decimal integers and
// decimal floating-point numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmox_gml::values {

/// Whether a code point has the Unicode White_Space property.
constexpr bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// `text` without White_Space characters at both ends (UTF-8; a malformed
/// sequence counts as a non-space character).
std::string_view trim(std::string_view text) noexcept;

/// An optional "+" or "-", then one or more ASCII digits, within the signed
/// 64-bit range; nothing else (no white space).
std::optional<std::int64_t> parse_integer(std::string_view text) noexcept;

/// An optional sign, then digits with an optional fraction (at least one
/// digit in all) and an optional exponent ("e"/"E", optional sign, digits);
/// or "inf", "infinity", "nan" in any letter case. The nearest double; a
/// magnitude beyond the double range is an infinity.
std::optional<double> parse_double(std::string_view text) noexcept;

}  // namespace velmox_gml::values
