// IMAGE as `image` and VIEWPORT as `viewport`, both in world (for a
// viewport: paper-space) coordinates. An image's file name comes from its
// IMAGEDEF object, resolved once the whole file is read.
#include "dxf/reader/common.h"
#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

constexpr double kMaxU32 = 4294967295.0;

model::Vec3 scaled(const model::Point3& p, double k) { return {p.x * k, p.y * k, p.z * k}; }

}  // namespace

velmox_core::Result<model::EntityKind> image(const Input& in, model::PropertyMap& props) {
  // 11 and 12 are the vectors of one pixel; 13 the size in pixels.
  const model::Point3 u = in.body.point(11).value_or(model::Point3{1.0, 0.0, 0.0});
  const model::Point3 v = in.body.point(12).value_or(model::Point3{0.0, 1.0, 0.0});
  const std::optional<model::Point3> size = in.body.point(13);

  if (const native::Pair* def = in.body.find(340); def != nullptr && def->value.text() != nullptr) {
    props.set("dxf.imagedef", model::Value::text(*def->value.text()));
  }
  if (const auto flags = in.body.i64(70)) props.set("dxf.image.display_flags", model::Value::integer(*flags));

  model::Image img;
  img.position = in.body.point(10).value_or(model::Point3{});
  if (size) {
    // The vectors span the whole image, also when the size is out of range.
    img.u_vector = scaled(u, size->x);
    img.v_vector = scaled(v, size->y);
    if (size->x >= 0.0 && size->x <= kMaxU32 && size->y >= 0.0 && size->y <= kMaxU32) {
      img.size_px = std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(size->x),
                                                 static_cast<std::uint32_t>(size->y)};
    }
  } else {
    img.u_vector = {u.x, u.y, u.z};
    img.v_vector = {v.x, v.y, v.z};
  }
  return img;
}

velmox_core::Result<model::EntityKind> viewport(const Input& in, model::PropertyMap& props) {
  if (const auto id = in.body.i64(69)) props.set("dxf.viewport.id", model::Value::integer(*id));
  if (const auto status = in.body.i64(68)) props.set("dxf.viewport.status", model::Value::integer(*status));
  if (const auto dir = in.body.point(16)) props.set("dxf.viewport.view_direction", common::point_value(*dir));
  if (const auto target = in.body.point(17)) props.set("dxf.viewport.view_target", common::point_value(*target));
  // Kept in degrees, as written.
  if (const auto twist = in.body.f64(51)) props.set("dxf.viewport.twist", model::Value::real(*twist));

  model::Viewport vp;
  vp.center = in.body.point(10).value_or(model::Point3{});
  vp.width = in.body.f64_or(40, 0.0);
  vp.height = in.body.f64_or(41, 0.0);
  vp.view_center = in.body.point(12).value_or(model::Point3{});
  vp.view_height = in.body.f64_or(45, 0.0);
  return vp;
}

}  // namespace velmox_dxf::reader::entities
