// V8 element header and data by type.
#include "dgn/v8/decode.h"

#include <array>
#include <cmath>
#include <tuple>
#include <variant>

#include "core/byte_cursor.h"
#include "core/hex.h"
#include "dgn/linkage.h"
#include "dgn/text.h"

namespace velmox_dgn::v8 {

namespace el = velmox_dgn::element;
using Span = std::span<const std::uint8_t>;

namespace {

// Offset where each type's own data starts, after the element and display headers. decode_into
// reads the display header only when the element holds at least this many bytes, so its reads up
// to offset 103 can be dereferenced unchecked.
constexpr std::size_t kBodyStart = 104;

using velmox_core::hex::number;
using velmox_core::peek_le;

// A decoding step's value or its problem text.
template <class T>
using Got = std::expected<T, std::string>;

// Reads one element's fields at fixed offsets for decode_data. Numeric reads go through body, so
// an offset past the body length reads as absent instead of reaching the linkages; text, tag
// values and font names are sliced from all instead.
struct Decoder {
  Span all;   // the whole element
  Span body;  // its first min(2A, length) bytes
  bool is_3d = false;
  const velmox_core::Limits& limits;
  const velmox_core::encoding::Encoding& enc;

  // Absent when the eight bytes at o lie outside the body or hold NaN or an infinity, so callers
  // treat a non-finite value like a truncated element.
  std::optional<double> f64(std::size_t o) const {
    auto v = peek_le<double>(body, o);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  }
  // Zero for a word past the body, so optional trailing fields decode as zero instead of failing.
  template <class T>
  T word_or_zero(std::size_t o) const {
    return peek_le<T>(body, o).value_or(T{});
  }
  Got<double> value(std::size_t o) const {
    if (auto v = f64(o)) return *v;
    return std::unexpected("value at 0x" + number(o) + " missing or not finite");
  }
  // 2D points take two doubles and get z 0, 3D points take three; a 2D point at 104 reads bytes
  // 104 to 119.
  Got<Point3> pt(std::size_t o) const {
    auto x = f64(o), y = f64(o + 8);
    auto z = is_3d ? f64(o + 16) : std::optional<double>(0.0);
    if (!x || !y || !z) return std::unexpected("point at 0x" + number(o) + " missing or not finite");
    return Point3{*x, *y, *z};
  }
  // 3D rotation is a quaternion of four doubles from o, 2D one angle at o; a missing quaternion
  // part fails with kShort rather than naming its offset.
  Got<el::Rotation> rotation(std::size_t o) const {
    if (is_3d) {
      std::array<double, 4> q{};
      for (std::size_t i = 0; i < 4; ++i) {
        auto v = f64(o + 8 * i);
        if (!v) return std::unexpected(std::string(kShort));
        q[i] = *v;
      }
      return el::Rotation{el::Rotation::Quaternion{q}};
    }
    auto a = value(o);
    if (!a) return std::unexpected(a.error());
    return el::Rotation{el::Rotation::Angle{*a}};
  }
  std::size_t point_size() const { return is_3d ? 24 : 16; }
  // Count at 104, vertices from 112; fails below min, above limits.max_vertices, or when they do
  // not fit. The fit test is done in 64 bits so a large count times 24 cannot wrap; three 2D
  // points need 112 + 3 * 16 = 160 body bytes.
  Got<std::vector<Point3>> points(std::uint32_t min) const {
    if (body.size() < 108) return std::unexpected(std::string(kShort));
    const std::uint32_t n = word_or_zero<std::uint32_t>(104);
    if (n < min) return std::unexpected(std::to_string(n) + " points, at least " + std::to_string(min) + " required");
    if (n > limits.max_vertices) return std::unexpected(std::to_string(n) + " points exceed the vertex limit");
    if (112 + std::uint64_t{n} * point_size() > body.size())
      return std::unexpected(std::to_string(n) + " points do not fit in " + std::to_string(body.size()) + " bytes");
    // Every point is within the body (checked above): read in place.
    const std::size_t step = point_size();
    // Every offset was proved inside the body, so only a non-finite coordinate can still fail,
    // reported with that point's offset.
    std::vector<Point3> out(n);
    const std::uint8_t* at = body.data() + 112;
    for (std::uint32_t i = 0; i < n; ++i, at += step) {
      Point3& p = out[i];
      p.x = velmox_core::detail::load_le<double>(at);
      p.y = velmox_core::detail::load_le<double>(at + 8);
      p.z = is_3d ? velmox_core::detail::load_le<double>(at + 16) : 0.0;
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return std::unexpected("point at 0x" + number(112 + i * step) + " missing or not finite");
    }
    return out;
  }
  // 192 bytes is the end of the 2D layout: range 112 to 143, four matrix entries 144 to 175,
  // origin 176 to 191. A body of 256 or more takes the 3D layout: range 112 to 159, nine entries
  // 160 to 231, origin 232 to 255.
  Got<el::Cell> cell() const {
    if (body.size() < 192) return std::unexpected(std::string(kShort));
    el::Cell c;
    c.class_word = word_or_zero<std::uint32_t>(104);
    // The layout follows the body length, not the 3D flag.
    const bool three = body.size() >= 256;
    bool ok = true;
    // Notes whether any read failed and yields 0 meanwhile, so the cell fails once, with kShort,
    // after all its reads.
    auto d = [&](std::size_t o) {
      auto v = f64(o);
      ok = ok && v.has_value();
      return v.value_or(0.0);
    };
    if (!three) {
      const Point3 lo{d(112), d(120), 0}, hi{d(128), d(136), 0};
      c.range = Range{lo, hi};
      // The four 2D entries fill the upper-left of the 3x3 matrix, with 1 for z and 0 elsewhere.
      c.matrix = {d(144), d(152), 0, d(160), d(168), 0, 0, 0, 1};
      c.origin = {d(176), d(184), 0};
    } else {
      const Point3 lo{d(112), d(120), d(128)}, hi{d(136), d(144), d(152)};
      c.range = Range{lo, hi};
      for (std::size_t i = 0; i < 9; ++i) c.matrix[i] = d(160 + 8 * i);
      c.origin = {d(232), d(240), d(248)};
    }
    if (!ok) return std::unexpected(std::string(kShort));
    return c;
  }
};

// First value of the first Dependency linkage with this key that holds any; later linkages with
// the key are ignored, and none gives nullopt.
std::optional<std::uint64_t> dependency_value(const std::vector<el::Linkage>& linkages, std::uint16_t key) {
  for (const auto& l : linkages)
    if (const auto* d = std::get_if<linkage::Dependency>(&l.data); d && d->key == key && !d->values.empty())
      return d->values.front();
  return std::nullopt;
}

// Needs 112 body bytes for font (104), justification (108) and text byte count (110); the
// multipliers at 112 and 120 must then be finite or the element fails.
Got<el::ElementData> decode_text(const Decoder& d) {
  if (d.body.size() < 112) return std::unexpected(std::string(kShort));
  el::Text t;
  t.font = d.word_or_zero<std::uint32_t>(104);
  t.justification = d.word_or_zero<std::uint16_t>(108);
  const std::uint16_t k = d.word_or_zero<std::uint16_t>(110);
  auto lm = d.value(112);
  if (!lm) return std::unexpected(lm.error());
  auto hm = d.value(120);
  if (!hm) return std::unexpected(hm.error());
  t.length_mult = *lm * 0.006;
  t.height_mult = *hm * 0.006;
  auto rot = d.rotation(144);
  if (!rot) return std::unexpected(rot.error());
  t.rotation = *rot;
  // The origin follows the rotation at 144: after a 32-byte quaternion in 3D (176), after one
  // angle in 2D (152).
  auto origin = d.pt(d.is_3d ? 176 : 152);
  if (!origin) return std::unexpected(origin.error());
  t.origin = *origin;
  // The string is taken from the whole element, not the body; a count running past the element
  // fails, so a 2D text of 20 bytes needs 190 bytes.
  const std::size_t at = d.is_3d ? 202 : 170;
  if (at + k > d.all.size())
    return std::unexpected("text of " + std::to_string(k) + " bytes at 0x" + number(at) + " exceeds the element");
  const Span raw = d.all.subspan(at, k);
  std::tie(t.text, t.form) = text::decode_dgn_string(raw, d.enc);
  // Width is set only when present, finite and positive; otherwise t.width keeps its default.
  if (d.body.size() >= 136)
    if (auto w = d.f64(128); w && *w > 0) t.width = *w;
  return t;
}

// Unlike decode_text this never fails: past the 108 bytes decode_data checks, each missing field
// becomes zero or a default rotation or origin.
el::ElementData decode_text_node(const Decoder& d) {
  el::TextNode n;
  n.component_count = d.word_or_zero<std::uint32_t>(104);
  n.node_number = d.word_or_zero<std::uint32_t>(108);
  n.font = d.word_or_zero<std::uint32_t>(112);
  n.justification = d.word_or_zero<std::uint16_t>(118);
  n.line_spacing = d.f64(120).value_or(0.0);
  n.length_mult = d.f64(128).value_or(0.0) * 0.006;
  n.height_mult = d.f64(136).value_or(0.0) * 0.006;
  n.rotation = d.rotation(144).value_or(el::Rotation{});
  n.origin = d.pt(d.is_3d ? 176 : 152).value_or(Point3{});
  return n;
}

// Needs 316 body bytes. The value's byte count at 312 is capped at limits.max_string_bytes, so a
// longer declared value is cut to the limit; its bytes from 320 must lie within the whole element.
Got<el::ElementData> decode_tag_value(const Decoder& d, const std::vector<el::Linkage>& linkages) {
  if (d.body.size() < 316) return std::unexpected(std::string(kShort));
  el::TagElement t;
  const std::uint32_t k = std::min(d.word_or_zero<std::uint32_t>(312), d.limits.max_string_bytes);
  t.value_type = d.word_or_zero<std::uint16_t>(210);
  t.tag_id = d.word_or_zero<std::uint16_t>(208);
  if (320 + std::uint64_t{k} > d.all.size())
    return std::unexpected("tag value of " + std::to_string(k) + " bytes exceeds the element");
  t.value = linkage::tag_value(t.value_type, d.all.subspan(320, k), d.enc);
  // Read from dependency linkages keyed 10007 and 10000; each stays empty when no such linkage
  // holds a value.
  t.set_element = dependency_value(linkages, 10007);
  t.target_element = dependency_value(linkages, 10000);
  // Origin and offset always read three doubles whatever is_3d says; one missing coordinate zeroes
  // the whole point.
  auto point_or_zero = [&](std::size_t o) {
    auto x = d.f64(o), y = d.f64(o + 8), z = d.f64(o + 16);
    return x && y && z ? Point3{*x, *y, *z} : Point3{};
  };
  t.origin = point_or_zero(160);
  t.offset = point_or_zero(184);
  t.size = {d.f64(240).value_or(0.0) * 0.006, d.f64(248).value_or(0.0) * 0.006};
  std::array<double, 4> q{};
  bool all_four = true;
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = d.f64(256 + 8 * i);
    all_four = all_four && v.has_value();
    q[i] = v.value_or(0.0);
  }
  // Set only when all four parts are present and finite.
  if (all_four) t.orientation = q;
  t.font = d.word_or_zero<std::uint32_t>(300);
  t.justification = d.word_or_zero<std::uint16_t>(304);
  return el::TagValueElement{std::move(t)};
}

// Picks the data by element type; an unhandled type, or a handled one whose level selects nothing,
// falls through to the complex-header check at the end.
Got<el::ElementData> decode_data(const Decoder& d, const el::Element& e) {
  const std::uint16_t type = e.type();
  auto short_unless = [&](std::size_t n) -> bool { return d.body.size() < n; };
  switch (type) {
    case 3: {
      auto a = d.pt(kBodyStart);
      if (!a) return std::unexpected(a.error());
      // The second point follows the first directly: 104 + 24 in 3D, 104 + 16 in 2D.
      auto b = d.pt(d.is_3d ? 128 : 120);
      if (!b) return std::unexpected(b.error());
      return el::Line{*a, *b};
    }
    case 4:
    case 6:
    case 11: {
      auto p = d.points(2);
      if (!p) return std::unexpected(p.error());
      if (type == 4) return el::LineString{std::move(*p)};
      if (type == 6) return el::Shape{std::move(*p)};
      return el::Curve{std::move(*p)};
    }
    case 21: {
      auto p = d.points(1);
      if (!p) return std::unexpected(p.error());
      return el::BsplinePoles{std::move(*p)};
    }
    case 22: {
      auto p = d.points(1);
      if (!p) return std::unexpected(p.error());
      el::PointString ps;
      // Orientations follow the last point, 32 bytes each; reading stops at the first incomplete
      // one, so there may be fewer orientations than points. Three 2D points put them from 112 +
      // 48 = 160.
      const std::size_t from = 112 + p->size() * d.point_size();
      for (std::size_t i = 0; i < p->size(); ++i) {
        std::array<double, 4> q{};
        bool ok = true;
        for (std::size_t k = 0; k < 4 && ok; ++k) {
          auto v = d.f64(from + 32 * i + 8 * k);
          ok = v.has_value();
          q[k] = v.value_or(0.0);
        }
        if (!ok) break;
        ps.orientations.push_back(q);
      }
      ps.points = std::move(*p);
      return ps;
    }
    case 12:
    case 14:
    case 18:
    case 19:
      if (short_unless(108)) return std::unexpected(std::string(kShort));
      return el::ComplexHeader{d.word_or_zero<std::uint32_t>(104)};
    case 26:
    case 28: {
      // Values start at 32, not kBodyStart, and their count comes from the body length: a 64-byte
      // body gives (64 - 32) / 8 = 4, capped at max_vertices. The list ends at the first
      // non-finite value.
      const std::size_t avail = d.body.size() > 32 ? (d.body.size() - 32) / 8 : 0;
      const std::size_t n = std::min<std::size_t>(avail, d.limits.max_vertices);
      std::vector<double> values;
      values.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        auto v = d.f64(32 + 8 * i);
        if (!v) break;
        values.push_back(*v);
      }
      if (type == 26) return el::BsplineKnots{std::move(values)};
      return el::BsplineWeights{std::move(values)};
    }
    case 27: {
      if (short_unless(109)) return std::unexpected(std::string(kShort));
      el::BsplineCurve c;
      // Byte 108 holds order minus two in its low four bits and flags in the high four: 0x83 gives
      // order 5, flags 0x80 and closed. Bit 0 of the curve type at 109 also closes it; a body
      // ending at 109 gives curve type 0.
      const std::uint8_t b = d.body[108];
      c.order = static_cast<std::uint8_t>((b & 0x0F) + 2);
      c.flags = b & 0xF0;
      c.curve_type = d.body.size() > 109 ? d.body[109] : 0;
      c.closed = (b & 0x80) != 0 || (c.curve_type & 1) != 0;
      c.header_word = d.word_or_zero<std::uint32_t>(104);
      c.pole_count = d.word_or_zero<std::uint32_t>(112);
      c.knot_count = d.word_or_zero<std::uint32_t>(116);
      return c;
    }
    case 15: {
      el::Ellipse x;
      auto a = d.value(104);
      if (!a) return std::unexpected(a.error());
      auto b = d.value(112);
      if (!b) return std::unexpected(b.error());
      auto r = d.rotation(120);
      if (!r) return std::unexpected(r.error());
      // Axes at 104 and 112, rotation from 120; the origin follows it at 152 (3D) or 128 (2D).
      auto o = d.pt(d.is_3d ? 152 : 128);
      if (!o) return std::unexpected(o.error());
      x.primary = *a;
      x.secondary = *b;
      x.rotation = *r;
      x.origin = *o;
      return x;
    }
    case 16: {
      el::Arc x;
      std::array<double, 4> v{};
      // Start, sweep and both axes occupy 104 to 135, each required finite; the origin then
      // follows the rotation at 168 or 144.
      for (std::size_t i = 0; i < 4; ++i) {
        auto got = d.value(104 + 8 * i);
        if (!got) return std::unexpected(got.error());
        v[i] = *got;
      }
      auto r = d.rotation(136);
      if (!r) return std::unexpected(r.error());
      auto o = d.pt(d.is_3d ? 168 : 144);
      if (!o) return std::unexpected(o.error());
      x.start = v[0];
      x.sweep = v[1];
      x.primary = v[2];
      x.secondary = v[3];
      x.rotation = *r;
      x.origin = *o;
      return x;
    }
    case 17:
      return decode_text(d);
    case 7:
      if (short_unless(108)) return std::unexpected(std::string(kShort));
      return decode_text_node(d);
    case 2:
    case 34:
    case 35: {
      auto c = d.cell();
      if (!c) return std::unexpected(c.error());
      if (type == 2) return el::CellHeader{std::move(*c)};
      if (type == 34) return el::SharedCellDefinition{std::move(*c)};
      return el::SharedCellInstance{std::move(*c)};
    }
    case 5:
      // A colour table only on level 1; other levels fall through.
      if (e.level != 1) break;
      if (short_unless(802)) return std::unexpected(std::string(kShort));
      {
        el::ColorTable t;
        // Entry 255 is stored first at 34 to 36, then entries 0 to 254 from 37, so the last byte
        // read is 801 and the body needs 802.
        t.colors[255] = {d.body[34], d.body[35], d.body[36]};
        for (std::size_t k = 0; k < 255; ++k)
          t.colors[k] = {d.body[37 + 3 * k], d.body[38 + 3 * k], d.body[39 + 3 * k]};
        return t;
      }
    case 37:
      return decode_tag_value(d, e.linkages);
    case 39: {
      if (short_unless(60)) return std::unexpected(std::string(kShort));
      el::TagSetData s;
      s.name = linkage::string(e.linkages, 1);
      // The defs' byte count at 52 is capped at what follows 60 in the body; the 60-byte check
      // keeps the subtraction from wrapping.
      const std::size_t n = std::min<std::size_t>(d.word_or_zero<std::uint32_t>(52), d.body.size() - 60);
      s.defs = linkage::parse_tag_defs(d.body.subspan(60, n), d.enc);
      return el::TagSet{std::move(s)};
    }
    case 90:
      return el::RasterAttachment{linkage::string(e.linkages, 3), linkage::string(e.linkages, 31)};
    case 94: {
      // Only the first double is covered by this check; each of the 16 from 120 must be present
      // and finite, so the body needs 248 bytes. The pair at 264 and 272 is kept only when the
      // body reaches 280 and both are finite.
      if (short_unless(128)) return std::unexpected(std::string(kShort));
      el::RasterFrameData f;
      for (std::size_t i = 0; i < 16; ++i) {
        auto v = d.f64(120 + 8 * i);
        if (!v) return std::unexpected(std::string(kShort));
        f.values[i] = *v;
      }
      if (d.body.size() >= 280)
        if (auto w = d.f64(264), h = d.f64(272); w && h) f.extra = std::pair{*w, *h};
      return el::RasterFrame{std::move(f)};
    }
    case 95:
      // Level 1 gives a level, level 2 a font, any other level falls through.
      if (e.level == 1) {
        if (short_unless(36)) return std::unexpected(std::string(kShort));
        el::LevelData l;
        l.id = d.word_or_zero<std::uint32_t>(32);
        l.name = linkage::string(e.linkages, 1);
        l.description = linkage::string(e.linkages, 2);
        // Parent is 0xFFFFFFFF when the body ends before 40 bytes, flags 0 before 44.
        l.parent = d.body.size() >= 40 ? d.word_or_zero<std::uint32_t>(36) : 0xFFFFFFFFu;
        l.flags = d.body.size() >= 44 ? d.word_or_zero<std::uint32_t>(40) : 0;
        return el::Level{std::move(l)};
      }
      if (e.level == 2) {
        if (short_unless(44)) return std::unexpected(std::string(kShort));
        el::Font f;
        f.number = d.word_or_zero<std::uint32_t>(40);
        // Name byte count at 44, UTF-16 bytes from 46 in the whole element; the name stays empty
        // if it would run past the element.
        const std::size_t k = d.body.size() >= 46 ? d.word_or_zero<std::uint16_t>(44) : 0;
        if (46 + k <= d.all.size()) f.name = text::decode_utf16(d.all.subspan(46, k));
        return f;
      }
      break;
    case 96:
      return el::Type96{e.level, d.body.size() >= 36 ? d.word_or_zero<std::uint32_t>(32) : 0};
    default:
      break;
  }
  // A complex element with a display header that got no data above becomes a complex header from
  // its word at 104; the rest become Other.
  if (e.has_display_header && e.complex) {
    if (short_unless(108)) return std::unexpected(std::string(kShort));
    return el::ComplexHeader{d.word_or_zero<std::uint32_t>(104)};
  }
  return el::Other{};
}

}  // namespace

