// HATCH: gradient, boundary paths with their edges, pattern lines and seed
// points. One budget of boundary items bounds the geometry of one hatch.
#include "dwg/object/decoder_parts.h"

#include <string>

#include "dwg/object/fields.h"

namespace velmox_dwg::object::hatch {

using namespace fields;

// Subtracts count from what is left, or fails with a limit error and leaves left as it was. Paths,
// polyline vertices, edges, knots, control points and fit points of one hatch all draw on this one
// allowance. Example: with left at 10, take(4) leaves 6, and a later take(7) fails.
Status ItemBudget::take(std::uint64_t count) {
  if (count > left) return std::unexpected(Error::limit("hatch boundary items above the vertex limit"));
  left -= count;
  return {};
}

namespace {

/// A count checked against the object and charged to the hatch's budget.
Result<std::size_t> charged(Streams& s, ItemBudget& budget, std::int32_t n, std::uint64_t bits,
                            std::uint64_t item_bytes) {
  std::size_t count = 0;
  // The count is first checked against what the object can still hold, at the given bits per item
  // and bytes of memory per item; only a count that passes is charged to the budget.
  VX_SET(count, checked(s, n, bits, item_bytes));
  VELMOX_TRY(budget.take(count));
  return count;
}

// Reads the degree, the rational and periodic flags, and the knot and control counts. Then it
// reads the knots, then each control point followed by its weight when rational, and from R2010
// the fit data. Each list count is charged to the shared budget before its items are read.
Result<native::entities::HatchSplineEdge> spline_edge(Streams& s, ItemBudget& budget) {
  native::entities::HatchSplineEdge e;
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  e.degree = degree(s, static_cast<std::int32_t>(raw));
  VX_SET(e.rational, b(s));
  VX_SET(e.periodic, b(s));
  std::uint32_t knots = 0, controls = 0;
  VX_SET(knots, bl(s));
  VX_SET(controls, bl(s));
  std::size_t n = 0;
  // Knots are checked at 2 bits each, the fewest a BD can take.
  VX_SET(n, charged(s, budget, knots, 2, sizeof(double)));
  VELMOX_TRY(read_each<bd>(s, n, e.knots));
  // A control point is checked at 128 bits, its two raw doubles. When weights are kept, the memory
  // charged per item grows by one double.
  VX_SET(n, charged(s, budget, controls, 128, sizeof(P2) + (e.rational ? sizeof(double) : 0)));
  // Both vectors are reserved to the checked count, so the loop below does not reallocate.
  e.control_points.reserve(n);
  if (e.rational) e.weights.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    P2 c;
    VX_SET(c, rd2(s));
    e.control_points.push_back(c);
    if (e.rational) {
      double w = 0;
      VX_SET(w, bd(s));
      e.weights.push_back(w);
    }
  }
  // Fit data exists only from R2010; earlier spline edges end after their control points.
  if (s.version >= kR2010) {
    std::uint32_t fits = 0;
    VX_SET(fits, bl(s));
    // A count below 1 means no fit data at all, not even tangents.
    if (static_cast<std::int32_t>(fits) >= 1) {
      // The count read as a BL is charged like the knots and control points, at 128 bits per fit
      // point.
      VX_SET(n, charged(s, budget, fits, 128, sizeof(P2)));
      VELMOX_TRY(read_each<rd2>(s, n, e.fit_points));
      std::pair<P2, P2> tangents;
      VX_SET(tangents.first, rd2(s));
      VX_SET(tangents.second, rd2(s));
      e.tangents = tangents;
    }
  }
  return e;
}

}  // namespace

// The most bits a line, arc or ellipse edge takes: the type, two RD2, three
// BD and a bit (463).
constexpr std::uint64_t kPlainEdgeBits = 464;

