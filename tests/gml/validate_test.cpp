// Structural validation, the walk list, and the geometric inspection.
#include "gml/validate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "gml/coordinates.h"
#include "gml/geometry.h"
#include "gml/gml.h"
#include "gml/xml/reader.h"
#include "tests/gml/gml_fixture.h"
#include "tests/gml/write_fixtures.h"

namespace velmox_gml::validate {
namespace {

using native::Element;
using testing::document;
using velmox_core::Error;
using velmox_core::error::ErrorKind;

// Wraps `inner` in the minimal model that testing::document builds and validates it; with default
// options the geometric inspection runs too, as PolygonsAndHoles shows when a self-intersecting
// ring fails here but passes under structural().
velmox_core::Result<ValidationReport> check(const std::string& inner, ValidationOptions o = {}) {
  return validate(document(inner), o);
}

// Options with the geometric inspection off, so rows see only the structural checks and no polygon
// finding such as a self-intersection can decide their outcome.
ValidationOptions structural() {
  ValidationOptions o;
  o.geometry = false;
  return o;
}

// The report's JSON, or "error: " and the error's text.
std::string report_or_error(const velmox_core::Result<ValidationReport>& r) {
  // serialize writes into `out`, and only on success; the error branch never touches the report.
  std::string out;
  if (r) r->serialize(out);
  return r ? out : "error: " + r.error().text();
}

// A row's outcome: a pass where `text` is null, else an error of `kind` and
// `text`, and where `at` is named, at its first place in the model around
// `inner`.
void expect_outcome(const velmox_core::Result<ValidationReport>& r, ErrorKind kind, const char* text,
                    const std::string& inner = {}, const char* at = nullptr) {
  // A null `text` asks for a pass, and `kind` is then ignored, which is why a row may carry any
  // kind beside a null text.
  if (text == nullptr) {
    EXPECT_TRUE(r) << r.error().display();
    return;
  }
  // ASSERT rather than EXPECT: reading error() from a successful result must not happen, so the
  // test stops here.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kind);
  EXPECT_EQ(r.error().text(), text);
  // The offset is compared with the first occurrence of `at` in the whole model text, so `at` must
  // be specific enough to land on the element meant, such as "<a " rather than "<a".
  if (at != nullptr) {
    EXPECT_EQ(r.error().offset(), testing::model(inner).find(at));
  }
}

TEST(ValidateTest, CountersOfTheMinimalModel) {
  // The empty inner model still has its root, the one element counted.
  const auto r = check("");
  ASSERT_TRUE(r) << r.error().display();
  std::string json;
  r->serialize(json);
  EXPECT_EQ(json, R"({"elements":1,"ids":0,"references":0,"polygons":0,"interiors":0,"positions":0,"attributes":0})");
}

TEST(ValidateTest, CountsEveryKind) {
  const auto r = check(
      "<bldg:Building gml:id=\"b1\"><gen:intAttribute name=\"n\"><gen:value>4</gen:value></gen:intAttribute>"
      "<gml:Polygon gml:id=\"p1\"><gml:exterior><gml:LinearRing><gml:posList>0 0 0 4 0 0 4 4 0 0 4 0 0 0 0"
      "</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing><gml:pos>1 1 0</gml:pos>"
      "<gml:pos>1 2 0</gml:pos><gml:pos>2 2 0</gml:pos><gml:pos>1 1 0</gml:pos></gml:LinearRing></gml:interior>"
      "</gml:Polygon><gml:surfaceMember xlink:href=\"#p1\"/></bldg:Building>");
  ASSERT_TRUE(r) << r.error().display();
  // Fields in JSON order. The 15 elements are the root, Building, intAttribute, value, Polygon,
  // exterior, two LinearRings, posList, interior, four pos and surfaceMember. The ids are b1 and
  // p1. The 9 positions are 15 posList numbers over dimension 3, plus the four pos.
  EXPECT_EQ(*r, (ValidationReport{15, 2, 1, 1, 1, 9, 1}));
}

TEST(ValidateTest, WalkOrderAndInheritedDimension) {
  const auto doc = document("<a srsDimension=\"2\"><b><d srsDimension=\"3\"/></b><c/></a>");
  // Default limits; each entry pairs an element with the coordinate dimension in force for it.
  const auto walk = elements(doc.root, {});
  ASSERT_TRUE(walk);
  std::vector<std::string> names;
  std::vector<int> dims;
  for (const WalkEntry& e : *walk) {
    names.emplace_back(e.element->name.qualified());
    dims.push_back(e.dimension);
  }
  // The walk takes an element and then its children last first: root, a, then c before b, and b's
  // child d last.
  EXPECT_EQ(names, (std::vector<std::string>{"core:CityModel", "a", "c", "b", "d"}));
  // The root's 3 applies where no srsDimension is given; a sets 2, which c and b inherit, and d's
  // own 3 overrides it.
  EXPECT_EQ(dims, (std::vector<int>{3, 2, 2, 2, 3}));
}

TEST(ValidateTest, WalkLimits) {
  velmox_core::Limits two;
  // With max_depth 2 the root is depth 1 and its child depth 2, so <a/> passes and the grandchild
  // b is one level too deep.
  two.max_depth = 2;
  EXPECT_TRUE(elements(document("<a/>").root, two));
  auto r = elements(document("<a><b/></a>").root, two);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("CityGML elements/depth"));
  velmox_core::Limits three;
  three.max_objects = 3;
  // Text and comment nodes count as tree nodes: root, a and the text x make 3, which max_objects 3
  // allows, and the comment makes a fourth.
  r = elements(document("<a/>x").root, three);
  ASSERT_TRUE(r);
  r = elements(document("<a/>x<!--c-->").root, three);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("CityGML tree nodes"));
  velmox_core::Limits wide;
  // max_depth is raised far above the 257 levels built below, yet the walk still refuses them, so
  // the walk keeps a depth cap of its own below that height.
  wide.max_depth = 1000;
  Element root = Element::create(native::ns::kCore, "CityModel");
  Element* at = &root;
  for (int i = 0; i < 256; ++i) {
    at->push(Element::create("", "a"));
    // `at` follows the child just pushed, so each pass adds one level; the tree is built in
    // memory, so no parser limit ever sees it.
    at = &native::get<Element>(at->children.back().v);
  }
  r = elements(root, wide);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("CityGML elements/depth"));
}

