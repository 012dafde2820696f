#include "dxf/reader/hatch.h"

#include <algorithm>

#include "core/geom.h"
#include "dxf/reader/entities.h"
#include "dxf/reader/records.h"

// `lhs = *expr`, or return the error of `expr`.
#define TRY_SET(lhs, expr)                                      \
  do {                                                          \
    auto try_set_r_ = (expr);                                   \
    if (!try_set_r_) return std::unexpected(std::move(try_set_r_).error()); \
    lhs = std::move(*try_set_r_);                               \
  } while (0)

namespace velmox_dxf::reader::hatch {
namespace {

namespace model = velmox_core::model;
using velmox_core::Error;
using velmox_core::Result;

using velmox_core::geom_ops::kRadiansPerDegree;
using velmox_core::geom_ops::kTwoPi;
constexpr std::int64_t kMaxDegree = 1000;

// Path flags (code 92).
constexpr std::int64_t kExternal = 1;
constexpr std::int64_t kPolylinePath = 2;
constexpr std::int64_t kOutermost = 16;

// A position in the body groups; optional groups are taken only when their
// code stands at the cursor. A matched group is consumed even when its
// value is unreadable.
class Cursor {
 public:
  Cursor(std::span<const native::Pair> pairs, std::size_t pos) : pairs_(pairs), pos_(pos) {}

  bool at(std::int32_t code) const { return pos_ < pairs_.size() && pairs_[pos_].code == code; }
  /// The group at the cursor when it has `code` (consumed), else nullptr.
  const native::Value* take(std::int32_t code) {
    if (!at(code)) return nullptr;
    return &pairs_[pos_++].value;
  }
  /// The number of an optional group; `d` when absent or unreadable.
  double number_or(std::int32_t code, double d) {
    const native::Value* v = take(code);
    return v == nullptr ? d : v->as_f64().value_or(d);
  }
  /// An optional flag that is false only when it reads as the integer 0.
  bool unless_zero(std::int32_t code) {
    const native::Value* v = take(code);
    if (v == nullptr) return true;
    const auto i = v->as_i64();
    return !(i && *i == 0);
  }
  /// An optional flag that is true only when it reads as a non-zero integer.
  bool if_nonzero(std::int32_t code) {
    const native::Value* v = take(code);
    if (v == nullptr) return false;
    const auto i = v->as_i64();
    return i && *i != 0;
  }
  std::size_t pos() const noexcept { return pos_; }
  std::span<const native::Pair> rest() const { return pairs_.subspan(pos_); }

 private:
  std::span<const native::Pair> pairs_;
  std::size_t pos_;
};

struct Reader {
  const ocs::Ocs& ocs;
  double elevation;
  std::uint32_t max_vertices;
  std::int64_t budget;  // vertices that polyline paths may still declare

  // A declared count: its integer view, 0 when not an integer; above the
  // limit it fails before anything is read for it.
  Result<std::int64_t> count(const native::Value* v, const char* item) const {
    const std::int64_t n = v == nullptr ? 0 : v->as_i64().value_or(0);
    if (n > static_cast<std::int64_t>(max_vertices)) {
      return std::unexpected(Error::limit(std::string("hatch ") + item + " count " + std::to_string(n) + " exceeds " +
                                          std::to_string(max_vertices)));
    }
    return n;
  }

  model::Point3 point(double x, double y) const { return ocs.to_world({x, y, elevation}); }
  model::Vec3 direction(double x, double y) const {
    const model::Point3 p = ocs.to_world({x, y, 0.0});
    return {p.x, p.y, p.z};
  }

  // An edge point at x_code / x_code + 10. An unreadable x gives the
  // defaults and leaves the y group where it is.
  std::pair<double, double> xy(Cursor& c, std::int32_t x_code, double dx, double dy) const {
    double x = dx;
    if (const native::Value* v = c.take(x_code)) {
      const auto n = v->as_f64();
      if (!n) return {dx, dy};
      x = *n;
    }
    return {x, c.number_or(x_code + 10, dy)};
  }

