// Positions and directions, the smallest records of the document model.
#pragma once

namespace velmox_core::geom {

/// A position.
struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend bool operator==(const Point3&, const Point3&) = default;
};

/// A direction, axis or set of scale factors; never used in place of Point3.
struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  friend bool operator==(const Vec3&, const Vec3&) = default;
};

}  // namespace velmox_core::geom
