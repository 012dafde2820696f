// HATCH boundaries, fill and pattern, read through the entity conversion.
#include <gtest/gtest.h>

#include "dxf/reader/hatch.h"
#include "entity_fixtures.h"
#include "tests/numbers.h"

namespace {

using namespace dxf_test;  // the fixtures; `model` and its point, vector and value types

// Group 50 and 51 values are given in degrees and expected back multiplied by this, so 90 becomes
// pi / 2.
constexpr double kDeg = 0.017453292519943295;  // degrees to radians, as the reader converts
// Shared head for most tests. Group 2 names the pattern and 70 = 0, so the expected hatch has
// pattern ANSI31 and is not solid. It has no 91, so each test adds its own path count.
const std::string kHead = ascii({{0, "HATCH"}, {2, "ANSI31"}, {70, "0"}});

// A polyline path of `n` vertices (x = 0 .. n-1, y = 0), no bulges.
std::string polyline_path(int n, std::string_view flags = "2") {
  // Group 92 defaults to 2, which marks a polyline path. 72 = 0 means no 42 bulges are read, 73 =
  // 1 makes the path closed, and 93 declares `n` vertices.
  std::string out = ascii({{92, flags}, {72, "0"}, {73, "1"}, {93, std::to_string(n)}});
  // For n = 3 this writes (0,0), (1,0) and (2,0). For n <= 0 it writes no vertex, but the declared
  // 93 still carries the number.
  for (int i = 0; i < n; ++i) out += ascii({{10, std::to_string(i)}, {20, "0"}});
  return out;
}

TEST(Hatch, PolylinePathWithBulges) {
  // 72 = 1 turns on bulge reading, so each 42 belongs to the vertex whose 10/20 comes just before
  // it. 97 = 0 means no source objects follow.
  const auto h = kind_of<model::Hatch>(kHead + ascii({{91, "1"}, {92, "2"}, {72, "1"}, {73, "1"}, {93, "4"},
                                                      {10, "0"}, {20, "0"}, {42, "0.5"}, {10, "1"}, {20, "0"},
                                                      {42, "0"}, {10, "1"}, {20, "1"}, {42, "-1"}, {10, "0"},
                                                      {20, "1"}, {42, "0"}, {97, "0"}}));
  ASSERT_EQ(h.loops.size(), 1u);
  // 92 = 2 has neither bit 1 nor bit 16 set, so the loop is not external; see ExternalFlags.
  EXPECT_FALSE(h.loops[0].external);
  ASSERT_EQ(h.loops[0].edges.size(), 1u);
  const auto& pl = std::get<model::PolylineEdge>(h.loops[0].edges[0].v);
  EXPECT_TRUE(pl.closed);
  // A vertex compares as {position, bulge, start width, end width}. The negative bulge -1 is kept
  // as written.
  EXPECT_EQ(pl.vertices, (std::vector<model::Vertex>{{{0, 0, 0}, 0.5, 0, 0},
                                                     {{1, 0, 0}, 0, 0, 0},
                                                     {{1, 1, 0}, -1, 0, 0},
                                                     {{0, 1, 0}, 0, 0, 0}}));
  EXPECT_EQ(h.pattern, "ANSI31");
  EXPECT_FALSE(h.solid);
}

TEST(Hatch, PolylinePathVariants) {
  struct Row {
    std::string name;
    std::string path;
    std::vector<model::Vertex> vertices;
    bool closed;
  };
  // Without 72 = 1 a 42 is skipped. A loop is closed unless 73 = 0. An unreadable 10 ends the list
  // and drops the groups after it. A missing 20 leaves y at 0. Only the declared 93 count of
  // vertices is read. Without 93 the path reads no vertex but stays closed.
  const Row rows[] = {
      {"no bulge flag: 42 is not read", ascii({{92, "2"}, {93, "1"}, {10, "1"}, {20, "2"}, {42, "0.5"}}),
       {{{1, 2, 0}, 0, 0, 0}}, true},
      {"73=0 is open", ascii({{92, "2"}, {73, "0"}, {93, "1"}, {10, "1"}}), {{{1, 0, 0}, 0, 0, 0}}, false},
      {"10 abc ends the vertex list", ascii({{92, "2"}, {93, "3"}, {10, "1"}, {20, "1"}, {10, "abc"}, {20, "2"}}),
       {{{1, 1, 0}, 0, 0, 0}}, true},
      {"fewer vertices than declared", ascii({{92, "2"}, {93, "3"}, {10, "5"}}), {{{5, 0, 0}, 0, 0, 0}}, true},
      {"more vertices than declared", ascii({{92, "2"}, {93, "1"}, {10, "5"}, {10, "6"}}), {{{5, 0, 0}, 0, 0, 0}},
       true},
      {"no 93 reads nothing", ascii({{92, "2"}, {10, "5"}}), {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto h = kind_of<model::Hatch>(kHead + ascii({{91, "1"}}) + row.path);
    ASSERT_EQ(h.loops.size(), 1u);
    // `.at(0)` makes a missing edge throw, and the test reports it, instead of indexing past the
    // end.
    const auto& pl = std::get<model::PolylineEdge>(h.loops[0].edges.at(0).v);
    EXPECT_EQ(pl.vertices, row.vertices);
    EXPECT_EQ(pl.closed, row.closed);
  }
}

TEST(Hatch, ExternalFlags) {
  // A loop is external when bit 1 or bit 16 of 92 is set. 7 = 1 + 2 + 4 and 16 qualify. 2 and 4 do
  // not. Even with no 93 the path still yields one loop.
  const std::pair<std::string, bool> rows[] = {{"7", true}, {"16", true}, {"1", true}, {"2", false}, {"0", false},
                                               {"4", false}};
  for (const auto& [flags, external] : rows) {
    SCOPED_TRACE("92 = " + flags);
    const auto h = kind_of<model::Hatch>(kHead + ascii({{91, "1"}, {92, flags}}));
    ASSERT_EQ(h.loops.size(), 1u);
    EXPECT_EQ(h.loops[0].external, external);
  }
}

TEST(Hatch, EdgePathLineArcEllipse) {
  // 92 = 16 is an external edge path with 93 = 4 edges. 72 picks the edge type: 1 line, 2 arc, 3
  // ellipse. 97 = 1 and the 330 handles after the edges do not change the edges read.
  const auto h = kind_of<model::Hatch>(
      kHead + ascii({{91, "1"}, {92, "16"}, {93, "4"},
                     {72, "1"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"},
                     {72, "2"}, {10, "1"}, {20, "1"}, {40, "1"}, {50, "90"}, {51, "180"}, {73, "0"},
                     {72, "2"}, {10, "2"}, {20, "2"}, {40, "3"},
                     {72, "3"}, {10, "5"}, {20, "5"}, {11, "2"}, {21, "0"}, {40, "0.5"}, {50, "0"}, {51, "90"},
                     {97, "1"}, {330, "2A"}, {330, "2B"}}));
  ASSERT_EQ(h.loops.size(), 1u);
  EXPECT_TRUE(h.loops[0].external);
  const auto& edges = h.loops[0].edges;
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(std::get<model::LineEdge>(edges[0].v), (model::LineEdge{{0, 0, 0}, {1, 0, 0}}));
  // Arc compares as {center, radius, start, end, counter-clockwise}. The angles are in radians,
  // and 73 = 0 gives clockwise.
  EXPECT_EQ(std::get<model::ArcEdge>(edges[1].v), (model::ArcEdge{{1, 1, 0}, 1, 90 * kDeg, 180 * kDeg, false}));
  // Without 51 the arc ends at 2 pi; without 73 it is counter-clockwise.
  EXPECT_EQ(std::get<model::ArcEdge>(edges[2].v), (model::ArcEdge{{2, 2, 0}, 3, 0, 2 * kPi, true}));
  // Ellipse compares as {center, major-axis vector from the center, minor/major ratio, start, end,
  // counter-clockwise}. With no 73 given it is counter-clockwise.
  EXPECT_EQ(std::get<model::EllipseEdge>(edges[3].v),
            (model::EllipseEdge{{5, 5, 0}, {2, 0, 0}, 0.5, 0, 90 * kDeg, true}));
}

TEST(Hatch, EdgeListEndsAtAnUnexpectedGroup) {
  struct Row {
    std::string name;
    std::string edges;
    std::size_t count;
  };
  // Each row declares 93 = 3 edges. An unknown type 5 ends the list after the first line. So does
  // a 40 left over where the next 72 is expected. An unreadable 10 keeps the first line but leaves
  // its 20 at the cursor, which ends the list. Four lines read only the three declared, even
  // though those lines have no coordinates.
  const Row rows[] = {
      {"edge type 5", ascii({{72, "1"}, {72, "5"}, {72, "1"}}), 1},
      {"no 72 at the cursor", ascii({{72, "1"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}, {40, "1"}, {72, "1"}}), 1},
      {"unreadable x leaves y at the cursor", ascii({{72, "1"}, {10, "x"}, {20, "1"}, {72, "1"}}), 1},
      {"declared count", ascii({{72, "1"}, {72, "1"}, {72, "1"}, {72, "1"}}), 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 92 = 0 is an edge path that is not external.
    const auto h = kind_of<model::Hatch>(kHead + ascii({{91, "1"}, {92, "0"}, {93, "3"}}) + row.edges);
    ASSERT_EQ(h.loops.size(), 1u);
    EXPECT_EQ(h.loops[0].edges.size(), row.count);
  }
}

TEST(Hatch, SplineEdge) {
  auto spline = [](std::string_view degree, std::string_view rational, std::string_view weights) {
    // 72 = 4 is a spline edge with 94 degree, 73 rational flag, 74 periodic flag, 95 = 8 knots and
    // 96 = 4 control points.
    std::string s = ascii({{91, "1"}, {92, "0"}, {93, "1"}, {72, "4"}, {94, degree}, {73, rational}, {74, "0"},
                           {95, "8"}, {96, "4"}});
    // Eight knots fit a cubic with four control points, since 4 + 3 + 1 = 8.
    for (const char* k : {"0", "0", "0", "0", "1", "1", "1", "1"}) s += ascii({{40, k}});
    for (int i = 0; i < 4; ++i) {
      s += ascii({{10, std::to_string(i)}, {20, "1"}});
      // A 42 weight follows each control point's 10/20 only when the row gives weights.
      if (!weights.empty()) s += ascii({{42, weights}});
    }
    // 97 = 2 fit points, the 12/22 and 13/23 tangents, then 97 = 0 sources. The 41 after them is a
    // head value, and the test uses it to show the spline reader stopped at the right group.
    return s + ascii({{97, "2"}, {11, "0"}, {21, "0"}, {11, "1"}, {21, "1"}, {12, "1"}, {22, "0"}, {13, "0"},
                      {23, "1"}, {97, "0"}, {41, "2"}});
  };
  struct Row {
    std::string name;
    std::string groups;
    std::uint32_t degree;
    std::vector<double> weights;
  };
  // A rational spline with no 42 gets weight 1 per control point. Any 42 given is kept even when
  // not rational. The degree is clamped to 0..1000, and unreadable degree text gives 3.
  const Row rows[] = {
      {"not rational: no weights", spline("3", "0", ""), 3, {}},
      {"rational: weights of 1", spline("3", "1", ""), 3, {1, 1, 1, 1}},
      {"weights kept whatever the flag", spline("3", "0", "0.5"), 3, {0.5, 0.5, 0.5, 0.5}},
      {"degree 5000 clamps", spline("5000", "0", ""), 1000, {}},
      {"degree -2 clamps", spline("-2", "0", ""), 0, {}},
      {"degree text is cubic", spline("x", "0", ""), 3, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto h = kind_of<model::Hatch>(kHead + row.groups);
    ASSERT_EQ(h.loops.size(), 1u);
    ASSERT_EQ(h.loops[0].edges.size(), 1u);
    const auto& s = std::get<model::SplineEdge>(h.loops[0].edges[0].v);
    EXPECT_EQ(s.degree, row.degree);
    EXPECT_EQ(s.knots, (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(s.control_points, (std::vector<Point3>{{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}));
    EXPECT_EQ(s.weights, row.weights);
    // Fit points, tangents and the source count are read over: 41 is found.
    EXPECT_EQ(h.pattern_scale, 2.0);
  }
}

TEST(Hatch, DeclaredCountsAndVertexBudgetAtTheEdge) {
  // max_vertices(10) sets 10 as the limit for every declared count below, and also for the total
  // vertices across paths.
  const std::string one = ascii({{91, "1"}});
  auto edges = [](int n) { return ascii({{92, "0"}, {93, std::to_string(n)}}); };
  auto spline = [](std::string_view code, int n) {
    // Only the count group (95 knots, 96 control points or 97 fit points) is written with no data
    // after it. A failure must therefore come from the declared number alone.
    return ascii({{92, "0"}, {93, "1"}, {72, "4"}, {94, "3"}}) + ascii({{std::stoi(std::string(code)), std::to_string(n)}});
  };
  auto pattern = [](int lines, int dashes) {
    // 78 declares pattern lines and 79 declares dashes for the one line started by 53. With no
    // data after them, counts of 10 still convert.
    return ascii({{92, "0"}, {78, std::to_string(lines)}, {53, "0"}, {79, std::to_string(dashes)}});
  };
  struct Row {
    std::string name;
    std::string groups;
    std::string error;
  };
  // Two paths of 5 use the whole budget of 10. Two paths of 6 reach 12 and fail with the budget
  // message rather than a count message. A negative 93 counts as no vertices, so the second path
  // of 10 still fits. The huge count is reported in full before any vertex is read.
  const Row rows[] = {
      {"10 paths", ascii({{91, "10"}}), ""},
      {"11 paths", ascii({{91, "11"}}), "limit exceeded: hatch path count 11 exceeds 10"},
      {"polyline path of 10", one + polyline_path(10), ""},
      {"polyline path of 11", one + polyline_path(11), "limit exceeded: hatch vertex count 11 exceeds 10"},
      {"two paths of 5", ascii({{91, "2"}}) + polyline_path(5) + polyline_path(5), ""},
      {"two paths of 6", ascii({{91, "2"}}) + polyline_path(6) + polyline_path(6),
       "limit exceeded: hatch vertex budget exceeded"},
      {"negative count is none", ascii({{91, "2"}}) + polyline_path(-5) + polyline_path(10), ""},
      {"edge path of 10", one + edges(10), ""},
      {"edge path of 11", one + edges(11), "limit exceeded: hatch edge count 11 exceeds 10"},
      {"11 knots", one + spline("95", 11), "limit exceeded: hatch knot count 11 exceeds 10"},
      {"11 control points", one + spline("96", 11), "limit exceeded: hatch control point count 11 exceeds 10"},
      {"11 fit points", one + spline("97", 11), "limit exceeded: hatch fit point count 11 exceeds 10"},
      {"10 pattern lines, 10 dashes", one + pattern(10, 10), ""},
      {"11 pattern lines", one + pattern(11, 0), "limit exceeded: hatch pattern line count 11 exceeds 10"},
      {"11 dashes", one + pattern(1, 11), "limit exceeded: hatch dash count 11 exceeds 10"},
      {"huge count fails before reading",
       one + ascii({{92, "2"}, {93, "99999999999"}}), "limit exceeded: hatch vertex count 99999999999 exceeds 10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty expected string means the text converts with no error.
    EXPECT_EQ(error_of(kHead + row.groups, max_vertices(10)), row.error);
  }
}

TEST(Hatch, SeedsKeptUpToTheLimit) {
  // 98 declares 20 seed points, but with a limit of 10 only the first 10 are kept and no error is
  // raised.
  std::string seeds = ascii({{91, "0"}, {98, "20"}});
  for (int i = 0; i < 20; ++i) seeds += ascii({{10, std::to_string(i)}, {20, "1"}});
  const model::Entity e = entity_of(kHead + ascii({{30, "2"}}) + seeds, max_vertices(10));
  const Value* kept = e.props.find("dxf.hatch.seeds");
  ASSERT_NE(kept, nullptr);
  const auto& list = kept->as_list();
  ASSERT_EQ(list.size(), 10u);
  // Each seed is stored as [x, y, elevation], where the elevation comes from the head's 30 = 2.
  // Seed 9 was written as (9, 1).
  EXPECT_EQ(list[9], Value::list({Value::real(9), Value::real(1), Value::real(2)}));
}

TEST(Hatch, TailAfterTheBoundary) {
  // 91 = 3 but two paths: the tail starts after the second one.
  const model::Entity e = entity_of(
      ascii({{0, "HATCH"}, {70, "1"}, {2, "SOLID"}, {71, "1"}, {75, "9"}, {91, "3"}}) + polyline_path(2) +
      ascii({{92, "0"}, {93, "0"}}) +
      ascii({{75, "1"}, {76, "1"}, {52, "90"}, {41, "2.5"}, {71, "1"}, {78, "1"}, {53, "45"}, {43, "0"}, {44, "0"},
             {45, "-0.088"}, {46, "0.088"}, {79, "0"}, {98, "1"}, {10, "1"}, {20, "2"}}));
  const auto& h = e.kind.get<model::Hatch>();
  EXPECT_EQ(h.loops.size(), 2u);
  // solid follows bit 1 of the head's 70 = 1, whatever pattern name is given.
  EXPECT_TRUE(h.solid);
  EXPECT_EQ(h.pattern, "SOLID");
  // 52 = 90 degrees becomes pi / 2 for the pattern angle. Inside the pattern_lines list the 45
  // stays in degrees.
  EXPECT_DOUBLE_EQ(h.pattern_angle, kPi / 2);
  EXPECT_EQ(h.pattern_scale, 2.5);
  EXPECT_EQ(prop(e, "dxf.hatch.style"), Value::integer(1));
  EXPECT_EQ(prop(e, "dxf.hatch.pattern_type"), Value::integer(1));
  EXPECT_EQ(prop(e, "dxf.hatch.associative"), Value::boolean(true));
  EXPECT_EQ(prop(e, "dxf.hatch.pattern_lines"),
            Value::list({Value::list({Value::real(45), Value::real(0), Value::real(0), Value::real(-0.088),
                                      Value::real(0.088)})}));
  // There is no 30 in the head, so the seed's elevation is 0.
  EXPECT_EQ(prop(e, "dxf.hatch.seeds"), Value::list({Value::list({Value::real(1), Value::real(2), Value::real(0)})}));
}

TEST(Hatch, HeadOnlyValues) {
  struct Row {
    std::string name;
    std::string groups;
    bool solid;
    std::optional<std::string> pattern;
  };
  // Without 91 nothing after the boundary is read, so 75, 41, 52 and 71 are dropped and scale and
  // angle keep their defaults of 1 and 0. Only bit 1 of 70 makes the hatch solid, so 70 = 2 is not
  // solid.
  const Row rows[] = {
      {"no 91: nothing after the boundary", ascii({{70, "1"}, {75, "1"}, {41, "3"}, {52, "10"}, {71, "1"}}), true,
       std::nullopt},
      {"70 = 2 is not solid", ascii({{70, "2"}, {2, ""}}), false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const model::Entity e = entity_of(ascii({{0, "HATCH"}}) + row.groups);
    const auto& h = e.kind.get<model::Hatch>();
    EXPECT_TRUE(h.loops.empty());
    EXPECT_EQ(h.solid, row.solid);
    EXPECT_EQ(h.pattern, row.pattern);
    EXPECT_EQ(h.pattern_scale, 1.0);
    EXPECT_EQ(h.pattern_angle, 0.0);
    EXPECT_TRUE(e.props.empty());
  }
}

TEST(Hatch, AssociativityFlagFromTheHead) {
  // DXF writes 71 before the boundary (91); the first 71 of the body counts.
  struct Row {
    std::string name;
    std::string groups;
    bool associative;
  };
  // The first row and the two-71 row give the head rule. When there is no 71 before 91, a 71 after
  // the boundary is used. Without 91 no 71 is read. The property exists only when the hatch is
  // associative.
  const Row rows[] = {
      {"71 = 1 before 91", ascii({{71, "1"}, {91, "0"}}), true},
      {"71 = 0 before 91", ascii({{71, "0"}, {91, "0"}, {71, "1"}}), false},
      {"71 only after the boundary", ascii({{91, "0"}, {71, "1"}}), true},
      {"no 91", ascii({{71, "1"}}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const model::Entity e = entity_of(kHead + row.groups);
    EXPECT_EQ(e.props.contains("dxf.hatch.associative"), row.associative);
  }
}

TEST(Hatch, PatternLinesAndDashesStopAtAnUnreadableValue) {
  const model::Entity e = entity_of(
      kHead + ascii({{91, "0"}, {78, "3"}, {53, "0"}, {43, "1"}, {79, "2"}, {49, "0.5"}, {49, "x"}, {53, "30"},
                     {53, "abc"}, {53, "60"}}));
  EXPECT_EQ(prop(e, "dxf.hatch.pattern_lines"),
            Value::list({Value::list({Value::real(0), Value::real(1), Value::real(0), Value::real(0), Value::real(0),
                                      Value::real(0.5)}),
                         Value::list({Value::real(30), Value::real(0), Value::real(0), Value::real(0), Value::real(0)})}));
}

TEST(Hatch, BoundaryInObjectCoordinatesAtTheElevation) {
  const auto h = kind_of<model::Hatch>(
      kHead + ascii({{10, "0"}, {20, "0"}, {30, "3"}, {210, "0"}, {220, "0"}, {230, "-1"}, {91, "2"}}) +
      polyline_path(1) +
      ascii({{92, "0"}, {93, "1"}, {72, "3"}, {10, "1"}, {20, "2"}, {11, "2"}, {21, "1"}}));
  EXPECT_EQ(h.normal, (Vec3{0, 0, -1}));
  ASSERT_EQ(h.loops.size(), 2u);
  EXPECT_EQ(std::get<model::PolylineEdge>(h.loops[0].edges.at(0).v).vertices.at(0).position, (Point3{0, 0, -3}));
  const auto& e = std::get<model::EllipseEdge>(h.loops[1].edges.at(0).v);
  EXPECT_EQ(e.center, (Point3{-1, 2, -3}));
  EXPECT_EQ(e.major_axis, (Vec3{-2, 1, 0}));  // a direction: no elevation
}

}  // namespace
