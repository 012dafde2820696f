// Number text, escaping, colour text, the contrast rule and path data.
#include "core/svg/path.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/svg/layers.h"
#include "tests/numbers.h"

namespace velmox_core::svg {
namespace {


// fmt_num writes fixed text with at most `decimals` decimals and trims trailing zeros and a bare
// dot. It rounds exact ties to even, and it writes "0" for negative zero, for values that round to
// zero, and for NaN and both infinities.
TEST(FmtNum, FixedTextTrimmedAndRoundedToEven) {
  struct Row {
    unsigned decimals;
    double value;
    const char* text;
  };
  // Two ties from the rows: 2.5 at 0 decimals gives 2 and 3.5 gives 4, the even neighbours;
  // -0.00001 at 4 decimals rounds to -0 and is written as 0.
  const Row rows[] = {
      {3, 1.5, "1.5"},
      {3, 2.0, "2"},
      {2, 1.005, "1"},  // the double nearest 1.005 lies below it
      {4, -0.00001, "0"},
      {0, 2.5, "2"},  // exact tie: to even
      {0, 3.5, "4"},
      {2, -3.14159, "-3.14"},
      {0, -0.4, "0"},
      {3, -0.0, "0"},
      {3, kNaN, "0"},
      {3, kInf, "0"},
      {3, -kInf, "0"},
      {4, 61.5384615, "61.5385"},
      {0, 1e20, "100000000000000000000"},
      {6, 1e-7, "0"},
      {6, 5e-7, "0"},  // the double nearest 5e-7 lies just below the tie
      {6, 1.5e-6, "0.000002"},
      {12, 0.1, "0.1"},
      {3, 100.0, "100"},
      {2, 1600.0, "1600"},
      // Decimals past the eighth: zeros trimmed within the first eight
      // digits, the last four, or both.
      {12, 0.0001, "0.0001"},
      {12, 0.5, "0.5"},
      {10, 1.25, "1.25"},
      {9, 7.000000001, "7.000000001"},
      {12, 0.000000000002, "0.000000000002"},
      {12, 3.10000000001, "3.10000000001"},
      // Whole parts of eight digits and one more.
      {3, 12345678.5, "12345678.5"},
      {3, 99999999.9996, "100000000"},
      {1, -123456789.25, "-123456789.2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.decimals) + " " + row.text);
    EXPECT_EQ(fmt_num(row.decimals, row.value), row.text);
  }
}

// The number text is computed from the bits of the double; it must be the
// correctly rounded fixed text with zeros trimmed, which std::to_chars gives.
std::string reference_num(unsigned decimals, double x) {
  // 400 chars hold the widest case: the largest double has 309 integer digits, and with sign, dot
  // and 12 decimals that makes 323.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, static_cast<int>(decimals));
  std::string s(buf, r.ptr);
  // Zeros are trimmed only after a dot, so "100" at 0 decimals keeps its zeros while "1.500"
  // becomes "1.5".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // Small negatives such as -0.4 at 0 decimals give "-0", which fmt_num writes as "0".
  return s == "-0" ? "0" : s;
}

// Compares fmt_num with reference_num at every decimal count from 0 to 12, over fixed edge values
// and 600000 generated ones; the fixed seed 7 makes each run see the same values.
TEST(FmtNum, MatchesCorrectlyRoundedTextAtEveryDecimalCount) {
  std::mt19937_64 rnd(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 20);
  // Hand-picked edges: ties, values just below a carry such as 9.9995, 2^52 - 0.5 where the half
  // is the last fractional bit, 2^62, and the smallest subnormal.
  std::vector<double> values = {0.5, 1.5, 2.5, -2.5, 0.125, 1.0 / 3, 0.05, 0.0005, 9.9995, 999.9995, 0.9999999,
                                std::ldexp(1.0, 52) - 0.5, std::ldexp(1.0, 52), std::ldexp(1.0, 62), 5e-324};
  for (int i = 0; i < 200000; ++i) {
    // Magnitudes from 10^-12 to 10^20, each times a factor in (-1, 1).
    values.push_back(unit(rnd) * std::pow(10.0, exponent(rnd)));
    values.push_back(std::round(unit(rnd) * 1e7) / 1000.0 + 0.0005);  // ties and near-ties at 3 decimals
    // Random bit patterns reach every kind of double, subnormals, NaN and infinities included.
    values.push_back(std::bit_cast<double>(rnd()));
  }
  for (unsigned decimals = 0; decimals <= 12; ++decimals) {
    for (const double x : values) {
      // Non-finite values are skipped because to_chars writes them as text such as "inf", while
      // fmt_num writes "0".
      if (!std::isfinite(x)) continue;
      // ASSERT stops at the first mismatch instead of reporting every failing value.
      ASSERT_EQ(fmt_num(decimals, x), reference_num(decimals, x)) << decimals << " " << x;
    }
  }
}

// The largest double is a whole number of 309 digits, so even at 12 decimals it prints with no dot
// and no exponent; the negative adds only the sign, giving 310 chars.
TEST(FmtNum, LargestDoubleHasNoExponent) {
  std::string s = fmt_num(12, std::numeric_limits<double>::max());
  EXPECT_EQ(s.size(), 309u);
  EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos);
  s = fmt_num(12, -std::numeric_limits<double>::max());
  EXPECT_EQ(s.size(), 310u);
}

// escape turns the five XML specials into entities and keeps tab, LF, CR, DEL, C1 controls and
// valid astral characters. It drops other C0 controls and U+FFFE/U+FFFF, and it replaces each byte
// of an ill-formed UTF-8 sequence with U+FFFD: the surrogate ED A0 80 gives three replacements and
// the truncated E2 82 gives two.
TEST(Escape, SpecialsControlsAndNonCharacters) {
  struct Row {
    const char* name;
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"five specials", "a\"b&c'd<e>f", "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
      {"tab lf cr kept", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"vertical tab dropped", "a\vb", "ab"},
      {"nul dropped", std::string("a\0b", 3), "ab"},
      {"U+FFFE and U+FFFF dropped", "a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c", "abc"},
      {"U+FFFD kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"DEL and C1 kept", "\x7F\xC2\x85", "\x7F\xC2\x85"},
      {"astral kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated sequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate encoded", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"latin-1 byte", "caf\xE9", "caf\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(escape(row.in), row.out);
  }
}

// Each channel is two lower-case hex digits, zero-padded, so 1 becomes 01 and 171 becomes ab.
TEST(Hex, LowerCaseTwoDigitsPerChannel) {
  EXPECT_EQ(hex({255, 128, 0}), "#ff8000");
  EXPECT_EQ(hex({0, 0, 0}), "#000000");
  EXPECT_EQ(hex({1, 171, 205}), "#01abcd");
}

// background_rgb trims blanks and accepts black and white in any case. It also accepts # with 3,
// 4, 6 or 8 hex digits, taking RGB and ignoring the alpha digits, and "#123" doubles each digit to
// 0x11 0x22 0x33. Absent or blank text, other names, rgb() and any other length or digit give
// white.
TEST(Background, ParsedForTheContrastRule) {
  struct Row {
    std::optional<std::string> text;
    Rgb rgb;
  };
  const Row rows[] = {
      {std::nullopt, {255, 255, 255}},
      {"", {255, 255, 255}},
      {"   ", {255, 255, 255}},
      {"  BLACK ", {0, 0, 0}},
      {"black", {0, 0, 0}},
      {"White", {255, 255, 255}},
      {"red", {255, 255, 255}},
      {"rgb(0,0,0)", {255, 255, 255}},
      {"#000", {0, 0, 0}},
      {"#000f", {0, 0, 0}},
      {"#12345", {255, 255, 255}},
      {"#123", {0x11, 0x22, 0x33}},
      {"#A0b1C2", {0xa0, 0xb1, 0xc2}},
      {"#10203040", {0x10, 0x20, 0x30}},
      {"#00000g", {255, 255, 255}},
      {"#", {255, 255, 255}},
      {"#1234567", {255, 255, 255}},
      {"\t#000000\n", {0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.value_or("<none>"));
    EXPECT_EQ(background_rgb(row.text), row.rgb);
  }
}

// contrast_color replaces a colour that would be faint against the background's luminance with
// black or white: yellow and white on white become black and black on black becomes white, while
// grey 200 on white and red on black stay.
TEST(Contrast, FaintColoursBecomeBlackOrWhite) {
  struct Row {
    const char* name;
    Rgb background;
    Rgb in;
    Rgb out;
  };
  const Row rows[] = {
      {"black on white stays", {255, 255, 255}, {0, 0, 0}, {0, 0, 0}},
      {"white on white to black", {255, 255, 255}, {255, 255, 255}, {0, 0, 0}},
      {"yellow on white to black", {255, 255, 255}, {255, 255, 0}, {0, 0, 0}},
      {"grey 200 on white stays", {255, 255, 255}, {200, 200, 200}, {200, 200, 200}},
      {"black on black to white", {0, 0, 0}, {0, 0, 0}, {255, 255, 255}},
      {"red on black stays", {0, 0, 0}, {255, 0, 0}, {255, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(contrast_color(row.in, luminance(row.background)), row.out);
  }
}

// Groups keep the order of first use, B before A, each concatenating its pushes; images go to
// their own stream. bytes counts everything pushed: four 6-byte elements and one 5-byte image make
// 29.
TEST(Layers, GroupsInFirstUseOrderAndBytesCounted) {
  Layers layers;
  layers.push("B", "<b1/>\n");
  layers.push("A", "<a1/>\n");
  layers.push("B", "<b2/>\n");
  layers.push_image("<i/>\n");
  layers.push("A", "<a2/>\n");
  ASSERT_EQ(layers.groups.size(), 2u);
  EXPECT_EQ(layers.groups[0].first, "B");
  EXPECT_EQ(layers.groups[0].second.str(), "<b1/>\n<b2/>\n");
  EXPECT_EQ(layers.groups[1].first, "A");
  EXPECT_EQ(layers.groups[1].second.str(), "<a1/>\n<a2/>\n");
  EXPECT_EQ(layers.images.str(), "<i/>\n");
  EXPECT_EQ(layers.bytes, 29u);
}

// An EllipseArc built from centre, major axis, minor axis and start and end angles.
geom_ops::EllipseArc circle(double cx, double cy, double r, double start, double end) {
  // The y mirror of the renderer's base transform: minor axis points down.
  return {{cx, cy, 0}, {r, 0, 0}, {0, -r, 0}, start, end};
}

// With no pen, the first line_to writes M. arc_cmd takes the large-arc and sweep flags, the radii,
// the rotation and the end point, and the rotation -0.0000001 prints as 0 at 3 decimals. close on
// an empty path writes nothing, and pt writes NaN as 0.
TEST(PathBuilder, CommandsAndPen) {
  PathBuilder p;
  p.decimals = 3;
  p.line_to(1, 2);  // no pen yet: a move
  p.line_to(3.25, -4);
  p.close();
  p.arc_cmd(true, false, 5, 2.5, -0.0000001, 10, 0);
  EXPECT_EQ(p.d, "M1 2L3.25 -4ZA5 2.5 0 1 0 10 0");
  ASSERT_TRUE(p.pen);
  // The pen follows the last end point, here the arc's (10, 0).
  EXPECT_EQ(p.pen->first, 10.0);
  PathBuilder empty;
  empty.close();
  EXPECT_EQ(empty.d, "");
  EXPECT_EQ(p.pt(0.5, kNaN), "0.5 0");
}

// A full circle becomes two half arcs, since one SVG arc cannot end where it starts. With the
// minor axis pointing down, a counter-clockwise sweep gets flag 0 and a clockwise one flag 1, and
// a sweep beyond pi sets the large-arc flag.
TEST(PathBuilder, Arcs) {
  struct Row {
    const char* name;
    std::optional<std::pair<double, double>> pen;
    geom_ops::EllipseArc arc;
    const char* d;
  };
  const Row rows[] = {
      {"full circle r5", std::nullopt, circle(0, 0, 5, 0, 2 * kPi), "M5 0A5 5 0 0 0 -5 0A5 5 0 0 0 5 0"},
      {"quarter arc ccw", std::nullopt, circle(0, 0, 5, 0, kPi / 2), "M5 0A5 5 0 0 0 0 -5"},
      {"three quarters: large arc", std::nullopt, circle(0, 0, 5, 0, 1.5 * kPi), "M5 0A5 5 0 1 0 0 5"},
      {"clockwise: sweep 1", std::nullopt, circle(0, 0, 5, 0, -kPi / 2), "M5 0A5 5 0 0 1 0 5"},
      {"clockwise three quarters", std::nullopt, circle(0, 0, 5, kPi / 2, kPi / 2 - 1.5 * kPi),
       "M0 -5A5 5 0 1 1 -5 0"},
      {"start on the pen: no line", std::pair{5.0, 1e-12}, circle(0, 0, 5, 0, kPi / 2), "A5 5 0 0 0 0 -5"},
      {"start away from pen: line", std::pair{6.0, 0.0}, circle(0, 0, 5, 0, kPi / 2), "L5 0A5 5 0 0 0 0 -5"},
      {"zero sweep: line", std::nullopt, circle(0, 0, 5, 1, 1), "M2.702 -4.207L2.702 -4.207"},
      {"collapsed ellipse: line", std::nullopt, {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, 0, kPi / 2}, "M5 0L10 0"},
      {"tiny axis: line", std::nullopt, {{0, 0, 0}, {5, 0, 0}, {0, 1e-13, 0}, 0, kPi}, "M5 0L-5 0"},
      {"ellipse rotated 90", std::nullopt, {{0, 0, 0}, {0, -4, 0}, {-2, 0, 0}, 0, kPi},
       "M0 -4A4 2 -90 0 0 0 4"},
      {"nan center", std::nullopt, {{kNaN, 0, 0}, {5, 0, 0}, {0, -5, 0}, 0, 1}, "M0 0A5 5 0 0 0 0 -4.207"},
  };
  // Each row starts from its own pen: a pen 1e-12 from the start counts as already there and adds
  // nothing, while one at (6, 0) adds an L. A zero sweep at angle 1 gives (5 cos 1, -5 sin 1) =
  // (2.702, -4.207) as a line to itself. Parallel or near-zero axes fall back to a line between
  // the end points, a major axis of (0, -4) gives rotation -90, and a NaN centre is taken as 0.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PathBuilder p;
    p.decimals = 3;
    p.pen = row.pen;
    p.arc(row.arc);
    EXPECT_EQ(p.d, row.d);
  }
}

}  // namespace
}  // namespace velmox_core::svg
