// Saturating counts and hexadecimal digits: the edges where a wrapped sum or
// a dropped digit would let hostile input through or garble a handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/hex.h"
#include "core/saturating.h"

namespace velmox_core {
namespace {

// Each row gives a, b and the expected saturated sum and product, and both operand orders are
// checked. For 2^32 and 2^32 the sum 2^33 fits, but the product 2^64 needs 65 bits, so mul must
// return kMax rather than the wrapped 0.
TEST(Saturating, StopsAtTheLargestValueInsteadOfWrapping) {
  constexpr std::uint64_t kMax = sat::kMax;
  struct Row {
    std::uint64_t a, b, sum, product;
  };
  const Row rows[] = {
      {0, 0, 0, 0},
      {2, 3, 5, 6},
      {kMax, 0, kMax, 0},
      {kMax, 1, kMax, kMax},
      {kMax - 1, 1, kMax, kMax - 1},
      {kMax - 1, 2, kMax, kMax},
      {kMax / 2 + 1, kMax / 2 + 1, kMax, kMax},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, std::uint64_t{1} << 33, kMax},
      {(std::uint64_t{1} << 32) - 1, (std::uint64_t{1} << 32) + 1, std::uint64_t{1} << 33, kMax},
      {kMax / 3, 3, kMax / 3 + 3, kMax / 3 * 3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(sat::add(r.a, r.b), r.sum) << r.a << " + " << r.b;
    EXPECT_EQ(sat::add(r.b, r.a), r.sum) << r.b << " + " << r.a;
    EXPECT_EQ(sat::mul(r.a, r.b), r.product) << r.a << " * " << r.b;
    EXPECT_EQ(sat::mul(r.b, r.a), r.product) << r.b << " * " << r.a;
  }
}

// append must keep what is already in out (the leading x), pad with zeros up to min_digits and
// never cut digits: 0xABC with a minimum of 2 still gives abc, and a minimum of 20 stops at 16
// digits. number is compared only on rows whose minimum is 1.
TEST(Hex, FormatsNumbersAndBytes) {
  using hex::Case;
  struct Row {
    std::uint64_t v;
    Case c;
    unsigned min_digits;
    const char* text;
  };
  const Row rows[] = {
      {0, Case::Lower, 1, "0"},
      {0, Case::Upper, 4, "0000"},
      {0x2A, Case::Upper, 1, "2A"},
      {0x2A, Case::Lower, 1, "2a"},
      {0xABC, Case::Lower, 2, "abc"},  // more digits than the minimum are all written
      {0x1F, Case::Upper, 4, "001F"},
      {0xFFFFFFFFFFFFFFFF, Case::Upper, 1, "FFFFFFFFFFFFFFFF"},
      {0x8000000000000000, Case::Lower, 16, "8000000000000000"},
      {0x1, Case::Lower, 20, "0000000000000001"},  // never more than the 16 digits of 64 bits
  };
  for (const Row& r : rows) {
    std::string out = "x";
    hex::append(out, r.v, r.c, r.min_digits);
    EXPECT_EQ(out, std::string("x") + r.text);
    if (r.min_digits == 1) {
      EXPECT_EQ(hex::number(r.v, r.c), r.text);
    }
  }
  char buf[6] = {};
  // put_byte writes two characters and returns the position after them, so calls chain, and the
  // calls without a Case come out lowercase. Six characters fill buf exactly with no terminator,
  // hence the explicit length.
  hex::put_byte(hex::put_byte(hex::put_byte(buf, 0x0F), 0xA0, Case::Upper), 0xFF);
  EXPECT_EQ(std::string(buf, 6), "0fA0ff");
}

// All 256 byte values are tried, including those where char is negative, and each non-digit must
// give -1. Each digit value must also survive digit then value in both cases.
TEST(Hex, DigitValuesOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(hex::value(c), want) << b;
    if (want >= 0) {
      EXPECT_EQ(hex::value(hex::digit(static_cast<unsigned>(want), hex::Case::Lower)), want);
      EXPECT_EQ(hex::value(hex::digit(static_cast<unsigned>(want), hex::Case::Upper)), want);
    }
  }
}

}  // namespace
}  // namespace velmox_core
