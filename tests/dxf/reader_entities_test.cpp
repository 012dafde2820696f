/*
 * Checks the entity converters on single ASCII records, built through the fixtures that parse text
 * into records and convert the first one. The common groups come first: layer, colour, lineweight,
 * visibility, handle, owner and space, with the first of any repeated group winning. Next come the
 * table from type names to converters and the text copy helper. Then come the object coordinate
 * system and the curve, ellipse and face converters. Last is the bounded point collector, whose
 * vertex limit turns an overflow into an error.
 */
#include "dxf/reader/entities.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/encoding/encoding.h"
#include "dxf/reader/common.h"
#include "dxf/ocs.h"
#include "entity_fixtures.h"

namespace {

using namespace dxf_test;  // the fixtures; `model` and its point, vector and value types

// Compares each axis exactly and separately, so a failure names the axis that differs.
void expect_point(const Point3& p, double x, double y, double z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}
void expect_vec(const Vec3& v, double x, double y, double z) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
}

TEST(EntityCommon, LayerColourLineweightVisibility) {
  using C = model::Color;
  using L = model::Lineweight;
  struct Row {
    std::string name;
    std::string groups;
    std::optional<std::string> layer;
    C color;
    L lineweight;
    bool visible;
  };
  // The layer defaults to "0", and an empty 8 stays empty. 62 uses the absolute ACI, with 0
  // meaning ByBlock and 256 ByLayer. 420 outranks 62 and uses the low 24 bits as RGB, so 16711680
  // (0xFF0000) is red and -16776961 (0xFF0000FF as 32 bits) is blue. Lineweights -3, -2 and -1 are
  // the special values; others are hundredths of a millimetre, so 35 gives 0.35.
  const Row rows[] = {
      {"defaults", "", "0", C::by_layer(), L::by_layer(), true},
      {"empty layer", ascii({{8, ""}}), "", C::by_layer(), L::by_layer(), true},
      {"aci 7", ascii({{62, "7"}}), "0", C::aci(7), L::by_layer(), true},
      {"aci -7", ascii({{62, "-7"}}), "0", C::aci(7), L::by_layer(), true},
      {"aci 0", ascii({{62, "0"}}), "0", C::by_block(), L::by_layer(), true},
      {"aci 256", ascii({{62, "256"}}), "0", C::by_layer(), L::by_layer(), true},
      {"aci -256", ascii({{62, "-256"}}), "0", C::by_layer(), L::by_layer(), true},
      {"true colour wins", ascii({{62, "7"}, {420, "16711680"}}), "0", C::rgb(255, 0, 0), L::by_layer(), true},
      {"true colour high bits", ascii({{420, "-16776961"}}), "0", C::rgb(0, 0, 255), L::by_layer(), true},
      {"lineweight -3", ascii({{370, "-3"}}), "0", C::by_layer(), L::default_width(), true},
      {"lineweight -2", ascii({{370, "-2"}}), "0", C::by_layer(), L::by_block(), true},
      {"lineweight -1", ascii({{370, "-1"}}), "0", C::by_layer(), L::by_layer(), true},
      {"lineweight 0", ascii({{370, "0"}}), "0", C::by_layer(), L::millimeters(0.0), true},
      {"lineweight 35", ascii({{370, "35"}}), "0", C::by_layer(), L::millimeters(0.35), true},
      {"invisible", ascii({{60, "1"}}), "0", C::by_layer(), L::by_layer(), false},
      {"visible 0", ascii({{60, "0"}}), "0", C::by_layer(), L::by_layer(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const model::Entity e = entity_of(ascii({{0, "LINE"}}) + row.groups);
    EXPECT_EQ(e.layer, row.layer);
    EXPECT_EQ(e.color, row.color);
    EXPECT_EQ(e.lineweight, row.lineweight);
    EXPECT_EQ(e.visible, row.visible);
    EXPECT_FALSE(e.raw.has_value());
  }
}

TEST(EntityCommon, HandleLinetypeThicknessScaleOwner) {
  using V = model::Value;
  // "ZZ" is no hex handle, so the id comes from 105 "2A", which is 42. BYBLOCK becomes "ByBlock".
  // A thickness of 0 is left out, a linetype scale of 2 is kept, and owner 1F is 31. 67=1 puts the
  // entity in paper space.
  auto c = parsed_of(ascii({{0, "LINE"}, {5, "ZZ"}, {105, "2A"}, {6, "BYBLOCK"}, {39, "0"}, {48, "2"}, {330, "1F"},
                          {67, "1"}}));
  ASSERT_TRUE(c.has_value());
  const model::Entity& e = c->entity;
  EXPECT_EQ(e.id, 42u);
  EXPECT_EQ(e.linetype, "ByBlock");
  EXPECT_EQ(e.props.find("dxf.thickness"), nullptr);
  EXPECT_EQ(*e.props.find("dxf.linetype_scale"), V::real(2.0));
  EXPECT_EQ(c->owner, 31u);
  EXPECT_TRUE(c->paper_space);

  // A thickness of 1.5 is kept, while a scale of 1.0 is left out as the default. Owner "ZZ" does
  // not parse, so there is no owner.
  auto d = parsed_of(ascii({{0, "LINE"}, {39, "1.5"}, {48, "1.0"}, {330, "ZZ"}, {67, "0"}}));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d->entity.props.find("dxf.thickness"), V::real(1.5));
  EXPECT_EQ(d->entity.props.find("dxf.linetype_scale"), nullptr);
  EXPECT_EQ(d->owner, std::nullopt);
  EXPECT_FALSE(d->paper_space);
}

TEST(EntityCommon, FirstOfRepeatedGroupsWhereverTheyStand) {
  // Each code's first group counts, in any order and however often it comes.
  auto c = parsed_of(ascii({{0, "CIRCLE"}, {40, "2"}, {62, "3"}, {330, "1F"}, {8, "First"}, {10, "1"}, {5, "A"},
                          {8, "Second"}, {62, "4"}, {5, "B"}, {330, "2F"}, {40, "9"}, {230, "-1"}, {230, "1"},
                          {20, "2"}, {10, "7"}, {6, "Dashed"}, {6, "ByLayer"}}));
  ASSERT_TRUE(c.has_value());
  const model::Entity& e = c->entity;
  EXPECT_EQ(e.layer, "First");
  EXPECT_EQ(e.color, model::Color::aci(3));
  EXPECT_EQ(e.id, 10u);
  EXPECT_EQ(e.linetype, "Dashed");
  EXPECT_EQ(c->owner, 31u);
  const auto* circle = e.kind.get_if<model::Circle>();
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->radius, 2.0);
  EXPECT_EQ(circle->center, (Point3{-1, 2, 0}));
  EXPECT_EQ(circle->normal, (Vec3{0, 0, -1}));
}

