// GML positions, rings and circles read from the tree.
#include "gml/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gml/coordinates.h"
#include "tests/gml/gml_fixture.h"

namespace velmox_gml {
namespace {

using testing::document;
using testing::first;
using velmox_core::Error;
using velmox_core::Limits;
using velmox_core::geom::Point3;
using velmox_core::error::ErrorKind;

// Parses the XML through the fixture's document helper and validates the positions of its first
// element, at dimension 3 with default-constructed limits unless a test passes others.
velmox_core::Result<std::vector<Point3>> read_positions(const std::string& xml, std::uint8_t dim = 3,
                                                        Limits limits = {}) {
  const auto doc = document(xml);
  return validate::positions(first(doc), dim, limits);
}

// The same six tokens group by the dimension in force: three to a point by default, and two to a
// point under srsDimension 2, where z is set to 0.
TEST(PositionsTest, ReadsTokensUnderTheDimension) {
  auto r = read_positions("<gml:posList>1 2 3 4 5 6</gml:posList>");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}}));
  r = read_positions("<gml:posList srsDimension=\"2\">1 2 3 4 5 6</gml:posList>");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<Point3>{{1, 2, 0}, {3, 4, 0}, {5, 6, 0}}));
  // Unicode white space separates tokens; a comment joins text.
  r = read_positions("<gml:posList>1\xC2\xA0" "2\xE3\x80\x80" "3\n\t4 5 6</gml:posList>");
  // The separators here are two non-ASCII white space sequences, a newline with a tab, and spaces,
  // so six tokens remain and form two three-dimensional points.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);
  // The count written with a leading plus is not what fails: the comment glues 2 and 3 into one
  // token, leaving three tokens, which two-dimensional positions cannot divide evenly, so the
  // error is the dimension mismatch.
  r = read_positions("<gml:posList count=\"+2\" srsDimension=\"2\">1 2<!-- c -->3 4</gml:posList>");
  ASSERT_FALSE(r);  // tokens 1, 23, 4
  EXPECT_EQ(r.error().text(), "GML coordinate dimension mismatch");
}

// Tokens of eight bytes and more end at any white space, ASCII or not,
// wherever it falls; any other byte belongs to the token.
TEST(PositionsTest, LongTokensEndAtTheirWhiteSpace) {
  // One case: the text placed between posList tags and the points it must give, at the default
  // dimension 3.
  struct Case {
    const char* text;
    std::vector<Point3> points;  // none: invalid coordinate
  };
  // The first three cases end long tokens at ASCII and non-ASCII white space, e.g.
  // 1234567890123456, tab, 2.5000000000000, CR LF, 3.75 gives the single point {1234567890123456,
  // 2.5, 3.75}; the last three glue a non-white-space byte to a token or put an x in one, and each
  // must be refused as an invalid coordinate.
  const Case cases[] = {
      {"12345678.25\xC2\xA0" "0.000000001\xE3\x80\x80" "-87654321", {{12345678.25, 1e-9, -87654321}}},
      {"1234567890123456\t2.5000000000000\r\n3.75", {{1234567890123456.0, 2.5, 3.75}}},
      {"0.12345678\xE2\x80\xA9" "1.00000000\xE2\x80\x83" "2.00000000", {{0.12345678, 1, 2}}},
      {"1234567\xC3\xA9" " 2 3", {}},
      {"12345678\xE2\x82\xAC" " 2 3", {}},
      {"123456789\xC2\xA0\xC2\xA0" "2 3456789x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = read_positions(std::string("<gml:posList>") + c.text + "</gml:posList>");
    // An empty point list marks a case that must be refused.
    if (c.points.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "invalid GML coordinate");
    } else {
      // On failure the error's display text is streamed into the message, so a wrongly refused
      // case shows why.
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.points);
    }
  }
}

// Each text is followed by a 0 under srsDimension 2, so it forms exactly one point whatever it is,
// and only its own grammar decides the outcome.
TEST(PositionsTest, NumberGrammar) {
  // Accepted: a bare trailing or leading point, a plus before a leading point, a capital E,
  // negative zero, leading zeros, an explicit exponent sign, and 1e-400, which underflows rather
  // than failing.
  for (const char* ok : {"1.", ".5", "+.5", "1E3", "-0", "1e-400", "007", "-1.5e+2"}) {
    SCOPED_TRACE(ok);
    const auto r = read_positions(std::string("<gml:posList srsDimension=\"2\">") + ok + " 0</gml:posList>");
    ASSERT_TRUE(r) << r.error().display();
  }
  // Refused as malformed: a decimal comma, a hex prefix, a digit separator, a point or sign with
  // no digits, an exponent with no mantissa or no exponent digits, a doubled sign and a second
  // point.
  for (const char* bad : {"1,5", "0x10", "1_0", ".", "+", "e5", "1e", "1e+", "--1", "1.2.3"}) {
    SCOPED_TRACE(bad);
    const auto r = read_positions(std::string("<gml:posList srsDimension=\"2\">") + bad + " 0</gml:posList>");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid GML coordinate");
  }
  // Each of these is well-formed or spelled out but is infinite or NaN; they get the separate
  // non-finite error, including an exponent too long for any integer type and 123456e308, which is
  // 1.23456e313.
  for (const char* inf : {"1e400", "inf", "-Infinity", "NaN", "+nan", "0.001e99999999999999999999", "123456e308"}) {
    SCOPED_TRACE(inf);
    const auto r = read_positions(std::string("<gml:posList srsDimension=\"2\">") + inf + " 0</gml:posList>");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "non-finite GML coordinate");
  }
  // A single pos reads as one point; 1e-400 becomes 0, and -0 keeps its sign bit, which only
  // signbit shows because -0.0 == 0.0.
  const auto r = read_positions("<gml:pos>0.1 1e-400 -0</gml:pos>");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].x, 0.1);
  EXPECT_EQ((*r)[0].y, 0.0);
  EXPECT_TRUE(std::signbit((*r)[0].z));
}

// parse_number is called directly here, so texts outside the double range give values rather than
// coordinate errors.
TEST(PositionsTest, NumbersPastTheDoubleRange) {
  // Beyond the range a number is zero (keeping its sign) when tiny and an
  // infinity when large, whatever its digits look like; a subnormal stays.
  struct Row {
    const char* text;
    double value;
  };
  // Traced: 100000e-330 is 1e-325, under half the smallest subnormal, so it rounds to 0; 3e-324
  // lies above that half and rounds up to the smallest subnormal, 4.94e-324;
  // 1.7976931348623157e308 is the largest finite double and must stay finite.
  const Row rows[] = {
      {"-1e-400", -0.0},
      {"0.000e99999999999999999999", 0.0},
      {"100000e-330", 0.0},
      {"3e-324", 4.9406564584124654e-324},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto v = coordinates::parse_number(row.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, row.value);
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign bit is compared on its own.
    EXPECT_EQ(std::signbit(*v), std::signbit(row.value));
  }
  // Each lies beyond the largest double, -0.1e310 being -1e309, so each must come back as an
  // infinity of its sign rather than as a failure.
  for (const char* large : {"1e309", "-0.1e310", "99999e99999"}) {
    SCOPED_TRACE(large);
    const auto v = coordinates::parse_number(large);
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::isinf(*v));
  }
}

// Short decimals take a quicker road than long ones; every shape of
// coordinate text reads as the correctly rounded double, as
// std::from_chars reads it.
TEST(PositionsTest, NumbersReadAsTheCorrectlyRoundedDouble) {
  // Fixed texts first: signed and unsigned forms, bare points, exponents, and values that need
  // careful rounding, such as 9007199254740993, which is 2^53 + 1 and lies halfway between two
  // doubles, and the same with .5 appended, which lies above that midpoint.
  std::vector<std::string> texts = {"0", "1", "-0.0", "+2.5", "1.", ".5", "-.5", "-5.", "5e3", "5E-3", "-1.25e+2",
                                    "0.1",
                                    "9007199254740993", "9007199254740993.5", "123456789012345678.9",
                                    "1234567890123456789012", "0.30000000000000004", "2.2250738585072011e-308"};
  // Coordinate-like texts of every length, digits before and after the point.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int whole = 0; whole <= 12; ++whole) {
    for (int fraction = 0; fraction <= 12; ++fraction) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      // x >> 20 has at most 44 bits, so up to 14 digits; substr never reaches past the string, so
      // a shorter number yields fewer whole digits than asked. A nonzero to_string result never
      // starts with 0.
      std::string t = std::to_string(x >> 20).substr(0, static_cast<std::size_t>(whole));
      // With no whole digits the text starts with 0, e.g. 0.123; fraction digits come from the
      // whole of x and may start with 0.
      if (t.empty()) t = "0";
      if (fraction > 0) t += "." + std::to_string(x).substr(0, static_cast<std::size_t>(fraction));
      texts.push_back(t);
      texts.push_back("-" + t);
    }
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // std::from_chars refuses a leading plus, so either sign is stripped and a minus is put back
    // by negation, which also gives -0.0 for the text -0.0.
    const std::string_view body = text[0] == '+' || text[0] == '-' ? std::string_view(text).substr(1) : text;
    double want = 0.0;
    // The result code is not checked because all these texts lie within the double range.
    std::from_chars(body.data(), body.data() + body.size(), want);
    if (text[0] == '-') want = -want;
    const auto v = coordinates::parse_number(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, want);
    EXPECT_EQ(std::signbit(*v), std::signbit(want));
    // The same number as a coordinate of a posList.
    const auto r = read_positions("<gml:posList srsDimension=\"2\">" + text + " " + text + "</gml:posList>");
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].x, want);
    EXPECT_EQ(std::signbit((*r)[0].x), std::signbit(want));
    EXPECT_EQ((*r)[0].y, want);
  }
}

