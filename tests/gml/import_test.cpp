// The import into the document model: the document's frame, ids of groups
// and their children, the level-of-detail filter, references imported in
// place, typed generic attributes, orientation, the budgets, and the corpus.
#include "gml/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gml/gml.h"
#include "write_fixtures.h"

namespace velmox_gml::mapping {
namespace {

using namespace velmox_gml::testing;
namespace m = velmox_core::model;

// Builds the tree with read_native and then maps it with to_document, so tests can compare this
// two-step path against read() on the same bytes. The same options reach both steps, so a limit
// set by a test applies while the tree is read and again while it is mapped. A native read error
// is passed on unchanged. With lod left empty every level is kept: the level-of-detail test gets
// all four children that way.
velmox_core::Result<m::Document> import(std::string_view body, std::optional<std::uint8_t> lod = std::nullopt,
                                        velmox_core::ReadOptions options = {}) {
  // citygml wraps the body in the CityModel root; as_bytes hands the text to the native reader
  // without copying it into another container.
  auto tree = read_native(as_bytes(citygml(body)), options);
  if (!tree) return std::unexpected(std::move(tree).error());
  // The level filter and every mapping budget (depth/work, expanded vertices) are applied here,
  // not in read_native, so a tree that reads can still fail at this step.
  return to_document(*tree, lod, options);
}

const m::PropertyMap& props(const m::Entity& e) { return e.props; }
std::string text_prop(const m::Entity& e, std::string_view key) {
  const m::Value* v = props(e).find(key);
  return v ? std::string(v->as_text()) : "<none>";
}

// One Building b1 with a single lod2 polygon p1. Later tests append members that reach it again
// through "#p1" or "#b1", so both ids must stay as they are.
const std::string kBuilding = "<core:cityObjectMember><bldg:Building gml:id=\"b1\">"
                              "<bldg:lod2MultiSurface><gml:MultiSurface><gml:surfaceMember>" +
                              square_polygon("p1") +
                              "</gml:surfaceMember></gml:MultiSurface></bldg:lod2MultiSurface>"
                              "</bldg:Building></core:cityObjectMember>";

// An empty model still yields the fixed frame: one 3D model named CityModel with no entities, the
// single neutral-projection warning, and no document properties because no srsName was found.
TEST(Import, DocumentFrameIsFixed) {
  // read() goes from bytes to the document in one call, unlike the import helper above, which
  // keeps the tree between the two steps.
  auto doc = read(as_bytes(citygml("")), {});
  ASSERT_TRUE(doc) << outcome(doc);
  EXPECT_EQ(doc->source.format, m::Format::CityGml);
  EXPECT_EQ(doc->source.version, "2.0");
  EXPECT_FALSE(doc->source.application);
  ASSERT_EQ(doc->models.size(), 1u);
  EXPECT_EQ(doc->models[0].name, "CityModel");
  EXPECT_TRUE(doc->models[0].is_3d);
  EXPECT_TRUE(doc->models[0].entities.empty());
  // The warning is given even when there is no geometry at all, so an empty file has exactly one
  // warning.
  ASSERT_EQ(doc->warnings.size(), 1u);
  EXPECT_EQ(doc->warnings[0].code, "gml.neutral_projection");
  EXPECT_EQ(doc->warnings[0].message,
            "Neutral geometry is a projection; use CityGmlDocument to preserve LoD ownership, shared references and "
            "XML extensions");
  EXPECT_TRUE(doc->props.empty());
}

// Ids are handed out in the order entities are finished, and a group finishes after its children.
// Two buildings with one polygon each therefore number 1, 2, 3, 4 as b1's polygon, b1, b2's
// polygon, b2.
TEST(Import, GroupsTakeTheirIdAfterTheirChildren) {
  auto doc = import(kBuilding + "<core:cityObjectMember><bldg:Building gml:id=\"b2\"><bldg:lod2MultiSurface>"
                                "<gml:MultiSurface><gml:surfaceMember>" +
                    square_polygon() + "</gml:surfaceMember></gml:MultiSurface></bldg:lod2MultiSurface>"
                                       "</bldg:Building></core:cityObjectMember>");
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& entities = doc->models[0].entities;
  ASSERT_EQ(entities.size(), 2u);
  // Worked for i = 0: the child has id 1 and the group has id 2. For i = 1: the child has id 3 and
  // the group has id 4, which is 2i+1 and 2i+2.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& group = entities[i].kind.get<m::Group>();
    ASSERT_EQ(group.children.size(), 1u);
    EXPECT_EQ(group.children[0].id, 2 * i + 1);
    EXPECT_EQ(entities[i].id, 2 * i + 2);
    // The group's name is the building's gml:id, so b1 and b2 here.
    EXPECT_EQ(*group.name, i == 0 ? "b1" : "b2");
    EXPECT_EQ(text_prop(entities[i], "gml.type"), "Building");
    EXPECT_EQ(text_prop(group.children[0], "gml.type"), "Polygon");
    EXPECT_TRUE(group.children[0].kind.holds<m::Polygon>());
  }
  EXPECT_EQ(text_prop(entities[0].kind.get<m::Group>().children[0], "gml.id"), "p1");
  // b2's polygon was made by square_polygon() without an id, so its entity carries no gml.id
  // property at all, not an empty one.
  EXPECT_EQ(text_prop(entities[1].kind.get<m::Group>().children[0], "gml.id"), "<none>");
}

// The body holds four geometries: an lod1 solid, an lod0 footprint, an lod2 multi-surface whose
// polygon has z = 2, and an lod2 point. Unfiltered they give four children. Filtered to level 2,
// only the two lod2 ones remain, in document order.
TEST(Import, LevelOfDetailDropsOtherLevels) {
  const std::string body =
      "<core:cityObjectMember><bldg:Building>"
      "<bldg:lod1Solid><gml:Solid><gml:exterior><gml:CompositeSurface><gml:surfaceMember>" +
      square_polygon() +
      "</gml:surfaceMember></gml:CompositeSurface></gml:exterior></gml:Solid></bldg:lod1Solid>"
      "<bldg:lod0FootPrint><gml:MultiSurface><gml:surfaceMember>" +
      square_polygon() +
      "</gml:surfaceMember></gml:MultiSurface></bldg:lod0FootPrint>"
      "<bldg:lod2MultiSurface><gml:MultiSurface><gml:surfaceMember>" +
      square_polygon("", 2) + "</gml:surfaceMember></gml:MultiSurface></bldg:lod2MultiSurface>" +
      "<bldg:lod2Geometry><gml:Point><gml:pos>1 2 3</gml:pos></gml:Point></bldg:lod2Geometry>" +
      "</bldg:Building></core:cityObjectMember>";
  auto all = import(body);
  ASSERT_TRUE(all) << outcome(all);
  EXPECT_EQ(all->models[0].entities[0].kind.get<m::Group>().children.size(), 4u);
  auto two = import(body, 2);
  ASSERT_TRUE(two) << outcome(two);
  ASSERT_EQ(two->models[0].entities.size(), 1u);
  const auto& kept = two->models[0].entities[0].kind.get<m::Group>().children;
  ASSERT_EQ(kept.size(), 2u);
  // The kept polygon is the lod2 one, recognised by its z of 2; the lod1 and lod0 polygons have z
  // 0.
  EXPECT_EQ(kept[0].kind.get<m::Polygon>().exterior[0].z, 2.0);
  EXPECT_TRUE(kept[1].kind.holds<m::Point>());
  // Every level from 0 to 4 is accepted, including 3 and 4, which keep no geometry of this
  // building.
  for (int lod = 0; lod <= 4; ++lod) EXPECT_TRUE(import(body, static_cast<std::uint8_t>(lod))) << lod;
}

// The level range is checked before the tree is examined. An empty tree with level 5 reports the
// range error, while the same tree with level 4 gets past that check and is refused for having no
// CityModel root.
TEST(Import, LevelAboveFourFailsBeforeValidation) {
  native::CityGmlDocument invalid;  // no CityModel root
  auto doc = to_document(invalid, 5, {});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "invalid data at offset 0: LoD must be between 0 and 4");
  EXPECT_EQ(to_document(invalid, 4, {}).error().display(), "unrecognized file format");
}

