// Geometry of each entity kind as one SVG element.
#include <cmath>
#include <cstring>
#include <type_traits>
#include <variant>

#include "core/geom.h"
#include "core/hex.h"
#include "core/svg/renderer.h"
#include "core/text.h"

namespace velmox_core::svg {
namespace {

using geom::Point3;
using geom::Vec3;
namespace m = model;

using velmox_core::geom_ops::kFullTurn;

// Horizontal and vertical codes of the nine attachments of multi-line text.
constexpr int kAttachH[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
// Rows of three attachments share a vertical code, 3 then 2 then 1, and each row runs horizontal
// codes 0, 1, 2: attachment 5 gives h 2, v 2.
constexpr int kAttachV[9] = {3, 3, 3, 2, 2, 2, 1, 1, 1};

// The cross marking a point or an unexpanded insert: two sub-paths.
void cross(PathBuilder& path, const Point3& p, double s) {
  // Each arm begins with its own move, so the cross is two separate strokes, each 2 * s long.
  path.move_to(p.x - s, p.y);
  path.line_to(p.x + s, p.y);
  path.move_to(p.x, p.y - s);
  path.line_to(p.x, p.y + s);
}

// An open chain of points, M then L; only with at least `min_points`.
void chain(PathBuilder& path, const Transform& t, std::span<const Point3> points, std::size_t min_points) {
  // Points go only through line_to, so the leading M comes from the builder's pen state; the
  // polygon rings and mesh faces reset the pen first so that each one starts with a move.
  if (points.size() < min_points) return;
  for (const Point3& p : points) {
    const Point3 q = t.apply(p);
    path.line_to(q.x, q.y);
  }
}

// The flag may be stored as a bool or as an integer; an integer counts only when it is exactly 1,
// and a missing key or any other kind of value reads as false.
bool raster_extent_shared(const m::Entity& e) {
  const m::Value* v = e.props.find("dgn.raster_extent_shared");
  if (v == nullptr) return false;
  if (const auto b = v->if_bool()) return *b;
  if (const auto i = v->if_int()) return *i == 1;
  return false;
}

}  // namespace

void Renderer::append_stroke(std::string& out, Rgb c) const {
  out += " stroke=\"";
  append_hex(out, c);
  out += "\" vector-effect=\"non-scaling-stroke\"";
}

void Renderer::stroke_path(std::string_view layer, Rgb c) {
  // An empty path pushes nothing, so every entity branch may call this even when it added no
  // geometry.
  if (path.d.empty()) return;
  // The path data goes straight from the builder into the group.
  static constexpr std::string_view kTail = "\" stroke=\"#000000\" vector-effect=\"non-scaling-stroke\"/>\n";
  // The tail is copied so that its black placeholder can be overwritten: the digits begin at
  // offset 11, and each put_byte returns the place after its two digits, chaining red, green and
  // blue.
  char tail[kTail.size()];
  std::memcpy(tail, kTail.data(), kTail.size());
  // The six digits after '#'.
  velmox_core::hex::put_byte(velmox_core::hex::put_byte(velmox_core::hex::put_byte(tail + 11, c.r), c.g), c.b);
  layers.push(layer, {"<path d=\"", path.d, std::string_view(tail, kTail.size())});
}

void Renderer::fill_path(std::string_view layer, Rgb c, bool filled, std::string_view fill_rule) {
  // `element` is reused across entities, hence assign. The fill and its rule appear only when
  // `filled`; fill_rule carries its own leading space or is empty.
  element.assign("<path d=\"");
  element += path.d;
  element += '"';
  if (filled) {
    element += " fill=\"";
    append_hex(element, c);
    element += '"';
    element += fill_rule;
  }
  append_stroke(element, c);
  element += "/>\n";
  layers.push(layer, element);
}

void Renderer::draw(const m::Entity& entity, std::string_view layer, const Rgb& resolved, const Transform& local) {
  const Rgb c = contrast_color(resolved, background_luminance);
  // Entities of one block or of the model share their transform: composed
  // again only when its bits change.
  if (!composed_valid || std::memcmp(&composed_local, &local, sizeof(Transform)) != 0) {
    composed_local = local;
    composed = Transform::compose(transform, local);
    composed_valid = true;
  }
  const Transform& t = composed;
  path.clear();
  path.decimals = decimals;

  entity.kind.visit([&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, m::Point>) {
          cross(path, t.apply(k.position), cross_size);
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Line>) {
          const Point3 a = t.apply(k.start), b = t.apply(k.end);
          path.move_to(a.x, a.y);
          path.line_to(b.x, b.y);
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Polyline>) {
          const auto& v = k.vertices;
          if (v.empty()) return;
          const Point3 first = t.apply(v.front().position);
          path.move_to(first.x, first.y);
          auto segment = [&](const m::Vertex& from, const m::Vertex& to) {
            // When ops::segment_arc returns an arc for the pair, that arc is drawn; otherwise a
            // straight line to `to`. A closed polyline adds the last-to-first segment before
            // closing.
            if (auto a = ops::segment_arc(from, to, k.normal, t)) {
              path.arc(*a);
            } else {
              const Point3 q = t.apply(to.position);
              path.line_to(q.x, q.y);
            }
          };
          for (std::size_t i = 0; i + 1 < v.size(); ++i) segment(v[i], v[i + 1]);
          if (k.closed) {
            segment(v.back(), v.front());
            path.close();
          }
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Circle>) {
          // A circle is closed unconditionally; arcs and ellipses below close only when the
          // computed arc spans at least a full turn.
          path.arc(ops::circle_arc(k.center, k.normal, t, k.radius, 0.0, 0.0));
          path.close();
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Arc>) {
          const auto a = ops::circle_arc(k.center, k.normal, t, k.radius, k.start_angle, k.end_angle);
          path.arc(a);
          if (a.end - a.start >= kFullTurn) path.close();
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Ellipse>) {
          const auto a =
              ops::full_ellipse_arc(k.center, k.major_axis, k.normal, t, k.ratio, k.start_param, k.end_param);
          path.arc(a);
          if (a.end - a.start >= kFullTurn) path.close();
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Spline>) {
          // The points come back already through t.
          const auto points = ops::spline_points(k.degree, k.knots, k.control_points, k.weights, k.fit_points, t);
          if (points.empty()) return;
          for (const Point3& p : points) path.line_to(p.x, p.y);
          if (k.closed && points.size() > 2) path.close();
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Text>) {
          if (!options.text) return;
          // Aligned and Fit text with an end point is laid between the two points, the final flag
          // set only for Fit; otherwise it is placed at `position` with its rotation and alignment
          // codes.
          if (k.end_point && (k.halign == m::HAlign::Aligned || k.halign == m::HAlign::Fit)) {
            text_between(layer, c, t, k.position, *k.end_point, k.height, k.width_factor, k.normal, k.value,
                         k.halign == m::HAlign::Fit);
          } else {
            TextContent content;
            content.single = k.value;
            text(layer, c, t, k.position, k.height, k.rotation, k.normal, content, static_cast<int>(k.halign),
                 static_cast<int>(k.valign));
          }
        } else if constexpr (std::is_same_v<K, m::MText>) {
          if (!options.text) return;
          const auto lines = ops::mtext_text_lines(k.value, k.plain);
          // Spacing that is not finite or not positive falls back to 1; line height is spacing *
          // height * 5 / 3, so height 3 at spacing 1 gives 5.
          const double spacing = std::isfinite(k.line_spacing) && k.line_spacing > 0.0 ? k.line_spacing : 1.0;
          TextContent content;
          content.lines = lines;
          content.multiline = true;
          content.line_height = spacing * k.height * 5.0 / 3.0;
          // An attachment outside 0..8 falls back to h 0, v 3, the codes of attachment 0.
          const auto at = static_cast<std::size_t>(k.attachment);
          const int h = at < 9 ? kAttachH[at] : 0;
          const int v = at < 9 ? kAttachV[at] : 3;
          text(layer, c, t, k.position, k.height, k.rotation, k.normal, content, h, v);
        } else if constexpr (std::is_same_v<K, m::Insert>) {
          cross(path, t.apply(k.position), cross_size);
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Hatch>) {
          hatch(layer, c, t, k);
        } else if constexpr (std::is_same_v<K, m::Dimension>) {
          chain(path, t, k.points, 2);
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Face>) {
          // The drawn corners: each one that repeats the one before it is
          // dropped; `use` sees them in order, and their count is returned.
          auto drawn = [&](auto&& use) {
            std::size_t kept = 0;
            double lx = 0.0, ly = 0.0;
            for (const Point3& p : k.points) {
              const Point3 q = t.apply(p);
              if (kept > 0 && q.x == lx && q.y == ly) continue;
              ++kept;
              lx = q.x;
              ly = q.y;
              use(q);
            }
            return kept;
          };
          // The first pass only counts, so a face that collapses after transforming draws nothing.
          // Only neighbouring corners are compared, in x and y: A, B, C, C keeps three and draws a
          // triangle, and A, B, A also keeps three.
          if (drawn([](const Point3&) {}) < 3) return;
          drawn([&](const Point3& q) { path.line_to(q.x, q.y); });
          path.close();
          fill_path(layer, c, k.filled, {});
        } else if constexpr (std::is_same_v<K, m::Polygon>) {
          auto ring = [&](const std::vector<Point3>& points) {
            path.pen.reset();  // each ring starts with a move
            chain(path, t, points, 1);
            path.close();
          };
          // Interior rings join the exterior in one path, where the evenodd rule cuts them out as
          // holes; when the path data stays empty nothing is drawn.
          ring(k.exterior);
          for (const auto& r : k.interiors) ring(r);
          if (path.d.empty()) return;
          fill_path(layer, c, true, " fill-rule=\"evenodd\"");
        } else if constexpr (std::is_same_v<K, m::Leader>) {
          chain(path, t, k.vertices, 2);
          stroke_path(layer, c);
        } else if constexpr (std::is_same_v<K, m::Image>) {
          if (!options.images) return;
          const Point3& p = k.position;
          const Vec3& u = k.u_vector;
          const Vec3& v = k.v_vector;
          // The parallelogram spanned by u and v from the position: p, p+u, p+u+v, p+v.
          const Point3 corners[4] = {p,
                                     {p.x + u.x, p.y + u.y, p.z + u.z},
                                     {p.x + u.x + v.x, p.y + u.y + v.y, p.z + u.z + v.z},
                                     {p.x + v.x, p.y + v.y, p.z + v.z}};
          chain(path, t, corners, 1);
          path.close();
          // Images go to their own collector rather than a layer group, as a dashed outline faded
          // to a quarter opacity when the extent is shared.
          element.assign("<path d=\"");
          element += path.d;
          element += '"';
          append_stroke(element, c);
          if (raster_extent_shared(entity)) element += " stroke-opacity=\"0.25\"";
          element += " stroke-dasharray=\"4 3\"/>\n";
          layers.push_image(element);
        } else if constexpr (std::is_same_v<K, m::Mesh>) {
          const std::size_t n = k.vertices.size();
          for (const auto& face : k.faces) {
            // Out-of-range indices are skipped, faces with fewer than two valid ones are left out,
            // and each kept face is its own closed sub-path: with three vertices, face {0, 7, 2}
            // draws 0 to 2 and back.
            std::size_t used = 0;
            for (std::uint32_t i : face) used += i < n ? 1 : 0;
            if (used < 2) continue;
            path.pen.reset();
            for (std::uint32_t i : face) {
              if (i >= n) continue;
              const Point3 q = t.apply(k.vertices[i]);
              path.line_to(q.x, q.y);
            }
            path.close();
          }
          stroke_path(layer, c);
        }
        // viewport, group, unknown: nothing to draw
      });
}

}  // namespace velmox_core::svg
