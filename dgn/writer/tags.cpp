// Attributes to tag elements (type 37).
#include <charconv>
#include <cmath>

#include "core/utf8.h"
#include "dgn/writer/state.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using model::Attribute;
using model::Entity;
using model::Value;

namespace {

constexpr double kTwo53 = 9007199254740992.0;

using velmox_core::utf8::scalar_count;

// The point a displayed tag's offset is measured from.
std::optional<model::Point3> anchor(const Entity& e) {
  // Kinds are tried in order and the first match wins. Polyline, face and polygon give their first
  // point only when they have one. An empty one, like any other kind (a group, say), gives
  // nullopt, and write_attributes then measures from the tag's own position.
  const auto& k = e.kind;
  if (const auto* p = k.get_if<model::Point>()) return p->position;
  if (const auto* l = k.get_if<model::Line>()) return l->start;
  if (const auto* c = k.get_if<model::Circle>()) return c->center;
  if (const auto* a = k.get_if<model::Arc>()) return a->center;
  if (const auto* el = k.get_if<model::Ellipse>()) return el->center;
  if (const auto* pl = k.get_if<model::Polyline>(); pl && !pl->vertices.empty())
    return pl->vertices.position(0);
  if (const auto* f = k.get_if<model::Face>(); f && !f->points.empty()) return f->points.front();
  if (const auto* pg = k.get_if<model::Polygon>(); pg && !pg->exterior.empty()) return pg->exterior.front();
  if (const auto* t = k.get_if<model::Text>()) return t->position;
  return std::nullopt;
}

}  // namespace

// Collects every (set, tag) pair for which some entity, at any depth of groups, holds an integer
// outside int32. write_attributes writes every integer value of such a pair as a real, so all
// values of the pair are written alike and not only the wide ones.
WideTags wide_integer_tags(std::span<const Entity> entities) {
  WideTags out;
  // An explicit stack instead of recursion, so deeply nested groups do not deepen the call stack.
  // Children are visited last first, which does not matter because `out` is a set.
  std::vector<const Entity*> todo;  // the entities of the groups under one top-level entity
  auto look = [&](const Entity& e) {
    for (const auto& a : e.attributes)
      if (const auto i = a.value.if_int(); i && (*i < INT32_MIN || *i > INT32_MAX)) out.emplace(a.set, a.tag);
    if (const auto* g = e.kind.get_if<model::Group>())
      for (const auto& c : g->children) todo.push_back(&c);
  };
  for (const auto& e : entities) {
    look(e);
    while (!todo.empty()) {
      const Entity* c = todo.back();
      todo.pop_back();
      look(*c);
    }
  }
  return out;
}

// The character count used to size an undisplayed box. Text counts Unicode scalars, integers count
// their decimal characters including a minus sign, and reals count their to_chars fixed form. For
// example, -42 gives 3 and 2.5 gives 3. Any other value, empty text, or a failed conversion counts
// as 1, so the box never has zero width.
std::uint64_t value_chars(const Value& v) {
  std::uint64_t n = 1;
  if (const auto s = v.if_text()) {
    n = scalar_count(*s);
  } else if (const auto i = v.if_int()) {
    n = std::to_string(*i).size();
  } else if (const auto d = v.if_real()) {
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    if (r.ec == std::errc{}) {
      // Shortest fixed form; an integral value has no fractional part.
      std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
      n = t.size();
    }
  }
  return n == 0 ? 1 : n;
}