TEST(ValidateTest, TreesBuiltInMemoryAreCheckedForNamesAndCharacters) {
  struct Row {
    const char* name;
    void (*build)(Element&);
    ErrorKind kind;
    const char* text;
  };
  // Each row builds a tree no parser saw, so the validator itself must catch bad names, forbidden
  // characters and a bad srsDimension. The xmlns declaration attribute set by hand is the one row
  // that passes; its kind is ignored because its text is null.
  const Row rows[] = {
      {"two-colons", [](Element& r) { r.push(Element::create("", "a:b:c")); }, ErrorKind::InvalidData,
       "invalid XML qualified name"},
      {"leading-colon", [](Element& r) { r.push(Element::create("", ":a")); }, ErrorKind::InvalidData,
       "invalid XML qualified name"},
      {"leading-digit", [](Element& r) { r.push(Element::create("", "1a")); }, ErrorKind::InvalidData,
       "invalid XML qualified name"},
      {"bad-attribute-name", [](Element& r) { r.set_attribute("", "a b", "1"); }, ErrorKind::InvalidData,
       "invalid XML attribute name"},
      {"control-in-text", [](Element& r) { r.push(Element::with_text("", "t", "\x01")); }, ErrorKind::InvalidData,
       "forbidden XML 1.0 character"},
      {"bad-dimension", [](Element& r) { r.set_attribute("", "srsDimension", "4"); }, ErrorKind::InvalidData,
       "only coordinate dimensions 2 and 3 are supported"},
      {"declaration-attribute", [](Element& r) { r.set_attribute(native::ns::kXmlns, "xmlns:gml", "u"); },
       ErrorKind::UnexpectedEof, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh root per row, so what one row builds never reaches the next.
    native::CityGmlDocument doc{Element::create(native::ns::kCore, "core:CityModel")};
    row.build(doc.root);
    expect_outcome(validate(doc, structural()), row.kind, row.text);
  }
}

TEST(ValidateTest, StringsAlreadyCheckedSkipOnlyTheCharacterTest) {
  struct Row {
    const char* name;
    void (*build)(Element&);
    const char* checked;  // the outcome with Strings::Checked; null = accepted
  };
  // Strings::Checked lets the control character pass, while a qualified name with two colons and a
  // 65-byte text over the 64-byte limit still fail.
  const Row rows[] = {
      {"control-in-text", [](Element& r) { r.push(Element::with_text("", "t", "\x01")); }, nullptr},
      {"two-colons", [](Element& r) { r.push(Element::create("", "a:b:c")); }, "invalid XML qualified name"},
      {"long-text", [](Element& r) { r.push(Element::with_text("", "t", std::string(65, 'x'))); }, "XML string bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    native::CityGmlDocument doc{Element::create(native::ns::kCore, "core:CityModel")};
    row.build(doc.root);
    ValidationOptions options = structural();
    options.limits.max_string_bytes = 64;
    // Without Strings::Checked every row fails, the control character included, so each difference
    // below comes from that flag alone.
    EXPECT_FALSE(validate(doc, options));
    std::vector<WalkEntry> walk;
    // The last argument receives the walk list the validation built, which is compared below,
    // entry by entry, with a separate call to elements.
    const auto r = validate(doc, options, Strings::Checked, &walk);
    if (row.checked != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), row.checked);
      continue;
    }
    ASSERT_TRUE(r) << r.error().display();
    // The walk handed back is the one `elements` gives.
    const auto alone = elements(doc.root, options.limits, Strings::Checked);
    ASSERT_TRUE(alone);
    ASSERT_EQ(walk.size(), alone->size());
    for (std::size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(walk[i].element, (*alone)[i].element);
  }
}

TEST(ValidateTest, RootMustBeTheCityGml2Model) {
  // Neither a CityModel in the GML namespace nor one in the CityGML 1.0 namespace is the expected
  // root.
  for (const auto& [uri, name] : {std::pair{native::ns::kGml, "gml:CityModel"},
                                  std::pair{std::string_view("http://www.opengis.net/citygml/1.0"), "CityModel"}}) {
    native::CityGmlDocument doc{Element::create(uri, name)};
    // The child's name alone would fail as an invalid qualified name; the UnknownFormat kind below
    // shows the root is judged before any child.
    doc.root.push(Element::create("", "1bad"));
    const auto r = validate(doc, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::UnknownFormat);
  }
}

TEST(ValidateTest, IdentifiersAndReferences) {
  struct Row {
    const char* name;
    std::string inner;
    ErrorKind kind;
    const char* text;  // null: passes
    const char* at = nullptr;
  };
  // A closed ring of five positions, 15 numbers at dimension 3, so rows that need a polygon meet
  // no ring error.
  const std::string square =
      "<gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 1 0 0 0 0</gml:posList></gml:LinearRing>"
      "</gml:exterior>";
  // Cycles are followed only through GML elements: a Building referring to itself passes where a
  // MultiSurface doing so fails. An href without a leading #, an empty one and a bare # are each
  // refused as external. The diamond reaches d twice without a cycle, while a ring inside a
  // polygon that refers back to the polygon closes one.
  const std::vector<Row> rows = {
      {"digit-id", "<a gml:id=\"1abc\"/>", ErrorKind::InvalidData, "invalid gml:id", "<a "},
      {"colon-id", "<a gml:id=\"a:b\"/>", ErrorKind::InvalidData, "invalid gml:id", "<a "},
      // The later element in walk order is the earlier one in the document.
      {"duplicate-id", "<a gml:id=\"x\"/><b gml:id=\"x\"/>", ErrorKind::InvalidData, "duplicate gml:id", "<a "},
      {"backward-reference", "<gml:Polygon gml:id=\"p1\">" + square + "</gml:Polygon><r xlink:href=\"#p1\"/>",
       ErrorKind::InvalidData, nullptr},
      {"forward-reference", "<r xlink:href=\"#p1\"/><gml:Polygon gml:id=\"p1\">" + square + "</gml:Polygon>",
       ErrorKind::InvalidData, nullptr},
      {"unresolved", "<r xlink:href=\"#p2\"/>", ErrorKind::InvalidData, "unresolved internal GML reference", "<r "},
      {"external", "<r xlink:href=\"other.gml#p1\"/>", ErrorKind::Unsupported,
       "external GML references are not resolved"},
      {"empty-href", "<r xlink:href=\"\"/>", ErrorKind::Unsupported, "external GML references are not resolved"},
      {"hash-only", "<r xlink:href=\"#\"/>", ErrorKind::Unsupported, "external GML references are not resolved"},
      {"self-reference-gml", "<gml:MultiSurface gml:id=\"a\" xlink:href=\"#a\"/>", ErrorKind::InvalidData,
       "cyclic GML geometry reference"},
      {"self-reference-building", "<bldg:Building gml:id=\"a\" xlink:href=\"#a\"/>", ErrorKind::InvalidData,
       nullptr},
      {"nested-cycle",
       "<gml:Polygon gml:id=\"p\"><gml:exterior><gml:LinearRing gml:id=\"q\" xlink:href=\"#p\"><gml:posList>"
       "0 0 0 1 0 0 1 1 0 0 0 0</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>",
       ErrorKind::InvalidData, "cyclic GML geometry reference"},
      // Two paths to one surface meet it finished the second time.
      {"diamond",
       "<gml:MultiSurface gml:id=\"a\"><gml:surfaceMember xlink:href=\"#b\"/><gml:surfaceMember xlink:href=\"#c\"/>"
       "</gml:MultiSurface><gml:MultiSurface gml:id=\"b\" xlink:href=\"#d\"/>"
       "<gml:MultiSurface gml:id=\"c\" xlink:href=\"#d\"/><gml:MultiSurface gml:id=\"d\"/>",
       ErrorKind::InvalidData, nullptr},
      {"two-step-cycle",
       "<gml:MultiSurface gml:id=\"a\" xlink:href=\"#b\"/><gml:MultiSurface gml:id=\"b\" xlink:href=\"#a\"/>",
       ErrorKind::InvalidData, "cyclic GML geometry reference"},
      {"cycle-through-held-surface",
       "<gml:MultiSurface gml:id=\"a\"><gml:surfaceMember><gml:MultiSurface gml:id=\"b\" xlink:href=\"#a\"/>"
       "</gml:surfaceMember></gml:MultiSurface>",
       ErrorKind::InvalidData, "cyclic GML geometry reference"},
      {"nested-no-cycle",
       "<gml:Polygon gml:id=\"p\"><gml:exterior><gml:LinearRing gml:id=\"q\"><gml:posList>"
       "0 0 0 1 0 0 1 1 0 0 0 0</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>",
       ErrorKind::InvalidData, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // check builds the very model text that the expected offset is measured in.
    expect_outcome(check(row.inner, structural()), row.kind, row.text, row.inner, row.at);
  }
}

// Names are told apart by namespace and local name, however many distinct
// names the tree holds: lookalikes in other namespaces count for nothing.
TEST(ValidateTest, NamesAreKnownByTheirNamespace) {
  const std::string square =
      "<gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 1 0 0 0 0</gml:posList></gml:LinearRing>"
      "</gml:exterior>";
  // Six hundred element and attribute names, more than the walk remembers
  // at once; put last, they come first in the walk, before the names that
  // matter.
  std::string plain;
  // Each of the 600 plain elements carries one attribute of its own name, so the tree holds 1200
  // distinct names; placed after the row's markup, they are walked first.
  for (int i = 0; i < 600; ++i) plain += "<e" + std::to_string(i) + " a" + std::to_string(i) + "=\"1\"/>";
  struct Row {
    const char* name;
    std::string inner;
    std::string expected;
  };
  // In "lookalikes" only the root and its six children count. A pos, Polygon, intAttribute or
  // Circle in a foreign namespace, an unprefixed or foreign id, href or srsDimension, and a gml:id
  // element are each ignored. An unprefixed srsDimension is the real one, so 4 fails. "counted"
  // has 9 elements: root, MultiSurface, surfaceMember, Polygon, exterior, LinearRing, posList,
  // intAttribute and value. "many-names" has 605 elements, with 2 positions from four numbers at
  // dimension 2.
  const std::vector<Row> rows = {
      {"lookalikes",
       "<x:pos xmlns:x=\"urn:x\">a b</x:pos><x:Polygon xmlns:x=\"urn:x\"/><x:intAttribute xmlns:x=\"urn:x\"/>"
       "<x:Circle xmlns:x=\"urn:x\"/><a id=\"1abc\" x:id=\"2\" href=\"#n\" x:href=\"#n\" gml:href=\"#n\" "
       "gml:pos=\"1\" x:srsDimension=\"4\" xmlns:x=\"urn:x\"/><gml:id>1abc</gml:id>",
       R"({"elements":7,"ids":0,"references":0,"polygons":0,"interiors":0,"positions":0,"attributes":0})"},
      {"dimension-without-namespace", "<a srsDimension=\"4\"/>",
       "error: only coordinate dimensions 2 and 3 are supported"},
      {"counted",
       "<gml:MultiSurface gml:id=\"m\"><gml:surfaceMember xlink:href=\"#p\"/></gml:MultiSurface>"
       "<gml:Polygon gml:id=\"p\">" + square + "</gml:Polygon>"
       "<gen:intAttribute name=\"n\"><gen:value>1</gen:value></gen:intAttribute>",
       R"({"elements":9,"ids":2,"references":1,"polygons":1,"interiors":0,"positions":5,"attributes":1})"},
      {"many-names",
       "<gml:MultiSurface gml:id=\"m\" xlink:href=\"#n\"/><gml:MultiSurface gml:id=\"n\"/>"
       "<gml:posList srsDimension=\"2\">0 0 1 1</gml:posList><x:Polygon xmlns:x=\"urn:x\"/>" + plain,
       R"({"elements":605,"ids":2,"references":1,"polygons":0,"interiors":0,"positions":2,"attributes":0})"},
      {"many-names-then-polygon", "<gml:Polygon/>" + plain, "error: polygon has no exterior"},
      {"many-names-then-bad-id", "<gml:MultiSurface gml:id=\"1m\"/>" + plain, "error: invalid gml:id"},
      {"many-names-then-cycle",
       "<gml:MultiSurface gml:id=\"a\" xlink:href=\"#b\"/><gml:MultiSurface gml:id=\"b\" xlink:href=\"#a\"/>" + plain,
       "error: cyclic GML geometry reference"},
      {"many-names-in-a-cycle",
       "<gml:MultiSurface gml:id=\"a\"><gml:surfaceMember><q xlink:href=\"#a\"/>" + plain +
           "</gml:surfaceMember></gml:MultiSurface>",
       "error: cyclic GML geometry reference"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The JSON report or the error text is compared as one string.
    EXPECT_EQ(report_or_error(check(row.inner, structural())), row.expected);
  }
}

// The parts of a polygon and the srsDimension attribute are known by their
// names wherever they come: a name met once in one polygon is not taken for
// a lookalike in the next, nor missed under another prefix. The polygon
// after the one tested comes first in the walk.
TEST(ValidateTest, PolygonPartsAreKnownByName) {
  // A polygon whose exterior ring is two-dimensional with 4 positions and whose interior has four
  // three-dimensional pos: 11 elements and 8 positions in all, with ids p0 and r0. Appended after
  // each row's polygon, it is walked first.
  const std::string earlier =
      "<gml:Polygon gml:id=\"p0\"><gml:exterior><gml:LinearRing gml:id=\"r0\" srsDimension=\"2\">"
      "<gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>"
      "<gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos><gml:pos>1 1 0</gml:pos><gml:pos>0 0 0</gml:pos>"
      "</gml:LinearRing></gml:interior></gml:Polygon>";
  // The polygon carries no id, so a row adds identifiers only where its own markup has them.
  const auto polygon = [](const std::string& inner) { return "<gml:Polygon>" + inner + "</gml:Polygon>"; };
  const std::string x = " xmlns:x=\"urn:x\"";
  // The g prefix is bound to the GML namespace, so its elements are the real polygon parts under
  // another prefix.
  const std::string g = " xmlns:g=\"http://www.opengis.net/gml\"";
  // Four closed three-dimensional positions, the smallest ring that passes.
  const std::string ring3 = "<gml:posList>0 0 0 1 0 0 1 1 0 0 0 0</gml:posList>";
  struct Row {
    const char* name;
    std::string polygon;
    std::string expected;
  };
  // Counts add to the 11 elements and 8 positions of `earlier`. "interior-lookalike-is-skipped"
  // adds 7 elements and two rings of 4 positions, yet interiors stays 1: the foreign interior's
  // posList still counts positions, but the interior itself does not. "parts-under-another-prefix"
  // adds 6 elements and 4 positions from pos, a two-position posList and pos. With x:srsDimension
  // ignored, ring3's 12 numbers read as 4 positions.
  const std::vector<Row> rows = {
      {"alone", "", R"({"elements":11,"ids":2,"references":0,"polygons":1,"interiors":1,"positions":8,"attributes":0})"},
      {"exterior-lookalike", polygon("<x:exterior" + x + "><gml:LinearRing>" + ring3 + "</gml:LinearRing></x:exterior>"),
       "error: polygon has no exterior"},
      {"interior-lookalike-is-skipped",
       polygon("<gml:exterior><gml:LinearRing>" + ring3 + "</gml:LinearRing></gml:exterior><x:interior" + x +
               "><gml:LinearRing>" + ring3 + "</gml:LinearRing></x:interior>"),
       R"({"elements":18,"ids":2,"references":0,"polygons":2,"interiors":1,"positions":16,"attributes":0})"},
      {"ring-lookalike", polygon("<gml:exterior><x:LinearRing" + x + ">" + ring3 + "</x:LinearRing></gml:exterior>"),
       "error: polygon boundary requires an inline LinearRing"},
      {"pos-lookalike",
       polygon("<gml:exterior><gml:LinearRing><x:pos" + x + ">0 0 0</x:pos></gml:LinearRing></gml:exterior>"),
       "error: LinearRing child pos"},
      {"parts-under-another-prefix",
       polygon("<g:exterior" + g + "><g:LinearRing><g:pos>0 0 0</g:pos><g:posList>1 0 0 1 1 0</g:posList>"
               "<g:pos>0 0 0</g:pos></g:LinearRing></g:exterior>"),
       R"({"elements":17,"ids":2,"references":0,"polygons":2,"interiors":1,"positions":12,"attributes":0})"},
      {"dimension-lookalike-is-not-the-dimension",
       polygon("<gml:exterior><gml:LinearRing x:srsDimension=\"2\"" + x + ">" + ring3 +
               "</gml:LinearRing></gml:exterior>"),
       R"({"elements":15,"ids":2,"references":0,"polygons":2,"interiors":1,"positions":12,"attributes":0})"},
      {"dimension-after-an-identifier",
       polygon("<gml:exterior><gml:LinearRing gml:id=\"r1\" srsDimension=\"2\"><gml:posList>0 0 1 0 1 1 0 0"
               "</gml:posList></gml:LinearRing></gml:exterior>"),
       R"({"elements":15,"ids":3,"references":0,"polygons":2,"interiors":1,"positions":12,"attributes":0})"},
      {"dimension-of-the-polygon-after-an-identifier",
       "<gml:Polygon gml:id=\"p1\" srsDimension=\"2\"><gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0"
       "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>",
       R"({"elements":15,"ids":3,"references":0,"polygons":2,"interiors":1,"positions":12,"attributes":0})"},
      {"bad-dimension-after-an-identifier",
       "<gml:Polygon gml:id=\"p1\"><gml:exterior><gml:LinearRing gml:id=\"r1\" srsDimension=\"4\">" + ring3 +
           "</gml:LinearRing></gml:exterior></gml:Polygon>",
       "error: only coordinate dimensions 2 and 3 are supported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Row polygon first and `earlier` after, so `earlier` is walked before the polygon tested and
    // its names are met first.
    EXPECT_EQ(report_or_error(check(row.polygon + earlier, structural())), row.expected);
  }
}

// City object `i` of the large models: a building (with the
// attributes `building`) whose multi-surface (with the attributes `surface`)
// holds one polygon of the ring `list`, then `extra`.
std::string city_object(int i, const std::string& list, const std::string& extra, const std::string& building = "",
                        const std::string& surface = "") {
  // Every city object has the ids b<i>, m<i> and p<i>, so refer("m...") or refer("p...") can point
  // at any other object.
  const std::string n = std::to_string(i);
  return "<core:cityObjectMember><bldg:Building gml:id=\"b" + n + "\"" + building +
         "><bldg:lod2MultiSurface><gml:MultiSurface" + surface + " gml:id=\"m" + n +
         "\"><gml:surfaceMember><gml:Polygon gml:id=\"p" + n + "\"><gml:exterior><gml:LinearRing><gml:posList>" + list +
         "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></gml:surfaceMember>" + extra +
         "</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>";
}

// A surface member that refers to the polygon `id`.
std::string refer(const std::string& id) { return "<gml:surfaceMember xlink:href=\"#" + id + "\"/>"; }

// A model of six hundred city objects gives one outcome, errors and limits
// included, whether the checks run as the walk meets each element, over
// the walk list asked for, or after a read as read_citygml reads.
TEST(ValidateTest, ManyCityObjectsGiveOneOutcomeOnEveryPath) {
  // 600 objects, so references between far-apart objects cross most of the walk.
  constexpr int kObjects = 600;
  // Closed rings of four positions: eight numbers for a flat ring, twelve otherwise. A flat ring
  // fits only where dimension 2 is in force.
  const auto ring = [](bool flat) {
    return std::string(flat ? "0 0 1 0 1 1 0 0" : "0 0 0 1 0 0 1 1 0 0 0 0");
  };
  // City object `i`, with `extra` inside its multi-surface.
  const auto object = [&](int i, const std::string& extra, bool flat, const std::string& building = "",
                          const std::string& list = "") {
    // An empty `list` keeps the ring; a given one, such as an open ring, replaces it.
    return city_object(i, list.empty() ? ring(flat) : list, extra, building);
  };
  struct Change {
    int at;
    std::string extra;
    std::string building = "";
    std::string list = "";
  };
  struct Row {
    const char* name;
    std::vector<Change> changes;
    std::string root_attributes = "";
    bool flat = false;
    std::uint32_t max_depth = 64;
    const char* error = nullptr;  // null: passes
  };
  std::vector<Change> chain;
  // Each object refers to the one fifty before it, walked after it.
  for (int i = 50; i < kObjects; i += 50) chain.push_back({i, refer("m" + std::to_string(i - 50))});
  // Four positions whose last differs from the first, so the ring is not closed.
  const std::string open = "0 0 0 1 0 0 1 1 0 0 1 0";
  // max_depth 12 is too short for the chain, and 64 is not. The duplicate m500 sits inside object
  // 20, far from object 500. Between the open ring in object 590 and srsDimension 4 on building 5,
  // the dimension error wins because it is a walk error. Flat rings of eight numbers fail under
  // the default dimension 3 and pass once the root says 2. The root's gml:id is both checked and
  // resolvable.
  const std::vector<Row> rows = {
      {"plain", {}},
      {"references-far-apart", {{3, refer("p550")}, {590, refer("m0")}}},
      {"chain", chain, "", false, 64},
      {"chain-past-max-depth", chain, "", false, 12, "GML reference depth"},
      {"cycle-far-apart", {{3, refer("m550")}, {550, refer("m3")}}, "", false, 64,
       "cyclic GML geometry reference"},
      {"unresolved", {{300, refer("nothing")}}, "", false, 64, "unresolved internal GML reference"},
      {"duplicate-far-apart", {{20, "<gml:MultiSurface gml:id=\"m500\"/>"}}, "", false, 64, "duplicate gml:id"},
      {"open-rings-early-and-late", {{10, "", "", open}, {590, "", "", open}}, "", false, 64,
       "LinearRing must be closed and contain at least four positions"},
      {"walk-error-after-check-error", {{590, "", "", open}, {5, "", " srsDimension=\"4\""}}, "", false, 64,
       "only coordinate dimensions 2 and 3 are supported"},
      {"flat-lists-in-a-3d-model", {}, "", true, 64, "GML coordinate dimension mismatch"},
      {"flat-model", {}, " srsDimension=\"2\"", true},
      {"bad-root-identifier", {}, " gml:id=\"1root\"", false, 64, "invalid gml:id"},
      {"root-identifier-referred-to", {{250, refer("root")}}, " gml:id=\"root\""},
      {"bad-identifier-late", {{0, "<gml:MultiSurface gml:id=\"1x\"/>"}}, "", false, 64, "invalid gml:id"},
  };
  // Two results match when both pass with equal reports or both fail with equal errors.
  const auto same = [](const velmox_core::Result<ValidationReport>& a,
                       const velmox_core::Result<ValidationReport>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a ? *a == *b : a.error() == b.error();
  };
  // Builds the whole model text; when several changes name one object, the last one listed wins.
  const auto text_of = [&](const Row& row) {
    std::string inner;
    for (int i = 0; i < kObjects; ++i) {
      const Change* change = nullptr;
      for (const Change& c : row.changes) {
        if (c.at == i) change = &c;
      }
      inner += change != nullptr ? object(i, change->extra, row.flat, change->building, change->list)
                                 : object(i, "", row.flat);
    }
    // kRootOpen without its closing '>' lets the row's root attributes join the root start tag.
    return testing::kRootOpen.substr(0, testing::kRootOpen.size() - 1) + row.root_attributes + ">" + inner +
           "</core:CityModel>";
  };
  const auto parse = [](const std::string& text) {
    auto doc = xml::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {});
    EXPECT_TRUE(doc) << doc.error().display();
    // A failed parse is already reported above; the default document only lets the row run on.
    return doc ? std::move(*doc) : native::CityGmlDocument{};
  };
  // As read_citygml reads: the tree's lists and texts in a storage, its
  // strings known to be checked by the parse.
  const auto as_read = [](const std::string& text, const ValidationOptions& o,
                          const velmox_core::ReadOptions& read = {}) -> velmox_core::Result<ValidationReport> {
    native::TreeStorage storage;
    storage.hold_texts = true;
    storage.single_on_heap = true;
    auto doc = xml::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, read, xml::Texts::All,
                          &storage);
    if (!doc) return std::unexpected(std::move(doc).error());
    return validate(*doc, o, Strings::Checked);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = text_of(row);
    const auto doc = parse(text);
    ValidationOptions o = structural();
    o.limits.max_depth = row.max_depth;
    std::vector<WalkEntry> walk;
    // Three paths: validation that checks strings, the same handing back its walk, and a read
    // through storage that skips the character test.
    const auto checked = validate(doc, o);
    EXPECT_TRUE(same(checked, validate(doc, o, Strings::Check, &walk)));
    EXPECT_TRUE(same(as_read(text, o), checked));
    // Both sides become either the error text or "passes", so a pass never compares equal to an
    // error.
    EXPECT_EQ(checked ? std::string("passes") : checked.error().text(), row.error != nullptr ? row.error : "passes");
  }
  // Each limit, one below what the model with references needs.
  const std::string text = text_of(rows[2]);
  const auto doc = parse(text);
  std::vector<WalkEntry> walk;
  const auto needs = validate(doc, structural());
  ASSERT_TRUE(needs);
  struct Tight {
    const char* name;
    std::function<void(velmox_core::Limits&)> set;
    const char* error;
  };
  // Elements and positions are one below the chain model's report, and decoded bytes are a quarter
  // of the text's size. Every path must fail on that limit with the same error.
  const std::vector<Tight> tight = {
      {"elements", [&](velmox_core::Limits& l) { l.max_objects = needs->elements - 1; }, "CityGML tree nodes"},
      {"positions", [&](velmox_core::Limits& l) { l.max_total_vertices = needs->positions - 1; },
       "GML total positions"},
      {"decoded", [&](velmox_core::Limits& l) { l.max_decompressed_bytes = text.size() / 4; }, "XML decoded bytes"},
  };
  for (const Tight& t : tight) {
    SCOPED_TRACE(t.name);
    ValidationOptions o = structural();
    t.set(o.limits);
    const auto checked = validate(doc, o);
    EXPECT_TRUE(same(checked, validate(doc, o, Strings::Check, &walk)));
    EXPECT_TRUE(same(as_read(text, o), checked));
    EXPECT_EQ(checked ? std::string("passes") : checked.error().text(), t.error);
  }
  // A parse error late in a model that would fail validation early is the
  // error.
  std::string broken = text_of(rows[7]);
  broken.insert(broken.size() - 400, "<gml:x a=\"1\" a=\"2\"/>");
  const std::string truncated = text.substr(0, text.size() - 20);
  for (const std::string& bad : {broken, truncated}) {
    const auto alone = xml::parse({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()}, {});
    ASSERT_FALSE(alone);
    const auto read = as_read(bad, structural());
    ASSERT_FALSE(read);
    // The read must give the parse's error, not the validation error the open rings would bring.
    EXPECT_EQ(read.error(), alone.error());
  }
  // A parse limit met late in the model.
  velmox_core::ReadOptions small;
  // max_objects equal to the element count that validation reports is too few for the parse, as
  // the ASSERT below shows, and the read must stop with the parse's own error.
  small.limits.max_objects = needs->elements;
  const auto limited = xml::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, small);
  ASSERT_FALSE(limited);
  const auto read = as_read(text, structural(), small);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), limited.error());
}