// A GenericCityObject whose surface member points at p1 gets a copy of p1 as its child. The
// trailing cityObjectMember that points at b1 creates no entity.
TEST(Import, ReferencesImportTheTargetInPlace) {
  auto doc = import(kBuilding +
                    "<core:cityObjectMember><gen:GenericCityObject><gen:lod1Geometry><gml:MultiSurface>"
                    "<gml:surfaceMember xlink:href=\"#p1\"/></gml:MultiSurface></gen:lod1Geometry>"
                    "</gen:GenericCityObject></core:cityObjectMember>"
                    "<core:cityObjectMember xlink:href=\"#b1\"/>");
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& entities = doc->models[0].entities;
  ASSERT_EQ(entities.size(), 2u);  // the referring cityObjectMember gives nothing
  const auto& generic = entities[1].kind.get<m::Group>();
  ASSERT_EQ(generic.children.size(), 1u);
  // The copy carries the target's own gml:id and element type, not anything of the referring
  // surfaceMember.
  EXPECT_EQ(text_prop(generic.children[0], "gml.id"), "p1");
  EXPECT_EQ(text_prop(generic.children[0], "gml.type"), "Polygon");
  // The copy is numbered 3, after b1's polygon (1) and b1 (2), because b1 is finished before the
  // generic object's children start.
  EXPECT_EQ(generic.children[0].id, 3u);
}

// A polygon read where it stands and again through references: each copy
// has the rings of the coordinate dimension in force where it is reached,
// and every copy is whole. Reading the bytes and importing the tree agree.
TEST(Import, ReferencedPolygonsAreReadAtTheirReferencesDimension) {
  // Twelve numbers that close a ring both as six 2D and as four 3D positions.
  const std::string polygon =
      "<gml:Polygon gml:id=\"flat\"><gml:exterior><gml:LinearRing><gml:posList>0 0 0 1 0 0 1 1 0 0 0 0"
      "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>";
  // The 3D references come first, then the polygon in its 2D place.
  const std::string body =
      "<core:cityObjectMember><bldg:Building gml:id=\"b1\">"
      "<bldg:lod1MultiSurface><gml:MultiSurface><gml:surfaceMember xlink:href=\"#flat\"/>"
      "<gml:surfaceMember xlink:href=\"#flat\"/></gml:MultiSurface></bldg:lod1MultiSurface>"
      "<bldg:lod2MultiSurface><gml:MultiSurface srsDimension=\"2\"><gml:surfaceMember>" +
      polygon +
      "</gml:surfaceMember><gml:surfaceMember xlink:href=\"#flat\"/></gml:MultiSurface></bldg:lod2MultiSurface>"
      "</bldg:Building></core:cityObjectMember>";
  // The same text is read from bytes here and later imported through the tree, and the two results
  // are compared at the end.
  const std::string text = citygml(body);
  auto doc = read(as_bytes(text), {});
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& entities = doc->models[0].entities;
  ASSERT_EQ(entities.size(), 1u);
  const auto& members = entities[0].kind.get<m::Group>().children;
  // Four members, in document order: the two 3D references under lod1, then the polygon in place
  // under the 2D multi-surface, then the reference that sits under that same 2D multi-surface.
  ASSERT_EQ(members.size(), 4u);
  // Twelve numbers give four 3D positions under lod1 and six 2D positions under srsDimension 2.
  // That is the same polygon, read at the dimension in force where each copy is reached.
  const std::size_t expected_sizes[] = {4, 4, 6, 6};
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* p = members[i].kind.get_if<m::Polygon>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->exterior.size(), expected_sizes[i]);
    // Every reading closes: the first and last positions are equal at either dimension.
    EXPECT_EQ(p->exterior.front(), p->exterior.back());
  }
  // In 3D the second triple is "1 0 0", so the second position is (1,0,0).
  EXPECT_EQ(members[0].kind.get<m::Polygon>().exterior[1], (velmox_core::geom::Point3{1, 0, 0}));
  // In 2D the second pair is "0 1", giving x 0 and y 1, with z 0.
  EXPECT_EQ(members[2].kind.get<m::Polygon>().exterior[1], (velmox_core::geom::Point3{0, 1, 0}));
  auto via_tree = import(body);
  ASSERT_TRUE(via_tree) << outcome(via_tree);
  // Reading from bytes and importing the kept tree must give equal documents, even with references
  // that come before the element they reach.
  EXPECT_EQ(*doc, *via_tree);
}

// A polygon reached again through a reference to a surface that holds it,
// and through a reference to itself: every copy is whole and the same.
TEST(Import, PolygonsUnderReferencedSurfacesAreWholeEachTime) {
  // The lod1 references reach ms, p and ms again. Each of those yields p's one polygon, so lod1
  // contributes three copies. The lod2 multi-surface then gives p in place, four members in all.
  const std::string body =
      "<core:cityObjectMember><bldg:Building gml:id=\"b1\">"
      "<bldg:lod1MultiSurface><gml:MultiSurface><gml:surfaceMember xlink:href=\"#ms\"/>"
      "<gml:surfaceMember xlink:href=\"#p\"/><gml:surfaceMember xlink:href=\"#ms\"/></gml:MultiSurface>"
      "</bldg:lod1MultiSurface>"
      "<bldg:lod2MultiSurface><gml:MultiSurface gml:id=\"ms\"><gml:surfaceMember><gml:Polygon gml:id=\"p\">"
      "<gml:exterior><gml:LinearRing><gml:posList>0 0 1 1 0 1 1 1 1 0 0 1</gml:posList></gml:LinearRing>"
      "</gml:exterior></gml:Polygon></gml:surfaceMember></gml:MultiSurface></bldg:lod2MultiSurface>"
      "</bldg:Building></core:cityObjectMember>";
  const std::string text = citygml(body);
  auto doc = read(as_bytes(text), {});
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& members = doc->models[0].entities.at(0).kind.get<m::Group>().children;
  ASSERT_EQ(members.size(), 4u);
  // Every copy must carry the full four-position ring. A copy that lost its lists after the first
  // use would fail this comparison.
  const std::vector<velmox_core::geom::Point3> ring = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}};
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* polygon = members[i].kind.get_if<m::Polygon>();
    ASSERT_NE(polygon, nullptr);
    EXPECT_EQ(std::vector<velmox_core::geom::Point3>(polygon->exterior.begin(), polygon->exterior.end()), ring);
  }
  auto via_tree = import(body);
  ASSERT_TRUE(via_tree) << outcome(via_tree);
  EXPECT_EQ(*doc, *via_tree);
}

