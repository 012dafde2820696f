// HATCH decoded from bit-built objects: gradient data by version, paths and
// edges, pattern data, the derived pixel size, seed points and the budget of
// boundary items.
#include <gtest/gtest.h>

#include "decoder_fixture.h"

namespace velmox_dwg::testing {
namespace {

using namespace object;
using native::entities::Hatch;
using native::entities::HatchArcEdge;
using native::entities::HatchEllipseEdge;
using native::entities::HatchLineEdge;
using native::entities::HatchSplineEdge;

/// Writes a hatch: the parts before the paths, then `paths` as given by the
/// caller, then the tail with `seeds` seed points.
struct HatchBits {
  // Builds the object bits. It must be complete before run, and tail must come after the paths.
  ObjectBits o;
  // Chooses the pattern name, SOLID or ANSI31, and whether tail writes pattern data.
  bool solid = true;

  explicit HatchBits(std::uint8_t v, bool solid_fill = true) : o(v), solid(solid_fill) {
    if (v >= kR2004) {
      // From R2004, seven gradient values ending in a colour count of 0, then an empty gradient
      // name.
      o.data.bl(0).bl(0).bd(0).bd(0).bl(0).bd(0).bl(0);
      o.text("");
    }
    // Elevation 2.5 and extrusion (0, 0, 1) as a BD3, then the pattern name and two bits, the
    // first being solid fill.
    o.data.bd(2.5).bd3(0, 0, 1);
    o.text(solid ? "SOLID" : "ANSI31");
    o.data.b(solid).b(false);
  }
  void line_edge_path(std::uint32_t edges, std::uint32_t flags = 1) {
    // Path flags, then the edge count. Each edge is type byte 1 with two RD2 points, and each path
    // ends with a boundary-handle count of 0.
    o.data.bl(flags).bl(edges);
    for (std::uint32_t i = 0; i < edges; ++i) o.data.rc(1).rd2(0, 0).rd2(i, 1);
    o.data.bl(0);
  }
  void tail(std::uint32_t seeds, bool derived = false) {
    // Two BS values, then for a pattern fill the angle, scale, double bit and one line of two
    // dashes. The pixel size is written only when a derived path asks for it, and the seed points
    // come last.
    o.data.bs(1).bs(1);
    if (!solid) {
      o.data.bd(0.7).bd(2).b(true).bs(1);
      o.data.bd(0.7).bd2(0, 0).bd2(0, 3.175).bs(2).bd(1).bd(-0.5);
    }
    if (derived) o.data.bd(0.1);
    o.data.bl(seeds);
    for (std::uint32_t i = 0; i < seeds; ++i) o.data.rd2(i, i);
  }
};

TEST(Hatch, GradientFieldsFromR2004Only) {
  for (std::uint8_t v : {kR2000, kR2004, kR2018}) {
    SCOPED_TRACE(version_name(v));
    HatchBits hb(v);
    // A path count of 0.
    hb.o.data.bl(0);
    hb.tail(0);
    auto r = hb.o.run(hatch::hatch);
    const auto& h = payload<Hatch>(r);
    EXPECT_EQ(h.gradient.has_value(), v >= kR2004);
    if (v >= kR2004) {
      EXPECT_FALSE(*h.gradient);
    }
    EXPECT_TRUE(h.gradient_name.empty());
    EXPECT_EQ(h.elevation, 2.5);
    EXPECT_EQ(h.pattern_name, "SOLID");
    EXPECT_TRUE(h.solid_fill);
    EXPECT_TRUE(hb.o.reads_exactly());
  }
}

TEST(Hatch, GradientColoursAreReadAndDropped) {
  ObjectBits o(kR2004);
  // Gradient on, then a colour count of 2, each colour four values. The test expects them to be
  // consumed without a field in Hatch.
  o.data.bl(1).bl(0).bd(0.5).bd(0).bl(1).bd(0.2).bl(2);
  o.data.bd(0).bs(0).bl(0xC2FF0000).rc(0);
  o.data.bd(1).bs(0).bl(0xC20000FF).rc(0);
  o.text("LINEAR");
  o.data.bd(0).bd3(0, 0, 1);
  o.text("SOLID");
  o.data.b(true).b(false).bl(0).bs(0).bs(1).bl(0);
  auto r = o.run(hatch::hatch);
  const auto& h = payload<Hatch>(r);
  EXPECT_EQ(h.gradient, true);
  EXPECT_EQ(h.gradient_name, "LINEAR");
  EXPECT_TRUE(o.reads_exactly());
}

TEST(Hatch, PolylinePathsWithAndWithoutBulges) {
  HatchBits hb(kR2000);
  hb.o.data.bl(2);
  // Flags 2 select the polyline form. The bulge bit is false, the closed bit is true, then 3
  // vertices and a handle count of 1 that takes 0x2A from the handle stream.
  hb.o.data.bl(2).b(false).b(true).bl(3).rd2(0, 0).rd2(1, 0).rd2(1, 1).bl(1);
  hb.o.handle(0x2A);
  // Flags 3 with the bulge bit set, so each of the 2 vertices is followed by its bulge.
  hb.o.data.bl(3).b(true).b(false).bl(2).rd2(0, 0).bd(0.5).rd2(2, 0).bd(0).bl(0);
  hb.tail(1);
  auto r = hb.o.run(hatch::hatch);
  const auto& h = payload<Hatch>(r);
  ASSERT_EQ(h.paths.size(), 2u);
  EXPECT_EQ(h.paths[0].vertices.size(), 3u);
  EXPECT_TRUE(h.paths[0].bulges.empty());
  EXPECT_TRUE(h.paths[0].closed);
  EXPECT_EQ(h.paths[0].boundary_handles, (std::vector<native::Handle>{0x2A}));
  EXPECT_EQ(h.paths[1].bulges, (std::vector<double>{0.5, 0}));
  EXPECT_FALSE(h.paths[1].closed);
  EXPECT_EQ(h.seed_points, (std::vector<native::Xy>{{0, 0}}));
  EXPECT_FALSE(h.pixel_size.has_value());
  EXPECT_TRUE(hb.o.reads_exactly());
}

TEST(Hatch, EdgeKinds) {
  HatchBits hb(kR2000);
  hb.o.data.bl(1).bl(1).bl(3);
  // Type 1 line with a start and an end. Type 2 arc with a centre, radius, two angles and a ccw
  // bit. Type 3 ellipse with a centre, major axis, ratio, two angles and a ccw bit.
  hb.o.data.rc(1).rd2(0, 0).rd2(1, 0);
  hb.o.data.rc(2).rd2(1, 1).bd(1).bd(0).bd(3.14).b(false);
  hb.o.data.rc(3).rd2(0, 1).rd2(2, 0).bd(0.5).bd(0).bd(1).b(true);
  hb.o.data.bl(0);
  hb.tail(0);
  auto r = hb.o.run(hatch::hatch);
  const auto& h = payload<Hatch>(r);
  ASSERT_EQ(h.paths.size(), 1u);
  const auto& edges = h.paths[0].edges;
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(std::get<HatchLineEdge>(edges[0]).end, (native::Xy{1, 0}));
  EXPECT_EQ(std::get<HatchArcEdge>(edges[1]).end_angle, 3.14);
  EXPECT_FALSE(std::get<HatchArcEdge>(edges[1]).ccw);
  EXPECT_EQ(std::get<HatchEllipseEdge>(edges[2]).major_axis, (native::Xy{2, 0}));
  EXPECT_TRUE(std::get<HatchEllipseEdge>(edges[2]).ccw);
  EXPECT_TRUE(hb.o.reads_exactly());
}

TEST(Hatch, SplineEdgeFitDataFromR2010) {
  struct Case {
    std::uint8_t version;
    std::uint32_t fit_count;  // written from R2010
    std::size_t fits;
    bool tangents;
  };
  const Case cases[] = {
      {kR2007, 0, 0, false},
      {kR2010, 0, 0, false},
      {kR2010, 0xFFFFFFFF, 0, false},
      {kR2010, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(version_name(c.version)) + " " + std::to_string(c.fit_count));
    HatchBits hb(c.version);
    hb.o.data.bl(1).bl(1).bl(1);
    // Type 4 spline: degree 3, rational set, then 2 knots and 5 control points. Being rational,
    // each point is followed by a weight.
    hb.o.data.rc(4).bl(3).b(true).b(false).bl(2).bl(5);
    hb.o.data.bd(0).bd(1);
    for (int i = 0; i < 5; ++i) hb.o.data.rd2(i, 0).bd(1);
    if (c.version >= kR2010) {
      // From R2010 a fit count follows. An all-ones count yields no fit points and no tangents,
      // and two tangents follow only a positive count.
      hb.o.data.bl(c.fit_count);
      for (std::size_t i = 0; i < c.fits; ++i) hb.o.data.rd2(i, 1);
      if (c.tangents) hb.o.data.rd2(1, 0).rd2(0, 1);
    }
    hb.o.data.bl(0);
    hb.tail(0);
    auto r = hb.o.run(hatch::hatch);
    const auto& h = payload<Hatch>(r);
    ASSERT_EQ(h.paths.size(), 1u);
    ASSERT_EQ(h.paths[0].edges.size(), 1u);
    const auto& e = std::get<HatchSplineEdge>(h.paths[0].edges[0]);
    EXPECT_TRUE(e.rational);
    EXPECT_EQ(e.control_points.size(), 5u);
    EXPECT_EQ(e.weights.size(), 5u);
    EXPECT_EQ(e.fit_points.size(), c.fits);
    EXPECT_EQ(e.tangents.has_value(), c.tangents);
    EXPECT_TRUE(hb.o.reads_exactly());
  }
}

TEST(Hatch, PatternDataAndPixelSize) {
  {
    // A solid fill goes from the pattern type straight to the pixel size.
    HatchBits hb(kR2000, true);
    hb.o.data.bl(1);
    hb.line_edge_path(1, 1 | 4);
    hb.tail(2, true);
    auto r = hb.o.run(hatch::hatch);
    const auto& h = payload<Hatch>(r);
    EXPECT_EQ(h.pixel_size, 0.1);
    EXPECT_TRUE(h.pattern_lines.empty());
    EXPECT_EQ(h.pattern_scale, 0);
    EXPECT_EQ(h.seed_points.size(), 2u);
    EXPECT_TRUE(hb.o.reads_exactly());
  }
  {
    HatchBits hb(kR2000, false);
    hb.o.data.bl(2);
    // Flag 4 marks a path as derived. One derived path among two still makes tail write the pixel
    // size only once.
    hb.line_edge_path(1);
    hb.line_edge_path(1, 4);  // one derived path asks for the pixel size once
    hb.tail(0, true);
    auto r = hb.o.run(hatch::hatch);
    const auto& h = payload<Hatch>(r);
    EXPECT_EQ(h.pattern_angle, 0.7);
    EXPECT_EQ(h.pattern_scale, 2);
    EXPECT_TRUE(h.pattern_double);
    ASSERT_EQ(h.pattern_lines.size(), 1u);
    EXPECT_EQ(h.pattern_lines[0].offset, (native::Xy{0, 3.175}));
    EXPECT_EQ(h.pattern_lines[0].dashes, (std::vector<double>{1, -0.5}));
    EXPECT_EQ(h.pixel_size, 0.1);
    EXPECT_TRUE(hb.o.reads_exactly());
  }
}

TEST(Hatch, BudgetCountsPathsEdgesAndSplineItemsOnly) {
  {
    // 2 paths + 4 + 4 edges = 10 items: exactly the limit.
    HatchBits hb(kR2000);
    hb.o.max_vertices = 10;
    hb.o.data.bl(2);
    hb.line_edge_path(4);
    hb.line_edge_path(4);
    hb.tail(3);  // seed points are not charged
    auto r = hb.o.run(hatch::hatch);
    EXPECT_TRUE(r) << failure(r);
    EXPECT_TRUE(hb.o.reads_exactly());
  }
  {
    HatchBits hb(kR2000);
    hb.o.max_vertices = 10;
    // Three paths and 4 + 4 + 1 edges make 12 items, two over the limit of 10.
    hb.o.data.bl(3);
    hb.line_edge_path(4);
    hb.line_edge_path(4);
    hb.line_edge_path(1);
    hb.tail(0);
    auto r = hb.o.run(hatch::hatch);
    EXPECT_EQ(failure(r), "limit exceeded: hatch boundary items above the vertex limit");
  }
}

TEST(Hatch, Errors) {
  for (std::uint8_t type : {0, 5}) {
    HatchBits hb(kR2000);
    // Edge types 0 and 5 fail. The 64 zero bits after them rule out a failure from running short.
    hb.o.data.bl(1).bl(1).bl(1).rc(type).bits(0, 64);
    auto r = hb.o.run(hatch::hatch);
    EXPECT_NE(failure(r).find(": hatch edge type " + std::to_string(type)), std::string::npos) << failure(r);
  }
  {
    // A pattern line count with its top bit set is negative.
    HatchBits hb(kR2000, false);
    // BS 0x8001 is read as signed 16-bit, which is -32767.
    hb.o.data.bl(0).bs(1).bs(1).bd(0).bd(1).b(false).bs(0x8001);
    auto r = hb.o.run(hatch::hatch);
    EXPECT_NE(failure(r).find(": negative count -32767"), std::string::npos) << failure(r);
  }
  {
    HatchBits hb(kR2000);
    // A path with no edges claims 3 boundary handles, while the handle stream holds one.
    hb.o.data.bl(1).bl(1).bl(0).bl(3);
    hb.o.handle(0x10);
    auto r = hb.o.run(hatch::hatch);
    EXPECT_NE(failure(r).find(": 3 hatch boundary handles exceed the handle stream"), std::string::npos)
        << failure(r);
  }
}

}  // namespace
}  // namespace velmox_dwg::testing
