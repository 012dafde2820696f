// R12 curve approximation and the point and curve entity records.
#include "dxf/writer/curves.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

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

// clamped_knots(n, degree) returns n + degree + 1 knots: degree + 1 zeros, the integers 1 to n -
// degree - 1, then degree + 1 copies of n - degree. For (6, 2) that is three zeros, the knots 1, 2
// and 3, then three fours.
TEST(DxfCurves, ClampedKnots) {
  EXPECT_EQ(curves::clamped_knots(4, 3), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(curves::clamped_knots(6, 2), (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 4, 4}));
  // With no more points than the degree, the vector still has n + degree + 1 entries, here 2 + 3 +
  // 1 = 6, but all of them are zero.
  EXPECT_EQ(curves::clamped_knots(2, 3), (std::vector<double>(6, 0.0)));
  // Degree 65 gives nothing while degree 64 still gives the full 66 + 64 + 1 = 131 knots, so the
  // degree limit lies between the two.
  EXPECT_TRUE(curves::clamped_knots(3, 65).empty());
  EXPECT_EQ(curves::clamped_knots(66, 64).size(), 131u);
}

// spline_points(degree, knots, points, weights, segments) returns segments + 1 points spread over
// the knot domain. It returns an empty vector when the knots, the degree or the point count don't
// fit together.
TEST(DxfCurves, SplinePointsEvaluateTheCurveOrGiveNothing) {
  const std::vector<m::Point3> cp = {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}};
  const std::vector<double> knots = {0, 0, 0, 0, 1, 1, 1, 1};
  // With two segments on the single Bezier span, the points are the curve at u = 0, 0.5 and 1. The
  // middle one is (0 + 3 + 9 + 4) / 8 = 2 in x and (0 + 6 + 6 + 0) / 8 = 1.5 in y.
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
  // Each row breaks one precondition. "wrong count" has 6 knots where 4 + 3 + 1 = 8 are needed.
  // "degree above points" has the right 9 knots for degree 4, but degree 4 needs at least five
  // points.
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

// The first five groups of `r` from `first` on.
std::vector<Group> tail_of(const std::vector<Group>& r, Group first) {
  // When `first` is missing, `it` is the end iterator, the distance r.end() - it is zero, and the
  // result is empty rather than out of range.
  auto it = std::find(r.begin(), r.end(), first);
  return {it, it + std::min<std::ptrdiff_t>(5, r.end() - it)};
}

// The point of a clamped cubic B-spline at u, by de Boor's recursion.
m::Point3 cubic_at(const std::vector<double>& k, const std::vector<m::Point3>& p, double u) {
  // s starts at the first span of a clamped cubic and moves right while u has reached the next
  // knot. It stops at the last span, so u equal to the final knot is evaluated at the curve's end.
  std::size_t s = 3;
  while (s + 1 < p.size() && u >= k[s + 1]) ++s;
  std::array<m::Point3, 4> d;
  // Only the four control points s - 3 to s shape the cubic on span s.
  for (std::size_t j = 0; j < 4; ++j) d[j] = p[s - 3 + j];
  for (std::size_t r = 1; r <= 3; ++r) {
    // j counts down so that d[j - 1] still holds the previous level's value when d[j] is
    // overwritten. Since r is at least 1, the unsigned j never wraps.
    for (std::size_t j = 3; j >= r; --j) {
      const std::size_t i = s - 3 + j;
      const double den = k[i + 4 - r] - k[i];
      // A zero-length knot interval gives a weight of 0 instead of dividing by zero.
      const double a = den == 0.0 ? 0.0 : (u - k[i]) / den;
      d[j] = {(1 - a) * d[j - 1].x + a * d[j].x, (1 - a) * d[j - 1].y + a * d[j].y, (1 - a) * d[j - 1].z + a * d[j].z};
    }
  }
  return d[3];
}