// The search follows the edges of an identifier from the last found to the
// first (its own reference first, then those of what it holds), so that of
// a cycle and a path past max_depth, the one met first is the error; an
// element with a gml:id that is not a GML element holds nothing for the
// identifier above it, and starts no search of its own.
TEST(ValidateTest, ReferenceSearchOrder) {
  // A MultiSurface with id `id`, an xlink:href to `href` when one is given, and `inner` as its
  // content.
  const auto surface = [](const std::string& id, const std::string& href, const std::string& inner = "") {
    const std::string open = "<gml:MultiSurface gml:id=\"" + id + "\"" + (href.empty() ? "" : " xlink:href=\"#" + href + "\"");
    return inner.empty() ? open + "/>" : open + ">" + inner + "</gml:MultiSurface>";
  };
  const auto member = [](const std::string& inner) { return "<gml:surfaceMember>" + inner + "</gml:surfaceMember>"; };
  // b1 refers to b2 and b2 to b3: a chain of three.
  const std::string chain = surface("b1", "b2") + surface("b2", "b3") + surface("b3", "");
  // Five multi-surfaces held one inside another, a to e, with no references.
  const std::string nested = surface("a", "", surface("b", "", surface("c", "", surface("d", "", surface("e", "")))));
  struct Row {
    const char* name;
    std::string inner;
    std::uint32_t max_depth;
    const char* error;  // null: passes
  };
  // With max_depth 4, both a cycle and an over-long chain are reachable; the error named shows
  // which edges are followed first. A Building with a gml:id cuts what a surface holds, so a
  // reference from inside it back to a is no cycle. A surface inside it still starts its own
  // search and finds t and t2 referring to each other. Nested to e, the five surfaces reach depth
  // 6, which max_depth 6 allows.
  const std::vector<Row> rows = {
      {"held-cycle-searched-first", surface("b", "b1") + chain + surface("a", "b", member(surface("c", "a"))), 4,
       "cyclic GML geometry reference"},
      {"held-chain-searched-first",
       surface("x", "a") + surface("d", "b1") + chain + surface("a", "x", member(surface("d0", "d"))), 4,
       "GML reference depth"},
      {"nothing-held-past-another-identifier",
       surface("a", "", member("<bldg:Building gml:id=\"u\"><q xlink:href=\"#a\"/></bldg:Building>")), 64, nullptr},
      {"start-past-another-identifier",
       surface("a", "", member("<bldg:Building gml:id=\"u\">" + surface("t", "t2") + "</bldg:Building>")) +
           surface("t2", "t"),
       64, "cyclic GML geometry reference"},
      {"held-surface-refers-back", surface("a", "", member(surface("c", "", "<gml:surfaceMember xlink:href=\"#a\"/>"))),
       64, "cyclic GML geometry reference"},
      // Identifiers held one in another down to the deepest level the walk
      // allows make a path shorter than max_depth; a reference lengthens it.
      {"nested-identifiers-at-the-depth-cap", nested, 6, nullptr},
      {"nested-identifiers-and-a-reference-elsewhere", nested + surface("r", "a"), 6, nullptr},
      {"nested-identifiers-lengthened-by-a-reference",
       surface("z", "", surface("y", "")) +
           surface("a", "", surface("b", "", surface("c", "", surface("d", "", surface("e", "z"))))),
       6, "GML reference depth"},
      {"nested-identifiers-closed-by-a-reference",
       surface("a", "", surface("b", "", surface("c", "", surface("d", "", surface("e", "a"))))), 6,
       "cyclic GML geometry reference"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ValidationOptions o = structural();
    o.limits.max_depth = row.max_depth;
    const auto r = check(row.inner, o);
    // The outcome becomes one string, either the error text or "passes".
    EXPECT_EQ(r ? std::string("passes") : r.error().text(), row.error != nullptr ? row.error : "passes");
  }
}

// The checks of each element run in walk order, as the walk comes to it;
// an error of the walk itself (limits, dimensions) still comes before the
// error of any check, wherever the two lie.
TEST(ValidateTest, WalkErrorsComeBeforeCheckErrors) {
  // An integer attribute whose value q is not a number, an error the checks would find.
  const std::string bad_generic = "<gen:intAttribute name=\"n\"><gen:value>q</gen:value></gen:intAttribute>";
  struct Row {
    const char* name;
    std::string inner;
    std::uint32_t max_depth;
    std::uint64_t max_objects;
    ErrorKind kind;
    const char* text;
    const char* at;  // where the error is, null for no offset
  };
  // srsDimension 4 is the error on either side of the empty polygon. Among check errors, the first
  // in walk order wins, which is the element placed last. With max_depth 3, z sits at depth 4.
  // With max_objects 6, the root, four e, the pos and its text make 7 nodes. At 7 the walk passes,
  // and a pos of two numbers under dimension 3 is the error.
  const std::vector<Row> rows = {
      {"check-then-dimension", "<a srsDimension=\"4\"/><gml:Polygon/>", 64, 1000, ErrorKind::InvalidData,
       "only coordinate dimensions 2 and 3 are supported", "<a "},
      {"dimension-then-check", "<gml:Polygon/><a srsDimension=\"4\"/>", 64, 1000, ErrorKind::InvalidData,
       "only coordinate dimensions 2 and 3 are supported", "<a "},
      {"first-check-in-walk-order", "<gml:Polygon/><gml:MultiSurface gml:id=\"1x\"/>", 64, 1000,
       ErrorKind::InvalidData, "invalid gml:id", "<gml:MultiSurface"},
      {"first-check-in-walk-order-again", "<gml:MultiSurface gml:id=\"1x\"/><gml:Polygon/>", 64, 1000,
       ErrorKind::InvalidData, "polygon has no exterior", "<gml:Polygon"},
      {"check-then-depth", "<x><y><z/></y></x>" + bad_generic, 3, 1000, ErrorKind::LimitExceeded,
       "CityGML elements/depth", nullptr},
      {"check-then-nodes", "<e/><e/><e/><e/><gml:pos>1 2</gml:pos>", 64, 6, ErrorKind::LimitExceeded,
       "CityGML tree nodes", nullptr},
      {"check-alone", "<e/><e/><e/><e/><gml:pos>1 2</gml:pos>", 64, 7, ErrorKind::InvalidData,
       "GML coordinate dimension mismatch", "<gml:pos"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ValidationOptions o = structural();
    o.limits.max_depth = row.max_depth;
    o.limits.max_objects = row.max_objects;
    // Every row names an error, so expect_outcome never takes its pass branch here.
    ASSERT_NE(row.text, nullptr);
    expect_outcome(check(row.inner, o), row.kind, row.text, row.inner, row.at);
  }
}

TEST(ValidateTest, ReferenceChainLongerThanMaxDepth) {
  // g0 -> g1 -> ... -> g9 through xlink:href on GML elements.
  std::string inner;
  // Ten empty multi-surfaces g0 to g9, each but the last referring to the next: ten identifiers in
  // one chain.
  for (int i = 0; i < 10; ++i) {
    inner += "<gml:MultiSurface gml:id=\"g" + std::to_string(i) + "\"";
    if (i < 9) inner += " xlink:href=\"#g" + std::to_string(i + 1) + "\"";
    inner += "/>";
  }
  ValidationOptions o = structural();
  o.limits.max_depth = 10;
  // max_depth 10 holds the whole chain of ten.
  EXPECT_TRUE(check(inner, o));
  o.limits.max_depth = 9;
  const auto r = check(inner, o);
  // Walk order takes g9 first (it finishes alone), then g8 ... so each start
  // meets finished identifiers; with starts in walk order the chain is
  // never followed past its finished tail.
  EXPECT_TRUE(r) << r.error().display();
  // Starting at the head of the chain: document order of the walk reversed.
  std::string reversed;
  // The same chain in reverse document order, so the walk meets the head g0 first and must follow
  // all ten.
  for (int i = 9; i >= 0; --i) {
    reversed += "<gml:MultiSurface gml:id=\"g" + std::to_string(i) + "\"";
    if (i < 9) reversed += " xlink:href=\"#g" + std::to_string(i + 1) + "\"";
    reversed += "/>";
  }
  const auto deep = check(reversed, o);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), Error::limit("GML reference depth"));
}