  Result<model::HatchLoop> polyline_path(Cursor& c, bool external) {
    // 72 has-bulge, 73 closed, 93 vertex count, then 10/20[/42] per vertex.
    const bool has_bulge = c.if_nonzero(72);
    const bool closed = c.unless_zero(73);
    std::int64_t n = 0;
    if (const native::Value* v = c.take(93)) {
      TRY_SET(n, count(v, "vertex"));
      if (n > 0) {
        budget -= n;
        if (budget < 0) return std::unexpected(Error::limit("hatch vertex budget exceeded"));
      }
    }
    model::PolylineEdge edge;
    edge.closed = closed;
    for (std::int64_t i = 0; i < n && c.at(10); ++i) {
      const auto x = c.take(10)->as_f64();
      if (!x) break;
      const double y = c.number_or(20, 0.0);
      const double bulge = has_bulge ? c.number_or(42, 0.0) : 0.0;
      edge.vertices.push_back(model::Vertex{point(*x, y), bulge, 0.0, 0.0});
    }
    model::HatchLoop loop;
    loop.external = external;
    loop.edges.push_back(model::HatchEdge{std::move(edge)});
    return loop;
  }

  Result<model::SplineEdge> spline_edge(Cursor& c) const {
    model::SplineEdge s;
    s.degree = 3;
    if (const native::Value* v = c.take(94)) {
      if (const auto d = v->as_i64()) s.degree = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*d, 0, kMaxDegree));
    }
    const bool rational = c.if_nonzero(73);
    c.take(74);  // periodic: not kept
    std::int64_t knots = 0;
    std::int64_t controls = 0;
    if (const native::Value* v = c.take(95)) TRY_SET(knots, count(v, "knot"));
    if (const native::Value* v = c.take(96)) TRY_SET(controls, count(v, "control point"));
    for (std::int64_t i = 0; i < knots && c.at(40); ++i) {
      const auto k = c.take(40)->as_f64();
      if (!k) break;
      s.knots.push_back(*k);
    }
    for (std::int64_t i = 0; i < controls && c.at(10); ++i) {
      const auto x = c.take(10)->as_f64();
      if (!x) break;
      const double y = c.number_or(20, 0.0);
      s.control_points.push_back(point(*x, y));
      // A readable weight is kept whatever the rational flag says.
      const native::Value* w = c.take(42);
      const auto weight = w == nullptr ? std::nullopt : w->as_f64();
      if (weight) {
        s.weights.push_back(*weight);
      } else if (rational) {
        s.weights.push_back(1.0);
      }
    }
    // Fit points and tangents are read over, not kept.
    std::int64_t fits = 0;
    if (const native::Value* v = c.take(97)) TRY_SET(fits, count(v, "fit point"));
    for (std::int64_t i = 0; i < fits && c.at(11); ++i) {
      if (!c.take(11)->as_f64()) break;
      c.take(21);
    }
    if (c.take(12) != nullptr) c.take(22);
    if (c.take(13) != nullptr) c.take(23);
    return s;
  }

