// Entities to geometry elements: lines, line strings, shapes, ellipses,
// arcs, complex chains and shapes, cells.
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "core/geom.h"
#include "core/polygon.h"
#include "dgn/writer/state.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using model::Entity;
using model::Point3;
using model::Vec3;

namespace {

using velmox_core::geom_ops::kTwoPi;
using velmox_core::geom_ops::cross;
using velmox_core::geom_ops::dot;
using velmox_core::geom_ops::length;
Vec3 scaled(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
Vec3 neg(const Vec3& v) { return {-v.x, -v.y, -v.z}; }
// Accepts a normal only when its length is finite and above 1e-300, so a zero vector or one with a
// NaN or infinite component fails. The Circle and Arc paths test their normal with it before
// taking axes from it.
bool valid_normal(const Vec3& n) {
  const double l = length(n);
  return std::isfinite(l) && l > 1e-300;
}

// A child entity of a group: layer, colour, linetype, line weight and
// visibility of the parent, with the properties the children table names.
Entity child_of(const Entity& e, model::EntityKind kind) {
  // The child copies the parent's layer, colour, linetype, weight and visibility and only the
  // three symbology properties listed below. Any other property, such as dgn.hole, and the
  // parent's attributes stay behind, and the child has no ID of its own.
  Entity c;
  c.layer = e.layer;
  c.color = e.color;
  c.linetype = e.linetype;
  c.lineweight = e.lineweight;
  c.visible = e.visible;
  c.kind = std::move(kind);
  for (const char* key : {"dgn.color_index", "dgn.weight", "dgn.style"})
    if (const auto* v = e.props.find(key)) c.props.set(key, *v);
  return c;
}

}  // namespace

// Turns each vertex-to-next step into a Line (zero bulge) or an Arc (nonzero bulge) in the plane
// of `normal`. A closed list also steps from the last vertex back to the first.
Result<std::vector<Entity>> polyline::segments(const Entity& e, const model::VertexList& vs, bool closed,
                                               const Vec3& normal) {
  const double nl = length(normal);
  if (!std::isfinite(nl) || nl <= 1e-300) return std::unexpected(Error::invalid(0, "invalid bulge plane normal"));
  if (vs.size() < 2) return std::unexpected(Error::invalid(0, "bulged polyline requires two vertices"));
  const Vec3 n = scaled(normal, 1.0 / nl);
  std::vector<Entity> out;
  // A closed list of n vertices gives n segments and an open one n − 1. The size test above keeps
  // `vs.size() - 1` from wrapping.
  const std::size_t count = closed ? vs.size() : vs.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const Point3 a = vs.position(i), b = vs.position((i + 1) % vs.size());
    const double bulge = vs.bulge(i);
    for (double v : {a.x, a.y, a.z, b.x, b.y, b.z, bulge})
      if (!std::isfinite(v)) return std::unexpected(Error::invalid(0, "non-finite polyline segment"));
    if (bulge == 0.0) {
      // A straight segment whose ends are equal is dropped rather than written as a zero-length
      // line.
      if (a == b) continue;
      out.push_back(child_of(e, model::Line{a, b}));
      continue;
    }
    const Vec3 d{b.x - a.x, b.y - a.y, b.z - a.z};
    const double l = length(d);
    // The chord must lie in the plane: its component along the unit normal may be at most 1e-9 of
    // its length.
    if (l == 0.0 || !std::isfinite(l) || std::fabs(dot(n, d)) > l * 1e-9)
      return std::unexpected(Error::invalid(0, "degenerate or out-of-plane bulge chord"));
    // Radius and signed distance from the chord midpoint to the centre. For example, chord l = 2
    // and bulge 0.5 give r = 2·1.25/2 = 1.25 and h = 2·0.75/2 = 0.75, and indeed √(1.25² − 1²) =
    // 0.75. Bulge 1 gives r = 1 and h = 0, a semicircle centred on the midpoint.
    const double r = l * (1 + bulge * bulge) / (4 * std::fabs(bulge));
    const double h = l * (1 - bulge * bulge) / (4 * bulge);
    // Unit vector in the plane, at right angles to the chord. With a positive bulge below 1, h > 0
    // puts the centre on this side. A bulge above 1 makes h negative, which gives more than half a
    // circle.
    const Vec3 side = scaled(cross(n, d), 1.0 / l);
    const Point3 c{a.x + d.x / 2 + h * side.x, a.y + d.y / 2 + h * side.y, a.z + d.z / 2 + h * side.z};
    if (!std::isfinite(r) || !std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z))
      return std::unexpected(Error::invalid(0, "bulge arc overflow"));
    // A negative bulge turns clockwise about n. The arc is written about −n instead, so that its
    // sweep stays positive and runs counterclockwise from a.
    const Vec3 an = bulge > 0 ? n : neg(n);
    const auto axes = velmox_core::geom_ops::arbitrary_axes(an);
    const Vec3 rel{a.x - c.x, a.y - c.y, a.z - c.z};
    // The start angle is a's direction from the centre, measured in the axes of `an`. The end is
    // start + 4·atan|bulge|; bulge 0.5 gives 1.8546 rad, which matches 2·asin(1/1.25).
    const double start = std::atan2(dot(axes.y, rel), dot(axes.x, rel));
    model::Arc arc;
    arc.center = c;
    arc.radius = r;
    arc.start_angle = start;
    arc.end_angle = start + 4 * std::atan(std::fabs(bulge));
    arc.normal = an;
    out.push_back(child_of(e, std::move(arc)));
  }
  return out;
}

