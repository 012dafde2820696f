// The text reader: grammar, syntax messages with their positions, number
// kinds and conversion, the nesting budget and skipping.
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "core/json/buffered.h"
#include "core/json/messages.h"
#include "core/json/writer.h"

namespace velmox_core::json {
namespace {

// Reads one whole value into buffered content, then requires the end.
JsonStatus parse(std::string_view text) {
  JsonTextReader r(text);
  auto v = BufferedContent::read(r);
  if (!v) return std::unexpected(v.error());
  return r.finish();
}

// Skips one whole value, then requires the end.
JsonStatus skip(std::string_view text) {
  JsonTextReader r(text);
  if (auto s = r.skip_value(); !s) return s;
  return r.finish();
}

struct SyntaxRow {
  std::string_view text;
  std::string_view display;
};

// Each row fails the same way whether the value is read or skipped.
constexpr SyntaxRow kSyntaxRows[] = {
    // end of text
    {"", "EOF while parsing a value at line 1 column 0"},
    {"{\n", "EOF while parsing an object at line 2 column 0"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
    {"\"\\", "EOF while parsing a string at line 1 column 2"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    // punctuation
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"]", "expected value at line 1 column 1"},
    {"[1] x", "trailing characters at line 1 column 5"},
    {"{} x", "trailing characters at line 1 column 4"},
    // literals
    {"nulx", "expected ident at line 1 column 4"},
    {"[true,falsy]", "expected ident at line 1 column 11"},
    // numbers
    {"01", "invalid number at line 1 column 2"},
    {"-x", "invalid number at line 1 column 2"},
    {"1.x", "invalid number at line 1 column 3"},
    {"[1.]", "invalid number at line 1 column 4"},
    {"1ex", "invalid number at line 1 column 3"},
    {"1e+]", "invalid number at line 1 column 4"},
    {"+1", "expected value at line 1 column 1"},
    // strings
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
    // positions count bytes and lines
    {"[\n  1,\n  2 3]", "expected `,` or `]` at line 3 column 5"},
    {"[\"\xc3\xa9\" 1]", "expected `,` or `]` at line 1 column 7"},
    {"[1,\r\n2,]", "trailing comma at line 2 column 3"},
};

TEST(JsonTextReaderTest, SyntaxErrorsReadAndSkippedGiveOneMessageAndPosition) {
  for (const auto& row : kSyntaxRows) {
    SCOPED_TRACE(std::string(row.text));
    auto read = parse(row.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), row.display);
    auto skipped = skip(row.text);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().display(), row.display);
  }
}

// Rows that differ between reading and skipping: skipping converts no number
// and does not pair surrogates.
struct ReadSkipRow {
  std::string_view text;
  std::string_view read;
  std::string_view skip;  // empty: skipping succeeds
};

constexpr ReadSkipRow kReadSkipRows[] = {
    {"-", "EOF while parsing a value at line 1 column 1", "invalid number at line 1 column 1"},
    {"1.", "EOF while parsing a value at line 1 column 2", "invalid number at line 1 column 2"},
    {"1e", "EOF while parsing a value at line 1 column 2", "invalid number at line 1 column 2"},
    {"1e400", "number out of range at line 1 column 5", ""},
    {"-1e400", "number out of range at line 1 column 6", ""},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7", ""},
    {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8", ""},
    {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9", ""},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13", ""},
    {"\"\\uD800", "EOF while parsing a string at line 1 column 7",
     "EOF while parsing a string at line 1 column 7"},
};

TEST(JsonTextReaderTest, NumbersAndSurrogatesAreCheckedOnlyWhenRead) {
  for (const auto& row : kReadSkipRows) {
    SCOPED_TRACE(std::string(row.text));
    auto read = parse(row.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), row.read);
    auto skipped = skip(row.text);
    if (row.skip.empty()) {
      EXPECT_TRUE(skipped) << skipped.error().display();
    } else {
      ASSERT_FALSE(skipped);
      EXPECT_EQ(skipped.error().display(), row.skip);
    }
  }
}

TEST(JsonTextReaderTest, StringsDecodeEscapesAndBorrowPlainText) {
  struct Row {
    std::string_view text;
    std::string_view value;
    bool in_text;
  };
  const Row rows[] = {
      {R"("plain")", "plain", true},
      {R"("")", "", true},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t", false},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac", false},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80", false},
      {R"("\u0000")", std::string_view("\0", 1), false},
      {"\"\xc3\xa9\x7f\"", "\xc3\xa9\x7f", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    JsonTextReader r(row.text);
    auto s = r.read_string();
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(*s, row.value);
    EXPECT_EQ(r.last_string_in_text(), row.in_text);
    EXPECT_TRUE(r.finish());
  }
}

struct NumberRow {
  std::string_view text;
  JsonNumber::Kind kind;
  std::uint64_t u;
  std::int64_t i;
  double f;
};

TEST(JsonTextReaderTest, NumbersKeepTheirThreeKinds) {
  using K = JsonNumber::Kind;
  const NumberRow rows[] = {
      {"0", K::Unsigned, 0, 0, 0},
      {"18446744073709551615", K::Unsigned, 18446744073709551615ULL, 0, 0},
      {"-1", K::Negative, 0, -1, 0},
      {"-9223372036854775808", K::Negative, 0, INT64_MIN, 0},
      // floats: -0, integers beyond both ranges, fractions and exponents
      {"-0", K::Float, 0, 0, -0.0},
      {"18446744073709551616", K::Float, 0, 0, 18446744073709551616.0},
      {"-9223372036854775809", K::Float, 0, 0, -9223372036854775809.0},
      {"1.0", K::Float, 0, 0, 1.0},
      {"1E2", K::Float, 0, 0, 100.0},
      {"1e-400", K::Float, 0, 0, 0.0},
      {"-1e-400", K::Float, 0, 0, -0.0},
      {"0e99999999999999999999", K::Float, 0, 0, 0.0},
      {"1e-99999999999999999999", K::Float, 0, 0, 0.0},
      {"4.9e-324", K::Float, 0, 0, 4.9e-324},
      {"1.7976931348623157e308", K::Float, 0, 0, 1.7976931348623157e308},
      // correctly rounded where digit-by-digit scaling is one bit off
      {"9007199254740993", K::Unsigned, 9007199254740993ULL, 0, 0},
      {"0.1", K::Float, 0, 0, 0.1},
      {"2.2250738585072011e-308", K::Float, 0, 0, 2.2250738585072011e-308},
      {"123456789012345678901234567890e-10", K::Float, 0, 0, 12345678901234567890.1234567890},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    JsonTextReader r(row.text);
    auto n = r.read_number();
    ASSERT_TRUE(n) << n.error().display();
    ASSERT_EQ(n->kind, row.kind);
    EXPECT_TRUE(r.at_end());
    switch (row.kind) {
      case K::Unsigned: EXPECT_EQ(n->u, row.u); break;
      case K::Negative: EXPECT_EQ(n->i, row.i); break;
      case K::Float: EXPECT_EQ(std::bit_cast<std::uint64_t>(n->f), std::bit_cast<std::uint64_t>(row.f)); break;
    }
  }
}

TEST(JsonTextReaderTest, NumberOutOfRangeOnlyWhenTheRoundedValueIsInfinite) {
  for (std::string_view text : {"1e400", "1.7976931348623159e308", "-1e99999999999999999999", "1e309"}) {
    SCOPED_TRACE(std::string(text));
    JsonTextReader r(text);
    auto n = r.read_number();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "number out of range");
  }
}

