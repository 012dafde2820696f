#pragma once
// Numbers the test programs share: written once, since test files are
// compiled in batches into one translation unit.

#include <limits>
#include <numbers>

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
