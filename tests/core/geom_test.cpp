/*
 * Checks the geometry helpers: vector length and normalisation at the edges of the double range,
 * the choice of axes from a normal around the 1/64 threshold, insert transforms and their
 * composition, and circle, ellipse and bulge arcs with their sweeps and exact bounding boxes.
 * NURBS knot building, flattening and evaluation are checked together with the fallbacks each
 * takes on bad degrees, knots or weights, and spline_points' choice between control, fit and
 * single points. The last section builds many random arcs and requires EllipseArc::extend_bbox to
 * give, bit for bit, the box that adding both ends and every coordinate extreme would give.
 */
#include "core/geom.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>
#include "tests/numbers.h"

namespace {

using velmox_core::geom::Point3;
using velmox_core::geom::Vec3;
using velmox_core::geom_ops::arbitrary_axes;
using velmox_core::geom_ops::Axes;
using velmox_core::geom_ops::clamped_uniform_knots;
using velmox_core::geom_ops::EllipseArc;
using velmox_core::geom_ops::nurbs_flatten;
using velmox_core::geom_ops::Transform;
using velmox_core::model::Vertex;
using velmox_core::ops::Bbox;


// Compares component by component within tol, which defaults to 1e-12. The Point3 overload below
// reuses it by copying into Vec3.
void expect_near(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}
void expect_near(const Point3& got, const Point3& want, double tol = 1e-12) {
  expect_near(Vec3{got.x, got.y, got.z}, Vec3{want.x, want.y, want.z}, tol);
}

TEST(VectorOps, LengthTakesHypotPastTheDoubleRange) {
  using velmox_core::geom_ops::length;
  struct Row {
    Vec3 v;
    double len;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {{3.0, 4.0, 12.0}, 13.0},
      {{0.0, 0.0, 0.0}, 0.0},
      {{1e200, 0.0, 0.0}, 1e200},       // squares overflow
      {{3e200, 4e200, 0.0}, 5e200},
      {{1e-200, 0.0, 0.0}, 1e-200},     // squares underflow to zero
      {{3e-170, 0.0, 4e-170}, 5e-170},
      {{inf, 1.0, 0.0}, inf},
  };
  // EXPECT_DOUBLE_EQ allows a few ULPs. The streamed message shows which vector failed.
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(length(r.v), r.len) << r.v.x << " " << r.v.y << " " << r.v.z;
  // A NaN component gives NaN even when the other components are finite.
  EXPECT_TRUE(std::isnan(length({std::nan(""), 1.0, 0.0})));
}

TEST(VectorOps, NormalizedOrFallsBackOnDegenerateVectors) {
  using velmox_core::geom_ops::normalized_or;
  const Vec3 fallback{0.0, 0.0, 1.0};
  struct Row {
    Vec3 v;
    Vec3 unit;
  };
  const Row rows[] = {
      {{0.0, 0.0, 2.0}, {0.0, 0.0, 1.0}},
      {{1e200, 0.0, 0.0}, {1.0, 0.0, 0.0}},   // a plain square root would overflow to the fallback
      {{0.0, 1e-200, 0.0}, {0.0, 1.0, 0.0}},  // ... or underflow to it
      {{0.0, 0.0, 0.0}, fallback},
      {{1e-301, 0.0, 0.0}, fallback},          // at most 1e-300 counts as no length
      {{std::nan(""), 0.0, 1.0}, fallback},
      {{std::numeric_limits<double>::infinity(), 0.0, 0.0}, fallback},
  };
  for (const Row& r : rows) {
    const Vec3 u = normalized_or(r.v, fallback);
    EXPECT_DOUBLE_EQ(u.x, r.unit.x);
    EXPECT_DOUBLE_EQ(u.y, r.unit.y);
    EXPECT_DOUBLE_EQ(u.z, r.unit.z);
  }
  // x cross y is +z. Its dot with (2,3,4) picks out 4, and dot also takes a Point3: 4 + 10 + 18 =
  // 32.
  const Vec3 c = velmox_core::geom_ops::cross({1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
  EXPECT_EQ(c.z, 1.0);
  EXPECT_EQ(velmox_core::geom_ops::dot(c, Vec3{2.0, 3.0, 4.0}), 4.0);
  EXPECT_EQ(velmox_core::geom_ops::dot(Vec3{1.0, 2.0, 3.0}, Point3{4.0, 5.0, 6.0}), 32.0);
}

TEST(ArbitraryAxes, TableOfNormals) {
  const double t = 1.0 / 64.0;
  struct Row {
    std::string name;
    Vec3 normal;
    Axes want;
  };
  // The default Axes is the world frame; the "z" row shows that +z maps to it, and every
  // degenerate normal falls back to it.
  const Axes world{};
  const std::vector<Row> rows{
      {"zero", {0, 0, 0}, world},
      {"nan", {kNaN, 0, 1}, world},
      {"infinite", {kInf, 0, 0}, world},
      {"tiny", {1e-301, 0, 0}, world},
      {"z", {0, 0, 1}, world},
      {"long z", {0, 0, 5}, world},
      {"minus z", {0, 0, -1}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
      {"x", {1, 0, 0}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
      {"huge x", {1e200, 0, 0}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Axes a = arbitrary_axes(row.normal);
    expect_near(a.x, row.want.x);
    expect_near(a.y, row.want.y);
    expect_near(a.z, row.want.z);
  }

  // The 1/64 threshold is on the normalised components: exactly 1/64 takes
  // the (0,0,1) x N branch, just below it the (0,1,0) x N branch.
  const double below = std::nextafter(t, 0.0);
  // zc makes (t, 0, zc) of unit length, so its normalised x component stays at 1/64.
  const double zc = std::sqrt(1.0 - t * t);
  const Axes at = arbitrary_axes({t, 0.0, zc});
  expect_near(at.x, {0, 1, 0});  // (-Ny, Nx, 0) normalised
  const double zb = std::sqrt(1.0 - below * below);
  const Axes under = arbitrary_axes({below, 0.0, zb});
  // Below the threshold, (0,1,0) x N = (Nz, 0, -Nx). With N = (below, 0, zb) that is (zb, 0,
  // -below), divided by its length.
  expect_near(under.x, {zb / std::hypot(zb, below), 0, -below / std::hypot(zb, below)});
}

// The world z axis and its signed-zero neighbours give bit for bit what a
// longer normal of the same direction gives: the signs of zero components
// are part of the result (the JSON form and SVG write -0.0 apart).
TEST(ArbitraryAxes, UnitZAsItsLongerTwin) {
  // The nine doubles are flattened to their bit patterns, so 0.0 and -0.0 compare unequal.
  auto bits = [](const Axes& a) {
    std::vector<std::uint64_t> out;
    for (const Vec3& v : {a.x, a.y, a.z}) {
      for (const double d : {v.x, v.y, v.z}) out.push_back(std::bit_cast<std::uint64_t>(d));
    }
    return out;
  };
  // Tries all four sign combinations of zero x and y.
  for (const double x : {0.0, -0.0}) {
    for (const double y : {0.0, -0.0}) {
      SCOPED_TRACE(std::to_string(std::signbit(x)) + std::to_string(std::signbit(y)));
      EXPECT_EQ(bits(arbitrary_axes({x, y, 1.0})), bits(arbitrary_axes({x, y, 4.0})));
    }
  }
}

TEST(Transform, InsertCellMapsBlockPoints) {
  const Transform cell = Transform::from_insert_offset({100, 0, 0}, {2, 2, 1}, {0, 0, 1}, {1, 0, 0}, {10, 0, 0},
                                                       kPi / 2);
  // The expected points match subtracting (1,0,0), scaling by 2, adding (10,0,0), turning a
  // quarter turn about z and moving by (100,0,0). Traced: (2,0,0) becomes (1,0,0), (2,0,0),
  // (12,0,0), (0,12,0) and finally (100,12,0).
  expect_near(cell.apply(Point3{1, 0, 0}), {100, 10, 0}, 1e-9);
  expect_near(cell.apply(Point3{2, 0, 0}), {100, 12, 0}, 1e-9);
}

TEST(Transform, ComposeAppliesChildFirst) {
  const Transform child = Transform::from_insert_offset({1, 0, 0}, {2, 2, 2}, {0, 0, 1}, {}, {}, 0.0);
  const Transform parent = Transform::from_insert_offset({0, 5, 0}, {1, 1, 1}, {0, 0, 1}, {}, {}, kPi / 2);
  const Transform both = Transform::compose(parent, child);
  const Point3 p{3, 0, 0};
  expect_near(both.apply(p), parent.apply(child.apply(p)), 1e-12);
  // Traced: the child scales (3,0,0) to (6,0,0) and moves it to (7,0,0). The parent turns that to
  // (0,7,0) and moves it to (0,12,0). A vector skips both moves: (1,0,0), then (2,0,0), then
  // (0,2,0).
  expect_near(both.apply(p), {0, 12, 0}, 1e-12);
  expect_near(both.apply(Vec3{1, 0, 0}), {0, 2, 0}, 1e-12);
}

TEST(CircleArc, SweepIsModuloOneTurn) {
  struct Row {
    std::string name;
    double start, end, sweep;
  };
  const double deg = kPi / 180.0;
  const std::vector<Row> rows{
      {"equal angles: full turn", 1.0, 1.0, 2 * kPi},
      {"circle passes 0 and 0", 0.0, 0.0, 2 * kPi},
      {"350 to 10 degrees", 350 * deg, 10 * deg, 20 * deg},
      {"10 to 370 degrees", 10 * deg, 370 * deg, 2 * kPi},
      {"quarter", 0.0, kPi / 2, kPi / 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EllipseArc arc =
        velmox_core::ops::circle_arc({0, 0, 0}, {0, 0, 1}, Transform::identity(), 1.0, row.start, row.end);
    // The start angle is kept as given and only the end moves, so the sweep is end minus start.
    // Equal angles and a 360-degree difference both become a full turn.
    EXPECT_DOUBLE_EQ(arc.start, row.start);
    EXPECT_NEAR(arc.end - arc.start, row.sweep, 1e-12);
  }
}

TEST(EllipseArc, ExactExtents) {
  struct Row {
    std::string name;
    double start, end;
    Point3 min, max;
  };
  // The circle has centre (1,1) and radius 2. The quarter arc runs from (3,1) to (1,3); the half
  // arc from (1,3) through (-1,1) to (1,-1).
  const std::vector<Row> rows{
      {"full circle", 0.0, 0.0, {-1, -1, 0}, {3, 3, 0}},
      {"quarter arc", 0.0, kPi / 2, {1, 1, 0}, {3, 3, 0}},
      {"half arc from pi/2", kPi / 2, 3 * kPi / 2, {-1, -1, 0}, {1, 3, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<Bbox> box;
    velmox_core::ops::circle_arc({1, 1, 0}, {0, 0, 1}, Transform::identity(), 2.0, row.start, row.end)
        .extend_bbox(box);
    ASSERT_TRUE(box);
    expect_near(box->min, row.min, 1e-12);
    expect_near(box->max, row.max, 1e-12);
  }

  // A tilted circle is measured per axis, not by a polygon.
  std::optional<Bbox> box;
  // The normal (0, s, s) tilts the circle about x, so x still reaches ±1 while y and z reach only
  // ±s.
  const double s = std::sqrt(0.5);
  velmox_core::ops::circle_arc({0, 0, 0}, {0, s, s}, Transform::identity(), 1.0, 0, 0).extend_bbox(box);
  ASSERT_TRUE(box);
  expect_near(box->min, {-1, -s, -s}, 1e-12);
  expect_near(box->max, {1, s, s}, 1e-12);
}

TEST(EllipseArc, FullEllipseMinorAxisAndRatioFallback) {
  const EllipseArc e = velmox_core::ops::full_ellipse_arc({0, 0, 0}, {2, 0, 0}, {0, 0, 3}, Transform::identity(),
                                                          0.5, 0, 0);
  // The minor axis is ratio times the major length, 0.5 * 2 = 1, along the unit normal crossed
  // with the major direction: (0,0,1) x (1,0,0) = (0,1,0).
  expect_near(e.minor, {0, 1, 0});
  EXPECT_DOUBLE_EQ(e.end - e.start, 2 * kPi);
  const EllipseArc nan_ratio = velmox_core::ops::full_ellipse_arc({0, 0, 0}, {2, 0, 0}, {0, 0, 0},
                                                                  Transform::identity(), kNaN, 0, 1);
  // A NaN ratio together with a zero normal gives a minor axis as long as the major, along +y.
  expect_near(nan_ratio.minor, {0, 2, 0});
}

TEST(SegmentArc, Bulges) {
  const Vertex a{{0, 0, 0}, 1.0};
  const Vertex b{{2, 0, 0}, 0.0};
  struct Row {
    std::string name;
    double bulge;
    double start, end;
    double y_extreme;  // the arc's reach below (bulge 1) or above (bulge -1) the chord
  };
  const std::vector<Row> rows{
      {"bulge 1", 1.0, kPi, 2 * kPi, -1.0},
      {"bulge -1", -1.0, kPi, 0.0, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Vertex from = a;
    from.bulge = row.bulge;
    const auto arc = velmox_core::ops::segment_arc(from, b, {0, 0, 1}, Transform::identity());
    ASSERT_TRUE(arc);
    expect_near(arc->center, {1, 0, 0});
    expect_near(arc->major, {1, 0, 0});
    expect_near(arc->minor, {0, 1, 0});
    EXPECT_DOUBLE_EQ(arc->start, row.start);
    EXPECT_NEAR(arc->end, row.end, 1e-12);
    std::optional<Bbox> box;
    arc->extend_bbox(box);
    ASSERT_TRUE(box);
    if (row.y_extreme < 0) {
      EXPECT_NEAR(box->min.y, -1.0, 1e-12);
      EXPECT_NEAR(box->max.y, 0.0, 1e-12);
    } else {
      EXPECT_NEAR(box->max.y, 1.0, 1e-12);
      EXPECT_NEAR(box->min.y, 0.0, 1e-12);
    }
  }

  struct Straight {
    std::string name;
    Vertex from;
    Vertex to;
  };
  // Each row gives no arc: a bulge near zero, a NaN bulge, ends that coincide, and ends that
  // differ only along the normal, which leaves no chord in the plane.
  const std::vector<Straight> straight{
      {"tiny bulge", {{0, 0, 0}, 1e-13}, b},
      {"nan bulge", {{0, 0, 0}, kNaN}, b},
      {"zero chord", {{2, 0, 0}, 1.0}, b},
      {"offset only along the normal", {{2, 0, 5}, 1.0}, b},
  };
  for (const Straight& row : straight) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(velmox_core::ops::segment_arc(row.from, row.to, {0, 0, 1}, Transform::identity()));
  }
}

TEST(Bbox, NonFinitePointsAreIgnored) {
  std::optional<Bbox> box;
  // Non-finite points are skipped, so the box stays empty until a finite point arrives.
  velmox_core::ops::add_point(box, {kNaN, 0, 0});
  velmox_core::ops::add_point(box, {0, kInf, 0});
  EXPECT_FALSE(box);
  velmox_core::ops::add_point(box, {1, 2, 3});
  velmox_core::ops::add_point(box, {-1, 5, 0});
  ASSERT_TRUE(box);
  expect_near(box->min, {-1, 2, 0});
  expect_near(box->max, {1, 5, 3});
}

TEST(Nurbs, ClampedUniformKnots) {
  // Traced: there are n + degree + 1 knots, degree + 1 repeats at each end, and interior values 1,
  // 2, and so on. For 5 points at degree 2 that is 8 knots ending in 3 = 5 - 2. With a single
  // point, all five knots are 0.
  EXPECT_EQ(clamped_uniform_knots(5, 2), (std::vector<double>{0, 0, 0, 1, 2, 3, 3, 3}));
  EXPECT_EQ(clamped_uniform_knots(4, 3), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(clamped_uniform_knots(1, 3), (std::vector<double>{0, 0, 0, 0, 0}));
}

std::vector<Point3> line_of(std::size_t n) {
  std::vector<Point3> pts;
  // x counts up and y zigzags through 0, 1, 2, so the control points are distinct and not
  // collinear.
  for (std::size_t i = 0; i < n; ++i) pts.push_back({static_cast<double>(i), static_cast<double>(i % 3), 0});
  return pts;
}

TEST(Nurbs, FlattenCountsAndFallbacks) {
  const std::vector<Point3> four{{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}};
  // With no knots given, the cubic has one span; 16 samples plus the end make 17 points, and the
  // ends land on the first and last control points.
  const auto cubic = nurbs_flatten(3, {}, four, {}, 16);
  ASSERT_EQ(cubic.size(), 17u);
  expect_near(cubic.front(), four.front());
  expect_near(cubic.back(), four.back());

  // With clamped knots the curve is the same whatever weights say when all are equal.
  const std::vector<double> equal_weights{2, 2, 2, 2};
  const auto weighted = nurbs_flatten(3, clamped_uniform_knots(4, 3), four, equal_weights, 16);
  ASSERT_EQ(weighted.size(), 17u);
  for (std::size_t i = 0; i < 17; ++i) expect_near(weighted[i], cubic[i], 1e-12);

  const auto forty = line_of(40);
  // Degree 30 with 40 points gives back the 40 control points themselves.
  const auto polygon = nurbs_flatten(30, {}, forty, {}, 16);
  ASSERT_EQ(polygon.size(), 40u);
  expect_near(polygon[17], forty[17]);

  // degree 30 with 10 points runs as degree 9: one span, 16 + 1 points
  EXPECT_EQ(nurbs_flatten(30, {}, line_of(10), {}, 16).size(), 17u);

  // degree 3 with 2 points and degree 0 run as degree 1: points along the segment
  const std::vector<Point3> two{{0, 0, 0}, {2, 0, 0}};
  for (std::uint32_t degree : {0u, 3u}) {
    SCOPED_TRACE(degree);
    const auto seg = nurbs_flatten(degree, {}, two, {}, 4);
    ASSERT_EQ(seg.size(), 5u);
    expect_near(seg[2], {1, 0, 0});
  }

  struct Bad {
    std::string name;
    std::vector<double> knots;
  };
  // Each bad knot vector gives the same points as the default clamped uniform knots.
  const std::vector<Bad> bad_knots{
      {"wrong count", {0, 0, 0, 1, 1, 1}},
      {"nan", {0, 0, 0, kNaN, 1, 1, 1, 1}},
      {"decreasing", {0, 0, 0, 0, 1, 1, 1, 0.5}},
  };
  for (const Bad& row : bad_knots) {
    SCOPED_TRACE(row.name);
    const auto pts = nurbs_flatten(3, row.knots, four, {}, 16);
    ASSERT_EQ(pts.size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) expect_near(pts[i], cubic[i]);
  }

  const std::vector<double> flat{1, 1, 1, 1, 1, 1, 1, 1};
  // With every knot equal there is no span to sample, and the result has four points, one for each
  // control point.
  EXPECT_EQ(nurbs_flatten(3, flat, four, {}, 16).size(), 4u);

  // Repeated interior knots make no empty span: two spans of 16, plus the end.
  const auto five = line_of(5);
  // Nine knots for 5 points at degree 3. The repeated 1s leave a single non-empty span, [0,1],
  // giving 17 points; split has spans [0,1] and [1,2], giving 16 + 16 + 1 = 33.
  const std::vector<double> repeated{0, 0, 0, 0, 1, 1, 1, 1, 1};
  EXPECT_EQ(nurbs_flatten(3, repeated, five, {}, 16).size(), 17u);
  const std::vector<double> split{0, 0, 0, 0, 1, 2, 2, 2, 2};
  EXPECT_EQ(nurbs_flatten(3, split, five, {}, 16).size(), 33u);
}

TEST(Nurbs, WeightsUsedOnlyWhenAllPositive) {
  const std::vector<Point3> three{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<double> knots{0, 0, 0, 1, 1, 1};
  const double w = std::sqrt(0.5);
  // A rational quadratic with these weights is a quarter of the unit circle.
  const auto circle = nurbs_flatten(2, knots, three, std::vector<double>{1, w, 1}, 8);
  ASSERT_EQ(circle.size(), 9u);
  for (const Point3& p : circle) EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-12);
  const auto plain = nurbs_flatten(2, knots, three, {}, 8);
  // A zero weight, a negative weight, or the wrong number of weights each gives the unweighted
  // curve.
  for (const auto& bad : {std::vector<double>{1, 0, 1}, std::vector<double>{1, -1, 1}, std::vector<double>{1, 1}}) {
    const auto pts = nurbs_flatten(2, knots, three, bad, 8);
    ASSERT_EQ(pts.size(), plain.size());
    for (std::size_t i = 0; i < pts.size(); ++i) expect_near(pts[i], plain[i]);
  }
}

TEST(Nurbs, EvaluationRefusesWhatItCannotHold) {
  using velmox_core::geom_ops::HPoint;
  using velmox_core::geom_ops::nurbs_eval_h;
  // Each HPoint carries a weight as its fourth value. With weight 1 and knots {0,0,1,1}, degree 1
  // is the straight segment, and parameter 0.5 gives its midpoint.
  const std::vector<HPoint> two{{0, 0, 0, 1}, {2, 0, 0, 1}};
  const std::vector<double> knots{0, 0, 1, 1};
  const auto mid = nurbs_eval_h(1, knots, two, 0.5);
  ASSERT_TRUE(mid);
  expect_near(*mid, {1, 0, 0});
  EXPECT_FALSE(nurbs_eval_h(2, knots, two, 0.5));                    // degree >= point count
  EXPECT_FALSE(nurbs_eval_h(1, std::vector<double>{0, 1, 1}, two, 0.5));  // knot count
  const std::vector<HPoint> zero_weight{{0, 0, 0, 0}, {2, 0, 0, 0}};
  EXPECT_FALSE(nurbs_eval_h(1, knots, zero_weight, 0.5));
  // Degree 26 does not fit the work array, whatever the lists hold.
  const std::vector<HPoint> many(40, HPoint{1, 1, 1, 1});
  // The 67 knots equal 40 + 26 + 1, so the counts agree, yet degree 26 is still refused.
  EXPECT_FALSE(nurbs_eval_h(26, std::vector<double>(67, 0.0), many, 0.0));
  // A hostile degree runs as n - 1.
  EXPECT_EQ(nurbs_flatten(0xFFFFFFFFu, {}, line_of(3), {}, 4).size(), 5u);
}

TEST(Nurbs, SampleCapBoundsOneCurve) {
  // 200 spans at 100000 requested: 100000 / 200 = 500 samples each.
  const auto pts = nurbs_flatten(1, {}, line_of(201), {}, 100000);
  EXPECT_EQ(pts.size(), 200u * 500u + 1u);
}

TEST(SplinePoints, ChoosesControlFitOrSingle) {
  const Transform shift = Transform::from_insert_offset({10, 0, 0}, {1, 1, 1}, {0, 0, 1}, {}, {}, 0.0);
  const std::vector<Point3> fits = line_of(5);
  const std::vector<Point3> one{{7, 7, 7}};
  // No control points and one fit point give nothing.
  EXPECT_TRUE(velmox_core::ops::spline_points(3, {}, {}, {}, std::vector<Point3>{{1, 1, 1}}, shift).empty());
  const auto from_fits = velmox_core::ops::spline_points(3, {}, one, {}, fits, shift);
  ASSERT_EQ(from_fits.size(), 5u);
  // With a single control point, the 5 fit points are used, moved by (10,0,0): the last fit point
  // (4,1,0) becomes (14,1,0).
  expect_near(from_fits[4], {14, 1, 0});
  const auto single = velmox_core::ops::spline_points(3, {}, one, {}, {}, shift);
  ASSERT_EQ(single.size(), 1u);
  expect_near(single[0], {17, 7, 7});
  // Four control points make a cubic, which is preferred over the fit points: one span of 16
  // samples plus the end.
  EXPECT_EQ(velmox_core::ops::spline_points(3, {}, line_of(4), {}, fits, shift).size(), 17u);
}

}  // namespace

namespace {

// The box of an arc found the long way: both ends and every extreme of each
// coordinate, each point computed. The writer's way may skip arcs that the
// box holds already; the boxes must agree to the bit.
void extend_by_every_extreme(const EllipseArc& arc, std::optional<Bbox>& box) {
  constexpr double kPi = 3.141592653589793;
  velmox_core::ops::add_point(box, arc.point_at(arc.start));
  velmox_core::ops::add_point(box, arc.point_at(arc.end));
  // hi is capped one turn past lo, so a sweep longer than a full turn visits each extreme only
  // within one turn.
  const double lo = std::min(arc.start, arc.end);
  const double hi = std::min(std::max(arc.start, arc.end), lo + 2 * kPi);
  const double coords[3][2] = {{arc.major.x, arc.minor.x}, {arc.major.y, arc.minor.y}, {arc.major.z, arc.minor.z}};
  for (const auto& [a, b] : coords) {
    // Each coordinate is a*cos(theta) + b*sin(theta) around the centre. An axis with a and b both
    // zero never changes, and a non-finite one is skipped.
    if (!std::isfinite(a) || !std::isfinite(b) || (a == 0.0 && b == 0.0)) continue;
    const double theta0 = std::atan2(b, a);
    // Extremes lie at theta0 + k*pi. This k is the first one at or after lo, and within one turn
    // at most three follow, so four steps always suffice.
    const double k = std::ceil((lo - theta0) / kPi);
    for (int i = 0; i < 4; ++i) {
      const double theta = theta0 + (k + i) * kPi;
      if (theta > hi) break;
      velmox_core::ops::add_point(box, arc.point_at(theta));
    }
  }
}

bool same_bits(const std::optional<Bbox>& a, const std::optional<Bbox>& b) {
  // Two empty boxes match. An empty box never matches a filled one.
  if (!a || !b) return !a && !b;
  const double x[] = {a->min.x, a->min.y, a->min.z, a->max.x, a->max.y, a->max.z};
  const double y[] = {b->min.x, b->min.y, b->min.z, b->max.x, b->max.y, b->max.z};
  for (int i = 0; i < 6; ++i) {
    if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(y[i])) return false;
  }
  return true;
}

TEST(EllipseArcBox, ArcsInsideTheBoxLeaveItAsComputingEveryPointWould) {
  // The fixed seed makes every run draw the same arcs.
  std::mt19937_64 rng(20261213);
  std::uniform_real_distribution<double> pos(-1000.0, 1000.0), radius(0.001, 300.0), angle(-7.0, 7.0);
  std::optional<Bbox> fast, slow;
  EllipseArc last{};
  for (int i = 0; i < 200000; ++i) {
    // Both boxes restart every 1000 arcs so they never grow to cover everything; new arcs keep
    // reaching past the box edges.
    if (i % 1000 == 0) {
      fast.reset();
      slow.reset();
    }
    const double r = radius(rng);
    const double ratio = i % 3 == 0 ? 1.0 : 0.5;
    // Every fourth arc repeats the one before: the box's edges are its own
    // extremes exactly, where skipping is closest to wrong.
    EllipseArc arc{{pos(rng), pos(rng), i % 5 == 0 ? pos(rng) : 0.0},
                   {r * std::cos(i * 0.1), r * std::sin(i * 0.1), i % 7 == 0 ? r * 0.3 : 0.0},
                   {-r * ratio * std::sin(i * 0.1), r * ratio * std::cos(i * 0.1), 0.0},
                   angle(rng),
                   0.0};
    // Even arcs sweep a full turn; odd arcs sweep anywhere from 0 to 14 radians, that is, up to
    // about two turns.
    arc.end = arc.start + (i % 2 == 0 ? 6.283185307179586 : angle(rng) + 7.0);
    if (i % 4 == 3) arc = last;
    last = arc;
    arc.extend_bbox(fast);
    extend_by_every_extreme(arc, slow);
    // Stops at the first mismatch and reports the arc's index.
    ASSERT_TRUE(same_bits(fast, slow)) << i;
  }
}

}  // namespace