// A polygon met once gives its lists back as soon as its entity is made,
// while the elements under it that a reference still leads to stay whole:
// the read of its own tree makes what the import of a kept tree makes,
// wherever the references stand.
TEST(Import, PolygonsGivenBackEarlyKeepWhatReferencesReach) {
  // Builds a surface member holding polygon id whose exterior LinearRing has its own gml:id ring,
  // with every position at height z.
  const auto polygon = [](const std::string& id, const std::string& ring, int z) {
    const std::string c = std::to_string(z);
    return "<gml:surfaceMember><gml:Polygon gml:id=\"" + id + "\"><gml:exterior><gml:LinearRing gml:id=\"" + ring +
           "\"><gml:posList>0 0 " + c + " 1 0 " + c + " 1 1 " + c + " 0 0 " + c +
           "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></gml:surfaceMember>";
  };
  // A surfaceMember that only points at an id; the target may be a polygon, a ring or a surface.
  const auto ref = [](const std::string& to) { return "<gml:surfaceMember xlink:href=\"#" + to + "\"/>"; };
  struct Case {
    const char* name;
    std::string members;
    std::vector<std::string> ids;  // of the polygons made, in order
  };
  // A reference to a LinearRing makes no entity of its own (ring-after gives only p1), but the
  // ring must stay readable for it. In through-a-surface, composite c holds a reference to p1 and
  // one to r1, so c in place and the later reference to c each add one p1, after p1 itself.
  const Case cases[] = {
      {"ring-after", polygon("p1", "r1", 0) + ref("r1"), {"p1"}},
      {"ring-before", ref("r1") + polygon("p1", "r1", 0), {"p1"}},
      {"ring-twice", polygon("p1", "r1", 0) + ref("r1") + ref("r1"), {"p1"}},
      {"polygon-after", polygon("p1", "r1", 0) + ref("p1") + polygon("p2", "r2", 1), {"p1", "p1", "p2"}},
      {"polygon-before", ref("p1") + polygon("p1", "r1", 0) + ref("r1"), {"p1", "p1"}},
      {"both", ref("r2") + polygon("p1", "r1", 0) + polygon("p2", "r2", 1) + ref("p1") + ref("r1"),
       {"p1", "p2", "p1"}},
      {"through-a-surface",
       polygon("p1", "r1", 0) + "<gml:surfaceMember><gml:CompositeSurface gml:id=\"c\">" + ref("p1") + ref("r1") +
           "</gml:CompositeSurface></gml:surfaceMember>" + ref("c"),
       {"p1", "p1", "p1"}},
  };
  // For every case the bytes and tree paths must agree, and the children's ids must match the
  // expected list in order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = "<core:cityObjectMember><bldg:Building gml:id=\"b1\"><bldg:lod2MultiSurface><gml:MultiSurface>" +
                             c.members + "</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>";
    auto doc = read(as_bytes(citygml(body)), {});
    ASSERT_TRUE(doc) << outcome(doc);
    auto via_tree = import(body);
    ASSERT_TRUE(via_tree) << outcome(via_tree);
    EXPECT_EQ(*doc, *via_tree);
    std::vector<std::string> ids;
    for (const m::Entity& e : doc->models[0].entities.at(0).kind.get<m::Group>().children) {
      // Every entity made here is a polygon, because ring references add none.
      EXPECT_NE(e.kind.get_if<m::Polygon>(), nullptr);
      ids.push_back(text_prop(e, "gml.id"));
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// A referenced polygon is known by its gml:id wherever that stands among
// its attributes and under whichever prefix: met in place, before or after
// its reference, it is whole both times, and the read that gives the tree's
// lists back makes what the import of a kept tree makes.
TEST(Import, ReferencedPolygonsAreKnownWhateverTheirAttributes) {
  // Only the polygon's start tag changes between cases. The body and closing tag stay fixed, so
  // the referenced id is always p.
  const auto polygon = [](const std::string& head) {
    return "<gml:surfaceMember>" + head +
           "<gml:exterior><gml:LinearRing><gml:posList>0 0 2 1 0 2 1 1 2 0 0 2</gml:posList></gml:LinearRing>"
           "</gml:exterior></gml:Polygon></gml:surfaceMember>";
  };
  const std::string ref = "<gml:surfaceMember xlink:href=\"#p\"/>";
  struct Case {
    const char* name;
    std::string head;  // the polygon's start tag
  };
  // The id is found whether it stands first or after other attributes, after a foreign x:id, or
  // under another prefix bound to the GML namespace.
  const Case cases[] = {
      {"id-alone", "<gml:Polygon gml:id=\"p\">"},
      {"id-after-dimension", "<gml:Polygon srsDimension=\"3\" gml:id=\"p\">"},
      {"id-after-a-foreign-id", "<gml:Polygon xmlns:x=\"urn:x\" x:id=\"q\" gml:id=\"p\">"},
      {"id-under-another-prefix", "<gml:Polygon xmlns:g=\"http://www.opengis.net/gml\" g:id=\"p\">"},
  };
  for (const Case& c : cases) {
    // Each start tag is tried with the reference before the polygon and after it, because the two
    // orders use different paths to reach the target.
    for (const bool reference_first : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reference_first ? ", reference first" : ", polygon first"));
      const std::string members = reference_first ? ref + polygon(c.head) : polygon(c.head) + ref;
      const std::string body =
          "<core:cityObjectMember><bldg:Building gml:id=\"b1\"><bldg:lod2MultiSurface><gml:MultiSurface>" + members +
          "</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>";
      auto doc = read(as_bytes(citygml(body)), {});
      ASSERT_TRUE(doc) << outcome(doc);
      auto via_tree = import(body);
      ASSERT_TRUE(via_tree) << outcome(via_tree);
      EXPECT_EQ(*doc, *via_tree);
      const auto& made = doc->models[0].entities.at(0).kind.get<m::Group>().children;
      // Exactly two entities result, one in place and one copy, whatever the order.
      ASSERT_EQ(made.size(), 2u);
      const std::vector<velmox_core::geom::Point3> ring = {{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 0, 2}};
      for (const m::Entity& e : made) {
        EXPECT_EQ(text_prop(e, "gml.id"), "p");
        const auto* p = e.kind.get_if<m::Polygon>();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::vector<velmox_core::geom::Point3>(p->exterior.begin(), p->exterior.end()), ring);
      }
    }
  }
}

