/*
 * Computes the world-space extents of one model by walking it and growing a single optional box in
 * place. bbox_with walks the model with the caller's budget, depth 32 and blocks expanded, and
 * hands each visited entity, with its context transform, to extend_entity. extend_entity chooses
 * by entity kind: plain points go straight to add_point, while arcs, ellipses, bulges, splines,
 * texts and hatches go through the helpers here, which reduce each shape to points or exact arc
 * extents first. The box starts empty, so a model that adds nothing gives an empty result.
 */
#include "core/bbox.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/text.h"
#include "core/walker.h"

namespace velmox_core::ops {
namespace {

using geom_ops::arbitrary_axes;

// A character is taken as 0.6 of the text height wide, a line of
// multi-line text as 5/3 of its height high (the double nearest 5/3).
constexpr double kCharWidth = 0.6;
// Used as a multiplier on height times line spacing: three lines of height 1 at spacing 1 are 5
// units high.
constexpr double kLineHeight = 1.6666666666666667;

// An interval along one axis of the text plane, before rotation.
struct Range {
  double lo, hi;
};

// The plane of a text: its normal's axes, translated to its position.
Transform plane_of(const Transform& t, const Vec3& normal, const Point3& position) {
  // The axes come from the normal alone; the position becomes the translation, and the result is
  // composed with t.
  const auto axes = arbitrary_axes(normal);
  return Transform::compose(t, Transform{axes.x, axes.y, axes.z, {position.x, position.y, position.z}});
}

void extend_text(std::optional<Bbox>& box, const model::Text& text, const Transform& t) {
  using model::HAlign;
  using model::VAlign;
  // Fitted text ignores character count and alignment: the four corners are both baseline ends and
  // those same ends raised by the height.
  if (text.end_point) {
    // Fitted between two points: a band of the text height along the baseline.
    const Point3& p = text.position;
    const Point3& q = *text.end_point;
    const Vec3 d{q.x - p.x, q.y - p.y, q.z - p.z};
    const Vec3& n = text.normal;
    // The cross product n × d lies in the text plane, at right angles to the baseline, and is the
    // direction the height is measured in.
    Vec3 perp{n.y * d.z - n.z * d.y, n.z * d.x - n.x * d.z, n.x * d.y - n.y * d.x};
    const double len = std::hypot(std::hypot(perp.x, perp.y), perp.z);
    // A zero-length baseline, one parallel to the normal, or a non-finite length falls back to +Y;
    // for example, p equal to q gives len 0.
    perp = (std::isfinite(len) && len > 1e-300) ? Vec3{perp.x / len, perp.y / len, perp.z / len} : Vec3{0, 1, 0};
    const double h = text.height;
    add_point(box, t.apply(p));
    add_point(box, t.apply(Point3{p.x + h * perp.x, p.y + h * perp.y, p.z + h * perp.z}));
    add_point(box, t.apply(q));
    add_point(box, t.apply(Point3{q.x + h * perp.x, q.y + h * perp.y, q.z + h * perp.z}));
    return;
  }
  // At least one character, so empty text still has width. For "AB" at height 2 with width factor
  // 1: w = 2 × 0.6 × 2 = 2.4.
  const double chars = static_cast<double>(std::max<std::size_t>(char_count(text.value), 1));
  // A non-finite, zero or negative width factor counts as 1.
  const double wf = (std::isfinite(text.width_factor) && text.width_factor > 0.0) ? text.width_factor : 1.0;
  const double w = chars * (kCharWidth * text.height * wf);
  const double h = text.height;
  // Left and every other alignment run from the position to w; Center and Middle centre on it;
  // Right ends at it.
  Range x{0.0, w};
  switch (text.halign) {
    case HAlign::Center:
    case HAlign::Middle: x = {-0.5 * w, 0.5 * w}; break;
    case HAlign::Right: x = {-w, 0.0}; break;
    default: break;
  }
  Range y{0.0, h};
  // Aligned and Fit keep the band from the baseline up to h whatever valign says; otherwise Middle
  // centres it, Top hangs it below, and any other value keeps the baseline.
  if (text.halign != HAlign::Aligned && text.halign != HAlign::Fit) {
    if (text.valign == VAlign::Middle) y = {-0.5 * h, 0.5 * h};
    if (text.valign == VAlign::Top) y = {-h, 0.0};
  }
  // The base is the origin because plane_of already moves to the text position, so the rectangle
  // turns about that position.
  extend_box(box, {}, plane_of(t, text.normal, text.position), text.rotation, x.lo, x.hi, y.lo, y.hi);
}

void extend_mtext(std::optional<Bbox>& box, const model::MText& m, const Transform& t) {
  const auto lines = mtext_text_lines(m.value, m.plain);
  std::size_t max_chars = 0;
  for (std::string_view line : lines) max_chars = std::max(max_chars, char_count(line));
  // A finite positive declared width wins; otherwise 0.6 × height × the longest line's character
  // count.
  const double w = (std::isfinite(m.width) && m.width > 0.0) ? m.width
                                                             : kCharWidth * m.height * static_cast<double>(max_chars);
  const double ls = (std::isfinite(m.line_spacing) && m.line_spacing > 0.0) ? m.line_spacing : 1.0;
  // At least one line, so empty text still has height.
  const double h = static_cast<double>(std::max<std::size_t>(lines.size(), 1)) * (m.height * ls * kLineHeight);
  // Attachments run row by row: top, middle, bottom; left, center, right.
  const auto a = static_cast<unsigned>(m.attachment);
  const Range xs[3] = {{0.0, w}, {-0.5 * w, 0.5 * w}, {-w, 0.0}};
  const Range ys[3] = {{-h, 0.0}, {-0.5 * h, 0.5 * h}, {0.0, h}};
  // The column is a % 3 and the row a / 3, held at 2: attachment 4 is column 1, row 1 (centred
  // both ways), and any value from 6 up uses the bottom row.
  const Range x = xs[a % 3];
  const Range y = ys[std::min(a / 3, 2u)];
  extend_box(box, {}, plane_of(t, m.normal, m.position), m.rotation, x.lo, x.hi, y.lo, y.hi);
}

void extend_hatch(std::optional<Bbox>& box, const model::Hatch& hatch, const Transform& t) {
  // Every edge of every loop contributes, in the hatch's own plane.
  for (const auto& loop : hatch.loops) {
    for (const auto& edge : loop.edges) {
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, model::LineEdge>) {
              add_point(box, t.apply(e.start));
              add_point(box, t.apply(e.end));
            } else if constexpr (std::is_same_v<E, model::ArcEdge>) {
              // ccw is not consulted: the arc runs from start to end angle.
              circle_arc(e.center, hatch.normal, t, e.radius, e.start_angle, e.end_angle).extend_bbox(box);
            } else if constexpr (std::is_same_v<E, model::EllipseEdge>) {
              // Ellipse edges are measured exactly, like ellipse entities, but with the hatch's
              // normal.
              full_ellipse_arc(e.center, e.major_axis, hatch.normal, t, e.ratio, e.start_param, e.end_param)
                  .extend_bbox(box);
            } else if constexpr (std::is_same_v<E, model::SplineEdge>) {
              // Spline edges are only approximated: the curve is flattened with 16 as the point
              // argument, and each resulting point is added.
              for (const Point3& p : geom_ops::nurbs_flatten(e.degree, e.knots, e.control_points, e.weights, 16)) {
                add_point(box, t.apply(p));
              }
            } else {
              // The remaining edge kind is measured as a polyline, bulge arcs included.
              extend_polyline(box, e.vertices, e.closed, hatch.normal, t);
            }
          },
          edge.v);
    }
  }
}

