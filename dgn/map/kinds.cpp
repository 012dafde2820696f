// Element kinds to entity kinds: the dispatch of `Mapper::entity` (without
// recursion: complex elements push a frame and are finished after their
// components) and the simple graphic kinds.
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "core/geom.h"
#include "dgn/linkage.h"
#include "dgn/map/geometry.h"

namespace velmox_dgn::map {

using model::Value;
using model::Vec3;
using namespace detail;
namespace el = element;

namespace detail {

// Builds an in-plane frame from the rotation. u is the first column made unit, or +X when
// degenerate. n is the unit normal of u and the second column, or +Z. w = n x u is the in-plane
// perpendicular, so angles run from u towards w.
model::EntityKind conic(const Point3& centre, const el::Rotation& rotation, double primary, double secondary,
                        double start, double sweep) {
  constexpr double kTwoPi = 6.283185307179586;
  const Matrix3 m = rotation.matrix();
  Vec3 u = col(m, 0);
  const double ul = length(u);
  u = usable(ul) ? scaled(u, 1.0 / ul) : Vec3{1, 0, 0};
  Vec3 n = cross(u, col(m, 1));
  const double nl = length(n);
  n = usable(nl) ? plus_zero(scaled(n, 1.0 / nl)) : Vec3{0, 0, 1};
  const Vec3 w = cross(n, u);
  // A negative sweep becomes the same span run forwards: start 1 with sweep -0.5 gives s0 = 0.5
  // and s1 = 1.
  const double s0 = sweep < 0 ? start + sweep : start;
  const double s1 = sweep < 0 ? start : start + sweep;
  const double ra = std::fabs(primary), rb = std::fabs(secondary);
  // Only a sweep short of a full turn, allowing 1e-12, is partial; any sweep of 2*pi or more, in
  // either direction, gives a closed circle or ellipse.
  const bool partial = std::fabs(sweep) < kTwoPi - 1e-12;
  // Semi-axes equal to within 1e-9 of the larger give a circle or arc with the primary's absolute
  // radius; any other pair gives an ellipse.
  if (std::fabs(ra - rb) <= std::max(ra, rb) * 1e-9) {
    if (!partial) return model::Circle{centre, ra, n};
    // Arc ends are measured in the object coordinate system of n, not from u. So each angle is
    // turned into the in-plane direction it points to. That direction's angle against n's
    // arbitrary axes is taken, 0 when not finite, and folded into 0 to 2*pi.
    const auto axes = velmox_core::geom_ops::arbitrary_axes(n);
    const auto angle = [&](double a) {
      const Vec3 d{std::cos(a) * u.x + std::sin(a) * w.x, std::cos(a) * u.y + std::sin(a) * w.y,
                   std::cos(a) * u.z + std::sin(a) * w.z};
      double r = std::atan2(dot(d, axes.y), dot(d, axes.x));
      if (!std::isfinite(r)) r = 0.0;
      r = std::fmod(r, kTwoPi);
      if (r < 0) r += kTwoPi;
      return r;
    };
    return model::Arc{centre, ra, angle(s0), angle(s1), n};
  }
  model::Ellipse e;
  e.center = centre;
  double offset = 0.0;
  // When the primary semi-axis is the larger, the major axis lies along u. Otherwise it lies along
  // w, and parameters are shifted back a quarter turn so they count from the new major axis.
  // Example: primary 1 with secondary 2 gives major axis 2w, ratio 0.5 and offset pi/2.
  if (rb <= ra) {
    e.major_axis = plus_zero(scaled(u, ra));
    e.ratio = rb / ra;
  } else {
    e.major_axis = plus_zero(scaled(w, rb));
    e.ratio = ra / rb;
    offset = 1.5707963267948966;
  }
  if (partial) {
    // The start is brought to a non-negative angle below 2*pi, and the end keeps the sweep's
    // length, so it may pass 2*pi. Example: s0 = -1 and s1 = 1 with offset 0 give start 2*pi - 1
    // and end 2*pi + 1.
    double p = std::fmod(s0 - offset, kTwoPi);
    if (p < 0) p += kTwoPi;
    e.start_param = p;
    e.end_param = p + (s1 - s0);
  } else {
    // A full ellipse always runs from 0 to 2*pi, whatever start it was given.
    e.start_param = 0.0;
    e.end_param = kTwoPi;
  }
  e.normal = n;
  return e;
}

// Each point is transformed and kept, in order, as a three-real list; no points give an empty
// list.
model::Value points_value(const std::vector<Point3>& points, const UorTransform& tr) {
  model::ValueList out;
  out.reserve(points.size());
  for (const Point3& p : points) {
    const Point3 q = tr.point(p);
    out.push_back(Value::list({Value::real(q.x), Value::real(q.y), Value::real(q.z)}));
  }
  return Value::list(std::move(out));
}

}  // namespace detail

namespace {

model::VertexList vertices(std::span<const Point3> pts, const UorTransform& tr) {
  // Sized once and written in place: no extras, so each is a position.
  model::VertexList out;
  out.resize(pts.size());
  const std::span<Point3> at = out.positions();
  for (std::size_t i = 0; i < pts.size(); ++i) at[i] = tr.point(pts[i]);
  return out;
}

// A curve element becomes a cubic spline through fit points. Four or fewer points are all kept.
// With more, the first two and last two are left out: six points keep only the middle two, five
// keep one. `build` stores all points separately.
model::Spline curve(const std::vector<Point3>& pts, const UorTransform& tr) {
  model::Spline s;
  s.degree = 3;
  if (pts.size() <= 4) {
    for (const Point3& p : pts) s.fit_points.push_back(tr.point(p));
  } else {
    for (std::size_t i = 2; i + 2 < pts.size(); ++i) s.fit_points.push_back(tr.point(pts[i]));
  }
  return s;
}

}  // namespace

// Gathers poles, knots and weights from the node's components in order, transforming poles as they
// come. It skips components whose index is outside `items` and components of any other kind.
model::Spline Mapper::bspline(std::span<const Item> items, const Node& node, const el::BsplineCurve& h,
                              const UorTransform& tr) {
  std::vector<Point3> poles;
  std::vector<double> knots, weights;
  for (const Node& c : node.children) {
    if (c.index >= items.size()) continue;
    const auto& d = items[c.index].element.data;
    if (const auto* p = std::get_if<el::BsplinePoles>(&d)) {
      for (const Point3& q : p->points) poles.push_back(tr.point(q));
    } else if (const auto* k = std::get_if<el::BsplineKnots>(&d)) {
      knots.insert(knots.end(), k->values.begin(), k->values.end());
    } else if (const auto* w = std::get_if<el::BsplineWeights>(&d)) {
      weights.insert(weights.end(), w->values.begin(), w->values.end());
    }
  }
  // An order below 2 is raised to 2, so the degree (order minus one) is at least 1.
  const std::size_t k = std::max<std::size_t>(h.order, 2);
  const std::size_t d = k - 1;
  const std::size_t n = poles.size();
  model::Spline s;
  s.degree = static_cast<std::uint32_t>(d);
  s.closed = h.closed;
  // With fewer poles than the order no curve of that degree exists, so only the control points are
  // kept, with no knots or weights.
  if (n < k) {
    s.control_points = std::move(poles);
    return s;
  }
  // Weights are kept only when header flag 0x40 is set and there is exactly one weight per pole.
  if (!((h.flags & 0x40) && weights.size() == n)) weights.clear();
  const std::size_t m = h.knot_count;
  const std::size_t have = knots.size();
  // A header knot count of zero, or fewer stored knots than it announces, makes the knots
  // generated rather than read.
  const bool short_knots = m > 0 && have < m;
  // A closed curve with generated knots is wrapped. The first d poles, and weights if any, are
  // repeated at the end. The knots run 0, 1, 2, ... with n + d + k of them, one order past the
  // wrapped pole count. Example: 4 poles of order 3 give 6 poles and 9 knots, 0 to 8.
  if (h.closed && (m == 0 || short_knots)) {
    for (std::size_t i = 0; i < d; ++i) poles.push_back(poles[i]);
    if (!weights.empty()) {
      for (std::size_t i = 0; i < d; ++i) weights.push_back(weights[i]);
    }
    s.knots.resize(n + d + k);
    for (std::size_t i = 0; i < s.knots.size(); ++i) s.knots[i] = static_cast<double>(i);
  } else if (m == 0 || short_knots) {
    s.knots = velmox_core::geom_ops::clamped_uniform_knots(n, d);
  } else {
    // Stored knots are the interior ones: k zeros and k ones are put around the first m of them,
    // and any knots beyond m are ignored. This fits only when m equals n - k (5 poles of order 4
    // need 1 interior knot, 9 in all). Otherwise a folded warning is noted and clamped uniform
    // knots are used.
    std::vector<double> kv(k, 0.0);
    kv.insert(kv.end(), knots.begin(), knots.begin() + static_cast<std::ptrdiff_t>(m));
    kv.insert(kv.end(), k, 1.0);
    if (kv.size() == n + k) {
      s.knots = std::move(kv);
    } else {
      note("dgn.bspline_knots", [] { return std::string("B-spline knot count does not match its poles; uniform knots used"); });
      s.knots = velmox_core::geom_ops::clamped_uniform_knots(n, d);
    }
  }
  s.control_points = std::move(poles);
  s.weights = std::move(weights);
  return s;
}

// Maps only the node's own element to a kind. A kind that takes its node's mapped components sets
// `expand`, so `entity` makes it a frame and `finish` gives it the children.
Mapper::Built Mapper::build(std::span<const Item> items, const Node& node, const UorTransform& tr) {
  const Item& item = items[node.index];
  const Element& e = item.element;
  Built b;
  std::visit(
      [&](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, el::Line>) {
          const Point3 s = tr.point(d.start), t = tr.point(d.end);
          // A line whose transformed ends coincide becomes a point.
          if (s == t) {
            b.kind = model::Point{s};
          } else {
            b.kind = model::Line{s, t};
          }
        } else if constexpr (std::is_same_v<T, el::LineString> || std::is_same_v<T, el::Shape>) {
          std::span<const Point3> pts = d.points;
          // A line string or shape of a single point becomes a point.
          if (pts.size() == 1) {
            b.kind = model::Point{tr.point(pts[0])};
            return;
          }
          // A shape repeats its first point last: the copy is left out
          // before the vertices are made, so that their list has its size.
          constexpr bool closed = std::is_same_v<T, el::Shape>;
          // The ends are compared after the transform, and only with more than two points, so a
          // two-point shape keeps both.
          if (closed && pts.size() > 2 && tr.point(pts.back()) == tr.point(pts.front())) pts = pts.first(pts.size() - 1);
          b.kind = model::Polyline{vertices(pts, tr), closed, model::kZAxis};
        } else if constexpr (std::is_same_v<T, el::Curve>) {
          b.kind = curve(d.points, tr);
          b.extra.emplace_back(model::literal_key("dgn.curve_points"), points_value(d.points, tr));
        } else if constexpr (std::is_same_v<T, el::PointString>) {
          // A point string becomes a plain group with one point entity per point. The points are
          // built here rather than as components, so `expand` stays false and `finish` charges
          // them with the group.
          model::Group g;
          g.group_kind = model::GroupKind::Other;
          g.name = "point string";
          g.children.reserve(d.points.size());
          for (const Point3& p : d.points) {
            model::Entity pe;
            pe.kind = model::Point{tr.point(p)};
            g.children.push_back(std::move(pe));
          }
          b.kind = std::move(g);
          b.extra.emplace_back(model::literal_key("dgn.point_string"), Value::boolean(true));
        } else if constexpr (std::is_same_v<T, el::BsplinePoles>) {
          // Poles with components become a group of the mapped components. Poles alone become a
          // spline whose degree is one less than the pole count, at most 3, with clamped uniform
          // knots. Example: two poles give degree 1, and no poles give degree 0.
          if (!node.children.empty()) {
            b.kind = model::Group{};
            b.expand = true;
            return;
          }
          model::Spline s;
          for (const Point3& p : d.points) s.control_points.push_back(tr.point(p));
          const std::size_t n = s.control_points.size();
          const std::size_t deg = std::min<std::size_t>(n > 0 ? n - 1 : 0, 3);
          s.degree = static_cast<std::uint32_t>(deg);
          s.knots = velmox_core::geom_ops::clamped_uniform_knots(n, deg);
          b.kind = std::move(s);
        } else if constexpr (std::is_same_v<T, el::BsplineCurve>) {
          b.kind = bspline(items, node, d, tr);
        } else if constexpr (std::is_same_v<T, el::Ellipse>) {
          // A full turn starting at 0, with the semi-axes scaled by the transform and the rotation
          // used as stored.
          b.kind = conic(tr.point(d.origin), d.rotation, d.primary * tr.scale, d.secondary * tr.scale, 0.0,
                         6.283185307179586);
        } else if constexpr (std::is_same_v<T, el::Arc>) {
          b.kind = conic(tr.point(d.origin), d.rotation, d.primary * tr.scale, d.secondary * tr.scale, d.start,
                         d.sweep);
        } else if constexpr (std::is_same_v<T, el::Text>) {
          text(d, tr, b);
        } else if constexpr (std::is_same_v<T, el::TextNode>) {
          model::Group g;
          g.group_kind = model::GroupKind::TextNode;
          g.origin = tr.point(d.origin);
          b.kind = std::move(g);
          b.expand = true;
          b.extra.emplace_back(model::literal_key("dgn.node_number"), Value::integer(d.node_number));
          b.extra.emplace_back(model::literal_key("dgn.justification"), Value::integer(d.justification));
          b.extra.emplace_back(model::literal_key("dgn.line_spacing"), Value::real(d.line_spacing * tr.scale));
          b.extra.emplace_back(model::literal_key("dgn.text_height"), Value::real(d.height_mult * tr.scale));
        } else if constexpr (std::is_same_v<T, el::ComplexHeader>) {
          model::Group g;
          // Header type 12 becomes a complex chain, 14 a complex shape, and any other complex
          // header a group of kind Other.
          const auto t = e.type();
          g.group_kind = t == 12 ? model::GroupKind::ComplexChain
                                 : t == 14 ? model::GroupKind::ComplexShape : model::GroupKind::Other;
          b.kind = std::move(g);
          b.expand = true;
        } else if constexpr (std::is_same_v<T, el::CellHeader>) {
          cell_group(e, d.cell, tr, b);
        } else if constexpr (std::is_same_v<T, el::SharedCellInstance>) {
          shared_cell_insert(e, d.cell, tr, b);
        } else if constexpr (std::is_same_v<T, el::TagValueElement>) {
          // Kept as an Unknown that carries its tag, whose attribute `finish` adds; `d.tag` is
          // dereferenced, so it must hold a tag.
          b.kind = model::Unknown{"dgn.type_37"};
          b.tag = &*d.tag;
        } else if constexpr (std::is_same_v<T, el::RasterFrame>) {
          raster(item, *d.frame, tr, b);
        } else {
          // Any other element with components becomes a group of them. One without components
          // becomes an Unknown named by its type. A folded warning is counted per type unless the
          // element already carries a decode problem.
          if (!node.children.empty()) {
            b.kind = model::Group{};
            b.expand = true;
            return;
          }
          const unsigned t = e.type();
          b.kind = model::Unknown{"dgn.type_" + std::to_string(t)};
          if (!e.problem) {
            note("dgn.unknown_element.type_" + std::to_string(t),
                 [&] { return "type " + std::to_string(t) + " elements are kept as Unknown entities"; });
          }
        }
      },
      e.data);
  return b;
}