// Types with no display header: decode_into leaves their graphic group, symbology and range
// unread, and the complex-header fallback never applies to them.
bool is_non_graphic(std::uint16_t type) {
  switch (type) {
    case 0:
    case 1:
    case 5:
    case 8:
    case 9:
    case 10:
    case 39:
    case 57:
    case 63:
    case 66:
    case 90:
    case 91:
    case 92:
    case 93:
    case 95:
    case 96:
    case 97:
    case 98:
    case 99:
      return true;
    default:
      return false;
  }
}

// Decodes without passing long_bytes; a decoding problem is kept on the element instead of
// failing.
el::Element decode(Span bytes, const velmox_core::encoding::Encoding& enc, const velmox_core::Limits& limits) {
  el::Element e;
  decode_into(bytes, enc, limits, e);
  return e;
}

// Element header only: a field beyond bytes becomes zero (the id reaches set_id as nullopt), and
// modified is replaced only by a finite value. Complex is bit 29 and component bit 30 of the first
// word.
void decode_head_into(Span bytes, el::Element& e) {
  const std::uint32_t word = peek_le<std::uint32_t>(bytes, 0).value_or(0);
  e.element_word = word;
  e.complex = (word & 0x20000000u) != 0;
  e.component = (word & 0x40000000u) != 0;
  e.level = peek_le<std::uint32_t>(bytes, 12).value_or(0);
  e.set_id(peek_le<std::uint64_t>(bytes, 16));
  if (auto m = peek_le<double>(bytes, 24); m && std::isfinite(*m)) e.modified = *m;
}

