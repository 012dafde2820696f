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

// Eight digits of v < 10^8, zero-padded, at p: two halves of four digits
// that do not wait for each other.
void put8(char* p, std::uint32_t v) {
  const std::uint32_t hi = v / 10000, lo = v % 10000;
  std::memcpy(p, kPairs + (hi / 100) * 2, 2);
  std::memcpy(p + 2, kPairs + (hi % 100) * 2, 2);
  std::memcpy(p + 4, kPairs + (lo / 100) * 2, 2);
  std::memcpy(p + 6, kPairs + (lo % 100) * 2, 2);
}

}  // namespace

// Eight at a time, then in pairs.
void put_back(char* end, std::uint64_t v, unsigned count) {
  for (; count > 8; count -= 8) {
    end -= 8;
    put8(end, static_cast<std::uint32_t>(v % 100000000));
    v /= 100000000;
  }
  auto w = static_cast<std::uint32_t>(v % 100000000);
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, kPairs + (w % 100) * 2, 2);
    w /= 100;
  }
  if (count == 1) *--end = static_cast<char>('0' + w % 10);
}

namespace {

// Stores the last `count` (1 to 8) of the eight characters of `word` at p;
// eight bytes are written.
inline void store_last(char* p, std::uint64_t word, unsigned count) {
  if constexpr (std::endian::native == std::endian::little) {
    word >>= 8 * (8 - count);  // the first character is the lowest byte
    std::memcpy(p, &word, 8);
  } else {
    char all[8];
    std::memcpy(all, &word, 8);
    std::memcpy(p, all + (8 - count), count);
  }
}

// Writes the `count` (1 to 16) digits of v < 10^count, zero-padded, at p and
// returns p + count; up to 8 bytes past that may be overwritten.
inline char* put_left(char* p, std::uint64_t v, unsigned count) {
  if (count > 8) {
    store_last(p, eight_digits(static_cast<std::uint32_t>(v / 100000000)), count - 8);
    p += count - 8;
    v %= 100000000;
    count = 8;
  }
  store_last(p, eight_digits(static_cast<std::uint32_t>(v)), count);
  return p + count;
}

// n / 10^k for k < 20; each case divides by a constant, which compiles to
// a multiplication.
std::uint64_t divide_by_pow10(std::uint64_t n, unsigned k) {
  switch (k) {
    case 0: return n;
    case 1: return n / 10u;
    case 2: return n / 100u;
    case 3: return n / 1000u;
    case 4: return n / 10000u;
    case 5: return n / 100000u;
    case 6: return n / 1000000u;
    case 7: return n / 10000000u;
    case 8: return n / 100000000u;
    case 9: return n / 1000000000u;
    case 10: return n / 10000000000u;
    case 11: return n / 100000000000u;
    case 12: return n / 1000000000000u;
    case 13: return n / 10000000000000u;
    case 14: return n / 100000000000000u;
    case 15: return n / 1000000000000000u;
    case 16: return n / 10000000000000000u;
    case 17: return n / 100000000000000000u;
    case 18: return n / 1000000000000000000u;
    default: return n / 10000000000000000000u;
  }
}

// shortest_fixed for 1 <= |x| < 2^53 away from a power of two, which holds
// most coordinates, in 64 bits and without a search. At `top` digits after
// the point (17 significant), x * 10^top = all + rest / 2^shift, and the
// nearest point of that grid always reads back. One and two digits less
// are tested; 15 significant digits are spaced wider than the interval that
// reads back as x, so when they fit, their nearest point is the only one
// and fewer digits can only be its trailing zeros dropped.
Fixed shortest_above_one(const Binary& b, unsigned shift, int top) {
  const std::uint64_t gap = kPow10u64[static_cast<std::size_t>(top)];  // up to 10^16
  const U128 p = U128{b.mantissa} * gap;
  const auto all = static_cast<std::uint64_t>(p >> shift);
  const std::uint64_t unit = std::uint64_t{1} << shift;
  const std::uint64_t rest = static_cast<std::uint64_t>(p) & (unit - 1);
  const bool even = (b.mantissa & 1) == 0;  // a halfway text reads back as the even mantissa

  // The grid point nearest to x, q or q + 1, with x `below` over q and
  // grid points `spacing` apart; whether it reads back as x.
  struct Nearest {
    std::uint64_t n;
    bool ok;
  };
  auto nearest = [&](std::uint64_t q, std::uint64_t below, std::uint64_t spacing) {
    const std::uint64_t above = spacing - below;
    const bool low = below < above || (below == above && (q & 1) == 0);
    const std::uint64_t twice = 2 * (low ? below : above);
    return Nearest{low ? q : q + 1, even ? twice <= gap : twice < gap};
  };

  const std::uint64_t q1 = all / 10, below1 = (all % 10) * unit + rest;
  const Nearest n1 = nearest(q1, below1, 10 * unit);
  if (!n1.ok) return Fixed{nearest(all, rest, unit).n, static_cast<unsigned>(top), b.negative};
  const std::uint64_t q2 = q1 / 10, below2 = below1 + (q1 % 10) * 10 * unit;
  const Nearest n2 = nearest(q2, below2, 100 * unit);
  if (!n2.ok) return Fixed{n1.n, static_cast<unsigned>(top - 1), b.negative};
  Fixed f{n2.n, static_cast<unsigned>(top - 2), b.negative};
  while (f.fraction > 0 && f.digits % 10 == 0) {
    f.digits /= 10;
    --f.fraction;
  }
  return f;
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

  if (shift <= 52 && !b.lower_gap_halved) return shortest_above_one(b, shift, top);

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
  // At `top` (17 significant digits) the nearest point always reads back.
  const U128 twice = 2 * below;
  const bool up = twice > spacing || (twice == spacing && (q & 1) != 0);
  std::optional<Fixed> best = Fixed{q + (up ? 1 : 0), static_cast<unsigned>(top), b.negative};
  below += U128{q % 10} * spacing;
  q /= 10;
  spacing *= 10;
  for (int k = top - 1; k >= 0; --k) {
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
  return best;
}

char* put(char* p, const Fixed& f) {
  if (f.negative) *p++ = '-';
  std::uint64_t whole = f.digits, fraction = 0;
  if (f.fraction > 0) {
    whole = f.fraction < 20 ? divide_by_pow10(f.digits, f.fraction) : 0;
    fraction = f.digits - whole * (f.fraction < 20 ? kPow10u64[f.fraction] : 0);
  }
  const unsigned count = digit_count(whole);
  if (count <= 16 && f.fraction <= 16) {
    // Left to right, eight digits per store; each store's spare bytes are
    // written over by the next one or lie past the end.
    p = put_left(p, whole, count);
    if (f.fraction > 0) {
      *p++ = '.';
      p = put_left(p, fraction, f.fraction);
    }
    return p;
  }
  // Longer texts: from the last digit of each part backwards.
  p += count;
  put_back(p, whole, count);
  if (f.fraction > 0) {
    *p = '.';
    p += 1 + f.fraction;
    put_back(p, fraction, f.fraction);
  }
  return p;
}

}  // namespace velmox_core::decimal
