#include "core/shortest.h"

#include <bit>
#include <optional>

namespace velmox_core::shortest {
namespace {

constexpr int kKMin = -324;
constexpr std::uint64_t kLow63 = (std::uint64_t{1} << 63) - 1;

std::uint64_t mul_high(std::uint64_t a, std::uint64_t b) noexcept {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// floor(g * cp / 2^127) for g = g1 * 2^63 + g0, with bit 0 set when the
// quotient was inexact: enough to compare the scaled bounds exactly.
std::uint64_t round_to_odd(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) noexcept {
  const std::uint64_t x1 = mul_high(g0, cp);
  const std::uint64_t y0 = g1 * cp;
  const std::uint64_t y1 = mul_high(g1, cp);
  const std::uint64_t z = (y0 >> 1) + x1;
  const std::uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kLow63) + kLow63) >> 63);
}

// floor(q * log10(2)) and floor(e * log2(10)) for |q|, |e| below 1100
// (checked by the table's generator).
int floor_log10_pow2(int q) noexcept { return static_cast<int>((std::int64_t{q} * 661971961083) >> 41); }
int floor_log2_pow10(int e) noexcept { return static_cast<int>((std::int64_t{e} * 913124641741) >> 38); }

}  // namespace

bool to_decimal(double v, Decimal& out) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const auto biased = static_cast<int>(bits >> 52);  // the sign bit makes a negative value fail below
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0 || biased >= 0x7FF || fraction == 0) return false;
  const std::uint64_t c = fraction | (std::uint64_t{1} << 52);
  const int q = biased - 1075;  // v = c * 2^q

  // The rounding interval [c - 1/2, c + 1/2] * 2^q, times 4; its ends belong
  // to v only when c is even (ties round to even).
  const std::uint64_t odd = c & 1;
  const std::uint64_t cb = c << 2;
  const int k = floor_log10_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 2;
  const std::uint64_t g1 = kPow10[k - kKMin][0];
  const std::uint64_t g0 = kPow10[k - kKMin][1];
  // v, and the interval's ends, times 4 * 10^-k.
  const std::uint64_t vb = round_to_odd(g1, g0, cb << h);
  const std::uint64_t vbl = round_to_odd(g1, g0, (cb - 2) << h);
  const std::uint64_t vbr = round_to_odd(g1, g0, (cb + 2) << h);

  // Which of the candidates `lo` and `hi` lies in the interval, when just
  // one does.
  const auto one_inside = [&](std::uint64_t lo, std::uint64_t hi) -> std::optional<std::uint64_t> {
    const bool lower_in = vbl + odd <= lo << 2;
    const bool upper_in = (hi << 2) + odd <= vbr;
    if (lower_in == upper_in) return std::nullopt;
    return lower_in ? lo : hi;
  };
  const std::uint64_t s = vb >> 2;
  if (s >= 100) {
    // One digit fewer: the multiples of ten around s; the interval is
    // narrower than ten units, so at most one of them lies in it.
    const std::uint64_t sp10 = s / 10 * 10;
    if (const auto d = one_inside(sp10, sp10 + 10)) {
      out = {*d, k};
      return true;
    }
  }
  // The last digit: s or s + 1, whichever lies in the interval, or the
  // nearer of both (ties to even).
  const std::uint64_t t = s + 1;
  if (const auto d = one_inside(s, t)) {
    out = {*d, k};
    return true;
  }
  const auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  out = {cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k};
  return true;
}

}  // namespace velmox_core::shortest
