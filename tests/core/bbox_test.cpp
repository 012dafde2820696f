/*
 * Tests bbox_with, which bounds one model of a document. It first checks the box each entity kind
 * gives on its own, then checks the model index, hidden entities, frozen layers, insert expansion
 * and the visit budget. Each case builds a document through walk_fixtures, runs bbox_with, and
 * compares the result corner by corner with an expected box, where a missing expectation means no
 * box at all.
 */
#include "core/bbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "walk_fixtures.h"
#include "tests/numbers.h"

namespace {

using namespace walk_fixtures;
using velmox_core::model::bbox_with;
using velmox_core::ops::Bbox;


// Expected corners of a box; the rows wrap it in an optional, and nullopt stands for "no box".
struct Want {
  Point3 min, max;
};

// Presence is asserted first, so the corner checks below only run when both sides hold a box. The
// 1e-9 tolerance absorbs rounding from the angles used for arcs, ellipses and rotated text.
void expect_box(const std::optional<Bbox>& got, const std::optional<Want>& want, double tol = 1e-9) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_NEAR(got->min.x, want->min.x, tol);
  EXPECT_NEAR(got->min.y, want->min.y, tol);
  EXPECT_NEAR(got->min.z, want->min.z, tol);
  EXPECT_NEAR(got->max.x, want->max.x, tol);
  EXPECT_NEAR(got->max.y, want->max.y, tol);
  EXPECT_NEAR(got->max.z, want->max.z, tol);
}

// The entity becomes the only entity of model 0. The budget of 1000000 is far more than one entity
// can use, and images count only when asked for.
std::optional<Bbox> box_of(const Entity& e, bool images = false) {
  return bbox_with(doc_with({e}), 0, {1000000, images});
}

// A unit circle whose plane follows its normal: normal z gives a box flat in z, and normal x gives
// one flat in x.
Entity circle(Vec3 normal) {
  Circle c;
  c.radius = 1;
  c.normal = normal;
  return entity(c);
}

// Going by the rows, a text box is 0.6 × height wide per character and one height tall. "AB" at
// height 2 gives a box 2.4 wide and 2 tall, and the alignments shift it from the position.
Entity text(std::string value, double height, Point3 at, HAlign h = HAlign::Left, VAlign v = VAlign::Baseline) {
  Text t;
  t.value = std::move(value);
  t.height = height;
  t.position = at;
  t.halign = h;
  t.valign = v;
  return entity(t);
}

// At height 1, each line is 5/3 tall in the rows: one line gives 1.6666…, two give 3.3333…. The
// box width is the longest line, 4 × 0.6 = 2.4, unless a larger width is set.
Entity mtext(std::string plain, double width, Attachment a = Attachment::TopLeft) {
  MText m;
  m.plain = std::move(plain);
  m.height = 1;
  m.width = width;
  m.attachment = a;
  return entity(m);
}

