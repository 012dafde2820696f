#include "core/decimal.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace velmox_core::decimal {
namespace {

using U128 = unsigned __int128;

// Up to 22 digits after the point: 10^22 is the largest power of ten that
// times a 53-bit mantissa still fits 128 bits.
constexpr int kMaxFraction = 22;

constexpr std::array<U128, kMaxFraction + 1> kPow10 = [] {
  std::array<U128, kMaxFraction + 1> t{};
  U128 v = 1;
  for (auto& e : t) {
    e = v;
    v *= 10;
  }
  return t;
}();

constexpr std::array<std::uint64_t, 20> kPow10u64 = [] {
  std::array<std::uint64_t, 20> t{};
  std::uint64_t v = 1;
  for (auto& e : t) {
    e = v;
    v *= 10;
  }
  return t;
}();

// Powers of ten as doubles; exact up to 10^22.
constexpr std::array<double, kMaxFraction + 1> kPow10Double = [] {
  std::array<double, kMaxFraction + 1> t{};
  double v = 1.0;
  for (auto& e : t) {
    e = v;
    v *= 10.0;
  }
  return t;
}();

// x = mantissa * 2^exponent exactly.
struct Binary {
  std::uint64_t mantissa = 0;
  int exponent = 0;
  bool negative = false;
  // The mantissa is a power of two above the smallest normal one, so the
  // next double below is half as far away as the next one above.
  bool lower_gap_halved = false;
};

inline Binary split(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & kFractionMask;
  Binary b;
  b.negative = (bits >> 63) != 0;
  if (biased == 0) {  // zero or subnormal
    b.mantissa = fraction;
    b.exponent = -1074;
    return b;
  }
  b.mantissa = fraction | (std::uint64_t{1} << 52);
  b.exponent = biased - 1075;
  b.lower_gap_halved = fraction == 0 && biased > 1;
  return b;
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of n, 1 for 0.
unsigned digit_count(std::uint64_t n) {
  // 1233 / 4096 is log10(2) rounded up: the estimate is exact or one more.
  const auto t = static_cast<unsigned>((std::bit_width(n) * 1233) >> 12);
  const unsigned d = t + 1 - (n < static_cast<std::uint64_t>(kPow10[t]) ? 1 : 0);
  return d == 0 ? 1 : d;
}

// Four and eight digits of v, zero-padded.
void put4(char* p, std::uint32_t v) {
  std::memcpy(p, kPairs + (v / 100) * 2, 2);
  std::memcpy(p + 2, kPairs + (v % 100) * 2, 2);
}

void put8(char* p, std::uint32_t v) {
  put4(p, v / 10000);
  put4(p + 4, v % 10000);
}

// shortest_fixed for 1 <= |x| < 2^53, which holds most coordinates: the
// same search as the general one below, in 64 bits. At `top` digits,
// x * 10^top = q + rest / 2^shift; dropping j digits leaves the grid points
// (q / 10^j) * 10^j and the next one, whose distances from x follow from
// r = q mod 10^j and c = 10^j - r.
Fixed shortest_above_one(const Binary& b, unsigned shift, int top) {
  const std::uint64_t gap = kPow10u64[static_cast<std::size_t>(top)];  // up to 10^16
  const U128 p = U128{b.mantissa} * gap;
  const auto all = static_cast<std::uint64_t>(p >> shift);
  const std::uint64_t unit = std::uint64_t{1} << shift;
  const std::uint64_t rest = static_cast<std::uint64_t>(p) & (unit - 1);
  const std::uint64_t most = gap >> shift;  // no r or c above this (plus one) can be within half a gap
  const bool even = (b.mantissa & 1) == 0;
  auto within = [&](std::uint64_t distance, std::uint64_t times) {
    if (distance > gap) return false;
    return even ? distance * times <= gap : distance * times < gap;
  };
  Fixed best{all, static_cast<unsigned>(top), b.negative};
  std::uint64_t q = all, pow = 1;
  for (int k = top; k >= 0; --k) {
    const std::uint64_t r = all - q * pow;
    const std::uint64_t c = pow - r;
    const bool low_ok = r <= most && within(r * unit + rest, b.lower_gap_halved ? 4 : 2);
    const bool high_ok = (r != 0 || rest != 0) && c <= most + 1 && within(c * unit - rest, 2);
    if (!low_ok && !high_ok) break;
    bool low = low_ok;
    if (low_ok && high_ok) {
      const std::uint64_t below = r * unit + rest, above = c * unit - rest;
      low = below < above || (below == above && (q & 1) == 0);
    }
    best = Fixed{low ? q : q + 1, static_cast<unsigned>(k), b.negative};
    q /= 10;
    pow *= 10;
  }
  return best;
}

}  // namespace

std::optional<Fixed> round_fixed(double x, unsigned decimals) {
  constexpr unsigned kMaxDecimals = 19;  // 10^19 fits 64 bits
  if (!std::isfinite(x) || decimals > kMaxDecimals) return std::nullopt;
  const Binary b = split(x);
  Fixed f{0, decimals, b.negative};
  if (b.mantissa == 0) return f;
  const std::uint64_t scale = kPow10u64[decimals];
  if (b.exponent >= 0) {
    if (b.exponent > 10) return std::nullopt;  // keeps the integer below 2^63
    const U128 n = U128{b.mantissa << b.exponent} * scale;
    if ((n >> 64) != 0) return std::nullopt;
    f.digits = static_cast<std::uint64_t>(n);
    return f;
  }
  const auto shift = static_cast<unsigned>(-b.exponent);
  const U128 p = U128{b.mantissa} * scale;  // below 2^53 * 10^19 < 2^117
  if (shift >= 118) return f;               // p is below 2^(shift - 1): less than one half
  U128 q = p >> shift;
  const U128 rest = p - (q << shift);
  const U128 half = U128{1} << (shift - 1);
  if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  if ((q >> 64) != 0) return std::nullopt;
  f.digits = static_cast<std::uint64_t>(q);
  return f;
}

std::optional<Fixed> shortest_fixed(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const Binary b = split(x);
  if (b.mantissa == 0) return Fixed{0, 0, b.negative};
  if (b.exponent >= 0) {
    if (b.exponent > 10) return std::nullopt;
    return Fixed{b.mantissa << b.exponent, 0, b.negative};
  }
  const auto shift = static_cast<unsigned>(-b.exponent);
  if (shift <= 52 && (b.mantissa & ((std::uint64_t{1} << shift) - 1)) == 0) {
    return Fixed{b.mantissa >> shift, 0, b.negative};  // an integer
  }
  if (b.mantissa < (std::uint64_t{1} << 52)) return std::nullopt;  // subnormal

  // Decimal exponent floor(log10 |x|): from the binary one it is e10 or
  // e10 + 1 (78913 / 2^18 is log10(2) rounded down); an exact comparison
  // with 10^(e10 + 1) decides.
  const int binary = b.exponent + 52;
  int e10 = (binary * 78913) >> 18;
  if (e10 + 1 >= 0) {
    if (e10 + 1 <= kMaxFraction && std::fabs(x) >= kPow10Double[static_cast<std::size_t>(e10 + 1)]) ++e10;
  } else if (-(e10 + 1) <= kMaxFraction && shift < 128) {
    // |x| >= 10^-j exactly: mantissa * 10^j >= 2^shift.
    if (U128{b.mantissa} * kPow10[static_cast<std::size_t>(-(e10 + 1))] >= (U128{1} << shift)) ++e10;
  }
  // 17 significant digits always read back: `top` digits after the point
  // have a candidate.
  const int top = 16 - e10;
  if (top > kMaxFraction) return std::nullopt;

  if (shift <= 52) return shortest_above_one(b, shift, top);

  // Start from x * 10^top = q + below / 2^shift exactly, and drop one
  // digit at a time while the grid of 10^-k still has a point that reads
  // back as x: the grid only gets coarser, so the first k without one ends
  // the search. Distances are kept in units of 2^-shift / 10^top, in which
  // the gap between neighbouring doubles is 10^top.
  const U128 gap = kPow10[static_cast<std::size_t>(top)];
  const U128 p = U128{b.mantissa} * gap;
  std::uint64_t q = static_cast<std::uint64_t>(p >> shift);  // below 10^18
  U128 below = p - (U128{q} << shift);  // distance of q under x
  U128 spacing = U128{1} << shift;      // distance of q + 1 from q
  const bool even = (b.mantissa & 1) == 0;  // a halfway text reads back as the even mantissa
  // Within half the gap: twice the distance (four times under a halved
  // lower gap) against one gap.
  auto within = [&](U128 distance, unsigned times) {
    if (distance > gap) return false;
    return even ? distance * times <= gap : distance * times < gap;
  };
  std::optional<Fixed> best;
  for (int k = top; k >= 0; --k) {
    const U128 above = spacing - below;  // distance of q + 1 over x
    const bool low_ok = within(below, b.lower_gap_halved ? 4 : 2);
    const bool high_ok = below != 0 && within(above, 2);
    if (!low_ok && !high_ok) break;
    const bool low = low_ok && (!high_ok || below < above || (below == above && (q & 1) == 0));
    best = Fixed{low ? q : q + 1, static_cast<unsigned>(k), b.negative};
    if (spacing > ~U128{0} / 10) return std::nullopt;  // only far below 1e-5
    below += U128{q % 10} * spacing;
    q /= 10;
    spacing *= 10;
  }
  return best;  // never empty: `top` digits always read back
}

char* put(char* p, const Fixed& f) {
  if (f.negative) *p++ = '-';
  // All 20 digits of the 64-bit number, zero-padded, in three independent
  // runs; then the whole part and the fraction are copied out in fixed
  // 24-byte moves, which is why `p` needs room beyond the text.
  // The text's digits end at digits + 24, with zeros before them for up to
  // 23 digits (a fraction of 22 and the zero before the point).
  char digits[56] = {'0', '0', '0', '0'};
  const std::uint64_t n = f.digits;
  const auto top = static_cast<std::uint32_t>(n / 10000000000000000u);  // below 1845
  const std::uint64_t low16 = n % 10000000000000000u;
  put4(digits + 4, top);
  put8(digits + 8, static_cast<std::uint32_t>(low16 / 100000000));
  put8(digits + 16, static_cast<std::uint32_t>(low16 % 100000000));
  const unsigned count = digit_count(n);
  const unsigned len = count > f.fraction ? count : f.fraction + 1;
  const unsigned whole = len - f.fraction;
  std::memcpy(p, digits + 24 - len, 24);
  p += whole;
  if (f.fraction > 0) {
    *p = '.';
    std::memcpy(p + 1, digits + 24 - f.fraction, 24);
    p += 1 + f.fraction;
  }
  return p;
}

}  // namespace velmox_core::decimal