// What each element makes is told by its name however many names the file
// has: past the few hundred that the import keeps worked out, names are
// worked out again, and a polygon, a point or a city object is still one.
TEST(Import, ManyNamesEachMakeWhatTheirElementIs) {
  // Each case wraps a polygon and a point in distinct x:wN elements. The many case makes 300
  // distinct element names.
  struct Case {
    const char* name;
    int wrappers;  // distinct element names around the geometries
  };
  const Case cases[] = {{"few", 4}, {"many", 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string members;
    std::vector<std::string> ids;
    for (int i = 0; i < c.wrappers; ++i) {
      const std::string n = std::to_string(i);
      const std::string wrap = "x:w" + n;
      members += "<" + wrap + ">" + square_polygon("p" + n, i) + "<gml:Point><gml:pos>" + n + " 0 0</gml:pos></gml:Point></" +
                 wrap + ">";
      ids.push_back("p" + n);
      ids.push_back("<none>");
    }
    // The wrappers sit in the urn:x namespace, which is declared on the generic object itself, so
    // they are names the import does not recognise.
    const std::string body = "<core:cityObjectMember><gen:GenericCityObject gml:id=\"g\" xmlns:x=\"urn:x\">" +
                             members + "</gen:GenericCityObject></core:cityObjectMember>";
    auto doc = read(as_bytes(citygml(body)), {});
    ASSERT_TRUE(doc) << outcome(doc);
    auto via_tree = import(body);
    ASSERT_TRUE(via_tree) << outcome(via_tree);
    EXPECT_EQ(*doc, *via_tree);
    ASSERT_EQ(doc->models[0].entities.size(), 1u);
    const auto& made = doc->models[0].entities[0].kind.get<m::Group>().children;
    ASSERT_EQ(made.size(), ids.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(text_prop(made[i], "gml.id"), ids[i]);
      // Even positions are the polygons and odd positions the points, from the pairs built above.
      if (i % 2 == 0) {
        EXPECT_NE(made[i].kind.get_if<m::Polygon>(), nullptr);
      } else {
        EXPECT_NE(made[i].kind.get_if<m::Point>(), nullptr);
      }
    }
  }
}

// Many referenced polygons, each reached a different number of times:
// every copy is whole, in document order, with its polygon's id, and its
// rings are the polygon's own (the counts of references are kept per
// element however many there are).
TEST(Import, ManyReferencedPolygonsEachCopiedWhole) {
  // Forty polygons in place, then references: polygon i is referenced (i % 4) + 1 times, so q0
  // once, q3 four times, q4 once again. That gives 40 + 10 × (1+2+3+4) = 140 members.
  constexpr int kPolygons = 40;
  std::string places;
  std::string references;
  std::vector<std::string> expected_ids;
  for (int i = 0; i < kPolygons; ++i) {
    const std::string id = "q" + std::to_string(i);
    const std::string z = std::to_string(i);
    places += "<gml:surfaceMember><gml:Polygon gml:id=\"" + id +
              "\"><gml:exterior><gml:LinearRing><gml:posList>0 0 " + z + " 1 0 " + z + " 1 1 " + z + " 0 0 " + z +
              "</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon></gml:surfaceMember>";
    expected_ids.push_back(id);
  }
  for (int i = 0; i < kPolygons; ++i) {
    // k runs from 0 to i % 4 inclusive, so each polygon gets between one and four references.
    for (int k = 0; k <= i % 4; ++k) {
      references += "<gml:surfaceMember xlink:href=\"#q" + std::to_string(i) + "\"/>";
      expected_ids.push_back("q" + std::to_string(i));
    }
  }
  const std::string body =
      "<core:cityObjectMember><bldg:Building gml:id=\"b1\"><bldg:lod2MultiSurface><gml:MultiSurface>" + places +
      references + "</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>";
  const std::string text = citygml(body);
  auto doc = read(as_bytes(text), {});
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& members = doc->models[0].entities.at(0).kind.get<m::Group>().children;
  ASSERT_EQ(members.size(), expected_ids.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_prop(members[i], "gml.id"), expected_ids[i]);
    const auto* polygon = members[i].kind.get_if<m::Polygon>();
    ASSERT_NE(polygon, nullptr);
    // The height is read back from the id, for example "q17" gives z 17, matching how the polygon
    // was built.
    const double z = std::stod(expected_ids[i].substr(1));
    const std::vector<velmox_core::geom::Point3> ring = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 0, z}};
    EXPECT_EQ(std::vector<velmox_core::geom::Point3>(polygon->exterior.begin(), polygon->exterior.end()), ring);
  }
  auto via_tree = import(body);
  ASSERT_TRUE(via_tree) << outcome(via_tree);
  EXPECT_EQ(*doc, *via_tree);
}

