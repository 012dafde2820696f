/*
 * Checks the entity walker against small documents built in code. It covers the cost charged for
 * each entity kind, the work budget and when a walk counts as truncated, and how inserts expand
 * into their blocks cell by cell. It also covers where depth limits and cycles stop expansion, and
 * which layer each visited entity reports. The record helper walks model 0 and logs each visit's
 * kind name, where the context transform puts the origin, the context layer and the depth. Its
 * visitor can end the walk after a set number of visits, and WalkOptions are written as {work
 * budget, depth limit, whether inserts expand}.
 */
#include "core/walker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "walk_fixtures.h"

namespace {

using namespace walk_fixtures;
using velmox_core::ops::entity_cost;
using velmox_core::ops::WalkContext;
using velmox_core::ops::WalkOptions;
using velmox_core::ops::WalkResult;

// A budget large enough that no walk in these tests runs out of work.
constexpr std::uint64_t kBig = 1'000'000;

struct Seen {
  std::string kind;
  velmox_core::geom::Point3 origin;  // the context transform applied to (0,0,0)
  std::optional<std::string> layer;
  // Nesting level of the visit: points inside one insert are at depth 1, and points in a group
  // inside an insert are at depth 2.
  std::uint32_t depth;
};

struct Recorded {
  WalkResult result;
  std::vector<Seen> seen;
};

// Walks model 0 and returns what was visited. The visitor returns false on the stop_after-th
// visit, which ends the walk, so the default of SIZE_MAX lets every visit through.
Recorded record(const Document& doc, WalkOptions options, std::size_t stop_after = SIZE_MAX) {
  Recorded r;
  auto visit = [&](const Entity& e, const WalkContext& ctx) {
    r.seen.push_back({std::string(e.kind.type_name()), ctx.transform.apply(velmox_core::geom::Point3{}),
                      ctx.layer ? std::optional<std::string>(*ctx.layer) : std::nullopt, ctx.depth});
    return r.seen.size() < stop_after;
  };
  r.result = walk_while(doc, 0, options, visit);
  return r;
}

Entity text_entity(std::string value) {
  Text t;
  t.value = std::move(value);
  return entity(std::move(t));
}

// A polyline with `vertices` default vertices; its cost in the tables below equals that count.
Entity polyline(std::size_t vertices) {
  Polyline p;
  p.vertices.resize(vertices);
  return entity(std::move(p));
}

// Each row pairs a kind with the value entity_cost must return. Points, circles, inserts and
// groups cost 0, and the group's three children add nothing. The other kinds grow with the data
// they store, e.g. 5 for the five-vertex polyline and 3 for the text "abc".
TEST(EntityCost, TableOfKinds) {
  Spline dense;
  // Ten thousand control points; the row expects the capped value 100000 rather than one that
  // keeps growing.
  dense.control_points.resize(10000);
  Spline fitted;
  fitted.control_points.resize(2);
  fitted.fit_points.resize(5);
  MText mtext;
  mtext.value = "a\\Pb";
  mtext.plain = "a\nb";
  Hatch hatch;
  HatchLoop loop;
  loop.edges.push_back({LineEdge{}});
  loop.edges.push_back({ArcEdge{}});
  loop.edges.push_back({EllipseEdge{}});
  SplineEdge se;
  se.control_points.resize(3);
  loop.edges.push_back({se});
  PolylineEdge pe;
  pe.vertices.resize(4);
  loop.edges.push_back({pe});
  hatch.loops.push_back(loop);
  Polygon polygon;
  polygon.exterior.resize(5);
  polygon.interiors.resize(2, std::vector<velmox_core::geom::Point3>(4));
  Mesh mesh;
  mesh.vertices.resize(8);
  mesh.faces = {{0, 1, 2}, {3, 4, 5, 6}};
  Dimension dim;
  dim.points.resize(3);
  Face face;
  face.points.resize(4);
  Leader leader;
  leader.vertices.resize(2);
  Group group;
  group.children.resize(3);

  struct Row {
    std::string name;
    EntityKind kind;
    std::uint64_t cost;
  };
  const std::vector<Row> rows{
      {"point", Point{}, 0},
      {"circle", Circle{}, 0},
      {"insert", Insert{}, 0},
      {"group", group, 0},
      {"polyline", Polyline{{Vertex{}, Vertex{}, Vertex{}, Vertex{}, Vertex{}}}, 5},
      {"spline capped", dense, 100000},
      {"spline by fit points", fitted, 80},
      {"text", text_entity("abc").kind, 3},
      {"mtext", mtext, 7},
      {"hatch", hatch, 4 + 4 + 4 + (48 + 1) + (4 + 1)},
      {"dimension", dim, 3},
      {"face", face, 4},
      {"polygon", polygon, 13},
      {"leader", leader, 2},
      {"mesh", mesh, 8 + 4 + 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(entity_cost(row.kind), row.cost);
  }
}

// A walk charges each visited entity 1 plus its entity_cost, so the five-vertex polyline costs 6
// and "abc" costs 4. An entity whose charge would pass the budget is neither visited nor charged,
// and the walk is marked truncated: with budget 5 the polyline leaves the work at 0.
TEST(Walker, BudgetChargesEachEntity) {
  struct Row {
    std::string name;
    std::vector<Entity> entities;
    std::uint64_t budget;
    std::size_t visited;
    std::uint64_t work;
    bool truncated;
  };
  const std::vector<Row> rows{
      {"empty model", {}, 0, 0, 0, false},
      {"budget 0", {point(1)}, 0, 0, 0, true},
      {"three points, budget 3", {point(1), point(2), point(3)}, 3, 3, 3, false},
      {"three points, budget 2", {point(1), point(2), point(3)}, 2, 2, 2, true},
      {"polyline of 5 costs 6", {polyline(5)}, 6, 1, 6, false},
      {"polyline of 5 over budget 5", {polyline(5)}, 5, 0, 0, true},
      {"text abc costs 4", {text_entity("abc")}, 4, 1, 4, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Recorded r = record(doc_with(row.entities), {row.budget, 32, true});
    EXPECT_EQ(r.seen.size(), row.visited);
    EXPECT_EQ(r.result.work, row.work);
    EXPECT_EQ(r.result.truncated, row.truncated);
  }
}

// doc_with makes a single model, so index 1 is past the end: the walk does no work and is not
// counted as truncated.
TEST(Walker, ModelIndexOutOfRangeVisitsNothing) {
  const Document doc = doc_with({point(1)});
  int calls = 0;
  const WalkResult r = walk_while(doc, 1, {kBig, 32, true}, [&](const Entity&, const WalkContext&) {
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r.work, 0u);
  EXPECT_FALSE(r.truncated);
}

// The visitor returns false on its second visit, so the walk ends as truncated and the third point
// is never charged, leaving work at 2.
TEST(Walker, VisitorCanStopTheWalk) {
  const Recorded r = record(doc_with({point(1), point(2), point(3)}), {kBig, 32, true}, 2);
  EXPECT_EQ(r.seen.size(), 2u);
  EXPECT_TRUE(r.result.truncated);
  EXPECT_EQ(r.result.work, 2u);
}

// An insert at x = 100 with 3 rows and 2 columns. Cells step 10 in x per column and 1 in y per
// row, with columns varying fastest: (100,0), (110,0), (100,1), and so on. Each point sits one
// level below the model.
TEST(Walker, ArrayCellsRowByRow) {
  Entity ins = insert("B", {100, 0, 0});
  auto& k = ins.kind.get<Insert>();
  k.rows = 3;
  k.columns = 2;
  k.column_spacing = 10;
  k.row_spacing = 1;
  const Document doc = doc_with({ins}, {block("B", {point(0)})});
  const Recorded r = record(doc, {kBig, 32, true});
  ASSERT_EQ(r.seen.size(), 6u);
  const double want[6][2] = {{100, 0}, {110, 0}, {100, 1}, {110, 1}, {100, 2}, {110, 2}};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(r.seen[i].origin.x, want[i][0], 1e-12);
    EXPECT_NEAR(r.seen[i].origin.y, want[i][1], 1e-12);
    EXPECT_EQ(r.seen[i].depth, 1u);
  }
  // the insert 1, six cells 6, six points 6
  EXPECT_EQ(r.result.work, 13u);

  // Rows and columns of 0 count as 1.
  k.rows = 0;
  k.columns = 0;
  // A new document is needed because doc_with copied the entity before rows and columns were
  // changed through k.
  EXPECT_EQ(record(doc_with({ins}, {block("B", {point(0)})}), {kBig, 32, true}).seen.size(), 1u);
}

TEST(Walker, BudgetRunningOutInsideAnArray) {
  Entity ins = insert("B");
  auto& k = ins.kind.get<Insert>();
  k.rows = 10;
  k.columns = 10;
  // insert 1, then per cell 1 + 1 for the point: 1 + 2 * 3 = 7 visits three cells
  const Recorded r = record(doc_with({ins}, {block("B", {point(0)})}), {8, 32, true});
  // Budget 8: after three cells the work is 7 and the fourth cell's charge brings it to 8. Its
  // point would make 9, so it is skipped, only three points are seen, and work ends at exactly 8.
  EXPECT_EQ(r.seen.size(), 3u);
  EXPECT_TRUE(r.result.truncated);
  EXPECT_EQ(r.result.work, 8u);
}

// Each row lists the kinds handed to the visitor. An insert that cannot or may not expand (missing
// block, expansion off, depth limit 0) is passed over as itself. An expanded insert is never
// visited itself; only its contents are.
TEST(Walker, InsertsHandedOverUnexpanded) {
  struct Row {
    std::string name;
    Document doc;
    WalkOptions options;
    std::vector<std::string> kinds;
  };
  std::vector<Row> rows;
  rows.push_back({"missing block", doc_with({insert("nope")}, {block("B", {point(0)})}), {kBig, 32, true},
                  {"insert"}});
  rows.push_back({"expansion off", doc_with({insert("B")}, {block("B", {point(0)})}), {kBig, 32, false},
                  {"insert"}});
  rows.push_back({"max depth 0", doc_with({insert("B")}, {block("B", {point(0)})}), {kBig, 0, true}, {"insert"}});
  rows.push_back({"expanded", doc_with({insert("B")}, {block("B", {point(0)})}), {kBig, 32, true}, {"point"}});
  // Block A inserts itself: the first expansion shows the point, and the inner insert of A,
  // already open, is handed to the visitor instead of expanding again.
  rows.push_back({"self insert expands once", doc_with({insert("A")}, {block("A", {point(0), insert("A")})}),
                  {kBig, 32, true}, {"point", "insert"}});
  // A cycle through two blocks, A to B and back, is cut the same way: the insert of A inside B is
  // handed over because A is already open.
  rows.push_back({"cycle through another block",
                  doc_with({insert("A")}, {block("A", {insert("B")}), block("B", {point(0), insert("A")})}),
                  {kBig, 32, true}, {"point", "insert"}});
  // Two blocks share the name A; only the first is used, so the point is seen and the text never
  // is.
  rows.push_back({"first block of a name wins",
                  doc_with({insert("A")}, {block("A", {point(0)}), block("A", {text_entity("x")})}), {kBig, 32, true},
                  {"point"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Recorded r = record(row.doc, row.options);
    std::vector<std::string> kinds;
    for (const Seen& s : r.seen) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, row.kinds);
  }
}

// Blocks B0 .. B(n-1), each inserting the next one; B(n-1) holds a point.
Document chain(std::size_t n) {
  std::vector<Block> blocks;
  blocks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Entity> content;
    if (i + 1 < n) {
      // Each inner insert sits at x = 1 in its block, so every level of nesting moves the origin
      // one more unit.
      content.push_back(insert("B" + std::to_string(i + 1), {1, 0, 0}));
    } else {
      content.push_back(point(0));
    }
    blocks.push_back(block("B" + std::to_string(i), std::move(content)));
  }
  // The model-level insert of B0 sits at the origin and adds no offset.
  return doc_with({insert("B0")}, std::move(blocks));
}

// Forty levels with depth limit 32: the walker expands until depth 32 and hands over the insert
// found there, so nothing below it is seen, not even the point at the bottom.
TEST(Walker, DepthLimitHandsOverTheDeepestInsert) {
  const Recorded r = record(chain(40), {kBig, 32, true});
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].kind, "insert");
  EXPECT_EQ(r.seen[0].depth, 32u);
  EXPECT_NEAR(r.seen[0].origin.x, 31.0, 1e-9);  // 31 enclosing inserts each moved by 1
}

TEST(Walker, HostileNestingStopsAtTheHardDepthCap) {
  // Budget and depth limit are both at their maximum, so only the walker's own cap nesting::kWalk
  // ends the chain. The insert at that depth is handed over, and since no budget ran out the walk
  // is not truncated.
  const Recorded r = record(chain(100000), {UINT64_MAX, 0xFFFFFFFFu, true});
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].kind, "insert");
  EXPECT_EQ(r.seen[0].depth, velmox_core::nesting::kWalk);
  EXPECT_FALSE(r.result.truncated);

  // Groups nested as deep are cut at the same place.
  Entity inner = point(0);
  // Wraps the point in 100000 groups, each the only child of the next.
  for (int i = 0; i < 100000; ++i) {
    Group g;
    g.children.push_back(std::move(inner));
    inner = entity(std::move(g));
  }
  const Recorded groups = record(doc_with({std::move(inner)}), {UINT64_MAX, 0xFFFFFFFFu, true});
  // Groups are not handed to the visitor, and the point lies below the cap, so nothing is seen.
  // The work stops at kWalk + 1 instead of growing with the 100000 groups.
  EXPECT_TRUE(groups.seen.empty());
  EXPECT_EQ(groups.result.work, velmox_core::nesting::kWalk + 1);
}