TEST(EntityCommon, TypeNamesFindTheirKind) {
  struct Row {
    std::string_view name;
    bool entity;
    entities::KindFn convert;
  };
  // SOLID, TRACE and 3DFACE share one converter. The sub-record types and "" are not entities,
  // while any other name is an entity without a converter. The near misses show that only exact
  // names match.
  const Row rows[] = {
      {"LINE", true, entities::line},           {"CIRCLE", true, entities::circle},
      {"ARC", true, entities::arc},             {"POINT", true, entities::point},
      {"ELLIPSE", true, entities::ellipse},     {"SOLID", true, entities::face},
      {"TRACE", true, entities::face},          {"3DFACE", true, entities::face},
      {"LWPOLYLINE", true, entities::lwpolyline}, {"POLYLINE", true, entities::polyline},
      {"SPLINE", true, entities::spline},       {"TEXT", true, entities::text},
      {"MTEXT", true, entities::mtext},         {"INSERT", true, entities::insert},
      {"ATTDEF", true, entities::attdef},       {"DIMENSION", true, entities::dimension},
      {"LEADER", true, entities::leader},       {"IMAGE", true, entities::image},
      {"VIEWPORT", true, entities::viewport},   {"HATCH", true, entities::hatch},
      {"VERTEX", false, nullptr},               {"SEQEND", false, nullptr},
      {"ATTRIB", false, nullptr},               {"", false, nullptr},
      // Names close to those above: entities without a kind.
      {"LINES", true, nullptr},                 {"LIN", true, nullptr},
      {"LIME", true, nullptr},                  {"ARCS", true, nullptr},
      {"VERTEY", true, nullptr},                {"3DSOLID", true, nullptr},
      {"LWPOLYLINF", true, nullptr},            {"A", true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const entities::TypeKind kind = entities::kind_of(row.name);
    EXPECT_EQ(kind.entity, row.entity);
    EXPECT_EQ(kind.convert, row.convert);
  }
}

TEST(EntityCommon, AssignTextCopiesEveryLength) {
  // Every length a short copy handles differently (0, 1-3, 4-7, 8-15) and
  // the long ones, into an absent, a short and a long earlier value.
  const std::string source = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string text = source.substr(0, n);
    for (const char* before : {static_cast<const char*>(nullptr), "0", "a name longer than fifteen"}) {
      SCOPED_TRACE(std::to_string(n) + (before != nullptr ? before : "(none)"));
      std::optional<std::string> out;
      if (before != nullptr) out = before;
      velmox_dxf::reader::common::assign_text(out, text);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, text);
      // Checks the terminator right after the copied text, for every length and every earlier
      // value.
      EXPECT_EQ(out->c_str()[n], '\0');
    }
  }
}

