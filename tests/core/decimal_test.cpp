// The exact fixed-notation digits must be those of std::to_chars, which the
// writers used before and whose text is their output format.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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

// ---- reading

// parse_short on the text in a block of its exact size, so that a
// sanitizer sees any read past either end.
std::optional<double> parse_exact(std::string_view text) {
  const auto block = std::make_unique<char[]>(text.size() + 1);
  char* const begin = block.get() + 1;  // nothing readable before it either
  text.copy(begin, text.size());
  double v = 0.0;
  if (!d::parse_short(begin, begin + text.size(), v)) return std::nullopt;
  return v;
}

// True for the texts parse_short must take: '-' or nothing, then digits
// with at most one point, 1 to 19 digits, no exponent.
bool plain_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  int digits = 0, points = 0;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return points <= 1 && digits >= 1 && digits <= 19;
}

// A text parse_short takes reads bit for bit as std::from_chars reads it;
// the plain decimals are all taken.
::testing::AssertionResult reads_as_from_chars(const std::string& s) {
  const std::optional<double> got = parse_exact(s);
  if (!got) {
    if (plain_decimal(s)) return ::testing::AssertionFailure() << '"' << s << "\" left to the general parser";
    return ::testing::AssertionSuccess();
  }
  double want = 0.0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), want);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return ::testing::AssertionFailure() << '"' << s << "\" read, but from_chars does not read it";
  }
  if (std::bit_cast<std::uint64_t>(*got) != std::bit_cast<std::uint64_t>(want)) {
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%a", *got);
    std::snprintf(b, sizeof b, "%a", want);
    return ::testing::AssertionFailure() << '"' << s << "\": " << a << ", from_chars " << b;
  }
  return ::testing::AssertionSuccess();
}

// Every text of up to four bytes over the bytes of numbers: the short word
// reader sees each shape of point, sign, exponent and stray byte.
TEST(DecimalParseShort, AllShortTextsReadAsFromChars) {
  static constexpr char kBytes[] = "0159.-eE+x";
  constexpr std::size_t kCount = sizeof kBytes - 1;
  int failures = 0;
  for (std::size_t len = 0; len <= 4; ++len) {
    std::size_t total = 1;
    for (std::size_t k = 0; k < len; ++k) total *= kCount;
    for (std::size_t code = 0; code < total && failures < 10; ++code) {
      std::string s;
      for (std::size_t k = 0, c = code; k < len; ++k, c /= kCount) s += kBytes[c % kCount];
      const auto ok = reads_as_from_chars(s);
      if (!ok) {
        ADD_FAILURE() << ok.message();
        ++failures;
      }
    }
  }
}

