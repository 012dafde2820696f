/*
 * Tests polygon validation, the plane normal and 2-D segment contact. validate takes an exterior
 * ring, hole rings, a planarity tolerance, a contact tolerance and a work budget it decrements in
 * place, and returns a result that converts to bool and carries an error. The table of bad inputs
 * fixes both the message and which check wins when several faults are present. Rings outside z = 0
 * show validation works in the polygon's own plane.
 */
#include "core/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>
#include "tests/numbers.h"

namespace {

using velmox_core::error::ErrorKind;
using velmox_core::geom::Point3;
using velmox_core::polygon::intersects;
using velmox_core::polygon::Point2;
using velmox_core::polygon::validate;
using Ring = std::vector<Point3>;


// A closed axis-aligned square in the plane z = 0, counter-clockwise.
Ring square(double x0, double y0, double x1, double y1) {
  // The first corner is repeated as the fifth position to close the ring.
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}};
}

// Closed with four positions, the fewest a ring may have.
const Ring kTriangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};

TEST(Polygon, BudgetCharges) {
  // A budget of 0 is enough for a triangle and stays 0, so a triangle is validated without any
  // charge.
  std::uint64_t budget = 0;
  EXPECT_TRUE(validate(kTriangle, {}, 0.01, 1e-6, budget));
  EXPECT_EQ(budget, 0u);

  budget = 10;
  EXPECT_TRUE(validate(square(0, 0, 1, 1), {}, 0.01, 1e-6, budget));
  EXPECT_EQ(budget, 8u);  // a square costs exactly 2

  budget = 2;
  EXPECT_TRUE(validate(square(0, 0, 1, 1), {}, 0.01, 1e-6, budget));
  EXPECT_EQ(budget, 0u);

  // One unit short of the square's cost fails with LimitExceeded, and that last unit is still
  // drained to 0.
  budget = 1;
  const auto r = validate(square(0, 0, 1, 1), {}, 0.01, 1e-6, budget);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_EQ(r.error().display(), "limit exceeded: polygon intersection budget");
  EXPECT_EQ(budget, 0u);

  // With a hole: 2 + 2 self pairs, 16 ring pairs, 4 edges stepped for the hole test.
  const std::vector<Ring> hole{square(1, 1, 2, 2)};
  budget = 24;
  EXPECT_TRUE(validate(square(0, 0, 3, 3), hole, 0.01, 1e-6, budget));
  EXPECT_EQ(budget, 0u);
  // One unit under the exact cost of 24 must fail, so every one of those charges is counted.
  budget = 23;
  const auto short_one = validate(square(0, 0, 3, 3), hole, 0.01, 1e-6, budget);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().kind(), ErrorKind::LimitExceeded);
  EXPECT_EQ(budget, 0u);
}

