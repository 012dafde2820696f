// Option records as JSON text: defaults, both forms, exact messages.
#include "core/options_json.h"

#include <gtest/gtest.h>

#include <string>

#include "dgn/write_options.h"
#include "gml/validation_options.h"

namespace velmox_core::options {
namespace {

// A success becomes "<ok>", so a row that expects an error fails with a readable mismatch rather
// than touching an absent error.
template <class T>
std::string error_of(const json::JsonResult<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

// Either form, left empty, gives the defaults: an object with no keys, an array with no elements,
// or one whose only element is an empty limits record in either form; whitespace around the text
// is allowed.
TEST(OptionsJsonTest, EmptyObjectsAndArraysGiveTheDefaults) {
  for (std::string_view text : {"{}", "[]", " [ ] ", "[{}]", "[[]]", "{\"limits\":{}}"}) {
    SCOPED_TRACE(std::string(text));
    auto r = read_options_from_json(text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, ReadOptions{});
  }
  ASSERT_TRUE(limits_from_json("{}"));
  EXPECT_EQ(*limits_from_json("[]"), Limits{});
  EXPECT_EQ(*velmox_dgn::writer::write_options_from_json("{}"), velmox_dgn::writer::WriteOptions{});
  EXPECT_EQ(*velmox_gml::validate::validation_options_from_json("[]"), velmox_gml::validate::ValidationOptions{});
}

// The default values are pinned here, for example 2147483648 input bytes and 64 levels of depth;
// an unset codepage reads as an empty optional.
TEST(OptionsJsonTest, DefaultsAreTheSystemsOneSet) {
  const Limits l = *limits_from_json("{}");
  EXPECT_EQ(l.max_input_bytes, 2147483648ULL);
  EXPECT_EQ(l.max_decompressed_bytes, 4294967296ULL);
  EXPECT_EQ(l.max_objects, 20000000u);
  EXPECT_EQ(l.max_depth, 64u);
  EXPECT_EQ(l.max_string_bytes, 16777216u);
  EXPECT_EQ(l.max_vertices, 10000000u);
  EXPECT_EQ(l.max_total_vertices, 100000000u);
  const auto w = *velmox_dgn::writer::write_options_from_json("{}");
  EXPECT_FALSE(w.codepage);
  EXPECT_EQ(w.timestamp_ms, 0.0);
  EXPECT_FALSE(w.clear_seed_model);
  EXPECT_EQ(w.planarity_tolerance, 0.01);
  EXPECT_TRUE(w.preserve_seed_rasters);
  EXPECT_TRUE(w.preserve_seed_controls);
  const auto v = *velmox_gml::validate::validation_options_from_json("{}");
  EXPECT_TRUE(v.geometry);
  EXPECT_EQ(v.tolerance, 0.000001);
  EXPECT_EQ(v.planarity_tolerance, 0.01);
  EXPECT_EQ(v.max_geometry_work, 20000000u);
}

// In the array form each element fills the next declared field: the inner seven-number array fills
// Limits, then keep_raw, then fallback_codepage. In WriteOptions the leading {} fills its first
// field, and in the object form keys may come in any order.
TEST(OptionsJsonTest, ArrayFormSetsFieldsInDeclaredOrder) {
  auto r = read_options_from_json(R"([[1,2,3,4,5,6,7],true,"cp"])");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->limits.max_input_bytes, 1u);
  EXPECT_EQ(r->limits.max_decompressed_bytes, 2u);
  EXPECT_EQ(r->limits.max_objects, 3u);
  EXPECT_EQ(r->limits.max_depth, 4u);
  EXPECT_EQ(r->limits.max_string_bytes, 5u);
  EXPECT_EQ(r->limits.max_vertices, 6u);
  EXPECT_EQ(r->limits.max_total_vertices, 7u);
  EXPECT_TRUE(r->keep_raw);
  EXPECT_EQ(r->fallback_codepage, "cp");

  auto w = velmox_dgn::writer::write_options_from_json(R"([{}, "cp1252", 5, true, 0.5, false, false])");
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_EQ(w->codepage, "cp1252");
  EXPECT_EQ(w->timestamp_ms, 5.0);
  EXPECT_TRUE(w->clear_seed_model);
  EXPECT_EQ(w->planarity_tolerance, 0.5);
  EXPECT_FALSE(w->preserve_seed_rasters);
  EXPECT_FALSE(w->preserve_seed_controls);

  auto v = velmox_gml::validate::validation_options_from_json(R"({"max_geometry_work":7,"geometry":false,"tolerance":1e-3})");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_FALSE(v->geometry);
  EXPECT_EQ(v->tolerance, 1e-3);
  EXPECT_EQ(v->max_geometry_work, 7u);
}

// Key matching is exact, so "Keep_Raw" and "keep_raw " (with a trailing space) are unknown and
// skipped. Their false and 1 neither set the field nor clash with it. An escaped key is matched
// after its escapes are decoded.
TEST(OptionsJsonTest, UnknownKeysAreSkippedWhateverTheyHold) {
  std::string deep = "{\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"keep_raw\":true}";
  for (std::string_view text : {std::string_view(R"({"extra":{"a":[1,{"b":null}],"c":"\u00e9"},"keep_raw":true})"),
                                std::string_view(R"({"Keep_Raw":false,"keep_raw":true,"keep_raw ":1})"),
                                std::string_view(R"({"keep\u005fraw":true})"), std::string_view(deep)}) {
    SCOPED_TRACE(std::string(text.substr(0, 40)));
    auto r = read_options_from_json(text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->keep_raw);
  }
  // An explicit null leaves fallback_codepage unset instead of being a type error.
  auto none = read_options_from_json(R"({"fallback_codepage":null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->fallback_codepage);
}

// An empty display means the text must read.
struct ErrorRow {
  std::string_view text;
  std::string_view display;
};

// Columns are 1-based, and column 0 means nothing was read. A type error is placed at the end of
// the offending value. A number past u64, 18446744073709551616, is taken as a float and reported
// as one. 4294967296 overflows the u32 max_depth, while 4294967295 fits. 1e999 only fails under a
// known key, because the value of the unknown "x" is skipped.
TEST(OptionsJsonTest, ReadOptionsFailuresGiveTheReadersMessageAndPosition) {
  const ErrorRow rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"null", "invalid type: null, expected struct ReadOptions at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct ReadOptions at line 1 column 1"},
      {"\"a\\tb\"", "invalid type: string \"a\\tb\", expected struct ReadOptions at line 1 column 6"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[{},false,null,1]", "trailing characters at line 1 column 16"},
      {"[{},false,null,]", "trailing comma at line 1 column 16"},
      {R"({"keep_raw":true,"keep_raw":true})", "duplicate field `keep_raw` at line 1 column 27"},
      {R"({"keep_raw":1})", "invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {R"({"fallback_codepage":7})", "invalid type: integer `7`, expected a string at line 1 column 22"},
      {R"({"limits":null})", "invalid type: null, expected struct Limits at line 1 column 14"},
      {R"({"limits":{"max_depth":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"limits":{"max_depth":4294967295}} )", ""},
      {R"({"limits":{"max_objects":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"limits":{"max_objects":1.0}})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 28"},
      {R"({"limits":{"max_objects":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 45"},
      {R"({"limits":{"max_objects":[1]}})", "invalid type: sequence, expected u64 at line 1 column 25"},
      {R"({"limits":[1,2,3,4,5,6,7,8]})", "trailing characters at line 1 column 26"},
      {R"({"keep_raw":true,})", "trailing comma at line 1 column 18"},
      {R"({"keep_raw" true})", "expected `:` at line 1 column 13"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1e999})", ""},
      {R"({"keep_raw":1e999})", "number out of range at line 1 column 17"},
  };
  // Each row is read on its own; the loop does not stop at the first failed row.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    auto r = read_options_from_json(row.text);
    // An empty display marks a row that must succeed.
    if (row.display.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      EXPECT_EQ(error_of(r), row.display);
    }
  }
}

// Every record names its own struct when the whole text is not an object or array; a field of the
// wrong type is described with the same words, such as "a boolean" or "f64", in each record.
TEST(OptionsJsonTest, EachRecordNamesItselfWhenTheTextIsNoRecord) {
  EXPECT_EQ(error_of(limits_from_json("null")), "invalid type: null, expected struct Limits at line 1 column 4");
  EXPECT_EQ(error_of(velmox_dgn::writer::write_options_from_json("null")),
            "invalid type: null, expected struct WriteOptions at line 1 column 4");
  EXPECT_EQ(error_of(velmox_gml::validate::validation_options_from_json("null")),
            "invalid type: null, expected struct ValidationOptions at line 1 column 4");
  EXPECT_EQ(error_of(velmox_gml::validate::validation_options_from_json(R"({"geometry":1})")),
            "invalid type: integer `1`, expected a boolean at line 1 column 13");
  EXPECT_EQ(error_of(velmox_dgn::writer::write_options_from_json(R"({"timestamp_ms":"5"})")),
            "invalid type: string \"5\", expected f64 at line 1 column 19");
}

}  // namespace
}  // namespace velmox_core::options
