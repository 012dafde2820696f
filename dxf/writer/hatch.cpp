// HATCH entities (from hatches and polygons); in R12, which has no HATCH,
// the boundary edges as entities of their own.
#include <cmath>

#include "core/geom.h"
#include "dxf/writer/curves.h"
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

using velmox_core::geom_ops::kDegreesPerRadian;

using velmox_core::geom_ops::dot;

// Reads an integer or real value as a double; any other kind of value gives 0.
double number_or_zero(const model::Value& v) {
  if (const auto i = v.if_int()) return static_cast<double>(*i);
  if (const auto d = v.if_real()) return *d;
  return 0.0;
}

// The boundary edge of an R12 hatch as an entity of its own, with the
// hatch's layer, linetype, colour, lineweight and visibility.
model::Entity boundary_entity(const model::Entity& hatch, const model::HatchEdge& edge, const Vec3& normal) {
  model::Entity b;
  b.layer = hatch.layer;
  b.color = hatch.color;
  b.linetype = hatch.linetype;
  b.lineweight = hatch.lineweight;
  b.visible = hatch.visible;
  std::visit(
      [&](const auto& ed) {
        using T = std::decay_t<decltype(ed)>;
        if constexpr (std::is_same_v<T, model::LineEdge>) {
          b.kind = model::Line{ed.start, ed.end};
        } else if constexpr (std::is_same_v<T, model::ArcEdge>) {
          model::Arc a;
          a.center = ed.center;
          a.radius = ed.radius;
          // A clockwise edge has its angles exchanged, so the counter-clockwise ARC runs from end
          // to start and traces the same curve.
          a.start_angle = ed.ccw ? ed.start_angle : ed.end_angle;
          a.end_angle = ed.ccw ? ed.end_angle : ed.start_angle;
          a.normal = normal;
          b.kind = std::move(a);
        } else if constexpr (std::is_same_v<T, model::EllipseEdge>) {
          model::Ellipse el;
          el.center = ed.center;
          el.major_axis = ed.major_axis;
          el.ratio = ed.ratio;
          el.start_param = ed.ccw ? ed.start_param : ed.end_param;
          el.end_param = ed.ccw ? ed.end_param : ed.start_param;
          el.normal = normal;
          b.kind = std::move(el);
        } else if constexpr (std::is_same_v<T, model::SplineEdge>) {
          // The spline gets no normal, fit points or closed flag from the edge.
          model::Spline s;
          s.degree = ed.degree;
          s.knots = ed.knots;
          s.control_points = ed.control_points;
          s.weights = ed.weights;
          b.kind = std::move(s);
        } else {
          model::Polyline p;
          p.vertices = ed.vertices;
          p.closed = ed.closed;
          p.normal = normal;
          b.kind = std::move(p);
        }
      },
      edge.v);
  return b;
}

}  // namespace

