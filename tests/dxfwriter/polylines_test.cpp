// Polylines, faces, meshes, polygons and hatches.
#include <gtest/gtest.h>

#include <cmath>

#include "dxf/writer/out.h"
#include "groups.h"

namespace {

using namespace velmox_test;
namespace m = velmox_core::model;

// A closed unit square at height z, wound counter-clockwise in the xy plane.
m::Polyline square(double z) {
  m::Polyline p;
  p.vertices = {{{0, 0, z}}, {{1, 0, z}}, {{1, 1, z}}, {{0, 1, z}}};
  p.closed = true;
  return p;
}

// The group codes of one record in order, used to count repeated codes such as the per-vertex 10.
std::vector<int> codes(const std::vector<Group>& r) {
  std::vector<int> c;
  for (const auto& g : r) c.push_back(g.code);
  return c;
}

// The code 0 value of each record. Every record built by records() starts with a group, so r[0]
// exists.
std::vector<std::string> types(const std::vector<std::vector<Group>>& recs) {
  std::vector<std::string> t;
  for (const auto& r : recs) t.push_back(r[0].value);
  return t;
}

// In version 6 a flat polyline is one LWPOLYLINE: 90 holds the vertex count, 70 bit 1 marks it
// closed, and each vertex gets a 10 group. At height 0 neither elevation 38 nor normal 210 is
// written.
TEST(DxfPolylines, LightweightAndR12Polylines) {
  auto recs = entity_records(doc_with({entity(square(0))}), 6);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(value_of(recs[0], 0), "LWPOLYLINE");
  EXPECT_EQ(value_of(recs[0], 90), "4");
  EXPECT_EQ(value_of(recs[0], 70), "1");
  EXPECT_FALSE(has_code(recs[0], 38));
  EXPECT_FALSE(has_code(recs[0], 210));
  const auto c = codes(recs[0]);
  EXPECT_EQ(std::count(c.begin(), c.end(), 10), 4);

  recs = entity_records(doc_with({entity(square(5))}), 6);
  // At height 5 the height is written once as 38, not as a 30 per vertex.
  EXPECT_EQ(value_of(recs[0], 38), "5.0");
  EXPECT_FALSE(has_code(recs[0], 30));

  // Version 0 has no lightweight form. It writes a POLYLINE header with 66 1 and a zero 10/20
  // point carrying the height in 30, then one VERTEX per point, then SEQEND. No handles or
  // subclass markers appear, and the layer defaults to 0.
  recs = entity_records(doc_with({entity(square(5))}), 0);
  EXPECT_EQ(types(recs), (std::vector<std::string>{"POLYLINE", "VERTEX", "VERTEX", "VERTEX", "VERTEX", "SEQEND"}));
  EXPECT_EQ(recs[0], (std::vector<Group>{{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {10, "0.0"}, {20, "0.0"}, {30, "5.0"},
                                         {70, "1"}}));
  EXPECT_EQ(recs[1], (std::vector<Group>{{0, "VERTEX"}, {8, "0"}, {10, "0.0"}, {20, "0.0"}, {30, "5.0"}}));

  m::Polyline bulged = square(0);
  bulged.vertices.set_bulge(0, 0.5);
  recs = entity_records(doc_with({entity(bulged)}), 6);
  // A bulge is written as 42 only, and no start or end width groups appear alongside it.
  EXPECT_EQ(value_of(recs[0], 42), "0.5");
  EXPECT_FALSE(has_code(recs[0], 40));
  EXPECT_FALSE(has_code(recs[0], 41));

  m::Entity gen = entity(square(0));
  gen.props.set("dxf.plinegen", m::Value::boolean(true));
  // The linetype-generation flag 128 adds to the closed flag: 1 + 128 = 129.
  EXPECT_EQ(value_of(entity_records(doc_with({gen}), 6)[0], 70), "129");
}

TEST(DxfPolylines, HeightsDecideBetweenPlanarAnd3d) {
  struct Row {
    const char* name;
    double z1;
    const char* type;
  };
  // A height difference of 1e-9 already counts as 3D, 5e-10 still counts as flat, and a NaN height
  // forces the 3D form.
  const Row rows[] = {{"1e-9 apart", 1e-9, "POLYLINE"}, {"5e-10 apart", 5e-10, "LWPOLYLINE"},
                      {"nan", std::nan(""), "POLYLINE"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m::Polyline p;
    p.vertices = {{{0, 0, 0}}, {{1, 0, row.z1}}};
    const auto recs = entity_records(doc_with({entity(p)}), 6);
    EXPECT_EQ(value_of(recs[0], 0), row.type);
  }
  m::Polyline p;
  p.vertices = {{{0, 0, 0}}, {{1, 0, 2}}};
  const auto recs = entity_records(doc_with({entity(p)}), 6);
  EXPECT_EQ(types(recs), (std::vector<std::string>{"POLYLINE", "VERTEX", "VERTEX", "SEQEND"}));
  // In the 3D form the header carries flag 8 and each vertex flag 32.
  EXPECT_EQ(value_of(recs[0], 70), "8");
  EXPECT_EQ(value_of(recs[1], 70), "32");
  // Sub-records are owned by the POLYLINE.
  EXPECT_EQ(value_of(recs[1], 330), value_of(recs[0], 5));
  // recs[3] is the SEQEND, which points back to the header's handle just as each vertex does.
  EXPECT_EQ(value_of(recs[3], 330), value_of(recs[0], 5));

  // Marked 3D with a single vertex: nothing, no warning, no stray xdata.
  m::Polyline one;
  one.vertices = {{{0, 0, 0}}};
  m::Entity e = entity(one);
  e.props.set("dxf.polyline_3d", m::Value::boolean(true));
  e.props.set("dxf.xdata.APP", m::Value::list({}));
  std::vector<m::Warning> w;
  // One vertex is too few for a line, so the entity is dropped quietly, and the xdata list set on
  // it leaves no trace.
  EXPECT_TRUE(entity_records(doc_with({e}), 6, &w).empty());
  EXPECT_TRUE(w.empty());

  w.clear();
  // A polyline with no vertices is dropped too, but with a warning.
  EXPECT_TRUE(entity_records(doc_with({entity(m::Polyline{})}), 6, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "POLYLINE: no vertices");
}

TEST(DxfPolylines, Faces) {
  struct Row {
    const char* name;
    std::vector<m::Point3> points;
    bool filled;
    const char* type_key;  // the property that names the source record type
    const char* type_prop;
    std::string type;
    std::vector<std::string> corners;  // x of 10, 11, 12, 13
  };
  // A filled face becomes SOLID and an open one 3DFACE, unless a kept type property says TRACE or
  // 3DFACE. The match is case-sensitive, so "trace" gives SOLID. A face off its plane comes out as
  // 3DFACE even when filled or marked TRACE. SOLID and TRACE swap their last two corners, so the
  // quad's x values 0, 1, 2, 3 appear as 0, 1, 3, 2. A triangle repeats its last corner as the
  // fourth.
  const std::vector<Row> rows = {
      {"filled triangle", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, true, nullptr, nullptr, "SOLID", {"0.0", "1.0", "2.0", "2.0"}},
      {"open triangle", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, false, nullptr, nullptr, "3DFACE", {"0.0", "1.0", "2.0", "2.0"}},
      {"filled quad", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}}, true, nullptr, nullptr, "SOLID",
       {"0.0", "1.0", "3.0", "2.0"}},
      {"trace", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, true, "dxf.type", "TRACE", "TRACE", {"0.0", "1.0", "2.0", "2.0"}},
      {"lower-case trace", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, true, "dxf.type", "trace", "SOLID",
       {"0.0", "1.0", "2.0", "2.0"}},
      {"3dface kept", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, true, "dxf.type", "3DFACE", "3DFACE",
       {"0.0", "1.0", "2.0", "2.0"}},
      {"dwg trace", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}}, true, "dwg.face_type", "TRACE", "TRACE",
       {"0.0", "1.0", "3.0", "2.0"}},
      {"dwg solid", {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, true, "dwg.face_type", "SOLID", "SOLID",
       {"0.0", "1.0", "2.0", "2.0"}},
      {"dwg trace lifted off its plane", {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}}, true, "dwg.face_type", "TRACE", "3DFACE",
       {"0.0", "1.0", "2.0", "2.0"}},
      {"not flat", {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}}, true, nullptr, nullptr, "3DFACE", {"0.0", "1.0", "2.0", "2.0"}},
  };
  for (const auto& row : rows) {
    for (const std::uint8_t version : {0, 1, 6}) {
      SCOPED_TRACE(std::string(row.name) + " in version " + std::to_string(version));
      m::Entity e = entity(m::Face{row.points, row.filled});
      if (row.type_key) e.props.set(row.type_key, m::Value::text(row.type_prop));
      const auto recs = entity_records(doc_with({e}), version);
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(value_of(recs[0], 0), row.type);
      // Version 0 writes no subclass markers, and versions 1 and 6 mark the entity with
      // AcDbEntity.
      EXPECT_EQ(value_of(recs[0], 100), version == 0 ? "<none>" : "AcDbEntity");
      std::vector<std::string> xs = {value_of(recs[0], 10), value_of(recs[0], 11), value_of(recs[0], 12),
                                     value_of(recs[0], 13)};
      EXPECT_EQ(xs, row.corners);
    }
  }
  m::Entity edges = entity(m::Face{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}, false});
  edges.props.set("dxf.invisible_edges", m::Value::integer(5));
  // The invisible-edge flags pass straight into 70.
  EXPECT_EQ(value_of(entity_records(doc_with({edges}), 6)[0], 70), "5");
  std::vector<m::Warning> w;
  // Five corners are rejected: nothing is written and one warning is given.
  EXPECT_TRUE(entity_records(doc_with({entity(m::Face{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 4, 0}}, true})}),
                             6, &w)
                  .empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "FACE: needs 3 or 4 corner points");
}

