#include "dxf/writer/curves.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/geom.h"

namespace velmox_dxf::writer::curves {

namespace {
constexpr std::uint32_t kMaxDegree = 64;
using velmox_core::geom_ops::kTwoPi;
using velmox_core::geom_ops::length;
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

namespace {

Vec3 sub(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scaled(const Vec3& v, double f) { return {v.x * f, v.y * f, v.z * f}; }
Point3 moved(const Point3& p, const Vec3& v, double f) { return {p.x + v.x * f, p.y + v.y * f, p.z + v.z * f}; }
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A tangent given at unit length, or none when it is missing, zero or not
// finite.
std::optional<Vec3> unit(const std::optional<Vec3>& t) {
  if (!t || !finite(*t)) return std::nullopt;
  const double len = length(*t);
  if (!(len > 1e-300) || !std::isfinite(len)) return std::nullopt;
  return scaled(*t, 1.0 / len);
}

}  // namespace

Interpolated interpolate_cubic(std::span<const Point3> fit, const std::optional<Vec3>& start_tangent,
                               const std::optional<Vec3>& end_tangent) {
  std::vector<Point3> q;
  q.reserve(fit.size());
  for (const Point3& p : fit) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return {};
    if (q.empty() || length(sub(p, q.back())) > 0.0) q.push_back(p);
  }
  if (q.size() < 2) return {};
  const std::size_t n = q.size() - 1;  // the last fit point's index
  std::vector<double> u(n + 1, 0.0);
  for (std::size_t i = 1; i <= n; ++i) u[i] = u[i - 1] + length(sub(q[i], q[i - 1]));
  if (!std::isfinite(u[n])) return {};

  Interpolated out;
  out.knots.reserve(n + 7);
  out.knots.insert(out.knots.end(), 4, 0.0);
  for (std::size_t i = 1; i < n; ++i) out.knots.push_back(u[i]);
  out.knots.insert(out.knots.end(), 4, u[n]);
  const std::vector<double>& k = out.knots;

  // P0 = Q0 and P(n+2) = Qn. A clamped cubic leaves its start with speed
  // 3 (P1 - P0) / (first span), so a given start tangent fixes P1, and a
  // given end tangent P(n+1). The other control points solve a tridiagonal
  // system, one row per unknown Pj (j from lo to hi) with its coefficients
  // on P(j-1), Pj and P(j+1):
  // - each inner fit point Qi (at the knot k[i + 3]) gives the row of
  //   P(i+1): the cubic basis there weighs Pi, P(i+1) and P(i+2);
  // - an end without a tangent gives the row of P1 (P(n+1)): the natural
  //   end condition, a zero second derivative there. At the start that is
  //   (P1 - P0) / h1 = (P2 - P1) / g, with h1 the first span and g the
  //   parameter length of the first two spans (of one, when n = 1), since
  //   the derivative's first two control points must be equal; the same
  //   holds at the end with the last spans.
  const double h_first = u[1] - u[0];
  const double h_last = u[n] - u[n - 1];
  const auto t0 = unit(start_tangent);
  const auto tn = unit(end_tangent);
  std::vector<Point3>& p = out.control_points;
  p.assign(n + 3, Point3{});
  p[0] = q[0];
  p[n + 2] = q[n];
  if (t0) p[1] = moved(q[0], *t0, h_first / 3.0);
  if (tn) p[n + 1] = moved(q[n], *tn, -h_last / 3.0);
  const std::size_t lo = t0 ? 2 : 1;
  const std::size_t hi = tn ? n : n + 1;
  if (lo <= hi) {
    const std::size_t m = hi - lo + 1;
    std::vector<double> a(m), b(m), c(m);
    std::vector<Point3> r(m);
    std::size_t row = 0;
    if (!t0) {
      const double g = u[std::min<std::size_t>(2, n)] - u[0];
      a[row] = 0.0;
      b[row] = 1.0;
      c[row] = -h_first / (h_first + g);
      r[row] = moved(Point3{}, sub(p[0], Point3{}), g / (h_first + g));
      ++row;
    }
    for (std::size_t i = 1; i < n; ++i, ++row) {
      const std::size_t s = i + 3;
      const double x = k[s];
      std::array<double, 4> basis{1.0, 0.0, 0.0, 0.0};
      std::array<double, 4> left{}, right{};
      for (std::size_t j = 1; j <= 3; ++j) {
        left[j] = x - k[s + 1 - j];
        right[j] = k[s + j] - x;
        double saved = 0.0;
        for (std::size_t t = 0; t < j; ++t) {
          const double tmp = basis[t] / (right[t + 1] + left[j - t]);
          basis[t] = saved + right[t + 1] * tmp;
          saved = left[j - t] * tmp;
        }
        basis[j] = saved;
      }
      a[row] = basis[0];
      b[row] = basis[1];
      c[row] = basis[2];
      r[row] = q[i];
    }
    if (!tn) {
      const double g = u[n] - u[n >= 2 ? n - 2 : 0];
      a[row] = -h_last / (h_last + g);
      b[row] = 1.0;
      c[row] = 0.0;
      r[row] = moved(Point3{}, sub(p[n + 2], Point3{}), g / (h_last + g));
    }
    // Control points fixed by a tangent move to the right-hand side.
    if (t0) r[0] = moved(r[0], sub(p[1], Point3{}), -a[0]);
    if (tn) r[m - 1] = moved(r[m - 1], sub(p[n + 1], Point3{}), -c[m - 1]);
    // Forward elimination, then back substitution. No pivoting: the rows
    // of fit points are those of a totally positive matrix, and an end row
    // (pivot 1, off-diagonal negative and below 1 in size) only makes the
    // pivots after it larger.
    for (std::size_t i = 1; i < m; ++i) {
      const double w = a[i] / b[i - 1];
      b[i] -= w * c[i - 1];
      r[i] = moved(r[i], sub(r[i - 1], Point3{}), -w);
    }
    p[hi] = moved(Point3{}, sub(r[m - 1], Point3{}), 1.0 / b[m - 1]);
    for (std::size_t i = m - 1; i-- > 0;) {
      const Vec3 rest = sub(r[i], moved(Point3{}, sub(p[lo + i + 1], Point3{}), c[i]));
      p[lo + i] = moved(Point3{}, rest, 1.0 / b[i]);
    }
  }
  for (const Point3& cp : p) {
    if (!std::isfinite(cp.x) || !std::isfinite(cp.y) || !std::isfinite(cp.z)) return {};
  }
  return out;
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