TEST(ValidateTest, TypedGenericAttributes) {
  struct Row {
    const char* kind;
    const char* value;  // null: no gen:value child
    bool ok;
  };
  // Integers accept surrounding spaces, a plus sign and the lowest 64-bit value; they reject one
  // above the largest, a decimal, an empty value and "+-1". A double that overflows fails, and one
  // with a trailing UTF-8 no-break space passes. nan is refused for a measure. String, date and
  // uri values may be empty. A null value writes an <x/> child in place of gen:value.
  const Row rows[] = {
      {"intAttribute", " 42 ", true},     {"intAttribute", "+7", true},
      {"intAttribute", "-9223372036854775808", true},
      {"intAttribute", "4.2", false},     {"intAttribute", "", false},
      {"intAttribute", "9223372036854775808", false}, {"intAttribute", "+-1", false},
      {"doubleAttribute", "1e400", false}, {"doubleAttribute", " 2.5\xC2\xA0", true},
      {"measureAttribute", "nan", false}, {"stringAttribute", "", true},
      {"dateAttribute", "", true},       {"uriAttribute", "", true},
      {"intAttribute", nullptr, false},
  };
  for (const Row& row : rows) {
    const std::string inner = std::string("<gen:") + row.kind + " name=\"n\">" +
                              (row.value ? std::string("<gen:value>") + row.value + "</gen:value>" : "<x/>") +
                              "</gen:" + row.kind + ">";
    SCOPED_TRACE(inner);
    const auto r = check(inner, structural());
    if (row.ok) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->attributes, 1u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), row.value ? "invalid typed generic attribute" : "generic attribute has no value");
    // The attribute element is the root's first child, so it starts right after kRootOpen.
    EXPECT_EQ(r.error().offset(), testing::kRootOpen.size());
  }
  // A string attribute may hold an empty value, but not lack its gen:value child altogether.
  const auto empty = check("<gen:stringAttribute name=\"n\"/>", structural());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "generic attribute has no value");
}