TEST(DxfPolylines, PolyfaceMeshes) {
  m::Mesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, 2, 0}, {0, 1, 0}};
  mesh.faces = {{0, 1, 2, 3, 4}, {0, 1, 5}, {0, 1}};
  const auto recs = entity_records(doc_with({entity(mesh)}), 6);
  // The header, five vertices, three face records and SEQEND. The pentagon becomes a fan of
  // triangles from its first vertex: (0,1,2), (0,2,3), (0,3,4). The face naming vertex 5 is
  // dropped because only five vertices exist, and so is the two-vertex face.
  ASSERT_EQ(recs.size(), 1u + 5 + 3 + 1);
  EXPECT_EQ(value_of(recs[0], 70), "64");
  EXPECT_EQ(value_of(recs[0], 71), "5");
  EXPECT_EQ(value_of(recs[0], 72), "3");
  // The header flag is 64, location vertices carry 192 and face records 128.
  EXPECT_EQ(value_of(recs[1], 70), "192");
  std::vector<std::vector<std::string>> faces;
  for (std::size_t i = 6; i < 9; ++i) {
    EXPECT_EQ(value_of(recs[i], 70), "128");
    faces.push_back({value_of(recs[i], 71), value_of(recs[i], 72), value_of(recs[i], 73), value_of(recs[i], 74)});
  }
  // Face indices are written 1-based, and a triangle leaves out 74.
  EXPECT_EQ(faces, (std::vector<std::vector<std::string>>{
                       {"1", "2", "3", "<none>"}, {"1", "3", "4", "<none>"}, {"1", "4", "5", "<none>"}}));
  m::Mesh none = mesh;
  none.faces = {{0, 1, 5}};
  std::vector<m::Warning> w;
  // With only the out-of-range face left there is no usable face, so nothing is written and one
  // warning is given.
  EXPECT_TRUE(entity_records(doc_with({entity(none)}), 6, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "MESH: no vertices or faces");
}

