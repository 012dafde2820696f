// The record rules over the three inputs (text, buffered content, value
// tree), with the Raw record as the worked example.
#include "core/json/record.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/jsonform/raw.h"

namespace velmox_core::json {
namespace {

// A value tree built from a text, through buffered content (a test helper;
// small depths only). A repeated key keeps its last value, as a tree must.
JsonValue tree_of(BufferedContent& v) {
  switch (v.kind()) {
    case BufferedContent::Kind::Null: return JsonValue::null();
    case BufferedContent::Kind::Bool: return JsonValue::boolean(v.bool_value());
    case BufferedContent::Kind::Unsigned: return JsonValue::unsigned_int(v.unsigned_value());
    case BufferedContent::Kind::Negative: return JsonValue::integer(v.negative_value());
    case BufferedContent::Kind::Float: return JsonValue::floating(v.float_value());
    case BufferedContent::Kind::Text: return JsonValue::string(std::string(v.text_value()));
    case BufferedContent::Kind::Sequence: {
      JsonValue::Array a;
      for (auto& item : v.items()) a.push_back(tree_of(item));
      return JsonValue::array(std::move(a));
    }
    case BufferedContent::Kind::Map: {
      JsonValue o = JsonValue::object();
      for (auto& m : v.members()) o.insert(std::string(m.key.text_value()), tree_of(m.value));
      return o;
    }
  }
  return {};
}

BufferedContent buffer(std::string_view text) {
  JsonTextReader r(text);
  auto v = BufferedContent::read(r);
  EXPECT_TRUE(v) << text << ": " << v.error().display();
  return v ? std::move(*v) : BufferedContent{};
}

JsonValue tree(std::string_view text) {
  BufferedContent b = buffer(text);
  return tree_of(b);
}

// The outcome of reading T from `text` on each road: "<ok>" or the display text.
template <class T>
std::array<std::string, 3> read_three_ways(std::string_view text) {
  auto show = [](const JsonResult<T>& r) { return r ? std::string("<ok>") : r.error().display(); };
  std::array<std::string, 3> out;
  out[0] = show(read_text<T>(text));
  BufferedContent held = buffer(text);
  out[1] = show(read_as<T>(BufferedSource{&held}));
  JsonValue t = tree(text);
  out[2] = show(read_as<T>(TreeSource{&t}));
  return out;
}

struct ThreeWayRow {
  std::string_view text;
  std::string_view from_text;
  std::string_view from_buffered;
  std::string_view from_tree;
};

TEST(RawRecordTest, ReadsAlikeOnEveryRoad) {
  for (std::string_view text : {R"({"type_code":17,"bytes":[1,2,255]})", R"({"bytes":[1,2,255],"type_code":17})",
                                R"([17,[1,2,255]])", R"({"type\u005fcode":17,"x":{"y":[]},"bytes":[1,2,255]})"}) {
    SCOPED_TRACE(std::string(text));
    const model::Raw want{17, {1, 2, 255}};
    auto a = read_text<model::Raw>(text);
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(a->type_code, want.type_code);
    EXPECT_EQ(a->bytes, want.bytes);
    BufferedContent held = buffer(text);
    auto b = read_as<model::Raw>(BufferedSource{&held});
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(b->type_code, want.type_code);
    EXPECT_EQ(b->bytes, want.bytes);
    JsonValue t = tree(text);
    auto c = read_as<model::Raw>(TreeSource{&t});
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->type_code, want.type_code);
    EXPECT_EQ(c->bytes, want.bytes);
  }
}

TEST(RawRecordTest, FailuresByRoad) {
  const ThreeWayRow rows[] = {
      {R"({"type_code":1})", "missing field `bytes` at line 1 column 15", "missing field `bytes`",
       "missing field `bytes`"},
      {"[1]", "invalid length 1, expected struct Raw with 2 elements at line 1 column 3",
       "invalid length 1, expected struct Raw with 2 elements", "invalid length 1, expected struct Raw with 2 elements"},
      {"[]", "invalid length 0, expected struct Raw with 2 elements at line 1 column 2",
       "invalid length 0, expected struct Raw with 2 elements", "invalid length 0, expected struct Raw with 2 elements"},
      {R"({"type_code":-1,"bytes":[]})", "invalid value: integer `-1`, expected u32 at line 1 column 15",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32"},
      {"[1,[],3]", "trailing characters at line 1 column 7", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      {R"({"type_code":4294967296,"bytes":[]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 23",
       "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type_code":1.0,"bytes":[]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 16",
       "invalid type: floating point `1.0`, expected u32", "invalid type: floating point `1.0`, expected u32"},
      {R"({"type_code":1e2,"bytes":[]})", "invalid type: floating point `100.0`, expected u32 at line 1 column 16",
       "invalid type: floating point `100.0`, expected u32", "invalid type: floating point `100.0`, expected u32"},
      {R"({"type_code":null,"bytes":[]})", "invalid type: null, expected u32 at line 1 column 17",
       "invalid type: null, expected u32", "invalid type: null, expected u32"},
      {R"({"type_code":1,"bytes":"abc"})",
       "invalid type: string \"abc\", expected a sequence at line 1 column 28",
       "invalid type: string \"abc\", expected a sequence", "invalid type: string \"abc\", expected a sequence"},
      {R"({"type_code":1,"bytes":[1,256]})", "invalid value: integer `256`, expected u8 at line 1 column 29",
       "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8"},
      {"5", "invalid type: integer `5`, expected struct Raw at line 1 column 1",
       "invalid type: integer `5`, expected struct Raw", "invalid type: integer `5`, expected struct Raw"},
      {"true", "invalid type: boolean `true`, expected struct Raw at line 1 column 4",
       "invalid type: boolean `true`, expected struct Raw", "invalid type: boolean `true`, expected struct Raw"},
      {"\"a\\tb\"", "invalid type: string \"a\\tb\", expected struct Raw at line 1 column 6",
       "invalid type: string \"a\\tb\", expected struct Raw", "invalid type: string \"a\\tb\", expected struct Raw"},
      {"-0", "invalid type: floating point `-0.0`, expected struct Raw at line 1 column 2",
       "invalid type: floating point `-0.0`, expected struct Raw",
       "invalid type: floating point `-0.0`, expected struct Raw"},
      // Keys are exact bytes: a different letter case is an unknown key.
      {R"({"Type_code":1,"bytes":[]})", "missing field `type_code` at line 1 column 26",
       "missing field `type_code`", "missing field `type_code`"},
      // A tree visits members in key order: bytes before type_code.
      {R"({"type_code":-1,"bytes":[300]})", "invalid value: integer `-1`, expected u32 at line 1 column 15",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `300`, expected u8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    auto got = read_three_ways<model::Raw>(row.text);
    EXPECT_EQ(got[0], row.from_text);
    EXPECT_EQ(got[1], row.from_buffered);
    EXPECT_EQ(got[2], row.from_tree);
  }
}

TEST(RawRecordTest, TextOnlyFailures) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"({"bytes":[],"bytes":[]})", "duplicate field `bytes` at line 1 column 19"},
      {R"({"bytes" :[],"bytes" :[]})", "duplicate field `bytes` at line 1 column 21"},
      {"[1,[],]", "trailing comma at line 1 column 7"},
      {"}", "expected value at line 1 column 1"},
      {"[1 [], 3]", "expected `,` or `]` at line 1 column 4"},
      {R"({"type_code":1,"bytes":[],)", "EOF while parsing a value at line 1 column 26"},
      {"{\"type_code\":1,\n\"bytes\":[1,}", "expected value at line 2 column 12"},
      {"{\"type_code\":1,\n\"bytes\":[1,2]", "EOF while parsing an object at line 2 column 13"},
  };
  for (const auto& [text, display] : rows) {
    SCOPED_TRACE(std::string(text));
    auto r = read_text<model::Raw>(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), display);
  }
  // Duplicates in buffered content are refused too (a tree cannot hold them).
  BufferedContent held = buffer(R"({"bytes":[],"bytes":[]})");
  auto b = read_as<model::Raw>(BufferedSource{&held});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "duplicate field `bytes`");
}