// Is `v` a positive multiple of `dir`?
bool along(const m::Vec3& v, const m::Vec3& dir) {
  // The cross product of v and dir; its length is zero exactly when the two are parallel.
  const double cx = v.y * dir.z - v.z * dir.y, cy = v.z * dir.x - v.x * dir.z, cz = v.x * dir.y - v.y * dir.x;
  const double dot = v.x * dir.x + v.y * dir.y + v.z * dir.z;
  // The tolerance is relative to |v|, and the positive dot product rejects opposite directions. A
  // zero v fails, because 0 < 0 is false.
  return std::hypot(cx, cy, cz) < 1e-9 * std::hypot(v.x, v.y, v.z) && dot > 0.0;
}

TEST(DxfCurves, InterpolatedCubicPassesThroughItsFitPoints) {
  struct Row {
    const char* name;
    std::vector<m::Point3> fit;
    std::optional<m::Vec3> start, end;
    std::size_t distinct;  // fit points left after repeats are dropped; 0: no curve
  };
  const double nan = std::nan("");
  // "long tangents count by direction" gives tangents of length 30 and 2, which must act no
  // differently from unit ones. "zero start tangent" expects a zero vector to act as no tangent.
  const std::vector<Row> rows = {
      {"two points", {{0, 0, 0}, {3, 4, 0}}, std::nullopt, std::nullopt, 2},
      {"a wave without tangents", {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}, {6, -1, 0}}, std::nullopt,
       std::nullopt, 5},
      {"three points in space", {{0, 0, 0}, {1, 1, 1}, {2, 0, 3}}, std::nullopt, std::nullopt, 3},
      {"both tangents", {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}, {2, -3, 0}, {0, -1, 0}},
       m::Vec3{-0.8122, -0.5833, 0}, m::Vec3{-0.036, -0.9993, 0}, 6},
      {"long tangents count by direction", {{0, 0, 0}, {5, 1, 0}, {10, 0, 0}}, m::Vec3{0, 30, 0},
       m::Vec3{0, -2, 0}, 3},
      {"zero start tangent", {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}}, m::Vec3{0, 0, 0}, m::Vec3{0, -1, 0}, 4},
      {"repeated points", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 1, 0}}, std::nullopt, std::nullopt, 3},
      {"one point", {{1, 1, 1}}, std::nullopt, std::nullopt, 0},
      {"one point repeated", {{1, 1, 1}, {1, 1, 1}}, std::nullopt, std::nullopt, 0},
      {"not finite", {{0, 0, 0}, {nan, 1, 0}, {2, 0, 0}}, std::nullopt, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto c = curves::interpolate_cubic(row.fit, row.start, row.end);
    // With fewer than two distinct finite fit points, interpolate_cubic gives neither knots nor
    // control points.
    if (row.distinct == 0) {
      EXPECT_TRUE(c.knots.empty());
      EXPECT_TRUE(c.control_points.empty());
      continue;
    }
    // Two unknowns more than fit points carry the two end conditions, and a clamped cubic needs
    // four knots more than control points. Two fit points give 4 control points and 8 knots.
    ASSERT_EQ(c.control_points.size(), row.distinct + 2);
    ASSERT_EQ(c.knots.size(), row.distinct + 6);
    // Every fit point lies on the curve, at its chord-length parameter.
    std::vector<m::Point3> fit;
    for (const auto& q : row.fit) {
      // Consecutive exact repeats are dropped the same way interpolate_cubic is expected to drop
      // them. This keeps the chord-length parameters below in step with its knots.
      if (fit.empty() || q.x != fit.back().x || q.y != fit.back().y || q.z != fit.back().z) fit.push_back(q);
    }
    double u = 0.0;
    for (std::size_t i = 0; i < fit.size(); ++i) {
      if (i > 0) u += std::hypot(fit[i].x - fit[i - 1].x, fit[i].y - fit[i - 1].y, fit[i].z - fit[i - 1].z);
      const m::Point3 at = cubic_at(c.knots, c.control_points, u);
      EXPECT_NEAR(at.x, fit[i].x, 1e-9) << "fit point " << i;
      EXPECT_NEAR(at.y, fit[i].y, 1e-9) << "fit point " << i;
      EXPECT_NEAR(at.z, fit[i].z, 1e-9) << "fit point " << i;
    }
    // The last knot equals the total chord length, checked with a relative tolerance since u grows
    // with the data.
    EXPECT_NEAR(c.knots.back(), u, 1e-12 * u);
    // The curve leaves and ends along the tangents given.
    const auto& p = c.control_points;
    // At a clamped end, the derivative of the cubic points along the first (or last) control leg,
    // so these legs carry the tangent directions.
    const m::Vec3 first{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const m::Vec3 last{p.back().x - p[p.size() - 2].x, p.back().y - p[p.size() - 2].y, p.back().z - p[p.size() - 2].z};
    // A zero start tangent is treated as absent, so there is no direction to compare against.
    // Every end tangent in the rows is nonzero.
    if (row.start && (row.start->x != 0 || row.start->y != 0 || row.start->z != 0)) {
      EXPECT_TRUE(along(first, *row.start));
    }
    if (row.end) {
      EXPECT_TRUE(along(last, *row.end));
    }
  }
}

