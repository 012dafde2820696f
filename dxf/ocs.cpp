/*
 * Builds an entity's frame from its extrusion direction and maps points both ways; to_local
 * multiplies by the transposed axes, which undoes to_world when the three axes are orthonormal.
 */
#include "dxf/ocs.h"

#include "core/geom.h"

namespace velmox_dxf::ocs {

Ocs Ocs::from_extrusion(const Vec3& direction) {
  const auto [x, y, z] = velmox_core::geom_ops::arbitrary_axes(direction);
  return Ocs{x, y, z};
}

Point3 Ocs::general_to_world(const Point3& p) const {
  return {ax.x * p.x + ay.x * p.y + az.x * p.z, ax.y * p.x + ay.y * p.y + az.y * p.z,
          ax.z * p.x + ay.z * p.y + az.z * p.z};
}

Point3 Ocs::to_local(const Point3& p) const {
  // As in to_world, the identity frame skips the arithmetic, so -0.0 and infinities come back
  // unchanged.
  if (is_identity()) return p;
  return {ax.x * p.x + ax.y * p.y + ax.z * p.z, ay.x * p.x + ay.y * p.y + ay.z * p.z,
          az.x * p.x + az.y * p.y + az.z * p.z};
}

}  // namespace velmox_dxf::ocs