TEST(ValidateTest, CirclesAndTotalPositions) {
  // gml:coordinates tuples are split by commas and spaces: three two-number positions pass.
  EXPECT_TRUE(check("<gml:Circle><gml:coordinates>1,0 0,1 -1,0</gml:coordinates></gml:Circle>", structural()));
  const auto four =
      check("<gml:Circle><gml:pos>1 0 0</gml:pos><gml:pos>0 1 0</gml:pos><gml:pos>-1 0 0</gml:pos>"
            "<gml:pos>0 -1 0</gml:pos></gml:Circle>",
            structural());
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().text(), "GML Circle requires three positions");
  ValidationOptions o = structural();
  o.limits.max_total_vertices = 5;
  // Each posList has nine numbers, three positions at dimension 3, six in total: 5 is one short
  // and 6 is enough.
  const std::string two_lists = "<gml:posList>1 2 3 4 5 6 7 8 9</gml:posList><gml:posList>1 2 3 4 5 6 7 8 9</gml:posList>";
  const auto r = check(two_lists, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("GML total positions"));
  o.limits.max_total_vertices = 6;
  EXPECT_TRUE(check(two_lists, o));
}

// Validation that keeps the polygons it reads for the import and validation
// that only checks them give the same report, or the same error.
TEST(ValidateTest, KeepingPolygonsChangesNoOutcome) {
  // A closed square of side 4, five three-dimensional positions.
  const std::string square =
      "<gml:exterior><gml:LinearRing><gml:posList>0 0 0 4 0 0 4 4 0 0 4 0 0 0 0</gml:posList></gml:LinearRing>"
      "</gml:exterior>";
  // A closed two-dimensional hole of four positions under its own srsDimension.
  const std::string hole =
      "<gml:interior><gml:LinearRing srsDimension=\"2\"><gml:pos>1 1</gml:pos><gml:pos>1 2</gml:pos>"
      "<gml:pos>2 2</gml:pos><gml:pos>1 1</gml:pos></gml:LinearRing></gml:interior>";
  // The last position 1 1 1 differs from the first, 1 1 0, so the ring is not closed.
  const std::string open_hole =
      "<gml:interior><gml:LinearRing><gml:posList>1 1 0 1 2 0 2 2 0 1 1 1</gml:posList></gml:LinearRing>"
      "</gml:interior>";
  ValidationOptions few = structural();
  // The last row has 5 + 4 + 5 = 14 positions, one more than this allows.
  few.limits.max_total_vertices = 13;
  struct Row {
    const char* name;
    std::string inner;
    ValidationOptions options;
  };
  const std::vector<Row> rows = {
      {"holes", "<bldg:Building><gml:Polygon>" + square + hole + hole + "</gml:Polygon><gml:Polygon>" + square +
                    "</gml:Polygon></bldg:Building>",
       structural()},
      {"geometry-checked", "<gml:Polygon srsDimension=\"3\">" + square + hole + "</gml:Polygon>", ValidationOptions{}},
      {"open-hole-second", "<gml:Polygon>" + square + "</gml:Polygon><gml:Polygon>" + square + open_hole +
                               "</gml:Polygon>",
       structural()},
      {"bad-number", "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 4 0 0 4 4 . 0 0 0"
                     "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>",
       structural()},
      {"total-positions-in-rings", "<gml:Polygon>" + square + hole + "</gml:Polygon><gml:Polygon>" + square +
                                       "</gml:Polygon>",
       few},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto doc = document(row.inner);
    const auto checked = validate(doc, row.options);
    std::vector<WalkEntry> walk;
    // Room of 2^30 keeps every polygon, so keeping differs from plain validation only in what it
    // stores.
    coordinates::KeptPolygons kept(std::uint64_t{1} << 30);
    coordinates::ElementsById ids;
    // Same options as plain validation, with the walk, the kept polygons and the identifier table
    // as extra outputs.
    const auto keeping = coordinates::validate_keeping(doc, row.options, Strings::Check, &walk, &kept, &ids);
    ASSERT_EQ(checked.has_value(), keeping.has_value());
    if (checked) {
      EXPECT_EQ(*checked, *keeping);
    } else {
      EXPECT_EQ(checked.error(), keeping.error());
    }
  }
  // The rows give what they are meant to.
  const ValidationReport holes{22, 0, 0, 2, 2, 18, 0};
  EXPECT_EQ(validate(document(rows[0].inner), structural()), holes);
  EXPECT_EQ(validate(document(rows[2].inner), structural()).error().text(),
            "LinearRing must be closed and contain at least four positions");
  EXPECT_EQ(validate(document(rows[4].inner), few).error(), Error::limit("GML total positions"));
}

// What the import takes from validation.
struct ForImport {
  // The report or first error that validate_keeping gives.
  velmox_core::Result<ValidationReport> report;
  std::vector<WalkEntry> walk;
  coordinates::ElementsById ids;
  std::vector<std::optional<native::Polygon>> kept;  // by walk entry, for the polygons
  // What room the kept polygons left after validation.
  std::uint64_t room_left = 0;
};

ForImport for_import(const native::CityGmlDocument& doc, const ValidationOptions& o, std::uint64_t room) {
  ForImport out;
  // Only polygons that fit in `room` are kept; take gives an empty optional for the rest.
  coordinates::KeptPolygons kept(room);
  out.report = coordinates::validate_keeping(doc, o, Strings::Checked, &out.walk, &kept, &out.ids);
  out.room_left = kept.room();
  // Taken in the reverse of walk order, as the import takes them.
  for (auto entry = out.walk.rbegin(); entry != out.walk.rend(); ++entry) {
    // Only GML polygons were kept, so only they are taken, one entry of `kept` each.
    if (entry->element->name.is(native::ns::kGml, "Polygon")) {
      out.kept.push_back(kept.take(*entry->element, entry->dimension));
    }
  }
  return out;
}

// Each gml:id of the walk leads to its element in `ids`, which holds no
// other identifier.
void expect_ids_lead_to_elements(const std::vector<WalkEntry>& walk, const coordinates::ElementsById& ids) {
  // Counts the walk entries with a gml:id, so an `ids` holding any extra identifier fails the size
  // check.
  std::size_t with_id = 0;
  for (const WalkEntry& entry : walk) {
    const native::Chars* id = entry.element->attribute(native::ns::kGml, "id");
    if (id == nullptr) continue;
    ++with_id;
    EXPECT_EQ(ids.find(*id), entry.element) << std::string_view(*id);
  }
  EXPECT_EQ(ids.size(), with_id);
  // An identifier absent from the model must give null rather than some element.
  EXPECT_EQ(ids.find("no such id"), nullptr);
}

// `text` with its city objects repeated `copies` times, each copy's gml:id
// values and the references to them made its own by a prefix.
std::string repeat_objects(const std::string& text, int copies) {
  // From the '<' that opens the first cityObjectMember tag, prefix included, to the end of the
  // last closing tag: the span of all the city objects.
  const std::size_t first = text.rfind('<', text.find("cityObjectMember"));
  const std::string close = "cityObjectMember>";
  const std::size_t last = text.rfind(close) + close.size();
  const std::string objects = text.substr(first, last - first);
  std::string out = text.substr(0, first);
  for (int k = 0; k < copies; ++k) {
    const std::string prefix = "c" + std::to_string(k) + "_";
    for (std::size_t at = 0; at < objects.size();) {
      // The next identifier or internal reference after `at`. A find that fails gives npos, which
      // is above any position, so std::min picks the other; both failing ends the copy.
      const std::size_t id = objects.find("gml:id=\"", at);
      const std::size_t href = objects.find("href=\"#", at);
      const std::size_t next = std::min(id, href);
      if (next == std::string::npos) {
        out.append(objects, at);
        break;
      }
      // Skips past `gml:id="` (8 characters) or `href="#` (7), so the prefix lands right before
      // the value. gml:id="b1" becomes gml:id="c0_b1", and href="#b1" becomes href="#c0_b1".
      const std::size_t end = next + (next == id ? 8 : 7);
      out.append(objects, at, end - at);
      out += prefix;
      at = end;
    }
  }
  // Everything after the last city object, the closing root tag included, follows the copies.
  out.append(text, last);
  return out;
}

// Corpus files whose city objects are repeated a few hundred times: each
// gml:id leads to its element in what the import takes from validation.
TEST(ValidateTest, EachIdLeadsToItsElement) {
  const std::filesystem::path root = VELMOX_TESTDATA_DIR;
  const char* const files[] = {
      "citygml/buildings/libcitygml_b1_lod2_cs_w_sem.gml",          // references
      "citygml/buildings/tumgis_CityGML_v2.gml",                    // references
      "citygml/buildings/plateau_64413325_bldg_6697_op.gml",        // many objects
      "citygml/vegetation/plateau_tsukuba_54401008_veg_6697_op.gml",  // many ids per object
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::vector<std::uint8_t> bytes = testing::read_file(root / file);
    ASSERT_FALSE(bytes.empty());
    const std::string original(bytes.begin(), bytes.end());
    // Each city object has a start and an end tag.
    int objects = 0;
    for (std::size_t at = 0; (at = original.find("cityObjectMember>", at)) != std::string::npos; ++at) ++objects;
    ASSERT_GE(objects, 2);
    // With start and end tags counted, the tag count is twice the objects, so 2 * 260 / objects +
    // 1 copies give over 260 objects. For example, 10 tags are five objects, giving 53 copies and
    // 265 objects.
    const std::string text = repeat_objects(original, 2 * 260 / objects + 1);
    auto doc = xml::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {});
    ASSERT_TRUE(doc) << doc.error().display();
    // for_import validates with Strings::Checked, as fits a tree that came from the parser.
    const ForImport got = for_import(*doc, structural(), std::uint64_t{1} << 30);
    ASSERT_TRUE(got.report) << got.report.error().display();
    EXPECT_GT(got.report->ids, 260u);
    expect_ids_lead_to_elements(got.walk, got.ids);
  }
}