// Every row fails as InvalidData at offset 0 unless its message is empty; where several faults
// apply, the row fixes which check reports first, as with the NaN tolerance named before the NaN
// planarity.
TEST(Polygon, EachMessageFromItsCase) {
  // The smallest positive double is accepted, so the tolerance only has to be finite and positive,
  // with no lower floor.
  const double sub = std::numeric_limits<double>::denorm_min();
  // Its shoelace sum is -8, so the lobes do not cancel; it is expected to reach the
  // self-intersection check rather than be called degenerate.
  const Ring bowtie_uneven{{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 2, 0}, {0, 0, 0}};
  // The vertex (2, -1) dips below the bottom edge from (0, 0) to (4, 0), so edges of the ring
  // cross.
  const Ring crossing{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, -1, 0}, {0, 4, 0}, {0, 0, 0}};
  // Its two lobes cancel to a shoelace sum of 0, and it is expected to be reported as degenerate,
  // both as an exterior and as a hole.
  const Ring symmetric_bowtie{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}};
  // The raised position is on the line x = 0 through the origin, so the
  // slight tilt it gives the normal does not change its distance much.
  const Ring off_plane{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 1, 0.0101}, {0, 0, 0}};
  Ring hole_off_plane = square(1, 1, 2, 2);
  // 0.0101 lies just past the 0.01 planarity tolerance used in its row.
  hole_off_plane[2].z = 0.0101;
  Ring hole_at_limit = square(1, 1, 2, 2);
  // Its row uses this same value as the planarity tolerance, so a distance equal to the tolerance
  // must pass.
  hole_at_limit[2].z = 0.0078125;  // exactly representable; the plane is z = 0
  Ring nan_first = square(1, 1, 2, 2);
  // NaN in only the first position compares unequal to the last, so the ring fails as not closed
  // before any non-finite check.
  nan_first[0].x = kNaN;
  Ring inf_both = square(1, 1, 2, 2);
  // Infinity at both ends compares equal, so the ring counts as closed and the non-finite check
  // reports it.
  inf_both[0].x = inf_both[4].x = kInf;
  Ring exterior_inf = square(0, 0, 3, 3);
  // An infinite exterior coordinate is expected to come out as a degenerate exterior, not as
  // non-finite.
  exterior_inf[2].y = kInf;
  const Ring zero_edge{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  // An earlier edge touching a later one is found before a later zero-length edge.
  const Ring touch_before_zero{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}};
  // All four positions lie on y = 1: closed and long enough, but with no area.
  const Ring collinear_hole{{1, 1, 0}, {2, 1, 0}, {1.5, 1, 0}, {1, 1, 0}};

  struct Row {
    std::string name;
    Ring exterior;
    std::vector<Ring> interiors;
    double planarity, tolerance;
    std::string message;  // empty: valid
  };
  const std::vector<Row> rows{
      {"valid square with a hole", square(0, 0, 3, 3), {square(1, 1, 2, 2)}, 0.01, 1e-6, ""},
      {"positive subnormal tolerance", square(0, 0, 1, 1), {}, 0.01, sub, ""},
      {"zero tolerance", square(0, 0, 1, 1), {}, 0.01, 0, "polygon tolerance must be finite and positive"},
      {"negative tolerance", square(0, 0, 1, 1), {}, 0.01, -1, "polygon tolerance must be finite and positive"},
      {"NaN tolerance wins over bad planarity", square(0, 0, 1, 1), {}, kNaN, kNaN,
       "polygon tolerance must be finite and positive"},
      {"infinite planarity", square(0, 0, 1, 1), {}, kInf, 1e-6,
       "polygon planarity tolerance must be finite and positive"},
      {"empty exterior", {}, {}, 0.01, 1e-6, "polygon exterior is degenerate"},
      {"one position", {{1, 1, 1}}, {}, 0.01, 1e-6, "polygon exterior is degenerate"},
      {"two positions", {{0, 0, 0}, {1, 0, 0}}, {}, 0.01, 1e-6, "polygon exterior is degenerate"},
      {"collinear exterior", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}}, {}, 0.01, 1e-6,
       "polygon exterior is degenerate"},
      {"infinite coordinate in exterior", exterior_inf, {}, 0.01, 1e-6, "polygon exterior is degenerate"},
      {"symmetric bow-tie exterior", symmetric_bowtie, {}, 0.01, 1e-6, "polygon exterior is degenerate"},
      {"three positions, open", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, 0.01, 1e-6,
       "polygon ring must be closed and contain at least four positions"},
      {"NaN first position of a hole", square(0, 0, 3, 3), {nan_first}, 0.01, 1e-6,
       "polygon ring must be closed and contain at least four positions"},
      {"infinity in first and last of a hole", square(0, 0, 3, 3), {inf_both}, 0.01, 1e-6,
       "polygon contains non-finite coordinates"},
      {"position at the planarity tolerance", square(0, 0, 3, 3), {hole_at_limit}, 0.0078125, 1e-6, ""},
      {"hole position past the planarity tolerance", square(0, 0, 3, 3), {hole_off_plane}, 0.01, 1e-6,
       "polygon rings are not coplanar"},
      {"exterior position past the planarity tolerance", off_plane, {}, 0.01, 1e-6,
       "polygon rings are not coplanar"},
      {"symmetric bow-tie hole", square(-1, -1, 3, 3), {symmetric_bowtie}, 0.01, 1e-6,
       "polygon ring is degenerate"},
      {"collinear hole", square(0, 0, 3, 3), {collinear_hole}, 0.01, 1e-6, "polygon ring is degenerate"},
      {"zero-length edge", zero_edge, {}, 0.01, 1e-6, "polygon has a zero-length edge"},
      {"contact found before a later zero-length edge", touch_before_zero, {}, 0.01, 1e-6,
       "polygon ring intersects itself"},
      {"uneven bow-tie", bowtie_uneven, {}, 0.01, 1e-6, "polygon ring intersects itself"},
      {"edge crossing", crossing, {}, 0.01, 1e-6, "polygon ring intersects itself"},
      {"hole vertex on the exterior", square(0, 0, 3, 3), {{{0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 1, 0}}}, 0.01,
       1e-6, "polygon boundaries intersect"},
      {"hole within tolerance of the exterior", square(0, 0, 3, 3),
       {{{0.0000005, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0.0000005, 1, 0}}}, 0.01, 1e-6, "polygon boundaries intersect"},
      {"hole outside", square(0, 0, 3, 3), {square(5, 5, 6, 6)}, 0.01, 1e-6, "polygon hole is outside exterior"},
      {"hole inside a later hole", square(0, 0, 10, 10), {square(4, 4, 5, 5), square(2, 2, 8, 8)}, 0.01, 1e-6,
       "polygon holes overlap"},
      {"hole inside an earlier hole", square(0, 0, 10, 10), {square(2, 2, 8, 8), square(4, 4, 5, 5)}, 0.01, 1e-6,
       "polygon holes overlap"},
      {"two separate holes", square(0, 0, 10, 10), {square(1, 1, 2, 2), square(4, 4, 5, 5)}, 0.01, 1e-6, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t budget = 1000000;
    const auto r = validate(row.exterior, row.interiors, row.planarity, row.tolerance, budget);
    if (row.message.empty()) {
      EXPECT_TRUE(r) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidData);
    // display adds the kind and offset prefix; text, used below, is the bare message.
    EXPECT_EQ(r.error().display(), "invalid data at offset 0: " + row.message);
  }
}