TEST(EntityCommon, SubRecordTypesYieldNothing) {
  // A sub-record type standing as the first record converts without error to no entity and no
  // warning.
  for (const char* type : {"VERTEX", "SEQEND", "ATTRIB", ""}) {
    SCOPED_TRACE(type);
    auto c = convert_text(ascii({{0, type}, {8, "A"}}));
    ASSERT_TRUE(c.result.has_value()) << c.result.error().display();
    EXPECT_FALSE(c.result->has_value());
    EXPECT_TRUE(c.warnings.empty());
  }
}

TEST(Ocs, ArbitraryAxesAndRoundTrip) {
  using velmox_dxf::ocs::Ocs;
  // Extrusion (0, 0, -1) gives x axis (-1, 0, 0), so object (1, 2, 0) maps to world (-1, 2, 0) and
  // back. A zero extrusion gives the identity, and a tilted one round-trips within 1e-12.
  const Ocs flipped = Ocs::from_extrusion({0, 0, -1});
  expect_vec(flipped.ax, -1, 0, 0);
  expect_vec(flipped.az, 0, 0, -1);
  expect_point(flipped.to_world({1, 2, 0}), -1, 2, 0);
  expect_point(flipped.to_local({-1, 2, 0}), 1, 2, 0);
  const Ocs identity = Ocs::from_extrusion({0, 0, 0});
  EXPECT_TRUE(identity.is_identity());
  const Ocs tilted = Ocs::from_extrusion({1, 1, 1});
  const Point3 p = tilted.to_local(tilted.to_world({3, -4, 5}));
  EXPECT_NEAR(p.x, 3, 1e-12);
  EXPECT_NEAR(p.y, -4, 1e-12);
  EXPECT_NEAR(p.z, 5, 1e-12);
}

TEST(Curves, PointsAndLines) {
  auto p = entity_of(ascii({{0, "POINT"}, {10, "1"}, {20, "2"}, {30, "3"}, {210, "0"},
                                                {220, "0"}, {230, "-1"}})).kind.get<model::Point>();
  expect_point(p.position, 1, 2, 3);  // world coordinates, whatever the extrusion
  auto l = entity_of(ascii({{0, "LINE"}, {30, "5"}, {31, "6"}})).kind.get<model::Line>();
  expect_point(l.start, 0, 0, 0);  // z alone is no point
  expect_point(l.end, 0, 0, 0);
}

TEST(Curves, CirclesAndArcsInObjectCoordinates) {
  // The centre goes through the extrusion, so (5, 0) becomes (-5, 0, 0). An unreadable radius
  // gives 0.
  auto c = entity_of(ascii({{0, "CIRCLE"}, {10, "5"}, {20, "0"}, {40, "abc"}, {230, "-1"}})).kind.get<model::Circle>();
  expect_point(c.center, -5, 0, 0);
  expect_vec(c.normal, 0, 0, -1);
  EXPECT_EQ(c.radius, 0.0);

  // Without 50 and 51 the arc runs from 0 to 360 degrees. Angles are degrees times the constant,
  // compared exactly. An end angle below the start is kept, not swapped.
  auto full = entity_of(ascii({{0, "ARC"}, {40, "2"}})).kind.get<model::Arc>();
  EXPECT_EQ(full.start_angle, 0.0);
  EXPECT_EQ(full.end_angle, 360 * 0.017453292519943295);
  auto a = entity_of(ascii({{0, "ARC"}, {50, "90"}, {51, "45"}})).kind.get<model::Arc>();
  EXPECT_EQ(a.start_angle, 90 * 0.017453292519943295);
  EXPECT_EQ(a.end_angle, 45 * 0.017453292519943295);
  expect_vec(a.normal, 0, 0, 1);

  // 210 and 220 without 230: z defaults to 1, then the direction is normalised.
  auto tilted = entity_of(ascii({{0, "CIRCLE"}, {210, "1"}, {220, "0"}})).kind.get<model::Circle>();
  EXPECT_DOUBLE_EQ(tilted.normal.x, 1 / std::sqrt(2.0));
  EXPECT_EQ(tilted.normal.y, 0.0);
  EXPECT_DOUBLE_EQ(tilted.normal.z, 1 / std::sqrt(2.0));
}

