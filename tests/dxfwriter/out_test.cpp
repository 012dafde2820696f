/*
 * Exercises the DXF output buffer and its real-number formatter. fmt_f64 prints the shortest
 * round-trip digits: plain decimal with a point for magnitudes in [1e-5, 1e16), scientific form
 * outside that range, and 0.0 for zero, negative zero, NaN and infinities. Out writes each group
 * as a code line right-aligned to three columns, then a value line, each ended by CR LF. Its
 * constructor flag chooses raw UTF-8 text over the escaped ASCII form. ascii() reports whether
 * every word written so far stayed 7-bit.
 */
#include "dxf/writer/out.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <limits>
#include <vector>

namespace {

using velmox_dxf::writer::out::fmt_f64;
using velmox_dxf::writer::out::Out;

TEST(DxfOut, RealsUseShortestDigitsAndSwitchToScientificAtTheEdges) {
  struct Row {
    double x;
    const char* text;
  };
  // Just below 1e-5 goes scientific, just below 1e16 stays plain with a trailing .0, and 1e16
  // itself switches. Exponents carry no plus sign and no leading zeros.
  const Row rows[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.00001, "0.00001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {std::numeric_limits<double>::infinity(), "0.0"},
      {-std::numeric_limits<double>::infinity(), "0.0"},
      {std::nextafter(1e-5, 0.0), "9.999999999999999e-6"},
      {std::nextafter(1e16, 0.0), "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e-6, "1.5e-6"},
      {-2.5e20, "-2.5e20"},
      {9.99e-6, "9.99e-6"},
      {1e20, "1e20"},
      {-1e20, "-1e20"},
      {5e-324, "5e-324"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(fmt_f64(row.x), row.text);
  }
}

// The plain decimal rule written out with the library's shortest fixed
// digits: the reference for the writer's faster paths.
std::string reference_real(double x) {
  // Large enough for the fixed form of any finite double, the smallest subnormal included.
  char buf[400];
  const char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
  std::string s(static_cast<const char*>(buf), end);
  // to_chars prints integral values such as 100 without a point, but the writer always shows one,
  // so .0 is appended.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

TEST(DxfOut, RandomRealsInThePlainRangeMatchTheShortestFixedDigits) {
  // A fixed seed keeps every run on the same values, so a failure repeats.
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    // full-precision values at every scale of the plain range, values of
    // few digits, and any bit pattern that falls into the range
    const int scale = static_cast<int>(rng() % 22) - 5;
    const double values[] = {
        unit(rng) * std::pow(10.0, scale),
        -unit(rng) * std::pow(10.0, scale),
        static_cast<double>(rng() % 1000000) * std::pow(10.0, static_cast<int>(rng() % 12) - 11),
        std::bit_cast<double>((rng() & 0x800FFFFFFFFFFFFFu) | (std::uint64_t{1008 + rng() % 70} << 52)),
    };
    for (const double x : values) {
      const double a = std::fabs(x);
      // Zeros and values outside [1e-5, 1e16) are skipped: fmt_f64 prints them in scientific form
      // or as 0.0, while the reference would stay fixed.
      if (!(a >= 1e-5 && a < 1e16)) continue;
      SCOPED_TRACE(reference_real(x));
      // ASSERT stops at the first mismatch, so one bug cannot produce 200000 failures.
      ASSERT_EQ(fmt_f64(x), reference_real(x));
    }
  }
}

TEST(DxfOut, HandlesAreUpperCaseHexWithoutLeadingZeros) {
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "0"}, {1, "1"}, {0xF, "F"}, {0x10, "10"}, {0xABCDEF, "ABCDEF"}, {0x8000000000000000u, "8000000000000000"},
      {~std::uint64_t{0}, "FFFFFFFFFFFFFFFF"}};
  for (const auto& [h, text] : rows) {
    Out o(false);
    o.handle(5, h);
    // Code 5 is padded to "  5". The handle is upper-case hex with no padding, so 0 stays a single
    // "0".
    EXPECT_EQ(o.str(), std::string("  5\r\n") + text + "\r\n");
  }
}

TEST(DxfOut, WordsOfEveryShortLengthAreCopiedWholeAndTheirHighBytesNoted) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string plain;
    for (std::size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i % 26);
    for (std::size_t high = 0; high <= n; ++high) {  // high == n: none
      std::string w = plain;
      // One byte of 0x80 or more sits at each position in turn. The word must still come out byte
      // for byte, and ascii() must turn false.
      if (high < n) w[high] = '\xC3';
      SCOPED_TRACE(std::to_string(n) + " " + std::to_string(high));
      Out o(true);
      o.word(2, w);
      EXPECT_EQ(o.str(), "  2\r\n" + w + "\r\n");
      EXPECT_EQ(o.ascii(), high == n);
    }
  }
}

