// Geometry helpers shared by the readers, the walker, bounding boxes and the
// writers. All are pure functions that never fail: degenerate input gives a
// documented fallback (world axes, no arc, the control polygon, ...).
//
//   ops::Bbox, ops::add_point          axis-aligned box, skipping non-finite points
//   geom_ops::cross / dot / length     vector products and length (hypot past the double range)
//   geom_ops::normalized_or            a unit vector, or a fallback for a degenerate one
//   geom_ops::arbitrary_axes           object coordinate system of a normal
//   geom_ops::Transform                affine map; one insert cell; composition
//   geom_ops::EllipseArc               arc in world space with exact extents
//   ops::circle_arc / full_ellipse_arc / segment_arc   entities and bulges as arcs
//   geom_ops::nurbs_eval_h / nurbs_flatten / clamped_uniform_knots
//   ops::spline_points                 a spline entity as world points
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model.h"

namespace velmox_core::ops {

using geom::Point3;
using geom::Vec3;

/// An axis-aligned box. A box under construction is a `std::optional<Bbox>`:
/// absent means empty.
struct Bbox {
  Point3 min;
  Point3 max;
};

/// Grows `box` by `p`; a point with a NaN or infinite coordinate is ignored.
void add_point(std::optional<Bbox>& box, const Point3& p);

}  // namespace velmox_core::ops

