// Old-style polylines, vertices, faces, solids, ellipses and splines decoded
// from bit-built objects.
#include <gtest/gtest.h>

#include "decoder_fixture.h"

namespace velmox_dwg::testing {
namespace {

using namespace object;
using native::entities::PolylineVertex;
using native::entities::Spline;

// --- vertices -----------------------------------------------------------------------

TEST(Vertex2d, NegativeStartWidthStandsForBoth) {
  ObjectBits o(kR2000);
  // Flags 1 and position (1, 2, 3), then a start width of -2.5. With the start width negative, no
  // end width is stored, so 0.5 is the bulge and 0.25 the tangent direction, and both widths come
  // out as 2.5.
  o.data.rc(1).bd3(1, 2, 3).bd(-2.5).bd(0.5).bd(0.25);
  auto r = o.run(curves::vertex_2d);
  const auto& v = payload<PolylineVertex>(r);
  EXPECT_EQ(v.flags, 1);
  EXPECT_EQ(v.start_width, 2.5);
  EXPECT_EQ(v.end_width, 2.5);
  EXPECT_EQ(v.bulge, 0.5);
  EXPECT_EQ(v.tangent_direction, 0.25);
  EXPECT_TRUE(o.reads_exactly());
}

TEST(Vertex2d, IdFromR2010BetweenBulgeAndTangent) {
  for (std::uint8_t ver : {kR2007, kR2010}) {
    SCOPED_TRACE(version_name(ver));
    ObjectBits o(ver);
    // A positive start width of 1 means an end width of 2 follows, and only then the bulge of 0.5.
    o.data.rc(0).bd3(0, 0, 0).bd(1).bd(2).bd(0.5);
    // The BL id sits between the bulge and the tangent direction only from R2010. In R2007 the
    // 0.75 follows the bulge directly, and reads_exactly shows that neither version reads an id it
    // does not have.
    if (ver >= kR2010) o.data.bl(7);
    o.data.bd(0.75);
    auto r = o.run(curves::vertex_2d);
    const auto& v = payload<PolylineVertex>(r);
    EXPECT_EQ(v.start_width, 1);
    EXPECT_EQ(v.end_width, 2);
    EXPECT_EQ(v.id.has_value(), ver >= kR2010);
    EXPECT_EQ(v.tangent_direction, 0.75);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Vertex3d, FlagsAndPositionOnly) {
  // Type codes 11, 12 and 13 all go through vertex_3d and give the same result: a flags byte and a
  // position, with bulge 0 and no id.
  for (std::uint16_t type : {11, 12, 13}) {
    ObjectBits o(kR2004);
    o.data.rc(32).bd3(4, 5, 6);
    auto r = o.run(curves::vertex_3d, type);
    const auto& v = payload<PolylineVertex>(r);
    EXPECT_EQ(v.flags, 32);
    EXPECT_EQ(v.position, (native::Xyz{4, 5, 6}));
    EXPECT_EQ(v.bulge, 0);
    EXPECT_FALSE(v.id.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(PfaceFace, SignedIndicesAsRead) {
  ObjectBits o(kR2000);
  // The -2 is written as its 16-bit two's complement, and the decoder keeps the sign rather than
  // taking the magnitude.
  o.data.bs(1).bs(static_cast<std::uint16_t>(-2)).bs(3).bs(0);
  auto r = o.run(curves::pface_face);
  EXPECT_EQ(payload<native::PfaceFace>(r).indices, (std::array<std::int16_t, 4>{1, -2, 3, 0}));
  EXPECT_TRUE(o.reads_exactly());
}

// --- polylines -------------------------------------------------------------------------

struct Poly3dCase {
  std::uint8_t spline, closed;
  std::uint16_t flags, curve_type;
};

TEST(Polyline3d, FlagsFoldedIntoTheDxfForm) {
  // Flags always include 8, the closed byte adds 1, and any spline bit adds 4. Spline bit 0 gives
  // curve type 5 and bit 1 gives 6, so {2,1} yields 8+1+4 = 13 with type 6.
  const Poly3dCase cases[] = {
      {2, 1, 13, 6},
      {0, 0, 8, 0},
      {1, 0, 12, 5},
      {3, 1, 13, 5},  // bit 0 wins for the curve type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.spline) + "/" + std::to_string(c.closed));
    ObjectBits o(kR2000);
    o.data.rc(c.spline).rc(c.closed);
    // Before R2004 the handle stream holds the first and last vertex as a range, then the SEQEND.
    o.handle(0x10).handle(0x12).handle(0x13);
    auto r = o.run(curves::polyline_3d);
    const auto& p = payload<native::Polyline>(r);
    EXPECT_EQ(p.kind, native::PolylineKind::Curve3d);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.curve_type, c.curve_type);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Polyline, HandlesBeforeAndFromR2004) {
  {
    ObjectBits o(kR2000);
    o.data.bs(1).bs(0).bd(0).bd(0);
    o.bt(0);
    o.data.bd(0);
    o.be(0, 0, 1);
    o.handle(0x10).handle(0x12).handle(0x13);
    auto r = o.run(curves::polyline_2d);
    const auto& p = payload<native::Polyline>(r);
    EXPECT_EQ(p.kind, native::PolylineKind::Curve2d);
    EXPECT_EQ(p.vertex_handles, (std::vector<native::Handle>{0x10, 0x12}));
    EXPECT_TRUE(p.handle_range);
    EXPECT_EQ(p.seqend, 0x13u);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    // Owned count 0: only the SEQEND handle, and a 0 SEQEND is absent.
    ObjectBits o(kR2004);
    // From R2004 a BL owned count follows the extrusion; a count of 0 leaves one handle, the
    // SEQEND.
    o.data.bs(0).bs(0).bd(0).bd(0);
    o.bt(0);
    o.data.bd(0);
    o.be(0, 0, 1);
    o.data.bl(0);
    o.handle(0);
    auto r = o.run(curves::polyline_2d);
    const auto& p = payload<native::Polyline>(r);
    EXPECT_TRUE(p.vertex_handles.empty());
    EXPECT_FALSE(p.handle_range);
    EXPECT_FALSE(p.seqend.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2004);
    // From R2004 the 3D form lists each owned vertex after the count of 3, then the SEQEND,
    // instead of a range.
    o.data.rc(0).rc(0).bl(3);
    o.handle(0x10).handle(0x11).handle(0x12).handle(0x13);
    auto r = o.run(curves::polyline_3d);
    EXPECT_EQ(payload<native::Polyline>(r).vertex_handles.size(), 3u);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2004);
    // An all-ones BL is taken as signed, so it is -1 and fails as a negative count.
    o.data.rc(0).rc(0).bl(0xFFFFFFFF);
    auto r = o.run(curves::polyline_3d);
    EXPECT_NE(failure(r).find(": negative vertex count"), std::string::npos) << failure(r);
  }
  {
    ObjectBits o(kR2004);
    // Nine handles are claimed but only one is written, so the count is checked against the handle
    // stream before any handle is read.
    o.data.rc(0).rc(0).bl(9);
    o.handle(0x10);
    auto r = o.run(curves::polyline_3d);
    EXPECT_NE(failure(r).find(": 9 vertex handles exceed the handle stream"), std::string::npos) << failure(r);
  }
}

TEST(Polyline, PfaceAndMeshCounts) {
  {
    ObjectBits o(kR2000);
    // The polyface form stores only its two counts: flags are fixed at 64 and curve type at 0.
    o.data.bs(8).bs(6);
    o.handle(0x10).handle(0x12).handle(0x13);
    auto r = o.run(curves::polyline_pface);
    const auto& p = payload<native::Polyline>(r);
    EXPECT_EQ(p.kind, native::PolylineKind::Polyface);
    EXPECT_EQ(p.flags, 64);
    EXPECT_EQ(p.curve_type, 0);
    EXPECT_EQ(p.m_count, 8);
    EXPECT_EQ(p.n_count, 6);
    EXPECT_EQ(p.m_density, 0);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2000);
    // The mesh form stores flags and curve type as given (16 and 6), then the m and n counts and
    // the m and n densities.
    o.data.bs(16).bs(6).bs(3).bs(4).bs(5).bs(6);
    o.handle(0x10).handle(0x12).handle(0x13);
    auto r = o.run(curves::polyline_mesh);
    const auto& p = payload<native::Polyline>(r);
    EXPECT_EQ(p.kind, native::PolylineKind::Mesh);
    EXPECT_EQ(p.flags, 16);
    EXPECT_EQ(p.curve_type, 6);
    EXPECT_EQ(p.m_count, 3);
    EXPECT_EQ(p.n_count, 4);
    EXPECT_EQ(p.m_density, 5);
    EXPECT_EQ(p.n_density, 6);
    EXPECT_TRUE(o.reads_exactly());
  }
}

// --- faces ----------------------------------------------------------------------------------

TEST(Face3d, R2000ZZeroAndCornerDefaults) {
  ObjectBits o(kR2000);
  // The first bit false means the invisible-edge flags are read at the end. The second bit true
  // means corner 1 has z 0, so only its x and y are stored as RD.
  o.data.b(false).b(true).rd(1).rd(2);
  // Corner 2 repeats corner 1 (all defaults), corner 3 moves x, corner 4 z.
  o.data.dd(1, 1).dd(2, 2).dd(0, 0);
  // Each DD takes the same coordinate of the previous corner as its default: x moves from 1 to 5,
  // y and z keep 2 and 0.
  o.data.dd(5, 1).dd(2, 2).dd(0, 0);
  // Here x defaults to corner 3's 5, and z moves from 0 to 9.
  o.data.dd(5, 5).dd(2, 2).dd(9, 0);
  o.data.bs(3);
  auto r = o.run(curves::face_3d);
  const auto& f = payload<native::Face>(r);
  EXPECT_EQ(f.kind, native::FaceKind::Face3d);
  EXPECT_EQ(f.corners[0], (native::Xyz{1, 2, 0}));
  EXPECT_EQ(f.corners[1], (native::Xyz{1, 2, 0}));
  EXPECT_EQ(f.corners[2], (native::Xyz{5, 2, 0}));
  EXPECT_EQ(f.corners[3], (native::Xyz{5, 2, 9}));
  EXPECT_EQ(f.invisible_edges, 3);
  EXPECT_EQ(f.extrusion, (native::Xyz{0, 0, 1}));
  EXPECT_TRUE(o.reads_exactly());
}

TEST(Face3d, NoFlagsBitAndR14Form) {
  {
    ObjectBits o(kR2000);
    // The first bit true drops the trailing BS, so invisible edges stay 0. The second bit false
    // makes corner 1 store its z (7), which every DD corner then keeps as its default.
    o.data.b(true).b(false).rd(0).rd(0).rd(7);
    for (int i = 0; i < 3; ++i) o.data.dd(0, 0).dd(0, 0).dd(7, 7);
    auto r = o.run(curves::face_3d);
    const auto& f = payload<native::Face>(r);
    EXPECT_EQ(f.corners[3], (native::Xyz{0, 0, 7}));
    EXPECT_EQ(f.invisible_edges, 0);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    // R14 stores four full BD3 corners and then the BS flags, with no DD defaults.
    ObjectBits o(kR14);
    for (int i = 0; i < 4; ++i) o.data.bd3(i, i, i);
    o.data.bs(15);
    auto r = o.run(curves::face_3d);
    const auto& f = payload<native::Face>(r);
    EXPECT_EQ(f.corners[2], (native::Xyz{2, 2, 2}));
    EXPECT_EQ(f.invisible_edges, 15);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(SolidTrace, CornersTakeTheElevation) {
  // Solid and trace share one layout. The loop checks both in R14 and in R2000.
  const std::pair<Decoder, native::FaceKind> decoders[] = {{curves::solid, native::FaceKind::Solid},
                                                           {curves::trace, native::FaceKind::Trace}};
  for (auto [decoder, kind] : decoders) {
    for (std::uint8_t v : {kR14, kR2000}) {
      SCOPED_TRACE(version_name(v));
      ObjectBits o(v);
      o.bt(0);
      // The elevation of 4 becomes the z of each corner, since the four corners are stored only as
      // x and y: corner 3 is written as (3, 13) and comes out as (3, 13, 4).
      o.data.bd(4);
      for (int i = 0; i < 4; ++i) o.data.rd2(i, 10 + i);
      o.be(0, 0, 1);
      auto r = o.run(decoder);
      const auto& f = payload<native::Face>(r);
      EXPECT_EQ(f.kind, kind);
      EXPECT_EQ(f.corners[3], (native::Xyz{3, 13, 4}));
      EXPECT_EQ(f.invisible_edges, 0);
      EXPECT_TRUE(o.reads_exactly());
    }
  }
}

TEST(Ellipse, TwelveDoublesExtrusionUncompressed) {
  ObjectBits o(kR2018);
  // The extrusion is a plain BD3 here, not a BE, so the body is exactly twelve doubles: three BD3
  // and three BD.
  o.data.bd3(1, 2, 3).bd3(4, 0, 0).bd3(0, 0, 1).bd(0.5).bd(1.5).bd(6.25);
  auto r = o.run(curves::ellipse);
  const auto& e = payload<native::Ellipse>(r);
  EXPECT_EQ(e.center, (native::Xyz{1, 2, 3}));
  EXPECT_EQ(e.major_axis, (native::Xyz{4, 0, 0}));
  EXPECT_EQ(e.extrusion, (native::Xyz{0, 0, 1}));
  EXPECT_EQ(e.axis_ratio, 0.5);
  EXPECT_EQ(e.start_angle, 1.5);
  EXPECT_EQ(e.end_angle, 6.25);
  EXPECT_TRUE(o.reads_exactly());
}

// --- splines -------------------------------------------------------------------------------------

// Scenario-1 body: 2 knots, `controls` control points, optionally weighted.
void control_body(ObjectBits& o, std::uint32_t controls, bool weighted) {
  // Three bits, two tolerances, a knot count of 2, the control count and the weighted bit. The
  // second bit is the one the R2013 test reads back as closed.
  o.data.b(false).b(true).b(false).bd(1e-10).bd(1e-10).bl(2).bl(controls).b(weighted);
  o.data.bd(0).bd(1);
  for (std::uint32_t i = 0; i < controls; ++i) {
    // A weight follows each control point only when the weighted bit is set; the fit-point test
    // counts on this exact bit layout.
    o.data.bd3(i, i, 0);
    if (weighted) o.data.bd(0.5 + i);
  }
}

void fit_body(ObjectBits& o, std::uint32_t fits) {
  // One BD, a start tangent (1, 0, 0), an end tangent (0, 1, 0), the fit count, then fit point i
  // at (i, 2i, 0).
  o.data.bd(0.001).bd3(1, 0, 0).bd3(0, 1, 0).bl(fits);
  for (std::uint32_t i = 0; i < fits; ++i) o.data.bd3(i, 2 * i, 0);
}

TEST(Spline, R2013FlagsChooseTheScenario) {
  struct Case {
    std::uint32_t stored_scenario, flags, knot_parameter;
    std::int32_t scenario;
  };
  // From R2013 the stored scenario BL is followed by flags, a knot parameter and then the degree.
  // A knot parameter of 15 forces the control form and flag 8 forces the fit form. In the last
  // case the flags are 12, which includes 8, so the fit form is used.
  const Case cases[] = {
      {2, 8, 15, 1},   // knot parameter 15: control points whatever the BL says
      {1, 8, 0, 2},    // flag 8: fit points whatever the BL says
      {1, 0, 0, 1},
      {2, 12, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(c.knot_parameter));
    ObjectBits o(kR2013);
    o.data.bl(c.stored_scenario).bl(c.flags).bl(c.knot_parameter).bl(3);
    if (c.scenario == 1) {
      control_body(o, 3, false);
    } else {
      fit_body(o, 4);
    }
    auto r = o.run(curves::spline);
    const auto& sp = payload<Spline>(r);
    EXPECT_EQ(sp.scenario, c.scenario);
    EXPECT_EQ(sp.flags, c.flags);
    EXPECT_EQ(sp.knot_parameter, c.knot_parameter);
    EXPECT_EQ(sp.degree, 3);
    if (c.scenario == 1) {
      EXPECT_EQ(sp.control_points.size(), 3u);
      EXPECT_TRUE(sp.closed);  // the scenario-1 bit, read after the flags
    } else {
      EXPECT_EQ(sp.fit_points.size(), 4u);
      // In the fit form the closed state comes from flag 4: flags 12 give closed, flags 8 do not.
      EXPECT_EQ(sp.closed, (c.flags & 4) != 0);
      EXPECT_EQ(sp.start_tangent, (native::Xyz{1, 0, 0}));
    }
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Spline, DegreeClampedWithOneWarning) {
  struct Case {
    std::uint32_t stored;
    std::int32_t want;
    bool warned;
  };
  // The degree is kept within 1 to 25. An all-ones BL is read as -1, so it clamps to 1 and the
  // warning prints -1.
  const Case cases[] = {{0, 1, true}, {30, 25, true}, {3, 3, false}, {0xFFFFFFFF, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ObjectBits o(kR2000);
    // Scenario 1 and the stored degree, then a control body with two points.
    o.data.bl(1).bl(c.stored);
    control_body(o, 2, false);
    auto r = o.run(curves::spline);
    EXPECT_EQ(payload<Spline>(r).degree, c.want);
    ASSERT_EQ(o.s.warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(o.s.warnings[0].code, "dwg.spline_degree_clamped");
      EXPECT_EQ(o.s.warnings[0].message, "spline degree " + std::to_string(static_cast<std::int32_t>(c.stored)) +
                                             " clamped to " + std::to_string(c.want));
      EXPECT_EQ(o.s.warnings[0].object, o.own_handle);
    }
  }
}

TEST(Spline, WeightsOnlyWhenWeighted) {
  for (bool weighted : {true, false}) {
    ObjectBits o(kR2010);
    // The knots come out as {0, 1} whether or not weights follow the control points.
    o.data.bl(1).bl(3);
    control_body(o, 4, weighted);
    auto r = o.run(curves::spline);
    const auto& sp = payload<Spline>(r);
    EXPECT_EQ(sp.control_points.size(), 4u);
    EXPECT_EQ(sp.weights.size(), weighted ? 4u : 0u);
    EXPECT_EQ(sp.knots, (std::vector<double>{0, 1}));
    EXPECT_TRUE(o.reads_exactly());
  }
}

// Knots, control points, weights and fit points are each read in one run:
// a BD code the format does not use anywhere in a list fails the spline with
// its own error, and the fit points of the second scenario fail when cut.
TEST(Spline, ListsRefuseAnUnusedBdCodeWhereverItIs) {
  enum class At { Knot, Control, Weight, Fit };
  const At places[] = {At::Knot, At::Control, At::Weight, At::Fit};
  for (const At at : places) {
    for (std::uint32_t item = 0; item < 3; ++item) {
      SCOPED_TRACE(std::to_string(static_cast<int>(at)) + " item " + std::to_string(item));
      ObjectBits o(kR2000);
      // The refused code is two bits of value 3, binary 11, which the failure reports as the
      // unused BD code.
      auto refused = [&o] { o.data.bits(3, 2); };
      if (at == At::Fit) {
        o.data.bl(2).bl(3);
        o.data.bd(0.001).bd3(1, 0, 0).bd3(0, 1, 0).bl(3);
        for (std::uint32_t i = 0; i < 3; ++i) {
          if (i == item) {
            // In a fit point the bad code takes the place of y, between an x of i and a z of 0.
            o.data.bd(i);
            refused();
            o.data.bd(0);
          } else {
            o.data.bd3(i, 2 * i, 0);
          }
        }
      } else {
        o.data.bl(1).bl(3);
        // Scenario 1 with a knot count of 3, a control count of 3 and the weighted bit set.
        o.data.b(false).b(true).b(false).bd(1e-10).bd(1e-10).bl(3).bl(3).b(true);
        for (std::uint32_t i = 0; i < 3; ++i) {
          if (at == At::Knot && i == item) {
            refused();
          } else {
            o.data.bd(i);
          }
        }
        for (std::uint32_t i = 0; i < 3; ++i) {
          if (at == At::Control && i == item) {
            // In a control point the bad code replaces z, after x and y.
            o.data.bd(i).bd(i);
            refused();
          } else {
            o.data.bd3(i, i, 0);
          }
          if (at == At::Weight && i == item) {
            refused();
          } else {
            o.data.bd(0.5 + i);
          }
        }
      }
      // Doubles after the lists keep data left in the stream, so the failure must come from the
      // code and not from running out of bits.
      o.data.bd(7).bd(7).bd(7);  // bits after the lists
      auto r = o.run(curves::spline);
      ASSERT_FALSE(r);
      EXPECT_NE(failure(r).find("BD with unused code 11"), std::string::npos) << failure(r);
    }
  }
  // An intact body with four fit points still decodes, and its last point (3, 6, 0) shows each
  // point was read in full.
  ObjectBits o(kR2000);
  o.data.bl(2).bl(3);
  fit_body(o, 4);
  auto r = o.run(curves::spline);
  const auto& sp = payload<Spline>(r);
  ASSERT_EQ(sp.fit_points.size(), 4u);
  EXPECT_EQ(sp.fit_points[3], (native::Xyz{3, 6, 0}));
  EXPECT_TRUE(o.reads_exactly());
}

TEST(Spline, ScenarioAndCountErrors) {
  {
    ObjectBits o(kR2000);
    // A stored scenario of 3 fails, and the message carries the offset and the value.
    o.data.bl(3).bl(3);
    auto r = o.run(curves::spline);
    EXPECT_EQ(failure(r), "invalid data at offset 2: spline scenario 3");
  }
  {
    // A count equal to max_vertices passes the limit and fails on the data.
    ObjectBits o(kR2000);
    o.max_vertices = 4;
    o.data.bl(1).bl(3).b(false).b(false).b(false).bd(0).bd(0).bl(0).bl(4).b(false);
    auto r = o.run(curves::spline);
    EXPECT_NE(failure(r).find("count 4 exceeds the object data"), std::string::npos) << failure(r);
  }
  {
    ObjectBits o(kR2000);
    o.max_vertices = 4;
    // A control count of 5 is above max_vertices, so it fails on the limit before the data size is
    // checked.
    o.data.bl(1).bl(3).b(false).b(false).b(false).bd(0).bd(0).bl(0).bl(5).b(false);
    auto r = o.run(curves::spline);
    EXPECT_EQ(failure(r), "limit exceeded: 5 items in one object");
  }
}

}  // namespace
}  // namespace velmox_dwg::testing