void add_all(std::optional<Bbox>& box, std::span<const Point3> points, const Transform& t) {
  for (const Point3& p : points) add_point(box, t.apply(p));
}

}  // namespace

void extend_box(std::optional<Bbox>& box, const Point3& base, const Transform& transform, double rotation, double x0,
                double x1, double y0, double y1) {
  // Each corner (x, y) is rotated by x·c − y·s, x·s + y·c before it is offset by base and
  // transformed; a rotation of π/2 turns (w, 0) into (0, w).
  const double c = std::cos(rotation);
  const double s = std::sin(rotation);
  const double corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
  for (const auto& [x, y] : corners) {
    add_point(box, transform.apply(Point3{base.x + (x * c - y * s), base.y + (x * s + y * c), base.z}));
  }
}

void extend_polyline(std::optional<Bbox>& box, const model::VertexList& vertices, bool closed,
                     const Vec3& normal, const Transform& transform) {
  for (const Point3& p : vertices.positions()) add_point(box, transform.apply(p));
  const std::size_t n = vertices.size();
  // n vertices give n − 1 segments when open and n when closed; no vertices give none. A single
  // closed vertex gives one segment back to itself.
  const std::size_t segments = n == 0 ? 0 : (closed ? n : n - 1);
  for (std::size_t i = 0; i < segments; ++i) {
    // A segment without an arc needs nothing more, since its two end vertices are already in the
    // box.
    if (auto arc = segment_arc(vertices[i], vertices[(i + 1) % n], normal, transform)) arc->extend_bbox(box);
  }
}