void decode_into(Span bytes, const velmox_core::encoding::Encoding& default_enc, const velmox_core::Limits& limits,
                 el::Element& e, linkage::LongBytes long_bytes) {
  decode_head_into(bytes, e);
  if (!is_non_graphic(e.type()) && bytes.size() >= kBodyStart) {
    e.has_display_header = true;
    e.graphic_group = *peek_le<std::uint32_t>(bytes, 32);
    e.properties = *peek_le<std::uint32_t>(bytes, 40);
    e.style = *peek_le<std::uint32_t>(bytes, 44);
    e.weight = *peek_le<std::uint32_t>(bytes, 48);
    e.color = *peek_le<std::uint32_t>(bytes, 52);
    Point3 lo, hi;
    double* l[3] = {&lo.x, &lo.y, &lo.z};
    double* h[3] = {&hi.x, &hi.y, &hi.z};
    // Low corner as int64 at 56, 64 and 72, extents at 80, 88 and 96; high is low plus extent in
    // doubles, so low 100 and extent 50 give 150, and the sum is not done in int64.
    for (std::size_t i = 0; i < 3; ++i) {
      const auto o = *peek_le<std::int64_t>(bytes, 56 + 8 * i);
      const auto x = *peek_le<std::int64_t>(bytes, 80 + 8 * i);
      *l[i] = static_cast<double>(o);
      *h[i] = static_cast<double>(o) + static_cast<double>(x);
    }
    e.range = Range{lo, hi};
  }
  // properties is set only in the branch above; for other elements is_3d follows whatever e
  // already held.
  e.is_3d = (e.properties & 0x800u) != 0;

  // The word at 8 doubled gives the body length in bytes, capped at the element size; 60 gives a
  // 120-byte body, with the linkages parsed from offset 120, passed as their start.
  const std::uint64_t attr = 2ull * peek_le<std::uint32_t>(bytes, 8).value_or(0);
  const std::size_t body_len = static_cast<std::size_t>(std::min<std::uint64_t>(attr, bytes.size()));
  e.linkages = linkage::parse(bytes.subspan(body_len), body_len, linkage::Mode::V8, default_enc, long_bytes);
  // The first CodePage linkage with a known encoding replaces the default for all text of this
  // element; unknown code pages are passed over.
  const velmox_core::encoding::Encoding* enc = &default_enc;
  for (const auto& l : e.linkages)
    if (const auto* cp = std::get_if<linkage::CodePage>(&l.data))
      if (const auto* found = text::encoding_for_codepage(static_cast<std::uint16_t>(cp->code_page))) {
        enc = found;
        break;
      }

  const Decoder d{bytes, bytes.first(body_len), e.is_3d, limits, *enc};
  auto data = decode_data(d, e);
  // A failed decode keeps the element: its header and linkages stay, the text goes to problem and
  // data becomes Other.
  if (data) {
    e.data = std::move(*data);
  } else {
    e.problem = std::move(data).error();
    e.data = el::Other{};
  }
}