namespace velmox_core::geom_ops {

using geom::Point3;
using geom::Vec3;
using ops::Bbox;

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kDegreesPerRadian = 57.29577951308232;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;
/// 2 pi - 1e-9: a sweep at least this long is drawn or written as a full turn.
inline constexpr double kFullTurn = 6.283185306179586;

constexpr Vec3 cross(const Vec3& a, const Vec3& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

constexpr double dot(const Vec3& a, const Vec3& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }

/// The component of point `p` along `axis` (p taken as a vector from the origin).
constexpr double dot(const Vec3& axis, const Point3& p) noexcept { return axis.x * p.x + axis.y * p.y + axis.z * p.z; }

/// The Euclidean length. The plain square root serves every vector whose
/// squares neither overflow nor underflow; the rest take the slower hypot so
/// that (1e200, 0, 0) still has a finite length and (1e-200, 0, 0) a
/// non-zero one.
inline double length(const Vec3& v) noexcept {
  const double s = v.x * v.x + v.y * v.y + v.z * v.z;
  if (std::isfinite(s) && s >= DBL_MIN) return std::sqrt(s);
  return std::hypot(std::hypot(v.x, v.y), v.z);
}

/// `v` divided by its length, or `fallback` when the length is not finite
/// or at most 1e-300.
///   normalized_or({0, 0, 2}, {1, 0, 0}) -> (0, 0, 1);  normalized_or({0, 0, 0}, f) -> f
Vec3 normalized_or(const Vec3& v, const Vec3& fallback);

/// An object coordinate system: three unit vectors in world coordinates.
struct Axes {
  Vec3 x{1.0, 0.0, 0.0};
  Vec3 y{0.0, 1.0, 0.0};
  Vec3 z{0.0, 0.0, 1.0};
};

/// The arbitrary-axis algorithm: the x, y and z axes of the plane whose
/// extrusion direction is `normal` (any length). A normal of length not
/// finite or <= 1e-300 gives the world axes.
///   arbitrary_axes({0, 0, -1}) -> (-1,0,0), (0,1,0), (0,0,-1)
///   arbitrary_axes({1, 0, 0})  -> (0,1,0), (0,0,1), (1,0,0)
Axes arbitrary_axes(const Vec3& normal);

/// An affine map held as the images of the unit x, y, z vectors and a
/// translation: p -> x*p.x + y*p.y + z*p.z + translation.
struct Transform {
  Vec3 x{1.0, 0.0, 0.0};
  Vec3 y{0.0, 1.0, 0.0};
  Vec3 z{0.0, 0.0, 1.0};
  Vec3 translation{};

  static Transform identity() { return {}; }

  /// The map of one cell of an insert: a block point p lands at
  /// position + A*R*(S*(p - base_point) + offset), with A the axes of
  /// `normal`, R the rotation about z and S the scale. The offset (the cell's
  /// column and row displacement) is rotated but not scaled.
  static Transform from_insert_offset(const Point3& position, const Vec3& scale, const Vec3& normal,
                                      const Point3& base_point, const Vec3& offset, double rotation);

  /// The map that applies `child` first, then `parent`.
  static Transform compose(const Transform& parent, const Transform& child);

  // Inline: drawing and measuring map several points of every entity.
  Point3 apply(const Point3& p) const {
    const Vec3 v = apply(Vec3{p.x, p.y, p.z});
    return {v.x + translation.x, v.y + translation.y, v.z + translation.z};
  }
  /// Maps a direction or length: the linear part only.
  Vec3 apply(const Vec3& v) const {
    return {x.x * v.x + y.x * v.y + z.x * v.z, x.y * v.x + y.y * v.y + z.y * v.z, x.z * v.x + y.z * v.y + z.z * v.z};
  }
};

/// An elliptical arc in world space: the point at parameter t is
/// center + cos t * major + sin t * minor. `major` and `minor` need not be
/// perpendicular; `end` may be below `start` (a clockwise arc).
struct EllipseArc {
  Point3 center;
  Vec3 major;
  Vec3 minor;
  double start = 0.0;
  double end = 0.0;

  Point3 point_at(double t) const;

  /// Adds the exact extents of the arc (end points and per-axis extremes
  /// within at most one turn) to `box`.
  void extend_bbox(std::optional<Bbox>& box) const;
};

/// A control point in homogeneous form (x*w, y*w, z*w, w).
using HPoint = std::array<double, 4>;

/// The highest degree that `nurbs_eval_h` evaluates (its work array holds 26 points).
inline constexpr std::uint32_t kMaxNurbsDegree = 25;

/// The point of a NURBS curve at `t` by de Boor's algorithm, or nothing when
/// the degree does not fit the points and knots (p >= n, degree above 25,
/// knot count other than n + p + 1) or the weight at t is about zero.
std::optional<Point3> nurbs_eval_h(std::uint32_t degree, std::span<const double> knots,
                                   std::span<const HPoint> control, double t);

/// Points along a NURBS curve: `samples_per_span` evenly spaced samples of
/// every non-empty knot span (capped so that one curve gives about 100000
/// points at most), then the end point. Unusable knots are replaced by
/// clamped uniform ones and unusable weights by 1; a degree of 26 or more or
/// an empty knot domain gives the control polygon.
///   nurbs_flatten(3, {}, four_points, {}, 16).size() == 17
std::vector<Point3> nurbs_flatten(std::uint32_t degree, std::span<const double> knots,
                                  std::span<const Point3> control_points, std::span<const double> weights,
                                  std::uint32_t samples_per_span);

/// n + p + 1 clamped uniform knots, not normalised: (5, 2) -> 0,0,0,1,2,3,3,3.
std::vector<double> clamped_uniform_knots(std::size_t n, std::size_t p);

}  // namespace velmox_core::geom_ops

namespace velmox_core::ops {

using geom_ops::EllipseArc;
using geom_ops::Transform;

/// A circle or circular arc about `center` in the plane of `normal`, through
/// `transform`. The sweep is (end - start) modulo one turn; equal angles (a
/// circle passes 0 and 0) give the full circle.
EllipseArc circle_arc(const Point3& center, const Vec3& normal, const Transform& transform, double radius,
                      double start_angle, double end_angle);

/// An ellipse entity (or hatch edge) as a world arc: minor axis =
/// ratio * (unit normal x major axis); a non-finite ratio counts as 1.
EllipseArc full_ellipse_arc(const Point3& center, const Vec3& major_axis, const Vec3& normal,
                            const Transform& transform, double ratio, double start_param, double end_param);

/// The arc of a polyline segment from `a` to `b` with `a`'s bulge, or nothing
/// when the segment is straight (bulge not finite or below 1e-12 in size, or
/// a chord of about zero length).
std::optional<EllipseArc> segment_arc(const model::Vertex& a, const model::Vertex& b, const Vec3& normal,
                                      const Transform& transform);

/// The points of a spline in world coordinates: the flattened curve (16
/// samples per span) with two or more control points, else two or more fit
/// points as given, else the single control point, else nothing.
std::vector<Point3> spline_points(std::uint32_t degree, std::span<const double> knots,
                                  std::span<const Point3> control_points, std::span<const double> weights,
                                  std::span<const Point3> fit_points, const Transform& transform);

}  // namespace velmox_core::ops
