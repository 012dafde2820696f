// The shortest decimal of a double: the fewest significant digits that read
// back as the same double, and of those the nearest to it (ties to an even
// last digit). Serves the writers' text of doubles: the JSON writer's
// (core/json/writer.h) and fixed notation (core/decimal.h).
//
// The method is Schubfach (R. Giulietti, "The Schubfach way to render
// doubles", 2020): the double's rounding interval is scaled by a 126-bit
// power of ten chosen so that the interval spans less than ten units, and at
// most two candidates (one digit shorter, or the last digit) are tested.
//
//   shortest::Decimal d;
//   if (shortest::to_decimal(0.3, d)) { /* d.digits == 3, d.exponent == -1 */ }
#pragma once

#include <cstdint>

namespace velmox_core::shortest {

/// digits * 10^exponent; `digits` may end in zeros.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

/// The shortest decimal of a positive normal double whose significand is
/// not a power of two; false for every other double (zero, subnormals,
/// powers of two, infinities, NaN, negative values), which the caller
/// converts otherwise.
bool to_decimal(double v, Decimal& out) noexcept;

/// g(k) for k = -324..292 (tools/gen_pow10_table.py): high and low 63 bits.
extern const std::uint64_t kPow10[617][2];

}  // namespace velmox_core::shortest