// A model of many city objects walked for the import: the report or the
// first error are those of `validate`, the walk list is that of
// `elements`, each gml:id leads to its element, and every polygon is kept
// as it reads; with room for only some, the first in walk order are kept.
TEST(ValidateTest, ImportWalkOfManyCityObjects) {
  constexpr int kObjects = 700;
  // A closed ring of four positions, like the flat one below, so each object holds exactly four
  // positions.
  const std::string ring = "0 0 0 1 0 0 1 1 0 0 0 0";
  const std::string open = "0 0 0 1 0 0 1 1 0 0 1 0";
  const auto object = [&](int i, const std::string& extra, const std::string& list) {
    // Every tenth object's polygon is flat, under a dimension of its own.
    const bool flat = i % 10 == 3;
    return city_object(i, !list.empty() ? list : flat ? std::string("0 0 1 0 1 1 0 0") : ring, extra, "",
                       flat ? " srsDimension=\"2\"" : "");
  };
  struct Change {
    int at;
    std::string extra;
    std::string list = "";
  };
  struct Row {
    const char* name;
    std::vector<Change> changes;
    std::function<void(velmox_core::Limits&)> limit = nullptr;
    const char* error = nullptr;  // null: passes
  };
  std::vector<Change> chain;
  // Objects 50 to 650 each refer to the one fifty before: twelve references in one chain, walked
  // from its head.
  for (int i = 50; i < kObjects; i += 50) chain.push_back({i, refer("m" + std::to_string(i - 50))});
  // A surfaceMember referring to building b401 passes. 700 objects of four positions need 2800,
  // one more than allowed. Nine elements per object already exceed 4900 nodes. The decoded text
  // runs past 100000 bytes.
  const std::vector<Row> rows = {
      {"plain", {}},
      {"references-far-apart", {{3, refer("p650")}, {690, refer("m0")}, {400, refer("b401")}}},
      {"chain", chain},
      {"chain-past-max-depth", chain, [](velmox_core::Limits& l) { l.max_depth = 12; }, "GML reference depth"},
      {"cycle-far-apart", {{3, refer("m650")}, {650, refer("m3")}}, nullptr, "cyclic GML geometry reference"},
      {"unresolved", {{300, refer("nothing")}}, nullptr, "unresolved internal GML reference"},
      {"duplicate-far-apart", {{20, "<gml:MultiSurface gml:id=\"m600\"/>"}}, nullptr, "duplicate gml:id"},
      // The last objects are walked first: of two problems, the one in the
      // later object is the error.
      {"two-problems", {{10, "<gml:MultiSurface gml:id=\"1x\"/>"}, {680, "", open}}, nullptr,
       "LinearRing must be closed and contain at least four positions"},
      {"positions-one-short", {}, [](velmox_core::Limits& l) { l.max_total_vertices = kObjects * 4 - 1; },
       "GML total positions"},
      {"elements-one-short", {}, [](velmox_core::Limits& l) { l.max_objects = kObjects * 7; }, "CityGML tree nodes"},
      {"decoded-bytes", {}, [](velmox_core::Limits& l) { l.max_decompressed_bytes = 100000; }, "XML decoded bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string inner;
    for (int i = 0; i < kObjects; ++i) {
      const Change* change = nullptr;
      for (const Change& c : row.changes) {
        if (c.at == i) change = &c;
      }
      inner += change != nullptr ? object(i, change->extra, change->list) : object(i, "", "");
    }
    const auto doc = document(inner);
    ValidationOptions o = structural();
    if (row.limit) row.limit(o.limits);
    const ForImport got = for_import(doc, o, std::uint64_t{1} << 30);
    // Plain validation of the same tree, which the import walk must match.
    const auto plain = validate(doc, o);
    ASSERT_EQ(got.report ? std::string("passes") : got.report.error().text(),
              row.error != nullptr ? row.error : "passes");
    ASSERT_EQ(plain.has_value(), got.report.has_value());
    if (!got.report) {
      EXPECT_EQ(plain.error(), got.report.error());
      continue;
    }
    EXPECT_EQ(*plain, *got.report);
    // The import's walk must equal, entry by entry and dimension by dimension, what elements lists
    // alone.
    const auto listed = elements(doc.root, o.limits);
    ASSERT_TRUE(listed);
    ASSERT_EQ(got.walk.size(), listed->size());
    for (std::size_t i = 0; i < listed->size(); ++i) {
      const WalkEntry& a = got.walk[i];
      const WalkEntry& b = (*listed)[i];
      ASSERT_TRUE(a.element == b.element && a.dimension == b.dimension) << "entry " << i;
    }
    // Each identifier is counted once in the report and held once in `ids`.
    EXPECT_EQ(got.ids.size(), got.report->ids);
    expect_ids_lead_to_elements(got.walk, got.ids);
    // Every polygon kept, as it reads, taken in the reverse of walk order.
    std::size_t k = 0;
    for (auto entry = got.walk.rbegin(); entry != got.walk.rend(); ++entry) {
      if (!entry->element->name.is(native::ns::kGml, "Polygon")) continue;
      ASSERT_LT(k, got.kept.size());
      ASSERT_TRUE(got.kept[k].has_value()) << "polygon " << k;
      // The polygon read again without keeping gives what it must have been kept as.
      const auto read = coordinates::polygon(*entry->element, entry->dimension, o.limits, nullptr);
      ASSERT_TRUE(read);
      EXPECT_EQ(*got.kept[k], *read) << "polygon " << k;
      ++k;
    }
    EXPECT_EQ(k, got.kept.size());
  }
  // Room for only some of the polygons: the first in walk order (the last
  // objects) while the room lasts (the polygons take the same room each).
  std::string inner;
  // With indexes multiplied by ten, i % 10 == 3 never holds, so every polygon is three-dimensional
  // and takes the same room.
  for (int i = 0; i < kObjects; ++i) inner += object(i * 10, "", "");  // all of one dimension
  const auto doc = document(inner);
  const ForImport all = for_import(doc, structural(), std::uint64_t{1} << 30);
  // The room one polygon takes: all room used, divided by 700.
  const std::uint64_t each = ((std::uint64_t{1} << 30) - all.room_left) / kObjects;
  // Room for 233 polygons and half of one more, so 233 are kept and each / 2 is left.
  const std::uint64_t room = each * (kObjects / 3) + each / 2;
  const ForImport some = for_import(doc, structural(), room);
  const auto count = [](const ForImport& f) {
    return std::count_if(f.kept.begin(), f.kept.end(), [](const auto& p) { return p.has_value(); });
  };
  EXPECT_EQ(count(all), kObjects);
  EXPECT_EQ(count(some), kObjects / 3);
  EXPECT_EQ(some.room_left, each / 2);
  // Taken in the reverse of walk order: the kept ones come last.
  EXPECT_FALSE(some.kept[kObjects - kObjects / 3 - 1].has_value());
  EXPECT_TRUE(some.kept[kObjects - kObjects / 3].has_value());
  EXPECT_EQ(some.walk.size(), all.walk.size());
}

TEST(ValidateTest, HostileDepthInMemory) {
  native::CityGmlDocument doc{Element::create(native::ns::kCore, "CityModel")};
  Element* at = &doc.root;
  for (int i = 0; i < 100000; ++i) {
    at->push(Element::create("", "a"));
    at = &native::get<Element>(at->children.back().v);
  }
  ValidationOptions o;
  // A max_depth far beyond the 100000 levels, yet the walk's own cap still refuses the tree.
  o.limits.max_depth = 4000000000u;
  const auto r = validate(doc, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::limit("CityGML elements/depth"));
  // Copies and teardown do not recurse either.
  native::CityGmlDocument copy = doc;
  EXPECT_EQ(copy.root.children.size(), 1u);
  Element moved = std::move(copy.root);
  copy.root = moved;
}

// ---- geometry ----

using Ring = std::vector<std::array<double, 3>>;

// The six faces of the unit cube as closed rings of five corners. The bottom runs
// (0,0),(0,1),(1,1),(1,0), clockwise seen from above, so its normal points down and out. Every
// face is wound outward like this, so the shell passes unchanged.
const std::vector<Ring> kCubeFaces = {
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}},  // bottom
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}},  // top
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}},  // y = 0
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 1, 0}},  // y = 1
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}},  // x = 0
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}},  // x = 1
};

// std::to_string writes six decimals, so a coordinate reads as "1.000000"; the tests below search
// for that text.
std::string polygon_of(Ring ring, bool reversed, const std::string& id = "") {
  if (reversed) std::reverse(ring.begin(), ring.end());
  std::string s = "<gml:Polygon" + (id.empty() ? "" : " gml:id=\"" + id + "\"") +
                  "><gml:exterior><gml:LinearRing><gml:posList>";
  for (const auto& p : ring) s += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " ";
  return s + "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
}

struct Cube {
  // Per face, whether its ring is written backwards.
  std::vector<bool> reversed = std::vector<bool>(6, false);
  // Index of a face left out, or -1 for none.
  int missing = -1;
  // Index of a face written twice, or -1 for none.
  int doubled = -1;
};

// `boundary` picks exterior or interior as the shell's boundary element.
std::string shell_of(const Cube& c, const char* boundary = "exterior") {
  std::string s = std::string("<gml:") + boundary + "><gml:CompositeSurface>";
  for (int i = 0; i < 6; ++i) {
    if (i == c.missing) continue;
    const std::string face = "<gml:surfaceMember>" + polygon_of(kCubeFaces[i], c.reversed[i]) + "</gml:surfaceMember>";
    s += face;
    if (i == c.doubled) s += face;
  }
  return s + "</gml:CompositeSurface></gml:" + boundary + ">";
}

std::string solid_of(const std::string& shells) { return "<gml:Solid>" + shells + "</gml:Solid>"; }

std::vector<geometry::GeometryIssue> issues_of(const std::string& inner, ValidationOptions o = {}) {
  const auto doc = document(inner);
  const auto walk = elements(doc.root, o.limits);
  EXPECT_TRUE(walk);
  // inspect takes the walk list, while inspect_tree walks the tree itself, and both must agree.
  const auto r = geometry::inspect(*walk, o);
  EXPECT_TRUE(r) << r.error().display();
  // Gathered from the tree, the same.
  EXPECT_EQ(geometry::inspect_tree(doc.root, o), r);
  return r ? *r : std::vector<geometry::GeometryIssue>{};
}

