// Values of typed generic attributes as the import and the TKGM preflight
// read them: text trimmed of Unicode white space, decimal integers and
// decimal floating-point numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmox_gml::values {

/// `text` without White_Space characters at both ends (UTF-8; a byte that
/// is not well-formed UTF-8 counts as a non-space character).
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
