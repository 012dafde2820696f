// The native tree's names, lookups and building operations.
#include "gml/native.h"

#include <gtest/gtest.h>

#include "tests/gml/gml_fixture.h"

namespace velmox_gml::native {
namespace {

TEST(NativeTest, LocalPartsAndExpandedNames) {
  EXPECT_EQ((Name{"gml:pos", std::string(ns::kGml)}).local(), "pos");
  EXPECT_TRUE((Name{"gml:pos", std::string(ns::kGml)}).is(ns::kGml, "pos"));
  EXPECT_FALSE((Name{"gml:pos", std::string(ns::kGml)}).is(ns::kGml, "gml:pos"));
  EXPECT_EQ((Name{"pos", ""}).local(), "pos");
  EXPECT_EQ((Name{"a:b:c", ""}).local(), "c");
  EXPECT_EQ((Name{"a:", ""}).local(), "");
}

TEST(NativeTest, AttributesAreLookedUpByExpandedName) {
  const auto doc = testing::document("<a gml:srsName=\"g\" srsName=\"plain\" xmlns:x=\"http://www.opengis.net/gml\" "
                                     "x:id=\"a\"/>");
  const Element& a = testing::first(doc);
  ASSERT_NE(a.attribute("", "srsName"), nullptr);
  EXPECT_EQ(*a.attribute("", "srsName"), "plain");
  EXPECT_EQ(*a.attribute(ns::kGml, "srsName"), "g");
  Element copy = a;
  copy.set_attribute(ns::kGml, "gml:id", "b");
  EXPECT_EQ(copy.attributes.size(), a.attributes.size());
  EXPECT_EQ(copy.attributes.back().name.qualified(), "x:id");
  EXPECT_EQ(copy.attributes.back().value, "b");
  Element fresh = Element::create("", "e");
  fresh.set_attribute("", "k", "1");
  fresh.set_attribute(ns::kGml, "gml:id", "b");
  ASSERT_EQ(fresh.attributes.size(), 2u);
  EXPECT_EQ(fresh.attributes[1].name.qualified(), "gml:id");
  EXPECT_EQ(fresh.attributes[1].name.namespace_uri(), ns::kGml);
}

TEST(NativeTest, TextJoinsDirectTextOnly) {
  const auto doc = testing::document("<a>x<!--c-->y<b>z</b></a>");
  const Element& a = testing::first(doc);
  EXPECT_EQ(a.children.size(), 4u);
  EXPECT_EQ(a.text(), "xy");
  EXPECT_EQ(a.elements().count(), 1u);
  EXPECT_NE(a.elements().find("", "b"), nullptr);
  const Element empty = Element::with_text("", "t", "");
  ASSERT_EQ(empty.children.size(), 1u);
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.elements().count(), 0u);
  EXPECT_EQ(empty.elements().begin(), empty.elements().end());
}

TEST(NativeTest, DeepTreesCopyAndDieWithoutRecursion) {
  Element root = Element::create("", "r");
  Element* at = &root;
  for (int i = 0; i < 100000; ++i) {
    at->push(Element::with_text("", "a", "t"));
    at = &native::get<Element>(at->children.back().v);
  }
  Element copy = root;
  int depth = 0;
  for (const Element* e = &copy; (e = native::get_if<Element>(&e->children.back().v)) != nullptr;) {
    ++depth;
    EXPECT_EQ(e->text(), "t");
  }
  EXPECT_EQ(depth, 100000);
  root = copy;
  copy = Element();
}

}  // namespace
}  // namespace velmox_gml::native
