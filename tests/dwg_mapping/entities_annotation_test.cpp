// Dimensions, leaders and hatches.
#include <gtest/gtest.h>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

namespace entity = mapping::entity;
using model::DimensionType;
using model::Point3;
using model::Value;

// Builds the text list that the dwg.dim_roles property is compared against.
Value roles(std::initializer_list<const char*> r) {
  model::ValueList out;
  for (const char* s : r) out.push_back(Value::text(s));
  return Value::list(std::move(out));
}

// Wraps a Drawing so dimension_kind can resolve the dimstyle and block handles through a mapper.
// props collects the dwg.* properties it writes.
struct Dim {
  Drawing d;
  model::PropertyMap props;
  model::Dimension map(const native::Dimension& dim) {
    return entity::dimension_kind(mapper(d.file()), dim, props).get<model::Dimension>();
  }
};

// Linear type 21 yields definition point 10, then points 13 and 14, and records their group codes
// as roles.
TEST(DwgDimensions, RolesFollowThePointsEachTypeStores) {
  native::Dimension linear;
  linear.dim_type = 21;
  linear.definition_point = {1, 0, 0};
  linear.point_13 = native::Xyz{0, 0, 0};
  linear.point_14 = native::Xyz{5, 0, 0};
  linear.dim_rotation = 0.0;
  linear.insertion_point = {0, 0};
  Dim a;
  const auto k = a.map(linear);
  EXPECT_EQ(k.dimension_type, DimensionType::Linear);
  EXPECT_EQ(k.points, (std::vector<Point3>{{1, 0, 0}, {0, 0, 0}, {5, 0, 0}}));
  EXPECT_EQ(*a.props.find("dwg.dim_roles"), roles({"10", "13", "14"}));
  EXPECT_EQ(*a.props.find("dwg.dim_rotation"), Value::real(0.0));

  // Radius type 25 keeps point 10 and point 15, and records the leader length.
  native::Dimension radius;
  radius.dim_type = 25;
  radius.point_15 = native::Xyz{3, 0, 0};
  radius.leader_length = 1.5;
  Dim b;
  EXPECT_EQ(b.map(radius).dimension_type, DimensionType::Radius);
  EXPECT_EQ(*b.props.find("dwg.dim_roles"), roles({"10", "15"}));
  EXPECT_EQ(*b.props.find("dwg.dim_leader_length"), Value::real(1.5));

  // Angular type 24 lifts the 2D point 16 and insertion point 12 to z = 0. They follow the default
  // definition point: (0,0,0), (1,1,0), (0,5,0).
  native::Dimension angular;
  angular.dim_type = 24;
  angular.point_16 = native::Xy{1, 1};
  angular.insertion_point = {0, 5};
  angular.elevation = 0;
  Dim c;
  const auto ka = c.map(angular);
  EXPECT_EQ(ka.dimension_type, DimensionType::Angular);
  EXPECT_EQ(ka.points, (std::vector<Point3>{{0, 0, 0}, {1, 1, 0}, {0, 5, 0}}));
  EXPECT_EQ(*c.props.find("dwg.dim_roles"), roles({"10", "16", "12"}));
}

// Dimension type codes 20 through 27 map one to one onto the model's dimension types.
TEST(DwgDimensions, TypeCodes) {
  const std::pair<std::uint16_t, DimensionType> cases[] = {
      {20, DimensionType::Ordinate},      {21, DimensionType::Linear}, {22, DimensionType::Aligned},
      {23, DimensionType::Angular3Point}, {24, DimensionType::Angular}, {25, DimensionType::Radius},
      {26, DimensionType::Diameter},      {27, DimensionType::Other},
  };
  for (const auto& [code, type] : cases) {
    native::Dimension dim;
    dim.dim_type = code;
    Dim x;
    EXPECT_EQ(x.map(dim).dimension_type, type);
  }
}

