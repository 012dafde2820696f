// Small scanners shared by the DXF stages: white-space trimming and the
// decimal number syntax of group values.
#pragma once

#include "core/ascii.h"
#include "core/decimal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace velmox_dxf::native {

/// Trims space, tab, LF, form feed and CR (not vertical tab) at both ends.
inline std::string_view trim_ascii(std::string_view s) {
  // Most values start and end with a printable byte: nothing to trim.
  if (!s.empty() && static_cast<unsigned char>(s.front()) > ' ' && static_cast<unsigned char>(s.back()) > ' ') return s;
  return velmox_core::ascii::trim_white(s);
}

/// What parse_f64 gives, without first trying the short decimal reader on
/// texts that do not start with '+'.
std::optional<double> parse_f64_general(std::string_view s);

/// The whole of `s` as a decimal floating-point number: optional sign,
/// digits with an optional point, optional exponent, or inf / infinity /
/// nan in any case. Correctly rounded; may be non-finite; underflow is 0.
/// Sets `out`, left as it was when `s` is no number. Inline: the tokenizer
/// reads every float group through it, and most are short decimals; it
/// sets a variable because an optional made from two paths is put together
/// in memory and read back whole over its stores, which stalls.
inline bool parse_f64_to(std::string_view s, double& out) {
  if (velmox_core::decimal::parse_short(s.data(), s.data() + s.size(), out)) return true;
  const std::optional<double> d = parse_f64_general(s);
  if (d) out = *d;
  return d.has_value();
}
/// parse_f64_to as an optional, for the callers off the tokenizer's loop.
inline std::optional<double> parse_f64(std::string_view s) {
  double d = 0.0;
  if (parse_f64_to(s, d)) return d;
  return std::nullopt;
}

/// The whole of `s` as a decimal signed 64-bit integer: one optional sign,
/// ASCII digits only, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view s);

/// A double truncated toward zero and saturated to 64 bits; nan gives 0.
std::int64_t saturate_i64(double d);

/// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

/// Copies `n` (at most 16) bytes by two overlapping moves of the widest size
/// that fits: no library call, and no byte written past `n`. For the short
/// texts most group values and names are.
[[gnu::always_inline]] inline void copy_short(char* dst, const char* src, std::size_t n) {
  auto two = [&]<std::size_t W>() {
    char a[W];
    char b[W];
    std::memcpy(a, src, W);
    std::memcpy(b, src + n - W, W);
    std::memcpy(dst, a, W);
    std::memcpy(dst + n - W, b, W);
  };
  if (n >= 8) {
    two.template operator()<8>();
  } else if (n >= 4) {
    two.template operator()<4>();
  } else if (n > 0) {
    // 1 to 3 bytes: first, middle and last.
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

}  // namespace velmox_dxf::native
