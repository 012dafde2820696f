// POINT, LINE, CIRCLE, ARC and ELLIPSE. POINT, LINE and ELLIPSE are written
// in world coordinates; CIRCLE and ARC centres in object coordinates.
#include "core/geom.h"
#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {

namespace {
using velmox_core::geom_ops::kTwoPi;
model::Point3 point_or_origin(const records::Group& g, std::int32_t c) { return g.point_or(c, model::Point3{}); }
}  // namespace

velmox_core::Result<model::EntityKind> point(const Input& in, model::PropertyMap&) {
  return model::Point{point_or_origin(in.body, 10)};
}

velmox_core::Result<model::EntityKind> line(const Input& in, model::PropertyMap&) {
  return model::Line{point_or_origin(in.body, 10), point_or_origin(in.body, 11)};
}

velmox_core::Result<model::EntityKind> circle(const Input& in, model::PropertyMap&) {
  model::Circle c;
  c.center = in.ocs.to_world(point_or_origin(in.body, 10));
  c.radius = in.body.f64_or(40, 0.0);
  c.normal = in.ocs.az;
  return c;
}

velmox_core::Result<model::EntityKind> arc(const Input& in, model::PropertyMap&) {
  model::Arc a;
  a.center = in.ocs.to_world(point_or_origin(in.body, 10));
  a.radius = in.body.f64_or(40, 0.0);
  // Measured in the entity's plane; not normalised, end may be below start.
  a.start_angle = in.body.f64_or(50, 0.0) * kDegToRad;
  a.end_angle = in.body.f64_or(51, 360.0) * kDegToRad;
  a.normal = in.ocs.az;
  return a;
}

velmox_core::Result<model::EntityKind> ellipse(const Input& in, model::PropertyMap&) {
  model::Ellipse e;
  e.center = point_or_origin(in.body, 10);
  const auto major = in.body.point(11);
  e.major_axis = major ? model::Vec3{major->x, major->y, major->z} : model::Vec3{1.0, 0.0, 0.0};
  e.ratio = in.body.f64_or(40, 1.0);
  e.start_param = in.body.f64_or(41, 0.0);
  e.end_param = in.body.f64_or(42, kTwoPi);
  e.normal = in.ocs.az;
  return e;
}

}  // namespace velmox_dxf::reader::entities