std::vector<std::string> messages_of(const std::string& inner, ValidationOptions o = {}) {
  std::vector<std::string> out;
  // Code and message joined with ": ", as the constants below are written.
  for (const auto& i : issues_of(inner, o)) out.push_back(i.code + ": " + i.message);
  return out;
}

const std::string kEdges = "gml.solid_shell: shell edges must occur exactly twice with opposing directions";
const std::string kVolume = "gml.solid_shell: shell volume is degenerate or its orientation is reversed";

TEST(InspectTest, CubeShells) {
  EXPECT_TRUE(messages_of(solid_of(shell_of({}))).empty());
  Cube one;
  one.reversed[2] = true;
  // One reversed face runs its four edges the same way as its neighbours' edges.
  EXPECT_EQ(messages_of(solid_of(shell_of(one))), std::vector<std::string>{kEdges});
  Cube all;
  all.reversed.assign(6, true);
  // With every face reversed, each edge still meets its opposite, so only the enclosed volume's
  // sign shows the fault.
  EXPECT_EQ(messages_of(solid_of(shell_of(all))), std::vector<std::string>{kVolume});
  Cube missing;
  missing.missing = 3;
  // A missing face leaves the edges it shared used once.
  EXPECT_EQ(messages_of(solid_of(shell_of(missing))), std::vector<std::string>{kEdges});
  Cube doubled;
  doubled.doubled = 4;
  // A doubled face puts each of its edges in three faces.
  EXPECT_EQ(messages_of(solid_of(shell_of(doubled))),
            std::vector<std::string>{"gml.solid_shell: shell edge occurs more than twice"});
  // An interior shell must enclose a negative volume.
  EXPECT_EQ(messages_of(solid_of(shell_of({}) + shell_of({}, "interior"))), std::vector<std::string>{kVolume});
  // An interior shell wound the other way encloses a negative volume and passes.
  EXPECT_TRUE(messages_of(solid_of(shell_of({}) + shell_of(all, "interior"))).empty());
  // The finding carries the offset of the shell's boundary element.
  const std::string inner = solid_of(shell_of(all));
  const auto issues = issues_of(inner);
  ASSERT_EQ(issues.size(), 1u);
  // The finding points at the shell's exterior element, not at the solid or a face.
  EXPECT_EQ(issues[0].offset, testing::model(inner).find("<gml:exterior"));
}

// The cube's faces with x and y exchanged: the same cube written in a CRS
// whose first axis is latitude (northing, easting, height).
std::string swapped_shell_of(const Cube& c) {
  // Exchanging x and y mirrors each face and turns every ring's winding around, so the swapped
  // cube passes only where the CRS puts latitude first.
  std::vector<Ring> faces = kCubeFaces;
  for (Ring& ring : faces) {
    for (auto& p : ring) std::swap(p[0], p[1]);
  }
  std::string s = "<gml:exterior><gml:CompositeSurface>";
  for (int i = 0; i < 6; ++i) s += "<gml:surfaceMember>" + polygon_of(faces[i], c.reversed[i]) + "</gml:surfaceMember>";
  return s + "</gml:CompositeSurface></gml:exterior>";
}

std::string solid_in(const std::string& srs, const std::string& shells) {
  return "<gml:Solid srsName=\"" + srs + "\">" + shells + "</gml:Solid>";
}

std::string envelope_in(const std::string& srs) {
  return "<gml:boundedBy><gml:Envelope srsName=\"" + srs + "\"/></gml:boundedBy>";
}

TEST(InspectTest, ShellOrientationFollowsTheAxisOrderOfTheCrs) {
  Cube reversed;
  reversed.reversed.assign(6, true);
  const std::string geographic = "http://www.opengis.net/def/crs/EPSG/0/6697";
  const std::string projected = "EPSG:25832";
  const std::vector<std::string> none;
  const std::vector<std::string> volume{kVolume};
  struct Case {
    const char* name;
    std::string inner;
    std::vector<std::string> findings;
  };
  // A projected CRS takes the faces as written. Under the geographic CRS, the swapped faces pass
  // and the unswapped ones fail on volume. A solid without its own srsName takes the model
  // envelope's CRS. Inside a Building with its own envelope, that envelope wins over the model's
  // EPSG:25832. A srsName on the solid wins over any envelope, and with no CRS at all the faces
  // are taken as written.
  const Case cases[] = {
      {"projected cube", solid_in(projected, shell_of({})), none},
      {"projected cube reversed", solid_in(projected, shell_of(reversed)), volume},
      {"geographic cube", solid_in(geographic, swapped_shell_of({})), none},
      {"geographic cube reversed", solid_in(geographic, swapped_shell_of(reversed)), volume},
      // Easting-first coordinates under a latitude-first CRS enclose the
      // volume the wrong way round.
      {"geographic cube written easting first", solid_in(geographic, shell_of({})), volume},
      // The CRS of the model's envelope, and of a feature's own envelope.
      {"model envelope", envelope_in("EPSG:6697") + solid_of(swapped_shell_of({})), none},
      {"model envelope reversed", envelope_in("EPSG:6697") + solid_of(swapped_shell_of(reversed)), volume},
      {"feature envelope", envelope_in("EPSG:25832") + "<core:cityObjectMember><bldg:Building>" +
                               envelope_in("urn:ogc:def:crs,crs:EPSG::6668,crs:EPSG::6695") +
                               "<bldg:lod1Solid>" + solid_of(swapped_shell_of({})) +
                               "</bldg:lod1Solid></bldg:Building></core:cityObjectMember>",
       none},
      // The geometry's own srsName comes before any envelope.
      {"own srsName first", envelope_in("EPSG:6697") + solid_in(projected, shell_of({})), none},
      {"no CRS", solid_of(shell_of({})), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages_of(c.inner), c.findings);
  }
}

TEST(InspectTest, OrientableSurfacesAndReferencedFaces) {
  // Face 0 reversed, wrapped in an OrientableSurface with orientation "-".
  std::string shell = "<gml:exterior><gml:CompositeSurface><gml:surfaceMember><gml:OrientableSurface "
                      "orientation=\"-\"><gml:baseSurface>" +
                      polygon_of(kCubeFaces[0], true) + "</gml:baseSurface></gml:OrientableSurface></gml:surfaceMember>";
  // Faces 1 to 5 are references to the polygons f1 to f5 held in a separate MultiSurface.
  for (int i = 1; i < 6; ++i) shell += "<gml:surfaceMember xlink:href=\"#f" + std::to_string(i) + "\"/>";
  shell += "</gml:CompositeSurface></gml:exterior>";
  std::string faces = "<gml:MultiSurface>";
  for (int i = 1; i < 6; ++i) {
    faces += "<gml:surfaceMember>" + polygon_of(kCubeFaces[i], false, "f" + std::to_string(i)) + "</gml:surfaceMember>";
  }
  faces += "</gml:MultiSurface>";
  // The "-" turns the reversed face 0 back, and the referenced faces are followed into the shell.
  EXPECT_TRUE(messages_of(solid_of(shell) + faces).empty());
  // Without the "-" the face counts reversed.
  std::string plain = shell;
  // Removes the 16 characters of ` orientation="-"`.
  plain.replace(plain.find(" orientation=\"-\""), 16, "");
  EXPECT_EQ(messages_of(solid_of(plain) + faces), std::vector<std::string>{kEdges});
}

TEST(InspectTest, ExteriorCountOfSolids) {
  const std::string one = "gml.solid_shell: Solid requires exactly one exterior shell";
  // A solid with no shell fails the exterior count.
  EXPECT_EQ(messages_of("<gml:Solid/>"), std::vector<std::string>{one});
  Cube all;
  all.reversed.assign(6, true);
  // An interior shell alone provides no exterior.
  EXPECT_EQ(messages_of(solid_of(shell_of(all, "interior"))), std::vector<std::string>{one});
  // Two exteriors are one too many.
  EXPECT_EQ(messages_of(solid_of(shell_of({}) + shell_of({}))), std::vector<std::string>{one});
  // One empty exterior passes the count but has no edges to pair.
  EXPECT_EQ(messages_of(solid_of("<gml:exterior><gml:CompositeSurface/></gml:exterior>")),
            std::vector<std::string>{kEdges});
}

TEST(InspectTest, EdgesMatchOnExactCoordinatesOnly) {
  std::string near = shell_of({});
  // The text of the corner (1,1,1), 26 characters long, first met in one face.
  const auto at = near.find("1.000000 1.000000 1.000000");
  near.replace(at, 26, "1.000000000001 1.000000 1.000000");
  // That corner moved by 1e-12 in x no longer matches its copies in the other faces, so edges go
  // unpaired.
  EXPECT_EQ(messages_of(solid_of(near)).front(), kEdges);
  // -0 and 0 are the same coordinate.
  std::string signed_zero = shell_of({});
  // The first "0.000000" of corner (0,0,0) becomes "-0.0", which must still match 0.
  signed_zero.replace(signed_zero.find("0.000000 0.000000 0.000000"), 8, "-0.0");
  EXPECT_TRUE(messages_of(solid_of(signed_zero)).empty());
}

TEST(InspectTest, PolygonsAndHoles) {
  // A closed square of side 4, wound counterclockwise seen from above.
  const std::string square = "0 0 0 4 0 0 4 4 0 0 4 0 0 0 0";
  const auto polygon = [](const std::string& ext, const std::vector<std::string>& holes) {
    std::string s = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>" + ext +
                    "</gml:posList></gml:LinearRing></gml:exterior>";
    for (const auto& h : holes) {
      s += "<gml:interior><gml:LinearRing><gml:posList>" + h + "</gml:posList></gml:LinearRing></gml:interior>";
    }
    return s + "</gml:Polygon>";
  };
  // `same` winds like the square and `opposite` the other way; `same2` is a second hole wound like
  // the square.
  const std::string same = "1 1 0 2 1 0 2 2 0 1 2 0 1 1 0";
  const std::string opposite = "1 1 0 1 2 0 2 2 0 2 1 0 1 1 0";
  const std::string same2 = "3 3 0 3.5 3 0 3.5 3.5 0 3 3.5 0 3 3 0";
  const std::string orientation = "gml.ring_orientation: interior ring orientation must oppose exterior";
  EXPECT_TRUE(messages_of(polygon(square, {opposite})).empty());
  EXPECT_EQ(messages_of(polygon(square, {same})), std::vector<std::string>{orientation});
  // Two wrongly wound holes still give one finding for the polygon.
  EXPECT_EQ(messages_of(polygon(square, {same, same2})), std::vector<std::string>{orientation});
  // The edge from (0,0) to (2,2) crosses the edge from (2,0) to (0,1).
  const std::string bow_tie = polygon("0 0 0 2 2 0 2 0 0 0 1 0 0 0 0", {});
  EXPECT_EQ(messages_of(bow_tie), std::vector<std::string>{"gml.polygon_geometry: polygon ring intersects itself"});
  // Two coordinates a position, from the dimension of an enclosing element.
  EXPECT_EQ(messages_of("<gml:MultiSurface srsDimension=\"2\"><gml:surfaceMember>" +
                        polygon("0 0 2 2 2 0 0 1 0 0", {}) + "</gml:surfaceMember></gml:MultiSurface>"),
            std::vector<std::string>{"gml.polygon_geometry: polygon ring intersects itself"});
  // Validation: geometry off passes, on fails with the first issue.
  EXPECT_TRUE(check(bow_tie, structural()));
  const auto r = check(bow_tie);
  ASSERT_FALSE(r);
  // The first finding becomes the error, at the offset of the polygon, which is the root's first
  // child.
  EXPECT_EQ(r.error(), Error::invalid(testing::kRootOpen.size(), "polygon ring intersects itself"));
  ValidationOptions zero;
  zero.tolerance = 0;
  // A zero tolerance is reported as a finding on a polygon; a model with no polygon gives none.
  EXPECT_EQ(messages_of(polygon(square, {}), zero),
            std::vector<std::string>{"gml.polygon_geometry: polygon tolerance must be finite and positive"});
  EXPECT_TRUE(messages_of("<a/>", zero).empty());
}