  Result<model::HatchLoop> edge_path(Cursor& c, bool external) {
    model::HatchLoop loop;
    loop.external = external;
    std::int64_t n = 0;
    if (const native::Value* v = c.take(93)) TRY_SET(n, count(v, "edge"));
    for (std::int64_t i = 0; i < n; ++i) {
      // 72: the edge type, 1 line, 2 arc, 3 ellipse, 4 spline.
      const native::Value* type = c.take(72);
      if (type == nullptr) break;
      const auto t = type->as_i64();
      if (!t || *t < 1 || *t > 4) break;
      switch (*t) {
        case 1: {
          const auto [sx, sy] = xy(c, 10, 0.0, 0.0);
          const auto [ex, ey] = xy(c, 11, 0.0, 0.0);
          loop.edges.push_back(model::HatchEdge{model::LineEdge{point(sx, sy), point(ex, ey)}});
          break;
        }
        case 2: {
          model::ArcEdge a;
          const auto [x, y] = xy(c, 10, 0.0, 0.0);
          a.center = point(x, y);
          a.radius = c.number_or(40, 0.0);
          a.start_angle = c.number_or(50, 0.0) * kRadiansPerDegree;
          const native::Value* end = c.take(51);
          const auto end_deg = end == nullptr ? std::nullopt : end->as_f64();
          a.end_angle = end_deg ? *end_deg * kRadiansPerDegree : kTwoPi;
          a.ccw = c.unless_zero(73);
          loop.edges.push_back(model::HatchEdge{a});
          break;
        }
        case 3: {
          model::EllipseEdge e;
          const auto [x, y] = xy(c, 10, 0.0, 0.0);
          e.center = point(x, y);
          const auto [mx, my] = xy(c, 11, 1.0, 0.0);
          e.major_axis = direction(mx, my);
          e.ratio = c.number_or(40, 1.0);
          e.start_param = c.number_or(50, 0.0) * kRadiansPerDegree;
          const native::Value* end = c.take(51);
          const auto end_deg = end == nullptr ? std::nullopt : end->as_f64();
          e.end_param = end_deg ? *end_deg * kRadiansPerDegree : kTwoPi;
          e.ccw = c.unless_zero(73);
          loop.edges.push_back(model::HatchEdge{e});
          break;
        }
        default: {
          model::SplineEdge s;
          TRY_SET(s, spline_edge(c));
          loop.edges.push_back(model::HatchEdge{std::move(s)});
          break;
        }
      }
    }
    return loop;
  }

  // Pattern definition lines after the first 78 of the tail:
  // 53 angle, 43/44 base, 45/46 offset, 79 dash count, 49 dashes.
  Result<model::ValueList> pattern_lines(std::span<const native::Pair> tail) const {
    model::ValueList lines;
    const auto it = std::find_if(tail.begin(), tail.end(), [](const native::Pair& p) { return p.code == 78; });
    if (it == tail.end() || !it->value.as_i64()) return lines;
    std::int64_t n = 0;
    TRY_SET(n, count(&it->value, "pattern line"));
    Cursor c(tail, static_cast<std::size_t>(it - tail.begin()) + 1);
    if (n > 0) lines.reserve(std::min(static_cast<std::size_t>(n), c.rest().size()));
    for (std::int64_t i = 0; i < n && c.at(53); ++i) {
      const auto angle = c.take(53)->as_f64();
      if (!angle) break;
      model::ValueList line;
      line.reserve(5);
      line.push_back(model::Value::real(*angle));  // degrees, as written
      for (const std::int32_t code : {43, 44, 45, 46}) line.push_back(model::Value::real(c.number_or(code, 0.0)));
      std::int64_t dashes = 0;
      if (const native::Value* v = c.take(79)) TRY_SET(dashes, count(v, "dash"));
      // Sized once for the dashes, as many as the groups left can hold.
      if (dashes > 0) line.reserve(5 + std::min(static_cast<std::size_t>(dashes), c.rest().size()));
      for (std::int64_t k = 0; k < dashes && c.at(49); ++k) {
        const auto d = c.take(49)->as_f64();
        if (!d) break;
        line.push_back(model::Value::real(*d));
      }
      lines.push_back(model::Value::list(std::move(line)));
    }
    return lines;
  }