void extend_entity(std::optional<Bbox>& box, const model::Entity& entity, const Transform& t, bool include_images) {
  entity.kind.visit([&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, model::Image>) {
          // Images add nothing unless the options ask for them.
          if (!include_images) return;
          // u_vector and v_vector are the image's whole edges.
          const Point3& p = k.position;
          const Vec3& u = k.u_vector;
          const Vec3& v = k.v_vector;
          add_point(box, t.apply(p));
          // The four corners are p, p + u, p + v and p + u + v.
          add_point(box, t.apply(Point3{p.x + u.x, p.y + u.y, p.z + u.z}));
          add_point(box, t.apply(Point3{p.x + v.x, p.y + v.y, p.z + v.z}));
          add_point(box, t.apply(Point3{p.x + u.x + v.x, p.y + u.y + v.y, p.z + u.z + v.z}));
        } else if constexpr (std::is_same_v<K, model::Point>) {
          add_point(box, t.apply(k.position));
        } else if constexpr (std::is_same_v<K, model::Line>) {
          add_point(box, t.apply(k.start));
          add_point(box, t.apply(k.end));
        } else if constexpr (std::is_same_v<K, model::Polyline>) {
          extend_polyline(box, k.vertices, k.closed, k.normal, t);
        } else if constexpr (std::is_same_v<K, model::Circle>) {
          circle_arc(k.center, k.normal, t, k.radius, 0.0, 0.0).extend_bbox(box);
        } else if constexpr (std::is_same_v<K, model::Arc>) {
          circle_arc(k.center, k.normal, t, k.radius, k.start_angle, k.end_angle).extend_bbox(box);
        } else if constexpr (std::is_same_v<K, model::Ellipse>) {
          full_ellipse_arc(k.center, k.major_axis, k.normal, t, k.ratio, k.start_param, k.end_param).extend_bbox(box);
        } else if constexpr (std::is_same_v<K, model::Spline>) {
          // spline_points already puts the points through t.
          for (const Point3& p : spline_points(k.degree, k.knots, k.control_points, k.weights, k.fit_points, t)) {
            add_point(box, p);
          }
        } else if constexpr (std::is_same_v<K, model::Text>) {
          extend_text(box, k, t);
        } else if constexpr (std::is_same_v<K, model::MText>) {
          extend_mtext(box, k, t);
        } else if constexpr (std::is_same_v<K, model::Insert>) {
          // Only the insertion point counts, because the walker has already expanded the blocks it
          // can.
          add_point(box, t.apply(k.position));
        } else if constexpr (std::is_same_v<K, model::Hatch>) {
          extend_hatch(box, k, t);
        } else if constexpr (std::is_same_v<K, model::Dimension>) {
          add_all(box, k.points, t);
          // The text position counts only when present.
          if (k.text_position) add_point(box, t.apply(*k.text_position));
        } else if constexpr (std::is_same_v<K, model::Face>) {
          add_all(box, k.points, t);
        } else if constexpr (std::is_same_v<K, model::Polygon>) {
          // The exterior ring and every interior ring add their points.
          add_all(box, k.exterior, t);
          for (const auto& ring : k.interiors) add_all(box, ring, t);
        } else if constexpr (std::is_same_v<K, model::Leader> || std::is_same_v<K, model::Mesh>) {
          add_all(box, k.vertices, t);
        }
        // viewport, group and unknown add nothing
      });
}

}  // namespace velmox_core::ops

namespace velmox_core::model {

std::optional<ops::Bbox> bbox_with(const Document& doc, std::size_t model_index, const ops::BboxOptions& options) {
  // An out-of-range index gives an absent box without walking.
  if (model_index >= doc.models.size()) return std::nullopt;
  std::optional<ops::Bbox> box;
  auto grow = [&](const Entity& e, const ops::WalkContext& ctx) {
    ops::extend_entity(box, e, ctx.transform, options.include_images);
  };
  // The walk uses the caller's budget, depth 32 and block expansion; once the budget is spent, the
  // box holds what was visited so far.
  walk_with(doc, model_index, ops::WalkOptions{options.budget, 32, true}, grow);
  return box;
}

}  // namespace velmox_core::model