TEST(RawRecordTest, UnknownKeysAreSkippedFromTextButCountWhenBuffered) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::string text = R"({"type_code":1,"x":)" + deep + R"(,"bytes":[]})";
  auto r = read_text<model::Raw>(text);
  ASSERT_TRUE(r) << r.error().display();
  JsonTextReader reader(text);
  auto held = BufferedContent::read(reader);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().display(), "recursion limit exceeded at line 1 column 146");
}

TEST(RawRecordTest, OptionalRawReadsNullAsNone) {
  for (std::string_view text : {"null", " null "}) {
    auto r = read_text<std::optional<model::Raw>>(text);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  auto broken = read_text<std::optional<model::Raw>>("nul1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "expected ident at line 1 column 4");
  BufferedContent held = buffer("null");
  auto b = read_optional_raw(BufferedSource{&held});
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);
}

// ---- the rules on a record with all three kinds of field ----

struct Sample {
  std::uint8_t a = 0;
  std::optional<std::string> b;
  bool c = true;
};

constexpr Field kSampleFields[] = {{"a"}, {"b", Presence::Optional}, {"c", Presence::Defaulted}};
constexpr RecordShape kSample{"struct Sample", kSampleFields};

}  // namespace

template <>
struct JsonRead<Sample> {
  template <JsonSource Src>
  static JsonResult<Sample> read(Src src) {
    Sample s;
    auto st = read_record(src, kSample, [&s](std::size_t i, Src v) -> JsonStatus {
      switch (i) {
        case 0: return read_into(v, s.a);
        case 1: return read_into(v, s.b);
        default: return read_into(v, s.c);
      }
    });
    if (!st) return std::unexpected(std::move(st).error());
    return s;
  }
};

