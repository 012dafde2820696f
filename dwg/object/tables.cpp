// Symbol-table records, their control objects, dictionaries, layouts and
// colour-book colours: the type-specific part after the common object data.
#include "dwg/object/decoder_parts.h"

#include <string>

#include "dwg/object/fields.h"

namespace velmox_dwg::object::tables {

using namespace fields;

Result<native::TableEntry> table_entry(Streams& s) {
  native::TableEntry e;
  VX_SET(e.name, tv(s));
  if (s.version < kR2007) {
    VX_SET(e.flag64, b(s));
    VX_SET(e.xref_index, bs(s));
    VX_SET(e.xdep, b(s));
  } else {
    // One BS carries the index and, in bit 8, the xref-dependent flag.
    std::uint16_t v = 0;
    VX_SET(v, bs(s));
    e.xref_index = v;
    e.flag64 = false;
    e.xdep = (v & 0x100) != 0;
  }
  return e;
}

DecodeResult table_entry_only(Streams& s, const DecodeContext&) {
  native::TableEntry e;
  VX_SET(e, table_entry(s));
  return native::ObjectData{std::move(e)};
}

DecodeResult appid(Streams& s, const DecodeContext&) {
  native::TableEntry e;
  VX_SET(e, table_entry(s));
  VELMOX_TRY(skip_bits(s, 8));  // an unused byte
  VX_SET(e.xref_block, opt_h(s));
  return native::ObjectData{std::move(e)};
}

namespace {

Result<native::Control> control_entries(Streams& s) {
  native::Control c;
  std::uint32_t n = 0;
  VX_SET(n, bl(s));
  VX_SET(c.entries, handles(s, static_cast<std::int32_t>(n), "table entry"));
  return c;
}

}  // namespace

DecodeResult control(Streams& s, const DecodeContext&) {
  native::Control c;
  VX_SET(c, control_entries(s));
  return native::ObjectData{std::move(c)};
}

DecodeResult block_control(Streams& s, const DecodeContext&) {
  native::Control c;
  VX_SET(c, control_entries(s));
  // Model and paper space block records, or the BYBLOCK and BYLAYER
  // linetypes: kept as stored, 0 included.
  for (int i = 0; i < 2; ++i) {
    std::uint64_t v = 0;
    VX_SET(v, h(s));
    c.extra.push_back(v);
  }
  return native::ObjectData{std::move(c)};
}

DecodeResult dimstyle_control(Streams& s, const DecodeContext&) {
  native::Control c;
  VX_SET(c, control_entries(s));
  if (s.version >= kR2000) {
    std::uint8_t m = 0;
    VX_SET(m, rc(s));
    VX_SET(c.extra, handles(s, m, "dimstyle control extra"));
  }
  return native::ObjectData{std::move(c)};
}

DecodeResult block_header(Streams& s, const DecodeContext&) {
  native::BlockHeader r;
  VX_SET(r.entry, table_entry(s));
  VX_SET(r.anonymous, b(s));
  VX_SET(r.has_attdefs, b(s));
  VX_SET(r.is_xref, b(s));
  VX_SET(r.is_overlaid, b(s));
  const bool x = r.is_xref || r.is_overlaid;
  std::uint32_t owned = 0;
  if (s.version >= kR2000) VX_SET(r.loaded, b(s));
  if (s.version >= kR2004 && !x) VX_SET(owned, bl(s));
  VX_SET(r.base_point, bd3(s));
  VX_SET(r.xref_path, tv(s));
  std::uint64_t inserts = 0;
  if (s.version >= kR2000) {
    // The insert count is a run of non-zero bytes closed by a zero byte.
    for (;;) {
      std::uint8_t c = 0;
      VX_SET(c, rc(s));
      if (c == 0) break;
      ++inserts;
    }
    VX_SET(r.description, tv(s));
    std::uint32_t size = 0;
    VX_SET(size, bl(s));
    if (static_cast<std::int32_t>(size) < 0) return std::unexpected(invalid_here(s, "negative preview size"));
    VX_SET(r.preview, raw_bytes(s, size));
  }
  if (s.version >= kR2007) {
    std::uint16_t units = 0;
    bool explodable = false;
    std::uint8_t scaling = 0;
    VX_SET(units, bs(s));
    VX_SET(explodable, b(s));
    VX_SET(scaling, rc(s));
    r.insert_units = units;
    r.explodable = explodable;
    r.block_scaling = scaling;
  }
  VX_SET(r.entry.xref_block, opt_h(s));
  VX_SET(r.block_entity, opt_h(s));
  if (s.version <= kR2000 && !x) {
    VX_SET(r.first_entity, opt_h(s));
    VX_SET(r.last_entity, opt_h(s));
  }
  if (s.version >= kR2004) VX_SET(r.owned, handles(s, static_cast<std::int32_t>(owned), "owned entity"));
  VX_SET(r.endblk, opt_h(s));
  if (s.version >= kR2000) {
    if (inserts > 0x7FFFFFFF) return std::unexpected(Error::limit("insert count"));
    VX_SET(r.inserts, handles(s, static_cast<std::int32_t>(inserts), "insert"));
    VX_SET(r.layout, opt_h(s));
  }
  return native::ObjectData{std::move(r)};
}

DecodeResult layer(Streams& s, const DecodeContext&) {
  native::LayerRecord r;
  VX_SET(r.entry, table_entry(s));
  if (s.version >= kR2000) {
    std::uint16_t f = 0;
    VX_SET(f, bs(s));
    r.frozen = (f & 1) != 0;
    r.on = (f & 2) == 0;
    r.frozen_in_new = (f & 4) != 0;
    r.locked = (f & 8) != 0;
    r.plottable = (f & 16) != 0;
    r.lineweight = static_cast<std::uint8_t>((f >> 5) & 0x1F);
  } else {
    bool off = false;
    VX_SET(r.frozen, b(s));
    VX_SET(off, b(s));
    r.on = !off;
    VX_SET(r.frozen_in_new, b(s));
    VX_SET(r.locked, b(s));
    r.plottable = true;
  }
  VX_SET(r.color, cmc(s));
  VX_SET(r.entry.xref_block, opt_h(s));
  if (s.version >= kR2000) VX_SET(r.plotstyle, opt_h(s));
  if (s.version >= kR2007) VX_SET(r.material, opt_h(s));
  VX_SET(r.linetype, opt_h(s));
  if (s.version >= kR2013) VELMOX_TRY(h(s));  // one more reference, not kept
  return native::ObjectData{std::move(r)};
}

DecodeResult ltype(Streams& s, const DecodeContext&) {
  native::LinetypeRecord r;
  VX_SET(r.entry, table_entry(s));
  VX_SET(r.description, tv(s));
  VX_SET(r.pattern_length, bd(s));
  VX_SET(r.alignment, rc(s));
  std::uint8_t d = 0;
  VX_SET(d, rc(s));
  bool has_text = false;
  for (std::uint8_t i = 0; i < d; ++i) {
    native::Dash dash;
    VX_SET(dash.length, bd(s));
    std::uint16_t shape = 0;
    VX_SET(shape, bs(s));
    dash.shape_number = static_cast<std::int16_t>(shape);
    VX_SET(dash.x_offset, rd(s));
    VX_SET(dash.y_offset, rd(s));
    VX_SET(dash.scale, bd(s));
    VX_SET(dash.rotation, bd(s));
    VX_SET(dash.shape_flag, bs(s));
    if (dash.shape_flag & 2) has_text = true;
    r.dashes.push_back(dash);
  }
  // The text area: always 256 bytes before R2007, 512 from R2007 only when
  // some dash carries text.
  if (s.version < kR2007) {
    VX_SET(r.text_area, raw_bytes(s, 256));
  } else if (has_text) {
    VX_SET(r.text_area, raw_bytes(s, 512));
  }
  VX_SET(r.entry.xref_block, opt_h(s));
  for (auto& dash : r.dashes) VX_SET(dash.shape_file, opt_h(s));
  return native::ObjectData{std::move(r)};
}

DecodeResult style(Streams& s, const DecodeContext&) {
  native::TextStyleRecord r;
  VX_SET(r.entry, table_entry(s));
  VX_SET(r.vertical, b(s));
  VX_SET(r.shape_file, b(s));
  VX_SET(r.fixed_height, bd(s));
  VX_SET(r.width_factor, bd(s));
  VX_SET(r.oblique_angle, bd(s));
  VX_SET(r.generation, rc(s));
  VX_SET(r.last_height, bd(s));
  VX_SET(r.font, tv(s));
  VX_SET(r.big_font, tv(s));
  VX_SET(r.entry.xref_block, opt_h(s));
  return native::ObjectData{std::move(r)};
}

namespace {

Result<native::Dictionary> dictionary_data(Streams& s, bool with_default) {
  native::Dictionary d;
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  const auto n = static_cast<std::int32_t>(raw);
  // R14 keeps one unused byte here; a dictionary with a default stores the
  // cloning flag and hard-owner byte from R13 on, as every later version
  // does (the sample R13 and R14 drawings read to the bit only so).
  if (s.version == kR14 && !with_default) {
    VELMOX_TRY(skip_bits(s, 8));
  } else if (s.version >= kR2000 || with_default) {
    std::uint16_t cloning = 0;
    std::uint8_t hard_owner = 0;
    VX_SET(cloning, bs(s));
    VX_SET(hard_owner, rc(s));
    d.cloning = cloning;
    d.hard_owner = hard_owner;
  }
  if (n < 0) return std::unexpected(invalid_here(s, "negative dictionary size"));
  if (!handle_room(s, static_cast<std::uint64_t>(n))) {
    return std::unexpected(invalid_here(s, std::to_string(n) + " dictionary entries exceed the handle stream"));
  }
  for (std::int32_t i = 0; i < n; ++i) {
    std::pair<std::string, std::uint64_t> entry;
    VX_SET(entry.first, tv(s));
    VX_SET(entry.second, h(s));
    VELMOX_TRY(s.append(d.entries, std::move(entry)));
  }
  return d;
}

}  // namespace

DecodeResult dictionary(Streams& s, const DecodeContext&) {
  native::Dictionary d;
  VX_SET(d, dictionary_data(s, false));
  return native::ObjectData{std::move(d)};
}

DecodeResult dictionary_with_default(Streams& s, const DecodeContext&) {
  native::Dictionary d;
  VX_SET(d, dictionary_data(s, true));
  VX_SET(d.default_entry, opt_h(s));
  return native::ObjectData{std::move(d)};
}

DecodeResult layout(Streams& s, const DecodeContext&) {
  native::LayoutData l;
  // Plot settings: page setup name, printer, flags, margins, paper.
  VX_SET(l.page_setup_name, tv(s));
  VELMOX_TRY(tv(s));
  VELMOX_TRY(bs(s));
  for (int i = 0; i < 4; ++i) VELMOX_TRY(bd(s));
  VX_SET(l.paper_width, bd(s));
  VX_SET(l.paper_height, bd(s));
  VELMOX_TRY(tv(s));   // paper size
  VELMOX_TRY(bd2(s));  // plot origin
  VELMOX_TRY(bs(s));   // paper units
  VELMOX_TRY(bs(s));   // plot rotation
  VELMOX_TRY(bs(s));   // plot type
  VELMOX_TRY(bd2(s));  // window minimum
  VELMOX_TRY(bd2(s));  // window maximum
  if (s.version <= kR2000) VELMOX_TRY(tv(s));  // plot view name
  VELMOX_TRY(bd(s));   // real-world units
  VELMOX_TRY(bd(s));   // drawing units
  VELMOX_TRY(tv(s));   // current style sheet
  VELMOX_TRY(bs(s));   // scale type
  VELMOX_TRY(bd(s));   // scale factor
  VELMOX_TRY(bd2(s));  // paper image origin
  if (s.version >= kR2004) {
    VELMOX_TRY(bs(s));  // shade plot mode
    VELMOX_TRY(bs(s));  // shade plot resolution level
    VELMOX_TRY(bs(s));  // shade plot custom DPI
  }
  // The layout proper.
  VX_SET(l.name, tv(s));
  std::uint32_t tab = 0;
  VX_SET(tab, bl(s));
  l.tab_order = static_cast<std::int32_t>(tab);
  std::uint16_t flags = 0;
  VX_SET(flags, bs(s));
  l.flags = static_cast<std::int16_t>(flags);
  VELMOX_TRY(bd3(s));  // UCS origin
  VX_SET(l.limits_min, rd2(s));
  VX_SET(l.limits_max, rd2(s));
  VELMOX_TRY(bd3(s));  // insertion base
  VELMOX_TRY(bd3(s));  // UCS x axis
  VELMOX_TRY(bd3(s));  // UCS y axis
  VELMOX_TRY(bd(s));   // elevation
  VELMOX_TRY(bs(s));   // orthographic view type
  VX_SET(l.ext_min, bd3(s));
  VX_SET(l.ext_max, bd3(s));
  std::uint32_t viewports = 0;
  if (s.version >= kR2004) VX_SET(viewports, bl(s));
  if (s.version >= kR2004) VELMOX_TRY(h(s));  // plot view
  if (s.version >= kR2007) VELMOX_TRY(h(s));  // visual style
  VX_SET(l.block, opt_h(s));
  VX_SET(l.last_viewport, opt_h(s));
  VELMOX_TRY(h(s));  // base UCS
  VELMOX_TRY(h(s));  // named UCS
  if (s.version >= kR2004) VX_SET(l.viewports, handles(s, static_cast<std::int32_t>(viewports), "viewport"));
  return native::ObjectData{std::move(l)};
}

DecodeResult db_color(Streams& s, const DecodeContext&) {
  native::DbColor c;
  VX_SET(c.color, cmc(s));
  return native::ObjectData{std::move(c)};
}

}  // namespace velmox_dwg::object::tables