// Objects one after the other, each with polygons that its own later
// references reach again (surfaces first, a solid of references after, as
// building files have them): the polygons held for their references come
// and go object by object, some with holes, some met more than twice.
TEST(Import, ReferencedPolygonsOfObjectAfterObjectEachCopiedWhole) {
  // Each object puts its polygons under lod2 and every reference to them under lod3, so the
  // references always follow all of that object's polygons.
  struct Case {
    int objects;
    int polygons;    // per object
    int references;  // to each polygon, after all of the object's polygons
  };
  // The last: enough objects for validation to walk them in parts.
  const Case cases[] = {{1, 1, 1}, {3, 5, 1}, {6, 9, 2}, {2, 30, 3}, {40, 2, 1}, {300, 3, 1}};
  // Case {6, 9, 2}: six buildings, each with 9 polygons and 2 references to each, which is 27
  // members per building.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.objects) + " x " + std::to_string(c.polygons) + " x " +
                 std::to_string(c.references));
    std::string body;
    for (int o = 0; o < c.objects; ++o) {
      std::string places;
      std::string references;
      for (int i = 0; i < c.polygons; ++i) {
        // The height o × 1000 + i makes every polygon distinct: object 2, polygon 5 has z 2005.
        const std::string id = "o" + std::to_string(o) + "p" + std::to_string(i);
        const std::string z = std::to_string(o * 1000 + i);
        // Every third polygon has a hole.
        const std::string hole = i % 3 != 0 ? ""
                                            : "<gml:interior><gml:LinearRing><gml:posList>0.2 0.2 " + z + " 0.4 0.2 " +
                                                  z + " 0.4 0.4 " + z + " 0.2 0.2 " + z +
                                                  "</gml:posList></gml:LinearRing></gml:interior>";
        // Polygons with i divisible by 3 get the interior ring built above.
        places += "<gml:surfaceMember><gml:Polygon gml:id=\"" + id +
                  "\"><gml:exterior><gml:LinearRing><gml:posList>0 0 " + z + " 1 0 " + z + " 1 1 " + z + " 0 0 " + z +
                  "</gml:posList></gml:LinearRing></gml:exterior>" + hole + "</gml:Polygon></gml:surfaceMember>";
        // All references to one polygon stand together, in polygon order, in the object's
        // references string.
        for (int k = 0; k < c.references; ++k) references += "<gml:surfaceMember xlink:href=\"#" + id + "\"/>";
      }
      body += "<core:cityObjectMember><bldg:Building gml:id=\"b" + std::to_string(o) +
              "\"><bldg:lod2MultiSurface><gml:MultiSurface>" + places +
              "</gml:MultiSurface></bldg:lod2MultiSurface><bldg:lod3MultiSurface><gml:MultiSurface>" + references +
              "</gml:MultiSurface></bldg:lod3MultiSurface></bldg:Building></core:cityObjectMember>";
    }
    const std::string text = citygml(body);
    auto doc = read(as_bytes(text), {});
    ASSERT_TRUE(doc) << outcome(doc);
    const auto& objects = doc->models[0].entities;
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(c.objects));
    for (int o = 0; o < c.objects; ++o) {
      const auto& members = objects[o].kind.get<m::Group>().children;
      // Each building holds its polygons once in place plus c.references copies of each, for
      // example 9 × (1 + 2) = 27.
      ASSERT_EQ(members.size(), static_cast<std::size_t>(c.polygons * (1 + c.references)));
      for (std::size_t at = 0; at < members.size(); ++at) {
        SCOPED_TRACE(std::to_string(o) + "/" + std::to_string(at));
        // The polygons in place, then their copies in reference order.
        const int i = static_cast<int>(at < static_cast<std::size_t>(c.polygons) ? at
                                                                                  : (at - c.polygons) / c.references);
        // The index comes from the member's position: for case {2, 30, 3}, position 40 is past the
        // 30 in place, and (40 - 30) / 3 = 3, so it is a copy of polygon 3.
        EXPECT_EQ(text_prop(members[at], "gml.id"), "o" + std::to_string(o) + "p" + std::to_string(i));
        const auto* polygon = members[at].kind.get_if<m::Polygon>();
        ASSERT_NE(polygon, nullptr);
        const double z = o * 1000 + i;
        const std::vector<velmox_core::geom::Point3> ring = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 0, z}};
        EXPECT_EQ(std::vector<velmox_core::geom::Point3>(polygon->exterior.begin(), polygon->exterior.end()), ring);
        // Holes must survive copying too: copies of polygons 0, 3, 6 and so on keep exactly one
        // interior, and the others have none.
        ASSERT_EQ(polygon->interiors.size(), i % 3 == 0 ? 1u : 0u);
        if (i % 3 == 0) {
          const std::vector<velmox_core::geom::Point3> hole = {{0.2, 0.2, z}, {0.4, 0.2, z}, {0.4, 0.4, z}, {0.2, 0.2, z}};
          EXPECT_EQ(std::vector<velmox_core::geom::Point3>(polygon->interiors[0].begin(), polygon->interiors[0].end()),
                    hole);
        }
      }
    }
    auto via_tree = import(body);
    ASSERT_TRUE(via_tree) << outcome(via_tree);
    EXPECT_EQ(*doc, *via_tree);
  }
}

// Geometries side by side outside any city object, more of them than the
// entity list takes before it grows to what the polygons foretell, and
// more than they foretell (points beside them): every entity in order.
TEST(Import, ManyGeometriesSideBySideKeepTheirOrder) {
  // Each case sets how many polygons there are and how many points follow each one.
  struct Case {
    int polygons;
    int points_per_polygon;  // after each polygon
  };
  const Case cases[] = {{100, 0}, {5000, 0}, {12000, 0}, {9000, 1}, {2500, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.polygons) + " + " + std::to_string(c.points_per_polygon));
    // The MultiGeometry is not inside a city object, so each geometry becomes a top-level entity
    // of the model, not a child of a group.
    std::string body = "<core:cityObjectMember><gen:lod1Geometry><gml:MultiGeometry>";
    for (int i = 0; i < c.polygons; ++i) {
      body += "<gml:geometryMember>" + square_polygon("p" + std::to_string(i), i) + "</gml:geometryMember>";
      for (int k = 0; k < c.points_per_polygon; ++k) {
        body += "<gml:geometryMember><gml:Point><gml:pos>" + std::to_string(k) + " 0 " + std::to_string(i) +
                "</gml:pos></gml:Point></gml:geometryMember>";
      }
    }
    body += "</gml:MultiGeometry></gen:lod1Geometry></core:cityObjectMember>";
    const std::string text = citygml(body);
    auto doc = read(as_bytes(text), {});
    ASSERT_TRUE(doc) << outcome(doc);
    const auto& entities = doc->models[0].entities;
    // The entity count is polygons × (1 + points), for example 9000 × 2 = 18000.
    ASSERT_EQ(entities.size(), static_cast<std::size_t>(c.polygons * (1 + c.points_per_polygon)));
    std::size_t at = 0;
    for (int i = 0; i < c.polygons; ++i) {
      const auto* polygon = entities[at].kind.get_if<m::Polygon>();
      ASSERT_NE(polygon, nullptr) << at;
      EXPECT_EQ(text_prop(entities[at], "gml.id"), "p" + std::to_string(i)) << at;
      // square_polygon gives a five-position ring; its third position is (1, 1, i) for the height
      // i passed in.
      ASSERT_EQ(polygon->exterior.size(), 5u) << at;
      EXPECT_EQ(polygon->exterior[2], (velmox_core::geom::Point3{1, 1, static_cast<double>(i)})) << at;
      // Without groups, ids run 1, 2, 3 in document order, so entity at has id at + 1.
      EXPECT_EQ(entities[at].id, std::optional<std::uint64_t>(at + 1)) << at;
      ++at;
      for (int k = 0; k < c.points_per_polygon; ++k, ++at) {
        const auto* point = entities[at].kind.get_if<m::Point>();
        ASSERT_NE(point, nullptr) << at;
        // The point after polygon i, numbered k, was written as "k 0 i".
        EXPECT_EQ(point->position, (velmox_core::geom::Point3{static_cast<double>(k), 0, static_cast<double>(i)}))
            << at;
        EXPECT_EQ(text_prop(entities[at], "gml.type"), "Point") << at;
      }
    }
  }
}