// The d-th derivative of the B-spline basis function N(i, p) at u, by the
// Cox-de Boor recursion; at the last knot, the last span counts as closed.
double basis(const std::vector<double>& k, std::size_t i, std::size_t p, double u, std::size_t d) {
  // A degree p polynomial piece has no derivatives beyond order p.
  if (d > p) return 0.0;
  if (p == 0) {
    // Half-open spans would make every function zero at u equal to the last knot. The last
    // non-empty span is closed there so that the curve's end can still be evaluated.
    const bool last = u == k.back() && k[i] < k[i + 1] && k[i + 1] == k.back();
    return (k[i] <= u && u < k[i + 1]) || last ? 1.0 : 0.0;
  }
  // Repeated knots make these denominators zero; the matching term is then left out, following the
  // usual 0/0 = 0 rule.
  const double left = k[i + p] - k[i], right = k[i + p + 1] - k[i + 1];
  double v = 0.0;
  if (d == 0) {
    if (left != 0.0) v += (u - k[i]) / left * basis(k, i, p - 1, u, 0);
    if (right != 0.0) v += (k[i + p + 1] - u) / right * basis(k, i + 1, p - 1, u, 0);
  } else {
    // The derivative of N(i, p) is p / left times N(i, p - 1) minus p / right times N(i + 1, p -
    // 1). Recursing with d - 1 on the lower-degree functions gives the higher derivatives.
    if (left != 0.0) v += static_cast<double>(p) / left * basis(k, i, p - 1, u, d - 1);
    if (right != 0.0) v -= static_cast<double>(p) / right * basis(k, i + 1, p - 1, u, d - 1);
  }
  return v;
}

// The control points of the clamped cubic through `fit` at the knots `k`,
// from one dense system: a row per fit point, and at each end a row for the
// given tangent (unit first derivative) or, without one, for a zero second
// derivative. Gaussian elimination with partial pivoting.
std::vector<m::Point3> dense_fit(const std::vector<double>& k, const std::vector<m::Point3>& fit,
                                 const std::optional<m::Vec3>& start, const std::optional<m::Vec3>& end) {
  // n unknown control points; each row has n coefficients plus three right-hand columns, one each
  // for x, y and z, so all three are solved in one elimination.
  const std::size_t n = fit.size() + 2;
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 3, 0.0));
  // The chord-length parameters assume no consecutive repeats in `fit`. A repeat would give two
  // equal rows and a singular system.
  std::vector<double> u{0.0};
  for (std::size_t i = 1; i < fit.size(); ++i) {
    u.push_back(u.back() + std::hypot(fit[i].x - fit[i - 1].x, fit[i].y - fit[i - 1].y, fit[i].z - fit[i - 1].z));
  }
  for (std::size_t r = 0; r < fit.size(); ++r) {
    for (std::size_t j = 0; j < n; ++j) a[r][j] = basis(k, j, 3, u[r], 0);
    a[r][n] = fit[r].x, a[r][n + 1] = fit[r].y, a[r][n + 2] = fit[r].z;
  }
  const std::array<std::pair<double, std::optional<m::Vec3>>, 2> ends{{{u.front(), start}, {u.back(), end}}};
  for (std::size_t e = 0; e < 2; ++e) {
    auto& row = a[fit.size() + e];
    const auto& [at, t] = ends[e];
    // With a tangent the row fixes the first derivative; without one it fixes the second. In that
    // case the right-hand side stays zero, which gives a natural end.
    for (std::size_t j = 0; j < n; ++j) row[j] = basis(k, j, 3, at, t ? 1 : 2);
    if (t) {
      const double len = std::hypot(t->x, t->y, t->z);
      // The tangent is scaled to unit length, so only its direction matters, as with the long
      // tangents in the earlier test.
      row[n] = t->x / len, row[n + 1] = t->y / len, row[n + 2] = t->z / len;
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::abs(a[r][c]) > std::abs(a[best][c])) best = r;
    }
    std::swap(a[c], a[best]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      const double f = a[r][c] / a[c][c];
      // Columns before c are already zero in the pivot row, because that row came from rows no
      // earlier pivot had used, so the update can start at c.
      for (std::size_t j = c; j < n + 3; ++j) a[r][j] -= f * a[c][j];
    }
  }
  std::vector<m::Point3> p(n);
  for (std::size_t r = 0; r < n; ++r) p[r] = {a[r][n] / a[r][r], a[r][n + 1] / a[r][r], a[r][n + 2] / a[r][r]};
  return p;
}