// Texts at the edges of the quick shapes (up to 8 bytes; up to 20 with
// the point in the first 8) read as the same texts do the general way, or
// are refused alike.
TEST(PositionsTest, QuickShapesEdges) {
  // One text with the error it must give; a null error means it must read exactly as
  // std::from_chars reads it.
  struct Row {
    const char* text;
    const char* error;  // nullptr: reads as std::from_chars reads it
  };
  // Lengths straddle the quick shapes: exactly 8 bytes against 9, and 20 bytes with the point at
  // the eighth byte against 21, e.g. 1234567.890123456789 is 20 bytes and 1234567.8901234567891 is
  // 21; the refused rows put a second point, an x, a bare exponent marker or an inner minus into
  // such lengths, and the last is ten times the largest double.
  const Row rows[] = {
      {"12345678", nullptr},
      {"1234567.", nullptr},
      {".1234567", nullptr},
      {"-.1234567", nullptr},
      {"123456789", nullptr},
      {"1234567.8", nullptr},
      {"12345678.9", nullptr},
      {"123456789.1", nullptr},
      {".1234567890123456789", nullptr},
      {"1234567.890123456789", nullptr},
      {"-1234567.890123456789", nullptr},
      {"1234567.8901234567891", nullptr},
      {"9.99999999999999999", nullptr},
      {"18446744.07370955161", nullptr},
      {"1.2.3", "invalid GML coordinate"},
      {"1234567.8.1", "invalid GML coordinate"},
      {"1.234567890123456.", "invalid GML coordinate"},
      {"1234567.89012345x", "invalid GML coordinate"},
      {"1.23456789012345678x", "invalid GML coordinate"},
      {"1.5e", "invalid GML coordinate"},
      {"12.3456789e", "invalid GML coordinate"},
      {"-", "invalid GML coordinate"},
      {"-.", "invalid GML coordinate"},
      {"1-2", "invalid GML coordinate"},
      {"12345.67-8", "invalid GML coordinate"},
      {"1.7976931348623157e309", "non-finite GML coordinate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // As in the grammar test, a trailing 0 makes each text the x of exactly one two-dimensional
    // point.
    const auto r = read_positions(std::string("<gml:posList srsDimension=\"2\">") + row.text + " 0</gml:posList>");
    if (row.error != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), row.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      const std::string_view text = row.text;
      // No accepted row starts with a plus, so only a minus needs stripping before
      // std::from_chars.
      const std::string_view body = text[0] == '-' ? text.substr(1) : text;
      double want = 0.0;
      // Unlike in the random test, every accepted row must parse fully in std::from_chars with no
      // range error.
      ASSERT_EQ(std::from_chars(body.data(), body.data() + body.size(), want).ec, std::errc());
      if (text[0] == '-') want = -want;
      EXPECT_EQ((*r)[0].x, want);
    }
  }
}

// Random decimals of many shapes, as coordinates and as numbers, against
// std::from_chars: 15 to 19 digits with the point anywhere (the common
// long coordinates), the short ones, more digits than 64 bits hold,
// exponents reaching subnormals and past the range, and exact halfway
// points between two doubles with their neighbours one unit either side.
TEST(PositionsTest, RandomDecimalsReadAsFromChars) {
  // Xorshift state with a fixed seed, so the same sequence of texts is generated on every run.
  std::uint64_t x = 0x2545F4914F6CDD1DULL;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const auto digits = [&](int count) {
    std::string d;
    // Digits are drawn one at a time and may start with 0, so leading zeros occur.
    for (int k = 0; k < count; ++k) d += static_cast<char>('0' + next() % 10);
    return d;
  };
  // A decimal of `count` digits with the point after `whole` of them.
  const auto decimal = [&](int count, int whole) {
    std::string d = digits(count);
    // A whole equal to count leaves an integer with no point; a whole of 0 gives a leading point
    // such as .47.
    if (whole < count) d.insert(static_cast<std::size_t>(whole), ".");
    return d;
  };
  // (q + offset) / 2^s written out exactly: with q odd of 54 bits, halfway
  // between two doubles; offset +-1 in the last digit moves off the midpoint.
  const auto halfway = [&](int s, int offset) {
    // Setting bit 53 makes q a 54-bit number and setting bit 0 makes it odd, so q / 2^s needs one
    // bit more than a double's 53-bit significand and sits exactly halfway between two neighbours.
    const std::uint64_t q = ((std::uint64_t{1} << 53) | next() >> 11) | 1;
    // The low s bits of q, times 5^s, are the fraction's digits over 10^s: with s = 2 and low bits
    // 3, 3 * 25 = 75 gives .75. s is at most 3 here, so the product stays small.
    std::uint64_t fraction = q & ((std::uint64_t{1} << s) - 1);
    for (int k = 0; k < s; ++k) fraction *= 5;
    // Since q is odd, the fraction is at least 5^s when s is at least 1, so an offset of -1 never
    // wraps below zero.
    std::string f = std::to_string(fraction + static_cast<std::uint64_t>(offset));
    // Pads with leading zeros up to s digits. With s = 0 the mask is 0, to_string gives 0, nothing
    // is padded and the substr is empty, so the text is q followed by a bare point.
    f.insert(0, static_cast<std::size_t>(s) - std::min<std::size_t>(f.size(), static_cast<std::size_t>(s)), '0');
    return std::to_string(q >> s) + "." + f.substr(f.size() - static_cast<std::size_t>(s));
  };
  // The exact decimal of the midpoint q / 2^s (q odd of 54 bits) cut to 20
  // bytes, just below it; `up` adds one to the last digit, just above it.
  // With s from 31 to 60 the point falls in the first 8 bytes.
  const auto near_halfway = [&](bool up) {
    // q >> 31 is under 2^23, at most seven digits, so with s from 31 upward the point lands within
    // the first 8 bytes; at s = 60 the integer part is 0.
    const int s = 31 + static_cast<int>(next() % 30);
    const std::uint64_t q = ((std::uint64_t{1} << 53) | next() >> 11) | 1;
    // The decimal digits of q, lowest first, are multiplied by 5 s times with a carry, giving q *
    // 5^s, whose last s digits are the fraction of q / 2^s.
    std::vector<int> d;  // q * 5^s, lowest digit first
    for (std::uint64_t v = q; v != 0; v /= 10) d.push_back(static_cast<int>(v % 10));
    for (int k = 0; k < s; ++k) {
      int carry = 0;
      for (int& digit : d) {
        const int t = digit * 5 + carry;
        digit = t % 10;
        carry = t / 10;
      }
      if (carry != 0) d.push_back(carry);
    }
    while (d.size() <= static_cast<std::size_t>(s)) d.push_back(0);
    std::string text;
    // Emits digits from the highest, putting the point after the digit at index s, so exactly s
    // digits follow it.
    for (std::size_t k = d.size(); k-- > 0;) {
      text += static_cast<char>('0' + d[k]);
      if (k == static_cast<std::size_t>(s)) text += '.';
    }
    // The exact text is at least 33 bytes (one digit, the point, 31 or more fraction digits), so
    // this only shortens it; q is odd, so q * 5^s ends in 5, that dropped tail is nonzero, and the
    // cut text lies below the midpoint.
    text.resize(20);
    // A last 9 is left alone so that no carry runs into earlier digits; that text then stays below
    // the midpoint.
    if (up && text.back() != '9') ++text.back();
    return text;
  };
  // A named generator of one kind of decimal text, drawing from the shared xorshift state.
  struct Shape {
    const char* name;
    std::function<std::string()> make;
  };
  // Traced ranges: long coordinates have 15 to 19 digits with the point after 0 to 8 of them;
  // exponents run from -350 to 349; subnormals use -308 to -323; near the top gives 1.x e308
  // texts, some past the largest double; halfway uses s from 0 to 3, and beside halfway uses s
  // from 1 to 3 with an offset of one either way.
  const Shape shapes[] = {
      {"long coordinates", [&] { const int n = 15 + static_cast<int>(next() % 5); return decimal(n, static_cast<int>(next() % 9)); }},
      {"short", [&] { const int n = 1 + static_cast<int>(next() % 8); return decimal(n, static_cast<int>(next() % (n + 1))); }},
      {"point anywhere", [&] { const int n = 1 + static_cast<int>(next() % 19); return decimal(n, static_cast<int>(next() % (n + 1))); }},
      {"20 to 30 digits", [&] { const int n = 20 + static_cast<int>(next() % 11); return decimal(n, static_cast<int>(next() % (n + 1))); }},
      {"exponents", [&] {
         const int n = 1 + static_cast<int>(next() % 19);
         return decimal(n, static_cast<int>(next() % (n + 1))) + (next() % 2 ? "e" : "E") +
                std::to_string(static_cast<int>(next() % 700) - 350);
       }},
      {"subnormals", [&] { return "4." + digits(static_cast<int>(next() % 18)) + "e-" + std::to_string(308 + next() % 16); }},
      {"near the top", [&] { return "1." + digits(static_cast<int>(next() % 18)) + "e308"; }},
      {"halfway", [&] { return halfway(static_cast<int>(next() % 4), 0); }},
      {"beside halfway", [&] { return halfway(1 + static_cast<int>(next() % 3), next() % 2 ? 1 : -1); }},
      {"just below halfway", [&] { return near_halfway(false); }},
      {"just above halfway", [&] { return near_halfway(true); }},
  };
  // Twenty lists of 1000 texts per shape, each list read as one posList.
  constexpr int kPerShape = 20000;
  constexpr int kPerList = 1000;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (int list = 0; list < kPerShape / kPerList; ++list) {
      std::vector<std::string> texts;
      std::vector<double> wanted;
      std::string xml = "<gml:posList srsDimension=\"2\">";
      // Only finite values enter the list, so each list ends with exactly 1000 tokens and, at
      // dimension 2, 500 points.
      while (texts.size() < kPerList) {
        std::string text = shape.make();
        // Half of the texts get a minus, so negative values and -0.0 are covered.
        if (next() % 2) text.insert(0, "-");
        const std::string_view body = text[0] == '-' ? std::string_view(text).substr(1) : std::string_view(text);
        double want = 0.0;
        const auto r = std::from_chars(body.data(), body.data() + body.size(), want);
        if (text[0] == '-') want = -want;
        const auto number = coordinates::parse_number(text);
        ASSERT_TRUE(number) << text;
        // On a range error std::from_chars gives no usable value, so the parser's own result
        // becomes the expected value once its kind and sign are checked.
        if (r.ec == std::errc::result_out_of_range) {
          // Past the range: an infinity or a zero of the text's sign, and
          // not a coordinate when infinite.
          EXPECT_TRUE(std::isinf(*number) || *number == 0.0) << text;
          EXPECT_EQ(std::signbit(*number), text[0] == '-') << text;
          want = *number;
        } else {
          ASSERT_EQ(r.ec, std::errc()) << text;
          // std::from_chars must consume the whole body, or the comparison would be against a
          // partial number.
          ASSERT_EQ(r.ptr, body.data() + body.size()) << text;
          EXPECT_EQ(*number, want) << text;
          EXPECT_EQ(std::signbit(*number), std::signbit(want)) << text;
        }
        // An infinite value must be refused as a coordinate on its own, and it is kept out of the
        // list so the list as a whole still reads.
        if (std::isinf(want)) {
          const auto r = read_positions("<gml:posList srsDimension=\"2\">" + text + " 0</gml:posList>");
          ASSERT_FALSE(r) << text;
          EXPECT_EQ(r.error().text(), "non-finite GML coordinate");
        } else {
          xml += text + " ";
          texts.push_back(std::move(text));
          wanted.push_back(want);
        }
      }
      // The whole list is read in one pass, and each coordinate must match its text read alone,
      // sign bit included.
      const auto points = read_positions(xml + "</gml:posList>");
      ASSERT_TRUE(points) << points.error().display();
      ASSERT_EQ(points->size(), kPerList / 2);
      for (std::size_t k = 0; k < texts.size(); ++k) {
        // Even token indexes are the x of point k / 2, odd ones its y.
        const double got = k % 2 == 0 ? (*points)[k / 2].x : (*points)[k / 2].y;
        EXPECT_EQ(got, wanted[k]) << texts[k];
        EXPECT_EQ(std::signbit(got), std::signbit(wanted[k])) << texts[k];
      }
    }
  }
}

