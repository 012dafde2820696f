/*
 * Checks a planar polygon with holes by projecting every ring onto the coordinate plane the
 * exterior's normal faces most, then testing in 2D. validate works in order: tolerances, the
 * exterior normal, each ring's shape and self-contact, contact between rings, then hole
 * containment with one point-in-ring test per hole. Each segment pair and each point-in-ring edge
 * step takes one unit of the caller's budget through charge, which fails once the budget is zero.
 */
#include "core/polygon.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmox_core::polygon {
namespace {

// Fails without charging when nothing is left, so a budget of 3 allows exactly three steps.
[[nodiscard]] Status charge(std::uint64_t& budget) {
  if (budget == 0) return std::unexpected(Error::limit("polygon intersection budget"));
  --budget;
  return {};
}

Error invalid(const char* message) { return Error::invalid(0, message); }

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
bool same(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Drops the axis where the normal is largest, so the ring does not flatten to a line; ties go to
// DropX, then DropY, and a normal (0, 0.7, 0.7) drops Y.
Projection projection_of(const Vec3& n) {
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= std::max(ay, az)) return Projection::DropX;
  if (az > ay) return Projection::DropZ;
  return Projection::DropY;
}

Point2 project(const Point3& p, Projection projection, const Point3& o) {
  switch (projection) {
    case Projection::DropX: return {p.y - o.y, p.z - o.z};
    case Projection::DropY: return {p.x - o.x, p.z - o.z};
    case Projection::DropZ: break;
  }
  return {p.x - o.x, p.y - o.y};
}

// o1 of the segment test: which side of the line a-b the point c is on.
double orient(Point2 a, Point2 b, Point2 c) { return (c.v - a.v) * (b.u - a.u) - (c.u - a.u) * (b.v - a.v); }

// Strict signs: a zero on either side is a touch, left to the tolerance tests in intersects.
bool opposite(double s, double t) { return (s > 0 && t < 0) || (s < 0 && t > 0); }

// Whether p lies in the box of a and b grown by t on every side.
bool in_grown_box(Point2 p, Point2 a, Point2 b, double t) {
  return p.u >= std::min(a.u, b.u) - t && p.u <= std::max(a.u, b.u) + t && p.v >= std::min(a.v, b.v) - t &&
         p.v <= std::max(a.v, b.v) + t;
}

}  // namespace

// For the closed square (0,0,0),(1,0,0),(1,1,0),(0,1,0),(0,0,0), the terms at k=1 and k=2 each add
// 1 to nz, giving (0,0,1); terms with ring[0] at either end add nothing.
std::optional<Vec3> normal(std::span<const Point3> ring) {
  if (ring.empty()) return std::nullopt;
  const Point3& p0 = ring[0];
  double nx = 0.0, ny = 0.0, nz = 0.0;
  for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
    const Vec3 a{ring[k].x - p0.x, ring[k].y - p0.y, ring[k].z - p0.z};
    const Vec3 b{ring[k + 1].x - p0.x, ring[k + 1].y - p0.y, ring[k + 1].z - p0.z};
    nx += a.y * b.z - a.z * b.y;
    ny += a.z * b.x - a.x * b.z;
    nz += a.x * b.y - a.y * b.x;
  }
  // Nested hypot avoids overflow from squaring; a zero, NaN or infinite length, as for collinear
  // positions, gives nothing.
  const double len = std::hypot(std::hypot(nx, ny), nz);
  if (!std::isfinite(len) || !(len > 0.0)) return std::nullopt;
  return Vec3{nx / len, ny / len, nz / len};
}

// o1 and o2 place c and d against line a-b, and o3 and o4 place a and b against c-d; opposite
// signs in both pairs mean a proper crossing.
bool intersects(Point2 a, Point2 b, Point2 c, Point2 d, double tolerance) {
  const double o1 = orient(a, b, c);
  const double o2 = orient(a, b, d);
  const double o3 = orient(c, d, a);
  const double o4 = orient(c, d, b);
  if (opposite(o1, o2) && opposite(o3, o4)) return true;
  // An end of one segment within the tolerance of the other.
  const double e1 = std::hypot(b.u - a.u, b.v - a.v) * tolerance;
  // |orient(a,b,c)| is |a-b| times c's distance from the line, so this tests a distance of at most
  // tolerance; the grown box keeps it near the segment itself.
  if (std::fabs(o1) <= e1 && in_grown_box(c, a, b, tolerance)) return true;
  if (std::fabs(o2) <= e1 && in_grown_box(d, a, b, tolerance)) return true;
  const double e2 = std::hypot(d.u - c.u, d.v - c.v) * tolerance;
  if (std::fabs(o3) <= e2 && in_grown_box(a, c, d, tolerance)) return true;
  if (std::fabs(o4) <= e2 && in_grown_box(b, c, d, tolerance)) return true;
  return false;
}

Result<bool> inside(Point2 q, std::span<const Point3> ring, Projection projection, const Point3& origin,
                    std::uint64_t& budget) {
  bool in = false;
  // Fewer than two positions make no edge, so the point counts as outside.
  if (ring.size() < 2) return in;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    VELMOX_TRY(charge(budget));
    const Point2 p = project(ring[i], projection, origin);
    const Point2 r = project(ring[i + 1], projection, origin);
    // Counts crossings of a ray toward +u. An edge counts only when it straddles q.v, so r.v - p.v
    // is never zero where it divides.
    if ((p.v > q.v) != (r.v > q.v) && q.u < p.u + (q.v - p.v) * (r.u - p.u) / (r.v - p.v)) in = !in;
  }
  return in;
}

