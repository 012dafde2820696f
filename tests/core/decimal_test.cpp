// The exact fixed-notation digits must be those of std::to_chars, which the
// writers used before and whose text is their output format.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/decimal.h"

namespace {

namespace d = velmox_core::decimal;

std::string text(const d::Fixed& f) {
  char buf[64];
  return std::string(buf, d::put(buf, f));
}

std::string expected_fixed(double x, unsigned decimals) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, static_cast<int>(decimals));
  return std::string(buf, r.ptr);
}

std::string expected_shortest(double x) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Values that make rounding hard: exact ties at many scales, neighbours of
// powers of two and ten, integers near 2^53, values that round up into a
// new digit, and the smallest and largest doubles.
std::vector<double> hard_values() {
  std::vector<double> v = {0.0,    -0.0,   0.5,    1.5,      2.5,    -2.5,   1.005,  0.125, 0.375,
                           1e-5,   9.99e-6, 0.1,   0.2,      0.3,    0.1 + 0.2, 1.0 / 3, 2.0 / 3, 9.5,
                           99.95,  999.9995, 0.0625, 1e15 + 0.5, 4503599627370495.5, 9007199254740991.0,
                           9007199254740992.0, 9007199254740993.0 * 2, 1e16, 1e22, 1e23,
                           std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon()};
  for (int e = -30; e <= 60; ++e) {
    const double p2 = std::ldexp(1.0, e);
    for (double x : {p2, std::nextafter(p2, 0.0), std::nextafter(p2, 1e300), p2 * 1.5, p2 * 0.75}) {
      v.push_back(x);
      v.push_back(-x);
    }
  }
  for (int e = -10; e <= 22; ++e) {
    const double p10 = std::pow(10.0, e);
    for (double x : {p10, std::nextafter(p10, 0.0), std::nextafter(p10, 1e300), p10 * 5, p10 * 9.5}) {
      v.push_back(x);
      v.push_back(-x);
    }
  }
  for (int i = 0; i < 4000; ++i) {  // ties at 1 to 4 decimals and nearby
    const double x = (2 * i + 1) / 2000.0;
    v.push_back(x);
    v.push_back(std::nextafter(x, 0.0));
    v.push_back(i / 8.0 + 0.0625);
  }
  return v;
}

// Random doubles: full-precision values over many magnitudes, values with
// few decimals as drawings hold them, and random bit patterns.
std::vector<double> random_values(std::size_t n) {
  std::mt19937_64 rnd(20261212);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exp10(-8, 17), places(0, 8);
  std::vector<double> v;
  v.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const double scale = std::pow(10.0, exp10(rnd));
    v.push_back((unit(rnd) - 0.5) * scale);
    const double p = std::pow(10.0, places(rnd));
    v.push_back(std::round(unit(rnd) * 1e6) / p);
    v.push_back(std::bit_cast<double>(rnd()));
  }
  return v;
}

TEST(DecimalRoundFixed, MatchesToCharsAtEveryPrecisionUsed) {
  std::vector<double> values = hard_values();
  const std::vector<double> more = random_values(100000);
  values.insert(values.end(), more.begin(), more.end());
  for (unsigned decimals : {0u, 1u, 2u, 3u, 4u, 6u, 9u, 12u, 15u, 19u}) {
    for (double x : values) {
      const auto f = d::round_fixed(x, decimals);
      if (!f) continue;
      ASSERT_EQ(text(*f), expected_fixed(x, decimals)) << "x=" << x << " bits=" << std::bit_cast<std::uint64_t>(x)
                                                       << " decimals=" << decimals;
    }
  }
}

TEST(DecimalRoundFixed, CoversDrawingValuesAndRefusesTheRest) {
  // The premise of the fast path: up to 12 decimals, every value below
  // 10^6 in size is handled, however small.
  for (const double x : random_values(20000)) {
    if (std::fabs(x) < 1e6) {
      ASSERT_TRUE(d::round_fixed(x, 12)) << x;
    }
  }
  EXPECT_FALSE(d::round_fixed(std::nan(""), 3));
  EXPECT_FALSE(d::round_fixed(INFINITY, 3));
  EXPECT_FALSE(d::round_fixed(1.5, 20));
  EXPECT_FALSE(d::round_fixed(1e300, 3));
  EXPECT_FALSE(d::round_fixed(1e17, 3));  // 1e20 does not fit 64 bits
  EXPECT_EQ(text(*d::round_fixed(-1e-300, 2)), "-0.00");
  EXPECT_EQ(text(*d::round_fixed(1.005, 2)), "1.00");
  EXPECT_EQ(text(*d::round_fixed(0.5, 0)), "0");
  EXPECT_EQ(text(*d::round_fixed(-2.5, 0)), "-2");
}

TEST(DecimalShortestFixed, MatchesToChars) {
  std::vector<double> values = hard_values();
  const std::vector<double> more = random_values(300000);
  values.insert(values.end(), more.begin(), more.end());
  for (double x : values) {
    const auto f = d::shortest_fixed(x);
    if (!f) continue;
    ASSERT_EQ(text(*f), expected_shortest(x)) << "x=" << x << " bits=" << std::bit_cast<std::uint64_t>(x);
  }
}

TEST(DecimalShortestFixed, CoversTheRangeWritersUseAndRefusesTheRest) {
  // Every value from 1e-5 up to 2^63 that is not a power of two is handled.
  for (double x : {1e-5, 9.999999e-6 * 2, 0.1, 1.0, 123.456, 1e15 + 0.25, 9.2e18}) {
    EXPECT_TRUE(d::shortest_fixed(x)) << x;
    EXPECT_TRUE(d::shortest_fixed(-x)) << x;
  }
  EXPECT_EQ(text(*d::shortest_fixed(1e-7)), "0.0000001");
  EXPECT_FALSE(d::shortest_fixed(1.2345678901234567e-7));  // 23 digits after the point
  EXPECT_FALSE(d::shortest_fixed(0.5));                    // left to the library
  EXPECT_FALSE(d::shortest_fixed(1e19));
  EXPECT_FALSE(d::shortest_fixed(std::nan("")));
  EXPECT_FALSE(d::shortest_fixed(-INFINITY));
  EXPECT_EQ(text(*d::shortest_fixed(0.1 + 0.2)), "0.30000000000000004");
  EXPECT_EQ(text(*d::shortest_fixed(-0.0)), "-0");
  EXPECT_EQ(text(*d::shortest_fixed(100.0)), "100");
  EXPECT_EQ(text(*d::shortest_fixed(1e-5)), "0.00001");
}

}  // namespace
