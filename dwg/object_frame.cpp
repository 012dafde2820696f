// Framing one object of the object data.
#include "dwg/object_frame.h"

#include <bit>

#include "core/saturating.h"
#include "dwg/container/checksums.h"
#include "dwg/modular_char.h"
#include "dwg/object/common.h"
#include "dwg/object/eed.h"
#include "dwg/object_types.h"

namespace velmox_dwg::reader {

using velmox_core::Error;
using velmox_core::Status;
using object::Streams;

bool crc_matches(std::span<const std::uint8_t> data, const CrcCheck& c) {
  return container::checksums::crc16(data.subspan(c.at, c.bytes), 0xC0C1) == c.stored;
}

namespace {

// The leading fields of a frame, read without a check each when the most
// bits they can take are there (as nearly always), else nothing, the reader
// left where it was, for the checked forms to read them and fail.

// MS: at most five words.
[[gnu::always_inline]] inline std::optional<std::uint64_t> ms_quick(bits::BitReader& r) {
  if (r.remaining() < 80) return std::nullopt;
  const std::uint64_t at = r.pos;
  std::uint64_t v = 0;
  for (unsigned k = 0; k < 5; ++k) {
    const std::uint64_t w = r.bits_unchecked(16);
    const std::uint64_t hi = w & 0xFF;
    v |= ((w >> 8) | ((hi & 0x7F) << 8)) << (15 * k);
    if ((hi & 0x80) == 0) return v;
  }
  r.pos = at;
  return std::nullopt;
}

// OT: at most 18 bits.
[[gnu::always_inline]] inline std::optional<std::uint16_t> ot_quick(bits::BitReader& r, bool r2010_or_later) {
  if (r.remaining() < 18) return std::nullopt;
  if (!r2010_or_later) return r.bs_unchecked();
  const std::uint8_t p = r.bb_unchecked();
  if (p == 0 || p == 1) return static_cast<std::uint16_t>(r.rc_unchecked() + (p == 1 ? 0x1F0 : 0));
  return std::byteswap(static_cast<std::uint16_t>(r.bits_unchecked(16)));
}

// H, the value only: at most nine bytes.
std::optional<std::uint64_t> handle_quick(bits::BitReader& r) {
  if (r.remaining() < 72) return std::nullopt;
  const std::uint64_t at = r.pos;
  const unsigned n = r.rc_unchecked() & 0x0F;
  if (n > 8) {
    r.pos = at;
    return std::nullopt;
  }
  return n == 0 ? 0 : r.bits_unchecked(8 * n);
}

/// The common data of a resumable entity, from its slot, and its streams
/// moved to the payload. Only what the mapping reads is set.
void resume_common(const native::ObjectSlot& slot, native::DwgObject& obj, Streams& s,
                   const object::ObjectFrame& frame, std::uint64_t handles_from) {
  s.handle = obj.handle;
  s.data.pos = frame.start + slot.payload_data_bits();
  s.handles->pos = handles_from + slot.payload_handle_bits();
  obj.common.owner = slot.owner;
  native::EntityCommon& e = obj.common.entity.emplace();
  e.entity_mode = slot.entity_mode;
  e.layer = native::OptHandle{slot.layer()};
  e.color.index = slot.color_index;
  e.linetype_flags = slot.linetype_flags;
  e.lineweight = slot.lineweight;
  e.invisible = slot.invisible;
}

/// The type code of `obj`, its entity flag, its decoder and (unless the loop
/// defers it) its name; true when the loop defers its decode.
bool set_type(const LoopInput& in, std::uint16_t type, native::DwgObject& obj, object::Decoder& decoder) {
  obj.type_code = type;
  bool deferred = false;
  if (const FixedType* f = fixed_type(type)) {
    obj.is_entity = f->entity;
    decoder = f->decoder;
    deferred = in.defer_entities && obj.is_entity && deferrable(type, decoder);
    // The common case: the table names the type.
    if (obj.named) obj.named.reset();
  } else {
    TypeInfo info = type_info(type, *in.classes);
    obj.is_entity = info.is_entity;
    decoder = info.decoder;
    deferred = in.defer_entities && obj.is_entity && deferrable(type, decoder);
    if (!deferred) {
      obj.named = std::move(info.name);
    } else if (obj.named) {
      obj.named.reset();
    }
  }
  return deferred;
}

/// The steps of `frame_object` up to the common data, for an R2000 or
/// R2004 object whose leading fields lie well within the section, read by
/// one run: its size in at most five words, its type, its data size, its
/// own handle in at most eight bytes and no extended data, with every check
/// of the long way passing. Sets what the long way sets and returns true;
/// else false, with nothing set but the reader's bytes: the long way then
/// frames the object, from its start, and fails where it fails.
bool frame_quick(const LoopInput& in, const bits::BitReader& at, native::DwgObject& obj, Streams& s,
                 object::ObjectFrame& frame, object::Decoder& decoder, std::uint64_t& budget,
                 std::uint64_t& framed_total, bool& deferred, CrcCheck* crc_later,
                 const native::ObjectSlot* resume, std::uint64_t* handles_from) {
  // Five MS words, an OT, an RL, a handle and a BS at most.
  constexpr std::uint64_t kLeadBits = 80 + 18 + 32 + 72 + 18;
  if (in.version < object::kR2000 || in.version >= object::kR2007 || !bits::BitRun::fits(at, kLeadBits)) {
    return false;
  }
  bits::BitRun run(at);
  std::uint64_t size = 0;
  for (unsigned k = 0;; ++k) {
    if (k == 5) return false;
    const std::uint64_t w = run.bits_unchecked(16);
    const std::uint64_t hi = w & 0xFF;
    size |= ((w >> 8) | ((hi & 0x7F) << 8)) << (15 * k);
    if ((hi & 0x80) == 0) break;
  }
  const std::uint64_t start = run.pos;
  if (start > at.end || size > (at.end - start) / 8) return false;
  const std::uint64_t end = start + size * 8;
  const std::uint64_t L = at.data.size();
  const std::uint64_t cap = velmox_core::sat::mul(L, 4);
  if (size > budget || size > cap - std::min(cap, framed_total)) return false;
  if (end - start < 18 + 32) return false;
  const std::uint16_t type = run.bs_unchecked();
  const std::uint32_t data_bits = std::byteswap(static_cast<std::uint32_t>(run.bits_unchecked(32)));
  if (data_bits > end - start) return false;
  const std::uint64_t h = start + data_bits;
  const std::uint64_t data_end = std::max(h, run.pos);
  std::uint64_t own = 0;
  if (resume == nullptr) {
    if (run.pos + 72 > data_end) return false;
    const unsigned n = static_cast<unsigned>(run.bits_unchecked(8)) & 0x0F;
    if (n > 8) return false;
    own = n == 0 ? 0 : run.bits_unchecked(8 * n);
    if (run.pos + 18 > data_end || run.bs_unchecked() != 0) return false;
  }
  // As the long way, in its order.
  budget -= size;
  framed_total += size;
  obj.size = size;
  const std::uint64_t offset = at.pos / 8;
  const std::uint64_t e = end / 8;
  if (in.check_crc && e + 2 <= L) {
    const auto bytes = at.data;
    const CrcCheck check{offset, e - offset, static_cast<std::uint16_t>(bytes[e] | bytes[e + 1] << 8), true};
    if (crc_later != nullptr) {
      *crc_later = check;
    } else {
      obj.crc_ok = crc_matches(bytes, check);
    }
  }
  deferred = set_type(in, type, obj, decoder);
  frame.start = start;
  frame.end = end;
  frame.handle_stream_start = h;
  s.data = at;
  s.data.pos = run.pos;
  s.data.end = data_end;
  bits::BitReader hs = at;
  hs.pos = h;
  hs.end = end;
  s.handles = hs;
  if (handles_from != nullptr) *handles_from = h;
  if (resume != nullptr) {
    resume_common(*resume, obj, s, frame, h);
    return true;
  }
  s.handle = own;
  obj.common.lists.reset();
  return true;
}

}  // namespace

Status frame_object(const LoopInput& in, std::uint64_t offset, native::DwgObject& obj, Streams& s,
                    object::ObjectFrame& frame, object::Decoder& decoder, std::uint64_t& budget,
                    std::uint64_t& framed_total, bool& fatal, bool& deferred, CrcCheck* crc_later,
                    const native::ObjectSlot* resume, std::uint64_t* handles_from) {
  const container::Section& section = *in.objects;
  const auto bytes = section.bytes();
  const std::uint64_t L = bytes.size();
  if (offset > kMax / 8) return std::unexpected(Error::invalid(section.base + offset, "object offset overflow"));
  if (offset > L) return std::unexpected(Error::eof(section.base + L, offset - L));
  bits::BitReader r = bits::BitReader::over(bytes, section.base);
  r.pos = offset * 8;
  if (frame_quick(in, r, obj, s, frame, decoder, budget, framed_total, deferred, crc_later, resume, handles_from)) {
    if (resume != nullptr && s.handles) return {};
    if (obj.is_entity) return object::read_entity_common(s, frame, obj.common);
    return object::read_object_common(s, frame, obj.common);
  }
  auto size = velmox_core::Result<std::uint64_t>(0);
  if (const auto quick = ms_quick(r)) {
    *size = *quick;
  } else {
    size = r.ms();
    if (!size) return std::unexpected(std::move(size).error());
  }
  std::optional<std::uint64_t> handle_bits;
  if (in.version >= object::kR2010) {
    std::size_t p = static_cast<std::size_t>(r.pos / 8);
    auto mc = read_mc(bytes, p, bytes.size(), false);
    if (!mc) {
      if (p >= bytes.size()) return std::unexpected(Error::eof(section.base + L, 1));
      return std::unexpected(Error::invalid(section.base + p, "modular char longer than 64 bits"));
    }
    r.pos = static_cast<std::uint64_t>(p) * 8;
    handle_bits = mc->value;
  }
  const std::uint64_t start = r.pos;
  if (*size > (kMax - start) / 8 || start + *size * 8 > r.end) {
    return std::unexpected(Error::invalid(section.base + offset, "object size " + std::to_string(*size) +
                                                                    " exceeds the stream"));
  }
  const std::uint64_t end = start + *size * 8;
  // Every framed byte is paid for: objects that overlap cannot make the loop
  // checksum and decode the same bytes over and over.
  if (*size > budget) {
    fatal = true;
    return std::unexpected(Error::limit("decompressed data above " + std::to_string(budget) + " bytes"));
  }
  const std::uint64_t cap = velmox_core::sat::mul(L, 4);
  if (*size > cap - std::min(cap, framed_total)) {
    fatal = true;
    return std::unexpected(Error::limit("objects overlap: more than " + std::to_string(cap) + " bytes framed from " +
                                        std::to_string(L) + " bytes of object data"));
  }
  budget -= *size;
  framed_total += *size;
  obj.size = *size;
  const std::uint64_t e = end / 8;
  if (in.check_crc && e + 2 <= L) {
    const CrcCheck check{offset, e - offset, static_cast<std::uint16_t>(bytes[e] | bytes[e + 1] << 8), true};
    if (crc_later != nullptr) {
      *crc_later = check;
    } else {
      obj.crc_ok = crc_matches(bytes, check);
    }
  }
  r.pos = start;
  r.end = end;
  auto type = velmox_core::Result<std::uint16_t>(0);
  if (const auto quick = ot_quick(r, in.version >= object::kR2010)) {
    *type = *quick;
  } else {
    type = r.ot(in.version >= object::kR2010);
    if (!type) return std::unexpected(std::move(type).error());
  }
  deferred = set_type(in, *type, obj, decoder);
  s.data = r;
  frame.start = start;
  frame.end = end;
  if (handle_bits) {
    if (*handle_bits > end - start) {
      return std::unexpected(
          s.data.invalid("handle stream of " + std::to_string(*handle_bits) + " bits exceeds the object"));
    }
    const std::uint64_t data_bits = end - *handle_bits - start;
    if (data_bits >= (1ULL << 32)) return std::unexpected(s.data.invalid("object too large"));
    VELMOX_TRY(object::attach_handle_stream(s, frame, static_cast<std::uint32_t>(data_bits)));
  } else if (in.version >= object::kR2000) {
    if (s.data.remaining() >= 32) {
      const std::uint32_t data_bits = std::byteswap(static_cast<std::uint32_t>(s.data.bits_unchecked(32)));
      if (in.version < object::kR2007 && data_bits <= end - start) {
        // No string stream before R2007: the handle stream runs from the
        // data's end to the object's (within the section, as checked
        // above), and the data stream ends where it begins, as
        // `attach_handle_stream` sets them.
        const std::uint64_t h = start + data_bits;
        frame.handle_stream_start = h;
        bits::BitReader hs = s.data;
        hs.pos = h;
        hs.end = end;
        s.handles = hs;
        s.data.end = std::max(h, std::min(s.data.end, s.data.pos));
      } else {
        VELMOX_TRY(object::attach_handle_stream(s, frame, data_bits));
      }
    } else {
      auto bits = s.data.rl();
      if (!bits) return std::unexpected(std::move(bits).error());
      VELMOX_TRY(object::attach_handle_stream(s, frame, *bits));
    }
  }
  if (handles_from != nullptr) *handles_from = s.handles ? s.handles->pos : 0;
  if (resume != nullptr && s.handles) {
    resume_common(*resume, obj, s, frame, s.handles->pos);
    return {};
  }
  if (const auto quick = handle_quick(s.data)) {
    s.handle = *quick;
  } else {
    auto own = s.data.handle();
    if (!own) return std::unexpected(std::move(own).error());
    s.handle = own->value;
  }
  // Most objects have no extended data: a size of 0 first.
  const std::uint64_t eed_at = s.data.pos;
  if (s.data.remaining() < 18 || s.data.bs_unchecked() != 0) {
    s.data.pos = eed_at;
    auto eed = object::read_eed(s);
    if (!eed) return std::unexpected(std::move(eed).error());
    obj.common.lists.reset();
    obj.common.set_eed(std::move(*eed));
  } else {
    obj.common.lists.reset();
  }
  if (obj.is_entity) return object::read_entity_common(s, frame, obj.common);
  return object::read_object_common(s, frame, obj.common);
}

bool reframe_resumed(const LoopInput& in, const native::ObjectSlot& slot, native::DwgObject& obj, Streams& s,
                     object::ObjectFrame& frame, object::Decoder& decoder) {
  if (in.version < object::kR2000 || in.version >= object::kR2007 || !slot.resumable) return false;
  const container::Section& section = *in.objects;
  const auto bytes = section.bytes();
  if (slot.offset >= bytes.size()) return false;
  bits::BitReader r;
  r.data = bytes;
  r.base = section.base;
  r.end = std::uint64_t{bytes.size()} * 8;
  r.pos = slot.offset * 8;
  const auto size = ms_quick(r);
  if (!size) return false;
  const std::uint64_t start = r.pos;
  if (*size > (r.end - start) / 8) return false;
  const std::uint64_t end = start + *size * 8;
  r.end = end;
  const auto type = ot_quick(r, false);
  if (!type || *type != slot.type_code || r.remaining() < 32) return false;
  const std::uint32_t data_bits = std::byteswap(static_cast<std::uint32_t>(r.bits_unchecked(32)));
  if (data_bits > end - start) return false;
  obj.size = *size;
  (void)set_type(in, *type, obj, decoder);
  // The handle stream from the data's end to the object's; the data stream
  // ends where it begins.
  const std::uint64_t h = start + data_bits;
  frame.start = start;
  frame.end = end;
  frame.handle_stream_start = h;
  s.data = r;
  bits::BitReader hs = r;
  hs.pos = h;
  s.handles = hs;
  s.data.end = std::max(h, s.data.pos);
  resume_common(slot, obj, s, frame, h);
  return true;
}

void mark_resumable(const LoopInput& in, const native::DwgObject& obj, const Streams& s,
                    const object::ObjectFrame& frame, std::uint64_t handles_from, native::ObjectSlot& slot) {
  const native::CommonData& c = obj.common;
  if (in.version < object::kR2000 || !c.entity || !s.handles || s.handle != obj.handle || !c.eed().empty() ||
      !c.reactors().empty()) {
    return;
  }
  const native::EntityCommon& e = *c.entity;
  // The slot holds the layer where it holds the next entity otherwise.
  if (!e.nolinks && e.next_entity && (obj.handle == std::numeric_limits<std::uint64_t>::max() ||
                                      *e.next_entity != obj.handle + 1)) {
    return;
  }
  if (e.linetype_flags > 2 || e.plotstyle() || e.material() || e.color_handle() || e.color.has_color_handle ||
      e.color.rgb || e.color.transparency || e.color.name || e.color.book_name || e.linetype_scale != 1.0 ||
      !e.lineweight || e.layer.value_or(0) > std::numeric_limits<std::uint32_t>::max()) {
    return;
  }
  const std::uint64_t data_bits = s.data.pos - frame.start;
  const std::uint64_t handle_bits = s.handles->pos - handles_from;
  if (s.data.pos < frame.start || s.handles->pos < handles_from || data_bits > 0xFFFF || handle_bits > 0xFFFF) return;
  slot.color_index = e.color.index;
  slot.linetype_flags = e.linetype_flags;
  slot.lineweight = *e.lineweight;
  slot.invisible = e.invisible;
  slot.resume_at(static_cast<std::uint32_t>(e.layer.value_or(0)), static_cast<std::uint16_t>(data_bits),
                 static_cast<std::uint16_t>(handle_bits));
}

void clear_framed(native::DwgObject& obj) noexcept {
  obj.size = 0;
  obj.type_code = 0;
  obj.is_entity = false;
  obj.crc_ok.reset();
  obj.named.reset();
  native::CommonData& c = obj.common;
  c.owner.reset();
  c.xdictionary.reset();
  c.entity.reset();
  c.lists.reset();
  c.has_ds_data = false;
}

void clear_framed(Streams& s) noexcept {
  s.warnings.clear();
  s.data = {};
  s.strings.reset();
  s.handles.reset();
  s.handle = 0;
  s.charged = 0;
}

Streams streams_of(const LoopInput& in, velmox_core::ModelBudget* model) {
  Streams s;
  s.encoding = in.encoding;
  s.max_string_bytes = in.max_string_bytes;
  s.max_vertices = in.max_vertices;
  s.version = in.version;
  s.model = model;
  return s;
}

}  // namespace velmox_dwg::reader