TEST(DxfPolylines, PolygonsBecomeSolidHatches) {
  m::Polygon p;
  p.exterior = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  p.interiors = {{{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}}};
  auto recs = entity_records(doc_with({entity(p)}), 6);
  ASSERT_EQ(recs.size(), 1u);
  const auto& r = recs[0];
  EXPECT_EQ(value_of(r, 0), "HATCH");
  EXPECT_EQ(value_of(r, 2), "SOLID");
  EXPECT_EQ(value_of(r, 70), "1");
  // 2 names the SOLID pattern, 70 1 marks a solid fill, and 91 counts the two loops.
  EXPECT_EQ(value_of(r, 91), "2");
  std::vector<std::string> paths, bulge, closed;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].code == 92) {
      paths.push_back(r[i].value);
      // The two groups after each 92 are read as that path's bulge flag and closed flag.
      bulge.push_back(r[i + 1].value);
      closed.push_back(r[i + 2].value);
    }
  }
  // Both loops are written as polyline paths (2), and only the exterior adds the external bit (1).
  // The exterior repeats its first point and the interior does not, and both are written closed.
  EXPECT_EQ(paths, (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(bulge, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(closed, (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(value_of(r, 230), "1.0");
  // Clockwise seen from +z: the normal points down and x is mirrored.
  std::reverse(p.exterior.begin(), p.exterior.end());
  p.interiors.clear();
  recs = entity_records(doc_with({entity(p)}), 6);
  EXPECT_EQ(value_of(recs[0], 230), "-1.0");
  // In R12: the rings as closed polylines.
  recs = entity_records(doc_with({entity(p)}), 0);
  EXPECT_EQ(value_of(recs[0], 0), "POLYLINE");
  EXPECT_EQ(value_of(recs[0], 70), "1");
}

// A hatch with one loop made of the given edges. Every other field keeps its default.
m::Hatch hatch_of(std::vector<m::HatchEdge> edges) {
  m::Hatch h;
  m::HatchLoop l;
  l.edges = std::move(edges);
  h.loops.push_back(std::move(l));
  return h;
}

TEST(DxfPolylines, HatchBoundariesAndPatterns) {
  // A loop of one line and a clockwise arc.
  m::Hatch h = hatch_of({{m::LineEdge{{0, 0, 0}, {10, 0, 0}}}, {m::ArcEdge{{5, 0, 0}, 5, 0, 3.141592653589793, false}}});
  // With the defaults the pattern is ANSI31. 92 0 marks an edge path, not a polyline path, and 93
  // counts its two edges. The clockwise arc writes 73 0, and its end angle π appears as 180.0.
  auto r = entity_records(doc_with({entity(h)}), 6)[0];
  EXPECT_EQ(value_of(r, 2), "ANSI31");
  EXPECT_EQ(value_of(r, 92), "0");
  EXPECT_EQ(value_of(r, 93), "2");
  EXPECT_EQ(value_of(r, 73), "0");
  EXPECT_EQ(value_of(r, 51), "180.0");
  // Default pattern line, scale 0: 41 1.0 but the line uses 1e-9.
  h.pattern_scale = 0.0;
  r = entity_records(doc_with({entity(h)}), 6)[0];
  EXPECT_EQ(value_of(r, 41), "1.0");
  EXPECT_EQ(value_of(r, 78), "1");
  EXPECT_EQ(value_of(r, 53), "45.0");
  // The expected values go through fmt_f64, so the comparison does not hang on the digits of the
  // product.
  EXPECT_EQ(value_of(r, 45), velmox_dxf::writer::out::fmt_f64(-2.245 * 1e-9));
  EXPECT_EQ(value_of(r, 46), velmox_dxf::writer::out::fmt_f64(2.245 * 1e-9));
  // Pattern lines kept by a reader; non-list items are passed over.
  m::Entity e = entity(h);
  // After the angle come base x, base y, the two offsets and then the dashes. The integer 1 is
  // taken as a real (43 1.0), and the two trailing reals give 79 2. The text "x" is skipped, so 78
  // stays 1.
  e.props.set("dxf.hatch.pattern_lines",
              m::Value::list({m::Value::list({m::Value::real(30), m::Value::integer(1), m::Value::real(2),
                                              m::Value::real(3), m::Value::real(4), m::Value::real(0.5),
                                              m::Value::real(-0.25)}),
                              m::Value::text("x")}));
  e.props.set("dxf.hatch.style", m::Value::integer(1));
  r = entity_records(doc_with({e}), 6)[0];
  // The kept style goes into 75.
  EXPECT_EQ(value_of(r, 75), "1");
  EXPECT_EQ(value_of(r, 78), "1");
  EXPECT_EQ(value_of(r, 53), "30.0");
  EXPECT_EQ(value_of(r, 43), "1.0");
  EXPECT_EQ(value_of(r, 79), "2");
  EXPECT_EQ(value_of(r, 49), "0.5");

  // Spline edges: too few control points is dropped with a warning.
  m::SplineEdge bad;
  bad.degree = 3;
  bad.control_points = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
  std::vector<m::Warning> w;
  r = entity_records(doc_with({entity(hatch_of({{bad}}))}), 6, &w)[0];
  // A degree-3 spline needs at least four control points. The bad edge is dropped and 93 falls to
  // 0, but the hatch is still written.
  EXPECT_EQ(value_of(r, 93), "0");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "HATCH spline edge: degree out of range or too few control points");
  m::SplineEdge good = bad;
  good.control_points.push_back({3, 1, 0});
  r = entity_records(doc_with({entity(hatch_of({{good}}))}), 6)[0];
  // Four control points of degree 3 need 4 + 3 + 1 = 8 knots. The clamped uniform vector repeats 0
  // and 1 four times each, written as code 40.
  EXPECT_EQ(value_of(r, 95), "8");
  std::vector<std::string> knots;
  for (const auto& g : r) {
    if (g.code == 40) knots.push_back(g.value);
  }
  EXPECT_EQ(knots, (std::vector<std::string>{"0.0", "0.0", "0.0", "0.0", "1.0", "1.0", "1.0", "1.0"}));

  // A normal (0, 0, -1) mirrors x.
  h = hatch_of({{m::LineEdge{{1, 2, 3}, {4, 2, 3}}}});
  h.normal = {0, 0, -1};
  h.solid = true;
  r = entity_records(doc_with({entity(h)}), 6)[0];
  EXPECT_EQ(value_of(r, 230), "-1.0");
  EXPECT_EQ(value_of(r, 30), "-3.0");
  std::vector<std::string> xs;
  for (const auto& g : r) {
    if (g.code == 10 || g.code == 11) xs.push_back(g.value);
  }
  // The first 10 is the hatch's elevation point, whose x is 0. The line's x values 1 and 4 come
  // out as -1 and -4, and its z of 3 gives elevation -3.
  EXPECT_EQ(xs, (std::vector<std::string>{"0.0", "-1.0", "-4.0"}));
}

// Associativity (71) as either reader keeps it, and the DXF reader's seed
// points (98, then 10/20 in the hatch's object coordinates).
TEST(DxfPolylines, HatchAssociativityAndSeedPoints) {
  // Builds seeds in the shape the reader keeps: one list of three reals per point.
  auto seeds = [](std::vector<m::Point3> points) {
    m::ValueList list;
    for (const auto& p : points) list.push_back(m::Value::list({m::Value::real(p.x), m::Value::real(p.y), m::Value::real(p.z)}));
    return m::Value::list(std::move(list));
  };
  struct Row {
    const char* name;
    const char* key;
    m::Value value;
    m::Vec3 normal;
    std::vector<std::string> want;  // 71, then 98 and what follows it
  };
  // Only a boolean counts as associative, so integer 1 leaves 71 at 0. Each seed needs three
  // items: a text item and a two-item list are dropped, leaving 98 0. Seen from below, a seed's x
  // flips like the boundary, and its z does not appear.
  const std::vector<Row> rows = {
      {"plain", nullptr, m::Value::null(), {0, 0, 1}, {"71:0", "98:0"}},
      {"dxf associative", "dxf.hatch.associative", m::Value::boolean(true), {0, 0, 1}, {"71:1", "98:0"}},
      {"dwg associative", "dwg.hatch_associative", m::Value::boolean(true), {0, 0, 1}, {"71:1", "98:0"}},
      {"associativity of another type", "dxf.hatch.associative", m::Value::integer(1), {0, 0, 1}, {"71:0", "98:0"}},
      {"two seeds", "dxf.hatch.seeds", seeds({{1, 2, 0}, {3.5, -4, 0}}), {0, 0, 1},
       {"71:0", "98:2", "10:1.0", "20:2.0", "10:3.5", "20:-4.0"}},
      {"a seed seen from below", "dxf.hatch.seeds", seeds({{1, 2, 3}}), {0, 0, -1},
       {"71:0", "98:1", "10:-1.0", "20:2.0"}},
      {"seeds of other shapes", "dxf.hatch.seeds",
       m::Value::list({m::Value::text("x"), m::Value::list({m::Value::real(1), m::Value::real(2)})}), {0, 0, 1},
       {"71:0", "98:0"}},
  };
  for (const auto& row : rows) {
    for (const std::uint8_t version : {1, 6}) {
      SCOPED_TRACE(std::string(row.name) + " in version " + std::to_string(version));
      m::Hatch h = hatch_of({{m::LineEdge{{0, 0, 0}, {4, 0, 0}}}, {m::LineEdge{{4, 0, 0}, {0, 3, 0}}},
                             {m::LineEdge{{0, 3, 0}, {0, 0, 0}}}});
      h.normal = row.normal;
      h.solid = true;
      m::Entity e = entity(h);
      if (row.key) e.props.set(row.key, row.value);
      const auto r = entity_records(doc_with({e}), version)[0];
      std::vector<std::string> got = {"71:" + value_of(r, 71)};
      // Finds the 98 group and collects it and every group after it to the end of the record.
      auto it = std::find(r.begin(), r.end(), Group{98, value_of(r, 98)});
      for (; it != r.end(); ++it) got.push_back(std::to_string(it->code) + ":" + it->value);
      EXPECT_EQ(got, row.want);
    }
  }
}

TEST(DxfPolylines, HatchesWithoutBoundaryAndInR12) {
  m::Hatch empty;
  empty.loops.resize(2);
  for (std::uint8_t v : {0, 6}) {
    std::vector<m::Warning> w;
    // Loops without edges count as no boundary. The hatch is skipped with one warning in both
    // version 0 and version 6.
    EXPECT_TRUE(entity_records(doc_with({entity(empty)}), v, &w).empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "HATCH: no boundary loops");
  }
  m::Hatch h = hatch_of({{m::LineEdge{{0, 0, 0}, {10, 0, 0}}}, {m::ArcEdge{{5, 0, 0}, 5, 0, 1, false}}});
  m::Entity e = entity(h);
  e.layer = "Fill";
  e.color = m::Color::aci(3);
  const auto recs = entity_records(doc_with({e}), 0);
  EXPECT_EQ(types(recs), (std::vector<std::string>{"LINE", "ARC"}));
  EXPECT_EQ(value_of(recs[1], 8), "Fill");
  // R12 has no HATCH, so the edges are written as plain LINE and ARC entities that keep the
  // hatch's layer and color.
  EXPECT_EQ(value_of(recs[1], 62), "3");
  // The clockwise arc runs from its end angle to its start angle.
  EXPECT_EQ(value_of(recs[1], 50), "57.29577951308232");
  EXPECT_EQ(value_of(recs[1], 51), "0.0");
}

}  // namespace
