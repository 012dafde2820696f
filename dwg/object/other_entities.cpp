// The other modelled entities: ACIS bodies (described, not decoded), images
// and wipeouts, image definitions, multilines, shapes, rays and
// construction lines, viewports and OLE frames (their data skipped).
#include "dwg/object/decoder_parts.h"

#include "dwg/object/fields.h"

namespace velmox_dwg::object::misc {

using namespace fields;

// An empty body stops after its flag. Otherwise one bit is dropped and a version is read. Only
// version 1 data is walked, and its total size kept. Blocks of other versions are left unread.
DecodeResult acis(Streams& s, const DecodeContext&) {
  native::Acis a;
  VX_SET(a.empty, b(s));
  if (a.empty) return native::ObjectData{a};
  VELMOX_TRY(b(s));  // not kept
  VX_SET(a.version, bs(s));
  if (a.version == 1) {
    // Size-prefixed blocks of modeller data, ended by a size below 1.
    std::uint64_t total = 0;
    for (;;) {
      std::uint32_t raw = 0;
      VX_SET(raw, bl(s));
      const auto size = static_cast<std::int32_t>(raw);
      // The BL is read as signed, so a zero or any value of 0x80000000 and up ends the blocks.
      if (size < 1) break;
      VELMOX_TRY(skip_bytes(s, static_cast<std::uint64_t>(size)));
      // The sum saturates: once it would pass UINT64_MAX it stays there instead of wrapping.
      total = total > UINT64_MAX - static_cast<std::uint64_t>(size) ? UINT64_MAX
                                                                   : total + static_cast<std::uint64_t>(size);
    }
    a.sat_bytes = total;
  }
  return native::ObjectData{a};
}

DecodeResult image(Streams& s, const DecodeContext&) {
  native::Image im;
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  // The BL is kept as a signed class version.
  im.class_version = static_cast<std::int32_t>(raw);
  VX_SET(im.insertion_point, bd3(s));
  VX_SET(im.u_vector, bd3(s));
  VX_SET(im.v_vector, bd3(s));
  VX_SET(im.size, rd2(s));
  VX_SET(im.display_flags, bs(s));
  VX_SET(im.clipping, b(s));
  VX_SET(im.brightness, rc(s));
  VX_SET(im.contrast, rc(s));
  VX_SET(im.fade, rc(s));
  // Before R2010 clip_mode stays unset rather than false.
  if (s.version >= kR2010) {
    bool mode = false;
    VX_SET(mode, b(s));
    im.clip_mode = mode;
  }
  VX_SET(im.clip_type, bs(s));
  // Type 1 stores two corner points and type 2 a counted polygon. Any other clip type reads no
  // vertices and leaves the list empty.
  if (im.clip_type == 1) {
    P2 a, c;
    VX_SET(a, rd2(s));
    VX_SET(c, rd2(s));
    im.clip_vertices = {a, c};
  } else if (im.clip_type == 2) {
    VX_SET(raw, bl(s));
    VELMOX_TRY(read_list<rd2>(s, raw, 128, im.clip_vertices));
  }
  VX_SET(im.imagedef, opt_h(s));
  VX_SET(im.imagedef_reactor, opt_h(s));
  return native::ObjectData{std::move(im)};
}

DecodeResult imagedef(Streams& s, const DecodeContext&) {
  native::ImageDef d;
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  d.class_version = static_cast<std::int32_t>(raw);
  VX_SET(d.size, rd2(s));
  VX_SET(d.file_path, tv(s));
  VX_SET(d.loaded, b(s));
  VX_SET(d.resolution_units, rc(s));
  VX_SET(d.pixel_size, rd2(s));
  return native::ObjectData{std::move(d)};
}

DecodeResult mline(Streams& s, const DecodeContext&) {
  native::MLine m;
  VX_SET(m.scale, bd(s));
  VX_SET(m.justification, rc(s));
  VX_SET(m.base_point, bd3(s));
  VX_SET(m.extrusion, bd3(s));
  VX_SET(m.open_closed, bs(s));
  VX_SET(m.lines_in_style, rc(s));
  std::uint16_t raw = 0;
  VX_SET(raw, bs(s));
  std::size_t n = 0;
  // The BS count is taken as signed and checked at 18 bits per vertex: three BD3, each at least 6
  // bits.
  VX_SET(n, checked(s, static_cast<std::int16_t>(raw), 18, sizeof(P3)));
  m.vertices.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    P3 p;
    VX_SET(p, bd3(s));
    m.vertices.push_back(p);
    VELMOX_TRY(bd3(s));  // vertex direction
    VELMOX_TRY(bd3(s));  // miter direction
    // Each vertex has, for each line of the style, two counted BD lists that are read and dropped.
    for (std::uint8_t line = 0; line < m.lines_in_style; ++line) {
      // Segment parameters, then area fill parameters: skipped.
      for (int list = 0; list < 2; ++list) {
        VX_SET(raw, bs(s));
        std::size_t k = 0;
        // Each BD is checked at 2 bits and 0 bytes, since none is kept.
        VX_SET(k, checked(s, static_cast<std::int16_t>(raw), 2, 0));
        for (std::size_t j = 0; j < k; ++j) VELMOX_TRY(bd(s));
      }
    }
  }
  VX_SET(m.style, opt_h(s));
  return native::ObjectData{std::move(m)};
}