// Writes a HATCH from boundary loops. Each loop that is one polyline edge becomes a polyline
// boundary; every other loop becomes an edge path projected into the plane of normal. In R12, each
// edge instead goes through write_entity as an entity of its own.
void Writer::hatch(out::Out& out, const model::Entity& e, const entities::Attr& attr,
                   const std::vector<model::HatchLoop>& loops, bool solid, const std::optional<std::string>& pattern,
                   double pattern_scale, double pattern_angle, const Vec3& normal, const std::string* group,
                   std::uint32_t depth) {
  // Loops without edges are not counted, and the writing loop skips them too, so group 91 matches
  // the loops written.
  std::size_t used_loops = 0;
  for (const auto& l : loops) {
    if (!l.edges.empty()) ++used_loops;
  }
  if (used_loops == 0) {
    skip("HATCH", "no boundary loops");
    return;
  }

  if (r12) {
    for (const auto& l : loops) {
      for (const auto& edge : l.edges) {
        // The edges take the hatch's owner and space and one more level of depth.
        write_entity(out, boundary_entity(e, edge, normal), attr.owner, attr.paper_space, group, depth + 1);
      }
    }
    return;
  }

  // Boundary points are written as 2D coordinates along axes.x and axes.y of the plane whose
  // normal is axes.z.
  const auto axes = velmox_core::geom_ops::arbitrary_axes(normal);
  auto local = [&](const Point3& p) {
    return std::pair{dot(axes.x, p), dot(axes.y, p)};
  };
  // Elevation: the first point of any edge, along the normal.
  double elevation = 0.0;
  bool found = false;
  for (const auto& l : loops) {
    for (const auto& edge : l.edges) {
      // The break leaves only the inner loop, but each later inner loop also stops at once. Edges
      // that yield no point, such as a spline without control points or an empty polyline, leave
      // the search going on.
      if (found) break;
      std::visit(
          [&](const auto& ed) {
            using T = std::decay_t<decltype(ed)>;
            if constexpr (std::is_same_v<T, model::LineEdge>) {
              elevation = dot(axes.z, ed.start), found = true;
            } else if constexpr (std::is_same_v<T, model::ArcEdge> || std::is_same_v<T, model::EllipseEdge>) {
              elevation = dot(axes.z, ed.center), found = true;
            } else if constexpr (std::is_same_v<T, model::SplineEdge>) {
              if (!ed.control_points.empty()) elevation = dot(axes.z, ed.control_points[0]), found = true;
            } else {
              if (!ed.vertices.empty()) elevation = dot(axes.z, ed.vertices.position(0)), found = true;
            }
          },
          edge.v);
    }
  }

  (void)head(out, "HATCH", attr, "AcDbHatch");
  out.point(10, {0.0, 0.0, elevation});
  out.vec(210, axes.z);
  if (pattern && !pattern->empty()) {
    out.text(2, *pattern);
  } else {
    // Without a pattern name, SOLID or ANSI31 is written, chosen by solid.
    out.word(2, solid ? "SOLID" : "ANSI31");
  }
  out.integer(70, solid ? 1 : 0);
  // Associativity as the DXF reader or the DWG mapping keeps it.
  auto associative = entities::prop_bool(e.props, "dxf.hatch.associative");
  if (!associative) associative = entities::prop_bool(e.props, "dwg.hatch_associative");
  // Without either property the hatch is written as not associative.
  out.integer(71, associative.value_or(false) ? 1 : 0);
  out.integer(91, static_cast<std::int64_t>(used_loops));

  auto xy = [&](out::Out& o, std::int32_t code, const Point3& p) {
    const auto [x, y] = local(p);
    o.real(code, x);
    o.real(code + 10, y);
  };
  for (const auto& l : loops) {
    if (l.edges.empty()) continue;
    const auto* poly = l.edges.size() == 1 ? std::get_if<model::PolylineEdge>(&l.edges[0].v) : nullptr;
    if (poly != nullptr) {
      bool bulges = false;
      for (const auto& v : poly->vertices) {
        if (v.bulge != 0.0) bulges = true;
      }
      // Bit 2 marks a polyline boundary and bit 1 an external one: 3 for external, 2 for any
      // other.
      out.integer(92, l.external ? 3 : 2);
      // Bulges go out for every vertex, zeros included, as soon as any vertex has one.
      out.integer(72, bulges ? 1 : 0);
      out.integer(73, poly->closed ? 1 : 0);
      out.integer(93, static_cast<std::int64_t>(poly->vertices.size()));
      for (const auto& v : poly->vertices) {
        xy(out, 10, v.position);
        if (bulges) out.real(42, v.bulge);
      }
      // No source boundary objects are linked.
      out.integer(97, 0);
      continue;
    }
    // Edge path: the edges go to a side buffer first, since group 93
    // counts the edges actually written.
    out::Out edges(utf8);
    std::int64_t count = 0;
    auto line_edge = [&](const Point3& a, const Point3& b) {
      edges.integer(72, 1);
      xy(edges, 10, a);
      xy(edges, 11, b);
      ++count;
    };
    for (const auto& edge : l.edges) {
      std::visit(
          [&](const auto& ed) {
            using T = std::decay_t<decltype(ed)>;
            if constexpr (std::is_same_v<T, model::LineEdge>) {
              line_edge(ed.start, ed.end);
            } else if constexpr (std::is_same_v<T, model::ArcEdge>) {
              edges.integer(72, 2);
              xy(edges, 10, ed.center);
              edges.real(40, ed.radius);
              edges.real(50, ed.start_angle * kDegreesPerRadian);
              edges.real(51, ed.end_angle * kDegreesPerRadian);
              edges.integer(73, ed.ccw ? 1 : 0);
              ++count;
            } else if constexpr (std::is_same_v<T, model::EllipseEdge>) {
              edges.integer(72, 3);
              xy(edges, 10, ed.center);
              // Group 11/21 is the major axis as a vector in the plane, not a point.
              edges.real(11, dot(axes.x, ed.major_axis));
              edges.real(21, dot(axes.y, ed.major_axis));
              edges.real(40, ed.ratio);
              edges.real(50, ed.start_param * kDegreesPerRadian);
              edges.real(51, ed.end_param * kDegreesPerRadian);
              edges.integer(73, ed.ccw ? 1 : 0);
              ++count;
            } else if constexpr (std::is_same_v<T, model::SplineEdge>) {
              const std::size_t n = ed.control_points.size();
              const std::uint32_t d = ed.degree;
              // A skipped edge adds nothing to count, so group 93 stays correct.
              if (d < 1 || d > 64 || n <= d) {
                warn("dxf.write.skipped", "HATCH spline edge: degree out of range or too few control points");
                return;
              }
              const bool rational = !ed.weights.empty() && ed.weights.size() == n;
              // Knots are kept only when there are exactly n+d+1 of them; otherwise clamped knots
              // are used. n=4, d=3 needs 8.
              const std::vector<double> clamped =
                  ed.knots.size() == n + d + 1 ? std::vector<double>{} : curves::clamped_knots(n, d);
              const std::vector<double>& knots = clamped.empty() ? ed.knots : clamped;
              edges.integer(72, 4);
              edges.integer(94, d);
              edges.integer(73, rational ? 1 : 0);
              edges.integer(74, 0);
              edges.integer(95, static_cast<std::int64_t>(knots.size()));
              edges.integer(96, static_cast<std::int64_t>(n));
              for (const double u : knots) edges.real(40, u);
              for (std::size_t i = 0; i < n; ++i) {
                xy(edges, 10, ed.control_points[i]);
                if (rational) edges.real(42, ed.weights[i]);
              }
              edges.integer(97, 0);
              ++count;
            } else {
              const std::size_t n = ed.vertices.size();
              // Closed: n segments, the last one back to vertex 0. Open: n−1 segments. Four closed
              // vertices give four lines. Bulges are ignored, so each segment is straight.
              const std::size_t segments = ed.closed ? n : (n < 2 ? 0 : n - 1);
              for (std::size_t i = 0; i < segments; ++i) {
                line_edge(ed.vertices.position(i), ed.vertices.position((i + 1) % n));
              }
            }
          },
          edge.v);
    }
    // Bit 1 marks an external loop; edge-path loops carry no polyline bit.
    out.integer(92, l.external ? 1 : 0);
    out.integer(93, count);
    out.append(edges);
    out.integer(97, 0);
  }

  out.integer(75, entities::prop_int(e.props, "dxf.hatch.style").value_or(0));
  // 76 = 1 with a 75 style that defaults to 0.
  out.integer(76, 1);
  if (!solid) {
    out.real(52, pattern_angle * kDegreesPerRadian);
    out.real(41, pattern_scale > 0.0 ? pattern_scale : 1.0);
    out.integer(77, 0);
    // Each list entry holds the angle, base point x and y, offset x and y, then dash lengths.
    // Group 78 counts only list entries, the same ones written below.
    const model::Value* lines = e.props.find("dxf.hatch.pattern_lines");
    const auto* list = lines ? lines->if_list() : nullptr;
    if (list != nullptr && !list->empty()) {
      std::int64_t count = 0;
      for (const auto& item : *list) {
        if (item.if_list()) ++count;
      }
      out.integer(78, count);
      for (const auto& item : *list) {
        const auto* el = item.if_list();
        if (el == nullptr) continue;
        auto at = [&](std::size_t i) { return i < el->size() ? number_or_zero((*el)[i]) : 0.0; };
        out.real(53, at(0));
        out.real(43, at(1));
        out.real(44, at(2));
        out.real(45, at(3));
        out.real(46, at(4));
        out.integer(79, el->size() > 5 ? static_cast<std::int64_t>(el->size() - 5) : 0);
        for (std::size_t i = 5; i < el->size(); ++i) out.real(49, number_or_zero((*el)[i]));
      }
    } else {
      // Without stored lines, one 45° line is written, its offset scaled by the pattern scale;
      // fmax keeps the scale positive.
      const double s = std::fmax(pattern_scale, 1e-9);
      out.integer(78, 1);
      out.real(53, 45.0);
      out.real(43, 0.0);
      out.real(44, 0.0);
      out.real(45, -2.245 * s);
      out.real(46, 2.245 * s);
      out.integer(79, 0);
    }
  }
  out.real(47, 1.0);
  // Seed points, kept by the DXF reader in world coordinates.
  const model::Value* seeds = e.props.empty() ? nullptr : e.props.find("dxf.hatch.seeds");
  const auto* seed_list = seeds ? seeds->if_list() : nullptr;
  std::vector<Point3> seed_points;
  if (seed_list != nullptr) {
    for (const auto& item : *seed_list) {
      const auto* xyz = item.if_list();
      if (xyz == nullptr || xyz->size() != 3) continue;
      seed_points.push_back({number_or_zero((*xyz)[0]), number_or_zero((*xyz)[1]), number_or_zero((*xyz)[2])});
    }
  }
  out.integer(98, static_cast<std::int64_t>(seed_points.size()));
  for (const Point3& p : seed_points) xy(out, 10, p);
  // Extended data comes last, after the seed points.
  xdata(out, e.props, group);
}

}  // namespace velmox_dxf::writer
