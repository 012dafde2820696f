#include "gml/import/values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/ascii.h"
#include "core/decimal.h"
#include "core/utf8.h"

namespace velmox_gml::values {
namespace {

bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim(std::string_view text) noexcept { return velmox_core::utf8::trim_white_space(text); }

std::optional<std::int64_t> parse_integer(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_double(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  // Nearly every number is a short plain decimal: the short reader takes
  // only texts of the grammar below (digits, one point, an exponent), so
  // one that starts with a digit or a point and that it reads needs no
  // further check.
  double value = 0.0;
  if (!body.empty() && (digit(body[0]) || body[0] == '.') &&
      velmox_core::decimal::parse_short(body.data(), body.data() + body.size(), value)) {
    return sign * value;
  }
  if (velmox_core::ascii::equals_nocase(body, "inf") || velmox_core::ascii::equals_nocase(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (velmox_core::ascii::equals_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], at least one mantissa digit
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // Texts the short reader left, such as those of more than 19 digits.
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the range: an infinity when the number is large, zero when tiny.
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace velmox_gml::values
