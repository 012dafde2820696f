#include "core/decimal.h"

#include <array>
#include <bit>
#include <cstring>

namespace velmox_core::decimal {
namespace {

// Powers of ten that doubles hold exactly (5^22 < 2^53).
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

using U128 = unsigned __int128;

// 2^k as a double, for k within the normal exponent range.
double pow2(int k) { return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52); }

// The correctly rounded double of (v + a fraction in (0, 1) when `inexact`)
// * 2^k, for v > 0 and a normal result. The bits below the top 64 fold into
// the lowest one, which then stands below the rounding bit; a 64-bit integer
// converts to double correctly rounded.
double round_scaled(U128 v, bool inexact, int k) {
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  std::uint64_t top;
  if (hi == 0) {
    top = static_cast<std::uint64_t>(v);
  } else {
    const int drop = 64 - std::countl_zero(hi);
    top = static_cast<std::uint64_t>(v >> drop);
    inexact |= (v & ((U128{1} << drop) - 1)) != 0;
    k += drop;
  }
  if (inexact) top |= 1;  // only reached with the top bit of `top` set
  return static_cast<double>(top) * pow2(k);
}

// floor(2^(127 + bits of 10^k) / 10^k): the reciprocal of 10^k scaled into
// [2^127, 2^128), by long division.
constexpr U128 reciprocal_pow10(int k) {
  const std::uint64_t d = kPow10[k];
  const int n = 127 + static_cast<int>(std::bit_width(d));
  U128 q = 0;
  U128 r = 1;  // the leading 1 of 2^n
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
  }
  return q;
}

constexpr auto kReciprocal = [] {
  std::array<U128, 20> t{};
  for (int k = 1; k < 20; ++k) t[k] = reciprocal_pow10(k);
  return t;
}();

// m / 10^k for m > 0, 1 <= k <= 19, correctly rounded, by multiplying the
// normalised m with the reciprocal. The product falls short of the true
// one by less than 2^64, so its top 64 bits are the true quotient's unless
// the 64 bits below them are all zeros or all ones; then the quotient is
// (nearly) exact and the division decides. Otherwise the quotient has
// fraction bits, which fold into the sticky bit.
double divide_pow10(std::uint64_t m, int k) {
  const std::uint64_t d = kPow10[k];
  const int mz = std::countl_zero(m);
  const std::uint64_t mn = m << mz;
  const U128 r = kReciprocal[k];
  const U128 low = U128{mn} * static_cast<std::uint64_t>(r);
  const U128 high = U128{mn} * static_cast<std::uint64_t>(r >> 64);
  const U128 upper = high + (low >> 64);  // bits 64 and up of the product
  const auto mid = static_cast<std::uint64_t>(upper);
  const int scale = 127 + static_cast<int>(std::bit_width(d));  // r ~ 2^scale / 10^k
  if (mid != 0 && mid != ~std::uint64_t{0}) {
    return round_scaled(upper >> 64, true, 128 - mz - scale);
  }
  const int dz = std::countl_zero(d);
  const std::uint64_t dn = d << dz;  // both in [2^63, 2^64)
  // mn * 2^64 / dn, or half that when mn >= dn, lies in [2^63, 2^64).
  const int shift = mn >= dn ? 63 : 64;
  const U128 num = U128{mn} << shift;
  const auto q = static_cast<std::uint64_t>(num / dn);
  return round_scaled(q, num - U128{q} * dn != 0, dz - mz - shift);
}

// Up to 8 bytes of the text [begin, end) from `p` as a word, zeros past
// the end; never reads outside the text.
[[gnu::always_inline]] inline std::uint64_t load_upto8(const char* p, const char* begin, const char* end) {
  const std::ptrdiff_t left = end - p;
  if (left >= 8) return load8(p);
  if (left == 0) return 0;
  if (end - begin >= 8) return load8(end - 8) >> (8 * (8 - left));
  std::uint64_t w = 0;
  for (std::ptrdiff_t i = 0; i < left; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return w;
}

}  // namespace

// Appends the run of digits at `p` to `m`, up to eight at a time, and
// returns its end. `m` wraps when the run is long; the caller counts the
// digits.
namespace {

[[gnu::always_inline]] inline const char* take_digits_here(const char* p, const char* begin, const char* end, std::uint64_t& m) {
  std::uint64_t acc = m;
  for (;;) {
    const std::uint64_t w = load_upto8(p, begin, end);
    const int n = leading_digits(w);
    if (n == 0) break;
    acc = acc * kPow10[n] + digits_value(w, n);
    p += n;
    if (n < 8) break;
  }
  m = acc;
  return p;
}

}  // namespace

const char* take_digits(const char* p, const char* begin, const char* end, std::uint64_t& m) {
  return take_digits_here(p, begin, end, m);
}

namespace {

// `scaled` and the digit reader, inside this file, where the compiler may
// inline them into `parse_short` (a public function of a shared library may
// be replaced at load time, so its calls stay calls).
[[gnu::always_inline]] inline std::optional<double> scaled_here(std::uint64_t m, std::int64_t exp10) {
  if (exp10 < -22 || exp10 > 22) return std::nullopt;
  if (m == 0) return 0.0;
  if (m <= (std::uint64_t{1} << 53)) {
    const auto dm = static_cast<double>(m);
    return exp10 >= 0 ? dm * kExactPow10[exp10] : dm / kExactPow10[-exp10];
  }
  if (exp10 >= 0) {
    if (exp10 > 19) return std::nullopt;
    return round_scaled(U128{m} * kPow10[exp10], false, 0);
  }
  if (exp10 < -19) return std::nullopt;
  return divide_pow10(m, static_cast<int>(-exp10));
}

}  // namespace

std::optional<double> scaled(std::uint64_t m, std::int64_t exp10) { return scaled_here(m, exp10); }

// The common decimal read exactly without the general parser: a '-' or
// nothing, digits with an optional point, an optional exponent, at most 19
// digits written (so the mantissa m fits 64 bits) and a decimal exponent e
// within +-22. Then
//   m <= 2^53, |e| <= 22: one IEEE multiplication or division of two exact
//     doubles, which rounds correctly;
//   0 <= e <= 19: m * 10^e is an exact 128-bit integer, rounded once;
//   -19 <= e < 0: m / 10^-e by a 128-bit reciprocal, or exactly by a
//     division where the reciprocal cannot tell, rounded once.
// False leaves the text to the general parser, which gives the same double
// for every text read here.
bool parse_short(const char* const begin, const char* const end, double& out) {
  const char* p = begin;
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t m = 0;
  const char* q = take_digits_here(p, begin, end, m);
  std::ptrdiff_t digits = q - p;
  std::int64_t exp10 = 0;
  p = q;
  if (p != end && *p == '.') {
    ++p;
    q = take_digits_here(p, begin, end, m);
    digits += q - p;
    exp10 = -(q - p);
    p = q;
  }
  if (digits == 0 || digits > 19) return false;
  if (p != end) {
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    bool exp_negative = false;
    if (p != end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    if (p == end) return false;
    std::int64_t e = 0;
    for (; p != end; ++p) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
      if (d > 9) return false;
      if (e < 100000) e = e * 10 + d;
    }
    exp10 += exp_negative ? -e : e;
  }
  const std::optional<double> v = scaled_here(m, exp10);
  if (!v) return false;
  out = negative ? -*v : *v;
  return true;
}

}  // namespace velmox_core::decimal