// Writes a line string (type 4) or a shape (type 6). The vertex count goes at 104 and the points
// start at 112, 16 or 24 bytes apart, followed by the range of all vertices.
Result<Bytes> State::points(const Entity& e, std::uint64_t id, std::uint32_t level, std::uint32_t bits,
                            std::span<const Point3> pts, bool closed) {
  if (pts.size() < (closed ? 3u : 2u)) return std::unexpected(Error::invalid(0, "too few DGN vertices"));
  // The ends are compared exactly. A closed triangle given as three distinct points gets a fourth
  // vertex that repeats the first, so n = 4.
  const bool add_closing = closed && !(pts.back().x == pts.front().x && pts.back().y == pts.front().y &&
                                       pts.back().z == pts.front().z);
  const std::uint64_t n = pts.size() + (add_closing ? 1 : 0);
  // The running total saturates at UINT64_MAX instead of wrapping, so the total-vertex limit still
  // trips after an overflow.
  vertices = vertices > UINT64_MAX - n ? UINT64_MAX : vertices + n;
  if (n > options.limits.max_vertices || vertices > options.limits.max_total_vertices)
    return std::unexpected(Error::limit("DGN output vertices"));
  // Most vertex lists are short: their coordinates stay on the stack.
  std::array<encode::Uor, 32> few;
  std::vector<encode::Uor> many;
  // Lists of up to 32 vertices use `few`; only longer ones allocate.
  if (n > few.size()) many.resize(static_cast<std::size_t>(n));
  const std::span<encode::Uor> uor =
      n > few.size() ? std::span<encode::Uor>(many) : std::span<encode::Uor>(few).first(static_cast<std::size_t>(n));
  std::size_t count = 0;
  for (const auto& p : pts) {
    auto c = encode::coordinate(p, header);
    if (!c) return std::unexpected(std::move(c).error());
    uor[count++] = *c;
  }
  // The closing vertex copies the first UOR, so the two ends match bit for bit.
  if (add_closing) uor[count++] = uor.front();
  const std::size_t stride = header.is_3d ? 24 : 16;
  // Example: a closed 3D triangle has n = 4, giving 112 + 4·24 = 208 bytes before linkages.
  auto r = make_header(bits | (closed ? 6u : 4u), 112 + static_cast<std::size_t>(n) * stride, id, level, e);
  if (!r) return r;
  VELMOX_TRY(encode::u32_at(*r, 104, static_cast<std::uint32_t>(n)));
  for (std::size_t i = 0; i < uor.size(); ++i) VELMOX_TRY(encode::point(*r, 112 + i * stride, uor[i], header.is_3d));
  VELMOX_TRY(encode::range(*r, uor));
  return r;
}

