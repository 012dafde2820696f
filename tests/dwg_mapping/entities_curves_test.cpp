// Points, lines, circles, arcs, ellipses, splines and polylines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

namespace entity = mapping::entity;
using model::Point3;
using model::Value;
using model::Vec3;

// The line's coordinates stay as stored, while the extrusion is recorded as a property. A
// thickness of -0.0 is not recorded.
TEST(DwgCurves, PointAndLineKeepCoordinatesAndRecordTheExtrusion) {
  model::PropertyMap props;
  native::Line line;
  line.start = {1, 2, 3};
  line.end = {4, 5, 6};
  line.extrusion = {0, 0, -1};
  line.thickness = -0.0;
  EXPECT_EQ(entity::line_kind(line, props).get<model::Line>(), (model::Line{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(*props.find("dwg.extrusion"), list3(0, 0, -1));
  EXPECT_FALSE(props.contains("dwg.thickness"));

  // A point with default fields adds no properties. Thickness 2 and x-axis angle 0.5 are each
  // recorded once set.
  model::PropertyMap none;
  native::Point point;
  point.position = {1, 2, 3};
  EXPECT_EQ(entity::point_kind(point, none).get<model::Point>().position, (Point3{1, 2, 3}));
  EXPECT_TRUE(none.empty());

  model::PropertyMap some;
  point.thickness = 2;
  point.x_axis_angle = 0.5;
  entity::point_kind(point, some);
  EXPECT_EQ(*some.find("dwg.thickness"), Value::real(2));
  EXPECT_EQ(*some.find("dwg.x_axis_angle"), Value::real(0.5));
}

// The circle centre goes from its object coordinate system to world coordinates, and the extrusion
// becomes the normal. A zero extrusion is treated as the world axes with normal (0,0,1).
TEST(DwgCurves, CircleCentreIsConvertedFromItsObjectCoordinateSystem) {
  struct Case {
    native::Xyz extrusion;
    Point3 center;
    Vec3 normal;
  };
  const Case cases[] = {
      {{0, 0, -1}, {-1, 2, -3}, {0, 0, -1}},
      {{0, 0, 0}, {1, 2, 3}, {0, 0, 1}},  // zero extrusion: world axes, default normal
      {{0, 0, 1}, {1, 2, 3}, {0, 0, 1}},
      {{1, 0, 0}, {3, 1, 2}, {1, 0, 0}},  // OCS x = world y, y = world z
  };
  for (const Case& c : cases) {
    model::PropertyMap props;
    native::Circle circle;
    circle.center = {1, 2, 3};
    circle.radius = 2;
    circle.extrusion = c.extrusion;
    const auto k = entity::circle_kind(circle, props).get<model::Circle>();
    EXPECT_EQ(k.center, c.center);
    EXPECT_EQ(k.normal, c.normal);
    EXPECT_EQ(k.radius, 2);
    EXPECT_TRUE(props.empty());  // circles record no extrusion
  }
}

// The arc centre is converted as a circle's is: (1,2,3) becomes (-1,2,-3). End angle 7.0 passes
// unchanged.
TEST(DwgCurves, ArcKeepsItsAnglesAndEllipseItsWorldAxis) {
  model::PropertyMap props;
  native::Arc arc;
  arc.center = {1, 2, 3};
  arc.radius = 1;
  arc.start_angle = 0.25;
  arc.end_angle = 7.0;
  arc.extrusion = {0, 0, -1};
  EXPECT_EQ(entity::arc_kind(arc, props).get<model::Arc>(),
            (model::Arc{{-1, 2, -3}, 1, 0.25, 7.0, {0, 0, -1}}));
  // The ellipse centre and major axis are kept as stored, and extrusion (0,0,2) becomes the unit
  // normal (0,0,1).
  native::Ellipse el;
  el.center = {1, 1, 1};
  el.major_axis = {2, 0, 0};
  el.extrusion = {0, 0, 2};
  el.axis_ratio = 0.5;
  el.start_angle = 0.1;
  el.end_angle = 0.2;
  EXPECT_EQ(entity::ellipse_kind(el).get<model::Ellipse>(),
            (model::Ellipse{{1, 1, 1}, {2, 0, 0}, 0.5, 0.1, 0.2, {0, 0, 1}}));
}

// Degree -1 becomes 0, and periodic gives closed. With no weights stored, weights stay empty.
// Scenario and the start tangent are recorded, while the unset end tangent is not.
TEST(DwgCurves, SplineDegreeClosedFlagAndTangents) {
  native::entities::Spline s;
  s.scenario = 2;
  s.degree = -1;
  s.periodic = true;
  s.start_tangent = native::Xyz{1, 0, 0};
  s.knots = {0, 0, 1, 1};
  s.control_points = {{0, 0, 0}, {1, 1, 0}};
  s.fit_points = {{2, 2, 2}};
  model::PropertyMap props;
  const auto k = entity::spline_kind(s, props).get<model::Spline>();
  EXPECT_EQ(k.degree, 0u);
  EXPECT_TRUE(k.closed);
  EXPECT_EQ(k.knots, (std::vector<double>{0, 0, 1, 1}));
  EXPECT_EQ(k.control_points, (std::vector<Point3>{{0, 0, 0}, {1, 1, 0}}));
  EXPECT_EQ(k.fit_points, (std::vector<Point3>{{2, 2, 2}}));
  EXPECT_TRUE(k.weights.empty());
  EXPECT_EQ(*props.find("dwg.spline_scenario"), Value::integer(2));
  EXPECT_EQ(*props.find("dwg.start_tangent"), list3(1, 0, 0));
  EXPECT_FALSE(props.contains("dwg.end_tangent"));
}

// The one bulge and one width pair go to vertex 0. Vertices 1 and 2 get bulge 0 and const_width
// 0.5 for both widths.
TEST(DwgPolylines, LightweightPolylinePairsBulgesAndWidths) {
  native::LwPolyline pl;
  pl.points = {{0, 0}, {1, 0}, {1, 1}};
  pl.bulges = {0.5};
  pl.widths = {{0.1, 0.2}};
  pl.const_width = 0.5;
  pl.elevation = 2;
  pl.flags = 0x300;
  pl.vertex_ids = {5, 6, 7};
  pl.normal = {0, 0, -1};
  model::PropertyMap props;
  const auto k = entity::lwpolyline_kind(pl, props).get<model::Polyline>();
  ASSERT_EQ(k.vertices.size(), 3u);
  EXPECT_EQ(k.vertices[0], (model::Vertex{{0, 0, -2}, 0.5, 0.1, 0.2}));
  // Elevation 2 under normal (0,0,-1) turns (1,0) into (-1,0,-2). Flags 0x300 give a closed
  // polyline and plinegen true.
  EXPECT_EQ(k.vertices[1], (model::Vertex{{-1, 0, -2}, 0.0, 0.5, 0.5}));
  EXPECT_EQ(k.vertices[2], (model::Vertex{{-1, 1, -2}, 0.0, 0.5, 0.5}));
  EXPECT_TRUE(k.closed);
  EXPECT_EQ(k.normal, (Vec3{0, 0, -1}));
  EXPECT_EQ(*props.find("dwg.plinegen"), Value::boolean(true));
  EXPECT_EQ(*props.find("dwg.vertex_ids"), Value::list({Value::integer(5), Value::integer(6), Value::integer(7)}));

  // A one-point polyline with default fields adds no properties.
  model::PropertyMap none;
  native::LwPolyline bare;
  bare.points = {{0, 0}};
  entity::lwpolyline_kind(bare, none);
  EXPECT_TRUE(none.empty());

  // The list holds (and is charged for) bulges and widths only when some
  // vertex has one that is not +0.0 bit for bit; -0.0 is kept as it came.
  struct Row {
    const char* name;
    std::vector<double> bulges;
    std::vector<std::array<double, 2>> widths;
    double const_width;
    bool extras;
    model::Vertex last;
  };
  const Row rows[] = {
      {"zero bulges and widths written out", {0, 0, 0}, {{0, 0}, {0, 0}, {0, 0}}, 0.0, false, {{1, 1, 0}}},
      {"a bulge of -0.0 only", {0, 0, -0.0}, {}, 0.0, true, {{1, 1, 0}, -0.0}},
      {"a constant width of -0.0", {}, {}, -0.0, true, {{1, 1, 0}, 0.0, -0.0, -0.0}},
      {"a width on the last vertex only", {}, {{0, 0}, {0, 0}, {0.25, 0}}, 0.0, true, {{1, 1, 0}, 0.0, 0.25, 0.0}},
  };
  // Each row checks has_extras and the last vertex, and compares sign bits, because EXPECT_EQ
  // alone cannot tell -0.0 from +0.0.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    native::LwPolyline p;
    p.points = {{0, 0}, {1, 0}, {1, 1}};
    p.bulges = r.bulges;
    for (const auto& w : r.widths) p.widths.push_back({w[0], w[1]});
    p.const_width = r.const_width;
    p.normal = {0, 0, 1};
    model::PropertyMap pp;
    const auto got = entity::lwpolyline_kind(p, pp).get<model::Polyline>();
    ASSERT_EQ(got.vertices.size(), 3u);
    EXPECT_EQ(got.vertices.has_extras(), r.extras);
    const model::Vertex last = got.vertices.back();
    EXPECT_EQ(last, r.last);
    EXPECT_EQ(std::signbit(last.bulge), std::signbit(r.last.bulge));
    EXPECT_EQ(std::signbit(last.start_width), std::signbit(r.last.start_width));
  }
}

// An old-style polyline with its vertex children in an R2004 drawing.
struct OldStyle {
  // Builds vertices and faces owned by 0x50, handing out handles from 0x100 up and appending each
  // one to the polyline's vertex list.
  Drawing d;
  native::Polyline pl;
  std::uint64_t next = 0x100;

  native::entities::PolylineVertex& vertex(std::uint16_t type_code, native::Xyz p, std::uint8_t flags = 0) {
    native::entities::PolylineVertex v;
    v.position = p;
    v.flags = flags;
    const std::uint64_t h = next++;
    pl.vertex_handles.push_back(h);
    d.entity(h, type_code, "VERTEX", v, 0x50);
    // Returns the vertex data stored in the file, so a test can set its bulge after creating it.
    return *d.file().objects[h].data.get_if<mapping::kVertex>();
  }
  void face(std::array<std::int16_t, 4> indices) {
    const std::uint64_t h = next++;
    pl.vertex_handles.push_back(h);
    d.entity(h, 14, "VERTEX_PFACE_FACE", native::PfaceFace{indices}, 0x50);
  }
  // Builds a fresh mapper over the file on each call.
  model::EntityKind map(model::PropertyMap& props) {
    auto m = mapper(d.file());
    return entity::polyline_kind(m, pl, props);
  }
};

TEST(DwgPolylines, TwoDimensionalPolylineElevationFitAndFrameVertices) {
  struct Case {
    double elevation;
    std::uint16_t flags;
    double z;
    const char* fit;
  };
  // Elevation 5 replaces the vertex z of 2, while elevation 0 leaves z = 2. Flags 0x06 give fit
  // "curve", 0x04 give "spline", and 0x81 give closed and plinegen with no fit.
  const Case cases[] = {{5, 0x06, 5, "curve"}, {0, 0x04, 2, "spline"}, {0, 0x81, 2, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    OldStyle o;
    o.pl.elevation = c.elevation;
    o.pl.flags = c.flags;
    o.vertex(10, {0, 0, 2}).bulge = 0.25;
    o.vertex(10, {9, 9, 9}, 0x10);  // spline frame control point
    o.vertex(10, {1, 0, 2});
    model::PropertyMap props;
    const auto k = o.map(props).get<model::Polyline>();
    // Three vertices are created, but the one flagged 0x10 is left out, so two remain.
    ASSERT_EQ(k.vertices.size(), 2u);
    EXPECT_EQ(k.vertices[0].position, (Point3{0, 0, c.z}));
    EXPECT_EQ(k.vertices[0].bulge, 0.25);
    EXPECT_EQ(k.vertices[1].position, (Point3{1, 0, c.z}));
    EXPECT_EQ(k.closed, (c.flags & 1) != 0);
    if (c.fit) {
      EXPECT_EQ(*props.find("dwg.polyline_fit"), Value::text(c.fit));
    } else {
      EXPECT_FALSE(props.contains("dwg.polyline_fit"));
    }
    EXPECT_EQ(props.contains("dwg.plinegen"), (c.flags & 0x80) != 0);
    EXPECT_FALSE(props.contains("dwg.polyline_3d"));
  }
}

// A 3D polyline keeps its points as stored, ignoring elevation 7 and extrusion (0,0,-1). It
// reports normal (0,0,1) and the dwg.polyline_3d property.
TEST(DwgPolylines, ThreeDimensionalPolylineKeepsPointsAndTheZAxis) {
  OldStyle o;
  o.pl.kind = native::PolylineKind::Curve3d;
  o.pl.extrusion = {0, 0, -1};
  o.pl.elevation = 7;
  o.vertex(11, {1, 2, 3});
  model::PropertyMap props;
  const auto k = o.map(props).get<model::Polyline>();
  EXPECT_EQ(k.vertices.at(0).position, (Point3{1, 2, 3}));
  EXPECT_EQ(k.normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(*props.find("dwg.polyline_3d"), Value::boolean(true));
}

// Face indices are 1-based and a negative index keeps its magnitude. {1,-2,3,0} gives {0,1,2}, and
// {1,2,3,5} drops 5 beyond the three vertices to give {0,1,2}. {1,2,0,0}, left with two indices,
// gives no face.
TEST(DwgPolylines, PolyfaceFacesDropUnusedAndOutOfRangeIndices) {
  OldStyle o;
  o.pl.kind = native::PolylineKind::Polyface;
  o.vertex(13, {0, 0, 0});
  o.vertex(13, {1, 0, 0});
  o.vertex(13, {0, 1, 0});
  o.face({1, -2, 3, 0});
  o.face({1, 2, 0, 0});
  o.face({1, 2, 3, 5});
  model::PropertyMap props;
  const auto k = o.map(props).get<model::Mesh>();
  EXPECT_EQ(k.vertices.size(), 3u);
  EXPECT_EQ(k.faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {0, 1, 2}}));
  EXPECT_EQ(*props.find("dwg.polyface"), Value::boolean(true));
}

TEST(DwgPolylines, PolygonMeshFacesRowByRow) {
  using Faces = std::vector<std::vector<std::uint32_t>>;
  struct Case {
    std::uint16_t m, n, flags;
    Faces faces;
  };
  // With m=3 and n=2, vertex (i,j) is i*2+j. Flag 0x20 adds faces wrapping column 1 back to 0, and
  // flag 0x01 adds the row-2-to-row-0 face {4,0,1,5}.
  const Case cases[] = {
      {3, 2, 0x00, {{0, 2, 3, 1}, {2, 4, 5, 3}}},
      {3, 2, 0x20, {{0, 2, 3, 1}, {1, 3, 2, 0}, {2, 4, 5, 3}, {3, 5, 4, 2}}},
      {3, 2, 0x01, {{0, 2, 3, 1}, {2, 4, 5, 3}, {4, 0, 1, 5}}},
      {1, 6, 0x00, {}},
      {4, 2, 0x00, {}},  // 8 vertices declared, 6 stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m * 100 + c.flags);
    OldStyle o;
    o.pl.kind = native::PolylineKind::Mesh;
    o.pl.m_count = c.m;
    o.pl.n_count = c.n;
    o.pl.flags = c.flags;
    // Six grid vertices are created, then one flagged 0x10, which the mesh leaves out.
    for (int i = 0; i < 6; ++i) o.vertex(12, {double(i), 0, 0});
    o.vertex(12, {9, 9, 9}, 0x10);
    model::PropertyMap props;
    const auto k = o.map(props).get<model::Mesh>();
    EXPECT_EQ(k.vertices.size(), 6u);
    EXPECT_EQ(k.faces, c.faces);
    EXPECT_EQ(*props.find("dwg.polygon_mesh"), Value::list({Value::integer(c.m), Value::integer(c.n)}));
  }
}

// The handle range runs from 0x100 past a SEQEND to a trailing vertex. Only the two vertices
// before the SEQEND are taken.
TEST(DwgPolylines, R2000VertexChainStopsAtTheSequenceEndAndIsTakenOnce) {
  OldStyle o;
  o.d.file().version = kAC1015;
  o.vertex(10, {0, 0, 0});
  o.vertex(10, {1, 0, 0});
  o.d.entity(o.next, 6, "SEQEND", native::SeqEnd{}, 0x50);
  o.d.entity(o.next + 1, 10, "VERTEX_2D", native::entities::PolylineVertex{}, 0x50);
  o.pl.handle_range = true;
  o.pl.vertex_handles = {0x100, o.next + 1};  // the last handle lies beyond the sequence end
  auto m = mapper(o.d.file());
  model::PropertyMap props;
  const auto k = entity::polyline_kind(m, o.pl, props).get<model::Polyline>();
  EXPECT_EQ(k.vertices.size(), 2u);
  // The same mapper, asked again for the same polyline, yields no vertices: each vertex is taken
  // once per mapper.
  const auto again = entity::polyline_kind(m, o.pl, props).get<model::Polyline>();
  EXPECT_TRUE(again.vertices.empty());
}

}  // namespace
}  // namespace dwg_test