TEST(Polygon, ProjectionFollowsTheNormal) {
  // A polygon in the x-z plane (normal along y) projects to (x, z).
  const Ring xz{{0, 5, 0}, {3, 5, 0}, {3, 5, 3}, {0, 5, 3}, {0, 5, 0}};
  const std::vector<Ring> hole{{{1, 5, 1}, {2, 5, 1}, {2, 5, 2}, {1, 5, 2}, {1, 5, 1}}};
  std::uint64_t budget = 1000;
  EXPECT_TRUE(validate(xz, hole, 0.01, 1e-6, budget));
  // This hole shares the plane y = 5 but spans z from 4 to 5, beyond the exterior's 0 to 3; only a
  // projection keeping x and z shows that, since in x and y every position sits on y = 5.
  const std::vector<Ring> outside{{{1, 5, 4}, {2, 5, 4}, {2, 5, 5}, {1, 5, 5}, {1, 5, 4}}};
  const auto r = validate(xz, outside, 0.01, 1e-6, budget);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "polygon hole is outside exterior");

  // |ny| == |nz| > |nx| drops y: the tilted plane y = z.
  const Ring tilted{{0, 0, 0}, {3, 0, 0}, {3, 3, 3}, {0, 3, 3}, {0, 0, 0}};
  const auto n = velmox_core::polygon::normal(tilted);
  ASSERT_TRUE(n);
  // For the plane y = z the normal has equal y and z parts and no x part, the tie the hole check
  // must still handle.
  EXPECT_DOUBLE_EQ(std::fabs(n->y), std::fabs(n->z));
  const std::vector<Ring> tilted_hole{{{1, 1, 1}, {2, 1, 1}, {2, 2, 2}, {1, 2, 2}, {1, 1, 1}}};
  budget = 1000;
  EXPECT_TRUE(validate(tilted, tilted_hole, 0.01, 1e-6, budget));
}

// With tolerance 1e-6 an end 5e-7 from the other segment counts as contact and one 2e-6 away does
// not; collinear segments must overlap to touch, and a zero-length segment acts as a point.
TEST(Polygon, SegmentContact) {
  struct Row {
    std::string name;
    Point2 a, b, c, d;
    bool want;
  };
  const std::vector<Row> rows{
      {"proper crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false},
      {"end on the other", {0, 0}, {2, 0}, {1, 0}, {1, 1}, true},
      {"end within tolerance", {0, 0}, {2, 0}, {1, 0.0000005}, {1, 1}, true},
      {"end just past tolerance", {0, 0}, {2, 0}, {1, 0.000002}, {1, 1}, false},
      {"collinear, disjoint", {0, 0}, {1, 0}, {2, 0}, {3, 0}, false},
      {"zero-length segment near an end", {0, 0}, {0, 0}, {0, 0.0000005}, {5, 5}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(intersects(row.a, row.b, row.c, row.d, 1e-6), row.want);
  }
}

}  // namespace