// Writes an ellipse (type 15) or an arc (type 16). The arc's start and sweep go at 104 and 112,
// which moves the radii, rotation and centre from base 104 to base 120. The centre follows the
// rotation: at base+48 in 3D and base+24 in 2D. This gives sizes of 144, 176, 160 and 192 bytes.
Result<Bytes> State::ellipse(const Entity& e, std::uint64_t id, std::uint32_t level, std::uint32_t bits,
                             double primary, double secondary, const Point3& centre, const Vec3& x, const Vec3& y,
                             const Vec3& z, std::optional<std::pair<double, double>> sweep) {
  if (!std::isfinite(primary) || !std::isfinite(secondary) || primary <= 0 || secondary <= 0)
    return std::unexpected(Error::invalid(0, "invalid DGN ellipse radii"));
  auto c = encode::coordinate(centre, header);
  if (!c) return std::unexpected(std::move(c).error());
  const bool is3 = header.is_3d;
  const bool arc = sweep.has_value();
  const std::size_t size = arc ? (is3 ? 192 : 160) : (is3 ? 176 : 144);
  auto r = make_header(bits | (arc ? 16u : 15u), size, id, level, e);
  if (!r) return r;
  const std::size_t base = arc ? 120 : 104;
  if (arc) {
    VELMOX_TRY(encode::f64_at(*r, 104, sweep->first));
    VELMOX_TRY(encode::f64_at(*r, 112, sweep->second));
  }
  // Radii are lengths, so they take the UOR scale but not the global origin.
  const double s = header.uor_per_master;
  VELMOX_TRY(encode::f64_at(*r, base, primary * s));
  VELMOX_TRY(encode::f64_at(*r, base + 8, secondary * s));
  VELMOX_TRY(encode::rotation(*r, base + 16, x, y, z, is3));
  VELMOX_TRY(encode::point(*r, base + (is3 ? 48 : 24), *c, is3));
  // Along each world axis the ellipse reaches hypot(primary·xᵢ, secondary·yᵢ) from its centre. The
  // range is that of the whole ellipse, even for an arc. Example: a circle of radius 2 in the XY
  // plane gives hx = hy = 2 and hz = 0.
  const double hx = std::hypot(primary * x.x, secondary * y.x), hy = std::hypot(primary * x.y, secondary * y.y),
               hz = std::hypot(primary * x.z, secondary * y.z);
  auto lo = encode::coordinate({centre.x - hx, centre.y - hy, centre.z - hz}, header);
  if (!lo) return std::unexpected(std::move(lo).error());
  auto hi = encode::coordinate({centre.x + hx, centre.y + hy, centre.z + hz}, header);
  if (!hi) return std::unexpected(std::move(hi).error());
  const encode::Uor corners[2] = {*lo, *hi};
  VELMOX_TRY(encode::range(*r, corners));
  return r;
}