// Style and block names are found through their handles (0x40 gives ISO-25, 0x2A gives *D). Under
// extrusion (0,0,-1), midpoint (2,3) at elevation 4 becomes (-2,3,-4).
TEST(DwgDimensions, TextStyleBlockAndFlags) {
  Dim x;
  x.d.record(0x2A, "*D");
  native::TableEntry style;
  style.name = "ISO-25";
  x.d.object(0x40, 69, "DIMSTYLE", style);
  native::Dimension dim;
  dim.dim_type = 20;
  dim.user_text = "<> mm";
  dim.text_rotation = 0.3;
  dim.flags = 0x01;
  dim.ordinate_flags = 0x01;
  dim.text_midpoint = {2, 3};
  dim.elevation = 4;
  dim.extrusion = {0, 0, -1};
  dim.actual_measurement = 12.5;
  dim.dimstyle = 0x40;
  dim.block = 0x2A;
  const auto k = x.map(dim);
  EXPECT_EQ(k.text, "<> mm");
  EXPECT_EQ(k.style, "ISO-25");
  EXPECT_EQ(k.block, "*D");
  EXPECT_EQ(k.measurement, 12.5);
  EXPECT_EQ(k.text_position, (Point3{-2, 3, -4}));
  EXPECT_EQ(*x.props.find("dwg.dim_text_rotation"), Value::real(0.3));
  EXPECT_EQ(*x.props.find("dwg.dim_user_text_position"), Value::boolean(false));
  EXPECT_EQ(*x.props.find("dwg.dim_ordinate_x"), Value::boolean(true));

  // Block 0x99 resolves to nothing, so no block name is set. With default fields there is no text,
  // no measurement, and no rotation or ordinate property, and dwg.dim_user_text_position is true.
  native::Dimension plain;
  plain.block = 0x99;
  Dim y;
  const auto kp = y.map(plain);
  EXPECT_EQ(kp.text, std::nullopt);
  EXPECT_EQ(kp.block, std::nullopt);
  EXPECT_EQ(kp.measurement, std::nullopt);
  EXPECT_EQ(*y.props.find("dwg.dim_user_text_position"), Value::boolean(true));
  EXPECT_FALSE(y.props.contains("dwg.dim_text_rotation"));
  EXPECT_FALSE(y.props.contains("dwg.dim_ordinate_x"));
}

// Leader points pass through as vertices and arrowhead_on becomes arrowhead. The path type is the
// only property recorded.
TEST(DwgLeaders, VerticesArrowheadAndStyle) {
  Drawing d;
  native::Leader l;
  l.path_type = 1;
  l.points = {{0, 0, 0}, {1, 1, 0}};
  l.arrowhead_on = true;
  model::PropertyMap props;
  const auto k = entity::leader_kind(mapper(d.file()), l, props).get<model::Leader>();
  EXPECT_EQ(k.vertices, (std::vector<Point3>{{0, 0, 0}, {1, 1, 0}}));
  EXPECT_TRUE(k.arrowhead);
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(*props.find("dwg.path_type"), Value::integer(1));
}

// A solid fill reports scale 1.0 and angle 0.0 whatever is stored, here 0.0 and 1.0. It keeps the
// name SOLID and writes no associative, gradient or pattern-line property.
TEST(DwgHatches, SolidFillIgnoresStoredScaleAndKeepsItsName) {
  native::entities::Hatch h;
  h.solid_fill = true;
  h.pattern_name = "SOLID";
  h.pattern_scale = 0.0;
  h.pattern_angle = 1.0;
  model::PropertyMap props;
  const auto k = entity::hatch_kind(h, props).get<model::Hatch>();
  EXPECT_TRUE(k.solid);
  EXPECT_EQ(k.pattern, "SOLID");
  EXPECT_EQ(k.pattern_scale, 1.0);
  EXPECT_EQ(k.pattern_angle, 0.0);
  EXPECT_FALSE(props.contains("dwg.hatch_associative"));
  EXPECT_FALSE(props.contains("dwg.hatch_gradient"));
  EXPECT_FALSE(props.contains("dwg.hatch_pattern_lines"));

  native::entities::Hatch pattern;
  pattern.pattern_scale = 2.0;
  pattern.pattern_angle = 0.5;
  pattern.associative = true;
  pattern.gradient = true;
  pattern.gradient_name = "LINEAR";
  // Each pattern line flattens to angle, base, offset and dashes. The first gives seven reals; the
  // second, with no dashes, gives five.
  pattern.pattern_lines = {{0.5, {0, 0}, {-0.1, 0.1}, {0.2, -0.1}}, {1.0, {1, 2}, {3, 4}, {}}};
  model::PropertyMap p2;
  const auto kp = entity::hatch_kind(pattern, p2).get<model::Hatch>();
  EXPECT_EQ(kp.pattern, std::nullopt);
  EXPECT_EQ(kp.pattern_scale, 2.0);
  EXPECT_EQ(kp.pattern_angle, 0.5);
  EXPECT_EQ(*p2.find("dwg.hatch_associative"), Value::boolean(true));
  EXPECT_EQ(*p2.find("dwg.hatch_gradient"), Value::text("LINEAR"));
  const auto r = [](std::initializer_list<double> v) {
    model::ValueList out;
    for (double x : v) out.push_back(Value::real(x));
    return Value::list(std::move(out));
  };
  EXPECT_EQ(*p2.find("dwg.hatch_pattern_lines"),
            Value::list({r({0.5, 0, 0, -0.1, 0.1, 0.2, -0.1}), r({1.0, 1, 2, 3, 4})}));
}

