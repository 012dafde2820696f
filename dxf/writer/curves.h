// Curve approximation for R12, which has no ELLIPSE and no SPLINE: pure
// functions giving the points of a 3D polyline. They allocate only their
// result, never fail, and give an empty list for unusable input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/model.h"

namespace velmox_dxf::writer::curves {

using velmox_core::geom::Point3;
using velmox_core::geom::Vec3;

/// n + d + 1 clamped uniform knots (not normalised); empty for d >= 65.
///   clamped_knots(4, 3) == {0, 0, 0, 0, 1, 1, 1, 1}
std::vector<double> clamped_knots(std::size_t n, std::uint32_t d);

/// At most min(max(segments, 2), 4096) + 1 points of a NURBS curve from
/// knots[d] to knots[n]; empty unless 1 <= d <= 64, n > d, the knot vector
/// has n + d + 1 finite non-decreasing values and knots[d] < knots[n].
/// Weights count only when there is one per control point.
std::vector<Point3> spline_points(std::uint32_t d, std::span<const double> knots,
                                  std::span<const Point3> control_points, std::span<const double> weights,
                                  std::size_t segments);

/// A cubic B-spline that passes through given points.
struct Interpolated {
  std::vector<double> knots;          ///< clamped, n + 4 values
  std::vector<Point3> control_points;  ///< n values
};

/// The cubic through `fit` (at least two points, consecutive repeats
/// dropped) at cumulative chord-length parameters, with knots at those
/// parameters (four-fold at the ends) and two control points more than
/// fit points. An end tangent sets the derivative of the curve at its end
/// (taken at unit length, as the parameter runs at about unit speed); at an
/// end whose tangent is missing, zero or not finite the second derivative
/// is zero instead (the natural end condition). Empty for fewer than two
/// distinct points or for values that are not finite.
///   two points (0,0,0), (3,0,0): knots {0,0,0,0,3,3,3,3}, control points
///   at x = 0, 1, 2, 3
Interpolated interpolate_cubic(std::span<const Point3> fit, const std::optional<Vec3>& start_tangent,
                               const std::optional<Vec3>& end_tangent);

/// max(segments, 4) + 1 points of an elliptical arc about `center` in the
/// plane of `normal`, counter-clockwise from `start` to `end` (a sweep of 0
/// or less gains a full turn).
std::vector<Point3> ellipse_points(const Point3& center, const Vec3& major_axis, const Vec3& normal,
                                   std::size_t segments, double ratio, double start, double end);

}  // namespace velmox_dxf::writer::curves