Result<native::entities::HatchEdgeData> edge(Streams& s, ItemBudget& budget) {
  // Lines, arcs and ellipses without a check each; a spline edge, an edge
  // type that fails, or an edge that is not whole is read again checked.
  native::entities::HatchEdgeData plain;
  // The 464 bits allow 8 for the type, 256 for two RD2, 198 for three BD at up to 66 bits each,
  // and 1 for the flag. When the run fails, the checked reading below starts again at the type
  // byte.
  const bool read = read_unchecked(s, kPlainEdgeBits, [&plain](auto& d, bool& bad) {
    // A line edge takes only 264 of those bits. Arc and ellipse edges set bad when a BD fails.
    switch (d.rc_unchecked()) {
      case 1: {
        native::entities::HatchLineEdge e;
        e.start[0] = d.rd_unchecked();
        e.start[1] = d.rd_unchecked();
        e.end[0] = d.rd_unchecked();
        e.end[1] = d.rd_unchecked();
        plain = e;
        break;
      }
      case 2: {
        native::entities::HatchArcEdge e;
        e.center[0] = d.rd_unchecked();
        e.center[1] = d.rd_unchecked();
        e.radius = d.bd_unchecked(bad);
        e.start_angle = d.bd_unchecked(bad);
        e.end_angle = d.bd_unchecked(bad);
        e.ccw = d.b_unchecked();
        plain = e;
        break;
      }
      case 3: {
        native::entities::HatchEllipseEdge e;
        e.center[0] = d.rd_unchecked();
        e.center[1] = d.rd_unchecked();
        e.major_axis[0] = d.rd_unchecked();
        e.major_axis[1] = d.rd_unchecked();
        e.axis_ratio = d.bd_unchecked(bad);
        e.start_angle = d.bd_unchecked(bad);
        e.end_angle = d.bd_unchecked(bad);
        e.ccw = d.b_unchecked();
        plain = e;
        break;
      }
      // A spline edge (type 4) is marked bad too. It is then read by the checked path, where its
      // counts are charged to the budget.
      default: bad = true; break;
    }
  });
  // True only when the run had its bits and the lambda never set bad.
  if (read) return plain;
  std::uint8_t type = 0;
  // The checked path reads the type byte again and each field with a check.
  VX_SET(type, rc(s));
  switch (type) {
    case 1: {
      native::entities::HatchLineEdge e;
      VX_SET(e.start, rd2(s));
      VX_SET(e.end, rd2(s));
      return native::entities::HatchEdgeData{e};
    }
    case 2: {
      native::entities::HatchArcEdge e;
      VX_SET(e.center, rd2(s));
      VX_SET(e.radius, bd(s));
      VX_SET(e.start_angle, bd(s));
      VX_SET(e.end_angle, bd(s));
      VX_SET(e.ccw, b(s));
      return native::entities::HatchEdgeData{e};
    }
    case 3: {
      native::entities::HatchEllipseEdge e;
      VX_SET(e.center, rd2(s));
      VX_SET(e.major_axis, rd2(s));
      VX_SET(e.axis_ratio, bd(s));
      VX_SET(e.start_angle, bd(s));
      VX_SET(e.end_angle, bd(s));
      VX_SET(e.ccw, b(s));
      return native::entities::HatchEdgeData{e};
    }
    case 4: {
      native::entities::HatchSplineEdge e;
      // The spline's knot, control and fit counts are charged to the same budget as the rest of
      // the hatch.
      VX_SET(e, spline_edge(s, budget));
      return native::entities::HatchEdgeData{std::move(e)};
    }
    default:
      // An unknown type fails the edge and, through its caller, the whole hatch; the type number
      // is kept in the message.
      return std::unexpected(invalid_here(s, "hatch edge type " + std::to_string(type)));
  }
}