Status validate(std::span<const Point3> exterior, std::span<const std::vector<Point3>> interiors,
                double planarity_tolerance, double tolerance, std::uint64_t& budget) {
  // A NaN fails the !(x > 0) form, which a plain x <= 0 would let through.
  if (!std::isfinite(tolerance) || !(tolerance > 0.0)) {
    return std::unexpected(invalid("polygon tolerance must be finite and positive"));
  }
  if (!std::isfinite(planarity_tolerance) || !(planarity_tolerance > 0.0)) {
    return std::unexpected(invalid("polygon planarity tolerance must be finite and positive"));
  }
  const std::optional<Vec3> n = normal(exterior);
  if (!n) return std::unexpected(invalid("polygon exterior is degenerate"));
  // exterior is non-empty here, since normal returned a value.
  const Point3& origin = exterior[0];
  const Projection projection = projection_of(*n);
  auto at = [&](const Point3& p) { return project(p, projection, origin); };

  // Views on the exterior (ring 0) and every hole, so the shape and contact loops treat them
  // alike.
  std::vector<std::span<const Point3>> rings;
  rings.reserve(interiors.size() + 1);
  rings.emplace_back(exterior);
  for (const auto& ring : interiors) rings.emplace_back(ring);

  for (const auto& ring : rings) {
    // shape: closed, finite, coplanar, not degenerate
    if (ring.size() < 4 || !same(ring.front(), ring.back())) {
      return std::unexpected(invalid("polygon ring must be closed and contain at least four positions"));
    }
    for (const Point3& p : ring) {
      if (!finite(p)) return std::unexpected(invalid("polygon contains non-finite coordinates"));
      // Distance from the exterior's plane along the unit normal; a point 0.02 off the plane fails
      // a planarity tolerance of 0.01.
      const double distance = std::fabs((p.x - origin.x) * n->x + (p.y - origin.y) * n->y + (p.z - origin.z) * n->z);
      if (distance > planarity_tolerance) return std::unexpected(invalid("polygon rings are not coplanar"));
    }
    // Each ring needs its own usable normal, so a coplanar hole folded onto a line fails here.
    if (!normal(ring)) return std::unexpected(invalid("polygon ring is degenerate"));

    // edges: no zero length, no contact between non-adjacent edges
    const std::size_t last = ring.size() - 2;  // index of the closing edge
    // For a ring of 5 positions, last is 3 and edges 0 to 3 run i to i+1; edges 0 and 3 meet at
    // the closing position.
    for (std::size_t i = 0; i <= last; ++i) {
      if (same(ring[i], ring[i + 1])) return std::unexpected(invalid("polygon has a zero-length edge"));
      // Starting at i+2 skips the edge that shares ring[i+1]; the pair (0, last) is adjacent
      // through the closing position.
      for (std::size_t j = i + 2; j <= last; ++j) {
        if (i == 0 && j == last) continue;  // they share the closing position
        VELMOX_TRY(charge(budget));
        if (intersects(at(ring[i]), at(ring[i + 1]), at(ring[j]), at(ring[j + 1]), tolerance)) {
          return std::unexpected(invalid("polygon ring intersects itself"));
        }
      }
    }
  }

  // No two rings may cross or touch; no pair is exempt.
  for (std::size_t ra = 0; ra < rings.size(); ++ra) {
    // Every edge of one ring is tested against every edge of each later ring, each pair charged,
    // so a hole touching the exterior at one point fails.
    for (std::size_t rb = ra + 1; rb < rings.size(); ++rb) {
      const auto& a = rings[ra];
      const auto& b = rings[rb];
      for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        for (std::size_t j = 0; j + 1 < b.size(); ++j) {
          VELMOX_TRY(charge(budget));
          if (intersects(at(a[i]), at(a[i + 1]), at(b[j]), at(b[j + 1]), tolerance)) {
            return std::unexpected(invalid("polygon boundaries intersect"));
          }
        }
      }
    }
  }

  // With no contact between boundaries, one position per hole settles
  // containment.
  for (std::size_t k = 0; k < interiors.size(); ++k) {
    // With no boundaries touching, a hole lies wholly on one side of any other ring, so its first
    // position decides.
    const Point2 first_k = at(interiors[k][0]);
    auto in_exterior = inside(first_k, exterior, projection, origin, budget);
    // A spent budget is passed on as the limit error, not reported as an invalid polygon.
    if (!in_exterior) return std::unexpected(std::move(in_exterior).error());
    if (!*in_exterior) return std::unexpected(invalid("polygon hole is outside exterior"));
    // Each pair of holes is tested both ways, k in g and g in k, since either means overlap.
    for (std::size_t g = k + 1; g < interiors.size(); ++g) {
      auto k_in_g = inside(first_k, interiors[g], projection, origin, budget);
      if (!k_in_g) return std::unexpected(std::move(k_in_g).error());
      if (*k_in_g) return std::unexpected(invalid("polygon holes overlap"));
      auto g_in_k = inside(at(interiors[g][0]), interiors[k], projection, origin, budget);
      if (!g_in_k) return std::unexpected(std::move(g_in_k).error());
      if (*g_in_k) return std::unexpected(invalid("polygon holes overlap"));
    }
  }
  return {};
}

}  // namespace velmox_core::polygon
