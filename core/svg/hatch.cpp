// A hatch as one path: every boundary loop a closed sub-path, filled by
// the even-odd rule when solid, outlined otherwise. Pattern lines are not
// drawn.
#include <cmath>
#include <type_traits>
#include <variant>

#include "core/geom.h"
#include "core/svg/renderer.h"

namespace velmox_core::svg {
namespace {

using geom::Point3;
using geom::Vec3;
namespace m = model;

using velmox_core::geom_ops::kTwoPi;

// The length of a sweep between two angles taken the short way round in
// one direction: (d mod 2 pi), a whole turn when about zero.
double sweep_of(double d) {
  double w = std::fmod(d, kTwoPi);
  if (w < 0.0) w += kTwoPi;
  if (w < 1e-12) w = kTwoPi;
  return w;
}

Vec3 scaled(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

}  // namespace

// Appends each loop of `h` to the renderer's `path` as its own sub-path, mapping every edge
// through `t`, then wraps the path text in one `<path>` element and pushes it to `layer`; when the
// loops yield no path text, nothing is pushed.
void Renderer::hatch(std::string_view layer, Rgb c, const Transform& t, const m::Hatch& h) {
  const Vec3& normal = h.normal;
  // `n` is the unit normal, with +Z as the fallback passed to normalized_or; only ellipse edges
  // use it, while circle arcs take their plane from `axes`, which is built from the raw normal.
  const Vec3 n = geom_ops::normalized_or(normal, {0.0, 0.0, 1.0});
  const auto axes = geom_ops::arbitrary_axes(normal);

  // A gap inside a loop is bridged by a straight line, never a move.
  auto join = [&](const Point3& p) {
    // With no pen yet, the first point opens the sub-path; otherwise a line is added only when the
    // gap exceeds a tolerance that grows with the point's size, e.g. at (100, 0) it is (100 + 0 +
    // 1) * 1e-9 = 1.01e-7.
    if (!path.pen) {
      path.move_to(p.x, p.y);
    } else if (std::hypot(path.pen->first - p.x, path.pen->second - p.y) >
               (std::fabs(p.x) + std::fabs(p.y) + 1.0) * 1e-9) {
      path.line_to(p.x, p.y);
    }
  };

  for (const m::HatchLoop& loop : h.loops) {
    // Forgetting the pen makes the loop's first point a move, so every loop becomes a separate
    // sub-path for the even-odd rule.
    path.pen.reset();
    for (const m::HatchEdge& edge : loop.edges) {
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, m::LineEdge>) {
              join(t.apply(e.start));
              const Point3 q = t.apply(e.end);
              path.line_to(q.x, q.y);
            } else if constexpr (std::is_same_v<E, m::ArcEdge>) {
              // The end is the start plus or minus the swept length, so the arc runs the stated
              // way: start 0, end -pi/2, counter-clockwise gives sweep_of(-pi/2) = 3pi/2 and end =
              // 3pi/2; equal angles give a whole turn.
              const double end = e.ccw ? e.start_angle + sweep_of(e.end_angle - e.start_angle)
                                       : e.start_angle - sweep_of(e.start_angle - e.end_angle);
              // The radius scales the plane's two axes into the arc's major and minor vectors
              // before transforming, so a non-uniform `t` yields an ellipse.
              path.arc({t.apply(e.center), t.apply(scaled(axes.x, e.radius)), t.apply(scaled(axes.y, e.radius)),
                        e.start_angle, end});
            } else if constexpr (std::is_same_v<E, m::EllipseEdge>) {
              // A non-finite ratio falls back to 1, a minor axis as long as the major.
              const double ratio = std::isfinite(e.ratio) ? e.ratio : 1.0;
              const double end = e.ccw ? e.start_param + sweep_of(e.end_param - e.start_param)
                                       : e.start_param - sweep_of(e.start_param - e.end_param);
              const Vec3& a = e.major_axis;
              // The minor direction is n × a, the major axis turned a quarter turn within the
              // hatch plane.
              const Vec3 minor{n.y * a.z - n.z * a.y, n.z * a.x - n.x * a.z, n.x * a.y - n.y * a.x};
              path.arc({t.apply(e.center), t.apply(a), t.apply(scaled(minor, ratio)), e.start_param, end});
            } else if constexpr (std::is_same_v<E, m::SplineEdge>) {
              // A spline without control points adds nothing to the loop.
              if (e.control_points.empty()) return;
              const auto points = geom_ops::nurbs_flatten(e.degree, e.knots, e.control_points, e.weights, 16);
              bool first = true;
              for (const Point3& p : points) {
                const Point3 q = t.apply(p);
                // Only the first flattened point may bridge a gap or open the sub-path; the rest
                // follow by straight lines.
                if (first) {
                  join(q);
                  first = false;
                } else {
                  path.line_to(q.x, q.y);
                }
              }
            } else if constexpr (std::is_same_v<E, m::PolylineEdge>) {
              const auto& v = e.vertices;
              if (v.empty()) return;
              join(t.apply(v.front().position));
              auto segment = [&](const m::Vertex& from, const m::Vertex& to) {
                // Each vertex pair becomes an arc when segment_arc returns one, otherwise a line
                // to the next vertex.
                if (auto arc = ops::segment_arc(from, to, normal, t)) {
                  path.arc(*arc);
                } else {
                  const Point3 q = t.apply(to.position);
                  path.line_to(q.x, q.y);
                }
              };
              for (std::size_t i = 0; i + 1 < v.size(); ++i) segment(v[i], v[i + 1]);
              // A closed polyline also gets the segment from its last vertex back to its first.
              if (e.closed) segment(v.back(), v.front());
            }
          },
          edge.v);
    }
    path.close();
  }
  if (path.d.empty()) return;

  element.assign("<path d=\"");
  element += path.d;
  element += '"';
  if (h.solid) {
    element += " fill=\"";
    append_hex(element, c);
    element += "\" fill-rule=\"evenodd\" stroke=\"none\"";
  } else {
    element += " fill-rule=\"evenodd\"";
    append_stroke(element, c);
  }
  element += "/>\n";
  layers.push(layer, element);
}

}  // namespace velmox_core::svg