// Every refusal must carry the same offset, equal to the length of testing::kRootOpen, the place
// of the position element in the fixture's document.
TEST(PositionsTest, RefusalsCarryTheElementOffset) {
  struct Row {
    const char* xml;
    ErrorKind kind;
    const char* text;
  };
  // Blank and empty lists have zero tokens and are still a mismatch; a pos holding two positions
  // is refused; srsDimension must be a bare 2 or 3, so 3.0 and a leading space fail; a negative,
  // empty, space-padded or overflowing count is invalid, and a count unlike the positions found,
  // on posList or pos, is a mismatch.
  const Row rows[] = {
      {"<gml:posList>1 2 3 4 5</gml:posList>", ErrorKind::InvalidData, "GML coordinate dimension mismatch"},
      {"<gml:posList> \n </gml:posList>", ErrorKind::InvalidData, "GML coordinate dimension mismatch"},
      {"<gml:posList/>", ErrorKind::InvalidData, "GML coordinate dimension mismatch"},
      {"<gml:pos>1 2 3 4 5 6</gml:pos>", ErrorKind::InvalidData, "GML coordinate dimension mismatch"},
      {"<gml:pos srsDimension=\"3.0\">1 2 3</gml:pos>", ErrorKind::InvalidData,
       "only coordinate dimensions 2 and 3 are supported"},
      {"<gml:pos srsDimension=\" 3\">1 2 3</gml:pos>", ErrorKind::InvalidData,
       "only coordinate dimensions 2 and 3 are supported"},
      {"<gml:pos srsDimension=\"4\">1 2 3 4</gml:pos>", ErrorKind::InvalidData,
       "only coordinate dimensions 2 and 3 are supported"},
      {"<gml:posList count=\"-2\">1 2 3 4 5 6</gml:posList>", ErrorKind::InvalidData, "invalid posList count"},
      {"<gml:posList count=\"\">1 2 3 4 5 6</gml:posList>", ErrorKind::InvalidData, "invalid posList count"},
      {"<gml:posList count=\"2 \">1 2 3 4 5 6</gml:posList>", ErrorKind::InvalidData, "invalid posList count"},
      {"<gml:posList count=\"99999999999999999999\">1 2 3</gml:posList>", ErrorKind::InvalidData,
       "invalid posList count"},
      {"<gml:posList count=\"3\">1 2 3 4 5 6</gml:posList>", ErrorKind::InvalidData, "posList count mismatch"},
      {"<gml:pos count=\"2\">1 2 3</gml:pos>", ErrorKind::InvalidData, "posList count mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.xml);
    const auto r = read_positions(row.xml);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), row.kind);
    EXPECT_EQ(r.error().text(), row.text);
    EXPECT_EQ(r.error().offset(), testing::kRootOpen.size());
  }
  // A count equal to the positions found, two here, is accepted.
  EXPECT_TRUE(read_positions("<gml:posList count=\"2\">1 2 3 4 5 6</gml:posList>"));
}

