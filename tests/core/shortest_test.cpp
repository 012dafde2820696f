// The shortest decimal of a double against the library's shortest
// scientific form (std::to_chars), which gives the same digits by another
// method: every binary exponent, the significands at the edges of their
// binade, and random bit patterns.
#include "core/shortest.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>

namespace velmox_core::shortest {
namespace {

// "d.ddde+XX" from a Decimal, as std::to_chars writes the scientific form.
std::string scientific(Decimal d) {
  while (d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  const std::string digits = std::to_string(d.digits);
  const int k = d.exponent + static_cast<int>(digits.size()) - 1;
  const int magnitude = k < 0 ? -k : k;
  std::string out = digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  return out + "e" + (k < 0 ? "-" : "+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
}

std::string library(double v) {
  char buf[64];
  const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  return std::string(buf, static_cast<std::size_t>(end - buf));
}

void expect_same(double v) {
  Decimal d{};
  ASSERT_TRUE(to_decimal(v, d)) << library(v);
  ASSERT_EQ(scientific(d), library(v)) << std::bit_cast<std::uint64_t>(v);
}

TEST(ShortestDecimalTest, EveryExponentAtTheEdgesOfItsBinade) {
  const std::uint64_t fractions[] = {1, 2, 3, 5, 7, (std::uint64_t{1} << 51), (std::uint64_t{1} << 51) + 1,
                                     (std::uint64_t{1} << 52) - 2, (std::uint64_t{1} << 52) - 1, 0x5555555555555};
  for (std::uint64_t biased = 1; biased < 0x7FF; ++biased) {
    for (std::uint64_t f : fractions) expect_same(std::bit_cast<double>((biased << 52) | f));
  }
}

TEST(ShortestDecimalTest, RandomDoublesAndShortDecimals) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300000; ++i) {
    const double v = std::bit_cast<double>(rng() >> 1);
    Decimal d{};
    if (to_decimal(v, d)) {
      ASSERT_EQ(scientific(d), library(v));
    }
    const std::string decimal = std::to_string(rng() % 1000000) + "e" + std::to_string(static_cast<int>(rng() % 600) - 300);
    double w = 0.0;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), w);
    if (to_decimal(w, d)) {
      ASSERT_EQ(scientific(d), library(w)) << decimal;
    }
  }
}

TEST(ShortestDecimalTest, OtherDoublesAreLeftToTheCaller) {
  Decimal d{};
  // zero, negative, powers of two (the smallest normal among them),
  // subnormals, infinity
  for (double v : {0.0, -0.0, -1.5, 1.0, 0.5, 1024.0, 2.2250738585072014e-308, 4.9e-324, 2.2250738585072009e-308,
                   1.0 / 0.0}) {
    EXPECT_FALSE(to_decimal(v, d)) << v;
  }
}

}  // namespace
}  // namespace velmox_core::shortest