// City objects of thousands of polygons, before and after smaller ones: each
// group holds its own polygons in order (a first object of many takes the
// list they were made in), and the objects after a large one hold theirs
// alone.
TEST(Import, LargeCityObjectsHoldTheirOwnGeometriesInOrder) {
  // Each inner list gives the polygon counts of consecutive buildings. {3, 20000, 2} puts a large
  // object between two small ones.
  const std::vector<std::vector<int>> cases = {{5000}, {20000}, {20000, 3}, {3, 20000, 2}};
  for (const auto& sizes : cases) {
    std::string trace;
    for (int n : sizes) trace += std::to_string(n) + " ";
    SCOPED_TRACE(trace);
    std::string body;
    // z keeps counting across buildings, so each polygon's height is unique and its order can be
    // checked across group boundaries.
    int z = 0;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
      body += "<core:cityObjectMember><bldg:Building gml:id=\"b" + std::to_string(b) +
              "\"><bldg:lod2MultiSurface><gml:MultiSurface>";
      for (int i = 0; i < sizes[b]; ++i) {
        body += "<gml:surfaceMember>" + square_polygon("", z++) + "</gml:surfaceMember>";
      }
      body += "</gml:MultiSurface></bldg:lod2MultiSurface></bldg:Building></core:cityObjectMember>";
    }
    auto doc = read(as_bytes(citygml(body)), {});
    ASSERT_TRUE(doc) << outcome(doc);
    const auto& entities = doc->models[0].entities;
    // One group per building, each holding only its own polygons.
    ASSERT_EQ(entities.size(), sizes.size());
    z = 0;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
      const auto* group = entities[b].kind.get_if<m::Group>();
      ASSERT_NE(group, nullptr);
      EXPECT_EQ(text_prop(entities[b], "gml.id"), "b" + std::to_string(b));
      ASSERT_EQ(group->children.size(), static_cast<std::size_t>(sizes[b]));
      for (const m::Entity& child : group->children) {
        const auto* polygon = child.kind.get_if<m::Polygon>();
        ASSERT_NE(polygon, nullptr);
        ASSERT_EQ(polygon->exterior.size(), 5u);
        // Heights must follow on with no gaps, confirming both order and that no polygon moved to
        // a neighbouring group.
        EXPECT_EQ(polygon->exterior[0].z, static_cast<double>(z++));
      }
    }
  }
}

// Every entity carries its own gml:id and the local name of its element,
// also where entities of one name, or the copies of one referenced polygon,
// hold one map between them; a change to one copy's map leaves the others.
TEST(Import, EveryEntityHasItsOwnIdAndType) {
  // Members in order: a reference to p (before p), an unnamed square, p itself, a polygon under
  // the g2 prefix, another reference to p, a polygon with both a plain id and a long gml:id, and
  // then an lod2 LineString. An empty building b follows.
  const std::string body =
      "<core:cityObjectMember><gen:GenericCityObject><gen:lod1Geometry><gml:MultiSurface>"
      "<gml:surfaceMember xlink:href=\"#p\"/><gml:surfaceMember>" + square_polygon() +
      "</gml:surfaceMember><gml:surfaceMember>" + square_polygon("p") +
      "</gml:surfaceMember><gml:surfaceMember><g2:Polygon xmlns:g2=\"http://www.opengis.net/gml\"><g2:exterior>"
      "<g2:LinearRing><g2:posList>0 0 0 1 0 0 1 1 0 0 0 0</g2:posList></g2:LinearRing></g2:exterior></g2:Polygon>"
      "</gml:surfaceMember><gml:surfaceMember xlink:href=\"#p\"/><gml:surfaceMember>"
      // An identifier too long to lie in place, after an attribute of the same local name.
      "<gml:Polygon id=\"x\" gml:id=\"a-long-identifier-of-a-polygon\"><gml:exterior><gml:LinearRing>"
      "<gml:posList>0 0 0 1 0 0 1 1 0 0 0 0</gml:posList></gml:LinearRing></gml:exterior></gml:Polygon>"
      "</gml:surfaceMember></gml:MultiSurface></gen:lod1Geometry>"
      "<gen:lod2Geometry><gml:LineString><gml:posList>0 0 0 1 1 1</gml:posList></gml:LineString>"
      "</gen:lod2Geometry></gen:GenericCityObject></core:cityObjectMember>"
      "<core:cityObjectMember><bldg:Building gml:id=\"b\"/></core:cityObjectMember>";
  // Both paths are checked, because each builds the property maps in its own way.
  for (const bool from_bytes : {true, false}) {
    SCOPED_TRACE(from_bytes ? "read" : "to_document");
    auto doc = from_bytes ? read(as_bytes(citygml(body)), {}) : import(body);
    ASSERT_TRUE(doc) << outcome(doc);
    auto& entities = doc->models[0].entities;
    ASSERT_EQ(entities.size(), 2u);
    auto& members = entities[0].kind.get<m::Group>().children;
    struct Row {
      const m::Entity& entity;
      const char* id;
      const char* type;
    };
    // The plain id="x" attribute must not be taken as gml:id; only the gml-qualified attribute
    // gives the long identifier.
    const Row rows[] = {
        {entities[0], "<none>", "GenericCityObject"}, {entities[1], "b", "Building"},
        {members.at(0), "p", "Polygon"},              {members.at(1), "<none>", "Polygon"},
        {members.at(2), "p", "Polygon"},              {members.at(3), "<none>", "Polygon"},
        {members.at(4), "p", "Polygon"},              {members.at(5), "a-long-identifier-of-a-polygon", "Polygon"},
        {members.at(6), "<none>", "LineString"},
    };
    ASSERT_EQ(members.size(), 7u);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.entity.id.value_or(0));
      EXPECT_EQ(text_prop(row.entity, "gml.id"), row.id);
      EXPECT_EQ(text_prop(row.entity, "gml.type"), row.type);
      // Each map holds gml.type, plus gml.id only where one exists, so the maps hold one or two
      // entries.
      EXPECT_EQ(row.entity.props.size(), std::string_view(row.id) == "<none>" ? 1u : 2u);
    }
    // Every entity of one element name holds its type as one shared text,
    // with gml:id or without (the third is named with another prefix).
    const char* polygon_type = members[0].props.find("gml.type")->as_text().data();
    // Index 3 is the g2-prefixed polygon and 6 is the LineString, so they are left out of the
    // sharing check.
    for (const std::size_t i : {0, 1, 2, 4, 5}) {
      SCOPED_TRACE(i);
      const m::Value* type = members[i].props.find("gml.type");
      EXPECT_TRUE(type->is_shared_text());
      EXPECT_EQ(type->as_text().data(), polygon_type);
    }
    // Both a copy of p and an unnamed polygon are changed. The other copies and polygons must
    // still read Polygon, so a shared text is never changed through one map.
    members[0].props.set("gml.type", m::Value::text("changed"));
    members[1].props.set("gml.type", m::Value::text("changed"));
    EXPECT_EQ(text_prop(members[2], "gml.type"), "Polygon");
    EXPECT_EQ(text_prop(members[3], "gml.type"), "Polygon");
    EXPECT_EQ(text_prop(members[4], "gml.type"), "Polygon");
  }
}

// The building's own surface member points back at the building, so following it never ends; the
// mapping depth/work budget turns this into an error instead.
TEST(Import, SelfReferenceSpendsTheDepthBudget) {
  auto doc = import("<core:cityObjectMember><bldg:Building gml:id=\"b\"><bldg:lod2MultiSurface><gml:MultiSurface>"
                    "<gml:surfaceMember xlink:href=\"#b\"/></gml:MultiSurface></bldg:lod2MultiSurface>"
                    "</bldg:Building></core:cityObjectMember>");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "limit exceeded: GML mapping depth/work");
}