model::Entity Mapper::finish(const Item& item, Built built, std::vector<model::Entity> children,
                             const UorTransform& tr) {
  const bool expand = built.expand;
  // Every kind built with `expand` set is a Group, so this access cannot miss.
  if (expand) built.kind.get<model::Group>().children = std::move(children);
  std::optional<std::uint64_t> props_cost;
  model::Entity out = shell(item, std::move(built.kind), std::move(built.extra), &props_cost, built.own_map);
  if (built.tag) out.attributes.push_back(relative_to_owner(attribute(*built.tag, item, tr), out));
  // The components of an expanded group were charged as they were built;
  // the points of a point string are built here with their group.
  std::uint64_t cost = props_cost ? velmox_core::entity_cost(out, *props_cost) : velmox_core::entity_cost(out);
  if (const auto* g = out.kind.get_if<model::Group>(); g && !expand) {
    for (const model::Entity& child : g->children) cost += velmox_core::entity_cost(child);
  }
  // A failed charge sets `refused`, which callers check after each `finish`.
  charge(cost);
  return out;
}

// Walks the tree depth-first with an explicit stack of frames, so a deep tree does not grow the
// call stack. It returns nothing for an out-of-range root index or a budget already spent.
std::optional<model::Entity> Mapper::entity(std::span<const Item> items, const Node& node, const UorTransform& tr,
                                            std::uint32_t depth) {
  if (node.index >= items.size() || refused) return std::nullopt;
  struct Frame {
    const Node* node;
    std::uint32_t depth;
    Built built;
    std::vector<model::Entity> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Maps a leaf at once; a node whose kind takes its mapped components
  // becomes a frame, finished once its components are done.
  const auto start = [&](const Node& n, std::uint32_t d) -> std::optional<model::Entity> {
    Built b = build(items, n, tr);
    if (!b.expand) {
      model::Entity e = finish(items[n.index], std::move(b), {}, tr);
      if (refused) return std::nullopt;
      return e;
    }
    Frame f{&n, d, std::move(b), {}, 0};
    // At the depth limit the group is kept, but all its components are marked as visited, so none
    // is mapped, and the limit is noted.
    if (d >= max_depth) {
      note_depth_limit();
      f.next = n.children.size();
    } else {
      // At most one entity a component, sized once. The room is charged
      // before it is made; a component's own charge counts its slot, which
      // the room gives back as it is filled.
      if (!charge(n.children.size() * sizeof(model::Entity))) return std::nullopt;
      f.children.reserve(n.children.size());
    }
    stack.push_back(std::move(f));
    return std::nullopt;
  };
  // A leaf root is returned at once. Otherwise its frame is on the stack, or a refused charge left
  // it off, which the loop's first check catches.
  if (auto e = start(node, depth)) return e;
  for (;;) {
    if (refused) return std::nullopt;
    // `f` is not used after `start`, which may push a frame and move the stack's storage, so
    // children are added through `stack.back()`.
    Frame& f = stack.back();
    if (f.next < f.node->children.size()) {
      const Node& c = f.node->children[f.next++];
      // Components outside `items`, or listed in `skip_items`, are passed over without an entity.
      if (c.index >= items.size() || (!skip_items.empty() && skip_items.contains(c.index))) continue;
      // The depth stops at UINT32_MAX instead of wrapping to 0.
      const std::uint32_t d = f.depth == UINT32_MAX ? f.depth : f.depth + 1;
      if (auto e = start(c, d)) {
        stack.back().children.push_back(std::move(*e));
        release(sizeof(model::Entity));
      }
      continue;
    }
    // Once every component is visited, the frame is moved out before it is popped and then
    // finished. Its entity goes to the parent frame, or is returned when the frame was the root.
    Frame done = std::move(f);
    stack.pop_back();
    model::Entity e = finish(items[done.node->index], std::move(done.built), std::move(done.children), tr);
    if (refused) return std::nullopt;
    if (stack.empty()) return e;
    stack.back().children.push_back(std::move(e));
    release(sizeof(model::Entity));
  }
}

}  // namespace velmox_dgn::map
