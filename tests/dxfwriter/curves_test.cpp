// R12 curve approximation and the point and curve entity records.
#include "dxf/writer/curves.h"

#include <gtest/gtest.h>

#include <cmath>

#include "groups.h"
#include "tests/numbers.h"

namespace {

using namespace velmox_test;
namespace m = velmox_core::model;
namespace curves = velmox_dxf::writer::curves;


void expect_point(const m::Point3& p, double x, double y, double z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

TEST(DxfCurves, ClampedKnots) {
  EXPECT_EQ(curves::clamped_knots(4, 3), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(curves::clamped_knots(6, 2), (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(curves::clamped_knots(2, 3), (std::vector<double>(6, 0.0)));
  EXPECT_TRUE(curves::clamped_knots(3, 65).empty());
  EXPECT_EQ(curves::clamped_knots(66, 64).size(), 131u);
}

TEST(DxfCurves, SplinePointsEvaluateTheCurveOrGiveNothing) {
  const std::vector<m::Point3> cp = {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}};
  const std::vector<double> knots = {0, 0, 0, 0, 1, 1, 1, 1};
  const auto pts = curves::spline_points(3, knots, cp, {}, 2);
  ASSERT_EQ(pts.size(), 3u);
  expect_point(pts[0], 0, 0, 0);
  EXPECT_DOUBLE_EQ(pts[1].x, 2.0);  // Bezier midpoint: (P0 + 3 P1 + 3 P2 + P3) / 8
  EXPECT_DOUBLE_EQ(pts[1].y, 1.5);
  expect_point(pts[2], 4, 0, 0);
  // Weights of a different count are ignored.
  EXPECT_EQ(curves::spline_points(3, knots, cp, std::vector<double>{1, 5}, 2)[1].y, 1.5);
  // One weight per point pulls the curve.
  EXPECT_GT(curves::spline_points(3, knots, cp, std::vector<double>{1, 5, 5, 1}, 2)[1].y, 1.5);
  struct Row {
    const char* name;
    std::uint32_t degree;
    std::vector<double> knots;
  };
  const Row bad[] = {
      {"nan knot", 3, {0, 0, 0, 0, std::nan(""), 1, 1, 1}},
      {"decreasing", 3, {0, 0, 0, 1, 0, 1, 1, 1}},
      {"empty domain", 3, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"wrong count", 3, {0, 0, 0, 1, 1, 1}},
      {"degree 0", 0, {0, 0, 1, 1, 1}},
      {"degree above points", 4, {0, 0, 0, 0, 0, 1, 1, 1, 1}},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(curves::spline_points(row.degree, row.knots, cp, {}, 8).empty());
  }
  // Segments are capped at 4096.
  EXPECT_EQ(curves::spline_points(3, knots, cp, {}, 1000000).size(), 4097u);
}

TEST(DxfCurves, EllipsePoints) {
  auto pts = curves::ellipse_points({0, 0, 0}, {2, 0, 0}, {0, 0, 1}, 4, 0.5, 0.0, kPi / 2);
  ASSERT_EQ(pts.size(), 5u);
  expect_point(pts[0], 2, 0, 0);
  EXPECT_NEAR(pts[4].x, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(pts[4].y, 1.0);
  // Start above end sweeps counter-clockwise through the rest of the turn.
  pts = curves::ellipse_points({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 4, 1.0, 1.0, 0.5);
  EXPECT_NEAR(std::atan2(pts[4].y, pts[4].x), 0.5, 1e-12);
  EXPECT_NEAR(std::atan2(pts[2].y, pts[2].x), 1.0 + (2 * kPi - 0.5) / 2 - 2 * kPi, 1e-12);
  EXPECT_EQ(curves::ellipse_points({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 1.0, 0.0, 1.0).size(), 5u);
}

std::vector<Group> only_record(const m::Entity& e, std::uint8_t version, std::vector<m::Warning>* w = nullptr) {
  const auto recs = entity_records(doc_with({e}), version, w);
  EXPECT_EQ(recs.size(), 1u);
  return recs.empty() ? std::vector<Group>{} : recs[0];
}

// The groups after the entity head's last subclass marker of `subclass`.
std::vector<Group> after(const std::vector<Group>& r, std::string_view subclass) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].code == 100 && r[i].value == subclass) return {r.begin() + static_cast<std::ptrdiff_t>(i) + 1, r.end()};
  }
  return {};
}

TEST(DxfCurves, ArcAndCircleRecords) {
  m::Arc a;
  a.center = {1, 2, 0};
  a.radius = 3;
  a.end_angle = kPi / 2;
  auto r = only_record(entity(a), 6);
  EXPECT_EQ(after(r, "AcDbArc"), (std::vector<Group>{{50, "0.0"}, {51, "90.0"}}));
  r = only_record(entity(a), 0);
  EXPECT_FALSE(has_code(r, 100));
  EXPECT_EQ(value_of(r, 51), "90.0");
  a.start_angle = -kPi / 2;
  a.end_angle = 7 * kPi / 2;
  r = only_record(entity(a), 6);
  EXPECT_EQ(value_of(r, 50), "-90.0");
  EXPECT_EQ(value_of(r, 51), "630.0");

  m::Circle c;
  c.center = {1, 2, 3};
  c.radius = 1;
  r = only_record(entity(c), 6);
  EXPECT_EQ(after(r, "AcDbCircle"), (std::vector<Group>{{10, "1.0"}, {20, "2.0"}, {30, "3.0"}, {40, "1.0"}}));
  c.normal = {0, 0, -1};
  r = only_record(entity(c), 6);
  EXPECT_EQ(after(r, "AcDbCircle"), (std::vector<Group>{{10, "-1.0"},
                                                        {20, "2.0"},
                                                        {30, "-3.0"},
                                                        {40, "1.0"},
                                                        {210, "0.0"},
                                                        {220, "0.0"},
                                                        {230, "-1.0"}}));
  c.normal = {0, 0, 2};  // normalised to the world axes: no extrusion
  EXPECT_FALSE(has_code(only_record(entity(c), 6), 210));
}

TEST(DxfCurves, EllipseRecords) {
  m::Ellipse el;
  el.major_axis = {2, 0, 0};
  el.ratio = 2;
  el.end_param = 6.283185307179586;
  auto r = only_record(entity(el), 6);
  EXPECT_EQ(after(r, "AcDbEllipse"), (std::vector<Group>{{10, "0.0"},
                                                         {20, "0.0"},
                                                         {30, "0.0"},
                                                         {11, "0.0"},
                                                         {21, "4.0"},
                                                         {31, "0.0"},
                                                         {210, "0.0"},
                                                         {220, "0.0"},
                                                         {230, "1.0"},
                                                         {40, "0.5"},
                                                         {41, "4.71238898038469"},
                                                         {42, "10.995574287564276"}}));
  el.normal = {0, 0, 0};
  r = only_record(entity(el), 6);
  EXPECT_EQ(value_of(r, 230), "1.0");

  struct Row {
    const char* name;
    double ratio;
    double start;
  };
  const Row skipped[] = {{"ratio 0", 0.0, 0.0}, {"negative zero", -0.0, 0.0}, {"nan ratio", std::nan(""), 0.0},
                         {"nan start", 0.5, std::nan("")}, {"infinite ratio", INFINITY, 0.0}};
  for (const auto& row : skipped) {
    SCOPED_TRACE(row.name);
    m::Ellipse bad = el;
    bad.ratio = row.ratio;
    bad.start_param = row.start;
    m::Entity e = entity(bad);
    e.props.set("dxf.xdata.APP", m::Value::list({}));
    std::vector<m::Warning> w;
    EXPECT_TRUE(entity_records(doc_with({e}), 6, &w).empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "ELLIPSE: non-finite value, invalid ratio or zero major axis");
  }
  m::Ellipse zero = el;
  zero.major_axis = {0, 0, 0};
  std::vector<m::Warning> w;
  EXPECT_TRUE(entity_records(doc_with({entity(zero)}), 0, &w).empty());
  EXPECT_EQ(w.size(), 1u);
}

std::vector<std::vector<Group>> r12_polyline(const m::Entity& e) { return entity_records(doc_with({e}), 0); }

TEST(DxfCurves, R12EllipsesBecomeClosedOrOpen3dPolylines) {
  struct Row {
    const char* name;
    double end;
    const char* flags;
  };
  const Row rows[] = {{"full", 6.283185307179586, "9"}, {"half", kPi, "8"}, {"almost full", 6.283185307179586 - 1e-6, "8"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m::Ellipse el;
    el.major_axis = {2, 0, 0};
    el.ratio = 0.5;
    el.end_param = row.end;
    const auto recs = r12_polyline(entity(el));
    ASSERT_EQ(recs.size(), 75u);  // POLYLINE, 73 VERTEX, SEQEND
    EXPECT_EQ(value_of(recs[0], 0), "POLYLINE");
    EXPECT_EQ(value_of(recs[0], 70), row.flags);
    EXPECT_EQ(value_of(recs[1], 70), "32");
    EXPECT_EQ(value_of(recs[74], 0), "SEQEND");
  }
}

TEST(DxfCurves, SplineRecords) {
  m::Spline s;
  s.degree = 3;
  s.control_points = {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}};
  s.knots = {0, 0, 0, 0, 1, 1, 1, 1};
  m::Entity e = entity(s);
  e.props.set("dxf.spline.flags", m::Value::integer(8));
  auto r = only_record(e, 6);
  EXPECT_EQ(value_of(r, 70), "8");
  EXPECT_EQ(value_of(r, 71), "3");
  EXPECT_EQ(value_of(r, 72), "8");
  EXPECT_EQ(value_of(r, 73), "4");
  EXPECT_EQ(value_of(r, 74), "0");
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Group& g) { return g.code == 40; }), 8);
  EXPECT_FALSE(has_code(r, 41));
  // Only 5 knots: the clamped vector instead.
  s.knots = {0, 0, 1, 1, 1};
  r = only_record(entity(s), 6);
  std::vector<std::string> knots;
  for (const auto& g : r) {
    if (g.code == 40) knots.push_back(g.value);
  }
  EXPECT_EQ(knots, (std::vector<std::string>{"0.0", "0.0", "0.0", "0.0", "1.0", "1.0", "1.0", "1.0"}));
  // Weights: rational flag 4 and 41 groups.
  s.weights = {1, 2, 2, 1};
  r = only_record(entity(s), 6);
  EXPECT_EQ(value_of(r, 70), "4");
  EXPECT_EQ(value_of(r, 41), "1.0");
  // Closed: bit 1, unless periodic was kept.
  s.weights.clear();
  s.closed = true;
  EXPECT_EQ(value_of(only_record(entity(s), 6), 70), "1");
  e = entity(s);
  e.props.set("dxf.spline.flags", m::Value::integer(2));
  EXPECT_EQ(value_of(only_record(e, 6), 70), "2");
  s.closed = false;
  e = entity(s);
  e.props.set("dxf.spline.flags", m::Value::integer(2 + 16));
  EXPECT_EQ(value_of(only_record(e, 6), 70), "0");