// Under extrusion (0,0,-1) at elevation 3, a loop point (1,0) becomes (-1,0,-3). Only the path
// with flags 0x10 is external.
TEST(DwgHatches, LoopsInWorldCoordinates) {
  native::entities::Hatch h;
  h.elevation = 3;
  h.extrusion = {0, 0, -1};
  native::entities::HatchPath poly;
  poly.flags = 0x02;
  poly.closed = true;
  poly.vertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Only two bulges are given for four vertices: vertex 1 takes 0.25, and vertex 3 gets 0.0.
  poly.bulges = {0.5, 0.25};
  native::entities::HatchPath edges;
  edges.flags = 0x10;
  native::entities::HatchEllipseEdge el;
  el.center = {1, 2};
  el.major_axis = {2, 0};
  el.axis_ratio = 0.5;
  native::entities::HatchSplineEdge sp;
  // Spline degree -1 maps to degree 0.
  sp.degree = -1;
  sp.control_points = {{1, 1}};
  edges.edges = {native::entities::HatchLineEdge{{0, 0}, {1, 0}}, el, sp};
  native::entities::HatchPath inner;
  inner.flags = 0x04;
  h.paths = {poly, edges, inner};
  model::PropertyMap props;
  const auto k = entity::hatch_kind(h, props).get<model::Hatch>();
  ASSERT_EQ(k.loops.size(), 3u);
  EXPECT_FALSE(k.loops[0].external);
  EXPECT_TRUE(k.loops[1].external);
  EXPECT_FALSE(k.loops[2].external);
  const auto& pl = std::get<model::PolylineEdge>(k.loops[0].edges.at(0).v);
  EXPECT_TRUE(pl.closed);
  ASSERT_EQ(pl.vertices.size(), 4u);
  EXPECT_EQ(pl.vertices[1], (model::Vertex{{-1, 0, -3}, 0.25, 0, 0}));
  EXPECT_EQ(pl.vertices[3], (model::Vertex{{0, 1, -3}, 0.0, 0, 0}));
  const auto& line = std::get<model::LineEdge>(k.loops[1].edges.at(0).v);
  EXPECT_EQ(line.end, (Point3{-1, 0, -3}));
  const auto& e = std::get<model::EllipseEdge>(k.loops[1].edges.at(1).v);
  EXPECT_EQ(e.center, (Point3{-1, 2, -3}));
  EXPECT_EQ(e.major_axis, (model::Vec3{-2, 0, 0}));
  const auto& s = std::get<model::SplineEdge>(k.loops[1].edges.at(2).v);
  EXPECT_EQ(s.degree, 0u);
  EXPECT_EQ(s.control_points, (std::vector<Point3>{{-1, 1, -3}}));
  EXPECT_EQ(k.normal, (model::Vec3{0, 0, -1}));
  EXPECT_EQ(*props.find("dwg.hatch_style"), Value::integer(0));
  EXPECT_EQ(*props.find("dwg.hatch_pattern_type"), Value::integer(0));
}

}  // namespace
}  // namespace dwg_test