// Reads, in order: gradient data from R2004, elevation, extrusion, pattern name, the fill flags
// and the boundary paths. Then come the style and pattern type, the pattern lines unless the fill
// is solid, a pixel size when any path has flag 4, and the seed points. One ItemBudget sized by
// s.max_vertices bounds all path geometry.
DecodeResult hatch(Streams& s, const DecodeContext&) {
  native::entities::Hatch r;
  if (s.version >= kR2004) {
    // Gradient data; only the flag and the name are kept.
    std::uint32_t is_gradient = 0, colors = 0;
    VX_SET(is_gradient, bl(s));
    r.gradient = is_gradient != 0;
    VELMOX_TRY(bl(s));  // reserved
    VELMOX_TRY(bd(s));  // angle
    VELMOX_TRY(bd(s));  // shift
    VELMOX_TRY(bl(s));  // single colour
    VELMOX_TRY(bd(s));  // tint
    VX_SET(colors, bl(s));
    std::size_t n = 0;
    // Each gradient colour is checked at 8 bits and 0 bytes, since its value and colour are read
    // and dropped.
    VX_SET(n, checked(s, colors, 8, 0));
    for (std::size_t i = 0; i < n; ++i) {
      VELMOX_TRY(bd(s));
      VELMOX_TRY(cmc(s));
    }
    VX_SET(r.gradient_name, tv(s));
  }
  VX_SET(r.elevation, bd(s));
  VX_SET(r.extrusion, bd3(s));
  VX_SET(r.pattern_name, tv(s));
  VX_SET(r.solid_fill, b(s));
  VX_SET(r.associative, b(s));
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  std::size_t paths = 0;
  // Paths are checked at 6 bits each, with the full path record as the memory per item.
  VX_SET(paths, checked(s, raw, 6, sizeof(native::entities::HatchPath)));
  ItemBudget budget{s.max_vertices};
  // Each path costs one item, so a hatch of many empty paths still draws on the budget.
  VELMOX_TRY(budget.take(paths));
  // Set when any path has flag 4; it decides whether a pixel size follows the pattern data.
  bool derived = false;
  r.paths.reserve(paths);
  for (std::size_t i = 0; i < paths; ++i) {
    native::entities::HatchPath path;
    VX_SET(path.flags, bl(s));
    // Flag 2 marks a polyline path with vertices and optional bulges; any other path is a list of
    // edges.
    if (path.flags & 2) {
      bool has_bulges = false;
      VX_SET(has_bulges, b(s));
      VX_SET(path.closed, b(s));
      VX_SET(raw, bl(s));
      std::size_t n = 0;
      // A vertex is checked at 128 bits, with one more double of memory when bulges are kept.
      VX_SET(n, checked(s, raw, 128, sizeof(P2) + (has_bulges ? sizeof(double) : 0)));
      VELMOX_TRY(budget.take(n));
      // The vertices in place without a check each (an RD2 and a BD at
      // most), or, when they are not whole, checked one by one below.
      path.vertices.resize(n);
      if (has_bulges) path.bulges.resize(n);
      P2* vertices = path.vertices.data();
      double* bulges = path.bulges.data();
      // The run needs 194 bits per vertex with bulges (128 plus a 66-bit BD), else 128. Example: 3
      // vertices with bulges need 582 bits.
      const bool read = read_unchecked(s, n * (has_bulges ? 194 : 128), [&](auto& d, bool& bad) {
        for (std::size_t k = 0; k < n; ++k) {
          vertices[k][0] = d.rd_unchecked();
          vertices[k][1] = d.rd_unchecked();
          if (has_bulges) bulges[k] = d.bd_unchecked(bad);
        }
      });
      // The partly filled vectors are emptied so that the checked loop appends from the first
      // vertex.
      if (!read) {
        path.vertices.clear();
        path.bulges.clear();
      }
      // After a successful run this starts at n and reads nothing.
      for (std::size_t k = read ? n : 0; k < n; ++k) {
        P2 v;
        VX_SET(v, rd2(s));
        path.vertices.push_back(v);
        if (has_bulges) {
          double bulge = 0;
          VX_SET(bulge, bd(s));
          path.bulges.push_back(bulge);
        }
      }
    } else {
      VX_SET(raw, bl(s));
      std::size_t n = 0;
      VX_SET(n, checked(s, raw, 16, 0));
      // Each edge costs one item, before any spline edge charges its own lists.
      VELMOX_TRY(budget.take(n));
      // Not reserved: the count is checked at 16 bits an edge, a real edge
      // takes ten times that, and an edge record is 150 bytes.
      for (std::size_t k = 0; k < n; ++k) {
        native::entities::HatchEdgeData e;
        VX_SET(e, edge(s, budget));
        VELMOX_TRY(s.append(path.edges, std::move(e)));
      }
    }
    VX_SET(raw, bl(s));
    VX_SET(path.boundary_handles, handles(s, raw, "hatch boundary"));
    // The pixel size depends on this flag of any path, so it is only known once every path has
    // been read.
    if (path.flags & 4) derived = true;
    r.paths.push_back(std::move(path));
  }
  VX_SET(r.style, bs(s));
  VX_SET(r.pattern_type, bs(s));
  // A solid fill stores no pattern angle, scale or lines.
  if (!r.solid_fill) {
    VX_SET(r.pattern_angle, bd(s));
    VX_SET(r.pattern_scale, bd(s));
    VX_SET(r.pattern_double, b(s));
    std::uint16_t lines_raw = 0;
    VX_SET(lines_raw, bs(s));
    std::size_t lines = 0;
    // The BS is taken as signed before the check, so a stored value above 32767 counts as
    // negative.
    VX_SET(lines, checked(s, static_cast<std::int16_t>(lines_raw), 8, sizeof(native::entities::PatternLine)));
    r.pattern_lines.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
      native::entities::PatternLine line;
      VX_SET(line.angle, bd(s));
      VX_SET(line.base, bd2(s));
      VX_SET(line.offset, bd2(s));
      std::uint16_t dashes = 0;
      VX_SET(dashes, bs(s));
      // Dash lengths are read as a signed count of BD, at 2 bits each.
      VELMOX_TRY(read_list<bd>(s, static_cast<std::int16_t>(dashes), 2, line.dashes));
      r.pattern_lines.push_back(std::move(line));
    }
  }
  if (derived) {
    double pixel = 0;
    VX_SET(pixel, bd(s));
    r.pixel_size = pixel;
  }
  VX_SET(raw, bl(s));
  // Seed points are a BL count of RD2, checked at 128 bits each.
  VELMOX_TRY(read_list<rd2>(s, raw, 128, r.seed_points));
  return native::ObjectData{std::move(r)};
}

}  // namespace velmox_dwg::object::hatch