namespace {

TEST(RecordRulesTest, OptionalAndDefaultedFields) {
  const ThreeWayRow rows[] = {
      {R"({"a":1})", "<ok>", "<ok>", "<ok>"},
      {R"({"a":1,"b":null,"c":false})", "<ok>", "<ok>", "<ok>"},
      {R"([1,null])", "<ok>", "<ok>", "<ok>"},
      {R"([1,"x",false])", "<ok>", "<ok>", "<ok>"},
      // An optional field needs its element; only a defaulted one may be left off.
      {"[1]", "invalid length 1, expected struct Sample with 3 elements at line 1 column 3",
       "invalid length 1, expected struct Sample with 3 elements",
       "invalid length 1, expected struct Sample with 3 elements"},
      {R"({"b":"x"})", "missing field `a` at line 1 column 9", "missing field `a`", "missing field `a`"},
      {R"([1,null,true,4])", "trailing characters at line 1 column 14",
       "invalid length 4, expected 3 elements in sequence", "invalid length 4, expected fewer elements in array"},
      {R"({"a":256})", "invalid value: integer `256`, expected u8 at line 1 column 8",
       "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8"},
      {R"({"a":1,"c":null})", "invalid type: null, expected a boolean at line 1 column 15",
       "invalid type: null, expected a boolean", "invalid type: null, expected a boolean"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    auto got = read_three_ways<Sample>(row.text);
    EXPECT_EQ(got[0], row.from_text);
    EXPECT_EQ(got[1], row.from_buffered);
    EXPECT_EQ(got[2], row.from_tree);
  }
  auto s = read_text<Sample>(R"([7,"x"])");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->a, 7);
  EXPECT_EQ(s->b, "x");
  EXPECT_TRUE(s->c);
  // An optional field given null counts as seen.
  auto dup = read_text<Sample>(R"({"a":1,"b":null,"b":"x"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "duplicate field `b` at line 1 column 19");
}

TEST(RecordRulesTest, ContentErrorsInsideNestedRecordsArePlacedByTheInnermostTextReader) {
  // The list is the innermost text-level reader of the failing element.
  auto r = read_text<std::vector<Sample>>("[{\"a\":1}, {\"b\":\"x\"}  , {}]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "missing field `a` at line 1 column 19");
  auto lists = read_text<std::vector<std::vector<double>>>("[[1,2],[3,null]]");
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error().display(), "invalid type: null, expected f64 at line 1 column 14");
  auto seq = read_text<std::vector<double>>("{}");
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().display(), "invalid type: map, expected a sequence at line 1 column 0");
}

constexpr std::string_view kAlign[] = {"left", "center", "right", "aligned", "middle", "fit"};
constexpr std::string_view kTwo[] = {"a", "b"};

struct NameRow {
  std::string_view text;
  std::string_view from_text;
  std::string_view from_buffered;
  std::string_view from_tree;
};

std::array<std::string, 3> names_three_ways(std::string_view text, std::span<const std::string_view> names,
                                            bool buffered_too = true) {
  auto show = [](const JsonResult<std::size_t>& r) {
    return r ? "#" + std::to_string(*r) : r.error().display();
  };
  std::array<std::string, 3> out;
  JsonTextReader r(text);
  auto a = read_name(TextSource{&r}, names);
  if (a) {
    if (auto end = r.finish(); !end) a = std::unexpected(end.error());
  }
  out[0] = show(a);
  if (!buffered_too) return out;
  BufferedContent held = buffer(text);
  out[1] = show(read_name(BufferedSource{&held}, names));
  JsonValue t = tree(text);
  out[2] = show(read_name(TreeSource{&t}, names));
  return out;
}

TEST(NameReaderTest, StringAndOneKeyObjectForms) {
  const NameRow rows[] = {
      {R"("right")", "#2", "#2", "#2"},
      {R"({"right":null})", "#2", "#2", "#2"},
      {R"( { "fit" : null } )", "#5", "#5", "#5"},
      {R"({"fit":{}})", "invalid type: map, expected unit at line 1 column 7", "#5", "invalid type: map, expected unit"},
      {R"("Left")",
       "unknown variant `Left`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit` at line 1 column 6",
       "unknown variant `Left`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit`",
       "unknown variant `Left`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit`"},
      // The name is matched before its value is looked at.
      {R"({"zz":1})",
       "unknown variant `zz`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit` at line 1 column 5",
       "unknown variant `zz`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit`",
       "unknown variant `zz`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit`"},
      {R"({"left":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"left":nul})", "expected ident at line 1 column 12", "", ""},
      {R"({"left":null,"x":1})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {"0", "expected value at line 1 column 1", "invalid type: integer `0`, expected string or map",
       "invalid type: integer `0`, expected string or map"},
      {"[\"left\"]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map",
       "invalid type: sequence, expected string or map"},
      {"{1:null}", "key must be a string at line 1 column 2", "", ""},
      {R"({"left" null})", "expected `:` at line 1 column 9", "", ""},
      {R"({"left":null)", "EOF while parsing an object at line 1 column 12", "", ""},
      {R"({"left")", "EOF while parsing an object at line 1 column 7", "", ""},
      {"{", "EOF while parsing an object at line 1 column 1", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    auto got = names_three_ways(row.text, kAlign, !row.from_buffered.empty());
    EXPECT_EQ(got[0], row.from_text);
    if (!row.from_buffered.empty()) {
      EXPECT_EQ(got[1], row.from_buffered);
      EXPECT_EQ(got[2], row.from_tree);
    }
  }
}

TEST(NameReaderTest, UnknownNameListsOneTwoOrAllNames) {
  constexpr std::string_view one[] = {"only"};
  auto r1 = names_three_ways(R"("x")", one);
  EXPECT_EQ(r1[2], "unknown variant `x`, expected `only`");
  auto r2 = names_three_ways(R"("x")", kTwo);
  EXPECT_EQ(r2[2], "unknown variant `x`, expected `a` or `b`");
}

TEST(FoundDescriptionTest, StringsAreQuotedWithEscapes) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"plain", R"(string "plain")"},
      {"q\"b\\s", R"(string "q\"b\\s")"},
      {std::string_view("\0\t\r\n", 4), R"(string "\0\t\r\n")"},
      {"\x01\x1f\x7f", R"(string "\u{1}\u{1f}\u{7f}")"},
      {"e\xcc\x81", R"(string "e\u{301}")"},                      // combining acute accent
      {"\xc3\xa9\xe2\x82\xac", "string \"\xc3\xa9\xe2\x82\xac\""},  // printable non-ASCII kept
      {"\xe2\x80\x8b\xc2\xa0", R"(string "\u{200b}\u{a0}")"},       // format char, no-break space
      {"\xff", "string \"\xef\xbf\xbd\""},                         // ill-formed byte: U+FFFD
      {"it's", R"(string "it's")"},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(std::string(want));
    EXPECT_EQ(msg::found_string(text), want);
  }
}

TEST(FoundDescriptionTest, FloatsAreWrittenAsTheWriterWritesDoubles) {
  const std::pair<double, std::string_view> rows[] = {
      {1.0, "1.0"},       {-0.0, "-0.0"},       {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},    {1.5e16, "1.5e+16"},  {100.0, "100.0"},     {5e-324, "5e-324"}, {1e23, "1e+23"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},           {18446744073709551616.0, "1.8446744073709552e+19"},
      {123.456, "123.456"},
  };
  for (const auto& [x, want] : rows) {
    SCOPED_TRACE(std::string(want));
    EXPECT_EQ(msg::double_text(x), want);
  }
}

}  // namespace
}  // namespace velmox_core::json
