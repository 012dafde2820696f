#include "dxf/writer/curves.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/geom.h"

namespace velmox_dxf::writer::curves {

namespace {
constexpr std::uint32_t kMaxDegree = 64;
using velmox_core::geom_ops::kTwoPi;
}  // namespace

std::vector<double> clamped_knots(std::size_t n, std::uint32_t d) {
  if (d > kMaxDegree) return {};
  const std::size_t count = n + d + 1;
  std::vector<double> knots(count);
  const double top = n < d ? 0.0 : static_cast<double>(n - d);
  for (std::size_t i = 0; i < count; ++i) {
    if (i <= d) {
      knots[i] = 0.0;
    } else if (i < n) {
      knots[i] = static_cast<double>(i - d);
    } else {
      knots[i] = top;
    }
  }
  return knots;
}

std::vector<Point3> spline_points(std::uint32_t d, std::span<const double> knots,
                                  std::span<const Point3> control_points, std::span<const double> weights,
                                  std::size_t segments) {
  const std::size_t n = control_points.size();
  if (d < 1 || d > kMaxDegree || n <= d || knots.size() != n + d + 1) return {};
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i]) || (i > 0 && knots[i] < knots[i - 1])) return {};
  }
  const double u0 = knots[d];
  const double u1 = knots[n];
  if (!(u0 < u1)) return {};
  const std::size_t s = std::min<std::size_t>(std::max<std::size_t>(segments, 2), 4096);
  const bool weighted = weights.size() == n;

  std::vector<Point3> points;
  points.reserve(s + 1);
  std::array<double, kMaxDegree + 1> basis{};
  std::array<double, kMaxDegree + 1> left{};
  std::array<double, kMaxDegree + 1> right{};
  for (std::size_t f = 0; f <= s; ++f) {
    const double u = f == s ? u1 : u0 + static_cast<double>(f) * (u1 - u0) / static_cast<double>(s);
    // The span k with knots[k] <= u, by bisection over [d, n - 1].
    std::size_t low = d, high = n;
    while (low + 1 < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (u >= knots[mid]) {
        low = mid;
      } else {
        high = mid;
      }
    }
    const std::size_t k = low;
    // Cox-de Boor in triangular form: the d + 1 non-zero basis values.
    basis[0] = 1.0;
    for (std::uint32_t j = 1; j <= d; ++j) {
      left[j] = u - knots[k + 1 - j];
      right[j] = knots[k + j] - u;
      double saved = 0.0;
      for (std::uint32_t r = 0; r < j; ++r) {
        const double sum = right[r + 1] + left[j - r];
        const double term = sum == 0.0 ? 0.0 : basis[r] / sum;
        basis[r] = saved + right[r + 1] * term;
        saved = left[j - r] * term;
      }
      basis[j] = saved;
    }
    double x = 0.0, y = 0.0, z = 0.0, den = 0.0;
    for (std::uint32_t j = 0; j <= d; ++j) {
      const std::size_t i = k - d + j;
      const double w = weighted ? weights[i] : 1.0;
      const double nw = basis[j] * w;
      x += nw * control_points[i].x;
      y += nw * control_points[i].y;
      z += nw * control_points[i].z;
      den += nw;
    }
    if (std::fabs(den) <= 1e-12) continue;
    points.push_back({x / den, y / den, z / den});
  }
  return points;
}

std::vector<Point3> ellipse_points(const Point3& center, const Vec3& major_axis, const Vec3& normal,
                                   std::size_t segments, double ratio, double start, double end) {
  const Vec3 n = velmox_core::geom_ops::normalized_or(normal, {0.0, 0.0, 1.0});
  const Vec3 c = velmox_core::geom_ops::cross(n, major_axis);
  const Vec3 minor{c.x * ratio, c.y * ratio, c.z * ratio};
  double sweep = end - start;
  if (sweep <= 0.0) sweep += kTwoPi;
  const std::size_t segs = std::max<std::size_t>(segments, 4);
  std::vector<Point3> points;
  points.reserve(segs + 1);
  for (std::size_t i = 0; i <= segs; ++i) {
    const double t = start + static_cast<double>(i) * sweep / static_cast<double>(segs);
    const double c = std::cos(t), s = std::sin(t);
    points.push_back({center.x + major_axis.x * c + minor.x * s, center.y + major_axis.y * c + minor.y * s,
                      center.z + major_axis.z * c + minor.z * s});
  }
  return points;
}

}  // namespace velmox_dxf::writer::curves