// Texts made to sit on the edges of each path: 1 to 24 digits with the
// point anywhere (also first and last) and leading zeros, in every length
// the word readers split at; exact ties between doubles, which only the
// exact division settles, and their neighbours one digit away; quotients
// that come out whole; neighbours of powers of two; 17 significant digits
// and shortest texts of random doubles; exponents around the fast range,
// the subnormals and the largest doubles; stray bytes in every position.
TEST(DecimalParseShort, RandomTextsReadAsFromChars) {
  std::mt19937_64 rng(20261213);
  auto pick = [&](std::uint64_t n) { return rng() % n; };
  auto digits = [&](std::uint64_t n) {
    std::string s;
    for (std::uint64_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  };
  int failures = 0;
  char buf[64];
  for (int i = 0; i < 2000000 && failures < 10; ++i) {
    std::string s;
    switch (pick(9)) {
      case 0: {  // digits with the point anywhere, some leading zeros
        s = std::string(pick(4) == 0 ? pick(6) : 0, '0') + digits(1 + pick(24));
        if (pick(5) != 0) s.insert(pick(s.size() + 1), ".");
        break;
      }
      case 1: {  // a tie between two doubles with 53-bit significands, or a neighbour
        const int j = static_cast<int>(pick(3));  // fraction bits of the spacing
        const std::uint64_t x = (std::uint64_t{1} << 52) | (rng() >> 12);  // the lower double, times 2^j
        std::uint64_t tie = 2 * x + 1;  // the midpoint, times 2^(j+1)
        for (int k = 0; k <= j; ++k) tie *= 5;  // now times 10^(j+1)
        tie += pick(4) == 0 ? static_cast<std::uint64_t>(pick(3)) - 1 : 0;
        s = std::to_string(tie);
        s.insert(s.size() - static_cast<std::size_t>(j + 1), ".");
        break;
      }
      case 2: {  // big integers that divide out: trailing zeros after the point
        s = std::to_string(rng() >> pick(12)) + "." + std::string(pick(4), '0');
        if (s.back() == '.' && pick(2) == 0) s.pop_back();
        break;
      }
      case 3: {  // neighbours of powers of two, shortest or 17 digits
        double x = std::ldexp(1.0, static_cast<int>(pick(140)) - 70);
        if (pick(3) == 0) x = std::nextafter(x, 0.0);
        if (pick(3) == 0) x = std::nextafter(x, 1e300);
        if (pick(2) == 0) {
          s.assign(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
        } else {
          s.assign(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 17).ptr);
        }
        break;
      }
      case 4: {  // coordinates: shortest texts and 17 significant digits
        const double x = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(pick(70)));
        if (pick(2) == 0) {
          s.assign(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
        } else {
          std::snprintf(buf, sizeof buf, "%.17g", x);
          s = buf;
        }
        break;
      }
      case 5: {  // exponents in and around the fast range
        s = digits(1 + pick(19));
        s.insert(pick(s.size() + 1), ".");
        s += (pick(2) == 0 ? "e" : "E") + std::to_string(static_cast<int>(pick(61)) - 30);
        break;
      }
      case 6: {  // next to the subnormals and the largest doubles
        const int e = pick(2) == 0 ? -300 - static_cast<int>(pick(30)) : 290 + static_cast<int>(pick(25));
        s = digits(1 + pick(18)) + "." + digits(pick(4)) + "e" + std::to_string(e);
        break;
      }
      case 7: {  // a valid text with one byte changed or cut
        s = digits(1 + pick(20));
        s.insert(pick(s.size() + 1), ".");
        static constexpr char kStray[] = ".-+eE /:\x7f\xff";
        const std::size_t at = pick(s.size());
        if (pick(4) == 0) {
          s.resize(at);
        } else {
          s[at] = kStray[pick(sizeof kStray - 1)];
        }
        break;
      }
      default: {  // integers of 1 to 20 digits
        s = std::to_string(rng() >> pick(64));
        break;
      }
    }
    if (pick(3) == 0) s.insert(0, "-");
    const auto ok = reads_as_from_chars(s);
    if (!ok) {
      ADD_FAILURE() << ok.message();
      ++failures;
    }
  }
}

TEST(DecimalParseShort, EdgeTexts) {
  // The ties that the reciprocal cannot settle, the largest mantissas and
  // every digit count at every point position of a 19-digit text.
  for (const std::string s :
       {"4503599627370496.5", "4503599627370497.5", "2251799813685248.25", "2251799813685248.75",
        "1125899906842624.125", "9007199254740993", "9999999999999999999", "9999999999999999999.",
        ".9999999999999999999", "0000000000000000001", "1000000000000000000.0", "18014398509481985.0",
        "12345678901234567.0", "1234567.", ".1234567", "-0.0", "-.0", "0.", "00000000.00000000000",
        "123456789012345678.9", "1.23456789012345678", "12345678.12345678"}) {
    EXPECT_TRUE(reads_as_from_chars(s));
  }
  const std::string all = "1234567890123456789";
  for (std::size_t count = 1; count <= all.size(); ++count) {
    for (std::size_t point = 0; point <= count; ++point) {
      std::string s = all.substr(all.size() - count);
      s.insert(point, ".");
      EXPECT_TRUE(reads_as_from_chars(s));
      EXPECT_TRUE(reads_as_from_chars("-" + s));
    }
  }
  for (const std::string s : {"", "-", ".", "-.", "..", "1..2", "--1", "+1", "1e", "1e+", " 1", "1 ",
                              "12345678901234567890", "0.00000000000000000001"}) {
    EXPECT_FALSE(parse_exact(s)) << '"' << s << '"';
  }
}

}  // namespace
