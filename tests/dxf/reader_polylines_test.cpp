// LWPOLYLINE, POLYLINE and the POLYLINE meshes.
#include <gtest/gtest.h>

#include "entity_fixtures.h"

namespace {

using namespace dxf_test;  // the fixtures; `model` and its point, vector and value types
using model::Vertex;

// A VERTEX record with no groups. In a plain polyline it gives a vertex at the origin. In a
// polyface mesh it has no 70, so it is skipped.
const std::string kVertex = ascii({{0, "VERTEX"}});
std::string vertex(std::string_view x, std::string_view y, std::string_view flags = "") {
  std::string v = ascii({{0, "VERTEX"}, {10, x}, {20, y}});
  // 70 is written only when flags are given, so the default record carries no flag group.
  if (!flags.empty()) v += ascii({{70, flags}});
  return v;
}

TEST(LwPolyline, VerticesBulgesWidthsAndFrame) {
  struct Row {
    std::string name;
    std::string groups;
    std::vector<Vertex> vertices;
    bool closed;
    Vec3 normal;
  };
  const Vec3 up{0, 0, 1};
  // 42 sets the bulge of the vertex just read. 43 is the constant width both widths default to,
  // and a vertex's own 40 or 41 replaces only the start or end width. Only the first 43 counts:
  // the later 7 is ignored. 38 = 10 with normal (0,0,-1) maps (1,2) to (-1,2,-10). Unreadable
  // numbers read as 0.
  const Row rows[] = {
      {"bulge and closed flag", ascii({{70, "1"}, {10, "1"}, {20, "2"}, {42, "0.5"}, {10, "3"}, {20, "4"}}),
       {{{1, 2, 0}, 0.5, 0, 0}, {{3, 4, 0}, 0, 0, 0}}, true, up},
      {"constant width 43 against own 40", ascii({{43, "0.5"}, {10, "0"}, {20, "0"}, {40, "1"}, {10, "1"}, {20, "0"}}),
       {{{0, 0, 0}, 0, 1, 0.5}, {{1, 0, 0}, 0, 0.5, 0.5}}, false, up},
      {"own 41 only", ascii({{43, "2"}, {10, "0"}, {41, "3"}}), {{{0, 0, 0}, 0, 2, 3}}, false, up},
      {"43 among the vertices, the first one counting for all",
       ascii({{10, "0"}, {43, "2"}, {40, "1"}, {43, "7"}, {10, "1"}}),
       {{{0, 0, 0}, 0, 1, 2}, {{1, 0, 0}, 0, 2, 2}}, false, up},
      {"elevation 38 with normal (0,0,-1)", ascii({{38, "10"}, {10, "1"}, {20, "2"}, {210, "0"}, {220, "0"}, {230, "-1"}}),
       {{{-1, 2, -10}, 0, 0, 0}}, false, {-0.0, 0, -1}},
      {"20 before any 10 changes nothing", ascii({{20, "9"}, {42, "1"}, {10, "1"}, {20, "2"}}),
       {{{1, 2, 0}, 0, 0, 0}}, false, up},
      {"a later group of the same vertex wins", ascii({{10, "1"}, {20, "2"}, {20, "5"}}), {{{1, 5, 0}, 0, 0, 0}}, false, up},
      {"unreadable values are 0", ascii({{10, "abc"}, {20, "2"}, {42, "x"}}), {{{0, 2, 0}, 0, 0, 0}}, false, up},
      {"no vertices", ascii({{70, "1"}}), {}, true, up},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pl = kind_of<model::Polyline>(ascii({{0, "LWPOLYLINE"}}) + row.groups);
    EXPECT_EQ(pl.vertices, row.vertices);
    EXPECT_EQ(pl.closed, row.closed);
    EXPECT_EQ(pl.normal, row.normal);
  }
}

TEST(LwPolyline, PlinegenProperty) {
  // plinegen is bit 128 of 70, and 129 = 128 + 1 sets it. 70 = 1 leaves the property out entirely
  // rather than storing false.
  EXPECT_EQ(*entity_of(ascii({{0, "LWPOLYLINE"}, {70, "129"}})).props.find("dxf.plinegen"), Value::boolean(true));
  EXPECT_FALSE(entity_of(ascii({{0, "LWPOLYLINE"}, {70, "1"}})).props.contains("dxf.plinegen"));
}

TEST(Polyline, VertexLimitAtTheEdge) {
  // With a limit of 3, LWPOLYLINE counts its 10 groups. POLYLINE counts its VERTEX records, so a
  // fourth VERTEX or 10 fails.
  const std::string lw3 = ascii({{0, "LWPOLYLINE"}, {10, "0"}, {10, "1"}, {10, "2"}});
  const std::string pl3 = ascii({{0, "POLYLINE"}, {70, "0"}}) + kVertex + kVertex + kVertex;
  // Meshes count their VERTEX records the same way, also the skipped ones.
  const std::string mesh3 = ascii({{0, "POLYLINE"}, {70, "64"}}) + vertex("0", "0", "16") + kVertex + kVertex;
  struct Row {
    std::string name;
    std::string text;
    std::string error;
  };
  // ATTRIB records are not counted. The mesh's first VERTEX has flag 16 and is not kept as a
  // vertex, yet it still counts toward the limit.
  const Row rows[] = {
      {"lwpolyline at the limit", lw3, ""},
      {"lwpolyline one past", lw3 + ascii({{10, "3"}}), "limit exceeded: vertex count exceeds 3"},
      {"polyline at the limit", pl3, ""},
      {"polyline one past", pl3 + kVertex, "limit exceeded: vertex count exceeds 3"},
      {"attribs do not count", pl3 + ascii({{0, "ATTRIB"}}), ""},
      {"mesh at the limit", mesh3, ""},
      {"mesh one past", mesh3 + kVertex, "limit exceeded: vertex count exceeds 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error_of(row.text, max_vertices(3)), row.error);
  }
}

TEST(Polyline, TwoDimensionalElevationWidthsAndSkippedVertices) {
  struct Row {
    std::string name;
    std::string head;
    std::string vertices;
    std::vector<Vertex> expected;
  };
  const std::string v1 = ascii({{0, "VERTEX"}, {10, "1"}, {20, "2"}, {30, "7"}});
  // A nonzero head 30 replaces every vertex z, while 30 = 0 or no 30 keeps the vertex's own 30.
  // Head 40/41 are default widths, and a vertex's 40 replaces only its start width. Bit 16 drops a
  // vertex, so 16 and 17 = 16 + 1 are skipped while 1 is kept. Normal (0,0,-1) with 30 = 2 maps
  // (1,2) to (-1,2,-2). Only VERTEX records give vertices.
  const Row rows[] = {
      {"30 overrides vertex z", ascii({{30, "5"}}), v1, {{{1, 2, 5}, 0, 0, 0}}},
      {"30 = 0 keeps vertex z", ascii({{30, "0"}}), v1, {{{1, 2, 7}, 0, 0, 0}}},
      {"no 30 keeps vertex z", "", v1, {{{1, 2, 7}, 0, 0, 0}}},
      {"widths fall back to 40/41", ascii({{40, "1.5"}, {41, "2.5"}}),
       ascii({{0, "VERTEX"}, {10, "1"}, {20, "1"}, {42, "0.25"}}) + ascii({{0, "VERTEX"}, {40, "3"}}),
       {{{1, 1, 0}, 0.25, 1.5, 2.5}, {{0, 0, 0}, 0, 3, 2.5}}},
      {"frame control point 16 skipped, curve-fit 1 kept", "",
       vertex("1", "0", "16") + vertex("2", "0", "1") + vertex("3", "0", "17"), {{{2, 0, 0}, 0, 0, 0}}},
      {"empty vertex at the origin", "", kVertex, {{{0, 0, 0}, 0, 0, 0}}},
      {"extrusion (0,0,-1) maps vertices", ascii({{30, "2"}, {210, "0"}, {220, "0"}, {230, "-1"}}),
       vertex("1", "2"), {{{-1, 2, -2}, 0, 0, 0}}},
      {"vertices only from VERTEX records", "", ascii({{0, "ATTRIB"}, {10, "9"}}) + vertex("1", "1"),
       {{{1, 1, 0}, 0, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is a POLYLINE head with 66 = 1, then the row's head groups and vertex records.
    const auto pl = kind_of<model::Polyline>(ascii({{0, "POLYLINE"}, {66, "1"}}) + row.head + row.vertices);
    EXPECT_EQ(pl.vertices, row.expected);
  }
}

TEST(Polyline, FlagsGiveClosedThreeDAndFitProperties) {
  struct Row {
    std::string flags;
    bool closed;
    std::optional<std::string> fit;
    bool is_3d;
    bool plinegen;
  };
  // In 70, bit 1 means closed, bit 2 curve fit, bit 4 spline fit, bit 8 3D and bit 128 plinegen.
  // With both fit bits set (6), the result is "curve". 9 = 8 + 1 is closed and 3D. Unset flags
  // leave their properties absent.
  const Row rows[] = {
      {"0", false, std::nullopt, false, false}, {"1", true, std::nullopt, false, false},
      {"2", false, "curve", false, false},      {"4", false, "spline", false, false},
      {"6", false, "curve", false, false},      {"9", true, std::nullopt, true, false},
      {"128", false, std::nullopt, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("flags " + row.flags);
    const model::Entity e = entity_of(ascii({{0, "POLYLINE"}, {70, row.flags}}) + vertex("1", "2"));
    const auto& pl = e.kind.get<model::Polyline>();
    EXPECT_EQ(pl.closed, row.closed);
    const Value* fit = e.props.find("dxf.polyline_fit");
    EXPECT_EQ(fit != nullptr ? std::optional<Value>(*fit) : std::nullopt,
              row.fit ? std::optional<Value>(Value::text(*row.fit)) : std::nullopt);
    EXPECT_EQ(e.props.contains("dxf.polyline_3d"), row.is_3d);
    EXPECT_EQ(e.props.contains("dxf.plinegen"), row.plinegen);
  }
}

TEST(Polyline, ThreeDimensionalIgnoresExtrusion) {
  // With 70 = 8 the polyline is 3D, so the head's 30 elevation and the 210..230 extrusion are not
  // applied. The vertex stays (1,2,3) and the normal stays +Z.
  const auto pl = kind_of<model::Polyline>(ascii({{0, "POLYLINE"}, {70, "8"}, {30, "5"}, {210, "0"}, {220, "0"},
                                                  {230, "-1"}}) +
                                           ascii({{0, "VERTEX"}, {10, "1"}, {20, "2"}, {30, "3"}}));
  ASSERT_EQ(pl.vertices.size(), 1u);
  EXPECT_EQ(pl.vertices[0].position, (Point3{1, 2, 3}));
  EXPECT_EQ(pl.normal, (Vec3{0, 0, 1}));
}

// ---- meshes ----

std::string mesh_vertex(std::string_view x, std::string_view y, std::string_view z, std::string_view flags = "192") {
  // The default flags 192 = 128 + 64 mark a polyface vertex record that is kept as a mesh vertex.
  return ascii({{0, "VERTEX"}, {10, x}, {20, y}, {30, z}, {70, flags}});
}
std::string face_record(std::initializer_list<std::pair<int, std::string_view>> indices) {
  // 70 = 128 without 64 marks a face record. Its 71..74 hold one-based vertex indices, and the
  // record's 10/20 are not a vertex.
  return ascii({{0, "VERTEX"}, {10, "0"}, {20, "0"}, {70, "128"}}) + ascii(indices);
}
// Four polyface vertices give indices 1..4. The last vertex has z = 1.
const std::string kQuad = mesh_vertex("0", "0", "0") + mesh_vertex("1", "0", "0") + mesh_vertex("1", "1", "0") +
                          mesh_vertex("0", "1", "1");

TEST(PolyfaceMesh, FacesFromOneBasedIndices) {
  using Faces = std::vector<std::vector<std::uint32_t>>;
  struct Row {
    std::string name;
    std::string records;
    Faces faces;
  };
  // Indices become zero-based and a negative sign, which marks an invisible edge, is dropped, so
  // -3 becomes 2. An index past the vertex count is dropped, and a face left with two indices is
  // not kept. 74 = 0 ends the face as a triangle. Indices are resolved after all records, so 4, 3,
  // 2 become 3, 2, 1 even when the face comes first. An unreadable index, or the minimum 64-bit
  // integer, is skipped.
  const Row rows[] = {
      {"invisible edge -3", kQuad + face_record({{71, "1"}, {72, "2"}, {73, "-3"}, {74, "4"}}), {{0, 1, 2, 3}}},
      {"out of range 9 leaves two indices", kQuad + face_record({{71, "1"}, {72, "2"}, {73, "9"}}), {}},
      {"74 = 0 gives a triangle", kQuad + face_record({{71, "1"}, {72, "2"}, {73, "3"}, {74, "0"}}), {{0, 1, 2}}},
      {"faces before vertices use all of them", face_record({{71, "4"}, {72, "3"}, {73, "2"}}) + kQuad, {{3, 2, 1}}},
      {"text index ignored", kQuad + face_record({{71, "x"}, {72, "1"}, {73, "2"}, {74, "3"}}), {{0, 1, 2}}},
      {"minimum integer ignored", kQuad + face_record({{71, "-9223372036854775808"}, {72, "1"}, {73, "2"}}), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const model::Entity e = entity_of(ascii({{0, "POLYLINE"}, {70, "64"}}) + row.records);
    const auto& mesh = e.kind.get<model::Mesh>();
    EXPECT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.faces, row.faces);
    EXPECT_EQ(*e.props.find("dxf.polyface"), Value::boolean(true));
  }
}

TEST(PolyfaceMesh, RecordsWithoutFlagsAreSkippedAndVerticesAreWorld) {
  // Records are skipped when they have no 70, have 70 = 1 (neither 64 nor 128), or have an
  // unreadable 70. Only (1,2,3) is kept, and it is not mapped through the (0,0,-1) extrusion.
  const auto mesh = kind_of<model::Mesh>(ascii({{0, "POLYLINE"}, {70, "64"}, {210, "0"}, {220, "0"}, {230, "-1"}}) +
                                         kVertex + ascii({{0, "VERTEX"}, {10, "5"}}) + mesh_vertex("1", "2", "3") +
                                         mesh_vertex("4", "4", "4", "1") +
                                         ascii({{0, "VERTEX"}, {70, "x"}, {10, "6"}}));
  EXPECT_EQ(mesh.vertices, (std::vector<Point3>{{1, 2, 3}}));
  EXPECT_TRUE(mesh.faces.empty());
}

std::string grid(int count) {
  std::string out;
  // Vertices flagged 64 are laid three per row: vertex i is at (i % 3, i / 3).
  for (int i = 0; i < count; ++i) out += mesh_vertex(std::to_string(i % 3), std::to_string(i / 3), "0", "64");
  return out;
}

TEST(PolygonMesh, GridFacesAndClosedDirections) {
  using Faces = std::vector<std::vector<std::uint32_t>>;
  struct Row {
    std::string name;
    std::string flags, m, n;
    int vertices;
    Faces faces;
    Value size;
  };
  const auto mn = [](std::int64_t m, std::int64_t n) { return Value::list({Value::integer(m), Value::integer(n)}); };
  // 71 is M, 72 is N, and the vertex at (m, n) has index m * N + n. Each face is (m,n), (m+1,n),
  // (m+1,n+1), (m,n+1), so M=2 N=3 starts with 0, 3, 4, 1. Bit 1 wraps m+1 to row 0, giving 3, 0,
  // 1, 4. Bit 32 (48 = 16 + 32) wraps n+1 to column 0, giving 2, 5, 3, 0. No faces appear for 8
  // vertices on 3x3, for M = 1, or for an M*N product of 2^64. A negative N is stored as 0 in the
  // size.
  const Row rows[] = {
      {"M=2 N=3 open", "16", "2", "3", 6, {{0, 3, 4, 1}, {1, 4, 5, 2}}, mn(2, 3)},
      {"M=2 N=3 closed in M", "17", "2", "3", 6, {{0, 3, 4, 1}, {1, 4, 5, 2}, {3, 0, 1, 4}, {4, 1, 2, 5}}, mn(2, 3)},
      {"M=2 N=3 closed in N", "48", "2", "3", 6, {{0, 3, 4, 1}, {1, 4, 5, 2}, {2, 5, 3, 0}}, mn(2, 3)},
      {"3x3 with eight vertices", "16", "3", "3", 8, {}, mn(3, 3)},
      {"M=1", "16", "1", "3", 6, {}, mn(1, 3)},
      {"negative N", "16", "2", "-3", 6, {}, mn(2, 0)},
      {"product overflows", "16", "4294967296", "4294967296", 6, {}, mn(4294967296, 4294967296)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const model::Entity e =
        entity_of(ascii({{0, "POLYLINE"}, {70, row.flags}, {71, row.m}, {72, row.n}}) + grid(row.vertices));
    const auto& mesh = e.kind.get<model::Mesh>();
    EXPECT_EQ(mesh.vertices.size(), static_cast<std::size_t>(row.vertices));
    EXPECT_EQ(mesh.faces, row.faces);
    EXPECT_EQ(*e.props.find("dxf.polygon_mesh"), row.size);
  }
}

TEST(PolygonMesh, LimitCountsVerticesAndClosedGridStaysWithinIt) {
  // 70 = 49 = 1 + 16 + 32 closes the 3x3 grid both ways. Nine vertices fail against a limit of 8,
  // and the faces add nothing to that count.
  const std::string mesh = ascii({{0, "POLYLINE"}, {70, "49"}, {71, "3"}, {72, "3"}}) + grid(9);
  EXPECT_EQ(error_of(mesh, max_vertices(8)), "limit exceeded: vertex count exceeds 8");
  const auto m = kind_of<model::Mesh>(mesh, max_vertices(9));
  EXPECT_EQ(m.faces.size(), 9u);
  // Closed both ways, the grid gives 3 * 3 = 9 faces. The last, at m = 2, n = 2, wraps to 8, 2, 0,
  // 6.
  EXPECT_EQ(m.faces.back(), (std::vector<std::uint32_t>{8, 2, 0, 6}));
  // Frame control points are not grid vertices.
  const auto skipped = kind_of<model::Mesh>(ascii({{0, "POLYLINE"}, {70, "16"}, {71, "2"}, {72, "2"}}) +
                                            mesh_vertex("9", "9", "9", "16") + grid(4));
  EXPECT_EQ(skipped.vertices.size(), 4u);
  // The flag-16 vertex is skipped, so the 2x2 grid starts at index 0 and its single face is 0, 2,
  // 3, 1.
  EXPECT_EQ(skipped.faces, (std::vector<std::vector<std::uint32_t>>{{0, 2, 3, 1}}));
}

}  // namespace
