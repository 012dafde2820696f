// The check of one planar polygon with holes: usable tolerances, closed and
// finite rings of at least four positions, coplanar with the exterior, no
// degenerate ring, no zero-length edge, no ring touching itself or another,
// every hole inside the exterior and outside the other holes. Segment pairs
// and point-in-ring steps are charged to a budget that the caller owns.
//
//   polygon::validate     the whole check; the first problem is the error
//   polygon::normal       the unit normal of a ring
//   polygon::intersects   segment contact within a tolerance, in 2D
//   polygon::inside       even-odd point-in-ring test, charged per edge
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/model.h"

namespace velmox_core::polygon {

using geom::Point3;
using geom::Vec3;

/// A position projected onto the polygon's plane, relative to its origin.
struct Point2 {
  double u = 0.0;
  double v = 0.0;
};

/// Which coordinate axis the projection drops.
enum class Projection : std::uint8_t { DropX, DropY, DropZ };

/// Checks the polygon; each failure is invalid data at offset 0 ("polygon
/// ring intersects itself", ...), except a spent budget, which is the
/// limit-exceeded error "polygon intersection budget". `budget` keeps what
/// is left of it either way.
///   std::uint64_t budget = 20000000;
///   VELMOX_TRY(polygon::validate(p.exterior, p.interiors, 0.01, 1e-6, budget));
[[nodiscard]] Status validate(std::span<const Point3> exterior, std::span<const std::vector<Point3>> interiors,
                              double planarity_tolerance, double tolerance, std::uint64_t& budget);

/// The ring's unit normal (the sum of the cross products of its fan from
/// the first position), or nothing when that sum has no usable length.
std::optional<Vec3> normal(std::span<const Point3> ring);

/// True when segments a-b and c-d cross, or an end of one lies within
/// `tolerance` of the other.
bool intersects(Point2 a, Point2 b, Point2 c, Point2 d, double tolerance);

/// Whether `q` lies inside `ring` (projected relative to `origin`) by the
/// even-odd rule; each edge stepped costs one unit of `budget`.
[[nodiscard]] Result<bool> inside(Point2 q, std::span<const Point3> ring, Projection projection,
                                  const Point3& origin, std::uint64_t& budget);

}  // namespace velmox_core::polygon