  m::Spline fit;
  fit.fit_points = {{0, 0, 0}, {4, 4, 0}};
  r = only_record(entity(fit), 6);
  EXPECT_EQ(value_of(r, 71), "3");
  EXPECT_EQ(value_of(r, 72), "0");
  EXPECT_EQ(value_of(r, 73), "0");
  EXPECT_EQ(value_of(r, 74), "2");
  EXPECT_EQ(value_of(r, 11), "0.0");
  auto recs = r12_polyline(entity(fit));
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(value_of(recs[0], 70), "8");
  EXPECT_EQ(value_of(recs[2], 10), "4.0");

  m::Spline bad;
  bad.degree = 0;
  bad.control_points = {{0, 0, 0}, {1, 1, 0}};
  std::vector<m::Warning> w;
  EXPECT_TRUE(entity_records(doc_with({entity(bad)}), 6, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "SPLINE: no usable control or fit points");
  recs = r12_polyline(entity(bad));  // R12 writes the control points
  EXPECT_EQ(recs.size(), 4u);
  bad.control_points.resize(1);
  w.clear();
  EXPECT_TRUE(entity_records(doc_with({entity(bad)}), 0, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "SPLINE: no usable points");
  // R12 sampling: max(4, 8) * 8 = 64 segments, 65 vertices.
  EXPECT_EQ(r12_polyline(entity(s)).size(), 67u);
}

}  // namespace
