// The object coordinate system of one DXF entity: the arbitrary-axis frame
// of its extrusion direction. Shared by the reader (to world) and the writer
// (to local).
#pragma once

#include "core/model.h"

namespace velmox_dxf::ocs {

using velmox_core::model::Point3;
using velmox_core::model::Vec3;

struct Ocs {
  Vec3 ax{1.0, 0.0, 0.0};  ///< OCS x axis in world coordinates
  Vec3 ay{0.0, 1.0, 0.0};  ///< OCS y axis in world coordinates
  Vec3 az{0.0, 0.0, 1.0};  ///< the normalised extrusion direction

  /// The frame of an extrusion direction (arbitrary-axis algorithm).
  static Ocs from_extrusion(const Vec3& direction);

  /// True when all nine components are exactly those of the world axes.
  bool is_identity() const {
    return ax.x == 1.0 && ax.y == 0.0 && ax.z == 0.0 && ay.x == 0.0 && ay.y == 1.0 && ay.z == 0.0 && az.x == 0.0 &&
           az.y == 0.0 && az.z == 1.0;
  }
  /// Object to world coordinates: x·ax + y·ay + z·az. The identity frame
  /// returns `p` as it is (keeping -0.0, infinities).
  Point3 to_world(const Point3& p) const {
    if (is_identity()) return p;
    return general_to_world(p);
  }
  /// World to object coordinates: (ax·p, ay·p, az·p).
  Point3 to_local(const Point3& p) const;

 private:
  Point3 general_to_world(const Point3& p) const;
};

}  // namespace velmox_dxf::ocs