// Layer F is frozen and layer Off is not visible. Each row lists the context layer of every
// visited entity, and an empty list means everything was hidden.
TEST(Walker, LayersHideAndInherit) {
  std::vector<Layer> layers{layer("0"), layer("A"), layer("F"), layer("Off")};
  layers[2].frozen = true;
  layers[3].visible = false;
  Entity hidden = point(9);
  hidden.visible = false;

  struct Row {
    std::string name;
    Document doc;
    std::vector<std::optional<std::string>> layers;  // context layer of each visited entity
  };
  std::vector<Row> rows;
  rows.push_back({"frozen insert layer hides its block",
                  doc_with({insert("B", {}, "F")}, {block("B", {point(0)})}, layers), {}});
  rows.push_back({"invisible insert layer hides its block",
                  doc_with({insert("B", {}, "Off")}, {block("B", {point(0)})}, layers), {}});
  rows.push_back({"layer 0 and no layer inherit the insert's layer",
                  doc_with({insert("B", {}, "A")}, {block("B", {point(0, 0, 0, "0"), point(1)})}, layers),
                  {"A", "A"}});
  // The points in C are hidden whatever their own layers (0 or A), because the insert of C is on
  // the frozen layer F.
  rows.push_back({"inherited frozen layer hides",
                  doc_with({insert("B", {}, "A")}, {block("B", {insert("C", {}, "F")}),
                                                   block("C", {point(0, 0, 0, "0"), point(1, 0, 0, "A")})},
                           layers),
                  {}});
  // An insert on layer 0 inside B takes B's context layer A and passes it on to the point in C.
  rows.push_back({"insert on layer 0 passes the outer layer",
                  doc_with({insert("B", {}, "A")}, {block("B", {insert("C", {}, "0")}), block("C", {point(0)})},
                           layers),
                  {"A"}});
  // At model level the context layer stays empty, whatever layer the entity names.
  rows.push_back({"top level has no context layer", doc_with({point(0, 0, 0, "0"), point(1)}, {}, layers),
                  {std::nullopt, std::nullopt}});
  // A model-level entity with no layer is checked against layer 0, which is frozen here, so it is
  // hidden.
  rows.push_back({"top level tests layer 0",
                  doc_with({point(0)}, {}, {[] { Layer l = layer("0"); l.frozen = true; return l; }()}), {}});
  rows.push_back({"layer missing from the table hides nothing", doc_with({point(0, 0, 0, "Z")}, {}, layers),
                  {std::nullopt}});
  // An entity whose visible flag is false is skipped, while its neighbour is still visited.
  rows.push_back({"hidden entity skipped", doc_with({hidden, point(1)}, {}, layers), {std::nullopt}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Recorded r = record(row.doc, {kBig, 32, true});
    std::vector<std::optional<std::string>> got;
    for (const Seen& s : r.seen) got.push_back(s.layer);
    EXPECT_EQ(got, row.layers);
  }
}

// A group on layer G holding two points sits inside an insert at x = 5 on layer A. The group's
// members report the context layer the group had, and they are one level deeper than the insert's
// direct contents.
TEST(Walker, GroupsAndDimensions) {
  Group g;
  g.children.push_back(point(0));
  g.children.push_back(point(1, 0, 0, "C"));
  Entity group = entity(g, std::string("G"));
  const Recorded r = record(doc_with({insert("B", {5, 0, 0}, "A")}, {block("B", {group})}), {kBig, 32, true});
  ASSERT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(r.seen[0].layer, "A");  // the group's context layer, not the group's own
  EXPECT_EQ(r.seen[0].depth, 2u);
  EXPECT_NEAR(r.seen[0].origin.x, 5.0, 1e-12);

  // A group at the depth limit is skipped with its children.
  EXPECT_TRUE(record(doc_with({insert("B")}, {block("B", {group})}), {kBig, 1, true}).seen.empty());

  // A dimension naming block D expands into D's points like an insert, without being visited
  // itself. The dimension naming a missing block and the one with no block are handed to the
  // visitor as dimensions, after the expanded points.
  Dimension with_block;
  with_block.block = "D";
  Dimension missing;
  missing.block = "nope";
  const Document dims = doc_with({insert("B", {7, 0, 0}, "A")},
                                 {block("B", {entity(with_block), entity(missing), entity(Dimension{})}),
                                  block("D", {point(0), point(1)})});
  const Recorded d = record(dims, {kBig, 32, true});
  std::vector<std::string> kinds;
  for (const Seen& s : d.seen) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"point", "point", "dimension", "dimension"}));
  // The dimension block keeps the context transform and goes one level down.
  EXPECT_NEAR(d.seen[0].origin.x, 7.0, 1e-12);
  EXPECT_EQ(d.seen[0].depth, 2u);
  EXPECT_EQ(d.seen[0].layer, "A");
  // insert 1 + cell 1 + three dimensions 3 + two points 2
  EXPECT_EQ(d.result.work, 7u);
}

}  // namespace