// Declared here so the heap_of overloads below can call it.
std::uint64_t heap_bytes(const std::string& s);

namespace {

std::uint64_t heap_of(const std::string& s) { return heap_bytes(s); }
std::uint64_t heap_of(const std::optional<std::string>& s) { return s ? heap_of(*s) : 0; }
// A held box counts its own string object plus that string's heap; an empty box counts nothing.
std::uint64_t heap_of(const velmox_core::model::Boxed<std::string>& s) {
  return s ? sizeof(std::string) + heap_of(*s) : 0;
}
// Counts reserved room, not size, and no heap owned by the elements themselves.
template <class T>
std::uint64_t heap_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

std::uint64_t heap_of(const el::TagValue& v) {
  if (const auto* t = std::get_if<el::TagValue::Text>(&v.value)) return heap_of(t->text);
  if (const auto* b = std::get_if<el::TagValue::Bytes>(&v.value)) return heap_of(b->bytes);
  return 0;
}

// Heap each data alternative owns beyond the Element itself; alternatives without an overload
// reach the template and count 0.
struct DataHeap {
  std::uint64_t operator()(const el::LineString& d) const { return heap_of(d.points); }
  std::uint64_t operator()(const el::Shape& d) const { return heap_of(d.points); }
  std::uint64_t operator()(const el::Curve& d) const { return heap_of(d.points); }
  std::uint64_t operator()(const el::PointString& d) const { return heap_of(d.points) + heap_of(d.orientations); }
  std::uint64_t operator()(const el::BsplinePoles& d) const { return heap_of(d.points); }
  std::uint64_t operator()(const el::BsplineKnots& d) const { return heap_of(d.values); }
  std::uint64_t operator()(const el::BsplineWeights& d) const { return heap_of(d.values); }
  std::uint64_t operator()(const el::Text& d) const { return heap_of(d.text); }
  std::uint64_t operator()(const el::CellHeader& d) const { return cell(d.cell); }
  std::uint64_t operator()(const el::SharedCellDefinition& d) const { return cell(d.cell); }
  std::uint64_t operator()(const el::SharedCellInstance& d) const { return cell(d.cell); }
  std::uint64_t operator()(const el::TagValueElement& d) const {
    return d.tag.held() ? sizeof(el::TagElement) + heap_of(d.tag->value) : 0;
  }
  std::uint64_t operator()(const el::RasterFrame& d) const { return d.frame.held() ? sizeof(el::RasterFrameData) : 0; }
  std::uint64_t operator()(const el::TagSet& d) const {
    std::uint64_t n = heap_of(d.set.defs) + heap_of(d.set.name);
    // Each definition's strings are added on top of the defs vector's room.
    for (const auto& def : d.set.defs) n += heap_of(def.default_value) + heap_of(def.name) + heap_of(def.prompt);
    return n;
  }
  std::uint64_t operator()(const el::RasterAttachment& d) const { return heap_of(d.file_name) + heap_of(d.file_path); }
  std::uint64_t operator()(const el::ColorTable&) const { return sizeof(std::array<el::Rgb, 256>); }
  std::uint64_t operator()(const el::Level& d) const { return heap_of(d.level.name) + heap_of(d.level.description); }
  std::uint64_t operator()(const el::Font& d) const { return heap_of(d.name); }
  template <class T>
  std::uint64_t operator()(const T&) const {
    return 0;
  }
  // A box moved from holds nothing.
  static std::uint64_t cell(const el::Boxed<el::Cell>& c) {
    return c.held() ? sizeof(el::Cell) + heap_of(c->name) + heap_of(c->description) : 0;
  }
};

}  // namespace

// A short string kept inside the std::string object owns no heap and counts 0, judged by where
// data() points; otherwise capacity plus one for the terminator, so capacity 100 counts 101.
std::uint64_t heap_bytes(const std::string& s) {
  const auto* self = reinterpret_cast<const char*>(&s);
  const bool inline_text = s.data() >= self && s.data() < self + sizeof(std::string);
  return inline_text ? 0 : s.capacity() + 1;
}

// Linkage room, problem text and data heap, plus each linkage's list bytes and any text or
// dependency values it holds.
std::uint64_t heap_bytes(const el::Element& e) {
  std::uint64_t n = heap_of(e.linkages) + heap_of(e.problem) + std::visit(DataHeap{}, e.data);
  for (const auto& l : e.linkages) {
    n += l.bytes.list_bytes();
    if (const auto* t = std::get_if<linkage::TextData>(&l.data)) n += heap_of(t->text);
    if (const auto* d = std::get_if<linkage::Dependency>(&l.data)) n += heap_of(d->values);
  }
  return n;
}

}  // namespace velmox_dgn::v8
