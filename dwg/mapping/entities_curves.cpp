// Points, lines, circles, arcs, ellipses and splines.
#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping::entity {

using model::PropertyMap;
using model::Value;

namespace {

// -0.0 counts as no thickness; NaN is kept.
void thickness(PropertyMap& props, double t) {
  // Both 0.0 and -0.0 compare equal to zero here, so neither is stored; any other value, including
  // a NaN, goes into the map as given.
  if (t != 0.0) props.set(literal_key("dwg.thickness"), Value::real(t));
}

// Converts each point of any list that has size() and iteration with p3. It reserves the full
// count first, so the output vector grows at most once.
std::vector<Point3> points_of(const auto& list) {
  std::vector<Point3> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(p3(p));
  return out;
}

}  // namespace

model::EntityKind point_kind(const native::Point& d, PropertyMap& props) {
  thickness(props, d.thickness);
  extrusion(props, v3(d.extrusion));
  if (d.x_axis_angle != 0.0) props.set(literal_key("dwg.x_axis_angle"), Value::real(d.x_axis_angle));
  return model::Point{p3(d.position)};
}

model::EntityKind line_kind(const native::Line& d, PropertyMap& props) {
  thickness(props, d.thickness);
  extrusion(props, v3(d.extrusion));
  return model::Line{p3(d.start), p3(d.end)};
}

model::EntityKind circle_kind(const native::Circle& d, PropertyMap& props) {
  thickness(props, d.thickness);
  const Vec3 e = v3(d.extrusion);
  // The stored centre is in the entity's own coordinate system and is moved to world coordinates
  // by the extrusion. The radius is kept as stored and the normal comes from the same extrusion.
  return model::Circle{ocs_to_world(p3(d.center), e), d.radius, normal_of(e)};
}

model::EntityKind arc_kind(const native::Arc& d, PropertyMap& props) {
  thickness(props, d.thickness);
  const Vec3 e = v3(d.extrusion);
  return model::Arc{ocs_to_world(p3(d.center), e), d.radius, d.start_angle, d.end_angle, normal_of(e)};
}

model::EntityKind ellipse_kind(const native::Ellipse& d) {
  // Unlike circles and arcs, the centre and major axis are taken as they stand, with no conversion
  // from the extrusion's coordinate system; only the normal uses it.
  return model::Ellipse{p3(d.center), v3(d.major_axis), d.axis_ratio, d.start_angle, d.end_angle,
                        normal_of(v3(d.extrusion))};
}

model::EntityKind spline_kind(const native::entities::Spline& d, PropertyMap& props, SharedIntMaps* shared) {
  // The shared cache is used only when the map would hold the scenario alone: no tangents and no
  // properties set before. Splines with the same scenario then share one cached map instead of
  // each building its own.
  if (shared != nullptr && !d.end_tangent && !d.start_tangent && props.empty()) {
    props = shared->get(literal_key("dwg.spline_scenario"), d.scenario);
  } else {
    // Set in key order: each key is appended to the map, none inserted.
    if (d.end_tangent) props.set(literal_key("dwg.end_tangent"), list3(p3(*d.end_tangent)));
    props.set(literal_key("dwg.spline_scenario"), Value::integer(d.scenario));
    if (d.start_tangent) props.set(literal_key("dwg.start_tangent"), list3(p3(*d.start_tangent)));
  }
  model::Spline s;
  // A zero or negative degree becomes 0 instead of wrapping to a huge unsigned value.
  s.degree = d.degree > 0 ? static_cast<std::uint32_t>(d.degree) : 0;
  s.knots.assign(d.knots.begin(), d.knots.end());
  s.control_points = points_of(d.control_points);
  s.weights.assign(d.weights.begin(), d.weights.end());
  s.fit_points = points_of(d.fit_points);
  // A periodic spline is reported as closed even when its closed flag is clear.
  s.closed = d.closed || d.periodic;
  return s;
}

}  // namespace velmox_dwg::mapping::entity