// Writes only a group's header: type 12 (complex chain), 14 (complex shape) or 2 (cell), with the
// child count at 104. The header's range stays open until `close_group`, after `entity` has
// written the children.
Status State::group(const Entity& e, std::uint64_t id, std::uint32_t level, std::uint32_t bits, std::uint32_t depth,
                    std::vector<Entity> made, std::span<const Entity> children, model::GroupKind kind,
                    const std::optional<std::string>& name, std::vector<OpenGroup>& open) {
  // Children made here (bulge segments, rings, mesh faces) take the place of the borrowed span and
  // travel with the group.
  if (!made.empty()) children = made;
  if (children.size() > options.limits.max_objects) return std::unexpected(Error::limit("DGN group children"));
  const bool cell = kind != model::GroupKind::ComplexChain && kind != model::GroupKind::ComplexShape;
  const std::uint32_t type = kind == model::GroupKind::ComplexChain ? 12u : kind == model::GroupKind::ComplexShape ? 14u : 2u;
  const bool is3 = header.is_3d;
  auto r = make_header(bits | type | 0x20000000u, cell ? (is3 ? 256 : 192) : 112, id, level, e);
  if (!r) return std::unexpected(std::move(r).error());
  VELMOX_TRY(encode::u32_at(*r, 104, static_cast<std::uint32_t>(children.size())));
  if (cell) {
    VELMOX_TRY(encode::u32_at(*r, 108, 1));
    // Identity transformation: 2D a 2 x 2 matrix at 144, 3D a 3 x 3 at 160.
    if (is3) {
      // Diagonal entries 0, 4 and 8 of a row-major 3 × 3 matrix of doubles, at 160, 192 and 224.
      // In 2D, entries 0 and 3 of a 2 × 2 matrix sit at 144 and 168.
      for (int k = 0; k < 3; ++k) VELMOX_TRY(encode::f64_at(*r, 160 + 8 * (4 * k), 1.0));
    } else {
      VELMOX_TRY(encode::f64_at(*r, 144, 1.0));
      VELMOX_TRY(encode::f64_at(*r, 168, 1.0));
    }
  }
  auto link = encode::name_link(name);
  if (!link) return std::unexpected(std::move(link).error());
  auto done = encode::finish_aligned(std::move(*r), *link, 8);
  if (!done) return std::unexpected(std::move(done).error());
  VELMOX_TRY(add(std::move(*done), false));
  // A vector keeps its buffer when moved, so a span over `made` stays valid
  // as the group moves, also when `open` grows (it moves, never copies).
  static_assert(std::is_nothrow_move_constructible_v<OpenGroup>);
  OpenGroup g;
  g.entity = &e;
  g.made = std::move(made);
  g.children = children;
  // Index of the header just added to `graphic`. `close_group` patches the range there.
  g.at = graphic.size() - 1;
  g.id = id;
  g.level = level;
  g.depth = depth;
  g.cell = cell;
  open.push_back(std::move(g));
  return {};
}

// Widens the group's box by one record's range; the first record taken sets the box outright. A
// record whose range does not read fails with `absolute_range`'s error.
Status State::OpenGroup::take(const Bytes& record) {
  auto rr = encode::absolute_range(record);
  if (!rr) return std::unexpected(std::move(rr).error());
  for (int k = 0; k < 3; ++k) {
    lo[k] = any ? std::min(lo[k], rr->first[k]) : rr->first[k];
    hi[k] = any ? std::max(hi[k], rr->second[k]) : rr->second[k];
  }
  any = true;
  return {};
}

// Writes the finished box into the header's range. A cell also gets its low and high corners as
// doubles from 112, and its high corner from 136 (3D) or 128 (2D). The group's tags come last,
// after its children.
Status State::close_group(const OpenGroup& g) {
  VELMOX_TRY(encode::put_range(graphic[g.at], g.lo, g.hi));
  if (g.cell) {
    const bool is3 = header.is_3d;
    for (int k = 0; k < 3; ++k) {
      VELMOX_TRY(encode::f64_at(graphic[g.at], 112 + 8 * k, static_cast<double>(g.lo[k])));
      VELMOX_TRY(encode::f64_at(graphic[g.at], (is3 ? 136 : 128) + 8 * k, static_cast<double>(g.hi[k])));
    }
  }
  return write_attributes(*g.entity, g.id, g.level);
}

// Groups are written with an explicit stack, so that nesting costs heap, not
// call depth: a group's header first, then its children in order, then its
// range and its tags. A group's box grows as its children are done, a child
// group's by its own header, so each record is measured once.
Status State::entity(const Entity& e, std::uint32_t depth, bool component) {
  std::vector<OpenGroup> open;
  VELMOX_TRY(element(e, depth, component, open));
  while (!open.empty()) {
    // `g` is not used after `element` returns, because a child group pushed onto `open` can
    // reallocate it. `open.back()` is read again instead.
    if (OpenGroup& g = open.back(); g.next < g.children.size()) {
      const Entity& child = g.children[g.next++];
      const std::size_t records = graphic.size(), groups = open.size();
      VELMOX_TRY(element(child, g.depth + 1, true, open));  // may grow `open`
      // A child that opened no group is folded record by record. A child group is folded once, by
      // its patched header, when it closes (below).
      if (open.size() == groups)
        for (std::size_t i = records; i < graphic.size(); ++i) VELMOX_TRY(open.back().take(graphic[i]));
      continue;
    }
    VELMOX_TRY(close_group(open.back()));
    const std::size_t at = open.back().at;
    open.pop_back();
    // The closed group's header now holds its final range, so the parent takes that box in one
    // step.
    if (!open.empty()) VELMOX_TRY(open.back().take(graphic[at]));
  }
  return {};
}