TEST(DxfCurves, InterpolatedCubicFollowsGivenTangentsAndHasNaturalEndsElsewhere) {
  struct Row {
    const char* name;
    std::vector<m::Point3> fit;
    std::optional<m::Vec3> start, end;
  };
  const std::vector<m::Point3> four{{0, 0, 0}, {1, 2, 0}, {3, 1, 0}, {5, 5, 0}};
  const std::vector<Row> rows = {
      {"no tangents", four, std::nullopt, std::nullopt},
      {"only an end tangent", four, std::nullopt, m::Vec3{1, 3, 0}},
      {"only a start tangent", four, m::Vec3{2, 0, 0}, std::nullopt},
      {"both tangents", four, m::Vec3{2, 0, 0}, m::Vec3{1, 3, 0}},
      {"a zero tangent counts as none", four, m::Vec3{0, 0, 0}, m::Vec3{1, 3, 0}},
      {"two points, no tangents", {{0, 0, 0}, {3, 4, 0}}, std::nullopt, std::nullopt},
      {"two points, an end tangent", {{0, 0, 0}, {3, 4, 0}}, std::nullopt, m::Vec3{0, 1, 0}},
      {"two points, a start tangent", {{0, 0, 0}, {3, 4, 0}}, m::Vec3{1, 0, 0}, std::nullopt},
      {"three points in space", {{0, 0, 0}, {1, 1, 1}, {2, 0, 3}}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto c = curves::interpolate_cubic(row.fit, row.start, row.end);
    // Knots: four-fold 0, the inner fit points' cumulative chord lengths,
    // four-fold the whole length.
    std::vector<double> knots(4, 0.0);
    double u = 0.0;
    for (std::size_t i = 1; i < row.fit.size(); ++i) {
      const auto &a = row.fit[i - 1], &b = row.fit[i];
      u += std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
      // Each inner fit point adds one knot at its cumulative length, and the last one adds four.
      // Two points thus give four zeros and four copies of the whole length.
      knots.insert(knots.end(), i + 1 < row.fit.size() ? 1 : 4, u);
    }
    ASSERT_EQ(c.knots.size(), knots.size());
    for (std::size_t i = 0; i < knots.size(); ++i) EXPECT_NEAR(c.knots[i], knots[i], 1e-12) << "knot " << i;
    // A zero start tangent is handed to the reference solver as no tangent, so it must match the
    // natural-end solution.
    const bool given_start = row.start && (row.start->x != 0 || row.start->y != 0 || row.start->z != 0);
    // The same knots go to the independent dense solve, and the control points must agree to
    // 1e-12.
    const auto want = dense_fit(knots, row.fit, given_start ? row.start : std::nullopt, row.end);
    ASSERT_EQ(c.control_points.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(c.control_points[i].x, want[i].x, 1e-12) << "control point " << i;
      EXPECT_NEAR(c.control_points[i].y, want[i].y, 1e-12) << "control point " << i;
      EXPECT_NEAR(c.control_points[i].z, want[i].z, 1e-12) << "control point " << i;
    }
  }
  // The four fit points without tangents, worked out by hand: knots at
  // 0, sqrt 5, 2 sqrt 5, 4 sqrt 5.
  const auto c = curves::interpolate_cubic(four, std::nullopt, std::nullopt);
  const double r5 = std::sqrt(5.0);
  // The legs are sqrt(1 + 4) = sqrt 5, sqrt(4 + 1) = sqrt 5 and sqrt(4 + 16) = 2 sqrt 5. Their
  // running sums give the three distinct knots after zero, and the last one fills the four clamped
  // end slots.
  const std::vector<double> hand{0, 0, 0, 0, r5, 2 * r5, 4 * r5, 4 * r5, 4 * r5, 4 * r5};
  ASSERT_EQ(c.knots.size(), hand.size());
  for (std::size_t i = 0; i < hand.size(); ++i) EXPECT_NEAR(c.knots[i], hand[i], 1e-12) << "knot " << i;
}

TEST(DxfCurves, EllipsePoints) {
  // The arguments are center, major axis, normal, segments, ratio and the start and end
  // parameters. Four segments give five points, starting at the major axis end (2, 0, 0) and
  // ending at the minor axis end, whose length is 2 * 0.5 = 1.
  auto pts = curves::ellipse_points({0, 0, 0}, {2, 0, 0}, {0, 0, 1}, 4, 0.5, 0.0, kPi / 2);
  ASSERT_EQ(pts.size(), 5u);
  expect_point(pts[0], 2, 0, 0);
  EXPECT_NEAR(pts[4].x, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(pts[4].y, 1.0);
  // Start above end sweeps counter-clockwise through the rest of the turn.
  pts = curves::ellipse_points({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 4, 1.0, 1.0, 0.5);
  EXPECT_NEAR(std::atan2(pts[4].y, pts[4].x), 0.5, 1e-12);
  EXPECT_NEAR(std::atan2(pts[2].y, pts[2].x), 1.0 + (2 * kPi - 0.5) / 2 - 2 * kPi, 1e-12);
  // One requested segment still gives five points, so this 1-radian sweep is raised to four
  // segments.
  EXPECT_EQ(curves::ellipse_points({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 1.0, 0.0, 1.0).size(), 5u);
}

// Builds a document holding just `e` and expects exactly one record. It returns an empty vector
// instead of indexing an empty result. Version 0 is the R12 output used by r12_polyline.
std::vector<Group> only_record(const m::Entity& e, std::uint8_t version, std::vector<m::Warning>* w = nullptr) {
  const auto recs = entity_records(doc_with({e}), version, w);
  EXPECT_EQ(recs.size(), 1u);
  return recs.empty() ? std::vector<Group>{} : recs[0];
}

// The groups after the entity head's last subclass marker of `subclass`.
std::vector<Group> after(const std::vector<Group>& r, std::string_view subclass) {
  // Returns what follows the first 100 group whose value equals `subclass`, or nothing if there is
  // none.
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
  // Angles are written in degrees: start 0 gives "0.0" and end pi / 2 gives "90.0".
  EXPECT_EQ(after(r, "AcDbArc"), (std::vector<Group>{{50, "0.0"}, {51, "90.0"}}));
  r = only_record(entity(a), 0);
  // The R12 record has no subclass markers but still writes the angles.
  EXPECT_FALSE(has_code(r, 100));
  EXPECT_EQ(value_of(r, 51), "90.0");
  a.start_angle = -kPi / 2;
  a.end_angle = 7 * kPi / 2;
  // Angles are not brought into 0 to 360: -pi / 2 and 7 pi / 2 come out as -90 and 630.
  r = only_record(entity(a), 6);
  EXPECT_EQ(value_of(r, 50), "-90.0");
  EXPECT_EQ(value_of(r, 51), "630.0");

  m::Circle c;
  c.center = {1, 2, 3};
  c.radius = 1;
  r = only_record(entity(c), 6);
  // With the default normal there is no 210/220/230 extrusion.
  EXPECT_EQ(after(r, "AcDbCircle"), (std::vector<Group>{{10, "1.0"}, {20, "2.0"}, {30, "3.0"}, {40, "1.0"}}));
  c.normal = {0, 0, -1};
  r = only_record(entity(c), 6);
  // With normal (0, 0, -1), the center is written in that normal's object coordinates, where x and
  // z change sign. The extrusion is then written after the radius.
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
  // A ratio of 2 is above 1, so the axes swap. The major axis becomes (0, 4, 0), twice the length
  // and turned a quarter turn, and the ratio becomes 0.5. Both parameters move by 3 pi / 2: 0
  // becomes 4.712... and 2 pi becomes 10.9955....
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
  // A zero normal falls back to +z.
  EXPECT_EQ(value_of(r, 230), "1.0");

  struct Row {
    const char* name;
    double ratio;
    double start;
  };
  // Zero, negative zero, NaN and infinite ratios, and a NaN start parameter, each drop the entity
  // with a single warning.
  const Row skipped[] = {{"ratio 0", 0.0, 0.0}, {"negative zero", -0.0, 0.0}, {"nan ratio", std::nan(""), 0.0},
                         {"nan start", 0.5, std::nan("")}, {"infinite ratio", INFINITY, 0.0}};
  for (const auto& row : skipped) {
    SCOPED_TRACE(row.name);
    m::Ellipse bad = el;
    bad.ratio = row.ratio;
    bad.start_param = row.start;
    m::Entity e = entity(bad);
    // Attached xdata does not keep any record of the dropped entity.
    e.props.set("dxf.xdata.APP", m::Value::list({}));
    std::vector<m::Warning> w;
    EXPECT_TRUE(entity_records(doc_with({e}), 6, &w).empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "ELLIPSE: non-finite value, invalid ratio or zero major axis");
  }
  m::Ellipse zero = el;
  zero.major_axis = {0, 0, 0};
  std::vector<m::Warning> w;
  // A zero major axis is dropped on the R12 path too.
  EXPECT_TRUE(entity_records(doc_with({entity(zero)}), 0, &w).empty());
  EXPECT_EQ(w.size(), 1u);
}

// All records for one entity, which for R12 curves are the POLYLINE, its VERTEX records and
// SEQEND.
std::vector<std::vector<Group>> r12_polyline(const m::Entity& e) { return entity_records(doc_with({e}), 0); }

TEST(DxfCurves, R12EllipsesBecomeClosedOrOpen3dPolylines) {
  struct Row {
    const char* name;
    double end;
    const char* flags;
  };
  // Polyline flag 8 marks a 3D polyline and 1 marks it closed. Only a sweep equal to 2 pi closes
  // it; a gap of 1e-6 stays open.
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
    // Flag 32 marks each vertex as a 3D polyline vertex.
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
  // The stored flag 8 is kept. Groups 71 to 74 are the degree, knot count, control point count and
  // fit point count.
  EXPECT_EQ(value_of(r, 70), "8");
  EXPECT_EQ(value_of(r, 71), "3");
  EXPECT_EQ(value_of(r, 72), "8");
  EXPECT_EQ(value_of(r, 73), "4");
  EXPECT_EQ(value_of(r, 74), "0");
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Group& g) { return g.code == 40; }), 8);
  // Without weights there are no 41 groups.
  EXPECT_FALSE(has_code(r, 41));
  // Only 5 knots: the clamped vector instead.
  s.knots = {0, 0, 1, 1, 1};
  // Five knots don't fit four points of degree 3, so clamped_knots(4, 3) is written instead.
  r = only_record(entity(s), 6);
  std::vector<std::string> knots;
  for (const auto& g : r) {
    if (g.code == 40) knots.push_back(g.value);
  }
  EXPECT_EQ(knots, (std::vector<std::string>{"0.0", "0.0", "0.0", "0.0", "1.0", "1.0", "1.0", "1.0"}));
  // Weights: rational flag 4 and 41 groups.
  s.weights = {1, 2, 2, 1};
  // This fresh entity has no stored flags, so 70 holds only the rational bit 4.
  r = only_record(entity(s), 6);
  EXPECT_EQ(value_of(r, 70), "4");
  EXPECT_EQ(value_of(r, 41), "1.0");
  // Closed: bit 1, unless periodic was kept.
  s.weights.clear();
  s.closed = true;
  EXPECT_EQ(value_of(only_record(entity(s), 6), 70), "1");
  e = entity(s);
  e.props.set("dxf.spline.flags", m::Value::integer(2));
  // A stored periodic bit 2 on a closed spline replaces the closed bit: 70 is "2", not "3".
  EXPECT_EQ(value_of(only_record(e, 6), 70), "2");
  s.closed = false;
  e = entity(s);
  e.props.set("dxf.spline.flags", m::Value::integer(2 + 16));
  // Once the spline is not closed, the stored bits 2 and 16 are both dropped.
  EXPECT_EQ(value_of(only_record(e, 6), 70), "0");

  // Fit points alone: the cubic through them supplies knots and control
  // points; here a straight line with its inner control points at thirds.
  m::Spline fit;
  fit.fit_points = {{0, 0, 0}, {6, 0, 0}};
  // Two fit points 6 apart give four control points at x = 0, 2, 4 and 6. The knots are four zeros
  // and four sixes, and both fit points are written as 11 groups after the control points.
  r = only_record(entity(fit), 6);
  EXPECT_EQ(value_of(r, 71), "3");
  EXPECT_EQ(value_of(r, 72), "8");
  EXPECT_EQ(value_of(r, 73), "4");
  EXPECT_EQ(value_of(r, 74), "2");
  std::vector<std::string> xs;
  for (const auto& g : r) {
    if (g.code == 40 || g.code == 10 || g.code == 11) xs.push_back(std::to_string(g.code) + ":" + g.value);
  }
  EXPECT_EQ(xs, (std::vector<std::string>{"40:0.0", "40:0.0", "40:0.0", "40:0.0", "40:6.0", "40:6.0", "40:6.0",
                                          "40:6.0", "10:0.0", "10:2.0", "10:4.0", "10:6.0", "11:0.0", "11:6.0"}));
  // End tangents a DWG kept are written after the tolerances; a zero one is
  // not written.
  m::Entity tangents = entity(fit);
  auto vec = [](double x, double y, double z) {
    return m::Value::list({m::Value::real(x), m::Value::real(y), m::Value::real(z)});
  };
  // The start tangent (0, 1, 0) is written as 12/22/32; the zero end tangent gives no 13 group.
  tangents.props.set("dwg.start_tangent", vec(0, 1, 0));
  tangents.props.set("dwg.end_tangent", vec(0, 0, 0));
  for (const std::uint8_t version : {1, 6}) {
    r = only_record(tangents, version);
    // The five groups from the 44 tolerance on are the tangent and then the first knot. The
    // tangent therefore sits between the tolerance and the knots, in both versions tested.
    EXPECT_EQ(tail_of(r, {44, "1e-10"}),
              (std::vector<Group>{{44, "1e-10"}, {12, "0.0"}, {22, "1.0"}, {32, "0.0"}, {40, "0.0"}}));
    EXPECT_FALSE(has_code(r, 13));
    EXPECT_EQ(value_of(r, 73), "4");
  }
  auto recs = r12_polyline(entity(fit));
  // On R12 the straight fit spline becomes a POLYLINE with just two vertices and a SEQEND; the
  // second vertex is the end at x = 6.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(value_of(recs[0], 70), "8");
  EXPECT_EQ(value_of(recs[2], 10), "6.0");

  m::Spline bad;
  bad.degree = 0;
  bad.control_points = {{0, 0, 0}, {1, 1, 0}};
  std::vector<m::Warning> w;
  // Degree 0 makes the control points unusable, and there are no fit points, so the entity is
  // dropped with one warning.
  EXPECT_TRUE(entity_records(doc_with({entity(bad)}), 6, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "SPLINE: no usable control or fit points");
  // R12 ignores the degree and writes the two control points as a polyline: POLYLINE, two VERTEX
  // records, SEQEND.
  recs = r12_polyline(entity(bad));  // R12 writes the control points
  EXPECT_EQ(recs.size(), 4u);
  bad.control_points.resize(1);
  w.clear();
  // A single control point gives no polyline either, with its own warning text.
  EXPECT_TRUE(entity_records(doc_with({entity(bad)}), 0, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "SPLINE: no usable points");
  // R12 sampling: max(4, 8) * 8 = 64 segments, 65 vertices.
  EXPECT_EQ(r12_polyline(entity(s)).size(), 67u);
}

}  // namespace