TEST(JsonTextReaderTest, HundredThousandRandomDoublesReadBackBitIdentical) {
  std::mt19937_64 rng(20240611);
  std::size_t checked = 0;
  while (checked < 100000) {
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    JsonWriter w(JsonLayout::Compact);
    w.double_value(d);
    const std::string text = w.take();
    JsonTextReader r(text);
    auto n = r.read_number();
    ASSERT_TRUE(n) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(n->as_double()), std::bit_cast<std::uint64_t>(d)) << text;
    ++checked;
  }
}

TEST(JsonTextReaderTest, DecimalsReadAsTheCorrectlyRoundedConversion) {
  // Short decimals take an exact path (a significand and a power of ten that
  // doubles hold); the rest the general conversion. Both give std::from_chars'
  // value, also at the edges of the exact path.
  auto check = [](const std::string& text) {
    SCOPED_TRACE(text);
    double want = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    JsonTextReader r(text);
    auto n = r.read_number();
    ASSERT_TRUE(n) << n.error().display();
    ASSERT_EQ(n->kind, JsonNumber::Kind::Float);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(n->f), std::bit_cast<std::uint64_t>(want));
  };
  for (const char* text : {"9007199254740992.0", "9007199254740993.0", "900719925474099.3", "900719925474099.35",
                           "0.9007199254740993", "0.12345678", "0.123456789", "12345678.87654321",
                           "1234567890.12345678", "0.0000000000000000000001", "0.00000000000000000000001",
                           "-0.0", "-0.5", "3238.3276483316235", "0.1234567812345678123456781234567812345678"}) {
    check(text);
  }
  // Leading zeros beyond the powers of ten that doubles hold exactly.
  for (int zeros = 0; zeros < 40; ++zeros) check("0." + std::string(zeros, '0') + "17");
  // 17 to 19 significant digits, beyond one exact division, and values on
  // and beside halfway points between doubles above 2^53.
  for (std::uint64_t v = (std::uint64_t{1} << 53) - 5; v < (std::uint64_t{1} << 53) + 40; ++v) {
    for (const char* fraction : {".0", ".5", ".49999999", ".500000001"}) check(std::to_string(v) + fraction);
  }
  std::mt19937_64 digits_rng(17);
  for (int i = 0; i < 100000; ++i) {
    std::string digits(1, static_cast<char>('1' + digits_rng() % 9));
    for (int d = static_cast<int>(16 + digits_rng() % 4); d > 1; --d) digits += static_cast<char>('0' + digits_rng() % 10);
    const std::size_t point = 1 + digits_rng() % (digits.size() - 1);
    check(digits.substr(0, point) + "." + digits.substr(point));
  }
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    std::string text = rng() % 2 ? "-" : "";
    text += std::to_string(rng() % 100000) + ".";
    for (int d = 1 + static_cast<int>(rng() % 24); d > 0; --d) text += static_cast<char>('0' + rng() % 10);
    check(text);
  }
}