Status State::element(const Entity& e, std::uint32_t depth, bool component, std::vector<OpenGroup>& open) {
  // Each call counts one entity, children included, so the object limit covers the whole tree.
  if (depth >= options.limits.max_depth || entities >= options.limits.max_objects)
    return std::unexpected(Error::limit("DGN output depth/objects"));
  ++entities;
  auto level = level_of(e);
  if (!level) return std::unexpected(std::move(level).error());
  const std::uint32_t bits = component ? 0x40000000u : 0u;
  const auto& k = e.kind;
  // A standalone tag writes only its one attribute, with no element ID.
  if (const auto* u = k.get_if<model::Unknown>(); u && u->type_name == "dgn.type_37") {
    if (e.attributes.size() != 1)
      return std::unexpected(Error::invalid(0, "standalone DGN tag requires exactly one attribute"));
    return write_attributes(e, std::nullopt, *level);
  }
  if (k.holds<model::Image>()) {
    if (!e.id) return new_raster(e, *level, component);
    auto f = preserved.frame(e, component);
    if (!f) return std::unexpected(std::move(f).error());
    VELMOX_TRY(add(std::move(f->second), false));
    return write_attributes(e, f->first, *level);
  }
  // The ID is taken only after the tag and image cases, which need none.
  auto id = tables.id();
  if (!id) return std::unexpected(std::move(id).error());
  const bool is3 = header.is_3d;
  Result<Bytes> rec = Bytes{};  // every kind below sets it or returns
  Bytes linkages;

  // A line is made in `plain` where it can be (see `plain_line`), else in
  // `rec` itself.
  // A top-level line is made straight in the open page where it fits there
  // (`placed`), else in `plain` where it can be (see `plain_line`), else in
  // `rec` itself.
  std::array<std::uint8_t, 152> plain;
  std::size_t plain_size = 0;
  bool placed = false;
  const bool top = depth == 0 && !component;
  // `line_coordinates` tests both ends in one branch. On failure the two `coordinate` calls run
  // only to return the right error.
  auto line = [&](const Point3& a, const Point3& b) -> Status {
    encode::Uor ua, ub;
    if (!encode::line_coordinates(a, b, header, ua, ub)) [[unlikely]] {
      auto ca = encode::coordinate(a, header);
      if (!ca) return std::unexpected(std::move(ca).error());
      auto cb = encode::coordinate(b, header);
      if (!cb) return std::unexpected(std::move(cb).error());
      ua = *ca;
      ub = *cb;
    }
    // Only an entity with no properties takes the fast paths, so no hole flag is ever needed
    // there.
    if (const std::size_t size = is3 ? 152 : 136; e.props.empty()) {
      encode::Corner low, high;
      // Direct placement is tried only for a top-level line and only while `graphic` holds no
      // record. If `room` or `plain_line` fails, the line falls through to `plain`.
      if (top && direct && graphic.empty()) {
        if (std::uint8_t* at = direct->room(size);
            at && plain_line(at, size, bits | 3u, *id, *level, e, ua, ub, low, high)) {
          VELMOX_TRY(charge(size));
          direct->place({at, size}, &low, &high);
          graphic_base = direct->taken();
          placed = true;
          return {};
        }
      }
      // `plain` is not initialised, and `plain_line` is given a zeroed buffer of exactly the
      // record's size.
      std::memset(plain.data(), 0, size);
      if (plain_line(plain.data(), size, bits | 3u, *id, *level, e, ua, ub, low, high)) {
        plain_size = size;
        return {};
      }
    }
    // The general path builds the line in `rec`: header, start at 104, end at 128 (3D) or 120
    // (2D), then the range.
    Bytes& r = *rec;
    r = spare_record();
    VELMOX_TRY(make_header_into(r, bits | 3u, is3 ? 152 : 136, *id, *level, e));
    VELMOX_TRY(encode::point(r, 104, ua, is3));
    VELMOX_TRY(encode::point(r, is3 ? 128 : 120, ub, is3));
    const encode::Uor pts[2] = {ua, ub};
    return encode::range(r, pts);
  };
  // The group's tags follow its children: `entity` writes them on closing it.
  auto as_group = [&](std::vector<Entity> made, std::span<const Entity> children, model::GroupKind gk,
                      const std::optional<std::string>& name) -> Status {
    return group(e, *id, *level, bits, depth, std::move(made), children, gk, name, open);
  };

  if (const auto* l = k.get_if<model::Line>()) {
    VELMOX_TRY(line(l->start, l->end));
  } else if (const auto* p = k.get_if<model::Point>()) {
    // A point is written as a line whose two ends are equal.
    VELMOX_TRY(line(p->position, p->position));
  } else if (const auto* pl = k.get_if<model::Polyline>()) {
    bool bulged = false;
    for (const model::Vertex v : pl->vertices) {
      // Written as a negated equality so that a NaN width is rejected too.
      if (!(v.start_width == 0.0) || !(v.end_width == 0.0))
        return std::unexpected(Error::unsupported("DGN polyline widths require explicit conversion"));
      if (v.bulge != 0.0) bulged = true;
    }
    // Any nonzero bulge turns the whole polyline into a complex chain or complex shape of lines
    // and arcs. Otherwise it becomes a single line string or shape.
    if (bulged) {
      auto children = polyline::segments(e, pl->vertices, pl->closed, pl->normal);
      if (!children) return std::unexpected(std::move(children).error());
      return as_group(std::move(*children), {},
                      pl->closed ? model::GroupKind::ComplexShape : model::GroupKind::ComplexChain, std::nullopt);
    }
    rec = points(e, *id, *level, bits, pl->vertices.positions(), pl->closed);
  } else if (const auto* c = k.get_if<model::Circle>()) {
    if (!valid_normal(c->normal)) return std::unexpected(Error::invalid(0, "invalid normal"));
    const auto ax = velmox_core::geom_ops::arbitrary_axes(c->normal);
    rec = ellipse(e, *id, *level, bits, c->radius, c->radius, c->center, ax.x, ax.y, ax.z, std::nullopt);
  } else if (const auto* a = k.get_if<model::Arc>()) {
    if (!valid_normal(a->normal)) return std::unexpected(Error::invalid(0, "invalid normal"));
    auto ax = velmox_core::geom_ops::arbitrary_axes(a->normal);
    // The sweep is brought into [0, 2π). For example, start 350° and end 10° give fmod(−340°) +
    // 360° = 20°. Equal angles give a full circle.
    double sweep = std::fmod(a->end_angle - a->start_angle, kTwoPi);
    if (sweep < 0) sweep += kTwoPi;
    if (sweep < 1e-12) sweep = kTwoPi;
    double start = a->start_angle;
    // In a 2D model a downward normal is flipped to point up. Negating y together with the start
    // and sweep traces the same points, since x·cosθ + y·sinθ = x·cos(−θ) + (−y)·sin(−θ).
    if (!is3 && ax.z.z < -0.999999) {
      ax.y = neg(ax.y);
      ax.z = neg(ax.z);
      start = -start;
      sweep = -sweep;
    }
    rec = ellipse(e, *id, *level, bits, a->radius, a->radius, a->center, ax.x, ax.y, ax.z, std::pair{start, sweep});
  } else if (const auto* el = k.get_if<model::Ellipse>()) {
    const double nl = length(el->normal);
    if (!std::isfinite(nl) || nl <= 1e-300) return std::unexpected(Error::invalid(0, "zero ellipse normal"));
    const Vec3 n = scaled(el->normal, 1 / nl);
    const double ml = length(el->major_axis);
    if (!std::isfinite(ml) || ml <= 1e-300) return std::unexpected(Error::invalid(0, "zero ellipse axis"));
    const Vec3 x = scaled(el->major_axis, 1 / ml);
    // The major axis must be perpendicular to the normal to within 1e-9 after both are made unit
    // length. y = n × x then completes a right-handed frame.
    if (std::fabs(dot(n, x)) > 1e-9) return std::unexpected(Error::invalid(0, "ellipse major axis is not in plane"));
    const Vec3 y = cross(n, x);
    std::optional<std::pair<double, double>> sw;
    // Only a parameter span that differs from 2π by more than 1e-12 is written as an arc. Its
    // sweep is the raw difference, not normalised.
    if (std::fabs(el->end_param - el->start_param - kTwoPi) > 1e-12)
      sw = std::pair{el->start_param, el->end_param - el->start_param};
    rec = ellipse(e, *id, *level, bits, ml, el->ratio * ml, el->center, x, y, n, sw);
  } else if (const auto* t = k.get_if<model::Text>()) {
    // `text_element` may add linkages, which are appended when the record is finished below.
    rec = text_element(e, *t, *id, *level, bits, linkages);
  } else if (const auto* f = k.get_if<model::Face>()) {
    rec = points(e, *id, *level, bits, f->points, true);
  } else if (const auto* pg = k.get_if<model::Polygon>()) {
    std::uint64_t budget = 20000000;
    VELMOX_TRY(velmox_core::polygon::validate(pg->exterior, pg->interiors, options.planarity_tolerance, 1e-6, budget));
    // A polygon with holes becomes a cell of closed rings. The holes carry dgn.hole, which later
    // sets bit 0x8000 of the word at offset 40 in the ring's own record.
    if (pg->interiors.empty()) {
      rec = points(e, *id, *level, bits, pg->exterior, true);
    } else {
      std::vector<Entity> children;
      auto ring = [&](const std::vector<Point3>& pts, bool hole) {
        model::Polyline p;
        p.vertices.reserve(pts.size());
        for (const auto& q : pts) p.vertices.emplace_back(q);
        p.closed = true;
        Entity c = child_of(e, std::move(p));
        if (hole) c.props.set("dgn.hole", model::Value::boolean(true));
        children.push_back(std::move(c));
      };
      ring(pg->exterior, false);
      for (const auto& in : pg->interiors) ring(in, true);
      return as_group(std::move(children), {}, model::GroupKind::Cell, std::nullopt);
    }
  } else if (const auto* m = k.get_if<model::Mesh>()) {
    std::vector<Entity> children;
    for (const auto& face : m->faces) {
      model::Face f;
      for (auto idx : face) {
        if (idx >= m->vertices.size()) return std::unexpected(Error::invalid(0, "mesh index outside vertex array"));
        f.points.push_back(m->vertices[idx]);
      }
      f.filled = true;
      // Mesh faces copy only the layer and colour, not the rest of what `child_of` carries. Each
      // one becomes a filled face.
      Entity c;
      c.layer = e.layer;
      c.color = e.color;
      c.kind = std::move(f);
      children.push_back(std::move(c));
    }
    return as_group(std::move(children), {}, model::GroupKind::Cell, std::nullopt);
  } else if (const auto* g = k.get_if<model::Group>()) {
    // An existing group's children are borrowed, not copied. The group entity must outlive the
    // writing of its children.
    return as_group({}, g->children, g->group_kind, g->name);
  } else {
    return std::unexpected(Error::unsupported("DGN V8 writer: " + std::string(e.kind.type_name()) +
                                              " requires explicit conversion"));
  }
  // A placed line is already in the page; only its attributes remain, and only if it has any.
  if (placed) return e.attributes.empty() ? Status{} : write_attributes(e, *id, *level);
  if (plain_size != 0) {
    // Made whole: no properties, so no hole flag.
    VELMOX_TRY(add_made(std::span(plain).first(plain_size), top));
    return e.attributes.empty() ? Status{} : write_attributes(e, *id, *level);
  }
  // Errors from `points`, `ellipse` and `text_element` surface here, after the fast-path returns.
  if (!rec) return std::unexpected(std::move(rec).error());
  if (const auto* h = e.props.empty() ? nullptr : e.props.find("dgn.hole"); h && h->if_bool() && h->as_bool())
    VELMOX_TRY(encode::u32_at(*rec, 40, encode::get_u32(*rec, 40) | 0x8000u));
  // Linkages are appended and the record is padded to 8 bytes before it is added, followed by the
  // element's attributes.
  VELMOX_TRY(encode::finish_aligned_into(*rec, linkages, 8));
  VELMOX_TRY(add(std::move(*rec), false));
  return write_attributes(e, *id, *level);
}

}  // namespace velmox_dgn::writer
