#include "core/decimal.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>  // 16 digits at once
#endif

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

// The exponent of 2 that kReciprocal[k] carries: r ~ 2^kScale[k] / 10^k.
constexpr auto kScale = [] {
  std::array<int, 20> t{};
  for (int k = 1; k < 20; ++k) t[k] = 127 + static_cast<int>(std::bit_width(kPow10[k]));
  return t;
}();

// m / 10^k by long division, for the quotients the reciprocal cannot tell:
// mn = m << mz (bit 63 set) over 10^k shifted likewise; correctly rounded.
[[gnu::noinline]] double divide_pow10_exact(std::uint64_t mn, int mz, int k) {
  const std::uint64_t d = kPow10[k];
  const int dz = std::countl_zero(d);
  const std::uint64_t dn = d << dz;  // both in [2^63, 2^64)
  // mn * 2^64 / dn, or half that when mn >= dn, lies in [2^63, 2^64).
  const int shift = mn >= dn ? 63 : 64;
  const U128 num = U128{mn} << shift;
  const auto q = static_cast<std::uint64_t>(num / dn);
  return round_scaled(q, num - U128{q} * dn != 0, dz - mz - shift);
}

// m / 10^k for m > 0, 1 <= k <= 19, correctly rounded, by multiplying the
// normalised m with the reciprocal. The product falls short of the true
// one by less than 2^64, so its top 64 bits are the true quotient's unless
// the 64 bits below them are all zeros or all ones; then the quotient is
// (nearly) exact and the division decides. Otherwise the quotient has
// fraction bits. The top word is at least 2^62: halved, with its lowest bit
// set for the fraction (a sticky bit far below the rounding bit), it
// converts as a signed integer, correctly rounded in one instruction, and
// the power of two scales it exactly.
[[gnu::always_inline]] inline double divide_pow10(std::uint64_t m, int k) {
  const int mz = std::countl_zero(m);
  const std::uint64_t mn = m << mz;
  const U128 r = kReciprocal[k];
  const auto carry_in = static_cast<std::uint64_t>((U128{mn} * static_cast<std::uint64_t>(r)) >> 64);
  const U128 high = U128{mn} * static_cast<std::uint64_t>(r >> 64);
  // Bits 64..127 and 128..191 of the product.
  const std::uint64_t mid = static_cast<std::uint64_t>(high) + carry_in;
  if (mid + 1 <= 1) [[unlikely]] return divide_pow10_exact(mn, mz, k);  // all zeros or all ones
  const std::uint64_t top = static_cast<std::uint64_t>(high >> 64) + (mid < carry_in ? 1 : 0);
  const auto half = static_cast<std::int64_t>((top >> 1) | 1);
  return static_cast<double>(half) * pow2(129 - mz - kScale[k]);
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

namespace {

// Every text parse_short takes, read a digit run at a time; it gets the
// exponent forms and whatever the word readers below leave. The decimal
// read exactly without the general parser is a '-' or nothing, digits with
// an optional point, an optional exponent, at most 19 digits written (so
// the mantissa m fits 64 bits) and a decimal exponent e within +-22. Then
//   m <= 2^53, |e| <= 22: one IEEE multiplication or division of two exact
//     doubles, which rounds correctly;
//   0 <= e <= 19: m * 10^e is an exact 128-bit integer, rounded once;
//   -19 <= e < 0: m / 10^-e by a 128-bit reciprocal, or exactly by a
//     division where the reciprocal cannot tell, rounded once.
// False leaves the text to the general parser, which gives the same double
// for every text read here.
[[gnu::noinline]] bool parse_spelled(const char* const begin, const char* const end, double& out) {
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

// The top bit of each byte of `w` that is not an ASCII digit. As in
// leading_digits, the lowest flag is exact; flags above it may be false.
[[gnu::always_inline]] inline std::uint64_t non_digits(std::uint64_t w) {
  return ((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull;
}

[[gnu::always_inline]] inline std::uint64_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// The n (1..8) bytes at `p` as a word, the first byte lowest, zero bytes
// above them; reads those bytes only. Overlapping loads place the same
// byte twice at the same spot, so they combine by OR.
[[gnu::always_inline]] inline std::uint64_t load_bytes(const char* p, std::size_t n) {
  if (n == 8) return load8(p);
  if (n >= 4) return load4(p) | load4(p + n - 4) << (8 * (n - 4));
  const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// `n` bytes of text at `p`, 8 * (W - 1) < n <= 8 * W, held in W words:
// digits with at most one point and no exponent, read with a few word
// operations and no loop; other texts go to parse_spelled. The texts of up
// to eight bytes come here, and the longer ones whose first eight bytes are
// all digits (parse_long reads the others). The bytes past the text are
// zeros, which are not digits: the first non-digit is the point or the end.
// Taking the point out joins the digits; they must then run to the end, and
// their value comes eight digits at a time.
//
// One function per word count, each entered by a jump: the short texts
// then save no registers for the work of the long ones.
template <int W>
[[gnu::noinline]] bool parse_words(const char* begin, const char* end, const char* p, std::size_t n, bool negative,
                                   double& out) {
  std::uint64_t t0 = 0, t1 = 0, t2 = 0;
  if constexpr (W == 1) {
    t0 = load_bytes(p, n);
  } else if constexpr (W == 2) {
    t0 = load8(p);
    t1 = load8(p + n - 8) >> (8 * (16 - n));
  } else {
    t0 = load8(p);
    t1 = load8(p + 8);
    t2 = load8(p + n - 8) >> (8 * (24 - n));
  }
  // i: where the first non-digit stands (n when there is none).
  std::size_t i;
  const std::uint64_t f0 = non_digits(t0);
  if (W == 1 || f0 != 0) {
    i = static_cast<std::size_t>(std::countr_zero(f0)) / 8;
  } else {
    const std::uint64_t f1 = non_digits(t1);
    if (W == 2 || f1 != 0) {
      i = 8 + static_cast<std::size_t>(std::countr_zero(f1)) / 8;
    } else {
      i = 16 + static_cast<std::size_t>(std::countr_zero(non_digits(t2))) / 8;
    }
  }
  std::size_t count = n;  // digits
  std::size_t point = 0;  // digits after the point
  std::uint64_t d0 = t0, d1 = t1, d2 = t2;
  if (i != n) {
    if (p[i] != '.') return parse_spelled(begin, end, out);
    count = n - 1;
    point = n - 1 - i;
    // The words shifted down one byte replace those from the point on.
    if constexpr (W == 1) {
      const std::uint64_t keep = (std::uint64_t{1} << (8 * i)) - 1;
      d0 = (t0 & keep) | ((t0 >> 8) & ~keep);
      if (count == 0) return false;  // "." alone
      // Flags of the `count` bytes only: the shift drops those above.
      if ((non_digits(d0) << (8 * (8 - count))) != 0) return parse_spelled(begin, end, out);
    } else {
      if (W == 2 || i < 16) {
        const U128 t = t0 | U128{t1} << 64;
        const U128 keep = (U128{1} << (8 * i)) - 1;
        const U128 d = (t & keep) | (((t >> 8) | U128{t2} << 120) & ~keep);
        d0 = static_cast<std::uint64_t>(d);
        d1 = static_cast<std::uint64_t>(d >> 64);
        d2 = t2 >> 8;
      } else {
        const std::uint64_t keep = (std::uint64_t{1} << (8 * (i - 16))) - 1;
        d2 = (t2 & keep) | ((t2 >> 8) & ~keep);
      }
      // All of the first 8 * (W - 1) bytes and the rest up to `count` digits.
      const std::uint64_t full = W == 2 ? non_digits(d0) : non_digits(d0) | non_digits(d1);
      const std::uint64_t last = W == 2 ? non_digits(d1) : non_digits(d2);
      if (full != 0 || std::countr_zero(last) < static_cast<int>(8 * (count - 8 * (W - 1)))) {
        return parse_spelled(begin, end, out);
      }
    }
  }
  if (W == 3 && count > 19) return false;
  std::uint64_t m;
  if constexpr (W == 1) {
    m = digits_value(d0, static_cast<int>(count));
  } else if constexpr (W == 2) {
    m = digits_value(d0, 8);
    if (count > 8) m = m * kPow10[count - 8] + digits_value(d1, static_cast<int>(count - 8));
  } else {
    m = digits_value(d0, 8) * std::uint64_t{100000000} + digits_value(d1, 8);
    if (count > 16) m = m * kPow10[count - 16] + digits_value(d2, static_cast<int>(count - 16));
  }
  double v;
  if (W == 1 || m <= (std::uint64_t{1} << 53)) {
    v = static_cast<double>(static_cast<std::int64_t>(m)) / kExactPow10[point];
  } else if (point == 0) {
    v = static_cast<double>(m);
  } else {
    v = divide_pow10(m, static_cast<int>(point));
  }
  out = negative ? -v : v;
  return true;
}

#if defined(__SSE2__)
// The first 16 digits of the text at `p` (17 bytes or more, the point at
// byte i < 8) as a number in `m`; false when a byte is not a digit. Bytes
// before the point come from a load at `p`, the rest from one at p + 1.
// Digits then pair up in 16-bit lanes, pairs into fours by a multiply-add,
// and fours into eights by another.
[[gnu::always_inline]] inline bool sixteen_digits(const char* p, std::size_t i, std::uint64_t& m) {
  const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i before = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(i)), lanes);
  const __m128i digits =
      _mm_sub_epi8(_mm_or_si128(_mm_and_si128(before, at), _mm_andnot_si128(before, after)), _mm_set1_epi8('0'));
  // Digits are the bytes that stay at most 9, unsigned.
  const __m128i nine = _mm_set1_epi8(9);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(digits, nine), digits)) != 0xFFFF) return false;
  // Each 16-bit lane: its first byte is the tens digit.
  const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                      _mm_srli_epi16(digits, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_setr_epi16(10000, 1, 10000, 1, 0, 0, 0, 0));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  m = std::uint64_t{high} * 100000000 + low;
  return true;
}
#endif

// The usual longer text, n bytes (8 < n <= 24) at `p`: the point within
// the first eight bytes. The first eight digits are those bytes before the
// point and the bytes one further on after it, which a second load brings
// to their places; the rest of the digits are plain words from byte 9 on.
// Other shapes go to the word readers above, or to parse_spelled.
// The digits of parse_long's text word by word: all of them without SSE2,
// else those of at most 16 bytes.
[[gnu::noinline]] bool long_words(const char* p, std::size_t n, std::size_t i, bool negative, double& out) {
  const std::size_t rest = n - 9;
  const char* const end = p + n;
  const std::uint64_t keep = (std::uint64_t{1} << (8 * i)) - 1;
  const std::uint64_t d0 = (load8(p) & keep) | (load8(p + 1) & ~keep);
  std::uint64_t m = digits_value(d0, 8);
  std::uint64_t flags = non_digits(d0);
  if (rest > 8) {
    const std::uint64_t d1 = load8(p + 9);
    const std::uint64_t d2 = load8(end - 8) >> (8 * (16 - rest));
    flags |= non_digits(d1) | (non_digits(d2) << (8 * (16 - rest)));
    m = (m * 100000000 + digits_value(d1, 8)) * kPow10[rest - 8] + digits_value(d2, static_cast<int>(rest - 8));
  } else if (rest > 0) {
    const std::uint64_t d1 = load8(end - 8) >> (8 * (8 - rest));
    flags |= non_digits(d1) << (8 * (8 - rest));
    m = m * kPow10[rest] + digits_value(d1, static_cast<int>(rest));
  }
  if (flags != 0) return parse_spelled(p - negative, end, out);
  const std::size_t point = n - 1 - i;  // digits after the point, 1..19
  const double v = m <= (std::uint64_t{1} << 53)
                       ? static_cast<double>(static_cast<std::int64_t>(m)) / kExactPow10[point]
                       : divide_pow10(m, static_cast<int>(point));
  out = negative ? -v : v;
  return true;
}

[[gnu::noinline]] bool parse_long(const char* p, std::size_t n, bool negative, double& out) {
  const std::uint64_t f0 = non_digits(load8(p));
  if (f0 == 0) {
    return n <= 16 ? parse_words<2>(p - negative, p + n, p, n, negative, out)
                   : parse_words<3>(p - negative, p + n, p, n, negative, out);
  }
  const auto i = static_cast<std::size_t>(std::countr_zero(f0)) / 8;
  if (p[i] != '.') return parse_spelled(p - negative, p + n, out);
  const std::size_t rest = n - 9;  // digits after the first eight
  if (rest > 11) return false;     // more than 19 digits
#if defined(__SSE2__)
  if (rest >= 8) {
    const char* const end = p + n;
    std::uint64_t m;
    if (!sixteen_digits(p, i, m)) return parse_spelled(p - negative, end, out);
    if (rest > 8) {
      const std::uint64_t d2 = load8(end - 8) >> (8 * (16 - rest));
      if ((non_digits(d2) << (8 * (16 - rest))) != 0) return parse_spelled(p - negative, end, out);
      m = m * kPow10[rest - 8] + digits_value(d2, static_cast<int>(rest - 8));
    }
    const std::size_t point = n - 1 - i;
    const double v = m <= (std::uint64_t{1} << 53)
                         ? static_cast<double>(static_cast<std::int64_t>(m)) / kExactPow10[point]
                         : divide_pow10(m, static_cast<int>(point));
    out = negative ? -v : v;
    return true;
  }
#endif
  return long_words(p, n, i, negative, out);
}

}  // namespace

// By length after the sign: up to eight bytes in one word, up to 24 by the
// long reader, longer texts a digit run at a time.
bool parse_short(const char* const begin, const char* const end, double& out) {
  const bool negative = begin != end && *begin == '-';
  const char* const p = begin + (negative ? 1 : 0);
  const auto n = static_cast<std::size_t>(end - p);
  if (n - 1 < 8) return parse_words<1>(begin, end, p, n, negative, out);
  if (n - 1 < 24) return parse_long(p, n, negative, out);
  return parse_spelled(begin, end, out);
}

}  // namespace velmox_core::decimal
