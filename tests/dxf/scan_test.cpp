#include "dxf/scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

using velmox_dxf::native::parse_f64;

// What the general parser makes of a text: the one double std::from_chars
// reads from all of it, else nothing (one '+' is taken off first, as
// parse_f64 does, and may not stand before another sign). `out_of_range` marks texts whose
// value over- or underflows, which parse_f64 maps on its own.
std::optional<double> reference(std::string_view s, bool* out_of_range = nullptr) {
  const char* first = s.data();
  const char* last = first + s.size();
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first == '+' || *first == '-') return std::nullopt;
  }
  double v = 0.0;
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (out_of_range != nullptr) *out_of_range = r.ptr == last && r.ec == std::errc::result_out_of_range;
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return v;
}

// Same bits as the reference, or nothing like it.
::testing::AssertionResult reads_as_reference(const std::string& s) {
  bool out_of_range = false;
  const std::optional<double> want = reference(s, &out_of_range);
  if (out_of_range) return ::testing::AssertionSuccess();
  const std::optional<double> got = parse_f64(s);
  if (want.has_value() != got.has_value()) {
    return ::testing::AssertionFailure() << '"' << s << "\": parsed " << got.has_value() << ", reference "
                                         << want.has_value();
  }
  if (want && std::bit_cast<std::uint64_t>(*want) != std::bit_cast<std::uint64_t>(*got)) {
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%a", *got);
    std::snprintf(b, sizeof b, "%a", *want);
    return ::testing::AssertionFailure() << '"' << s << "\": " << a << ", reference " << b;
  }
  return ::testing::AssertionSuccess();
}

TEST(ParseF64, EdgeCasesReadAsTheGeneralParser) {
  struct Row {
    std::string text;
    std::optional<double> value;  // also checked against the literal
  };
  const Row rows[] = {
      {"9007199254740992", 9007199254740992.0},          // 2^53
      {"9007199254740993", 9007199254740992.0},          // 2^53 + 1: tie to even
      {"9007199254740995", 9007199254740996.0},          // tie to even upwards
      {"90071992547409930e-1", 9007199254740992.0},      // the same tie through a division
      {"4503599627370497.5", 4503599627370498.0},        // 2^52 + 1.5: tie
      {"4503599627370496.5", 4503599627370496.0},
      {"18446744073709551615", 18446744073709551615.0},  // 20 digits: general parser
      {"9999999999999999999", 9999999999999999999.0},    // 19 digits
      {"123456789012345678", 123456789012345678.0},
      {"1e22", 1e22},
      {"1e23", 1e23},
      {"1e-22", 1e-22},
      {"1e-23", 1e-23},
      {"0.1", 0.1},
      {"0.3", 0.3},
      {"-0.0", -0.0},
      {"-0", -0.0},
      {"0e30", 0.0},
      {"-0e-30", -0.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5e1", -5.0},
      {"1.e5", 1e5},
      {"+2.5E+3", 2500.0},
      {"2.5e-003", 0.0025},
      {"1E0", 1.0},
      {"000000000000000000000000012.5", 12.5},
      {"0.000000000000000000000000012345", 0.000000000000000000000000012345},
      {"1.0000000000000000000000", 1.0},
      {"3238.3276483316235", 3238.3276483316235},
      {"5358.820043066892", 5358.820043066892},
      {"-0.12345678901234567", -0.12345678901234567},
      {"99999.999999999999", 99999.999999999999},
      {"1234567890123456789e3", 1234567890123456789e3},
      {"1234567890123456789e-19", 1234567890123456789e-19},
      {"1234567890123456789e-20", 1234567890123456789e-20},
      {"8.98846567431158e307", 8.98846567431158e307},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
      {"-+1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"1e5x", std::nullopt},
      {"1234567/9", std::nullopt},  // bytes just below and above the digits inside eight
      {"12345:789", std::nullopt},
      {"1234 5678", std::nullopt},
      {"123456789012345\xff", std::nullopt},
      {"12345678.12345678", 12345678.12345678},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_TRUE(reads_as_reference(row.text));
    // In a block of its exact size, so that a sanitizer sees any read past it.
    const auto exact = std::make_unique<char[]>(row.text.size());
    std::memcpy(exact.get(), row.text.data(), row.text.size());
    const std::optional<double> got = parse_f64({exact.get(), row.text.size()});
    ASSERT_EQ(got.has_value(), row.value.has_value());
    if (got) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*row.value));
    }
  }
}

// A million texts of the shapes drawings hold, and of the shapes that sit on
// the edges of the exact paths, read bit for bit as the general parser does.
TEST(ParseF64, RandomTextsReadAsTheGeneralParser) {
  std::mt19937_64 rng(20261212);
  auto pick = [&](std::uint64_t n) { return rng() % n; };
  auto digits = [&](std::string& s, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
  };
  int failures = 0;
  for (int i = 0; i < 1000000 && failures < 10; ++i) {
    std::string s;
    char buf[64];
    switch (pick(7)) {
      case 6: {  // any mix of the bytes of numbers and their neighbours
        static constexpr char kBytes[] = "0123456789.eE+-/: \xff";
        const std::uint64_t n = 1 + pick(24);
        for (std::uint64_t k = 0; k < n; ++k) s += kBytes[pick(sizeof kBytes - 1)];
        break;
      }
      case 0: {  // free form: sign, digits, point, digits, exponent
        const std::uint64_t sign = pick(4);
        if (sign == 1) s += '-';
        if (sign == 2) s += '+';
        digits(s, pick(22));
        if (pick(3) != 0) s += '.';
        digits(s, pick(22));
        if (pick(2) == 0) {
          s += pick(2) == 0 ? 'e' : 'E';
          const std::uint64_t es = pick(3);
          if (es == 1) s += '-';
          if (es == 2) s += '+';
          digits(s, 1 + pick(3) % 2);
        }
        break;
      }
      case 1: {  // shortest round-trip text of a coordinate
        const double d = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(pick(60))) *
                         (pick(2) == 0 ? 1.0 : -1.0);
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        s.assign(buf, r.ptr);
        break;
      }
      case 2: {  // 17 significant digits of any magnitude
        const double d = std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFull);
        std::snprintf(buf, sizeof buf, "%.17g", d);
        s = buf;
        break;
      }
      case 3: {  // integers up to 2^64
        s = std::to_string(rng() >> pick(64));
        break;
      }
      case 4: {  // ties and near-ties between doubles of ulp 1 and 2
        const std::uint64_t n = (std::uint64_t{1} << 52) + (rng() >> 12);
        const std::uint64_t odd = (std::uint64_t{1} << 53) + ((rng() >> 11) | 1);
        switch (pick(4)) {
          case 0: s = std::to_string(n) + (pick(2) == 0 ? ".5" : ".4999"); break;
          case 1: s = std::to_string(odd); break;
          case 2: s = std::to_string(odd) + "0e-1"; break;
          default: s = std::to_string(odd) + ".000"; break;
        }
        break;
      }
      default: {  // up to 19 digits around the point, exponents near +-22
        digits(s, 1 + pick(19));
        s.insert(pick(s.size() + 1), ".");
        s += "e" + std::to_string(static_cast<int>(pick(61)) - 30);
        break;
      }
    }
    const auto ok = reads_as_reference(s);
    if (!ok) {
      ADD_FAILURE() << ok.message();
      ++failures;
    }
  }
}

}  // namespace