  // Seed points after the first 98 of the tail; at most `max_vertices` are
  // kept, the rest dropped. The declared count is not used.
  model::ValueList seeds(std::span<const native::Pair> tail) const {
    model::ValueList out;
    const auto it = std::find_if(tail.begin(), tail.end(), [](const native::Pair& p) { return p.code == 98; });
    if (it == tail.end()) return out;
    Cursor c(tail, static_cast<std::size_t>(it - tail.begin()) + 1);
    while (c.at(10)) {
      const auto x = c.take(10)->as_f64();
      if (!x) break;
      const double y = c.number_or(20, 0.0);
      if (out.size() < max_vertices) {
        const model::Point3 p = point(*x, y);
        out.push_back(model::Value::list({model::Value::real(p.x), model::Value::real(p.y), model::Value::real(p.z)}));
      }
    }
    return out;
  }
};

}  // namespace

Result<Parsed> parse(const records::Group& head, const ocs::Ocs& ocs, std::uint32_t max_vertices,
                     model::PropertyMap& props) {
  const std::span<const native::Pair> body = head.pairs();
  Parsed out;
  const auto solid = head.i64(70);
  out.solid = solid && *solid == 1;
  if (auto name = head.string(2); name && !name->empty()) out.pattern = std::move(name);
  Reader r{ocs, head.f64_or(30, 0.0), max_vertices, static_cast<std::int64_t>(max_vertices)};

  // Without a 91 group the cursor stands at the end: no loops, and nothing
  // after the boundary either.
  const native::Pair* start = head.find(91);
  if (start == nullptr) return out;
  Cursor c(body, static_cast<std::size_t>(start - body.data()) + 1);
  std::int64_t paths = 0;
  TRY_SET(paths, r.count(&start->value, "path"));

  for (std::int64_t i = 0; i < paths; ++i) {
    const native::Value* flags_value = c.take(92);
    if (flags_value == nullptr) break;
    const auto flags = flags_value->as_i64();
    if (!flags) break;
    const bool external = (*flags & (kExternal | kOutermost)) != 0;
    model::HatchLoop loop;
    if ((*flags & kPolylinePath) != 0) {
      TRY_SET(loop, r.polyline_path(c, external));
    } else {
      TRY_SET(loop, r.edge_path(c, external));
    }
    // Source-object count and handles of the path.
    while (c.at(97) || c.at(330)) c.take(c.at(97) ? 97 : 330);
    out.loops.push_back(std::move(loop));
  }

  // Everything else is looked up after the boundary.
  const std::span<const native::Pair> tail = c.rest();
  const records::Group after(tail);
  out.pattern_angle = after.f64_or(52, 0.0) * kRadiansPerDegree;
  out.pattern_scale = after.f64_or(41, 1.0);
  if (const auto style = after.i64(75)) props.set("dxf.hatch.style", model::Value::integer(*style));
  if (const auto type = after.i64(76)) props.set("dxf.hatch.pattern_type", model::Value::integer(*type));
  // DXF writes the associativity flag in the head, before the boundary, so
  // it is looked up over the whole body.
  if (const auto assoc = head.i64(71); assoc && *assoc != 0) {
    props.set("dxf.hatch.associative", model::Value::boolean(true));
  }
  model::ValueList lines;
  TRY_SET(lines, r.pattern_lines(tail));
  if (!lines.empty()) props.set("dxf.hatch.pattern_lines", model::Value::list(std::move(lines)));
  model::ValueList seeds = r.seeds(tail);
  if (!seeds.empty()) props.set("dxf.hatch.seeds", model::Value::list(std::move(seeds)));
  return out;
}

}  // namespace velmox_dxf::reader::hatch

#undef TRY_SET

namespace velmox_dxf::reader::entities {

velmox_core::Result<model::EntityKind> hatch(const Input& in, model::PropertyMap& props) {
  auto parsed = hatch::parse(in.body, in.ocs, in.options.limits.max_vertices, props);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  model::Hatch h;
  h.loops = std::move(parsed->loops);
  h.solid = parsed->solid;
  h.pattern = std::move(parsed->pattern);
  h.pattern_scale = parsed->pattern_scale;
  h.pattern_angle = parsed->pattern_angle;
  h.normal = in.ocs.az;
  return h;
}

}  // namespace velmox_dxf::reader::entities
