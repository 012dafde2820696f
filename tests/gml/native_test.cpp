// The native tree's names, lookups and building operations.
#include "gml/native.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gml/gml.h"
#include "tests/gml/gml_fixture.h"

namespace velmox_gml::native {
namespace {

TEST(NativeTest, LocalPartsAndExpandedNames) {
  // local() keeps what follows the prefix.
  EXPECT_EQ((Name{"gml:pos", std::string(ns::kGml)}).local(), "pos");
  EXPECT_TRUE((Name{"gml:pos", std::string(ns::kGml)}).is(ns::kGml, "pos"));
  // is() compares the local part, so the qualified name does not match.
  EXPECT_FALSE((Name{"gml:pos", std::string(ns::kGml)}).is(ns::kGml, "gml:pos"));
  EXPECT_EQ((Name{"pos", ""}).local(), "pos");
  // local() takes what follows the last colon: "a:b:c" gives "c" and "a:" gives an empty part.
  EXPECT_EQ((Name{"a:b:c", ""}).local(), "c");
  EXPECT_EQ((Name{"a:", ""}).local(), "");
}

TEST(NativeTest, AttributesAreLookedUpByExpandedName) {
  // x is bound to a namespace URI; the set_attribute below finds x:id under ns::kGml, so lookup
  // goes by namespace and local part and not by prefix.
  const auto doc = testing::document("<a gml:srsName=\"g\" srsName=\"plain\" xmlns:x=\"http://www.opengis.net/gml\" "
                                     "x:id=\"a\"/>");
  const Element& a = testing::first(doc);
  ASSERT_NE(a.attribute("", "srsName"), nullptr);
  // The empty namespace finds the unprefixed srsName and not gml:srsName.
  EXPECT_EQ(*a.attribute("", "srsName"), "plain");
  EXPECT_EQ(*a.attribute(ns::kGml, "srsName"), "g");
  Element copy = a;
  // An attribute that is already there is overwritten in place and keeps its own qualified name
  // x:id, so the count does not change.
  copy.set_attribute(ns::kGml, "gml:id", "b");
  EXPECT_EQ(copy.attributes.size(), a.attributes.size());
  EXPECT_EQ(copy.attributes.back().name.qualified(), "x:id");
  EXPECT_EQ(copy.attributes.back().value, "b");
  Element fresh = Element::create("", "e");
  fresh.set_attribute("", "k", "1");
  // An attribute that is absent is appended under the qualified name given.
  fresh.set_attribute(ns::kGml, "gml:id", "b");
  ASSERT_EQ(fresh.attributes.size(), 2u);
  EXPECT_EQ(fresh.attributes[1].name.qualified(), "gml:id");
  EXPECT_EQ(fresh.attributes[1].name.namespace_uri(), ns::kGml);
}

TEST(NativeTest, TextJoinsDirectTextOnly) {
  const auto doc = testing::document("<a>x<!--c-->y<b>z</b></a>");
  const Element& a = testing::first(doc);
  // Four children: text x, the comment, text y and element b.
  EXPECT_EQ(a.children.size(), 4u);
  // text() joins direct text children only, skipping the comment and b's text z.
  EXPECT_EQ(a.text(), "xy");
  EXPECT_EQ(a.elements().count(), 1u);
  EXPECT_NE(a.elements().find("", "b"), nullptr);
  // An empty text still makes one text child; it yields "" and no elements.
  const Element empty = Element::with_text("", "t", "");
  ASSERT_EQ(empty.children.size(), 1u);
  EXPECT_EQ(empty.text(), "");
  EXPECT_EQ(empty.elements().count(), 0u);
  EXPECT_EQ(empty.elements().begin(), empty.elements().end());
}

TEST(NativeTest, DeepTreesCopyAndDieWithoutRecursion) {
  // A chain 100000 elements deep, each with a text child before its element child.
  Element root = Element::create("", "r");
  Element* at = &root;
  for (int i = 0; i < 100000; ++i) {
    at->push(Element::with_text("", "a", "t"));
    // at moves to the child just pushed; later pushes go only to that child, so the pointer stays
    // valid.
    at = &native::get<Element>(at->children.back().v);
  }
  Element copy = root;
  int depth = 0;
  // Follows the last child at each level until it is no longer an element, counting the depth of
  // the copy.
  for (const Element* e = &copy; (e = native::get_if<Element>(&e->children.back().v)) != nullptr;) {
    ++depth;
    EXPECT_EQ(e->text(), "t");
  }
  EXPECT_EQ(depth, 100000);
  // Assignment and destruction of the deep chains must finish without overflowing the stack.
  root = copy;
  copy = Element();
}


// What a node holds, as text, to compare nodes of any kind.
std::string describe(const NodeValue& v) {
  // Puts name, offset, attributes and direct text in one string, so two elements compare equal
  // when these agree.
  if (const auto* e = get_if<Element>(&v)) {
    std::string out = "E:" + std::string(e->name.qualified()) + "@" + std::to_string(e->offset) + "[";
    for (const XmlAttribute& a : e->attributes) out += std::string(a.name.qualified()) + "=" + std::string(a.value) + ";";
    return out + e->text() + "]";
  }
  if (const auto* t = get_if<Text>(&v)) return "T:" + std::string(t->text);
  return "C:" + std::string(get<Comment>(v).text);
}

// An element with a long text and attribute value, at `offset`.
NodeValue element_at(std::uint64_t offset) {
  // The 40-byte text and 30-byte id are longer than the 15 bytes that lie in place.
  Element e = Element::with_text(ns::kGml, "gml:pos", std::string(40, 'p'));
  e.set_attribute(ns::kGml, "gml:id", std::string(30, 'i'));
  e.offset = offset;
  return NodeValue(std::move(e));
}

// 2^56 − 1 = 72 057 594 037 927 935, the largest value the node leaves for an offset.
constexpr std::uint64_t kLargestOffset = (std::uint64_t{1} << 56) - 1;

TEST(NativeTest, NodesKeepTheirKindAndValueThroughCopiesMovesAndAssignments) {
  // An element whose offset fills every bit a node leaves it, short texts
  // that lie in place and long ones on the heap, of every kind; each made
  // from, and assigned onto, each.
  struct Case {
    const char* name;
    NodeValue (*make)();
    std::size_t index;
  };
  const Case cases[] = {
      {"empty element", [] { return NodeValue(Element::create("", "a")); }, 0},
      {"element at the largest offset", [] { return element_at(kLargestOffset); }, 0},
      {"short text", [] { return NodeValue(Text{"abc"}); }, 1},
      {"long text", [] { return NodeValue(Text{std::string(100, 't')}); }, 1},
      {"empty comment", [] { return NodeValue(Comment{""}); }, 2},
      {"long comment", [] { return NodeValue(Comment{std::string(70, 'c')}); }, 2},
  };
  // Each case is copied and moved, and copy- and move-assigned onto each of the six cases, 36
  // pairs in all.
  for (const Case& from : cases) {
    SCOPED_TRACE(from.name);
    const NodeValue source = from.make();
    const std::string want = describe(source);
    // Index 0 is Element, 1 is Text and 2 is Comment.
    EXPECT_EQ(source.index(), from.index);
    EXPECT_EQ(holds_alternative<Element>(source), from.index == 0);
    EXPECT_EQ(get_if<Text>(&source) != nullptr, from.index == 1);
    EXPECT_EQ(get_if<Comment>(&source) != nullptr, from.index == 2);
    NodeValue copy(source);
    EXPECT_EQ(describe(copy), want);
    NodeValue moved(std::move(copy));
    EXPECT_EQ(moved.index(), from.index);
    EXPECT_EQ(describe(moved), want);
    for (const Case& onto : cases) {
      SCOPED_TRACE(onto.name);
      NodeValue target = onto.make();
      target = source;
      EXPECT_EQ(target.index(), from.index);
      EXPECT_EQ(describe(target), want);
      NodeValue other = onto.make();
      NodeValue taken(source);
      other = std::move(taken);
      EXPECT_EQ(other.index(), from.index);
      EXPECT_EQ(describe(other), want);
    }
  }
  const NodeValue far = element_at(kLargestOffset);
  EXPECT_EQ(get<Element>(far).offset, kLargestOffset);
  // Asking for the wrong kind throws, as with std::get.
  EXPECT_THROW((void)get<Text>(far), std::bad_variant_access);
}

TEST(NativeTest, AMovedFromNodeKeepsItsKindAndAnElementItsOffset) {
  // A node moves by its bytes; what it leaves behind must read as the
  // kind's own move leaves it, and die without freeing what moved.
  struct Case {
    const char* name;
    NodeValue (*make)();
    const char* left;
  };
  const Case cases[] = {
      {"element with children and attributes", [] { return element_at(77); }, "E:@77[]"},
      {"element at the largest offset", [] { return element_at(kLargestOffset); }, "E:@72057594037927935[]"},
      {"short text", [] { return NodeValue(Text{"abc"}); }, "T:"},
      {"long text", [] { return NodeValue(Text{std::string(100, 't')}); }, "T:"},
      {"short comment", [] { return NodeValue(Comment{"c"}); }, "C:"},
      {"long comment", [] { return NodeValue(Comment{std::string(70, 'c')}); }, "C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeValue source = c.make();
    const std::string want = describe(source);
    NodeValue moved(std::move(source));
    EXPECT_EQ(describe(moved), want);
    EXPECT_EQ(describe(source), c.left);  // NOLINT: the moved-from state is the point
    // The target starts as a Text, so the move assignment also changes its kind.
    NodeValue assigned = NodeValue(Text{"x"});
    assigned = std::move(moved);
    EXPECT_EQ(describe(assigned), want);
    EXPECT_EQ(describe(moved), c.left);  // NOLINT
  }
}

TEST(NativeTest, ShortTextsOfEveryLengthLieInPlaceWhole) {
  // Texts up to 15 bytes are copied in place in pieces that overlap; every
  // length, cut from the middle of longer text, keeps exactly its bytes.
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Lengths 0 to 17 cover both sides of the 15-byte limit, each cut from the middle of the source.
  for (std::size_t n = 0; n <= 17; ++n) {
    SCOPED_TRACE(n);
    const std::string_view want = std::string_view(source).substr(3, n);
    const Chars made(want);
    EXPECT_EQ(made.view(), want);
    EXPECT_EQ(made.size(), n);
    // A different address shows that Chars holds its own bytes and not a view of the source.
    EXPECT_NE(made.data(), want.data());
    const Chars copy(made);
    EXPECT_EQ(copy.view(), want);
    EXPECT_EQ(copy, made);
  }
}

TEST(NativeTest, ACopyOfAReadDocumentOwnsItsValuesAndTexts) {
  // Long values and texts lie in the storage the read gives the document;
  // a copy holds its own, so it outlives the document it was made from.
  const std::string id(40, 'x');
  // The name attribute holds &amp; and a tab; the value expected below has & and a space in their
  // place.
  const std::string text = testing::model("<gen:stringAttribute name=\"" + std::string(20, 'n') + "&amp;\t" + id +
                                 "\"><gen:value>" + std::string(50, 'v') + "</gen:value>"
                                 "<!--" + std::string(30, 'c') + "--></gen:stringAttribute>");
  auto read = std::make_unique<CityGmlDocument>();
  {
    // read_native takes a span over the text's bytes.
    auto r = read_native({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {});
    ASSERT_TRUE(r) << r.error().display();
    *read = std::move(*r);
  }
  // Long values of the read document lie in this storage.
  ASSERT_NE(read->storage, nullptr);
  const std::string value = std::string(20, 'n') + "& " + id;
  const CityGmlDocument copy = *read;
  // The read document is destroyed before the copy is read, so every value checked must be the
  // copy's own.
  read.reset();
  const Element& generic = testing::first(copy);
  ASSERT_NE(generic.attribute("", "name"), nullptr);
  EXPECT_EQ(*generic.attribute("", "name"), value);
  const Element* v = generic.elements().find(ns::kGenerics, "value");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text(), std::string(50, 'v'));
  // The comment is the last child of the generic attribute.
  EXPECT_EQ(get<Comment>(generic.children.back().v).text, std::string(30, 'c'));
}

}  // namespace
}  // namespace velmox_gml::native
