/*
 * Geometry helpers for drawing export: growing bounding boxes, building a frame of axes from a
 * normal, making insert transforms and chaining them, and turning circles, ellipses, bulged
 * polyline segments and splines into elliptic arcs or point lists. Circle, ellipse and segment
 * builders all get their in-plane axes from `arbitrary_axes` and produce an `EllipseArc` whose
 * `extend_bbox` feeds points through `ops::add_point`. Splines go from `spline_points` to
 * `nurbs_flatten`, which evaluates each sample with `nurbs_eval_h` in homogeneous coordinates. The
 * only shared state is the constant `kWorldAxes`, computed once.
 */
#include "core/geom.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace velmox_core::ops {

// A point with any non-finite coordinate is skipped; an empty box becomes the degenerate box of
// the first finite point, and each later point widens it axis by axis.
void add_point(std::optional<Bbox>& box, const Point3& p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
  if (!box) {
    box = Bbox{p, p};
    return;
  }
  box->min.x = std::min(box->min.x, p.x);
  box->min.y = std::min(box->min.y, p.y);
  box->min.z = std::min(box->min.z, p.z);
  box->max.x = std::max(box->max.x, p.x);
  box->max.y = std::max(box->max.y, p.y);
  box->max.z = std::max(box->max.z, p.z);
}

}  // namespace velmox_core::ops

