// The value-tree writer and the entity metadata text: what the tree holds,
// what reads back equal, and that the compact text is the document's slice.
#include "core/json/tree_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/jsonform/writer.h"
#include "core/jsonform/entities.h"
#include "tests/numbers.h"

namespace velmox_core::json {
namespace {

namespace m = model;

// Converts an entity with to_tree; a failed conversion is recorded as a non-fatal test failure
// carrying the error's display text, and an empty JsonValue is returned so the calling test can go
// on.
JsonValue tree_of(const m::Entity& e) {
  auto t = to_tree(e);
  EXPECT_TRUE(t) << t.error().display();
  return t ? std::move(*t) : JsonValue{};
}

// Keys in the order the object's own iteration yields them, which is what the order tests compare;
// the argument must hold an object for as_object to apply.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.as_object()) keys.push_back(k);
  return keys;
}

// An entity whose kind is a Point at (x, y, z); every other member keeps its default.
m::Entity point(double x, double y, double z) {
  m::Entity e;
  e.kind = m::Point{{x, y, z}};
  return e;
}

// Written into a tree and read back: equal or not.
bool survives(const m::Entity& e) {
  JsonValue t = tree_of(e);
  // A failed read leaves back false, so the equality is never evaluated and the entity counts as
  // not surviving.
  auto back = read_as<m::Entity>(TreeSource{&t});
  return back && *back == e;
}

// The tree keeps object members sorted by key, both at the top and inside the kind object, where
// the "type" tag sits beside the vertices; the text from to_json_text keeps the writer's own order
// of type, vertices, arrowhead.
TEST(JsonTreeWriterTest, MembersAreOrderedByKeyAndTagsStayInside) {
  m::Entity e;
  e.kind = m::Leader{{{0, 0, 0}, {1, 1, 0}}, true};
  JsonValue t = tree_of(e);
  EXPECT_EQ(keys_of(t), (std::vector<std::string>{"attributes", "color", "id", "kind", "layer", "linetype",
                                                   "lineweight", "props", "visible"}));
  const JsonValue* kind = t.find("kind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(keys_of(*kind), (std::vector<std::string>{"arrowhead", "type", "vertices"}));
  EXPECT_EQ(kind->find("type")->as_string(), "leader");
  // The text keeps the writer's order.
  EXPECT_EQ(to_json_text(e.kind), R"({"type":"leader","vertices":[{"x":0.0,"y":0.0,"z":0.0},)"
                                  R"({"x":1.0,"y":1.0,"z":0.0}],"arrowhead":true})");
  EXPECT_TRUE(survives(e));
}

// A negative integer becomes a Negative node and a non-negative one an Unsigned node, while a real
// stays Float even when it is whole, as 2.0 is here.
TEST(JsonTreeWriterTest, NumberKindsStayApartAndReadBackEqual) {
  m::Entity e = point(1, 2, 3);
  // 18446744073709551615 does not fit a signed 64-bit integer and lies past the range where a
  // double is exact, so the unsigned path must keep every digit.
  e.id = std::numeric_limits<std::uint64_t>::max();
  e.props.set("neg", m::Value::integer(-5));
  e.props.set("pos", m::Value::integer(5));
  e.props.set("dbl", m::Value::real(2.0));
  JsonValue t = tree_of(e);
  const JsonValue* props = t.find("props");
  EXPECT_EQ(props->find("neg")->kind(), JsonValue::Kind::Negative);
  EXPECT_EQ(props->find("pos")->kind(), JsonValue::Kind::Unsigned);
  EXPECT_EQ(props->find("dbl")->kind(), JsonValue::Kind::Float);
  EXPECT_EQ(t.find("id")->as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(t.find("raw"));
  auto back = read_as<m::Entity>(TreeSource{&t});
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, e);
  // After the round trip the 2.0 property is still the float alternative, not an integer.
  EXPECT_EQ(back->props.find("dbl")->index(), m::Value::kFloat);
  // rfind with position 0 can only match at the start, so this asserts that the text opens with
  // the id member.
  EXPECT_EQ(to_json_text(e).rfind(R"({"id":18446744073709551615,)", 0), 0u);
}

// NaN and infinity are written as null and byte strings as arrays of unsigned numbers, so none of
// these rows reads back equal; the checks after the loop confirm those tree shapes.
TEST(JsonTreeWriterTest, WhatTheTreeCannotCarryDoesNotReadBackEqual) {
  struct Row {
    const char* name;
    m::Entity entity;
  };
  m::Entity nan_z = point(1, 2, kNaN);
  m::Entity inf_measure;
  m::Dimension d;
  d.measurement = kInf;
  inf_measure.kind = d;
  m::Entity bytes_prop = point(0, 0, 0);
  bytes_prop.props.set("b", m::Value::bytes({1, 2, 3}));
  m::Entity empty_bytes = point(0, 0, 0);
  empty_bytes.props.set("b", m::Value::bytes({}));
  m::Entity bytes_in_list = point(0, 0, 0);
  bytes_in_list.props.set("l", m::Value::list({m::Value::bytes({7})}));
  m::Entity bytes_attr = point(0, 0, 0);
  m::Attribute a;
  a.tag = "T";
  a.value = m::Value::bytes({9});
  bytes_attr.attributes.push_back(a);
  m::Entity nan_prop = point(0, 0, 0);
  nan_prop.props.set("x", m::Value::real(kNaN));
  const Row rows[] = {{"NaN coordinate", nan_z},    {"infinite measurement", inf_measure},
                      {"bytes property", bytes_prop}, {"empty bytes", empty_bytes},
                      {"bytes in a list", bytes_in_list}, {"bytes attribute value", bytes_attr},
                      {"NaN property", nan_prop}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(survives(row.entity));
  }
  JsonValue t = tree_of(nan_z);
  EXPECT_TRUE(t.find("kind")->find("position")->find("z")->is_null());
  JsonValue b = tree_of(bytes_prop);
  const JsonValue* arr = b.find("props")->find("b");
  ASSERT_EQ(arr->kind(), JsonValue::Kind::Array);
  ASSERT_EQ(arr->as_array().size(), 3u);
  // The bytes {1, 2, 3} become three Unsigned elements, the last being 3.
  EXPECT_EQ(arr->as_array()[2].as_unsigned(), 3u);
  JsonValue inf = tree_of(inf_measure);
  EXPECT_TRUE(inf.find("kind")->find("measurement")->is_null());
}

TEST(JsonTreeWriterTest, AttributesGroupsAndLeftOutMembers) {
  m::Entity e = point(0, 0, 0);
  m::Attribute a;
  a.tag = "TAG";
  a.value = m::Value::text("v");
  e.attributes.push_back(a);
  JsonValue t = tree_of(e);
  EXPECT_EQ(keys_of(t.find("attributes")->as_array()[0]),
            (std::vector<std::string>{"invisible", "position", "set", "tag", "value"}));
  // An empty property set still yields a props member, as an empty object.
  EXPECT_EQ(t.find("props")->as_object().size(), 0u);
  EXPECT_TRUE(survives(e));

  m::Entity g;
  m::Group group;
  group.children = {point(1, 0, 0), point(2, 0, 0)};
  g.kind = group;
  JsonValue gt = tree_of(g);
  // Each group child is written as a whole entity object, kind included.
  const auto& children = gt.find("kind")->find("children")->as_array();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_NE(children[1].find("kind"), nullptr);
  EXPECT_TRUE(survives(g));
}

// Each entity's compact text must appear verbatim inside the compact document, so both paths share
// escaping and number text; the values below exercise a quote, a tab, -0.0, 1e20 and a list
// holding a negative integer and 0.1.
TEST(JsonTreeWriterTest, MetadataTextIsTheEntitysSliceOfTheCompactDocument) {
  m::Document doc;
  m::Model model;
  model.name = "Model";
  m::Entity a = point(1.5, -0.0, 1e20);
  a.layer = "L\"1";
  a.props.set("z", m::Value::text("tab\there"));
  a.props.set("a", m::Value::list({m::Value::integer(-1), m::Value::real(0.1)}));
  m::Entity b;
  b.kind = m::Text{};
  model.entities = {a, b};
  doc.models.push_back(model);
  const std::string text = to_json(doc, JsonLayout::Compact);
  for (const auto& e : doc.models[0].entities) {
    const std::string one = to_json_text(e);
    EXPECT_NE(text.find(one), std::string::npos) << one;
    EXPECT_TRUE(survives(e));
  }
  const std::string props = to_json_text(a.props);
  // "z" was set before "a", but the text lists "a" first, and the tab is written as the \t escape.
  EXPECT_EQ(props, R"({"a":[-1,0.1],"z":"tab\there"})");
  EXPECT_NE(to_json_text(a).find(R"("props":)" + props), std::string::npos);
}

// A key with no open object fails with an error at offset 0, take refuses an array that was never
// closed, and a second root value is rejected after the first.
TEST(JsonTreeWriterTest, EventsOutOfOrderAreAWriterError) {
  JsonTreeWriter w;
  EXPECT_FALSE(w.key("x"));
  ASSERT_NE(w.error(), nullptr);
  EXPECT_EQ(w.error()->display(), "invalid data at offset 0: JSON value tree: key outside an object");
  JsonTreeWriter open;
  EXPECT_TRUE(open.begin_array());
  EXPECT_FALSE(open.take());
  JsonTreeWriter two;
  EXPECT_TRUE(two.null_value());
  EXPECT_FALSE(two.null_value());
}

// A chain of 100001 nested empty lists; serialising it must still succeed and give an Array at the
// root.
TEST(JsonTreeWriterTest, DeepPropertyListsAreWrittenWithoutRecursion) {
  m::Value v = m::Value::list({});
  m::Value* cur = &v;
  for (int i = 0; i < 100000; ++i) {
    auto& list = cur->as_list();
    list.push_back(m::Value::list({}));
    // Each list gets exactly one element and is never pushed to again, so the pointer to its back
    // stays valid for the next round.
    cur = &list.back();
  }
  JsonTreeWriter w;
  ASSERT_TRUE(serialize(v, w));
  auto t = w.take();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind(), JsonValue::Kind::Array);
}

}  // namespace
}  // namespace velmox_core::json
