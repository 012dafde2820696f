// Saturating arithmetic on unsigned 64-bit counts: sizes, costs and budgets
// summed from hostile input stop at the largest value instead of wrapping,
// so a limit compared against them still refuses.
#pragma once

#include <cstdint>
#include <limits>

namespace velmox_core::sat {

inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

/// a + b, or kMax when the sum does not fit.
constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept { return b > kMax - a ? kMax : a + b; }

/// a * b, or kMax when the product does not fit.
constexpr std::uint64_t mul(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > kMax / b ? kMax : a * b;
}

}  // namespace velmox_core::sat