namespace velmox_core::geom_ops {
namespace {

// Lengths, denominators and weights whose magnitude is below this are treated as zero.
constexpr double kTiny = 1e-300;

Vec3 scaled(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Rejects NaN, infinity and zero-length vectors alike.
bool usable_length(double len) { return std::isfinite(len) && len > kTiny; }

}  // namespace

// A zero, tiny or non-finite vector yields `fallback` unchanged, e.g. {0,0,0} gives {1,0,0} when
// that is the fallback.
Vec3 normalized_or(const Vec3& v, const Vec3& fallback) {
  const double len = length(v);
  if (!usable_length(len)) return fallback;
  return {v.x / len, v.y / len, v.z / len};
}

namespace {

// A normal of unusable length gives a default-constructed `Axes`. The y axis is n × x, so the
// frame is right-handed with the unit normal as z.
Axes general_axes(const Vec3& normal) {
  const double len = length(normal);
  if (!usable_length(len)) return Axes{};
  const Vec3 n{normal.x / len, normal.y / len, normal.z / len};
  constexpr double kThreshold = 1.0 / 64.0;
  // Near the z axis the x axis comes from world y, elsewhere from world z.
  const Vec3 raw_x = (std::fabs(n.x) < kThreshold && std::fabs(n.y) < kThreshold) ? Vec3{n.z, 0.0, -n.x}
                                                                                  : Vec3{-n.y, n.x, 0.0};
  const Vec3 x = normalized_or(raw_x, {1.0, 0.0, 0.0});
  const Vec3 y = normalized_or(cross(n, x), {0.0, 1.0, 0.0});
  return Axes{x, y, n};
}

// The axes of the usual extrusion, computed once by the general steps so
// that every signed zero is theirs.
const Axes kWorldAxes = general_axes({0.0, 0.0, 1.0});

}  // namespace

// Only exactly (+0, +0, 1) takes the stored frame; `==` treats -0 as 0, so `signbit` sends a
// normal with a negative zero through the general steps, which keep that zero's sign in the
// result.
Axes arbitrary_axes(const Vec3& normal) {
  if (normal.x == 0.0 && normal.y == 0.0 && normal.z == 1.0 && !std::signbit(normal.x) && !std::signbit(normal.y)) {
    return kWorldAxes;
  }
  return general_axes(normal);
}

// The linear part has the rotated axes as columns, scaled per axis; the translation is position +
// R·offset − M·base_point, so base_point lands on position plus the offset rotated but not scaled.
Transform Transform::from_insert_offset(const Point3& position, const Vec3& scale, const Vec3& normal,
                                        const Point3& base_point, const Vec3& offset, double rotation) {
  const Axes a = arbitrary_axes(normal);
  const double c = std::cos(rotation);
  const double s = std::sin(rotation);
  // Columns of A*R: the rotated in-plane axes.
  const Vec3 rx = plus(scaled(a.x, c), scaled(a.y, s));
  const Vec3 ry = plus(scaled(a.x, -s), scaled(a.y, c));
  Transform t;
  t.x = scaled(rx, scale.x);
  t.y = scaled(ry, scale.y);
  t.z = scaled(a.z, scale.z);
  const Transform rotate{rx, ry, a.z, {}};
  const Vec3 moved = rotate.apply(offset);
  const Vec3 base = t.apply(Vec3{base_point.x, base_point.y, base_point.z});
  t.translation = {position.x + moved.x - base.x, position.y + moved.y - base.y, position.z + moved.z - base.z};
  return t;
}

// The result applies `child` first, then `parent`: each child column is mapped by the parent, and
// the child's translation is mapped and then shifted by the parent's translation.
Transform Transform::compose(const Transform& parent, const Transform& child) {
  Transform t;
  t.x = parent.apply(child.x);
  t.y = parent.apply(child.y);
  t.z = parent.apply(child.z);
  t.translation = plus(parent.apply(child.translation), parent.translation);
  return t;
}

// t = 0 gives center + major and t = pi/2 gives center + minor.
Point3 EllipseArc::point_at(double t) const {
  const double c = std::cos(t);
  const double s = std::sin(t);
  return {center.x + c * major.x + s * minor.x, center.y + c * major.y + s * minor.y,
          center.z + c * major.z + s * minor.z};
}

namespace {

// Whether `box` already holds every point that EllipseArc::point_at can
// give: each coordinate is centre + cos t * a + sin t * b with |cos t| and
// |sin t| at most 1, and rounded sums grow with their terms, so the same
// sums of centre, -|a|, -|b| and of centre, |a|, |b| bound what is computed.
// Drawings are mostly arcs well inside what came before them.
bool holds_arc(const Bbox& box, const Point3& c, const Vec3& a, const Vec3& b) {
  const auto within = [](double lo, double hi, double centre, double u, double v) {
    const double du = std::fabs(u), dv = std::fabs(v);
    return lo <= (centre - du) - dv && (centre + du) + dv <= hi;  // false for NaN
  };
  return within(box.min.x, box.max.x, c.x, a.x, b.x) && within(box.min.y, box.max.y, c.y, a.y, b.y) &&
         within(box.min.z, box.max.z, c.z, a.z, b.z);
}

}  // namespace

// Adds the two end points, then each axis's interior extremes. `hi` is capped at lo + 2pi, so a
// sweep beyond one turn is scanned as a single turn.
void EllipseArc::extend_bbox(std::optional<Bbox>& box) const {
  if (box && holds_arc(*box, center, major, minor)) return;  // no point of it can extend the box
  ops::add_point(box, point_at(start));
  ops::add_point(box, point_at(end));
  const double lo = std::min(start, end);
  const double hi = std::min(std::max(start, end), lo + kTwoPi);
  const std::array<std::array<double, 2>, 3> coords{{{major.x, minor.x}, {major.y, minor.y}, {major.z, minor.z}}};
  for (const auto& [a, b] : coords) {
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    // A coordinate that the arc does not vary (a planar arc's z, say) has no
    // extremes beyond the end points.
    if (a == 0.0 && b == 0.0) continue;
    // cos t * a + sin t * b is extremal where tan t = b / a, every half turn.
    const double theta0 = std::atan2(b, a);
    // k is the smallest integer with theta0 + k·pi ≥ lo. For a = 1, b = 0, lo = -0.5 and hi = 4:
    // theta0 = 0, k = 0, the candidates 0 and pi are added, and 2pi > 4 stops the loop.
    const double k = std::ceil((lo - theta0) / kPi);
    for (int i = 0; i < 4; ++i) {
      const double theta = theta0 + (k + i) * kPi;
      if (theta > hi) break;
      ops::add_point(box, point_at(theta));
    }
  }
}

// De Boor's algorithm on weighted points, then division by the weight. Gives nullopt for a degree
// above `kMaxNurbsDegree`, no more control points than the degree, a knot count other than n + p +
// 1, an index past the knots, or a near-zero final weight.
std::optional<Point3> nurbs_eval_h(std::uint32_t degree, std::span<const double> knots,
                                   std::span<const HPoint> control, double t) {
  const std::size_t p = degree;
  const std::size_t n = control.size();
  if (p > kMaxNurbsDegree || p >= n || knots.size() != n + p + 1) return std::nullopt;
  // Span: how many of knots[p] .. knots[n - 1] are <= t, less one.
  const auto first = knots.begin() + static_cast<std::ptrdiff_t>(p);
  const auto last = knots.begin() + static_cast<std::ptrdiff_t>(n);
  const auto count = static_cast<std::size_t>(std::upper_bound(first, last, t) - first);
  // For p = 2, n = 4 and knots 0,0,0,1,2,2,2, t = 0.5 gives s = 0 (control 0..2) and t = 1.5 or 2
  // gives s = 1 (control 1..3); a t below knots[p] uses the first span.
  const std::size_t s = count == 0 ? 0 : count - 1;
  std::array<HPoint, kMaxNurbsDegree + 1> work;
  for (std::size_t j = 0; j <= p; ++j) work[j] = control[s + j];
  for (std::size_t r = 1; r <= p; ++r) {
    // j runs downward so work[j - 1] still holds the previous level; j ≥ r ≥ 1 keeps the unsigned
    // index from wrapping.
    for (std::size_t j = p; j >= r; --j) {
      const std::size_t i = s + j;
      const std::size_t upper = i + p + 1 - r;
      if (upper >= knots.size()) return std::nullopt;
      const double denominator = knots[upper] - knots[i];
      // A zero-width knot interval gives alpha 0, which keeps work[j - 1].
      const double alpha = std::fabs(denominator) < kTiny ? 0.0 : (t - knots[i]) / denominator;
      for (std::size_t c = 0; c < 4; ++c) work[j][c] = (1.0 - alpha) * work[j - 1][c] + alpha * work[j][c];
    }
  }
  const HPoint& h = work[p];
  if (std::fabs(h[3]) < kTiny) return std::nullopt;
  return Point3{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// Gives n + p + 1 knots: p + 1 zeros, then 1, 2, …, then n − p repeated p + 1 times; n = 4 and p =
// 2 give 0,0,0,1,2,2,2.
std::vector<double> clamped_uniform_knots(std::size_t n, std::size_t p) {
  std::vector<double> knots;
  knots.reserve(n + p + 1);
  const double last = n >= p ? static_cast<double>(n - p) : 0.0;
  for (std::size_t i = 0; i < n + p + 1; ++i) {
    if (i <= p) {
      knots.push_back(0.0);
    } else if (i < n) {
      knots.push_back(static_cast<double>(i - p));
    } else {
      knots.push_back(last);
    }
  }
  return knots;
}

// Zero control points give an empty list and one gives that point. Degree 0 is treated as 1 and
// the degree is capped at n − 1. Above `kMaxNurbsDegree` the control polygon is returned.
std::vector<Point3> nurbs_flatten(std::uint32_t degree, std::span<const double> knots_in,
                                  std::span<const Point3> control_points, std::span<const double> weights,
                                  std::uint32_t samples_per_span) {
  const std::size_t n = control_points.size();
  if (n == 0) return {};
  if (n == 1) return {control_points[0]};
  const std::size_t p = degree == 0 ? 1 : std::min<std::size_t>(degree, n - 1);
  const std::vector<Point3> polygon(control_points.begin(), control_points.end());
  if (p > kMaxNurbsDegree) return polygon;

  // Supplied knots are used only when the count is right and all are finite and non-decreasing;
  // otherwise clamped uniform knots replace them.
  bool knots_ok = knots_in.size() == n + p + 1;
  for (std::size_t i = 0; knots_ok && i < knots_in.size(); ++i) {
    knots_ok = std::isfinite(knots_in[i]) && (i == 0 || knots_in[i] >= knots_in[i - 1]);
  }
  std::vector<double> own_knots;
  if (!knots_ok) own_knots = clamped_uniform_knots(n, p);
  const std::span<const double> knots = knots_ok ? knots_in : std::span<const double>(own_knots);
  // An empty parameter domain falls back to the control polygon.
  if (knots[p] >= knots[n]) return polygon;

  // Weights are used only if there is one per point and all are finite and positive; otherwise
  // every weight is 1.
  const bool weights_ok = weights.size() == n && std::all_of(weights.begin(), weights.end(), [](double w) {
                            return std::isfinite(w) && w > 0.0;
                          });
  std::vector<HPoint> control;
  control.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights_ok ? weights[i] : 1.0;
    const Point3& c = control_points[i];
    control.push_back({c.x * w, c.y * w, c.z * w, w});
  }

  std::size_t spans = 0;
  for (std::size_t i = p; i < n; ++i) {
    if (knots[i] < knots[i + 1]) ++spans;
  }
  // At most about 100000 samples per curve, fewer for high degrees.
  const std::size_t budget = std::min<std::size_t>(std::max<std::size_t>(5000000 / (p * p), 2), 100000);
  const std::size_t cap = std::max<std::size_t>(budget / std::max<std::size_t>(spans, 1), 1);
  // Zero samples per span still gives one sample, at each span's start.
  const std::size_t count = samples_per_span == 0 ? 1 : std::min<std::size_t>(samples_per_span, cap);

  std::vector<Point3> out;
  out.reserve(spans * count + 1);
  const auto degree32 = static_cast<std::uint32_t>(p);
  for (std::size_t i = p; i < n; ++i) {
    const double a = knots[i];
    const double b = knots[i + 1];
    if (!(a < b)) continue;
    for (std::size_t j = 0; j < count; ++j) {
      // Samples cover [a, b) only; the curve's end at knots[n] is added once after the loop.
      const double t = a + (static_cast<double>(j) * (b - a)) / static_cast<double>(count);
      // A sample that fails to evaluate is dropped, so the list can be shorter than spans × count
      // + 1.
      if (auto pt = nurbs_eval_h(degree32, knots, control, t)) out.push_back(*pt);
    }
  }
  if (auto pt = nurbs_eval_h(degree32, knots, control, knots[n])) out.push_back(*pt);
  return out;
}

}  // namespace velmox_core::geom_ops

namespace velmox_core::ops {
namespace {

// Gives a sweep in (0, 2pi]: start 3pi/2 and end pi/2 give pi, and equal angles give a full turn.
double sweep_of(double start, double end) {
  double sweep = std::fmod(end - start, geom_ops::kTwoPi);
  if (sweep < 0.0) sweep += geom_ops::kTwoPi;
  if (sweep < 1e-12) sweep = geom_ops::kTwoPi;
  return sweep;
}

Vec3 times(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

}  // namespace

// The in-plane axes scaled by the radius become major and minor, so end always lies beyond start
// by the positive sweep.
EllipseArc circle_arc(const Point3& center, const Vec3& normal, const Transform& transform, double radius,
                      double start_angle, double end_angle) {
  const geom_ops::Axes axes = geom_ops::arbitrary_axes(normal);
  return EllipseArc{transform.apply(center), transform.apply(times(axes.x, radius)),
                    transform.apply(times(axes.y, radius)), start_angle,
                    start_angle + sweep_of(start_angle, end_angle)};
}

// A non-finite ratio becomes 1. Minor is ratio × (n × major), so its length is ratio × |major|
// when major is perpendicular to n.
EllipseArc full_ellipse_arc(const Point3& center, const Vec3& major_axis, const Vec3& normal,
                            const Transform& transform, double ratio, double start_param, double end_param) {
  const Vec3 n = geom_ops::normalized_or(normal, {0.0, 0.0, 1.0});
  if (!std::isfinite(ratio)) ratio = 1.0;
  const Vec3 c = geom_ops::cross(n, major_axis);
  const Vec3 minor{ratio * c.x, ratio * c.y, ratio * c.z};
  return EllipseArc{transform.apply(center), transform.apply(major_axis), transform.apply(minor), start_param,
                    start_param + sweep_of(start_param, end_param)};
}

// Gives nullopt for a zero or non-finite bulge or a zero chord. The chord is projected onto the
// plane's axes, so its out-of-plane part is dropped. For bulge 1 and chord (2, 0): radius 1, s =
// 0, centre (1, 0), start pi and end 2pi, a half circle beginning at `a`.
std::optional<EllipseArc> segment_arc(const model::Vertex& a, const model::Vertex& b, const Vec3& normal,
                                      const Transform& transform) {
  const double bulge = a.bulge;
  if (!std::isfinite(bulge) || std::fabs(bulge) < 1e-12) return std::nullopt;
  const geom_ops::Axes axes = geom_ops::arbitrary_axes(normal);
  const Vec3 d{b.position.x - a.position.x, b.position.y - a.position.y, b.position.z - a.position.z};
  const double lx = geom_ops::dot(d, axes.x);
  const double ly = geom_ops::dot(d, axes.y);
  const double chord = std::hypot(lx, ly);
  if (!std::isfinite(chord) || chord < 1e-300) return std::nullopt;
  const double radius = chord * (bulge * bulge + 1.0) / (4.0 * std::fabs(bulge));
  // Signed distance of the centre from the chord's midpoint.
  const double s = (1.0 - bulge * bulge) * (chord * 0.5) / (2.0 * bulge);
  const double cx = lx * 0.5 - s * ly / chord;
  const double cy = ly * 0.5 + s * lx / chord;
  // Differences from 0 keep a zero cy at +0, so the start is +pi, not -pi.
  const double start = std::atan2(0.0 - cy, 0.0 - cx);
  const double end = start + 4.0 * std::atan(bulge);
  const Point3 center{a.position.x + cx * axes.x.x + cy * axes.y.x, a.position.y + cx * axes.x.y + cy * axes.y.y,
                      a.position.z + cx * axes.x.z + cy * axes.y.z};
  return EllipseArc{transform.apply(center), transform.apply(times(axes.x, radius)),
                    transform.apply(times(axes.y, radius)), start, end};
}

// Two or more control points are flattened at 16 samples per span; otherwise two or more fit
// points are used as given, else a single control point; with none, the list is empty. Every point
// is then transformed.
std::vector<Point3> spline_points(std::uint32_t degree, std::span<const double> knots,
                                  std::span<const Point3> control_points, std::span<const double> weights,
                                  std::span<const Point3> fit_points, const Transform& transform) {
  std::vector<Point3> pts;
  if (control_points.size() >= 2) {
    pts = geom_ops::nurbs_flatten(degree, knots, control_points, weights, 16);
  } else if (fit_points.size() >= 2) {
    pts.assign(fit_points.begin(), fit_points.end());
  } else if (control_points.size() == 1) {
    pts.push_back(control_points[0]);
  }
  for (Point3& p : pts) p = transform.apply(p);
  return pts;
}

}  // namespace velmox_core::ops
