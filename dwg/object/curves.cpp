// Old-style polylines with their vertices and polyface faces, SOLID, TRACE
// and 3DFACE, ellipses and splines.
#include "dwg/object/decoder_parts.h"

#include <string>

#include "dwg/object/fields.h"

namespace velmox_dwg::object::curves {

using namespace fields;

DecodeResult vertex_2d(Streams& s, const DecodeContext&) {
  native::entities::PolylineVertex v;
  VX_SET(v.flags, rc(s));
  VX_SET(v.position, bd3(s));
  VX_SET(v.start_width, bd(s));
  if (v.start_width < 0) {
    // A negative start width stands for both widths.
    v.start_width = -v.start_width;
    // The stored value was negative, so no end width follows in the stream and the next field read
    // is the bulge; a stored -2.5 yields 2.5 for both widths.
    v.end_width = v.start_width;
  } else {
    // With a start width of zero or more, the end width is a field of its own.
    VX_SET(v.end_width, bd(s));
  }
  VX_SET(v.bulge, bd(s));
  // From R2010 a vertex id sits between bulge and tangent direction; it is read as an unsigned BL
  // and reinterpreted as signed, so 4294967295 becomes -1.
  if (s.version >= kR2010) {
    std::uint32_t id = 0;
    VX_SET(id, bl(s));
    v.id = static_cast<std::int32_t>(id);
  }
  VX_SET(v.tangent_direction, bd(s));
  return native::ObjectData{v};
}

// Only flags and position are read; the context is ignored, so the several type codes sharing this
// decoder yield the same record with widths, bulge and the other vertex fields left at their
// defaults.
DecodeResult vertex_3d(Streams& s, const DecodeContext&) {
  native::entities::PolylineVertex v;
  VX_SET(v.flags, rc(s));
  VX_SET(v.position, bd3(s));
  return native::ObjectData{v};
}

DecodeResult pface_face(Streams& s, const DecodeContext&) {
  native::PfaceFace f;
  // Every slot of `indices` is filled in order from one BS each; the raw 16 bits are reinterpreted
  // as signed, so 65535 is stored as -1 and 32768 as -32768.
  for (auto& index : f.indices) {
    std::uint16_t v = 0;
    VX_SET(v, bs(s));
    index = static_cast<std::int16_t>(v);
  }
  return native::ObjectData{f};
}

// The four polyline decoders call this after their own data fields. Before R2004 two handles are
// read and `handle_range` is set, so `vertex_handles` holds the two ends of a range, not every
// vertex. From R2004 the BL count decides how many vertex handles are read into a full list. The
// seqend handle is read last in both layouts, so the order here must match the stream.
Status polyline_handles(Streams& s, native::Polyline& p) {
  if (s.version < kR2004) {
    // Only the first and the last vertex are named before R2004.
    std::uint64_t first = 0, last = 0;
    VX_SET(first, h(s));
    VX_SET(last, h(s));
    p.vertex_handles = {first, last};
    p.handle_range = true;
  } else {
    // The owned-object count ends the data, before the handles.
    std::uint32_t owned = 0;
    VX_SET(owned, bl(s));
    // The BL count is handed on as a signed count; three owned objects mean three vertex handles.
    VX_SET(p.vertex_handles, handles(s, static_cast<std::int32_t>(owned), "vertex"));
    p.handle_range = false;
  }
  VX_SET(p.seqend, opt_h(s));
  return {};
}

// The read order is flags, curve type, both widths, thickness (BT), elevation, extrusion (BE),
// then the shared handle part; any failed read returns its error and no record.
DecodeResult polyline_2d(Streams& s, const DecodeContext&) {
  native::Polyline p;
  p.kind = native::PolylineKind::Curve2d;
  VX_SET(p.flags, bs(s));
  VX_SET(p.curve_type, bs(s));
  VX_SET(p.start_width, bd(s));
  VX_SET(p.end_width, bd(s));
  VX_SET(p.thickness, bt(s));
  VX_SET(p.elevation, bd(s));
  VX_SET(p.extrusion, be(s));
  VELMOX_TRY(polyline_handles(s, p));
  return native::ObjectData{std::move(p)};
}

DecodeResult polyline_3d(Streams& s, const DecodeContext&) {
  native::Polyline p;
  p.kind = native::PolylineKind::Curve3d;
  std::uint8_t spline = 0, closed = 0;
  VX_SET(spline, rc(s));
  VX_SET(closed, rc(s));
  // Folded into the DXF group 70 and 75 values.
  p.flags = static_cast<std::uint16_t>((closed & 1) + ((spline & 3) ? 4 : 0) + 8);
  // Bit 1 wins over bit 2, so spline 3 gives 5, spline 2 gives 6, and 0 gives 0.
  p.curve_type = (spline & 1) ? 5 : (spline & 2) ? 6 : 0;
  VELMOX_TRY(polyline_handles(s, p));
  return native::ObjectData{std::move(p)};
}

DecodeResult polyline_pface(Streams& s, const DecodeContext&) {
  native::Polyline p;
  p.kind = native::PolylineKind::Polyface;
  VX_SET(p.m_count, bs(s));
  VX_SET(p.n_count, bs(s));
  // No flags or curve type are in the stream for this kind, so fixed values are set: 64 is the
  // polyface bit of the DXF group 70 value.
  p.flags = 64;
  p.curve_type = 0;
  VELMOX_TRY(polyline_handles(s, p));
  return native::ObjectData{std::move(p)};
}

// Six BS fields in a fixed order precede the handle part, and unlike the 3D kind the flags and
// curve type are taken as stored.
DecodeResult polyline_mesh(Streams& s, const DecodeContext&) {
  native::Polyline p;
  p.kind = native::PolylineKind::Mesh;
  VX_SET(p.flags, bs(s));
  VX_SET(p.curve_type, bs(s));
  VX_SET(p.m_count, bs(s));
  VX_SET(p.n_count, bs(s));
  VX_SET(p.m_density, bs(s));
  VX_SET(p.n_density, bs(s));
  VELMOX_TRY(polyline_handles(s, p));
  return native::ObjectData{std::move(p)};
}

DecodeResult face_3d(Streams& s, const DecodeContext&) {
  native::Face f;
  f.kind = native::FaceKind::Face3d;
  // Before R2000 the four corners are full BD3 values and the invisible-edge flags always follow.
  if (s.version < kR2000) {
    for (auto& c : f.corners) VX_SET(c, bd3(s));
    VX_SET(f.invisible_edges, bs(s));
  } else {
    // From R2000 two leading bits decide whether the flags field and the first corner's z are
    // present at all.
    bool no_flags = false, z_zero = false;
    VX_SET(no_flags, b(s));
    VX_SET(z_zero, b(s));
    VX_SET(f.corners[0][0], rd(s));
    VX_SET(f.corners[0][1], rd(s));
    // Z is preset so that a set `z_zero` bit leaves the first corner at z = 0 without a read.
    f.corners[0][2] = 0.0;
    if (!z_zero) VX_SET(f.corners[0][2], rd(s));
    // Each later corner defaults to the one before it.
    for (std::size_t i = 1; i < 4; ++i) {
      // Each DD uses the same coordinate of the previous corner as its default: with corner 0 at
      // (1, 2, 0), an unchanged DD makes corner 1's x equal 1.
      VX_SET(f.corners[i][0], dd(s, f.corners[i - 1][0]));
      VX_SET(f.corners[i][1], dd(s, f.corners[i - 1][1]));
      VX_SET(f.corners[i][2], dd(s, f.corners[i - 1][2]));
    }
    // With `no_flags` set, `invisible_edges` keeps the default of a fresh `Face`.
    if (!no_flags) VX_SET(f.invisible_edges, bs(s));
  }
  return native::ObjectData{f};
}

// SOLID and TRACE share one layout; `trace` only chooses the kind stored. One elevation is read
// and shared by all four corners, which are stored as raw 2D pairs.
Result<native::ObjectData> solid_or_trace(Streams& s, bool trace) {
  native::Face f;
  f.kind = trace ? native::FaceKind::Trace : native::FaceKind::Solid;
  VX_SET(f.thickness, bt(s));
  double elevation = 0;
  VX_SET(elevation, bd(s));
  for (auto& c : f.corners) {
    P2 xy;
    VX_SET(xy, rd2(s));
    // With elevation 5 and a pair (1, 2), the corner becomes (1, 2, 5).
    c = {xy[0], xy[1], elevation};
  }
  VX_SET(f.extrusion, be(s));
  return native::ObjectData{f};
}

DecodeResult solid(Streams& s, const DecodeContext&) { return solid_or_trace(s, false); }
DecodeResult trace(Streams& s, const DecodeContext&) { return solid_or_trace(s, true); }

// The most bits an ellipse takes: three BD3 and three BD (792).
constexpr std::uint64_t kEllipseBits = 792;

DecodeResult ellipse(Streams& s, const DecodeContext&) {
  native::Ellipse e;
  // When the data holds the 792-bit worst case, all six fields come from one run without a bounds
  // check per field.
  const bool read = read_unchecked(s, kEllipseBits, [&e](auto& d, bool& bad) {
    e.center = d.bd3_unchecked(bad);
    e.major_axis = d.bd3_unchecked(bad);
    e.extrusion = d.bd3_unchecked(bad);
    e.axis_ratio = d.bd_unchecked(bad);
    e.start_angle = d.bd_unchecked(bad);
    e.end_angle = d.bd_unchecked(bad);
  });
  if (read) return native::ObjectData{e};
  // The run failed, so whatever it stored is cleared and every field is read again by the checked
  // readers, whose errors are returned.
  e = native::Ellipse{};
  VX_SET(e.center, bd3(s));
  VX_SET(e.major_axis, bd3(s));
  VX_SET(e.extrusion, bd3(s));
  VX_SET(e.axis_ratio, bd(s));
  VX_SET(e.start_angle, bd(s));
  VX_SET(e.end_angle, bd(s));
  return native::ObjectData{e};
}

DecodeResult spline(Streams& s, const DecodeContext&) {
  native::entities::Spline sp;
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  // The first BL is the scenario for every version; from R2013 it is replaced by the value derived
  // from the flags below.
  sp.scenario = static_cast<std::int32_t>(raw);
  if (s.version >= kR2013) {
    std::uint32_t flags = 0, knot_parameter = 0;
    VX_SET(flags, bl(s));
    VX_SET(knot_parameter, bl(s));
    sp.flags = flags;
    sp.knot_parameter = knot_parameter;
    sp.closed = (flags & 4) != 0;
    // Flags bit 8 together with a knot parameter other than 15 picks scenario 2, anything else 1:
    // flags 8 with parameter 0 gives 2, flags 8 with parameter 15 gives 1, flags 0 gives 1.
    sp.scenario = ((flags & 8) && knot_parameter != 15) ? 2 : 1;
  }
  VX_SET(raw, bl(s));
  sp.degree = degree(s, static_cast<std::int32_t>(raw));
  std::uint32_t knots = 0, controls = 0, fits = 0;
  bool weighted = false;
  // Scenario 1 reads knot and control counts, scenario 2 only a fit count; the counts not read
  // stay zero, so their lists below come out empty.
  if (sp.scenario == 1) {
    VX_SET(sp.rational, b(s));
    VX_SET(sp.closed, b(s));
    VX_SET(sp.periodic, b(s));
    VX_SET(sp.knot_tolerance, bd(s));
    VX_SET(sp.control_tolerance, bd(s));
    VX_SET(knots, bl(s));
    VX_SET(controls, bl(s));
    VX_SET(weighted, b(s));
  } else if (sp.scenario == 2) {
    P3 start, end;
    VX_SET(sp.fit_tolerance, bd(s));
    VX_SET(start, bd3(s));
    VX_SET(end, bd3(s));
    sp.start_tangent = start;
    sp.end_tangent = end;
    VX_SET(fits, bl(s));
  } else {
    // Any other scenario is an error naming the value, such as "spline scenario 3".
    return std::unexpected(invalid_here(s, "spline scenario " + std::to_string(sp.scenario)));
  }
  // Each list is read in one unchecked run, checked at its end; a run that
  // is not whole, or holds a code the checked reading refuses, is read again
  // item by item from where it began, for its error.
  std::size_t n = 0;
  // The count returned by `checked`, not the raw BL, sizes the reserve and both the fast and the
  // checked loops below.
  VX_SET(n, checked(s, knots, 2, sizeof(double)));
  sp.knots.reserve(n);
  {
    const std::uint64_t run = s.data.pos;
    bool bad = false;
    // A BD takes at most 66 bits: with the data there, a run without a
    // bounds step each.
    if (bits::BitRun::fits(s.data, std::uint64_t{66} * n)) {
      bits::BitRun d(s.data);
      for (std::size_t i = 0; i < n; ++i) sp.knots.push_back(d.bd_unchecked(bad));
      // The run reads through its own cursor, so its end position is copied back to advance the
      // data stream.
      s.data.pos = d.pos;
    } else {
      // Without room for the worst case the unchecked reads go straight to the data stream;
      // running past its end is caught just below.
      for (std::size_t i = 0; i < n; ++i) sp.knots.push_back(s.data.bd_unchecked(bad));
    }
    // Rewinding to the start of the list and clearing it lets the checked pass rebuild the whole
    // list or return the first read's error.
    if (bad || s.data.pos > s.data.end) {
      s.data.pos = run;
      sp.knots.clear();
      for (std::size_t i = 0; i < n; ++i) {
        double k = 0;
        VX_SET(k, bd(s));
        sp.knots.push_back(k);
      }
    }
  }
  // With weights each element also carries a double, so the per-item size grows by one `double`.
  VX_SET(n, checked(s, controls, 6, sizeof(P3) + (weighted ? sizeof(double) : 0)));
  sp.control_points.reserve(n);
  if (weighted) sp.weights.reserve(n);
  {
    const std::uint64_t run = s.data.pos;
    bool bad = false;
    const auto points = [&](auto& d) {
      for (std::size_t i = 0; i < n; ++i) {
        sp.control_points.push_back(d.bd3_unchecked(bad));
        if (weighted) sp.weights.push_back(d.bd_unchecked(bad));
      }
    };
    // Four BD per point covers three coordinates and a weight; the bound is the same without
    // weights, so five points need 1320 bits either way.
    if (bits::BitRun::fits(s.data, std::uint64_t{4 * 66} * n)) {
      bits::BitRun d(s.data);
      points(d);
      s.data.pos = d.pos;
    } else {
      points(s.data);
    }
    if (bad || s.data.pos > s.data.end) {
      s.data.pos = run;
      // Both lists are cleared together so that weights stay index-aligned with their control
      // points after the checked pass.
      sp.control_points.clear();
      sp.weights.clear();
      for (std::size_t i = 0; i < n; ++i) {
        P3 c;
        VX_SET(c, bd3(s));
        sp.control_points.push_back(c);
        if (weighted) {
          double w = 0;
          VX_SET(w, bd(s));
          sp.weights.push_back(w);
        }
      }
    }
  }
  VX_SET(n, checked(s, fits, 6, sizeof(P3)));
  sp.fit_points.reserve(n);
  {
    const std::uint64_t run = s.data.pos;
    bool bad = false;
    // A fit point is three BD, so 198 bits each; four fit points need 792 bits for the fast run.
    if (bits::BitRun::fits(s.data, std::uint64_t{3 * 66} * n)) {
      bits::BitRun d(s.data);
      for (std::size_t i = 0; i < n; ++i) sp.fit_points.push_back(d.bd3_unchecked(bad));
      s.data.pos = d.pos;
    } else {
      for (std::size_t i = 0; i < n; ++i) sp.fit_points.push_back(s.data.bd3_unchecked(bad));
    }
    if (bad || s.data.pos > s.data.end) {
      s.data.pos = run;
      sp.fit_points.clear();
      for (std::size_t i = 0; i < n; ++i) {
        P3 f;
        VX_SET(f, bd3(s));
        sp.fit_points.push_back(f);
      }
    }
  }
  return native::ObjectData{std::move(sp)};
}

}  // namespace velmox_dwg::object::curves
