// Small vector helpers and the conic, curve and text rules shared by the
// mapper's kind files.
#pragma once

#include <cmath>

#include "core/geom.h"
#include "dgn/map/map.h"

namespace velmox_dgn::map::detail {

using model::Vec3;

inline Vec3 col(const Matrix3& m, int c) { return {m[c], m[3 + c], m[6 + c]}; }
using velmox_core::geom_ops::cross;
using velmox_core::geom_ops::dot;
using velmox_core::geom_ops::length;
inline Vec3 scaled(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 plus_zero(const Vec3& a) { return {a.x + 0.0, a.y + 0.0, a.z + 0.0}; }
inline bool usable(double len) { return std::isfinite(len) && len > 1e-300; }

/// The unit normal c0 x c1 (+0.0 added), or +Z when degenerate.
inline Vec3 normal_of(const Vec3& c0, const Vec3& c1) {
  const Vec3 n = cross(c0, c1);
  const double l = length(n);
  return usable(l) ? plus_zero(scaled(n, 1.0 / l)) : Vec3{0, 0, 1};
}

/// The angle of `dir` in the object coordinate system of `n`; 0 when not finite.
inline double ocs_angle(const Vec3& dir, const Vec3& n) {
  const auto axes = velmox_core::geom_ops::arbitrary_axes(n);
  const double a = std::atan2(dot(dir, axes.y), dot(dir, axes.x));
  return std::isfinite(a) ? a : 0.0;
}

/// Circle, arc or ellipse from a centre (transformed), rotation, semi-axes
/// (scaled), start and sweep (radians).
model::EntityKind conic(const Point3& centre, const element::Rotation& rotation, double primary, double secondary,
                        double start, double sweep);

/// Points as a list of [x, y, z] lists, transformed.
model::Value points_value(const std::vector<Point3>& points, const UorTransform& tr);

}  // namespace velmox_dgn::map::detail