// Writes one type 37 element per attribute of `e`, in attribute order, each with a fresh element
// ID. `level` is used unless the attribute names its own layer. `target`, when given, is the ID of
// the tagged element. The first error returns at once.
Status State::write_attributes(const Entity& e, std::optional<std::uint64_t> target, std::uint32_t level) {
  const double s = header.uor_per_master;
  for (const Attribute& original : e.attributes) {
    // A copy, so the wide-integer conversion below changes only what is written, never the entity.
    Attribute a = original;
    // Integers of a collected wide pair become reals. Magnitudes beyond 2^53 are refused, since
    // their double may differ from the integer; for example, 2^53+1 would round.
    if (const auto i = a.value.if_int(); i && wide_tags.contains({a.set, a.tag})) {
      const auto d = static_cast<double>(*i);
      if (*i < -(std::int64_t{1} << 53) || *i > (std::int64_t{1} << 53) || std::fabs(d) > kTwo53)
        return std::unexpected(Error::invalid(0, "DGN integer tag exceeds the exact double range"));
      a.value = Value::real(d);
    }
    // `tag` sees the converted value, so a wide pair is registered with a real type.
    auto ref = tables.tag(a);
    if (!ref) return std::unexpected(std::move(ref).error());
    auto id = tables.id();
    if (!id) return std::unexpected(std::move(id).error());
    Bytes value;
    // Integers go as 4 bytes of two's complement. One still outside int32 here, whose pair was not
    // collected into wide_tags, is refused. Values that are neither integer, real nor text leave
    // `value` empty.
    if (const auto i = a.value.if_int()) {
      if (*i < INT32_MIN || *i > INT32_MAX) return std::unexpected(Error::invalid(0, "DGN integer tag exceeds i32"));
      value.resize(4);
      (void)encode::u32_at(value, 0, static_cast<std::uint32_t>(static_cast<std::int32_t>(*i)));
    } else if (const auto d = a.value.if_real()) {
      value.resize(8);
      (void)encode::f64_at(value, 0, *d);
    } else if (const auto t = a.value.if_text()) {
      auto b = text_bytes(*t, true);
      if (!b) return std::unexpected(std::move(b).error());
      value = std::move(*b);
    }
    // The element's level and head's layer both follow the attribute's layer when it has one, else
    // the entity's.
    std::uint32_t tag_level = level;
    if (a.layer) {
      auto l = tables.level(a.layer, options.timestamp_ms);
      if (!l) return std::unexpected(std::move(l).error());
      tag_level = *l;
    }
    // A Point entity built only to carry symbology into make_header. Colour, line type, weight and
    // visibility come from `e`. The three keys of the first loop prefer the attribute's props over
    // the entity's; the second loop's keys come only from the attribute.
    Entity head;
    head.kind = model::Point{};
    if (a.layer) {
      head.layer = *a.layer;
    } else {
      head.layer = e.layer;
    }
    head.color = e.color;
    head.linetype = e.linetype;
    head.lineweight = e.lineweight;
    head.visible = e.visible;
    for (const char* key : {"dgn.color_index", "dgn.weight", "dgn.style"}) {
      if (const auto* v = a.props.find(key))
        head.props.set(key, *v);
      else if (const auto* ev = e.props.find(key))
        head.props.set(key, *ev);
    }
    for (const char* key : {"dgn.graphic_group", "dgn.properties", "dgn.type_flags"})
      if (const auto* v = a.props.find(key)) head.props.set(key, *v);
    auto r = make_header(37, 330 + value.size(), *id, tag_level, head);
    if (!r) return std::unexpected(std::move(r).error());
    // Invisible tags OR 0x80 into the word at 40, keeping its other bits, and write 3 rather than
    // 11 at 154.
    if (a.invisible) VELMOX_TRY(encode::u32_at(*r, 40, encode::get_u32(*r, 40) | 0x80u));
    VELMOX_TRY(encode::u16_at(*r, 152, 3));
    VELMOX_TRY(encode::u16_at(*r, 154, a.invisible ? 3 : 11));
    VELMOX_TRY(encode::u16_at(*r, 208, ref->tag_id));
    VELMOX_TRY(encode::u16_at(*r, 210, ref->value_type));
    if (value.size() > UINT32_MAX) return std::unexpected(Error::limit("DGN tag value"));
    VELMOX_TRY(encode::u32_at(*r, 312, static_cast<std::uint32_t>(value.size())));
    VELMOX_TRY(encode::put(*r, 320, value));
    // An undisplayed tag stores only its position, or the origin if it has none, with an empty
    // range.
    if (!a.display) {
      auto p = encode::coordinate_3d(a.position.value_or(model::Point3{}), header);
      if (!p) return std::unexpected(std::move(p).error());
      VELMOX_TRY(encode::point(*r, 160, *p, true));
      VELMOX_TRY(encode::put_range(*r, {0, 0, 0}, {0, 0, 0}));
    } else {
      const auto& d = *a.display;
      if (!a.position) return std::unexpected(Error::invalid(0, "displayed DGN tag needs a position"));
      if (!std::isfinite(d.height) || d.height <= 0 || !std::isfinite(d.width) || d.width <= 0 ||
          !std::isfinite(d.rotation))
        return std::unexpected(Error::invalid(0, "invalid DGN tag text size or rotation"));
      auto p = encode::coordinate_3d(*a.position, header);
      if (!p) return std::unexpected(std::move(p).error());
      auto an = encode::coordinate_3d(anchor(e).value_or(*a.position), header);
      if (!an) return std::unexpected(std::move(an).error());
      // The tag's place is the anchor (160) plus the offset (184), as it is read.
      VELMOX_TRY(encode::point(*r, 160, *an, true));
      // The offset is position minus anchor, so a reader adding them gets the position back. For
      // example, a line starting at (1,2,0) with its tag at (4,6,0) stores offset (3,4,0), in
      // UORs. With no anchor the offset is zero.
      VELMOX_TRY(encode::point(*r, 184, {(*p)[0] - (*an)[0], (*p)[1] - (*an)[1], (*p)[2] - (*an)[2]}, true));
      if (!a.invisible) VELMOX_TRY(encode::u32_at(*r, 212, 0x02000000u));
      VELMOX_TRY(encode::f64_at(*r, 240, d.width * s / 0.006));
      VELMOX_TRY(encode::f64_at(*r, 248, d.height * s / 0.006));
      const double rot = d.rotation;
      // The rotation is written as the quaternion (cos(rot/2), 0, 0, -sin(rot/2)), a turn of -rot
      // about z. Zero is written as (-1, 0, 0, 0), which is the negated identity and so also no
      // turn.
      const double q[4] = {rot == 0.0 ? -1.0 : std::cos(rot / 2), 0.0, 0.0, rot == 0.0 ? 0.0 : -std::sin(rot / 2)};
      for (int k = 0; k < 4; ++k) VELMOX_TRY(encode::f64_at(*r, 256 + 8 * k, q[k]));
      auto font = tables.tag_font(a.props, d.style);
      if (!font) return std::unexpected(std::move(font).error());
      VELMOX_TRY(encode::u32_at(*r, 300, *font));
      auto j = text::justification_code(a.props, d.halign, d.valign);
      if (!j) return std::unexpected(std::move(j).error());
      VELMOX_TRY(encode::u32_at(*r, 304, j->code));
      if (a.invisible) {
        VELMOX_TRY(encode::put_range(*r, {0, 0, 0}, {0, 0, 0}));
      } else {
        // The box length is the character count times the width, unless dgn.text_length holds a
        // finite positive real. An integer there is ignored on this path.
        double len = static_cast<double>(value_chars(a.value)) * d.width;
        if (const auto* tl = a.props.find("dgn.text_length"))
          if (const auto dv = tl->if_real(); dv && std::isfinite(*dv) && *dv > 0) len = *dv;
        const double ls = len * s, hs = d.height * s, c = std::cos(rot), sn = std::sin(rot);
        std::vector<encode::Uor> corners;
        for (auto [px, py] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
          // Each corner is offset from the position by -fx of the length and by twice (py - fy) of
          // the height, then turned by rot in the xy plane. For baseline text (fy = 0) the height
          // offsets are 0 and 2·hs; for top text (fy = 1) they are -2·hs and 0.
          const double lx = (px - j->fx) * ls, ly = 2 * (py - j->fy) * hs;
          corners.push_back({(*p)[0] + lx * c - ly * sn, (*p)[1] + lx * sn + ly * c, (*p)[2]});
        }
        VELMOX_TRY(encode::range(*r, corners));
      }
    }
    // Every tag gets a type 10007 dependency on its set's record ID. A target link is appended
    // only when there is a target.
    Bytes links = encode::dependency(10007, ref->set_id);
    // A stand-alone tag has no target: a link to element 0 would be read as
    // a tag whose element is missing.
    if (target) {
      const Bytes tgt = encode::tag_target_dependency(*target);
      links.insert(links.end(), tgt.begin(), tgt.end());
    }
    auto done = encode::finish_aligned(std::move(*r), links, 2);
    if (!done) return std::unexpected(std::move(done).error());
    VELMOX_TRY(add(std::move(*done), true));
  }
  return {};
}

}  // namespace velmox_dgn::writer