// Validation counts positions without gathering them: the same count, or
// the same error, as reading them.
TEST(PositionsTest, CountingAgreesWithReading) {
  // A vertex limit of two positions, below the count of some rows.
  Limits two;
  two.max_vertices = 2;
  std::string long_list = "<gml:posList>";
  // 9000 tokens of the form i.5, that is 3000 positions, make a long text; the second row adds 1-
  // as a bad 9001st token at its end.
  for (int i = 0; i < 9000; ++i) long_list += std::to_string(i) + ".5 ";
  const std::pair<std::string, Limits> rows[] = {
      {"<gml:posList>1 2 3 4 5 6</gml:posList>", {}},
      {"<gml:posList srsDimension=\"2\">1 2 3 4 5 6</gml:posList>", {}},
      {"<gml:pos>-1.5 2e3 .25</gml:pos>", {}},
      {"<gml:posList>1 2<!--a--> 3 4<!--b-->5 6</gml:posList>", {}},
      {"<gml:posList>1 2 3 4 5</gml:posList>", {}},
      {"<gml:posList> \n </gml:posList>", {}},
      {"<gml:pos>1 2 3 4 5 6</gml:pos>", {}},
      {"<gml:pos srsDimension=\"4\">1 2 3 4</gml:pos>", {}},
      {"<gml:posList count=\"3\">1 2 3 4 5 6</gml:posList>", {}},
      {"<gml:posList count=\"2\">1 2 3 4 5 6</gml:posList>", {}},
      {"<gml:posList>1 2 x 4 5 6</gml:posList>", {}},
      {"<gml:posList>1 2 1e999 4 5 6</gml:posList>", {}},
      {"<gml:posList>1 2 nan 4 5 6</gml:posList>", {}},
      {"<gml:posList>1 2 3 4 5 6 7 8 9</gml:posList>", two},
      {"<gml:posList>1 2 3 4 5 6 x</gml:posList>", two},
      {long_list + "</gml:posList>", {}},
      {long_list + "1-</gml:posList>", {}},
  };
  // Both functions get the same element, dimension and limits; success must agree and then give
  // the same count, and failure must give equal errors.
  for (const auto& [xml, limits] : rows) {
    SCOPED_TRACE(xml.substr(0, 80));
    const auto doc = document(xml);
    const auto read = validate::positions(first(doc), 3, limits);
    const auto count = validate::count_positions(first(doc), 3, limits);
    ASSERT_EQ(bool(read), bool(count));
    if (read) {
      EXPECT_EQ(read->size(), *count);
    } else {
      EXPECT_EQ(read.error(), count.error());
    }
  }
}

// With a limit of two, six tokens fit; the seventh starts a third position, and the limit error is
// reported there rather than the x's invalid-number error.
TEST(PositionsTest, CoordinateLimitComesBeforeTheToken) {
  Limits two;
  two.max_vertices = 2;
  EXPECT_TRUE(read_positions("<gml:posList>1 2 3 4 5 6</gml:posList>", 3, two));
  const auto r = read_positions("<gml:posList>1 2 3 4 5 6 x</gml:posList>", 3, two);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("GML coordinates per entity"));
}

// Validates the first element as a polygon at dimension 3 with the given limits.
velmox_core::Result<native::Polygon> read_polygon(const std::string& xml, Limits limits = {}) {
  const auto doc = document(xml);
  return validate::polygon(first(doc), 3, limits);
}

// An exterior LinearRing of five 3D positions whose first and last are equal, closing a unit
// square at z = 0.
const std::string kSquare =
    "<gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 1 0 0 0 0</gml:posList></gml:LinearRing>"
    "</gml:exterior>";

// The interior ring is two-dimensional by its own srsDimension, and its pos and posList children
// add positions in document order; the gml:name child does not stop reading, and gml:id becomes
// id.
TEST(PolygonTest, ReadsRingsFromPosAndPosList) {
  const auto a = read_polygon("<gml:Polygon gml:id=\"p\"><gml:name>x</gml:name>" + kSquare +
                              "<gml:interior><gml:LinearRing srsDimension=\"2\"><gml:pos>.2 .2</gml:pos>"
                              "<gml:posList>.2 .4 .4 .4</gml:posList><gml:pos>.2 .2</gml:pos>"
                              "</gml:LinearRing></gml:interior></gml:Polygon>");
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(a->exterior.size(), 5u);
  ASSERT_EQ(a->interiors.size(), 1u);
  EXPECT_EQ(a->interiors[0], (std::vector<Point3>{{.2, .2, 0}, {.2, .4, 0}, {.4, .4, 0}, {.2, .2, 0}}));
  EXPECT_EQ(a->id, "p");
  // The square spelled as five single pos elements must give the same exterior; without gml:id the
  // id stays unset.
  const auto b = read_polygon(
      "<gml:Polygon><gml:exterior><gml:LinearRing><gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos>"
      "<gml:pos>1 1 0</gml:pos><gml:pos>0 1 0</gml:pos><gml:pos>0 0 0</gml:pos></gml:LinearRing></gml:exterior>"
      "</gml:Polygon>");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->exterior, a->exterior);
  EXPECT_FALSE(b->id);
}

TEST(PolygonTest, Refusals) {
  struct Row {
    const char* name;
    std::string xml;
    ErrorKind kind;
    const char* text;
    const char* at;  // the element whose offset the error carries
  };
  // only-interior strips the 14-byte exterior start tag and the 15-byte end tag, 29 bytes in all,
  // from kSquare, leaving its bare LinearRing; three-points is closed but too short, and open has
  // four positions whose ends differ.
  const std::vector<Row> rows = {
      {"three-points", "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 0 0 0</gml:posList>"
       "</gml:LinearRing></gml:exterior></gml:Polygon>",
       ErrorKind::InvalidData, "LinearRing must be closed and contain at least four positions", "<gml:LinearRing"},
      {"open", "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 1 0</gml:posList>"
       "</gml:LinearRing></gml:exterior></gml:Polygon>",
       ErrorKind::InvalidData, "LinearRing must be closed and contain at least four positions", "<gml:LinearRing"},
      {"coordinates", "<gml:Polygon><gml:exterior><gml:LinearRing><gml:coordinates>0,0</gml:coordinates>"
       "</gml:LinearRing></gml:exterior></gml:Polygon>",
       ErrorKind::Unsupported, "LinearRing child coordinates", nullptr},
      {"ring-element", "<gml:Polygon><gml:exterior><gml:Ring/></gml:exterior></gml:Polygon>",
       ErrorKind::Unsupported, "polygon boundary requires an inline LinearRing", nullptr},
      {"only-interior", "<gml:Polygon><gml:interior>" + kSquare.substr(14, kSquare.size() - 29) +
       "</gml:interior></gml:Polygon>",
       ErrorKind::InvalidData, "polygon has no exterior", "<gml:Polygon"},
      {"two-exteriors", "<gml:Polygon>" + kSquare + kSquare + "</gml:Polygon>", ErrorKind::InvalidData,
       "polygon has multiple exteriors", "<gml:Polygon"},
      {"bad-boundary-dimension", "<gml:Polygon><gml:exterior srsDimension=\"1\"/></gml:Polygon>",
       ErrorKind::InvalidData, "only coordinate dimensions 2 and 3 are supported", "<gml:exterior"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = read_polygon(row.xml);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), row.kind);
    EXPECT_EQ(r.error().text(), row.text);
    if (row.at != nullptr) {
      // The expected offset is where the named tag first occurs in the text testing::model gives
      // for the row's XML.
      EXPECT_EQ(r.error().offset(), testing::model(row.xml).find(row.at));
    }
  }
  // kSquare's five positions exceed a limit of four, giving the per-entity limit error.
  Limits four;
  four.max_vertices = 4;
  const auto r = read_polygon("<gml:Polygon>" + kSquare + "</gml:Polygon>", four);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("GML coordinates per entity"));
  // With five allowed, each posList of three positions passes, but the ring's six together fail on
  // the ring-vertex limit.
  four.max_vertices = 5;
  const auto split = read_polygon(
      "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0</gml:posList>"
      "<gml:posList>0 1 0 0 0 0 0 0 0</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>",
      four);
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error(), Error::limit("GML ring vertices"));
}

// What a polygon read tells about its ring children: each element with its
// number of positions, in order.
struct SeenChildren final : coordinates::RingChildren {
  std::vector<std::pair<const native::Element*, std::size_t>> calls;
  void read(const native::Element& child, std::size_t positions) override { calls.emplace_back(&child, positions); }
};

