// Buffered content and the value tree: kinds, order, repeated keys, deep
// nesting without recursion.
#include "core/json/buffered.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/value.h"

namespace velmox_core::json {
namespace {

using Kind = BufferedContent::Kind;

// The text repeats the key "b", and members() yields all four pairs in text order, so the repeat
// stays a member of its own instead of replacing the first; 1 is kept as Unsigned and -2 as
// Negative, and the escaped \n in the text comes back as a real newline.
TEST(BufferedContentTest, KeepsKindsInputOrderAndRepeatedKeys) {
  JsonTextReader r(R"({"b":1,"a":-2,"b":[true,null,2.5,"x\n"],"c":{}})");
  auto v = BufferedContent::read(r);
  ASSERT_TRUE(v) << v.error().display();
  ASSERT_EQ(v->kind(), Kind::Map);
  auto m = v->members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].key.text_value(), "b");
  EXPECT_EQ(m[0].value.kind(), Kind::Unsigned);
  EXPECT_EQ(m[1].key.text_value(), "a");
  EXPECT_EQ(m[1].value.kind(), Kind::Negative);
  EXPECT_EQ(m[1].value.negative_value(), -2);
  EXPECT_EQ(m[2].key.text_value(), "b");
  auto items = m[2].value.items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind(), Kind::Bool);
  EXPECT_TRUE(items[1].is_null());
  EXPECT_EQ(items[2].float_value(), 2.5);
  EXPECT_EQ(items[3].text_value(), "x\n");
  EXPECT_EQ(m[3].value.kind(), Kind::Map);
  EXPECT_EQ(m[3].value.size(), 0u);
  // take_text is checked last, after text_value has already been read from the same item, and
  // still gives the whole text.
  EXPECT_EQ(items[3].take_text(), "x\n");
}

// describe() gives the words the error messages in options_test use for a value: numbers and
// strings quote their text (7.0 keeps its decimal point), while null, sequences and maps show no
// contents.
TEST(BufferedContentTest, DescribesEachKindAsMessagesDo) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"null", "null"},         {"true", "boolean `true`"}, {"7", "integer `7`"},     {"-7", "integer `-7`"},
      {"7.0", "floating point `7.0`"}, {"\"s\"", "string \"s\""}, {"[]", "sequence"}, {"{}", "map"},
  };
  for (const auto& [text, want] : rows) {
    SCOPED_TRACE(std::string(text));
    JsonTextReader r(text);
    auto v = BufferedContent::read(r);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->describe(), want);
  }
}

// The tree's object holds each key once, so the second insert of "a" replaces the string with 3;
// from_tree then yields the members sorted by key (a, m, z), not in insertion order (z, a, m).
TEST(BufferedContentTest, FromTreeTakesMembersInKeyOrder) {
  JsonValue t = JsonValue::object();
  t.insert("z", JsonValue::integer(-1));
  t.insert("a", JsonValue::string("s"));
  t.insert("m", JsonValue::floating(2.0));
  t.insert("a", JsonValue::unsigned_int(3));  // replaces
  BufferedContent b = BufferedContent::from_tree(t);
  ASSERT_EQ(b.kind(), Kind::Map);
  auto m = b.members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key.text_value(), "a");
  EXPECT_EQ(m[0].value.unsigned_value(), 3u);
  EXPECT_EQ(m[1].key.text_value(), "m");
  EXPECT_EQ(m[1].value.kind(), Kind::Float);
  EXPECT_EQ(m[2].key.text_value(), "z");
  EXPECT_EQ(m[2].value.kind(), Kind::Negative);
}

// integer() chooses Unsigned or Negative by sign, and floating() never equals an integer of the
// same value; equality also tells 0.0 from -0.0, unlike the == of double, and NaN and infinity
// become Null.
TEST(ValueTreeTest, NumberKindsStayApartAndNonFiniteIsNull) {
  EXPECT_EQ(JsonValue::integer(5).kind(), JsonValue::Kind::Unsigned);
  EXPECT_EQ(JsonValue::integer(-5).kind(), JsonValue::Kind::Negative);
  EXPECT_EQ(JsonValue::floating(2.0).kind(), JsonValue::Kind::Float);
  EXPECT_EQ(JsonValue::floating(std::numeric_limits<double>::quiet_NaN()).kind(), JsonValue::Kind::Null);
  EXPECT_EQ(JsonValue::floating(-std::numeric_limits<double>::infinity()).kind(), JsonValue::Kind::Null);
  EXPECT_FALSE(JsonValue::integer(2) == JsonValue::floating(2.0));
  EXPECT_FALSE(JsonValue::floating(0.0) == JsonValue::floating(-0.0));
}

// Each level is an object whose key "k" holds the next array, 100000 levels down; equality,
// conversion, moving and destruction must all work without recursing one stack frame per level.
TEST(ValueTreeTest, HostileDepthIsBuiltConvertedComparedAndDestroyedWithoutRecursion) {
  constexpr int kDepth = 100000;
  auto build = [] {
    JsonValue root = JsonValue::array();
    JsonValue* cur = &root;
    for (int i = 0; i < kDepth; ++i) {
      JsonValue obj = JsonValue::object();
      JsonValue& inner = obj.insert("k", JsonValue::array());
      cur->as_array().push_back(std::move(obj));
      cur = const_cast<JsonValue*>(&inner);
    }
    return root;
  };
  JsonValue a = build();
  JsonValue b = build();
  EXPECT_TRUE(a == b);
  BufferedContent held = BufferedContent::from_tree(a);
  EXPECT_EQ(held.kind(), Kind::Sequence);
  BufferedContent moved = std::move(held);
  // A moved-from BufferedContent reads as null.
  EXPECT_TRUE(held.is_null());
  // Assigning null destroys the old deep tree here; b and moved are destroyed at scope end.
  a = JsonValue::null();  // move-assignment drains the old tree
}

}  // namespace
}  // namespace velmox_core::json