TEST(Bbox, ContributionOfEachKind) {
  Entity aligned = text("anything", 2, {0, 0, 0});
  // With an end point the box runs from the position to that point, 0 to 10, whatever the string,
  // and stays one height (2) tall.
  aligned.kind.get<Text>().end_point = Point3{10, 0, 0};
  Entity wide = text("", 1, {0, 0, 0});
  // Expected to give the same 0.6 by 1 box as a one-character text at height 1, so neither the
  // empty string nor the NaN factor collapses it.
  wide.kind.get<Text>().width_factor = kNaN;
  Entity rotated = text("A", 1, {0, 0, 0});
  // The unrotated box 0..0.6 by 0..1, turned a quarter turn about the position, becomes −1..0 by
  // 0..0.6.
  rotated.kind.get<Text>().rotation = kPi / 2;

  Polyline closed;
  // Bulge 1 on the last vertex makes a half circle of radius 1 about (0,1) on the closing segment,
  // which reaches x = −1. The open copy has no segment after that vertex, so its box stays 0..2.
  closed.vertices = {Vertex{{0, 0, 0}, 0}, Vertex{{2, 0, 0}, 0}, Vertex{{2, 2, 0}, 0}, Vertex{{0, 2, 0}, 1}};
  closed.closed = true;
  Polyline open = closed;
  open.closed = false;

  Image image;
  // Position plus the u and v vectors gives the far corner (16.4, 14.8). The pixel size does not
  // enter the expected box.
  image.position = {10, 10, 0};
  image.u_vector = {6.4, 0, 0};
  image.v_vector = {0, 4.8, 0};
  image.size_px = std::array<std::uint32_t, 2>{640, 480};

  Point nan_point;
  nan_point.position = {kNaN, 0, 0};
  Face face;
  // Only the two finite corners count, so the box is (1,2,3) to (4,5,6), while a point whose only
  // coordinate is NaN gives no box.
  face.points = {{kNaN, 0, 0}, {1, 2, 3}, {4, 5, 6}};

  Hatch hatch;
  HatchLoop loop;
  loop.edges.push_back({LineEdge{{0, 0, 0}, {1, 0, 0}}});
  // A half arc about (5,0) with radius 1 from 0 to π adds x 4..6 and y 0..1. Together with the
  // line edge 0..1, that gives (0,0) to (6,1).
  loop.edges.push_back({ArcEdge{{5, 0, 0}, 1, 0, kPi, false}});
  hatch.loops.push_back(loop);

  Arc arc;
  arc.center = {1, 1, 0};
  arc.radius = 2;
  // The quarter arc from angle 0 to π/2 about (1,1) with radius 2 runs from (3,1) to (1,3), so its
  // box is (1,1) to (3,3).
  arc.end_angle = kPi / 2;
  Ellipse ellipse;
  ellipse.major_axis = {2, 0, 0};
  // Semi-axes 2 along x and 2 × 0.5 = 1 along y give ±2 by ±1.
  ellipse.ratio = 0.5;
  Spline spline;
  spline.fit_points = {{0, 0, 0}, {3, 4, 0}};
  Dimension dim;
  dim.points = {{1, 1, 0}};
  // The box covers the definition point and the text position: (1,1) to (2,3).
  dim.text_position = Point3{2, 3, 0};

  struct Row {
    std::string name;
    Entity e;
    bool images;
    std::optional<Want> want;
  };
  const std::vector<Row> rows{
      {"circle normal z", circle({0, 0, 1}), false, Want{{-1, -1, 0}, {1, 1, 0}}},
      {"circle normal x", circle({1, 0, 0}), false, Want{{0, -1, -1}, {0, 1, 1}}},
      {"quarter arc", entity(arc), false, Want{{1, 1, 0}, {3, 3, 0}}},
      {"ellipse", entity(ellipse), false, Want{{-2, -1, 0}, {2, 1, 0}}},
      {"spline by fit points", entity(spline), false, Want{{0, 0, 0}, {3, 4, 0}}},
      {"text AB", text("AB", 2, {10, 0, 0}), false, Want{{10, 0, 0}, {12.4, 2, 0}}},
      {"text AB centred", text("AB", 2, {10, 0, 0}, HAlign::Center), false, Want{{8.8, 0, 0}, {11.2, 2, 0}}},
      {"text AB top", text("AB", 2, {10, 0, 0}, HAlign::Left, VAlign::Top), false, Want{{10, -2, 0}, {12.4, 0, 0}}},
      {"text AB right middle", text("AB", 2, {10, 0, 0}, HAlign::Right, VAlign::Middle), false,
       Want{{7.6, -1, 0}, {10, 1, 0}}},
      {"text fit ignores valign", text("AB", 2, {0, 0, 0}, HAlign::Fit, VAlign::Top), false,
       Want{{0, 0, 0}, {2.4, 2, 0}}},
      {"text with end point", aligned, false, Want{{0, 0, 0}, {10, 2, 0}}},
      {"empty text with NaN width factor", wide, false, Want{{0, 0, 0}, {0.6, 1, 0}}},
      {"rotated text", rotated, false, Want{{-1, 0, 0}, {0, 0.6, 0}}},
      {"mtext", mtext("ab\nabcd", 0), false, Want{{0, -3.3333333333333335, 0}, {2.4, 0, 0}}},
      {"mtext with width", mtext("ab\nabcd", 5), false, Want{{0, -3.3333333333333335, 0}, {5, 0, 0}}},
      {"mtext bottom right", mtext("ab", 5, Attachment::BottomRight), false,
       Want{{-5, 0, 0}, {0, 1.6666666666666667, 0}}},
      {"image without include_images", entity(image), false, std::nullopt},
      {"image with include_images", entity(image), true, Want{{10, 10, 0}, {16.4, 14.8, 0}}},
      {"closed bulged polyline", entity(closed), false, Want{{-1, 0, 0}, {2, 2, 0}}},
      {"open bulged polyline", entity(open), false, Want{{0, 0, 0}, {2, 2, 0}}},
      {"point with NaN", entity(nan_point), false, std::nullopt},
      {"face with a NaN point", entity(face), false, Want{{1, 2, 3}, {4, 5, 6}}},
      {"hatch line and arc edges", entity(hatch), false, Want{{0, 0, 0}, {6, 1, 0}}},
      {"unexpanded insert", insert("missing", {3, 4, 5}), false, Want{{3, 4, 5}, {3, 4, 5}}},
      {"dimension", entity(dim), false, Want{{1, 1, 0}, {2, 3, 0}}},
      {"viewport", entity(Viewport{{1, 1, 1}, 5, 5, {}, 5}), false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expect_box(box_of(row.e, row.images), row.want);
  }
}

// Each case passes the options as {budget, images}.
TEST(Bbox, ModelsBlocksAndBudget) {
  // Out of range, empty, hidden only.
  const Document one = doc_with({point(1, 2, 3)});
  // A document with one model has no model 1, so there is no box.
  expect_box(bbox_with(one, 1, {1000, false}), std::nullopt);
  expect_box(bbox_with(doc_with({}), 0, {1000, false}), std::nullopt);
  Entity hidden = point(1);
  hidden.visible = false;
  expect_box(bbox_with(doc_with({hidden}), 0, {1000, false}), std::nullopt);
  std::vector<Layer> frozen{layer("F")};
  frozen[0].frozen = true;
  // A frozen layer hides its entities just as visible = false does.
  expect_box(bbox_with(doc_with({point(1, 0, 0, "F")}, {}, frozen), 0, {1000, false}), std::nullopt);

  // An expanded insert adds the transformed contents of every cell.
  Entity ins = insert("B", {100, 0, 0});
  auto& k = ins.kind.get<Insert>();
  // Block point (1,1) scaled by 2 is (2,2). Placed at 100 with unscaled column steps of 10, the
  // three cells give x = 102, 112 and 122.
  k.columns = 3;
  k.column_spacing = 10;
  k.scale = {2, 2, 2};
  Block b = block("B", {point(1, 1, 0)});
  const Document arr = doc_with({ins}, {b});
  expect_box(bbox_with(arr, 0, {1000, false}), Want{{102, 2, 0}, {122, 2, 0}});

  // A budget too small: the box of what was visited before it ran out.
  const Document three = doc_with({point(1), point(2), point(3)});
  // Budget 2 visits only the first two points, so x runs 1..2. Budget 0 visits nothing and gives
  // no box.
  expect_box(bbox_with(three, 0, {2, false}), Want{{1, 0, 0}, {2, 0, 0}});
  expect_box(bbox_with(three, 0, {0, false}), std::nullopt);
}

}  // namespace
