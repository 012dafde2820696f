// Decimal text and doubles, exactly, for the short decimals drawings are
// made of, both ways: reading (the DXF tokenizer and the JSON reader) and
// writing in fixed notation (the SVG and DXF writers). Anything outside the
// fast ranges is left to std::from_chars / std::to_chars, which give the
// same results.
//
//   double d;
//   if (velmox_core::decimal::parse_short(text.data(), text.data() + text.size(), d)) use(d);
//   char buf[velmox_core::decimal::kPutRoom];
//   if (auto f = velmox_core::decimal::round_fixed(x, 6)) end = velmox_core::decimal::put(buf, *f);
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace velmox_core::decimal {

// ---- reading (core/decimal_parse.cpp)
/// The correctly rounded double of m * 10^exp10, or nullopt when that is
/// not read here: |exp10| > 22, or m above 2^53 with exp10 outside -19..19.
std::optional<double> scaled(std::uint64_t m, std::int64_t exp10);

/// Appends the run of ASCII digits at `p` (inside the text [begin, end)) to
/// `m`, up to eight at a time, and returns the end of the run. `m` wraps
/// when the run is long: the caller counts the digits.
const char* take_digits(const char* p, const char* begin, const char* end, std::uint64_t& m);

/// The whole text [begin, end) when it is '-' or nothing, digits with an
/// optional point and an optional exponent, with at most 19 digits and a
/// value that `scaled` reads. False leaves the text to the general parser.
/// Reads no byte outside the text.
bool parse_short(const char* begin, const char* end, double& out);

/// The 8 bytes at `p` as one word, the first byte lowest.
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

/// How many of the bytes of `w`, from the lowest, are ASCII digits before
/// the first that is not. A byte is a digit when neither byte - 0x30 nor
/// byte + 0x46 sets its top bit; borrows and carries only run from a
/// non-digit towards later bytes, so the first flagged byte is the first
/// non-digit.
inline int leading_digits(std::uint64_t w) {
  const std::uint64_t flags =
      ((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull;
  return std::countr_zero(flags) / 8;
}

/// The first `n` (1..8) bytes of `w`, all digits, as a number: the digit
/// values move to the top of the word, the bytes below become leading zero
/// digits, and the digits combine pairwise in three multiplications.
inline std::uint32_t digits_value(std::uint64_t w, int n) {
  std::uint64_t v = (w - 0x3030303030303030ull) << (8 * (8 - n));
  v = v * 10 + (v >> 8);  // each even byte: two digits
  v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
       (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
      32;
  return static_cast<std::uint32_t>(v);
}

// ---- writing in fixed notation (core/decimal_format.cpp)
/// A decimal number: `negative`, then `digits` / 10^`fraction`.
struct Fixed {
  std::uint64_t digits = 0;
  unsigned fraction = 0;  ///< digits after the point
  bool negative = false;  ///< the sign of the double, also when `digits` is 0
};

/// `x` rounded to `decimals` digits after the point, exact ties to even, as
/// std::to_chars(.., fixed, decimals) rounds. None when `x` is not finite,
/// `decimals` > 19 or the rounded digits do not fit 64 bits.
///   round_fixed(1.005, 2) -> {100, 2}   round_fixed(-2.5, 0) -> {2, 0, negative}
std::optional<Fixed> round_fixed(double x, unsigned decimals);

/// The fewest digits after the point that read back as `x`, the closest to
/// `x` among them: the digits of std::to_chars(.., fixed) without a
/// precision. None when `x` is not finite, |x| >= 2^63, a fraction needs
/// more than 22 digits after the point, or `x` is a power of two with a
/// fraction or a subnormal (core/shortest.h has no digits for those).
///   shortest_fixed(0.1) -> {1, 1}   shortest_fixed(100.0) -> {100, 0}
std::optional<Fixed> shortest_fixed(double x);

/// Writes `f` at `p` as "-"? integer digits, then "." and exactly
/// `f.fraction` digits when `f.fraction` > 0; returns the end. The text is
/// at most 44 characters (sign, 20 digits, point, 22 digits), but up to
/// kPutRoom bytes at `p` may be overwritten: digits are stored eight at a
/// time.
char* put(char* p, const Fixed& f);

/// Room that `put` needs at `p` for the results of `round_fixed` and
/// `shortest_fixed`.
inline constexpr std::size_t kPutRoom = 48;

/// 10^0 .. 10^19, every power of ten a 64-bit integer holds.
inline constexpr std::array<std::uint64_t, 20> kPow10 = [] {
  std::array<std::uint64_t, 20> t{};
  std::uint64_t power = 1;
  for (auto& e : t) {
    e = power;
    power *= 10;
  }
  return t;
}();

/// The number of decimal digits of `v`; 1 for 0. Inline: writers ask for
/// every number.
inline unsigned digit_count(std::uint64_t v) {
  // 1233 / 4096 is log10(2) rounded up: the estimate is exact or one more.
  const auto t = static_cast<unsigned>((std::bit_width(v) * 1233) >> 12);
  const unsigned d = t + 1 - (v < kPow10[t] ? 1 : 0);
  return d == 0 ? 1 : d;
}

/// Writes the last `count` digits of `v`, zero-padded, so that they end
/// just before `end`.
///   put_back(p + 4, 42, 4) writes "0042" at p
void put_back(char* end, std::uint64_t v, unsigned count);

/// The eight decimal digits of v < 10^8, leading zeros included, as the
/// bytes of one word in text order (first digit lowest): halves of four
/// digits, then pairs, then digits, each division a multiplication that is
/// exact for its lane's range (n / 100 as n * 10486 >> 20 below 10^4, n / 10
/// as n * 103 >> 10 below 100).
inline std::uint64_t eight_digits(std::uint32_t v) {
  std::uint64_t x = (v / 10000) | (std::uint64_t{v % 10000} << 32);
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu;
  x = hundreds | ((x - hundreds * 100) << 16);
  const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;
  x = tens | ((x - tens * 10) << 8);
  return x + 0x3030303030303030u;
}

}  // namespace velmox_core::decimal