// The value texts include spaces, an exponent, a date and a string attribute with no name, to show
// how each is typed or dropped.
TEST(Import, GenericAttributesAreTyped) {
  auto doc = import(
      "<core:cityObjectMember><gen:GenericCityObject gml:id=\"g\"><gml:name></gml:name>"
      "<gen:intAttribute name=\"i\"><gen:value> 42 </gen:value></gen:intAttribute>"
      "<gen:doubleAttribute name=\"d\"><gen:value>1e3</gen:value></gen:doubleAttribute>"
      "<gen:stringAttribute name=\"s\"><gen:value>  a </gen:value></gen:stringAttribute>"
      "<gen:stringAttribute><gen:value>no name</gen:value></gen:stringAttribute>"
      "<gen:dateAttribute name=\"t\"><gen:value>2020-01-01</gen:value></gen:dateAttribute>"
      "</gen:GenericCityObject></core:cityObjectMember>");
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& e = doc->models[0].entities[0];
  // An empty gml:name gives an empty group name, not a missing one.
  EXPECT_EQ(*e.kind.get<m::Group>().name, "");
  // The string attribute without a name is dropped, leaving i, d, s and t.
  ASSERT_EQ(e.attributes.size(), 4u);
  EXPECT_EQ(e.attributes.capacity(), 4u);  // counted first: one block, no regrowth
  // " 42 " with its spaces becomes the integer 42, while the string value "  a " keeps its spaces.
  EXPECT_EQ(e.attributes[0].value, m::Value::integer(42));
  EXPECT_EQ(*e.attributes[0].set, "intAttribute");
  // Generic attributes are marked invisible and carry their element's local name as their set.
  EXPECT_TRUE(e.attributes[0].invisible);
  EXPECT_EQ(e.attributes[1].value, m::Value::real(1000.0));
  EXPECT_EQ(e.attributes[2].value, m::Value::text("  a "));
  EXPECT_EQ(e.attributes[3].tag, "t");
  EXPECT_EQ(*e.attributes[3].set, "dateAttribute");
}

