// Basic entities: lines, points, circles, arcs, light-weight polylines,
// text, attributes and their definitions, blocks and inserts.
#include "dwg/object/decoder_parts.h"

#include <string>

#include "dwg/object/decoder_parts.h"
#include "dwg/object/common.h"
#include "dwg/object/fields.h"

namespace velmox_dwg::object::entities {

using namespace fields;

namespace {

// The four commonest entities from R2000 on, read in one unchecked run and
// checked at its end: a run that ends past the data, or holds a code the
// checked reading refuses, is read again field by field for its error.
// Each gives its record, or nothing with the data stream back where it was.
// The most bits the records below take (a line: 657, an arc: 662); with
// that much data there, they are read by a run without a bounds step each.
constexpr std::uint64_t kRecordRunBits = 768;

template <class Read>
std::optional<native::ObjectData> unchecked_run(Streams& s, Read&& read) {
  if (s.version < kR2000) return std::nullopt;
  const std::uint64_t start = s.data.pos;
  bool bad = false;
  if (bits::BitRun::fits(s.data, kRecordRunBits)) {
    bits::BitRun d(s.data);
    native::ObjectData out = read(d, bad);
    if (!bad && d.pos <= d.end) {
      s.data.pos = d.pos;
      return out;
    }
    return std::nullopt;
  }
  native::ObjectData out = read(s.data, bad);
  if (!bad && s.data.pos <= s.data.end) return out;
  s.data.pos = start;
  return std::nullopt;
}

template <class Bits>
native::ObjectData line_unchecked(Bits& d, bool& bad) {
  native::Line l;
  const bool z_zero = d.b_unchecked();
  for (int k = 0; k < (z_zero ? 2 : 3); ++k) {
    l.start[k] = d.rd_unchecked();
    l.end[k] = d.dd_unchecked(l.start[k]);
  }
  if (z_zero) l.start[2] = l.end[2] = 0.0;
  l.thickness = d.bt_unchecked(bad);
  l.extrusion = d.be_unchecked(bad);
  return native::ObjectData{l};
}

template <class Bits>
native::ObjectData point_unchecked(Bits& d, bool& bad) {
  native::Point p;
  p.position = d.bd3_unchecked(bad);
  p.thickness = d.bt_unchecked(bad);
  p.extrusion = d.be_unchecked(bad);
  p.x_axis_angle = d.bd_unchecked(bad);
  return native::ObjectData{p};
}

template <class Bits>
native::ObjectData circle_unchecked(Bits& d, bool& bad) {
  native::Circle c;
  c.center = d.bd3_unchecked(bad);
  c.radius = d.bd_unchecked(bad);
  c.thickness = d.bt_unchecked(bad);
  c.extrusion = d.be_unchecked(bad);
  return native::ObjectData{c};
}

template <class Bits>
native::ObjectData arc_unchecked(Bits& d, bool& bad) {
  native::Arc a;
  a.center = d.bd3_unchecked(bad);
  a.radius = d.bd_unchecked(bad);
  a.thickness = d.bt_unchecked(bad);
  a.extrusion = d.be_unchecked(bad);
  a.start_angle = d.bd_unchecked(bad);
  a.end_angle = d.bd_unchecked(bad);
  return native::ObjectData{a};
}

}  // namespace

DecodeResult line(Streams& s, const DecodeContext&) {
  auto fast = unchecked_run(s, [](auto& d, bool& bad) { return line_unchecked(d, bad); });
  if (fast) return std::move(*fast);
  native::Line l;
  if (s.version < kR2000) {
    VX_SET(l.start, bd3(s));
    VX_SET(l.end, bd3(s));
  } else {
    // Each end coordinate defaults to the start's; z may be left out.
    bool z_zero = false;
    VX_SET(z_zero, b(s));
    VX_SET(l.start[0], rd(s));
    VX_SET(l.end[0], dd(s, l.start[0]));
    VX_SET(l.start[1], rd(s));
    VX_SET(l.end[1], dd(s, l.start[1]));
    if (!z_zero) {
      VX_SET(l.start[2], rd(s));
      VX_SET(l.end[2], dd(s, l.start[2]));
    } else {
      l.start[2] = 0.0;
      l.end[2] = 0.0;
    }
  }
  VX_SET(l.thickness, bt(s));
  VX_SET(l.extrusion, be(s));
  return native::ObjectData{l};
}

DecodeResult point(Streams& s, const DecodeContext&) {
  auto fast = unchecked_run(s, [](auto& d, bool& bad) { return point_unchecked(d, bad); });
  if (fast) return std::move(*fast);
  native::Point p;
  VX_SET(p.position, bd3(s));
  VX_SET(p.thickness, bt(s));
  VX_SET(p.extrusion, be(s));
  VX_SET(p.x_axis_angle, bd(s));
  return native::ObjectData{p};
}

DecodeResult circle(Streams& s, const DecodeContext&) {
  auto fast = unchecked_run(s, [](auto& d, bool& bad) { return circle_unchecked(d, bad); });
  if (fast) return std::move(*fast);
  native::Circle c;
  VX_SET(c.center, bd3(s));
  VX_SET(c.radius, bd(s));
  VX_SET(c.thickness, bt(s));
  VX_SET(c.extrusion, be(s));
  return native::ObjectData{c};
}

DecodeResult arc(Streams& s, const DecodeContext&) {
  auto fast = unchecked_run(s, [](auto& d, bool& bad) { return arc_unchecked(d, bad); });
  if (fast) return std::move(*fast);
  native::Arc a;
  VX_SET(a.center, bd3(s));
  VX_SET(a.radius, bd(s));
  VX_SET(a.thickness, bt(s));
  VX_SET(a.extrusion, be(s));
  VX_SET(a.start_angle, bd(s));
  VX_SET(a.end_angle, bd(s));
  return native::ObjectData{a};
}

DecodeResult lwpolyline(Streams& s, const DecodeContext&) {
  native::LwPolyline p;
  std::uint16_t flags = 0;
  VX_SET(flags, bs(s));
  p.flags = static_cast<std::int16_t>(flags);
  if (flags & 4) VX_SET(p.const_width, bd(s));
  if (flags & 8) VX_SET(p.elevation, bd(s));
  if (flags & 2) VX_SET(p.thickness, bd(s));
  if (flags & 1) {
    VX_SET(p.normal[0], bd(s));
    VX_SET(p.normal[1], bd(s));
    VX_SET(p.normal[2], bd(s));
  }
  std::uint32_t n = 0, nb = 0, nv = 0, nw = 0;
  VX_SET(n, bl(s));
  if (flags & 0x10) VX_SET(nb, bl(s));
  if (s.version >= kR2010 && (flags & 0x400)) VX_SET(nv, bl(s));
  if (flags & 0x20) VX_SET(nw, bl(s));
  std::size_t count = 0;
  VX_SET(count, checked(s, n, s.version < kR2000 ? 128 : 4, sizeof(P2)));
  p.points.reserve(count);
  std::size_t i = 0;
  if (s.version >= kR2000 && count > 1) {
    // Past the first point, each a pair of DD on the one before, read in
    // one unchecked run and checked at its end; a run that ends past the
    // data is read again point by point below, for its error.
    P2 pt;
    VX_SET(pt, rd2(s));
    // The points are written in place: the room for all of them is there.
    p.points.resize(count);
    P2* out = p.points.data();
    out[0] = pt;
    const std::uint64_t run = s.data.pos;
    const auto points = [&](auto& d) {
      for (std::size_t k = 1; k < count; ++k) {
        pt[0] = d.dd_unchecked(pt[0]);
        pt[1] = d.dd_unchecked(pt[1]);
        out[k] = pt;
      }
    };
    // Two DD of at most 66 bits a point: with the data there, without a
    // bounds step each.
    if (bits::BitRun::fits(s.data, std::uint64_t{132} * (count - 1))) {
      bits::BitRun d(s.data);
      points(d);
      s.data.pos = d.pos;
    } else {
      points(s.data);
    }
    i = count;
    if (s.data.pos > s.data.end) {
      s.data.pos = run;
      p.points.resize(1);
      i = 1;
    }
  }
  for (; i < count; ++i) {
    P2 pt;
    if (s.version < kR2000 || i == 0) {
      VX_SET(pt, rd2(s));
    } else {
      VX_SET(pt, dd2(s, p.points.back()));
    }
    p.points.push_back(pt);
  }
  VX_SET(count, checked(s, nb, 2, sizeof(double)));
  p.bulges.reserve(count);
  // The bulges in one unchecked run, written in place and checked at its
  // end; a run that is not whole, or holds a code the checked reading
  // refuses, is read again one by one below, for its error.
  std::size_t done = 0;
  if (count > 0) {
    const std::uint64_t run = s.data.pos;
    bool bad = false;
    p.bulges.resize(count);
    double* out = p.bulges.data();
    if (bits::BitRun::fits(s.data, std::uint64_t{66} * count)) {
      bits::BitRun d(s.data);
      for (std::size_t k = 0; k < count; ++k) out[k] = d.bd_unchecked(bad);
      s.data.pos = d.pos;
    } else {
      for (std::size_t k = 0; k < count; ++k) out[k] = s.data.bd_unchecked(bad);
    }
    done = count;
    if (bad || s.data.pos > s.data.end) {
      s.data.pos = run;
      p.bulges.clear();
      done = 0;
    }
  }
  for (std::size_t i = done; i < count; ++i) {
    double v = 0;
    VX_SET(v, bd(s));
    p.bulges.push_back(v);
  }
  VELMOX_TRY(read_list<bl>(s, nv, 2, p.vertex_ids));
  VELMOX_TRY(read_list<bd2>(s, nw, 4, p.widths));
  return native::ObjectData{std::move(p)};
}

// The most bits the fields of a text before its string take: the flags,
// six RD, two DD, BE and BT (854).
constexpr std::uint64_t kTextHeadBits = 864;

Result<native::TextData> text_data(Streams& s) {
  native::TextData t;
  if (s.version < kR2000) {
    VX_SET(t.elevation, bd(s));
    VX_SET(t.insertion, rd2(s));
    VX_SET(t.alignment, rd2(s));
    VX_SET(t.extrusion, bd3(s));
    VX_SET(t.thickness, bd(s));
    VX_SET(t.oblique_angle, bd(s));
    VX_SET(t.rotation, bd(s));
    VX_SET(t.height, bd(s));
    VX_SET(t.width_factor, bd(s));
    VX_SET(t.text, tv(s));
    VX_SET(t.generation, bs(s));
    VX_SET(t.halign, bs(s));
    VX_SET(t.valign, bs(s));
  } else {
    // A set bit of the data flags leaves its field out (at its default).
    std::uint8_t d = 0;
    const bool read = read_unchecked(s, kTextHeadBits, [&](auto& r, bool& bad) {
      d = r.rc_unchecked();
      if (!(d & 0x01)) t.elevation = r.rd_unchecked();
      t.insertion[0] = r.rd_unchecked();
      t.insertion[1] = r.rd_unchecked();
      if (!(d & 0x02)) {
        const double x = r.dd_unchecked(t.insertion[0]);
        t.alignment = P2{x, r.dd_unchecked(t.insertion[1])};
      }
      t.extrusion = r.be_unchecked(bad);
      t.thickness = r.bt_unchecked(bad);
      if (!(d & 0x04)) t.oblique_angle = r.rd_unchecked();
      if (!(d & 0x08)) t.rotation = r.rd_unchecked();
      t.height = r.rd_unchecked();
      if (!(d & 0x10)) t.width_factor = r.rd_unchecked();
    });
    if (!read) {
      t = native::TextData{};
      VX_SET(d, rc(s));
      if (!(d & 0x01)) VX_SET(t.elevation, rd(s));
      VX_SET(t.insertion, rd2(s));
      if (!(d & 0x02)) VX_SET(t.alignment, dd2(s, t.insertion));
      VX_SET(t.extrusion, be(s));
      VX_SET(t.thickness, bt(s));
      if (!(d & 0x04)) VX_SET(t.oblique_angle, rd(s));
      if (!(d & 0x08)) VX_SET(t.rotation, rd(s));
      VX_SET(t.height, rd(s));
      t.width_factor = 1.0;
      if (!(d & 0x10)) VX_SET(t.width_factor, rd(s));
    }
    VX_SET(t.text, tv(s));
    if (!(d & 0x20)) VX_SET(t.generation, bs(s));
    if (!(d & 0x40)) VX_SET(t.halign, bs(s));
    if (!(d & 0x80)) VX_SET(t.valign, bs(s));
  }
  VX_SET(t.style, opt_h(s));
  return t;
}

DecodeResult text(Streams& s, const DecodeContext&) {
  native::TextData t;
  VX_SET(t, text_data(s));
  return native::ObjectData{std::move(t)};
}

Result<native::Attrib> attrib_data(Streams& s) {
  native::Attrib a;
  VX_SET(a.text, text_data(s));
  if (s.version >= kR2010) {
    std::uint8_t v = 0;
    VX_SET(v, rc(s));
    a.version = v;
  }
  if (s.version >= kR2018) {
    std::uint8_t type = 0;
    VX_SET(type, rc(s));
    a.attribute_type = type;
    if (type >= 2) {
      // A multi-line attribute embeds a whole text entity: its common data
      // is read and dropped, its body kept.
      native::CommonData scratch;
      VELMOX_TRY(read_entity_mode(s, scratch));
      native::entities::MText body;
      VX_SET(body, annotation::mtext_fields(s));
      a.mtext = std::move(body);
      std::uint16_t size = 0;
      VX_SET(size, bs(s));
      const auto annotative_size = static_cast<std::int16_t>(size);
      if (annotative_size > 0) {
        VELMOX_TRY(skip_bytes(s, static_cast<std::uint64_t>(annotative_size)));
        VELMOX_TRY(h(s));
        VELMOX_TRY(bs(s));
      }
    }
  }
  VX_SET(a.tag, tv(s));
  std::uint16_t field_length = 0;
  VX_SET(field_length, bs(s));
  a.field_length = static_cast<std::int16_t>(field_length);
  VX_SET(a.flags, rc(s));
  if (s.version >= kR2007) VX_SET(a.lock_position, b(s));
  return a;
}

DecodeResult attrib(Streams& s, const DecodeContext&) {
  native::Attrib a;
  VX_SET(a, attrib_data(s));
  return native::ObjectData{std::move(a)};
}

DecodeResult attdef(Streams& s, const DecodeContext&) {
  native::Attrib a;
  VX_SET(a, attrib_data(s));
  if (s.version >= kR2010) VELMOX_TRY(skip_bits(s, 8));  // a second version byte
  std::string prompt;
  VX_SET(prompt, tv(s));
  a.prompt = std::move(prompt);
  return native::ObjectData{native::AttDef{std::move(a)}};
}

DecodeResult block(Streams& s, const DecodeContext&) {
  native::Block b;
  VX_SET(b.name, tv(s));
  return native::ObjectData{std::move(b)};
}

// The most bits the data part of an insert takes from R2000 on: BD3, the
// scale (BB, RD and two DD), BD, BD3, B and BL (695).
constexpr std::uint64_t kInsertBits = 704;

template <class Bits>
[[gnu::always_inline]] inline void insert_unchecked(Bits& r, native::InsertData& d, std::uint8_t version,
                                                    bool& bad) {
  d.insertion = r.bd3_unchecked(bad);
  switch (r.bb_unchecked()) {
    case 3: d.scale = {1.0, 1.0, 1.0}; break;
    case 2: {
      const double x = r.rd_unchecked();
      d.scale = {x, x, x};
      break;
    }
    case 1: {
      d.scale[0] = 1.0;
      const double y = r.dd_unchecked(1.0);
      d.scale[1] = y;
      d.scale[2] = r.dd_unchecked(1.0);
      break;
    }
    default: {
      const double x = r.rd_unchecked();
      const double y = r.dd_unchecked(x);
      d.scale = {x, y, r.dd_unchecked(x)};
      break;
    }
  }
  d.rotation = r.bd_unchecked(bad);
  d.extrusion = r.bd3_unchecked(bad);
  d.has_attribs = r.b_unchecked();
  if (version >= kR2004 && d.has_attribs) d.owned_count = static_cast<std::int32_t>(r.bl_unchecked(bad));
}

Result<native::InsertData> insert_data(Streams& s) {
  native::InsertData d;
  if (s.version >= kR2000) {
    const std::uint8_t version = s.version;
    if (read_unchecked(s, kInsertBits, [&](auto& r, bool& bad) { insert_unchecked(r, d, version, bad); })) return d;
    d = native::InsertData{};
  }
  VX_SET(d.insertion, bd3(s));
  if (s.version < kR2000) {
    VX_SET(d.scale, bd3(s));
  } else {
    std::uint8_t code = 0;
    VX_SET(code, bb(s));
    switch (code) {
      case 3:
        d.scale = {1.0, 1.0, 1.0};
        break;
      case 2: {
        double x = 0;
        VX_SET(x, rd(s));
        d.scale = {x, x, x};
        break;
      }
      case 1:
        d.scale[0] = 1.0;
        VX_SET(d.scale[1], dd(s, 1.0));
        VX_SET(d.scale[2], dd(s, 1.0));
        break;
      default:
        VX_SET(d.scale[0], rd(s));
        VX_SET(d.scale[1], dd(s, d.scale[0]));
        VX_SET(d.scale[2], dd(s, d.scale[0]));
        break;
    }
  }
  VX_SET(d.rotation, bd(s));
  VX_SET(d.extrusion, bd3(s));
  VX_SET(d.has_attribs, b(s));
  if (s.version >= kR2004 && d.has_attribs) {
    std::uint32_t n = 0;
    VX_SET(n, bl(s));
    d.owned_count = static_cast<std::int32_t>(n);
  }
  return d;
}

Status insert_handles(Streams& s, native::InsertData& d) {
  VX_SET(d.block, opt_h(s));
  if (!d.has_attribs) return {};
  if (s.version >= kR2004) {
    if (d.owned_count < 0) return std::unexpected(invalid_here(s, "negative owned object count"));
    if (!handle_room(s, static_cast<std::uint64_t>(d.owned_count))) {
      return std::unexpected(
          invalid_here(s, std::to_string(d.owned_count) + " owned attributes exceed the handle stream"));
    }
    VX_SET(d.attribs, handles(s, d.owned_count, "owned attribute"));
  } else {
    // Only the first and the last attribute are named before R2004.
    d.attrib_range = true;
    std::uint64_t first = 0, last = 0;
    VX_SET(first, h(s));
    VX_SET(last, h(s));
    d.attribs = {first, last};
  }
  VX_SET(d.seqend, opt_h(s));
  return {};
}

DecodeResult insert(Streams& s, const DecodeContext&) {
  native::InsertData d;
  VX_SET(d, insert_data(s));
  VELMOX_TRY(insert_handles(s, d));
  return native::ObjectData{std::move(d)};
}

DecodeResult minsert(Streams& s, const DecodeContext&) {
  native::InsertData d;
  VX_SET(d, insert_data(s));
  native::InsertGrid g;
  std::uint16_t v = 0;
  VX_SET(v, bs(s));
  g.columns = static_cast<std::int16_t>(v);
  VX_SET(v, bs(s));
  g.rows = static_cast<std::int16_t>(v);
  VX_SET(g.column_spacing, bd(s));
  VX_SET(g.row_spacing, bd(s));
  d.grid = g;
  VELMOX_TRY(insert_handles(s, d));
  return native::ObjectData{std::move(d)};
}

}  // namespace velmox_dwg::object::entities
