// SOLID, TRACE and 3DFACE as `face`: SOLID and TRACE corners are in object
// coordinates and filled; 3DFACE corners are world coordinates, not filled.
#include "dxf/reader/entities.h"

#include <utility>

namespace velmox_dxf::reader::entities {

velmox_core::Result<model::EntityKind> face(const Input& in, model::PropertyMap& props) {
  const bool is_3dface = in.record.type_name == "3DFACE";
  auto corner = [&](const model::Point3& p) { return is_3dface ? p : in.ocs.to_world(p); };

  model::Face f;
  f.filled = !is_3dface;
  for (const std::int32_t c : {10, 11, 12}) f.points.push_back(corner(in.body.point(c).value_or(model::Point3{})));
  // A fourth corner equal to the third is a triangle.
  if (const auto fourth = in.body.point(13)) {
    const model::Point3 p = corner(*fourth);
    const model::Point3& third = f.points[2];
    if (!(p.x == third.x && p.y == third.y && p.z == third.z)) f.points.push_back(p);
  }
  // SOLID and TRACE give their corners in zig-zag order (the fourth lies
  // beside the third across the quad); the model's face runs round its
  // perimeter, as every drawing and writer of faces reads it.
  if (!is_3dface && f.points.size() == 4) std::swap(f.points[2], f.points[3]);
  props.set("dxf.type", model::Value::text(in.record.type_name));
  if (const auto edges = in.body.i64(70); edges && *edges != 0) {
    props.set("dxf.invisible_edges", model::Value::integer(*edges));
  }
  return f;
}

}  // namespace velmox_dxf::reader::entities
