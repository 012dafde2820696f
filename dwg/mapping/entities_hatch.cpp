// Hatches: boundary loops in world coordinates, fill and pattern.
#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping::entity {

using model::PropertyMap;
using model::Value;

namespace {

// Bits of a boundary path's flags word, tested against path.flags below.
constexpr std::uint32_t kExternal = 0x01, kPolylinePath = 0x02, kOutermost = 0x10;

// Moves one boundary edge into world coordinates: 2D points take z as their elevation and are then
// converted by the extrusion e. Each edge alternative keeps its angles, radius, ratio and
// direction flag as stored.
model::HatchEdge edge_of(const native::entities::HatchEdgeData& edge, double z, const Vec3& e) {
  return std::visit(
      [&](const auto& x) -> model::HatchEdge {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, native::entities::HatchLineEdge>) {
          return {model::LineEdge{ocs_to_world(p2(x.start, z), e), ocs_to_world(p2(x.end, z), e)}};
        } else if constexpr (std::is_same_v<T, native::entities::HatchArcEdge>) {
          return {model::ArcEdge{ocs_to_world(p2(x.center, z), e), x.radius, x.start_angle, x.end_angle, x.ccw}};
        } else if constexpr (std::is_same_v<T, native::entities::HatchEllipseEdge>) {
          // The major axis is a direction, not a position. It is converted with z = 0 by
          // ocs_dir_to_world and is not raised to the elevation.
          const Point3 axis = p2(x.major_axis);
          return {model::EllipseEdge{ocs_to_world(p2(x.center, z), e), ocs_dir_to_world({axis.x, axis.y, 0.0}, e),
                                     x.axis_ratio, x.start_angle, x.end_angle, x.ccw}};
        } else {
          // The last alternative of the edge variant, the spline edge. Its control points are
          // converted point by point, while knots and weights are copied unchanged.
          model::SplineEdge s;
          // A zero or negative degree becomes 0 instead of wrapping to a huge unsigned value.
          s.degree = x.degree > 0 ? static_cast<std::uint32_t>(x.degree) : 0;
          s.knots.assign(x.knots.begin(), x.knots.end());
          s.control_points.reserve(x.control_points.size());
          for (const auto& p : x.control_points) s.control_points.push_back(ocs_to_world(p2(p, z), e));
          s.weights.assign(x.weights.begin(), x.weights.end());
          return {std::move(s)};
        }
      },
      edge);
}

}  // namespace

model::EntityKind hatch_kind(const native::entities::Hatch& d, PropertyMap& props, SharedIntMaps* shared) {
  const Vec3 e = v3(d.extrusion);
  model::Hatch h;
  h.loops.reserve(d.paths.size());
  for (const auto& path : d.paths) {
    model::HatchLoop loop;
    // Either the external or the outermost bit marks the loop external. For example, flags 0x10
    // and 0x11 both give true, and 0x02 gives false.
    loop.external = (path.flags & (kExternal | kOutermost)) != 0;
    // A polyline path becomes a single PolylineEdge built from path.vertices, and path.edges is
    // not read. Other paths map each edge in order through edge_of.
    if (path.flags & kPolylinePath) {
      model::PolylineEdge pl;
      pl.closed = path.closed;
      // Positions at once, then the bulges that are not zero: the extras,
      // when some vertex has a bulge, are made once at their full size.
      const std::size_t n = path.vertices.size();
      pl.vertices.resize(n);
      const auto positions = pl.vertices.positions();
      for (std::size_t i = 0; i < n; ++i) positions[i] = ocs_to_world(p2(path.vertices[i], d.elevation), e);
      // Bulges past the vertex count are ignored. Vertices without a bulge keep whatever set_bulge
      // was not called for.
      for (std::size_t i = 0; i < n && i < path.bulges.size(); ++i) pl.vertices.set_bulge(i, path.bulges[i]);
      loop.edges.push_back({std::move(pl)});
    } else {
      loop.edges.reserve(path.edges.size());
      for (const auto& edge : path.edges) loop.edges.push_back(edge_of(edge, d.elevation, e));
    }
    h.loops.push_back(std::move(loop));
  }
  // A hatch counts as plain only when it has no association, no gradient (a present but false
  // gradient still counts) and no pattern lines. Only then can its properties be exactly the two
  // integer keys.
  const bool plain = !d.associative && !(d.gradient && *d.gradient) && d.pattern_lines.empty();
  // Plain hatches with no earlier properties share one cached map per pattern type and style pair,
  // instead of each hatch building the same two-entry map.
  if (shared != nullptr && plain && props.empty()) {
    props = shared->get(literal_key("dwg.hatch_pattern_type"), d.pattern_type, literal_key("dwg.hatch_style"),
                        d.style);
  } else {
    // Set in key order: each key is appended to the map, none inserted.
    if (d.associative) props.set(literal_key("dwg.hatch_associative"), Value::boolean(true));
    if (d.gradient && *d.gradient) props.set(literal_key("dwg.hatch_gradient"), Value::text(d.gradient_name));
    if (!d.pattern_lines.empty()) {
      model::ValueList lines;
      lines.reserve(d.pattern_lines.size());
      for (const auto& line : d.pattern_lines) {
        const Point3 base = p2(line.base), offset = p2(line.offset);
        // Each row is the angle, base x and y, offset x and y, then the dashes. For example, angle
        // 0.5, base (0,0), offset (0,1) and dashes [0.5, -0.25] give a row of seven reals.
        model::ValueList row{Value::real(line.angle), Value::real(base.x), Value::real(base.y),
                             Value::real(offset.x), Value::real(offset.y)};
        for (const double dash : line.dashes) row.push_back(Value::real(dash));
        lines.push_back(Value::list(std::move(row)));
      }
      props.set(literal_key("dwg.hatch_pattern_lines"), Value::list(std::move(lines)));
    }
    props.set(literal_key("dwg.hatch_pattern_type"), Value::integer(d.pattern_type));
    props.set(literal_key("dwg.hatch_style"), Value::integer(d.style));
  }
  h.solid = d.solid_fill;
  if (!d.pattern_name.empty()) h.pattern = d.pattern_name;
  // A solid fill forces scale 1.0 and angle 0.0 whatever the record stores. Only pattern fills
  // keep their own values.
  h.pattern_scale = h.solid ? 1.0 : d.pattern_scale;
  h.pattern_angle = h.solid ? 0.0 : d.pattern_angle;
  h.normal = normal_of(e);
  return h;
}

}  // namespace velmox_dwg::mapping::entity