// Without any srsName the document gets no gml.srs_name property at all.
TEST(Import, SrsNameComesFromTheFirstElementInWalkOrder) {
  auto none = import("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->props.empty());
  auto envelope = import("<gml:boundedBy><gml:Envelope srsName=\"E1\"/></gml:boundedBy>"
                         "<core:cityObjectMember><gen:GenericCityObject/></core:cityObjectMember>");
  ASSERT_TRUE(envelope) << outcome(envelope);
  EXPECT_EQ(envelope->props.find("gml.srs_name")->as_text(), "E1");
  // The last child of the root is walked before the first.
  auto later = import("<gml:boundedBy><gml:Envelope srsName=\"E1\"/></gml:boundedBy>"
                      "<core:cityObjectMember><gen:GenericCityObject><gen:lod1Geometry>"
                      "<gml:Point srsName=\" E2\"><gml:pos>1 2 3</gml:pos></gml:Point>"
                      "</gen:lod1Geometry></gen:GenericCityObject></core:cityObjectMember>");
  ASSERT_TRUE(later) << outcome(later);
  // The point's srsName is kept exactly as written, leading space included.
  EXPECT_EQ(later->props.find("gml.srs_name")->as_text(), " E2");
  // Only an srsName in no namespace counts, after any other attributes.
  auto unprefixed = import("<gml:boundedBy><gml:Envelope gml:srsName=\"G\" srsDimension=\"3\" srsName=\"E3\" "
                           "srsName2=\"x\"/></gml:boundedBy>");
  ASSERT_TRUE(unprefixed) << outcome(unprefixed);
  // gml:srsName and srsName2 are ignored; only the unprefixed srsName attribute gives E3.
  EXPECT_EQ(unprefixed->props.find("gml.srs_name")->as_text(), "E3");
  // A file with references finds it in the pass that finds them: on the
  // holder of a reference too, and past holders without one.
  const std::string envelope_e1 = "<gml:boundedBy><gml:Envelope srsName=\"E1\"/></gml:boundedBy>";
  const auto referencing = [](std::string_view member_attributes) {
    return "<core:cityObjectMember><bldg:Building gml:id=\"b1\"><bldg:lod2MultiSurface><gml:MultiSurface>"
           "<gml:surfaceMember>" + square_polygon("p1") + "</gml:surfaceMember><gml:surfaceMember " +
           std::string(member_attributes) + "/></gml:MultiSurface></bldg:lod2MultiSurface>"
           "</bldg:Building></core:cityObjectMember>";
  };
  // An empty srs means the test expects no gml.srs_name property at all.
  const struct {
    std::string body;
    std::string srs;  // empty: none
  } with_references[] = {
      {envelope_e1 + referencing("xlink:href=\"#p1\""), "E1"},
      {envelope_e1 + referencing("xlink:href=\"#p1\" srsName=\"R\""), "R"},
      {envelope_e1 + referencing("srsName=\"R\" xlink:href=\"#p1\""), "R"},
      {referencing("xlink:href=\"#p1\""), ""},
  };
  // An srsName on the referring surfaceMember itself wins over the envelope's, whatever its place
  // among the attributes. Without an envelope or such an attribute there is none.
  for (const auto& c : with_references) {
    auto doc = import(c.body);
    ASSERT_TRUE(doc) << outcome(doc) << c.body;
    const m::Value* srs = doc->props.find("gml.srs_name");
    EXPECT_EQ(srs != nullptr ? srs->as_text() : "", c.srs) << c.body;
    // The reference was followed: the polygon is there twice.
    ASSERT_EQ(doc->models[0].entities.size(), 1u) << c.body;
    EXPECT_EQ(doc->models[0].entities[0].kind.get_if<m::Group>()->children.size(), 2u) << c.body;
  }
}

// orientation="-" reverses the rings of the base surface, so the square's second position becomes
// (0,1,0) while the ring still has five positions.
TEST(Import, OrientableSurfaceReversesRings) {
  auto doc = import("<core:cityObjectMember><gen:GenericCityObject><gen:lod1Geometry>"
                    "<gml:OrientableSurface orientation=\"-\"><gml:baseSurface>" +
                    square_polygon() +
                    "</gml:baseSurface></gml:OrientableSurface></gen:lod1Geometry>"
                    "</gen:GenericCityObject></core:cityObjectMember>");
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& poly = doc->models[0].entities[0].kind.get<m::Group>().children[0].kind.get<m::Polygon>();
  ASSERT_EQ(poly.exterior.size(), 5u);
  EXPECT_EQ(poly.exterior[1], (velmox_core::geom::Point3{0, 1, 0}));
}

// Each row is either a successful kind, shown as its JSON tag plus the type name for unknowns, or
// the exact error text.
TEST(Import, GeometryKindsAndTheirErrors) {
  struct Row {
    const char* what;
    std::string geometry;
    std::string expect;  // the JSON kind tag, or the error
  };
  // A Curve without segments and a Tin both come out as unknown, named by their GML type, rather
  // than failing.
  const Row rows[] = {
      {"point", "<gml:Point><gml:pos>1 2 3</gml:pos></gml:Point>", "point"},
      {"line string", "<gml:LineString><gml:posList srsDimension=\"2\">0 0 1 1 0 0</gml:posList></gml:LineString>",
       "polyline"},
      {"circle", "<gml:Curve><gml:segments><gml:Circle><gml:pos>1 0 0</gml:pos><gml:pos>0 1 0</gml:pos>"
                 "<gml:pos>-1 0 0</gml:pos></gml:Circle></gml:segments></gml:Curve>",
       "circle"},
      {"other curve", "<gml:Curve><gml:segments/></gml:Curve>", "unknown gml.Curve"},
      {"tin", "<gml:Tin/>", "unknown gml.Tin"},
      {"two positions in a point", "<gml:Point><gml:pos>1 2 3</gml:pos><gml:pos>1 2 3</gml:pos></gml:Point>",
       "invalid data at offset 386: Point requires one position"},
      {"one position in a line", "<gml:LineString><gml:pos>1 2 3</gml:pos></gml:LineString>",
       "invalid data at offset 386: LineString requires two positions"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each geometry sits under an lod1Geometry of a generic object, so it is read as that object's
    // first child.
    auto doc = import("<core:cityObjectMember><gen:GenericCityObject><gen:lod1Geometry>" + row.geometry +
                      "</gen:lod1Geometry></gen:GenericCityObject></core:cityObjectMember>");
    if (!doc) {
      EXPECT_EQ(doc.error().display(), row.expect);
      continue;
    }
    const auto& child = doc->models[0].entities[0].kind.get<m::Group>().children.at(0);
    std::string got(child.kind.json_name());
    // For unknown kinds the type name is appended, giving for example "unknown gml.Curve".
    if (const auto* u = child.kind.get_if<m::Unknown>()) got += " " + u->type_name;
    EXPECT_EQ(got, row.expect);
  }
}

// A LineString standing directly under the root becomes a top-level entity. It stays open and
// keeps all three positions, even though its first and last are equal.
TEST(Import, ClosedLineStringStaysAnOpenPolyline) {
  auto doc = import("<gml:LineString><gml:posList>0 0 0 1 0 0 0 0 0</gml:posList></gml:LineString>");
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& pl = doc->models[0].entities.at(0).kind.get<m::Polyline>();
  EXPECT_FALSE(pl.closed);
  EXPECT_EQ(pl.vertices.size(), 3u);
}

TEST(Import, ReferencesCountAgainstTheVertexAndWorkBudgets) {
  // Validation counts the ring's five positions once; the import twice.
  const std::string body = square_polygon("p1") + "<gml:surfaceMember xlink:href=\"#p1\"/>";
  velmox_core::ReadOptions options;
  // The polygon's five positions, imported in place and once through the reference, count as 10
  // expanded vertices. A limit of 9 is one short, and 10 passes exactly.
  options.limits.max_total_vertices = 9;
  auto doc = import(body, std::nullopt, options);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().display(), "limit exceeded: GML expanded vertices");
  options.limits.max_total_vertices = 10;
  EXPECT_TRUE(import(body, std::nullopt, options));
}

TEST(Import, ReferenceFanOutStaysProportionalToTheTree) {
  // Each composite refers twice to the one before it, so the last one stands
  // for 2^levels copies of the first polygon: a few kilobytes of input asking
  // for millions of entities under the default limits. Copies are allowed up
  // to a few times what the tree holds; a polygon used a few times reads.
  const auto fan_out = [](int levels) {
    // c0 holds p0, and each c_i refers twice to c_(i-1), so c_i stands for 2^i copies of p0. With
    // two levels that is four copies.
    std::string body = "<gml:CompositeSurface gml:id=\"c0\"><gml:surfaceMember>" + square_polygon("p0") +
                       "</gml:surfaceMember></gml:CompositeSurface>";
    for (int i = 1; i <= levels; ++i) {
      const std::string prev = "#c" + std::to_string(i - 1);
      body += "<gml:CompositeSurface gml:id=\"c" + std::to_string(i) + "\"><gml:surfaceMember xlink:href=\"" + prev +
              "\"/><gml:surfaceMember xlink:href=\"" + prev + "\"/></gml:CompositeSurface>";
    }
    return body;
  };
  struct Row {
    const char* name;
    int levels;
    const char* error;  // null: reads
  };
  // Twenty levels ask for 2^20, over a million, copies and sixty far more. Both stop at the same
  // depth/work budget instead of growing without limit.
  const Row rows[] = {
      {"four-copies", 2, nullptr},
      {"million-copies", 20, "limit exceeded: GML mapping depth/work"},
      {"past-every-budget", 60, "limit exceeded: GML mapping depth/work"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = import(fan_out(row.levels));
    if (row.error == nullptr) {
      ASSERT_TRUE(doc) << outcome(doc);
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().display(), row.error);
    }
  }
}

// A nesting of 100000 MultiSurface elements is built directly as a tree, without parsing, so no
// reader limit applies before to_document.
TEST(Import, HostileDepthIsRefusedBeforeTheWalk) {
  native::CityGmlDocument doc;
  doc.root = el(ns::kCore, "core:CityModel");
  native::Element* at = &doc.root;
  for (int i = 0; i < 100000; ++i) {
    at->push(el(ns::kGml, "gml:MultiSurface"));
    // Each step goes down to the child just pushed. The parent's children are not changed again,
    // so the pointer stays valid.
    at = &native::get<native::Element>(at->children.back().v);
  }
  velmox_core::ReadOptions options;
  // max_depth is raised well above the nesting, yet the import still refuses with the CityGML
  // elements/depth error.
  options.limits.max_depth = 1000000;
  EXPECT_EQ(outcome(to_document(doc, std::nullopt, options)), "limit exceeded: CityGML elements/depth");
}

// Every corpus file must read, give one model, import at each level 0 to 4, and give the same
// document from bytes and from its tree. At least five of them must hold city objects.
TEST(Import, CorpusDocumentsHoldTheirBuildings) {
  std::size_t with_groups = 0;
  each_corpus_tree([&](std::span<const std::uint8_t> bytes, const native::CityGmlDocument& tree) {
    auto doc = read(bytes, {});
    ASSERT_TRUE(doc) << outcome(doc);
    ASSERT_EQ(doc->models.size(), 1u);
    if (!doc->models[0].entities.empty()) ++with_groups;
    for (std::uint8_t lod = 0; lod <= 4; ++lod) EXPECT_TRUE(to_document(tree, lod, {}));
    // Reading the bytes and importing the tree read give one document.
    auto via_tree = to_document(tree, std::nullopt, {});
    ASSERT_TRUE(via_tree) << outcome(via_tree);
    EXPECT_EQ(*doc, *via_tree);
  });
  EXPECT_GE(with_groups, 5u);
}

}  // namespace
}  // namespace velmox_gml::mapping