// The inspection's outcome: the error, or the findings with their offsets.
std::string outcome_of(const velmox_core::Result<std::vector<geometry::GeometryIssue>>& r) {
  if (!r) return "error " + r.error().display();
  std::string out;
  // Offsets beside each code make the comparison see where each finding lies.
  for (const auto& issue : r.value()) out += issue.code + "@" + std::to_string(issue.offset) + " ";
  return out;
}

std::string inspected(std::span<const WalkEntry> walk, const ValidationOptions& o) {
  return outcome_of(geometry::inspect(walk, o));
}

// Many polygons and solids: the findings, and the error where the work
// budget runs out or a polygon cannot be read, are the same whether the
// inspection goes through the walk list or walks the tree itself.
TEST(InspectTest, ManyGeometriesGiveOneOutcomeFromTheWalkAndTheTree) {
  // Crossing edges: the polygon reads, and the inspection finds it self-intersecting.
  const std::string bow_tie = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 2 2 0 2 0 0 0 1 0 0 0 0"
                              "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  // Not closed, so this polygon cannot be read and the inspection stops with an error.
  const std::string open_ring = "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 1 0"
                                "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  Cube one_reversed;
  one_reversed.reversed[2] = true;
  // `broken`: the position of a polygon that cannot be read, or none.
  const auto inner_of = [&](int broken) {
    std::string inner;
    // Every fifth item is a solid, and those at multiples of 15 have one face reversed. Of the
    // rest, items with i % 7 == 1 are bow ties and the others are cube faces.
    for (int i = 0; i < 600; ++i) {
      if (i == broken) {
        inner += open_ring;
      } else if (i % 5 == 0) {
        inner += solid_of(shell_of(i % 15 == 0 ? one_reversed : Cube{}));
      } else {
        inner += i % 7 == 1 ? bow_tie : polygon_of(kCubeFaces[i % 6], false);
      }
    }
    return inner;
  };
  const auto whole = document(inner_of(-1));
  const auto broken = document(inner_of(100));  // late in the walk, which takes the last child first
  const auto whole_walk = elements(whole.root, {});
  const auto broken_walk = elements(broken.root, {});
  ASSERT_TRUE(whole_walk && broken_walk);
  // The least budget that the whole walk passes with.
  const auto passes = [&](std::uint64_t budget) {
    ValidationOptions o;
    o.max_geometry_work = budget;
    return !inspected(*whole_walk, o).starts_with("error");
  };
  // low is kept failing and high passing, so halving ends with high as the least budget that
  // passes.
  std::uint64_t low = 0;
  std::uint64_t high = 1 << 20;
  ASSERT_TRUE(passes(high));
  while (low + 1 < high) {
    const std::uint64_t mid = (low + high) / 2;
    (passes(mid) ? high : low) = mid;
  }
  const std::uint64_t need = high;
  // Above 2000, so need / 9 and need / 3 stay well above zero.
  ASSERT_GT(need, 2000u);
  struct Case {
    const char* what;
    const std::vector<WalkEntry>& walk;
    const Element& root;
    std::uint64_t budget;
    const char* starts;  // how the outcome starts
  };
  // Outcomes start with "gml." while the budget holds, and run out one unit short or less. The
  // broken model, given the budget that suffices for the whole one, fails on its unreadable
  // polygon; with a third of it, the budget runs out first.
  const Case cases[] = {
      {"default budget", *whole_walk, whole.root, ValidationOptions{}.max_geometry_work, "gml."},
      {"exact budget", *whole_walk, whole.root, need, "gml."},
      {"one short", *whole_walk, whole.root, need - 1, "error limit exceeded"},
      {"spent in the middle", *whole_walk, whole.root, need / 2, "error limit exceeded"},
      {"spent early", *whole_walk, whole.root, need / 9, "error limit exceeded"},
      {"no budget", *whole_walk, whole.root, 0, "error limit exceeded"},
      {"unreadable polygon", *broken_walk, broken.root, need, "error invalid data"},
      {"spent before the unreadable polygon", *broken_walk, broken.root, need / 3, "error limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ValidationOptions o;
    o.max_geometry_work = c.budget;
    const std::string listed = inspected(c.walk, o);
    EXPECT_TRUE(listed.starts_with(c.starts)) << listed;
    // inspect_tree must give the same findings, offsets and errors as inspect over the walk.
    EXPECT_EQ(outcome_of(geometry::inspect_tree(c.root, o)), listed);
  }
  // The findings of every geometry, in walk order.
  EXPECT_EQ(messages_of(inner_of(-1)).size(), 40u + 69u);
}

TEST(InspectTest, WorkBudgetAndShellDepth) {
  const auto error_of = [](const std::string& inner, ValidationOptions o) {
    const auto doc = document(inner);
    const auto walk = elements(doc.root, o.limits);
    const auto r = geometry::inspect(*walk, o);
    EXPECT_EQ(geometry::inspect_tree(doc.root, o), r);
    // A pass maps to unknown_format, used here only as the mark of a pass, so one comparison
    // covers both outcomes.
    return r ? Error::unknown_format() : r.error();
  };
  ValidationOptions none;
  none.max_geometry_work = 0;
  // With no work allowed, a polygon fails on the intersection budget and a solid on the geometry
  // work.
  EXPECT_EQ(error_of("<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 1 0 0 0 0"
                     "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>",
                     none),
            Error::limit("polygon intersection budget"));
  EXPECT_EQ(error_of(solid_of(shell_of({})), none), Error::limit("GML geometry work"));
  ValidationOptions some;
  some.max_geometry_work = 30;
  // 30 units are too few for the six faces of one cube.
  EXPECT_EQ(error_of(solid_of(shell_of({})), some), Error::limit("GML geometry work"));
  // A chain of composite surfaces referring to each other, shallow in the
  // document, deep in the shell walk.
  std::string chain = "<gml:Solid><gml:exterior xlink:href=\"#c0\"/></gml:Solid>";
  for (int i = 0; i < 40; ++i) {
    chain += "<gml:CompositeSurface gml:id=\"c" + std::to_string(i) + "\"";
    if (i < 39) chain += " xlink:href=\"#c" + std::to_string(i + 1) + "\"";
    chain += "/>";
  }
  ValidationOptions shallow;
  shallow.limits.max_depth = 64;
  EXPECT_EQ(error_of(chain, shallow), Error::unknown_format());  // depth 40 < 64: only issues
  shallow.limits.max_depth = 30;
  // 30 levels are fewer than the forty references.
  EXPECT_EQ(error_of(chain, shallow), Error::limit("GML shell depth"));
}

// ---- the corpus ----

TEST(ReadNativeTest, EveryCityGml2FileReadsAndValidates) {
  namespace fs = std::filesystem;
  // Every .gml under the corpus directory, at any depth.
  const fs::path dir = fs::path(VELMOX_TESTDATA_DIR) / "citygml";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".gml") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream f(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto doc = read_native(bytes, {});
    const std::string name = entry.path().filename().string();
    // The first 200 bytes hold the XML declaration, where an encoding other than UTF-8 would be
    // named.
    std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 200));
    // Files that declare another encoding (among them the CityGML 1.0
    // sample) are refused at their declaration; the 3.0 sample by its root.
    if (head.find("ISO-8859") != std::string::npos) {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error(), Error::unsupported("CityGML XML encoding must be UTF-8"));
      continue;
    }
    if (name.find("_v3") != std::string::npos) {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().kind(), ErrorKind::UnknownFormat);
      continue;
    }
    ASSERT_TRUE(doc) << doc.error().display();
    // sniff must recognise each file that reads.
    EXPECT_TRUE(sniff(bytes));
    const auto report = validate(*doc, structural());
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_GT(report->elements, 10u);
    ++read;
  }
  // At least 14 files must read, so an emptied corpus directory fails.
  EXPECT_GE(read, 14);
}

// The closed shells of the corpus, the Japanese city models in EPSG:6697
// (latitude first) among them, enclose their volumes the right way round.
TEST(ReadNativeTest, CorpusShellsAreOrientedInTheirCrs) {
  int geographic_solids = 0;
  // each_corpus_tree hands over each corpus file's bytes with its parsed tree, and returns how
  // many files it read.
  const std::size_t read = testing::each_corpus_tree([&](std::span<const std::uint8_t> bytes,
                                                         const native::CityGmlDocument& doc) {
    const std::string text(bytes.begin(), bytes.end());
    // Files naming this CRS followed by a closing quote count as latitude first, and each
    // <gml:Solid start in them is counted.
    if (text.find("EPSG/0/6697\"") != std::string::npos) {
      for (auto at = text.find("<gml:Solid"); at != std::string::npos; at = text.find("<gml:Solid", at + 1)) {
        ++geographic_solids;
      }
    }
    const auto walk = elements(doc.root, {});
    ASSERT_TRUE(walk);
    const auto issues = geometry::inspect(*walk, {});
    ASSERT_TRUE(issues) << issues.error().display();
    for (const auto& issue : *issues) {
      // Other findings are allowed; only a reversed or degenerate volume fails.
      EXPECT_NE(issue.message, "shell volume is degenerate or its orientation is reversed") << "at " << issue.offset;
    }
  });
  EXPECT_GE(read, 14u);
  // At least 30 solids in the latitude-first files, so the orientation check has real work.
  EXPECT_GE(geographic_solids, 30);
}

}  // namespace
}  // namespace velmox_gml::validate