TEST(DxfOut, CodeLinesAreRightAlignedInThreeColumns) {
  Out o(false);
  o.integer(0, -5);
  o.integer(10, 0);
  o.integer(100, 7);
  o.integer(1071, 12);
  o.handle(5, 4096);
  o.handle(5, 255);
  o.handle(330, 0);
  // Codes under 100 are padded with spaces to width three, and 1071 is printed as is. Handle 4096
  // prints as 1000 and 255 as FF.
  EXPECT_EQ(o.str(), "  0\r\n-5\r\n 10\r\n0\r\n100\r\n7\r\n1071\r\n12\r\n  5\r\n1000\r\n  5\r\nFF\r\n330\r\n0\r\n");
}

TEST(DxfOut, TextEscapesControlsCaretAndNonAsciiByVersion) {
  struct Row {
    const char* name;
    std::string in;
    std::string ascii;  // R12 to R2004
    std::string utf8;   // R2007 and later
  };
  // In both forms a caret becomes "^ ", and a control becomes a caret plus the character with bit
  // 0x40 flipped (tab 0x09 to I, 0x7F to ?). CR LF collapses to one ^J. Only the ASCII form
  // escapes non-ASCII, as \U+ with four hex digits, using two escapes for a four-byte sequence. An
  // invalid byte becomes U+FFFD in both forms.
  const std::vector<Row> rows = {
      {"caret", "a^b", "a^ b", "a^ b"},
      {"crlf", "one\r\ntwo", "one^Jtwo", "one^Jtwo"},
      {"tab and soh", "\t\x01", "^I^A", "^I^A"},
      {"delete", "\x7f", "^?", "^?"},
      {"empty", "", "", ""},
      {"e acute", "\xC3\xA9", "\\U+00E9", "\xC3\xA9"},
      {"next line", "\xC2\x85", "\\U+0085", "\xC2\x85"},
      {"emoji", "\xF0\x9F\x98\x80", "\\U+D83D\\U+DE00", "\xF0\x9F\x98\x80"},
      {"invalid byte", "a\xFFz", "a\\U+FFFDz", "a\xEF\xBF\xBDz"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Out a(false), u(true);
    a.text(1, row.in);
    u.text(1, row.in);
    EXPECT_EQ(a.str(), "  1\r\n" + row.ascii + "\r\n");
    EXPECT_EQ(u.str(), "  1\r\n" + row.utf8 + "\r\n");
  }
}

TEST(DxfOut, BytesAreCutIntoGroupsOf127) {
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  Out o(false);
  o.bytes(310, data);
  const std::string s = o.str();
  std::vector<std::size_t> lengths;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t code_end = s.find("\r\n", pos);
    const std::size_t value_end = s.find("\r\n", code_end + 2);
    EXPECT_EQ(s.substr(pos, code_end - pos), "310");
    lengths.push_back(value_end - code_end - 2);
    pos = value_end + 2;
  }
  // Each byte becomes two hex digits and a group holds at most 127 bytes. The 300 bytes split as
  // 127 + 127 + 46, giving value lengths 254, 254 and 92.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{254, 254, 92}));
  // The first value starts after "310\r\n", five characters in, and holds bytes 0, 1, 2 as
  // upper-case hex.
  EXPECT_EQ(s.substr(5, 6), "000102");
  Out none(false);
  none.bytes(310, {});
  // Empty data writes no group at all, not even an empty one.
  EXPECT_EQ(none.str(), "");
}

}  // namespace