TEST(Curves, Ellipses) {
  // The centre is not mapped by the extrusion. The defaults are major axis (1, 0, 0), ratio 1 and
  // parameters from 0 to 2 pi.
  auto e = entity_of(ascii({{0, "ELLIPSE"}, {10, "1"}, {20, "2"}, {230, "-1"}})).kind.get<model::Ellipse>();
  expect_point(e.center, 1, 2, 0);
  expect_vec(e.major_axis, 1, 0, 0);
  expect_vec(e.normal, 0, 0, -1);
  EXPECT_EQ(e.ratio, 1.0);
  EXPECT_EQ(e.start_param, 0.0);
  EXPECT_EQ(e.end_param, 6.283185307179586);
  auto f = entity_of(ascii({{0, "ELLIPSE"}, {11, "3"}, {21, "4"}, {31, "5"}, {40, "0.5"}, {41, "1"}, {42, "2"}})).kind.get<model::Ellipse>();
  expect_vec(f.major_axis, 3, 4, 5);
  EXPECT_EQ(f.ratio, 0.5);
  EXPECT_EQ(f.start_param, 1.0);
  EXPECT_EQ(f.end_param, 2.0);
}

TEST(Faces, CornersFramesAndFlags) {
  struct Row {
    std::string name;
    std::string text;
    std::vector<Point3> points;
    bool filled;
  };
  const std::string corners = ascii({{10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"}});
  // A 3DFACE whose fourth corner equals its third keeps three corners and ignores the extrusion.
  // SOLID and TRACE map through it, fill, and reorder four corners as 0, 1, 3, 2. Missing corners
  // read as the origin.
  const Row rows[] = {
      {"3dface four corners", ascii({{0, "3DFACE"}}) + corners + ascii({{13, "1"}, {23, "1"}}),
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, false},
      {"3dface fourth equals third", ascii({{0, "3DFACE"}}) + corners + ascii({{13, "0"}, {23, "1"}}),
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
      {"solid three corners", ascii({{0, "SOLID"}}) + corners, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true},
      {"solid flipped", ascii({{0, "SOLID"}}) + corners + ascii({{230, "-1"}}),
       {{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, true},
      {"3dface ignores the extrusion", ascii({{0, "3DFACE"}}) + corners + ascii({{230, "-1"}}),
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
      // SOLID and TRACE quads are zig-zag in the file and a perimeter in the model.
      {"trace quad as a perimeter", ascii({{0, "TRACE"}}) + corners + ascii({{13, "1"}, {23, "1"}}),
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
      {"solid quad as a perimeter", ascii({{0, "SOLID"}}) + corners + ascii({{13, "1"}, {23, "1"}}),
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
      {"missing corners", ascii({{0, "SOLID"}}), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const model::Entity e = entity_of(row.text);
    const auto& f = e.kind.get<model::Face>();
    ASSERT_EQ(f.points.size(), row.points.size());
    for (std::size_t i = 0; i < f.points.size(); ++i) {
      expect_point(f.points[i], row.points[i].x, row.points[i].y, row.points[i].z);
    }
    EXPECT_EQ(f.filled, row.filled);
    ASSERT_NE(e.props.find("dxf.type"), nullptr);
  }
  using V = model::Value;
  // 70 is kept as the invisible-edges property when it is nonzero and left out at 0. The type name
  // property is present for every face.
  const model::Entity edges = entity_of(ascii({{0, "3DFACE"}, {70, "5"}}));
  EXPECT_EQ(*edges.props.find("dxf.invisible_edges"), V::integer(5));
  EXPECT_EQ(*edges.props.find("dxf.type"), V::text("3DFACE"));
  EXPECT_EQ(entity_of(ascii({{0, "3DFACE"}, {70, "0"}})).props.find("dxf.invisible_edges"), nullptr);
  EXPECT_EQ(*entity_of(ascii({{0, "TRACE"}})).props.find("dxf.type"), V::text("TRACE"));
}

TEST(CollectPoints, BoundedByMaxVertices) {
  // Type "X" is only parsed into a record, so the collector sees raw pairs. The leading 21 opens
  // no point. "abc" still opens a point with x 0, which takes z=3. The third point is (5, 0, 0).
  // Three points pass a limit of 3 and fail at 2.
  const records::Record r = records_of(ascii({{0, "X"}, {21, "9"}, {11, "1"}, {21, "2"}, {11, "abc"}, {31, "3"},
                                              {11, "5"}})).at(0);
  velmox_core::ReadOptions options;
  options.limits.max_vertices = 3;
  auto pts = entities::collect_points(r.pairs, 11, options);
  ASSERT_TRUE(pts.has_value());
  ASSERT_EQ(pts->size(), 3u);
  expect_point((*pts)[0], 1, 2, 0);
  expect_point((*pts)[1], 0, 0, 3);
  expect_point((*pts)[2], 5, 0, 0);
  options.limits.max_vertices = 2;
  auto over = entities::collect_points(r.pairs, 11, options);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), "limit exceeded: point count exceeds 2");
}

}  // namespace
