#include "core/decimal.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/shortest.h"

namespace velmox_core::decimal {
namespace {

using U128 = unsigned __int128;

// At most 22 digits after the point: what `put` has room for.
constexpr int kMaxFraction = 22;

// x = mantissa * 2^exponent exactly.
struct Binary {
  std::uint64_t mantissa = 0;
  int exponent = 0;
  bool negative = false;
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

}  // namespace

std::optional<Fixed> round_fixed(double x, unsigned decimals) {
  constexpr unsigned kMaxDecimals = 19;  // 10^19 fits 64 bits
  if (!std::isfinite(x) || decimals > kMaxDecimals) return std::nullopt;
  const Binary b = split(x);
  Fixed f{0, decimals, b.negative};
  if (b.mantissa == 0) return f;
  const std::uint64_t scale = kPow10[decimals];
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
  // A value with a fraction lies below 2^52, where no integer reads back as
  // it: the text with the fewest digits after the point is its shortest
  // digits, placed. Powers of two and subnormals have none here.
  shortest::Decimal d;
  if (!shortest::to_decimal(std::fabs(x), d)) return std::nullopt;
  while (d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  if (d.exponent >= 0 || -d.exponent > kMaxFraction) return std::nullopt;
  return Fixed{d.digits, static_cast<unsigned>(-d.exponent), b.negative};
}

char* put(char* p, const Fixed& f) {
  if (f.negative) *p++ = '-';
  std::uint64_t whole = f.digits, fraction = 0;
  if (f.fraction > 0) {
    whole = f.fraction < 20 ? divide_by_pow10(f.digits, f.fraction) : 0;
    fraction = f.digits - whole * (f.fraction < 20 ? kPow10[f.fraction] : 0);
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