// Checking a polygon without gathering its rings gives what reading them
// gives: the same error (kind, text, offset), the same interiors, and the
// same ring children told in the same order, also up to an error.
TEST(PolygonTest, CheckingAgreesWithReading) {
  // Builders for polygon content: a LinearRing with optional attributes, that ring wrapped as
  // exterior or interior, and a posList.
  auto ring = [](const std::string& children, const char* attributes = "") {
    return std::string("<gml:LinearRing") + attributes + ">" + children + "</gml:LinearRing>";
  };
  auto exterior = [&](const std::string& children, const char* attributes = "") {
    return "<gml:exterior>" + ring(children, attributes) + "</gml:exterior>";
  };
  auto interior = [&](const std::string& children, const char* attributes = "") {
    return "<gml:interior>" + ring(children, attributes) + "</gml:interior>";
  };
  auto list = [](const char* text) { return std::string("<gml:posList>") + text + "</gml:posList>"; };
  // square is five 3D positions, closed; hole is four 3D positions at z = .2, closed; square_2d is
  // five 2D positions, closed.
  const std::string square = list("0 0 0 1 0 0 1 1 0 0 1 0 0 0 0");
  const std::string hole = list(".2 .2 .2 .2 .4 .2 .4 .4 .2 .2 .2 .2");
  const std::string square_2d = list("0 0 1 0 1 1 0 1 0 0");
  // Limits of four and five positions for the limit rows.
  Limits four;
  four.max_vertices = 4;
  Limits five;
  five.max_vertices = 5;
  struct Row {
    const char* name;
    std::string polygon;  // the gml:Polygon's content
    // Attributes appended to the gml:Polygon start tag, e.g. an srsDimension.
    const char* attributes;
    Limits limits;
    const char* error;  // nothing: read, with `interiors`
    std::size_t interiors;
  };
  // Traced rows: closes-by-value ends in 1.0 +2 0.5e1 and 1.00 2.0 5, both 1, 2, 5;
  // decimal-of-300-digits writes 1 and 299 zeros, 1e299 and finite, while 399 zeros give 1e399 and
  // fail; five-fit passes with five exterior and four interior positions under a limit of five;
  // bad-then-two-exteriors reports the second ring's own error, not the duplicate exterior.
  const std::vector<Row> rows = {
      {"3d-poslist", exterior(square), "", {}, nullptr, 0},
      {"2d-polygon", exterior(square_2d) + interior(list(".2 .2 .4 .2 .4 .4 .2 .2")), " srsDimension=\"2\"", {},
       nullptr, 1},
      {"2d-ring-of-pos",
       exterior("<gml:pos>0 0</gml:pos><gml:pos>1 0</gml:pos><gml:pos>1 1</gml:pos><gml:pos>0 0</gml:pos>",
                " srsDimension=\"2\""),
       "", {}, nullptr, 0},
      {"pos-and-poslist",
       exterior("<gml:pos>0 0 0</gml:pos>" + list("1 0 0 1 1 0") + "<gml:pos>0 0 0</gml:pos>"), "", {}, nullptr, 0},
      {"two-interiors", "<gml:name>n</gml:name>" + exterior(square) + interior(hole) + interior(hole), "", {},
       nullptr, 2},
      {"interior-first", interior(hole) + exterior(square), "", {}, nullptr, 1},
      {"negative-zero-closes", exterior(list("-0 0 0 1 0 0 1 1 0 0 0 -0")), "", {}, nullptr, 0},
      {"2d-closes-without-z", exterior(square_2d, " srsDimension=\"2\"") + interior(hole), "", {}, nullptr, 1},
      {"text-split-by-comment", exterior(list("0 0 0 1 0<!-- c --> 0 1 1 0 0 0 0")), "", {}, nullptr, 0},
      // A ring closes by the values of its ends, whatever their texts.
      {"closes-by-value", exterior(list("1.0 +2 0.5e1 1 1 0 0 1 0 1.00 2.0 5")), "", {}, nullptr, 0},
      {"long-decimals-close",
       exterior(list("36.08599304969148 140.11032734779602 24.987 36.086 140.1103 24.95 "
                     "36.0859862 140.1103589 24.957 36.08599304969148 140.11032734779602 24.987")),
       "", {}, nullptr, 0},
      {"open-in-a-late-digit",
       exterior(list("36.08599304969148 140.11032734779602 24.987 36.086 140.1103 24.95 "
                     "36.0859862 140.1103589 24.957 36.08599304969148 140.11032734779612 24.987")),
       "", {}, "LinearRing must be closed and contain at least four positions", 0},
      {"closes-across-split-ends", exterior(list("0 0 0 1 0 0 1 1 0 0.0 0<!-- c -->0 -0")), "", {}, nullptr, 0},
      {"points-at-either-end", exterior(list(".5 5. -.5 1 0 0 1 1 0 0.50 5 -0.5")), "", {}, nullptr, 0},
      {"decimal-of-300-digits", exterior(list(("0 0 0 1 0 0 1 1 1" + std::string(299, '0') + " 0 0 0").c_str())), "",
       {}, nullptr, 0},
      {"decimal-past-range", exterior(list(("0 0 0 1 0 0 1 1 1" + std::string(399, '0') + " 0 0 0").c_str())), "", {},
       "non-finite GML coordinate", 0},
      {"long-tokens",
       exterior(list("12345678.9 -123456789012.5 1234567890123456. 0 0 0 1 1 1 "
                     "12345678.9 -123456789012.5 1234567890123456.")),
       "", {}, nullptr, 0},
      {"odd-byte-in-second-word", exterior(list("0 0 0 1 0 12345678.9x 1 1 0 0 0 0")), "", {},
       "invalid GML coordinate", 0},
      {"second-point-in-second-word", exterior(list("0 0 0 1 0 1234567.89.1 1 1 0 0 0 0")), "", {},
       "invalid GML coordinate", 0},
      {"minus-inside", exterior(list("0 0 0 1 0 123-45 1 1 0 0 0 0")), "", {}, "invalid GML coordinate", 0},
      {"minus-alone", exterior(list("0 0 0 1 0 - 1 1 0 0 0 0")), "", {}, "invalid GML coordinate", 0},
      {"two-points", exterior(list("0 0 0 1 0 1.2.3 1 1 0 0 0 0")), "", {}, "invalid GML coordinate", 0},
      {"bad-number-after-closing", exterior(list("0 0 0 1 0 0 1 1 0 0 0 0 0 0 0x")), "", {},
       "invalid GML coordinate", 0},
      {"open-in-z", exterior(list("0 0 0 1 0 0 1 1 0 0 0 1")), "", {},
       "LinearRing must be closed and contain at least four positions", 0},
      {"three-points", exterior(list("0 0 0 1 0 0 0 0 0")), "", {},
       "LinearRing must be closed and contain at least four positions", 0},
      {"open-interior", exterior(square) + interior(list("0 0 0 1 0 0 1 1 0 0 1 0")), "", {},
       "LinearRing must be closed and contain at least four positions", 0},
      {"empty-ring", exterior(""), "", {}, "LinearRing must be closed and contain at least four positions", 0},
      {"empty-poslist", exterior(list("")), "", {}, "GML coordinate dimension mismatch", 0},
      {"blank-poslist", exterior(list(" \n\t")), "", {}, "GML coordinate dimension mismatch", 0},
      {"bad-number", exterior(list("0 0 0 1 0 x 1 1 0 0 0 0")), "", {}, "invalid GML coordinate", 0},
      {"bad-number-in-hole", exterior(square) + interior(list(".2 .2 .2 .4 ..4")), "", {},
       "invalid GML coordinate", 0},
      {"infinite", exterior(list("0 0 0 1 0 inf 1 1 0 0 0 0")), "", {}, "non-finite GML coordinate", 0},
      {"overflow", exterior(list("0 0 0 1 0 1e999 1 1 0 0 0 0")), "", {}, "non-finite GML coordinate", 0},
      {"poslist-dimension-mismatch", exterior(list("0 0 0 1 0 0 1 1 0 0 0")), "", {},
       "GML coordinate dimension mismatch", 0},
      {"pos-dimension-mismatch",
       exterior("<gml:pos>0 0 0</gml:pos>" + list("1 0 0 1 1 0") + "<gml:pos>0 0</gml:pos>"), "", {},
       "GML coordinate dimension mismatch", 0},
      {"pos-2d-of-three", exterior("<gml:pos srsDimension=\"2\">0 0 0</gml:pos>"), "", {},
       "GML coordinate dimension mismatch", 0},
      {"count-mismatch", exterior("<gml:posList count=\"5\">0 0 0 1 0 0 1 1 0 0 0 0</gml:posList>"), "", {},
       "posList count mismatch", 0},
      {"count-invalid", exterior("<gml:posList count=\"-4\">0 0 0 1 0 0 1 1 0 0 0 0</gml:posList>"), "", {},
       "invalid posList count", 0},
      {"dimension-four", exterior("<gml:posList srsDimension=\"4\">0 0 0 0</gml:posList>"), "", {},
       "only coordinate dimensions 2 and 3 are supported", 0},
      {"polygon-dimension", exterior(square), " srsDimension=\"1\"", {},
       "only coordinate dimensions 2 and 3 are supported", 0},
      {"ring-dimension", exterior(square, " srsDimension=\"x\""), "", {},
       "only coordinate dimensions 2 and 3 are supported", 0},
      {"two-exteriors", exterior(square) + exterior(square), "", {}, "polygon has multiple exteriors", 0},
      {"no-exterior", interior(hole), "", {}, "polygon has no exterior", 0},
      {"nothing", "", "", {}, "polygon has no exterior", 0},
      {"bad-then-two-exteriors", exterior(square) + exterior(list("0 0 0")), "", {},
       "LinearRing must be closed and contain at least four positions", 0},
      {"ring-element", "<gml:exterior><gml:Ring/></gml:exterior>", "", {},
       "polygon boundary requires an inline LinearRing", 0},
      {"coordinates-child", exterior("<gml:coordinates>0,0</gml:coordinates>"), "", {}, "LinearRing child coordinates",
       0},
      // Every child is checked, also after others of an accepted name.
      {"coordinates-after-pos",
       exterior("<gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos><gml:coordinates>0,0</gml:coordinates>"), "", {},
       "LinearRing child coordinates", 0},
      {"pos-of-other-namespace-after-pos",
       exterior("<gml:pos>0 0 0</gml:pos><gen:pos>1 0 0</gen:pos><gml:pos>1 1 0</gml:pos><gml:pos>0 0 0</gml:pos>"), "",
       {}, "LinearRing child pos", 0},
      {"poslist-between-pos",
       exterior("<gml:pos>0 0 0</gml:pos>" + list("1 0 0") + "<gml:pos>1 1 0</gml:pos>" + list("0 0 0")), "", {},
       nullptr, 0},
      {"coordinates-per-entity", exterior(square), "", four, "GML coordinates per entity", 0},
      {"ring-vertices", exterior(list("0 0 0 1 0 0 1 1 0") + list("0 1 0 0 0 0 0 0 0")), "", five,
       "GML ring vertices", 0},
      {"ring-vertices-of-pos",
       exterior("<gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos><gml:pos>1 1 0</gml:pos><gml:pos>0 1 0</gml:pos>"
                "<gml:pos>0 0 0</gml:pos>"),
       "", four, "GML ring vertices", 0},
      {"five-fit", exterior(square) + interior(list("0 0 0 1 0 0 1 1 0 0 0 0")), "", five, nullptr, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row's content goes inside a gml:Polygon carrying the row's attributes, and both
    // functions get that same element.
    const auto doc = document(std::string("<gml:Polygon") + row.attributes + ">" + row.polygon + "</gml:Polygon>");
    const native::Element& polygon = first(doc);
    SeenChildren read_seen;
    SeenChildren checked_seen;
    // coordinates::polygon gathers the rings; check_polygon only checks them and returns the
    // number of interiors.
    const auto read = coordinates::polygon(polygon, 3, row.limits, &read_seen);
    const auto checked = coordinates::check_polygon(polygon, 3, row.limits, &checked_seen);
    // Compared whatever the outcome: both must report the same children with the same position
    // counts, in order, even when they stop at an error.
    EXPECT_EQ(checked_seen.calls, read_seen.calls);
    if (row.error == nullptr) {
      ASSERT_TRUE(read) << read.error().display();
      ASSERT_TRUE(checked) << checked.error().display();
      EXPECT_EQ(read->interiors.size(), row.interiors);
      EXPECT_EQ(*checked, row.interiors);
    } else {
      ASSERT_FALSE(read);
      ASSERT_FALSE(checked);
      EXPECT_EQ(read.error().text(), row.error);
      // The errors must match as values and also in kind and offset, which are checked separately.
      EXPECT_EQ(checked.error(), read.error());
      EXPECT_EQ(checked.error().kind(), read.error().kind());
      EXPECT_EQ(checked.error().offset(), read.error().offset());
    }
  }
}

// A polygon of one ring holding `ring`: the check gives the outcome and the
// error of the full reading (and its offset, with `offsets`).
void expect_ring_checks_as_read(const std::string& ring, bool offsets) {
  // Wraps the given children in the one exterior LinearRing of a polygon, read and checked at
  // dimension 3 with default limits and no child callback.
  const auto doc =
      document("<gml:Polygon><gml:exterior><gml:LinearRing>" + ring + "</gml:LinearRing></gml:exterior></gml:Polygon>");
  const native::Element& polygon = first(doc);
  const auto read = coordinates::polygon(polygon, 3, Limits{}, nullptr);
  const auto checked = coordinates::check_polygon(polygon, 3, Limits{}, nullptr);
  // An ASSERT here returns from this helper only; the calling loop goes on with its next text.
  ASSERT_EQ(checked.has_value(), read.has_value());
  if (!read) {
    EXPECT_EQ(checked.error(), read.error());
    if (offsets) {
      EXPECT_EQ(checked.error().offset(), read.error().offset());
    }
  }
}

// Coordinates checked by their text a whole token at a time where 32 bytes
// follow its start: each token shape, at the start and at the end of a
// ring (which then closes, or not, by it), and in the middle, followed by a
// long run of coordinates, checks as the ring reads.
TEST(PolygonTest, TokensWithLongTextsAfterThemCheckAsTheyRead) {
  // Token shapes valid and invalid: signs and points alone or doubled, exponents, a plus, hex, NaN
  // and infinity spellings, a decimal comma, non-ASCII bytes before or after a digit, and runs of
  // 30 to 32 characters around a 32-byte window.
  const std::string tokens[] = {
      "0", "-0", "7", "-7", "1.5", "-1.5", "12.", ".25", "-.25", "-12.", "-", ".", "-.", "--1", "1-2", "1.2.3",
      "..5", "1e5", "1E-5", "+1", "0x1F", "inf", "nan", "1,5", "1\xC3\xA9", "\xE2\x80\x83" "1", "1\xC2\xA0",
      "36.08599304969148", "-140.11032734779602", std::string(30, '9'), std::string(31, '9'), std::string(32, '9'),
      "1." + std::string(29, '5'), "1." + std::string(30, '5'), "-" + std::string(30, '1'),
  };
  // Twenty-seven numbers, nine positions, with a space at each end so the pad joins the texts on
  // both sides.
  const std::string pad = " 1 0 0 1 1 0 2 2 2 3 3 3 4 4 4 5 5 5 6 6 6 7 7 7 8 8 8 ";
  // The separators include a numeric character reference and a non-ASCII sequence, so separation
  // is tested after XML decoding and outside ASCII.
  const std::string separators[] = {" ", "\t", "\n", "\r\n", " \t\n ", "&#13;", "\xC2\xA0"};
  for (const std::string& token : tokens) {
    for (const std::string& sep : separators) {
      // The token as all three coordinates of one position.
      const std::string end = token + sep + token + sep + token;
      // Traced: the first text holds 3 + 27 + 3 tokens, eleven positions, closed by the token at
      // both ends; the third holds 63 tokens, twenty-one positions, with the token as one x
      // between two pads and zeros closing it.
      const std::string texts[] = {
          end + pad + end,                                // closed by the token
          end + pad + "0 0 0",                            // open, unless the token reads as 0
          "0 0 0" + pad + token + sep + "0" + sep + "0" + pad + "0 0 0",  // in the middle
      };
      for (const std::string& text : texts) {
        SCOPED_TRACE("token [" + token + "] separator [" + sep + "] text [" + text + "]");
        // Offsets are not compared here, only the outcome and the error value.
        expect_ring_checks_as_read("<gml:posList>" + text + "</gml:posList>", false);
      }
    }
  }
}

// Coordinates of short texts (a gml:pos each, under 32 bytes) and at the
// end of a text are checked by their text too, as if spaces followed the
// text: each token shape as the only, first, middle or last token of a
// position, in the first, a middle or the closing position of a ring, with
// or without white space around, checks as the ring reads.
TEST(PolygonTest, TokensOfShortTextsCheckAsTheyRead) {
  // The same kinds of shapes, with runs of 29 and 31 characters and decimals such as 100.00 and
  // -0.00 that equal shorter forms.
  const std::string tokens[] = {
      "0", "-0", "7", "-7", "1.5", "-1.5", "12.", ".25", "-.25", "-12.", "-", ".", "-.", "--1", "1-2", "1.2.3",
      "..5", "1e5", "1E-5", "+1", "0x1F", "inf", "nan", "1,5", "1\xC3\xA9", "\xE2\x80\x83" "1", "1\xC2\xA0",
      "100.00", "-0.00", "36.0859930496914", std::string(29, '9'), std::string(31, '9'), "1." + std::string(28, '5'),
  };
  // White space put around each pos text, or none, including a character reference and a non-ASCII
  // sequence.
  const std::string arounds[] = {"", " ", "\n\t", "&#13;", "\xC2\xA0"};
  const auto pos = [](const std::string& text) { return "<gml:pos>" + text + "</gml:pos>"; };
  for (const std::string& token : tokens) {
    for (const std::string& around : arounds) {
      // The token as the x, y or z of a position, or as all three.
      const std::string shaped[] = {
          around + token + " 0 0" + around,
          around + "0 " + token + " 0" + around,
          around + "0 0 " + token + around,
          around + token + " " + token + " " + token + around,
      };
      for (const std::string& p : shaped) {
        const std::string middle = pos("1 0 0") + pos("1 1 0") + pos("0 1 0");
        // Each ring has five pos elements: closed by the shaped position, open unless it reads as
        // zeros, with it in the middle, or with it only at the end.
        const std::string rings[] = {
            pos(p) + middle + pos(p),        // closed by the token, unless it fails
            pos(p) + middle + pos("0 0 0"),  // open, unless the token reads as 0
            pos("0 0 0") + pos("1 0 0") + pos(p) + pos("0 1 0") + pos("0 0 0"),
            pos("0 0 0") + middle + pos(p),
        };
        for (const std::string& ring : rings) {
          SCOPED_TRACE("ring [" + ring + "]");
          // Here the offsets must match too.
          expect_ring_checks_as_read(ring, true);
        }
      }
    }
  }
}

// Long position lists check as they read: one token of each shape at every
// place of such a list, among coordinates of several widths (so at every
// byte of a 32-byte window, the padded last bytes included), gives what
// reading every number gives: the same outcome and error, and the same
// number of positions. The list ends closed, open, or with a short last
// position; some have a vertex limit that falls inside them.
TEST(PolygonTest, TokensAmongManyPositionsCheckAsTheyRead) {
  // Token shapes, including / and : just outside the ASCII digits, a DEL byte, non-ASCII sequences
  // and runs of 40 to 70 characters.
  const std::string tokens[] = {
      "5", "-5", "1.5", "-1.5", "12.", ".25", "-.25", "-", ".", "-.", "--1", "1-2", "1.2.3", "1..2", "1.2.",
      "-1.2.3", "1-", "1e5", "+1", "x", "\xC3\xA9", "\xC2\xA0", "1\xC2\xA0", "\x7F", "/", ":",
      std::string(40, '7'), "1." + std::string(60, '3'), std::string(70, '8'),
  };
  // Coordinate widths from 1 to 18 bytes, so a token falls at shifting places within each 32-byte
  // window.
  const std::string widths[] = {"0", "1.5", "-22.25", "36.085702450641", "-140.1109347628562"};
  const auto polygon_of = [](const std::string& attributes, const std::string& text) {
    return "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList" + attributes + ">" + text +
           "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  };
  Limits few;
  few.max_vertices = 9;
  for (const std::string& width : widths) {
    // Forty positions, the first and last of zeros.
    std::vector<std::string> list;
    // 120 tokens, forty positions; the first three and last three are 0, so the list closes unless
    // the token replaces one of them.
    for (int k = 0; k < 120; ++k) list.push_back(k < 3 || k >= 117 ? "0" : width);
    for (const std::string& token : tokens) {
      for (std::size_t at = 0; at < list.size(); ++at) {
        std::vector<std::string> with = list;
        // One token is replaced at each index in turn, first and last positions included.
        with[at] = token;
        std::string text;
        // A newline, tab and space run precedes every token whose index is 3 mod 7, shifting the
        // alignment further.
        for (std::size_t k = 0; k < with.size(); ++k) text += (k == 0 ? "" : (k % 7 == 3 ? "\n\t " : " ")) + with[k];
        // Variants: as is, with a trailing space, with a 41st position 1 1 1 that leaves the ring
        // open, and with one extra token, 121 in all, which three does not divide.
        const std::string texts[] = {text, text + " ", text + " 1 1 1", text + " 1"};
        for (const std::string& t : texts) {
          SCOPED_TRACE("token [" + token + "] at " + std::to_string(at) + " text [" + t + "]");
          const auto doc = document(polygon_of("", t));
          const native::Element& polygon = first(doc);
          // The nine-position limit falls inside the forty positions, so the outcome also depends
          // on whether a bad token comes before the limit is reached.
          for (const Limits& limits : {Limits{}, few}) {
            SCOPED_TRACE(limits.max_vertices == few.max_vertices ? "at most 9 vertices" : "default limits");
            SeenChildren read_seen;
            SeenChildren checked_seen;
            const auto read = coordinates::polygon(polygon, 3, limits, &read_seen);
            const auto checked = coordinates::check_polygon(polygon, 3, limits, &checked_seen);
            ASSERT_EQ(checked.has_value(), read.has_value());
            if (!read) {
              EXPECT_EQ(checked.error(), read.error());
              EXPECT_EQ(checked.error().offset(), read.error().offset());
            }
            // The position counts reported for each child must agree call by call.
            ASSERT_EQ(checked_seen.calls.size(), read_seen.calls.size());
            for (std::size_t k = 0; k < read_seen.calls.size(); ++k) {
              EXPECT_EQ(checked_seen.calls[k].second, read_seen.calls[k].second);
            }
          }
        }
      }
    }
  }
  // A count that says how many positions the list holds, or one fewer.
  std::string text = "0 0 0";
  for (int k = 0; k < 30; ++k) text += " 36.085702450641 -140.1109347628562 1.5";
  text += " 0 0 0";
  for (const auto& [count, ok] : {std::pair{"32", true}, std::pair{"31", false}, std::pair{"33", false}}) {
    const auto doc = document(polygon_of(std::string(" count=\"") + count + "\"", text));
    const auto checked = coordinates::check_polygon(first(doc), 3, Limits{}, nullptr);
    EXPECT_EQ(checked.has_value(), ok) << count;
    if (!ok) {
      EXPECT_EQ(checked.error().text(), "posList count mismatch") << count;
    }
  }
}

// Polygons kept by validation are taken by the import once each, in any
// order: in the order kept, in its reverse (no index), and scattered as
// references lead (through the index), including elements never kept and
// a dimension other than the one kept.
TEST(KeptPolygonsTest, EachTakenOnceInAnyOrder) {
  // Elements spread over a larger tree, so that some share a slot of the
  // index; the last is never kept.
  constexpr std::size_t kCount = 300;
  constexpr std::size_t kTree = 20000;
  std::vector<native::Element> tree(kTree);
  std::vector<const native::Element*> elements;
  // Index i maps to tree slot i * 61; 300 * 61 = 18300 stays below 20000, so the 301 elements are
  // distinct and spread over the tree.
  for (std::size_t i = 0; i <= kCount; ++i) elements.push_back(&tree[i * 61 % kTree]);
  // A distinct four-position ring per element, told apart by x = i.
  const auto ring_of = [](std::size_t i) {
    const double x = static_cast<double>(i);
    return std::vector<Point3>{{x, 0, 0}, {x, 1, 0}, {x, 1, 1}, {x, 0, 0}};
  };
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in cases capture nothing.
    std::size_t (*at)(std::size_t);  // the element asked for at step k
  };
  // (7k + 3) mod 300 visits every index once, since 7 and 300 share no factor.
  const Case cases[] = {
      {"kept order", [](std::size_t k) { return k; }},
      {"reverse", [](std::size_t k) { return kCount - 1 - k; }},
      {"scattered", [](std::size_t k) { return (k * 7 + 3) % kCount; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A room of 2^30, so that all 300 rings are kept, as the takes below require.
    coordinates::KeptPolygons kept(std::uint64_t{1} << 30);
    for (std::size_t i = 0; i < kCount; ++i) {
      native::Polygon p;
      p.exterior = ring_of(i);
      kept.keep(*elements[i], 3, std::move(p));
    }
    // Sealed after all keeps and before any take.
    kept.seal();
    // The 301st element was never kept, so nothing is taken.
    EXPECT_FALSE(kept.take(*elements[kCount], 3));
    // Asking with dimension 2 gives nothing and does not use up the entry: the same element is
    // taken later at dimension 3.
    EXPECT_FALSE(kept.take(*elements[c.at(kCount / 2)], 2));
    for (std::size_t k = 0; k < kCount; ++k) {
      const std::size_t i = c.at(k);
      auto p = kept.take(*elements[i], 3);
      ASSERT_TRUE(p) << "element " << i;
      EXPECT_EQ(p->exterior, ring_of(i));
      // A second take of the same element gives nothing.
      EXPECT_FALSE(kept.take(*elements[i], 3)) << "element " << i << " taken twice";
    }
    EXPECT_FALSE(kept.take(*elements[kCount], 3));
  }
}

// Rings past the room given are not kept: the import reads those again.
TEST(KeptPolygonsTest, RingsPastTheRoomAreNotKept) {
  // Two distinct elements, each kept with twenty positions under a room of 1000.
  std::vector<native::Element> elements(2);
  coordinates::KeptPolygons kept(1000);
  for (auto& e : elements) {
    native::Polygon p;
    p.exterior.assign(20, Point3{1, 2, 3});  // 480 bytes of positions each
    kept.keep(e, 3, std::move(p));
  }
  kept.seal();
  // Only the first ring is kept under this room; the second must be read again.
  EXPECT_TRUE(kept.take(elements[0], 3));
  EXPECT_FALSE(kept.take(elements[1], 3));
}

// A polygon's long coordinate texts are counted before they are read: one
// whose rings would take more than the room given is not read on. Rings of
// short texts are read whatever the room; white space other than ASCII
// joins tokens in the count, which may then come out lower, never higher.
TEST(KeptPolygonsTest, RingsFoundPastTheRoomAreNotRead) {
  // count numbers, each i mod 13 followed by gap, after an optional lead.
  const auto numbers = [](std::size_t count, const std::string& gap, const std::string& lead = "") {
    std::string out = lead;
    for (std::size_t i = 0; i < count; ++i) out += std::to_string(i % 13) + gap;
    return out;
  };
  const auto polygon = [](const std::string& exterior, const std::string& interior = "") {
    std::string out = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>" + exterior +
                      "</gml:posList></gml:LinearRing></gml:exterior>";
    if (!interior.empty()) {
      out += "<gml:interior><gml:LinearRing><gml:posList>" + interior + "</gml:posList></gml:LinearRing></gml:interior>";
    }
    return out + "</gml:Polygon>";
  };
  // Closed rings of `count` numbers: the first three come again at the end.
  const auto ring = [&](std::size_t count, const std::string& gap, const std::string& lead = "") {
    return numbers(count, gap, lead) + numbers(3, gap);
  };
  std::string gaps;  // gaps of one to seventeen bytes: token starts at every byte of a block
  // 3000 tokens, each followed by 1 to 17 spaces in turn, then 0 1 2 to close: 3003 tokens, 1001
  // positions.
  for (std::size_t i = 0; i < 3000; ++i) gaps += std::to_string(i % 13) + std::string(1 + i % 17, ' ');
  gaps += "0 1 2";
  struct Row {
    const char* name;
    std::string polygon;
    std::uint64_t positions;  // in all rings
    bool counted;             // found past a room one position short
  };
  // Traced: ring(6000) gives 2001 positions, ring(30) gives 11, and two long rings give 6002; in a
  // long and a short, only the long ring's 3001 positions are counted against a room short of
  // 3012, so the polygon is read.
  const Row rows[] = {
      {"short text", polygon(ring(300, " ")), 101, false},
      {"one space between", polygon(ring(9000, " ")), 3001, true},
      {"no white space at the end", polygon(numbers(9000, " ") + "0 1 2"), 3001, true},
      {"white space first", polygon(ring(9000, " ", "  \n")), 3001, true},
      {"tabs, returns and runs", polygon(ring(6000, " \t\r\n  \r\n\t")), 2001, true},
      {"gaps of one to seventeen bytes", polygon(gaps), 1001, true},
      {"exterior and interior", polygon(ring(9000, " "), ring(9000, "\n")), 6002, true},
      // Only a long text is counted: the short one after it is read.
      {"a long and a short", polygon(ring(9000, " "), ring(30, " ")), 3012, false},
      {"no-break spaces", polygon(ring(9000, "\xC2\xA0")), 3001, false},
      // Not read, in no room: its error is not met.
      {"a bad number after a long text", polygon(ring(9000, " ") + "1e"), 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto doc = document(row.polygon);
    const auto& e = first(doc);
    // The whole reading with default limits; the bad-number row lists no positions and is not read
    // here.
    const auto whole = validate::polygon(e, 3, {});
    if (row.positions != 0) {
      ASSERT_TRUE(whole) << whole.error().display();
      std::uint64_t n = whole->exterior.size();
      for (const auto& hole : whole->interiors) n += hole.size();
      ASSERT_EQ(n, row.positions);
      // With exactly the room its positions take, the polygon is read and equals the whole
      // reading.
      const auto fits = coordinates::polygon_within(e, 3, {}, nullptr, n * sizeof(Point3));
      ASSERT_TRUE(fits && *fits);
      EXPECT_EQ(fits->value().exterior, whole->exterior);
      EXPECT_EQ(fits->value().interiors, whole->interiors);
    }
    // One byte short of the positions' size; zero for the bad-number row.
    const std::uint64_t room = row.positions == 0 ? 0 : row.positions * sizeof(Point3) - 1;
    const auto short_room = coordinates::polygon_within(e, 3, {}, nullptr, room);
    // A polygon found past the room is not an error: the result holds nothing, and the polygon is
    // left to be read again.
    if (row.counted) {
      ASSERT_TRUE(short_room);
      EXPECT_FALSE(*short_room);
    } else {
      // Read despite the short room, because its texts are short or because non-ASCII white space
      // lowered the count.
      ASSERT_TRUE(short_room && *short_room);
    }
  }
}

// decode takes three positions; the second argument, 7, is what its errors carry through
// Error::invalid.
TEST(CircleTest, DecodeGivesCentreRadiusAndNormal) {
  auto c = curves::decode(std::vector<Point3>{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, 7);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->center.x, 0, 1e-15);
  EXPECT_NEAR(c->center.y, 0, 1e-15);
  EXPECT_NEAR(c->radius, 1, 1e-15);
  // The points turn counterclockwise seen from +z, so the normal is +z; swapping the last two
  // reverses the turn and the normal.
  EXPECT_EQ(c->normal, (velmox_core::geom::Vec3{0, 0, 1}));
  c = curves::decode(std::vector<Point3>{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, 7);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->normal, (velmox_core::geom::Vec3{0, 0, -1}));
  // Far from the origin the scaling keeps the result exact enough.
  c = curves::decode(std::vector<Point3>{{1e6 + 5, 2e6, 10}, {1e6, 2e6 + 5, 10}, {1e6 - 5, 2e6, 10}}, 0);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->radius, 5, 1e-9);
  struct Row {
    std::vector<Point3> points;
    const char* text;
  };
  const double inf = INFINITY;
  // Coincident points, points on one line, only two points, an infinite coordinate (degenerate,
  // not collinear), and a triangle spanning 2e308 with a height of 1e-300, which counts as
  // collinear.
  const Row rows[] = {
      {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, "degenerate GML Circle"},
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, "collinear GML Circle"},
      {{{0, 0, 0}, {1, 0, 0}}, "GML Circle requires three positions"},
      {{{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}}, "degenerate GML Circle"},
      {{{0, 0, 0}, {1e308, 0, 0}, {-1e308, 1e-300, 0}}, "collinear GML Circle"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto r = curves::decode(row.points, 7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::invalid(7, row.text));
  }
}

TEST(CircleTest, CurvesAndSegments) {
  // Three pos elements on the unit circle about the origin.
  const std::string three = "<gml:pos>1 0 0</gml:pos><gml:pos>0 1 0</gml:pos><gml:pos>-1 0 0</gml:pos>";
  // read_circle gives a result holding an optional: an error, no circle, or a circle.
  const auto curve = [](const std::string& segments) {
    const auto doc = document("<gml:Curve>" + segments + "</gml:Curve>");
    return curves::read_circle(first(doc), 3, {});
  };
  auto r = curve("<gml:segments><gml:Circle>" + three + "</gml:Circle></gml:segments>");
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_NEAR((*r)->radius, 1, 1e-15);
  // The srsDimension on segments reaches the Circle's posList: six tokens make three 2D points.
  r = curve("<gml:segments srsDimension=\"2\"><gml:Circle><gml:posList>1 0 0 1 -1 0</gml:posList></gml:Circle>"
            "</gml:segments>");
  ASSERT_TRUE(r && *r);
  // Not a circle: two segment lists, a second segment, unsupported coordinates.
  for (const std::string& other :
       {"<gml:segments><gml:Circle>" + three + "</gml:Circle></gml:segments><gml:segments/>",
        "<gml:segments><gml:Circle>" + three + "</gml:Circle><gml:LineStringSegment/></gml:segments>",
        std::string("<gml:segments><gml:Circle><gml:coordinates>1,0</gml:coordinates></gml:Circle></gml:segments>")}) {
    // Each must read without error yet give no circle.
    SCOPED_TRACE(other);
    r = curve(other);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(*r);
  }
  // Four pos elements are refused by the three-positions rule.
  r = curve("<gml:segments><gml:Circle>" + three + "<gml:pos>0 -1 0</gml:pos></gml:Circle></gml:segments>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "GML Circle requires three positions");
  // A posList of four positions is refused by the per-entity coordinate limit, even under default
  // limits.
  r = curve("<gml:segments><gml:Circle><gml:posList>1 0 0 0 1 0 -1 0 0 0 -1 0</gml:posList></gml:Circle>"
            "</gml:segments>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("GML coordinates per entity"));
  // numArc 2 is refused as an interpolation error.
  r = curve("<gml:segments><gml:Circle numArc=\"2\">" + three + "</gml:Circle></gml:segments>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid GML Circle interpolation");
  // A Circle read on its own as a segment accepts circularArc3Points with numArc 1.
  const auto doc = document("<gml:Circle interpolation=\"circularArc3Points\" numArc=\"1\">" + three + "</gml:Circle>");
  EXPECT_TRUE(curves::read_segment(first(doc), 3, {}));
}

}  // namespace
}  // namespace velmox_gml
