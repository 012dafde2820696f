// Dimensions of the seven types, multi-line text, leaders and tolerances.
#include "dwg/object/decoder_parts.h"

#include "dwg/object/fields.h"

namespace velmox_dwg::object::annotation {

using namespace fields;

namespace {

// The most bits the fields of every dimension take before its text (RC,
// 3BD, 2RD, BD, RC) and after it (2 BD, 3BD, BD, 2 BS, 2 BD, 3 B, 2RD).
constexpr std::uint64_t kDimensionHeadBits = 8 + 198 + 128 + 66 + 8;
// The tail budget adds to 695 bits and counts the R2000 and R2007 fields even for older versions,
// so it is an upper bound for every version.
constexpr std::uint64_t kDimensionTailBits = 132 + 198 + 66 + 36 + 132 + 3 + 128;

// The fields before the text, each checked.
Status dimension_head(Streams& s, native::Dimension& d) {
  // The class version byte is present only from R2010 and goes into an optional field; older files
  // leave it unset.
  if (s.version >= kR2010) {
    std::uint8_t v = 0;
    VX_SET(v, rc(s));
    d.class_version = v;
  }
  VX_SET(d.extrusion, bd3(s));
  VX_SET(d.text_midpoint, rd2(s));
  VX_SET(d.elevation, bd(s));
  VX_SET(d.flags, rc(s));
  return {};
}

// The fields after the text, each checked.
Status dimension_tail(Streams& s, native::Dimension& d) {
  VX_SET(d.text_rotation, bd(s));
  VX_SET(d.horizontal_direction, bd(s));
  VX_SET(d.insertion_scale, bd3(s));
  VX_SET(d.insertion_rotation, bd(s));
  // The four R2000 fields are read into locals first and then stored in their optional members.
  if (s.version >= kR2000) {
    std::uint16_t attachment = 0, spacing_style = 0;
    double spacing = 0, measurement = 0;
    VX_SET(attachment, bs(s));
    VX_SET(spacing_style, bs(s));
    VX_SET(spacing, bd(s));
    VX_SET(measurement, bd(s));
    d.attachment = attachment;
    d.line_spacing_style = spacing_style;
    d.line_spacing_factor = spacing;
    d.actual_measurement = measurement;
  }
  if (s.version >= kR2007) {
    // This bit is read only to keep the position right; dropping the read would shift every later
    // field.
    VELMOX_TRY(b(s));  // not kept
    std::pair<bool, bool> flip;
    VX_SET(flip.first, b(s));
    VX_SET(flip.second, b(s));
    d.flip_arrows = flip;
  }
  VX_SET(d.insertion_point, rd2(s));
  return {};
}

// X is read into a local before the second read, so x and y come from the stream in that order;
// raw doubles take no `bad` flag since an RD always has its full width.
template <class Bits>
[[gnu::always_inline]] inline native::Xy rd2_unchecked(Bits& r) {
  const double x = r.rd_unchecked();
  return native::Xy{x, r.rd_unchecked()};
}

}  // namespace

// The fields of every dimension: those before and after the text each by
// one run when the data holds the most they take, else each checked.
Result<native::Dimension> dimension_common(Streams& s, std::uint16_t type) {
  native::Dimension d;
  d.dim_type = type;
  // The version is copied into a local so the run lambdas can read it whichever reader type they
  // are given.
  const std::uint8_t version = s.version;
  const bool head = read_unchecked(s, kDimensionHeadBits, [&](auto& r, bool& bad) {
    if (version >= kR2010) d.class_version = r.rc_unchecked();
    d.extrusion = r.bd3_unchecked(bad);
    d.text_midpoint = rd2_unchecked(r);
    d.elevation = r.bd_unchecked(bad);
    d.flags = r.rc_unchecked();
  });
  // When the run is not taken or fails, the same fields are read again with the checked readers,
  // which return any error.
  if (!head) VELMOX_TRY(dimension_head(s, d));
  // The user text varies in length, so it is always read with the checked reader between the two
  // runs.
  VX_SET(d.user_text, tv(s));
  const bool tail = read_unchecked(s, kDimensionTailBits, [&](auto& r, bool& bad) {
    d.text_rotation = r.bd_unchecked(bad);
    d.horizontal_direction = r.bd_unchecked(bad);
    d.insertion_scale = r.bd3_unchecked(bad);
    d.insertion_rotation = r.bd_unchecked(bad);
    if (version >= kR2000) {
      d.attachment = r.bs_unchecked();
      d.line_spacing_style = r.bs_unchecked();
      d.line_spacing_factor = r.bd_unchecked(bad);
      d.actual_measurement = r.bd_unchecked(bad);
    }
    if (version >= kR2007) {
      r.b_unchecked();  // not kept
      const bool first = r.b_unchecked();
      d.flip_arrows = std::pair<bool, bool>{first, r.b_unchecked()};
    }
    d.insertion_point = rd2_unchecked(r);
  });
  if (!tail) VELMOX_TRY(dimension_tail(s, d));
  return d;
}

// The dimension style handle comes before the block handle; every dimension ends with this pair.
Status dimension_handles(Streams& s, native::Dimension& d) {
  VX_SET(d.dimstyle, opt_h(s));
  VX_SET(d.block, opt_h(s));
  return {};
}

namespace {

// Always returns a value, never an empty optional; the wrapping only lets a read be stored into an
// optional field.
Result<std::optional<P3>> opt_bd3(Streams& s) {
  P3 p;
  VX_SET(p, bd3(s));
  return std::optional<P3>{p};
}

Result<std::optional<double>> opt_bd(Streams& s) {
  double v = 0;
  VX_SET(v, bd(s));
  return std::optional<double>{v};
}

// The handles follow the type-specific fields, so this runs last for every dimension.
Result<native::ObjectData> finish(Streams& s, native::Dimension d) {
  VELMOX_TRY(dimension_handles(s, d));
  return native::ObjectData{std::move(d)};
}

}  // namespace

// The fields of each type after the common ones: by one run when the data
// holds the most they take (a 2RD and four 3BD), else each checked.
constexpr std::uint64_t kDimensionTypeBits = 128 + 4 * 198;

// The common fields come first, then the type's own fields: through `unchecked` in one run within
// 920 bits (one 2RD plus four BD3, the largest type), else through `checked`, then the handle
// pair.
template <class Unchecked, class Checked>
Result<native::ObjectData> dimension_of(Streams& s, std::uint16_t type, Unchecked&& unchecked, Checked&& checked) {
  native::Dimension d;
  VX_SET(d, dimension_common(s, type));
  // The run lambda adapts each type's callback to the run's reader and `bad` flag.
  if (!read_unchecked(s, kDimensionTypeBits, [&](auto& r, bool& bad) { unchecked(r, d, bad); })) {
    VELMOX_TRY(checked(d));
  }
  return finish(s, std::move(d));
}

DecodeResult dim_ordinate(Streams& s, const DecodeContext&) {
  return dimension_of(
      s, 20,
      [](auto& r, native::Dimension& d, bool& bad) {
        d.definition_point = r.bd3_unchecked(bad);
        d.point_13 = r.bd3_unchecked(bad);
        d.point_14 = r.bd3_unchecked(bad);
        // An ordinate dimension takes three BD3 and an RC, at most 602 bits, well within the type
        // budget.
        d.ordinate_flags = r.rc_unchecked();
      },
      [&](native::Dimension& d) -> Status {
        VX_SET(d.definition_point, bd3(s));
        VX_SET(d.point_13, opt_bd3(s));
        VX_SET(d.point_14, opt_bd3(s));
        std::uint8_t flags = 0;
        VX_SET(flags, rc(s));
        d.ordinate_flags = flags;
        return {};
      });
}

Result<native::ObjectData> dim_linear_like(Streams& s, std::uint16_t type) {
  return dimension_of(
      s, type,
      [type](auto& r, native::Dimension& d, bool& bad) {
        d.point_13 = r.bd3_unchecked(bad);
        d.point_14 = r.bd3_unchecked(bad);
        d.definition_point = r.bd3_unchecked(bad);
        d.ext_line_rotation = r.bd_unchecked(bad);
        // Only a linear dimension (21) has a dimension rotation; an aligned one (22) ends after
        // the extension line rotation.
        if (type == 21) d.dim_rotation = r.bd_unchecked(bad);
      },
      [&](native::Dimension& d) -> Status {
        VX_SET(d.point_13, opt_bd3(s));
        VX_SET(d.point_14, opt_bd3(s));
        VX_SET(d.definition_point, bd3(s));
        VX_SET(d.ext_line_rotation, opt_bd(s));
        if (type == 21) VX_SET(d.dim_rotation, opt_bd(s));
        return {};
      });
}

DecodeResult dim_linear(Streams& s, const DecodeContext&) { return dim_linear_like(s, 21); }
DecodeResult dim_aligned(Streams& s, const DecodeContext&) { return dim_linear_like(s, 22); }

DecodeResult dim_angular_3pt(Streams& s, const DecodeContext&) {
  return dimension_of(
      s, 23,
      [](auto& r, native::Dimension& d, bool& bad) {
        d.definition_point = r.bd3_unchecked(bad);
        d.point_13 = r.bd3_unchecked(bad);
        d.point_14 = r.bd3_unchecked(bad);
        d.point_15 = r.bd3_unchecked(bad);
      },
      [&](native::Dimension& d) -> Status {
        VX_SET(d.definition_point, bd3(s));
        VX_SET(d.point_13, opt_bd3(s));
        VX_SET(d.point_14, opt_bd3(s));
        VX_SET(d.point_15, opt_bd3(s));
        return {};
      });
}

DecodeResult dim_angular_2line(Streams& s, const DecodeContext&) {
  return dimension_of(
      s, 24,
      [](auto& r, native::Dimension& d, bool& bad) {
        // The 2D point comes first as two raw doubles, ahead of the four 3D points.
        d.point_16 = rd2_unchecked(r);
        d.point_13 = r.bd3_unchecked(bad);
        d.point_14 = r.bd3_unchecked(bad);
        d.point_15 = r.bd3_unchecked(bad);
        d.definition_point = r.bd3_unchecked(bad);
      },
      [&](native::Dimension& d) -> Status {
        P2 p16;
        VX_SET(p16, rd2(s));
        d.point_16 = p16;
        VX_SET(d.point_13, opt_bd3(s));
        VX_SET(d.point_14, opt_bd3(s));
        VX_SET(d.point_15, opt_bd3(s));
        VX_SET(d.definition_point, bd3(s));
        return {};
      });
}

namespace {

// Radius (25) and diameter (26) dimensions share this layout: two 3D points and a leader length.
Result<native::ObjectData> dim_radial(Streams& s, std::uint16_t type) {
  return dimension_of(
      s, type,
      [](auto& r, native::Dimension& d, bool& bad) {
        d.definition_point = r.bd3_unchecked(bad);
        d.point_15 = r.bd3_unchecked(bad);
        d.leader_length = r.bd_unchecked(bad);
      },
      [&](native::Dimension& d) -> Status {
        VX_SET(d.definition_point, bd3(s));
        VX_SET(d.point_15, opt_bd3(s));
        VX_SET(d.leader_length, opt_bd(s));
        return {};
      });
}

}  // namespace

DecodeResult dim_radius(Streams& s, const DecodeContext&) { return dim_radial(s, 25); }
DecodeResult dim_diameter(Streams& s, const DecodeContext&) { return dim_radial(s, 26); }

namespace {
// Declared here because `mtext_fields` calls it before its definition below.
Result<native::entities::MText> mtext_rest(Streams& s, native::entities::MText m);
}  // namespace

// The most bits the fields of a multi-line text before its string take:
// three BD3, six BD and two BS (960).
constexpr std::uint64_t kMTextHeadBits = 960;

Result<native::entities::MText> mtext_fields(Streams& s) {
  native::entities::MText m;
  const std::uint8_t version = s.version;
  // Both branches hand the record to `mtext_rest`, so the string and everything after it are
  // always read checked.
  const bool read = read_unchecked(s, kMTextHeadBits, [&](auto& r, bool& bad) {
    m.insertion_point = r.bd3_unchecked(bad);
    m.extrusion = r.bd3_unchecked(bad);
    m.x_axis_direction = r.bd3_unchecked(bad);
    m.rect_width = r.bd_unchecked(bad);
    // The rectangle height is present only from R2007; older versions leave it unset in both
    // branches.
    if (version >= kR2007) m.rect_height = r.bd_unchecked(bad);
    m.text_height = r.bd_unchecked(bad);
    m.attachment = r.bs_unchecked();
    m.drawing_direction = r.bs_unchecked();
    m.extents_height = r.bd_unchecked(bad);
    m.extents_width = r.bd_unchecked(bad);
  });
  if (read) return mtext_rest(s, std::move(m));
  // The record is reset before the checked pass so that nothing from the failed run remains.
  m = native::entities::MText{};
  VX_SET(m.insertion_point, bd3(s));
  VX_SET(m.extrusion, bd3(s));
  VX_SET(m.x_axis_direction, bd3(s));
  VX_SET(m.rect_width, bd(s));
  if (s.version >= kR2007) {
    double height = 0;
    VX_SET(height, bd(s));
    m.rect_height = height;
  }
  VX_SET(m.text_height, bd(s));
  VX_SET(m.attachment, bs(s));
  VX_SET(m.drawing_direction, bs(s));
  VX_SET(m.extents_height, bd(s));
  VX_SET(m.extents_width, bd(s));
  return mtext_rest(s, std::move(m));
}

namespace {

// The multi-line text from its string on.
Result<native::entities::MText> mtext_rest(Streams& s, native::entities::MText m) {
  VX_SET(m.text, tv(s));
  VX_SET(m.style, opt_h(s));
  // Each early return ends the record at the last field its version stores: before R2000 after the
  // style, before R2004 after line spacing, before R2018 after the background part.
  if (s.version < kR2000) return m;
  std::uint16_t spacing_style = 0;
  double spacing = 0;
  VX_SET(spacing_style, bs(s));
  VX_SET(spacing, bd(s));
  m.line_spacing_style = spacing_style;
  m.line_spacing_factor = spacing;
  VELMOX_TRY(b(s));  // not kept
  if (s.version < kR2004) return m;
  std::uint32_t background = 0;
  VX_SET(background, bl(s));
  m.background_flags = background;
  // Background fields follow when bit 1 is set, or from R2018 also bit 16: a value of 16 reads
  // them in R2018 but not in R2013.
  if ((background & 1) || (s.version >= kR2018 && (background & 16))) {
    double scale = 0;
    native::CmColor color;
    std::uint32_t transparency = 0;
    VX_SET(scale, bd(s));
    VX_SET(color, cmc(s));
    VX_SET(transparency, bl(s));
    m.background_scale = scale;
    m.background_color = std::move(color);
    m.background_transparency = transparency;
  }
  if (s.version < kR2018) return m;
  bool not_annotative = false;
  VX_SET(not_annotative, b(s));
  m.annotative = !not_annotative;
  // The frame copy is read only when this bit is set, in which case `annotative` is false.
  if (!not_annotative) return m;
  // The redundant copy of the text frame; only the column type is kept.
  VELMOX_TRY(bs(s));   // version
  VELMOX_TRY(b(s));    // default flag
  VELMOX_TRY(h(s));    // application
  // This BL is read only to move past it.
  VELMOX_TRY(bl(s));
  VELMOX_TRY(bd3(s));  // text direction
  VELMOX_TRY(bd3(s));  // insertion point
  for (int i = 0; i < 4; ++i) VELMOX_TRY(bd(s));
  std::uint16_t column_type = 0;
  VX_SET(column_type, bs(s));
  m.column_type = column_type;
  // Column type 0 ends the record with no column data.
  if (column_type == 0) return m;
  std::uint32_t columns = 0;
  bool auto_height = false;
  VX_SET(columns, bl(s));
  VELMOX_TRY(bd(s));  // column width
  VELMOX_TRY(bd(s));  // gutter
  VX_SET(auto_height, b(s));
  VELMOX_TRY(b(s));  // flow reversed
  // Heights are stored only for column type 2 without auto height; three columns then mean three
  // BD heights.
  if (column_type == 2 && !auto_height) {
    VELMOX_TRY(read_list<bd>(s, columns, 2, m.column_heights));
  }
  return m;
}

}  // namespace

DecodeResult mtext(Streams& s, const DecodeContext&) {
  native::entities::MText m;
  VX_SET(m, mtext_fields(s));
  return native::ObjectData{std::move(m)};
}

DecodeResult leader(Streams& s, const DecodeContext&) {
  native::Leader l;
  // A leading bit is read and dropped before the annotation type.
  VELMOX_TRY(b(s));  // not kept
  VX_SET(l.annotation_type, bs(s));
  VX_SET(l.path_type, bs(s));
  std::uint32_t raw = 0;
  VX_SET(raw, bl(s));
  // The BL count decides how many BD3 points `read_list` reads into `points`.
  VELMOX_TRY(read_list<bd3>(s, raw, 6, l.points));
  VX_SET(l.origin, bd3(s));
  VX_SET(l.extrusion, bd3(s));
  VX_SET(l.x_direction, bd3(s));
  VX_SET(l.block_offset, bd3(s));
  // The endpoint projection is read from R14, the dimension gap up to R14, so R14 files carry
  // both.
  if (s.version >= kR14) {
    P3 p;
    VX_SET(p, bd3(s));
    l.endpoint_projection = p;
  }
  if (s.version <= kR14) VELMOX_TRY(bd(s));  // dimension gap
  if (s.version <= kR2007) {
    double height = 0, width = 0;
    VX_SET(height, bd(s));
    VX_SET(width, bd(s));
    l.box_height = height;
    l.box_width = width;
  }
  VX_SET(l.hookline_on_x_dir, b(s));
  VX_SET(l.arrowhead_on, b(s));
  // Up to R14 five more fields sit here; they are read only to reach the handles.
  if (s.version <= kR14) {
    VELMOX_TRY(bs(s));  // arrowhead type
    VELMOX_TRY(bd(s));  // arrow size
    VELMOX_TRY(b(s));
    VELMOX_TRY(b(s));
    VELMOX_TRY(bs(s));
  }
  // Three more fields in every version are read and dropped before the two handles.
  VELMOX_TRY(bs(s));
  VELMOX_TRY(b(s));
  VELMOX_TRY(b(s));
  VX_SET(l.annotation, opt_h(s));
  VX_SET(l.dimstyle, opt_h(s));
  return native::ObjectData{std::move(l)};
}

DecodeResult tolerance(Streams& s, const DecodeContext&) {
  native::Tolerance t;
  // Up to R14 three leading fields are read and dropped before the insertion point.
  if (s.version <= kR14) {
    VELMOX_TRY(bs(s));
    VELMOX_TRY(bd(s));
    VELMOX_TRY(bd(s));
  }
  VX_SET(t.insertion_point, bd3(s));
  VX_SET(t.x_direction, bd3(s));
  VX_SET(t.extrusion, bd3(s));
  VX_SET(t.text, tv(s));
  VX_SET(t.dimstyle, opt_h(s));
  return native::ObjectData{std::move(t)};
}

}  // namespace velmox_dwg::object::annotation
