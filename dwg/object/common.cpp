// Common object and entity data.
#include "dwg/object/common.h"

namespace velmox_dwg::object {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;

#define COMMON_TRY(var, expr)                                     \
  auto var = (expr);                                              \
  if (!var) return std::unexpected(std::move(var).error())

Result<ReactorFlags> read_reactor_flags(Streams& s, native::CommonData& common) {
  ReactorFlags f;
  COMMON_TRY(n, s.data.bl());
  const auto count = static_cast<std::int32_t>(*n);
  const std::uint64_t left = s.handles ? s.handles->remaining() : s.data.remaining();
  if (count < 0 || static_cast<std::uint64_t>(count) * 8 > left) {
    return std::unexpected(s.data.invalid("reactor count " + std::to_string(count)));
  }
  f.count = static_cast<std::uint32_t>(count);
  if (s.version >= kR2004) {
    COMMON_TRY(missing, s.data.b());
    f.xdic_missing = *missing;
  }
  if (s.version >= kR2013) {
    COMMON_TRY(ds, s.data.b());
    common.has_ds_data = *ds;
  }
  return f;
}

Status read_reactor_handles(Streams& s, native::CommonData& common, ReactorFlags flags) {
  if (flags.count != 0) {  // most objects have none
    VELMOX_TRY(s.charge(std::uint64_t{flags.count} * sizeof(native::Handle)));
    std::vector<native::Handle>& reactors = common.lists_to_set().reactors;
    reactors.reserve(flags.count);
    for (std::uint32_t i = 0; i < flags.count; ++i) {
      COMMON_TRY(h, s.h());
      reactors.push_back(*h);
    }
  }
  if (!flags.xdic_missing) {
    COMMON_TRY(x, s.opt_h());
    common.xdictionary = *x;
  }
  return {};
}

Status read_object_common(Streams& s, ObjectFrame& frame, native::CommonData& common) {
  if (s.version <= kR14) {
    COMMON_TRY(bits, s.data.rl());
    VELMOX_TRY(attach_handle_stream(s, frame, *bits));
  }
  COMMON_TRY(flags, read_reactor_flags(s, common));
  COMMON_TRY(owner, s.opt_h());
  common.owner = *owner;
  return read_reactor_handles(s, common, *flags);
}

Result<native::EntityCommon> read_entity_mode(Streams& s, native::CommonData& common) {
  native::EntityCommon e;
  VELMOX_TRY(read_entity_mode_into(s, common, e));
  return e;
}

namespace {

struct ModeFlags {
  ReactorFlags reactors;
  bool bylayer_ltype = false;
  bool full_vs = false, face_vs = false, edge_vs = false;
};

// The data fields of the entity part, read without a check each, into `e`,
// `common` and `f`, by `d` (the data stream or a run over it). False when
// they run past the data stream's end or hold a value the checked reading
// refuses; the caller then puts the stream back and reads them by
// `mode_fields`, which stores the same values up to there and fails there.
template <class Bits>
[[gnu::always_inline]] inline bool mode_fields_from(Bits& d, const Streams& s, std::uint8_t version,
                                                    native::CommonData& common, native::EntityCommon& e,
                                                    ModeFlags& f) {
  // Held apart: the stores below into byte fields could otherwise be
  // stores into `s` for all the compiler knows.
  const bool has_handles = s.handles.has_value();
  const std::uint64_t handles_left = has_handles ? s.handles->remaining() : 0;
  bool bad = false;
  e.entity_mode = d.bb_unchecked();
  const auto count = static_cast<std::int32_t>(d.bl_unchecked(bad));
  const std::uint64_t left = has_handles ? handles_left : d.remaining();
  if (bad || count < 0 || static_cast<std::uint64_t>(count) * 8 > left) return false;
  f.reactors.count = static_cast<std::uint32_t>(count);
  if (version >= kR2004) f.reactors.xdic_missing = d.b_unchecked();
  if (version >= kR2013) common.has_ds_data = d.b_unchecked();
  if (version <= kR14) {
    f.bylayer_ltype = d.b_unchecked();
    e.nolinks = d.b_unchecked();
  } else if (version == kR2000) {
    e.nolinks = d.b_unchecked();
  } else {
    e.nolinks = true;
  }
  const std::uint16_t color = d.bs_unchecked();
  if (version < kR2004) {
    e.color.index = static_cast<std::int16_t>(color);
  } else {
    e.color.index = static_cast<std::int16_t>(color & 0x1FF);
    if (color & 0x4000) {
      e.color.has_color_handle = true;
    } else if (color & 0x8000) {
      e.color.rgb = d.bl_unchecked(bad);
    }
    if (color & 0x2000) e.color.transparency = d.bl_unchecked(bad);
  }
  e.linetype_scale = d.bd_unchecked(bad);
  if (bad) return false;
  if (version >= kR2000) {
    e.linetype_flags = d.bb_unchecked();
    e.plotstyle_flags = d.bb_unchecked();
  } else {
    e.linetype_flags = f.bylayer_ltype ? 0 : 3;
  }
  if (version >= kR2007) {
    e.material_flags = d.bb_unchecked();
    e.shadow_flags = d.rc_unchecked();
  }
  if (version >= kR2010) {
    f.full_vs = d.b_unchecked();
    f.face_vs = d.b_unchecked();
    f.edge_vs = d.b_unchecked();
  }
  e.invisible = (d.bs_unchecked() & 1) != 0;
  if (version >= kR2000) e.lineweight = d.rc_unchecked();
  return d.pos <= d.end;
}

// The most bits the data fields of the entity part take, in any version.
constexpr std::uint64_t kModeFieldBits = 256;

// The data fields by `mode_fields_from`: by a run when the data holds all
// the bits they may take, else by the stream itself. False, with the data
// stream back where it was, when they do not read.
// `kVersion`, when not -1, is the streams' version, known to the compiler.
template <int kVersion>
[[gnu::always_inline]] inline bool mode_fields_unchecked(Streams& s, native::CommonData& common, native::EntityCommon& e, ModeFlags& f) {
  const std::uint8_t version = kVersion >= 0 ? static_cast<std::uint8_t>(kVersion) : s.version;
  const std::uint64_t start = s.data.pos;
  if (bits::BitRun::fits(s.data, kModeFieldBits)) {
    bits::BitRun run(s.data);
    if (mode_fields_from(run, s, version, common, e, f)) {
      s.data.pos = run.pos;
      return true;
    }
  } else if (mode_fields_from(s.data, s, version, common, e, f)) {
    return true;
  }
  s.data.pos = start;
  return false;
}

// The same, each field checked.
Status mode_fields(Streams& s, native::CommonData& common, native::EntityCommon& e, ModeFlags& f) {
  auto& d = s.data;
  COMMON_TRY(mode, d.bb());
  e.entity_mode = *mode;
  COMMON_TRY(reactors, read_reactor_flags(s, common));
  f.reactors = *reactors;
  bool& bylayer_ltype = f.bylayer_ltype;
  if (s.version <= kR14) {
    COMMON_TRY(bl, d.b());
    bylayer_ltype = *bl;
    COMMON_TRY(nolinks, d.b());
    e.nolinks = *nolinks;
  } else if (s.version == kR2000) {
    COMMON_TRY(nolinks, d.b());
    e.nolinks = *nolinks;
  } else {
    e.nolinks = true;
  }
  COMMON_TRY(color, d.bs());
  if (s.version < kR2004) {
    e.color.index = static_cast<std::int16_t>(*color);
  } else {
    e.color.index = static_cast<std::int16_t>(*color & 0x1FF);
    if (*color & 0x4000) {
      e.color.has_color_handle = true;
    } else if (*color & 0x8000) {
      COMMON_TRY(rgb, d.bl());
      e.color.rgb = *rgb;
    }
    if (*color & 0x2000) {
      COMMON_TRY(t, d.bl());
      e.color.transparency = *t;
    }
  }
  COMMON_TRY(ltscale, d.bd());
  e.linetype_scale = *ltscale;
  if (s.version >= kR2000) {
    COMMON_TRY(lt, d.bb());
    e.linetype_flags = *lt;
    COMMON_TRY(ps, d.bb());
    e.plotstyle_flags = *ps;
  } else {
    e.linetype_flags = bylayer_ltype ? 0 : 3;
  }
  if (s.version >= kR2007) {
    COMMON_TRY(mat, d.bb());
    e.material_flags = *mat;
    COMMON_TRY(shadow, d.rc());
    e.shadow_flags = *shadow;
  }
  if (s.version >= kR2010) {
    COMMON_TRY(a, d.b());
    COMMON_TRY(b, d.b());
    COMMON_TRY(c, d.b());
    f.full_vs = *a;
    f.face_vs = *b;
    f.edge_vs = *c;
  }
  COMMON_TRY(invis, d.bs());
  e.invisible = (*invis & 1) != 0;
  if (s.version >= kR2000) {
    COMMON_TRY(lw, d.rc());
    e.lineweight = *lw;
  }
  return {};
}

[[gnu::always_inline]] inline native::OptHandle opt_of(std::uint64_t v) {
  return v == 0 ? native::OptHandle{} : native::OptHandle{v};
}

// The references of the entity part from R2000 on, when the entity has no
// reactors, read without a check each, into `common` and `e` only when the
// whole run is in the handle stream and every code resolves: false, with
// nothing stored and the stream where it was, otherwise (the checked reading
// then stores the same values and fails where they fail).
// The references read by `r` (the handle stream or a run over it) into
// `refs`, in the order of `entity_refs_unchecked`; false when one does not
// resolve or they run past the stream's end.
struct EntityRefs {
  std::uint64_t owner = 0, xdic = 0, prev = 0, next = 0, color = 0, layer = 0, ltype = 0, material = 0, plot = 0,
                full = 0, face = 0, edge = 0;
};

template <class Bits>
[[gnu::always_inline]] inline bool entity_refs_from(Bits& r, std::uint8_t version, std::uint64_t own,
                                                    const native::EntityCommon& e, const ModeFlags& f,
                                                    EntityRefs& refs) {
  bool bad = false;
  if (e.entity_mode == 0) refs.owner = ref_unchecked(r, own, bad);
  if (!f.reactors.xdic_missing) refs.xdic = ref_unchecked(r, own, bad);
  if (version <= kR2000 && !e.nolinks) {
    refs.prev = ref_unchecked(r, own, bad);
    refs.next = ref_unchecked(r, own, bad);
  }
  if (version >= kR2004 && e.color.has_color_handle) refs.color = ref_unchecked(r, own, bad);
  refs.layer = ref_unchecked(r, own, bad);
  if (e.linetype_flags == 3) refs.ltype = ref_unchecked(r, own, bad);
  if (version >= kR2007 && e.material_flags == 3) refs.material = ref_unchecked(r, own, bad);
  if (e.plotstyle_flags == 3) refs.plot = ref_unchecked(r, own, bad);
  if (version >= kR2010) {
    if (f.full_vs) refs.full = ref_unchecked(r, own, bad);
    if (f.face_vs) refs.face = ref_unchecked(r, own, bad);
    if (f.edge_vs) refs.edge = ref_unchecked(r, own, bad);
  }
  return !bad && r.pos <= r.end;
}

// The most bits the references of the entity part take: twelve of a code
// byte and eight value bytes.
constexpr std::uint64_t kEntityRefBits = 12 * 72;

template <int kVersion>
[[gnu::always_inline]] inline bool entity_refs_unchecked(Streams& s, native::CommonData& common, native::EntityCommon& e, const ModeFlags& f) {
  const std::uint8_t version = kVersion >= 0 ? static_cast<std::uint8_t>(kVersion) : s.version;
  if (!s.handles || f.reactors.count != 0 || version < kR2000) return false;
  bits::BitReader& r = *s.handles;
  const std::uint64_t start = r.pos;
  EntityRefs refs;
  bool read = false;
  if (bits::BitRun::fits(r, kEntityRefBits)) {
    bits::BitRun run(r);
    read = entity_refs_from(run, version, s.handle, e, f, refs);
    if (read) r.pos = run.pos;
  } else {
    read = entity_refs_from(r, version, s.handle, e, f, refs);
  }
  if (!read) {
    r.pos = start;
    return false;
  }
  if (e.entity_mode == 0) common.owner = opt_of(refs.owner);
  if (!f.reactors.xdic_missing) common.xdictionary = opt_of(refs.xdic);
  if (version <= kR2000 && !e.nolinks) {
    e.prev_entity = opt_of(refs.prev);
    e.next_entity = opt_of(refs.next);
  }
  e.layer = opt_of(refs.layer);
  if (e.linetype_flags == 3) e.linetype = opt_of(refs.ltype);
  // An absent reference (0) leaves the rare part as it is.
  if (refs.color | refs.material | refs.plot | refs.full | refs.face | refs.edge) {
    native::RareEntityRefs& rare = e.rare_refs();
    rare.color_handle = refs.color;
    rare.material = refs.material;
    rare.plotstyle = refs.plot;
    rare.full_visual_style = refs.full;
    rare.face_visual_style = refs.face;
    rare.edge_visual_style = refs.edge;
  }
  return true;
}

// The references of the entity part, each checked.
Status entity_refs(Streams& s, native::CommonData& common, native::EntityCommon& e, const ModeFlags& f) {
  const ReactorFlags* reactors = &f.reactors;
  const bool bylayer_ltype = f.bylayer_ltype, full_vs = f.full_vs, face_vs = f.face_vs, edge_vs = f.edge_vs;
  // Handle part.
  if (e.entity_mode == 0) {
    COMMON_TRY(owner, s.opt_h());
    common.owner = *owner;
  }
  VELMOX_TRY(read_reactor_handles(s, common, *reactors));
  if (s.version <= kR14) {
    COMMON_TRY(layer, s.opt_h());
    e.layer = *layer;
    if (!bylayer_ltype) {
      COMMON_TRY(lt, s.opt_h());
      e.linetype = *lt;
    }
  }
  if (s.version <= kR2000 && !e.nolinks) {
    COMMON_TRY(prev, s.opt_h());
    e.prev_entity = *prev;
    COMMON_TRY(next, s.opt_h());
    e.next_entity = *next;
  }
  if (s.version >= kR2004 && e.color.has_color_handle) {
    COMMON_TRY(ch, s.opt_h());
    if (*ch) e.rare_refs().color_handle = *ch;
  }
  if (s.version >= kR2000) {
    COMMON_TRY(layer, s.opt_h());
    e.layer = *layer;
    if (e.linetype_flags == 3) {
      COMMON_TRY(lt, s.opt_h());
      e.linetype = *lt;
    }
    if (s.version >= kR2007 && e.material_flags == 3) {
      COMMON_TRY(m, s.opt_h());
      if (*m) e.rare_refs().material = *m;
    }
    if (e.plotstyle_flags == 3) {
      COMMON_TRY(p, s.opt_h());
      if (*p) e.rare_refs().plotstyle = *p;
    }
    if (s.version >= kR2010) {
      if (full_vs) { COMMON_TRY(v, s.opt_h()); if (*v) e.rare_refs().full_visual_style = *v; }
      if (face_vs) { COMMON_TRY(v, s.opt_h()); if (*v) e.rare_refs().face_visual_style = *v; }
      if (edge_vs) { COMMON_TRY(v, s.opt_h()); if (*v) e.rare_refs().edge_visual_style = *v; }
    }
  }
  return {};
}

template <int kVersion>
[[gnu::always_inline]] inline Status entity_mode_as(Streams& s, native::CommonData& common,
                                                    native::EntityCommon& e) {
  ModeFlags f;
  if (!mode_fields_unchecked<kVersion>(s, common, e, f)) {
    VELMOX_TRY(mode_fields(s, common, e, f));
  }
  if (entity_refs_unchecked<kVersion>(s, common, e, f)) return {};
  return entity_refs(s, common, e, f);
}

template <int kVersion>
Status entity_common_as(Streams& s, ObjectFrame& frame, native::CommonData& common) {
  const std::uint8_t version = kVersion >= 0 ? static_cast<std::uint8_t>(kVersion) : s.version;
  COMMON_TRY(has_graphics, s.data.b());
  std::optional<std::uint64_t> graphics;
  if (*has_graphics) {
    std::uint64_t size = 0;
    if (version >= kR2010) {
      COMMON_TRY(v, s.data.bll());
      if (*v >= (1ULL << 61)) return std::unexpected(s.data.invalid("graphics size"));
      size = *v;
    } else {
      COMMON_TRY(v, s.data.rl());
      size = *v;
    }
    const std::uint64_t bits = size * 8;
    const std::uint64_t left = s.data.remaining();
    if (bits > left) return std::unexpected(Error::eof(s.data.offset(), (bits - left + 7) / 8));
    s.data.pos += bits;
    graphics = size;
  }
  if (version <= kR14) {
    COMMON_TRY(bits, s.data.rl());
    VELMOX_TRY(attach_handle_stream(s, frame, *bits));
  }
  native::EntityCommon& e = common.entity.emplace();
  if (auto read = entity_mode_as<kVersion>(s, common, e); !read) {
    common.entity.reset();
    return read;
  }
  if (graphics) e.rare_refs().graphics_size = graphics;
  return {};
}

// Calls `read.operator()<V>()` with the version as a constant from R2000 on
// (-1 before it), so that each version reads by its own copy of the
// unchecked steps, its branches decided at compile time.
template <class Read>
Status by_version(std::uint8_t version, Read&& read) {
  switch (version) {
    case kR2000: return read.template operator()<kR2000>();
    case kR2004: return read.template operator()<kR2004>();
    case kR2007: return read.template operator()<kR2007>();
    case kR2010: return read.template operator()<kR2010>();
    case kR2013: return read.template operator()<kR2013>();
    case kR2018: return read.template operator()<kR2018>();
    default: return read.template operator()<-1>();
  }
}

}  // namespace

// The entity part is read within the one call.
Status read_entity_common(Streams& s, ObjectFrame& frame, native::CommonData& common) {
  return by_version(s.version, [&]<int V>() { return entity_common_as<V>(s, frame, common); });
}

Status read_entity_mode_into(Streams& s, native::CommonData& common, native::EntityCommon& e) {
  return by_version(s.version, [&]<int V>() { return entity_mode_as<V>(s, common, e); });
}

}  // namespace velmox_dwg::object