TEST(JsonTextReaderTest, AHugeNumberIsReadInOnePass) {
  std::string text = "0." + std::string(1 << 20, '0') + "1";
  JsonTextReader r(text);
  auto n = r.read_number();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->f, 0.0);
  std::string big = std::string(1 << 20, '9');
  JsonTextReader r2(big);
  auto m = r2.read_number();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "number out of range");
}

TEST(JsonTextReaderTest, BudgetOf128AllowsExactly127OpenContainers) {
  for (std::size_t depth : {127u, 128u}) {
    SCOPED_TRACE(depth);
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    auto r = parse(text);
    if (depth == 127) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 128");
    }
  }
  // Objects count the same.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  auto r = parse(objects);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonTextReaderTest, BudgetIsGivenBackAfterEachContainer) {
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) text += "[[[]]],";
  text += "1]";
  JsonTextReader r(text);
  auto v = BufferedContent::read(r);
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(r.budget(), velmox_core::nesting::kJsonText);
}

TEST(JsonTextReaderTest, SkippingHasNoDepthLimit) {
  const std::size_t depth = 100000;
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "[{\"k\":";
  text += "\"x\\u0041\"";
  for (std::size_t i = 0; i < depth; ++i) text += "}]";
  EXPECT_TRUE(skip(text));
  text.pop_back();
  auto r = skip(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "EOF while parsing a list");
}

TEST(JsonReadErrorTest, DisplayAddsThePositionOnlyWhenThereIsOne) {
  EXPECT_EQ(JsonReadError::content("missing field `x`").display(), "missing field `x`");
  EXPECT_EQ((JsonReadError{"trailing comma", 2, 7}).display(), "trailing comma at line 2 column 7");
}

}  // namespace
}  // namespace velmox_core::json