DecodeResult shape(Streams& s, const DecodeContext&) {
  native::Shape sh;
  VX_SET(sh.insertion_point, bd3(s));
  VX_SET(sh.scale, bd(s));
  VX_SET(sh.rotation, bd(s));
  VX_SET(sh.width_factor, bd(s));
  VX_SET(sh.oblique, bd(s));
  VX_SET(sh.thickness, bd(s));
  VX_SET(sh.shape_number, bs(s));
  VX_SET(sh.extrusion, bd3(s));
  VX_SET(sh.style, opt_h(s));
  return native::ObjectData{sh};
}

DecodeResult ray_line(Streams& s, const DecodeContext&) {
  native::Ray r;
  VX_SET(r.point, bd3(s));
  VX_SET(r.direction, bd3(s));
  return native::ObjectData{r};
}

DecodeResult viewport(Streams& s, const DecodeContext&) {
  native::entities::Viewport v;
  VX_SET(v.center, bd3(s));
  VX_SET(v.width, bd(s));
  VX_SET(v.height, bd(s));
  // Before R2000 a viewport has only its centre, size and one handle.
  if (s.version < kR2000) {
    VELMOX_TRY(h(s));  // viewport entity header
    return native::ObjectData{std::move(v)};
  }
  VX_SET(v.view_target, bd3(s));
  VX_SET(v.view_direction, bd3(s));
  VX_SET(v.twist_angle, bd(s));
  VX_SET(v.view_height, bd(s));
  VX_SET(v.lens_length, bd(s));
  VX_SET(v.front_clip_z, bd(s));
  VX_SET(v.back_clip_z, bd(s));
  VX_SET(v.snap_angle, bd(s));
  VX_SET(v.view_center, rd2(s));
  VELMOX_TRY(rd2(s));  // snap base
  VELMOX_TRY(rd2(s));  // snap spacing
  VELMOX_TRY(rd2(s));  // grid spacing
  VELMOX_TRY(bs(s));   // circle zoom
  if (s.version >= kR2007) VELMOX_TRY(bs(s));  // grid major
  std::uint32_t frozen = 0;
  // The frozen-layer count is read here, but its handles only after the rest of the data.
  VX_SET(frozen, bl(s));
  VX_SET(v.status_flags, bl(s));
  VX_SET(v.style_sheet, tv(s));
  VELMOX_TRY(rc(s));   // render mode
  VELMOX_TRY(b(s));    // UCS at origin
  VELMOX_TRY(b(s));    // UCS per viewport
  VELMOX_TRY(bd3(s));  // UCS origin
  VELMOX_TRY(bd3(s));  // UCS x axis
  VELMOX_TRY(bd3(s));  // UCS y axis
  VELMOX_TRY(bd(s));   // UCS elevation
  VELMOX_TRY(bs(s));   // UCS orthographic view type
  if (s.version >= kR2004) VELMOX_TRY(bs(s));  // shade plot mode
  if (s.version >= kR2007) {
    VELMOX_TRY(b(s));    // use default lights
    VELMOX_TRY(rc(s));   // default lighting type
    VELMOX_TRY(bd(s));   // brightness
    VELMOX_TRY(bd(s));   // contrast
    VELMOX_TRY(cmc(s));  // ambient light colour
  }
  VX_SET(v.frozen_layers, handles(s, frozen, "frozen layer"));
  VELMOX_TRY(h(s));                             // clip boundary
  // This handle is read for R2000 only, neither before nor after.
  if (s.version == kR2000) VELMOX_TRY(h(s));    // viewport entity header
  VELMOX_TRY(h(s));                             // named UCS
  VELMOX_TRY(h(s));                             // base UCS
  if (s.version >= kR2007) {
    for (int i = 0; i < 4; ++i) VELMOX_TRY(h(s));  // background, visual style, shade plot, sun
  }
  return native::ObjectData{std::move(v)};
}

// The mode is read from R2000 on. The data size is rejected when negative as a signed BL;
// otherwise that many bytes are skipped and the size kept. From R2000 one trailing byte follows.
DecodeResult ole2frame(Streams& s, const DecodeContext&) {
  native::Ole2Frame o;
  VX_SET(o.flags, bs(s));
  if (s.version >= kR2000) {
    std::uint16_t mode = 0;
    VX_SET(mode, bs(s));
    o.mode = mode;
  }
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  if (static_cast<std::int32_t>(raw) < 0) return std::unexpected(invalid_here(s, "negative OLE data size"));
  VELMOX_TRY(skip_bytes(s, raw));
  o.data_size = raw;
  if (s.version >= kR2000) VELMOX_TRY(rc(s));
  return native::ObjectData{o};
}

}  // namespace velmox_dwg::object::misc
