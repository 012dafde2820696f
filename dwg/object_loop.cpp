// The object map and the object loop.
#include "dwg/object_loop.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

#include "core/hex.h"
#include "core/saturating.h"
#include "dwg/container/checksums.h"
#include "dwg/container/text.h"
#include "dwg/object/common.h"
#include "dwg/object/eed.h"

namespace velmox_dwg::reader {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;
using native::ObjectData;
using object::DecodeContext;
using object::DecodeResult;
using object::Streams;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string upper_hex(std::uint64_t v) { return velmox_core::hex::number(v, velmox_core::hex::Case::Upper); }

/// A place in a section: the file offset for a file slice, "name+0x.." for
/// an assembled section.
std::string position_text(const container::Section& section, std::uint64_t offset) {
  if (section.owned()) return std::string(section.name) + "+" + container::text::hex(offset);
  return container::text::hex(section.base + offset);
}

std::optional<std::uint64_t> file_offset(const container::Section& section, std::uint64_t offset) {
  if (section.owned()) return std::nullopt;
  return section.base + offset;
}

// --- modular chars ----------------------------------------------------------

struct Mc {
  std::uint64_t value = 0;
  bool negative = false;
};

/// A modular char of bytes[p..limit); nothing when it runs past `limit` or is
/// longer than ten bytes.
[[gnu::always_inline]] inline std::optional<Mc> read_mc(std::span<const std::uint8_t> bytes, std::size_t& p,
                                                         std::size_t limit, bool is_signed) {
  Mc out;
  // Map entries take one or two bytes a value mostly: those first.
  if (p < limit && limit - p >= 2) {
    const std::uint8_t b0 = bytes[p];
    const std::uint8_t b1 = bytes[p + 1];
    if ((b0 & 0x80) == 0) {
      ++p;
      out.value = is_signed ? (b0 & 0x3F) : b0;
      out.negative = is_signed && (b0 & 0x40) != 0;
      return out;
    }
    if ((b1 & 0x80) == 0) {
      p += 2;
      out.value = std::uint64_t{b0 & 0x7Fu} | std::uint64_t{is_signed ? (b1 & 0x3Fu) : b1} << 7;
      out.negative = is_signed && (b1 & 0x40) != 0;
      return out;
    }
    // With eight bytes at hand, a longer value of up to eight bytes (as
    // some writers store every handle) is read from one load: its length
    // from the first byte whose top bit is clear, its 7-bit groups (6 bits
    // and the sign in the last byte of a signed one) packed side by side in
    // three steps.
    if (limit - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data() + p, sizeof w);
      if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
      const std::uint64_t stops = ~w & 0x8080808080808080ULL;
      if (stops != 0) {
        const unsigned top = static_cast<unsigned>(std::countr_zero(stops));  // 8 x length - 1
        p += top / 8 + 1;
        std::uint64_t x = w & ((std::uint64_t{2} << top) - 1);  // 2 << 63 is 0: all bits
        if (is_signed) {
          const std::uint64_t sign = std::uint64_t{1} << (top - 1);
          out.negative = (x & sign) != 0;
          x &= ~sign;
        }
        x &= 0x7F7F7F7F7F7F7F7FULL;
        x = (x & 0x007F007F007F007FULL) | ((x & 0x7F007F007F007F00ULL) >> 1);
        x = (x & 0x00003FFF00003FFFULL) | ((x & 0x3FFF00003FFF0000ULL) >> 2);
        out.value = (x & 0x000000000FFFFFFFULL) | ((x & 0x0FFFFFFF00000000ULL) >> 4);
        return out;
      }
    }
  }
  for (unsigned i = 0; i < 10; ++i) {
    if (p >= limit) return std::nullopt;
    const std::uint8_t b = bytes[p++];
    const unsigned shift = 7 * i;
    const bool more = (b & 0x80) != 0;
    std::uint64_t bits = more || !is_signed ? (b & 0x7F) : (b & 0x3F);
    if (shift >= 63) bits = is_signed ? 0 : (bits & 1);
    if (shift < 64) out.value |= bits << shift;
    if (!more) {
      if (is_signed && (b & 0x40)) out.negative = true;
      return out;
    }
  }
  return std::nullopt;
}

// --- type codes ---------------------------------------------------------------

DecodeResult endblk(Streams&, const DecodeContext&) { return native::EndBlk{}; }
DecodeResult seqend(Streams&, const DecodeContext&) { return native::SeqEnd{}; }

struct FixedType {
  std::uint16_t code;
  std::string_view name;
  bool entity;
  object::Decoder decoder;
};

namespace t = object::tables;
namespace en = object::entities;
namespace cu = object::curves;
namespace an = object::annotation;
namespace mi = object::misc;

// clang-format off
constexpr FixedType kFixed[] = {
    {1, "TEXT", true, en::text},                {2, "ATTRIB", true, en::attrib},
    {3, "ATTDEF", true, en::attdef},            {4, "BLOCK", true, en::block},
    {5, "ENDBLK", true, endblk},                {6, "SEQEND", true, seqend},
    {7, "INSERT", true, en::insert},            {8, "MINSERT", true, en::minsert},
    {10, "VERTEX_2D", true, cu::vertex_2d},     {11, "VERTEX_3D", true, cu::vertex_3d},
    {12, "VERTEX_MESH", true, cu::vertex_3d},   {13, "VERTEX_PFACE", true, cu::vertex_3d},
    {14, "VERTEX_PFACE_FACE", true, cu::pface_face},
    {15, "POLYLINE_2D", true, cu::polyline_2d}, {16, "POLYLINE_3D", true, cu::polyline_3d},
    {17, "ARC", true, en::arc},                 {18, "CIRCLE", true, en::circle},
    {19, "LINE", true, en::line},
    {20, "DIMENSION_ORDINATE", true, an::dim_ordinate},    {21, "DIMENSION_LINEAR", true, an::dim_linear},
    {22, "DIMENSION_ALIGNED", true, an::dim_aligned},      {23, "DIMENSION_ANG_3PT", true, an::dim_angular_3pt},
    {24, "DIMENSION_ANG_2LN", true, an::dim_angular_2line}, {25, "DIMENSION_RADIUS", true, an::dim_radius},
    {26, "DIMENSION_DIAMETER", true, an::dim_diameter},
    {27, "POINT", true, en::point},             {28, "3DFACE", true, cu::face_3d},
    {29, "POLYLINE_PFACE", true, cu::polyline_pface}, {30, "POLYLINE_MESH", true, cu::polyline_mesh},
    {31, "SOLID", true, cu::solid},             {32, "TRACE", true, cu::trace},
    {33, "SHAPE", true, mi::shape},             {34, "VIEWPORT", true, mi::viewport},
    {35, "ELLIPSE", true, cu::ellipse},         {36, "SPLINE", true, cu::spline},
    {37, "REGION", true, mi::acis},             {38, "3DSOLID", true, mi::acis},
    {39, "BODY", true, mi::acis},               {40, "RAY", true, mi::ray_line},
    {41, "XLINE", true, mi::ray_line},          {42, "DICTIONARY", false, t::dictionary},
    {43, "OLEFRAME", true, nullptr},            {44, "MTEXT", true, an::mtext},
    {45, "LEADER", true, an::leader},           {46, "TOLERANCE", true, an::tolerance},
    {47, "MLINE", true, mi::mline},             {48, "BLOCK_CONTROL", false, t::block_control},
    {49, "BLOCK_HEADER", false, t::block_header}, {50, "LAYER_CONTROL", false, t::control},
    {51, "LAYER", false, t::layer},             {52, "STYLE_CONTROL", false, t::control},
    {53, "STYLE", false, t::style},             {56, "LTYPE_CONTROL", false, t::block_control},
    {57, "LTYPE", false, t::ltype},             {60, "VIEW_CONTROL", false, t::control},
    {61, "VIEW", false, t::table_entry_only},   {62, "UCS_CONTROL", false, t::control},
    {63, "UCS", false, t::table_entry_only},    {64, "VPORT_CONTROL", false, t::control},
    {65, "VPORT", false, t::table_entry_only},  {66, "APPID_CONTROL", false, t::control},
    {67, "APPID", false, t::appid},             {68, "DIMSTYLE_CONTROL", false, t::dimstyle_control},
    {69, "DIMSTYLE", false, t::table_entry_only}, {70, "VP_ENT_HDR_CONTROL", false, t::control},
    {71, "VP_ENT_HDR", false, t::table_entry_only},
    {72, "GROUP", false, nullptr},              {73, "MLINESTYLE", false, nullptr},
    {74, "OLE2FRAME", true, mi::ole2frame},     {75, "DUMMY", false, nullptr},
    {76, "LONG_TRANSACTION", false, nullptr},   {77, "LWPOLYLINE", true, en::lwpolyline},
    {78, "HATCH", true, object::hatch::hatch},  {79, "XRECORD", false, nullptr},
    {80, "ACDBPLACEHOLDER", false, nullptr},    {81, "VBA_PROJECT", false, nullptr},
    {82, "LAYOUT", false, t::layout},
    {498, "ACAD_PROXY_ENTITY", true, nullptr},  {499, "ACAD_PROXY_OBJECT", false, nullptr},
};

struct ClassDecoder {
  std::string_view dxf_name;  // compared exactly, case-sensitive
  object::Decoder decoder;
};
constexpr ClassDecoder kClassDecoders[] = {
    {"HATCH", object::hatch::hatch},   {"IMAGE", mi::image},       {"WIPEOUT", mi::image},
    {"LAYOUT", t::layout},             {"DBCOLOR", t::db_color},   {"IMAGEDEF", mi::imagedef},
    {"LWPOLYLINE", en::lwpolyline},    {"DICTIONARYWDFLT", t::dictionary_with_default},
    {"ACDBDICTIONARYWDFLT", t::dictionary_with_default},
};
// clang-format on

const FixedType* fixed_type(std::uint16_t code) {
  static const auto table = [] {
    std::array<const FixedType*, 500> t{};
    for (const auto& row : kFixed) t[row.code] = &row;
    return t;
  }();
  return code < table.size() ? table[code] : nullptr;
}

// --- one object -------------------------------------------------------------

struct Framed {
  std::uint64_t size = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> handle_bits;  // R2010+
};

}  // namespace

}  // namespace velmox_dwg::reader

std::string_view velmox_dwg::native::fixed_type_name(std::uint16_t type_code) noexcept {
  const velmox_dwg::reader::FixedType* f = velmox_dwg::reader::fixed_type(type_code);
  return f != nullptr ? f->name : std::string_view();
}

namespace velmox_dwg::reader {

TypeInfo type_info(std::uint16_t type_code, const native::ClassTable& classes) {
  if (const FixedType* f = fixed_type(type_code)) return {std::string(f->name), f->entity, f->decoder};
  if (const native::DwgClass* c = classes.get(type_code)) {
    TypeInfo info{c->dxf_name, c->item_class_id == 0x1F2, nullptr};
    for (const auto& row : kClassDecoders) {
      if (row.dxf_name == c->dxf_name) info.decoder = row.decoder;
    }
    return info;
  }
  return {"TYPE_" + std::to_string(type_code), false, nullptr};
}

namespace {

/// The entries of the map as they are kept, in file order, and whether a
/// handle was kept already: while the handles ascend (as every writer stores
/// them) the last one answers; once one does not, a set of the handles does.
class MapEntries {
 public:
  explicit MapEntries(velmox_core::ModelBudget* budget) : budget_(budget) {}
  MapEntries(const MapEntries&) = delete;
  MapEntries& operator=(const MapEntries&) = delete;
  ~MapEntries() {
    if (budget_ != nullptr) budget_->release(seen_.size() * kMapSetEntryCost);
  }

  /// Room for `n` entries, what it adds charged first.
  Status reserve(std::size_t n) {
    if (n <= entries_.capacity()) return {};
    if (budget_ != nullptr) VELMOX_TRY(budget_->charge((n - entries_.capacity()) * sizeof(ObjectMap::value_type)));
    entries_.reserve(n);
    return {};
  }
  std::size_t size() const noexcept { return entries_.size(); }
  /// The entries kept so far, in file order.
  const ObjectMap& entries() const noexcept { return entries_; }
  bool contains(std::uint64_t handle) const {
    if (ascending_) return handle <= last_ && has_sorted(handle);
    return seen_.contains(handle);
  }
  Status add(std::uint64_t handle, std::uint64_t offset) {
    if (entries_.size() == entries_.capacity()) VELMOX_TRY(reserve(std::max<std::size_t>(1, 2 * entries_.size())));
    if (ascending_ && handle < last_) {
      if (budget_ != nullptr) VELMOX_TRY(budget_->charge(entries_.size() * kMapSetEntryCost));
      ascending_ = false;
      seen_.reserve(entries_.size() + 1);
      for (const auto& e : entries_) seen_.insert(e.first);
    }
    if (!ascending_) {
      if (budget_ != nullptr) VELMOX_TRY(budget_->charge(kMapSetEntryCost));
      seen_.insert(handle);
    }
    entries_.emplace_back(handle, offset);
    last_ = handle;
    return {};
  }
  /// Adds an entry whose handle follows every one kept, while they ascend,
  /// when there is room for it and fewer than `most`
  /// entries are kept; false, with nothing done, otherwise (then `add`).
  [[gnu::always_inline]] bool add_next(std::uint64_t handle, std::uint64_t offset, std::uint64_t most) {
    const std::size_t n = entries_.size();
    if (!ascending_ || handle <= last_ || n >= most || n == entries_.capacity()) {
      return false;
    }
    entries_.emplace_back(handle, offset);
    last_ = handle;
    return true;
  }
  /// The entries in ascending handle order.
  ObjectMap take() && {
    if (!ascending_) {
      std::sort(entries_.begin(), entries_.end());  // each handle is there once
      if (budget_ != nullptr) budget_->release(seen_.size() * kMapSetEntryCost);
      seen_ = {};
    }
    return std::move(entries_);
  }

 private:
  bool has_sorted(std::uint64_t handle) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), handle,
                                     [](const ObjectMap::value_type& e, std::uint64_t h) { return e.first < h; });
    return it != entries_.end() && it->first == handle;
  }

  ObjectMap entries_;
  std::unordered_set<std::uint64_t> seen_;
  velmox_core::ModelBudget* budget_;
  std::uint64_t last_ = 0;  // the handle added last (none is 0)
  bool ascending_ = true;
};

}  // namespace

Result<ObjectMap> parse_object_map(const container::Section& section, std::uint64_t object_bytes,
                                   std::uint64_t max_objects, Warnings& sink, velmox_core::ModelBudget* budget) {
  const auto bytes = section.bytes();
  const std::size_t n = bytes.size();
  MapEntries map(budget);
  // Every entry takes two bytes or more, and past L / 4 + 1 entries or the
  // object limit no more are kept: room for that many is made once.
  VELMOX_TRY(map.reserve(static_cast<std::size_t>(
      std::min({static_cast<std::uint64_t>(n / 2), object_bytes / 4 + 1, velmox_core::sat::add(max_objects, 1)}))));
  // Offsets already taken. While the kept offsets ascend (writers lay the
  // objects out in handle order) the last one answers; from the first that
  // does not, one bit per byte of object data (an eighth of its size) does,
  // with a set only for offsets past the data, which cannot frame.
  std::optional<std::uint64_t> last_offset;
  bool offsets_ascend = true;
  std::vector<bool> taken_in;
  std::unordered_set<std::uint64_t> taken_past;
  auto mark = [&](std::uint64_t off) {
    if (off < object_bytes) taken_in[static_cast<std::size_t>(off)] = true;
    else taken_past.insert(off);
  };
  auto taken = [&](std::uint64_t off) {
    if (offsets_ascend) {
      if (!last_offset || off > *last_offset) return false;
      if (off == *last_offset) return true;
      offsets_ascend = false;
      taken_in.assign(static_cast<std::size_t>(object_bytes), false);
      for (const auto& entry : map.entries()) mark(entry.second);
    }
    return off < object_bytes ? static_cast<bool>(taken_in[static_cast<std::size_t>(off)]) : taken_past.contains(off);
  };
  auto take = [&](std::uint64_t off) {
    if (offsets_ascend) {
      last_offset = off;
    } else {
      mark(off);
    }
  };
  std::uint64_t crc_bad = 0, invalid = 0, repeats = 0, excess = 0;
  std::optional<std::size_t> early;
  auto fatal = [&](std::size_t at, const char* message) {
    return std::unexpected(container::in_section(section.owned_name(), Error::invalid(section.base + at, message)));
  };
  const std::uint64_t most_entries = object_bytes / 4;
  // Below this many entries kept, one more is neither in excess nor over
  // the limit.
  const std::uint64_t most_next = std::min(most_entries + 1, max_objects);
  std::size_t p = 0;
  for (;;) {
    // A short last entry can leave `p` one or two bytes past the end.
    if (p >= n || n - p < 2) {
      early = std::min(p, n);
      break;
    }
    const std::size_t s = static_cast<std::size_t>(bytes[p]) << 8 | bytes[p + 1];
    if (s < 3) break;
    std::size_t limit = p + s;
    if (limit > n) {
      early = p;
      limit = n;
    } else if (n - limit >= 2) {
      const std::uint16_t stored = static_cast<std::uint16_t>(bytes[limit] << 8 | bytes[limit + 1]);
      if (container::checksums::crc16(bytes.subspan(p, s), 0xC0C1) != stored) ++crc_bad;
    }
    std::size_t q = p + 2;
    std::uint64_t handle = 0;
    std::int64_t offset = 0;
    bool broken = false;
    while (limit - q >= 2) {
      auto hd = read_mc(bytes, q, limit, false);
      auto od = hd ? read_mc(bytes, q, limit, true) : std::nullopt;
      if (!hd || !od) {
        early = p;
        broken = true;
        break;
      }
      if (hd->value > kMax - handle) return fatal(q, "handle overflow");
      handle += hd->value;
      const std::int64_t delta =
          od->negative ? -static_cast<std::int64_t>(od->value) : static_cast<std::int64_t>(od->value);
      if (__builtin_add_overflow(offset, delta, &offset)) return fatal(q, "offset overflow");
      if (hd->value == 0 || offset < 0) {
        ++invalid;
      } else if (offsets_ascend && (!last_offset || static_cast<std::uint64_t>(offset) > *last_offset) &&
                 map.add_next(handle, static_cast<std::uint64_t>(offset), most_next)) {
        // The common entry, past every one kept: neither a repeat nor in
        // excess, nor the one over the limit.
        last_offset = static_cast<std::uint64_t>(offset);
      } else if (map.contains(handle) || taken(static_cast<std::uint64_t>(offset))) {
        ++repeats;
      } else if (map.size() > most_entries) {
        ++excess;
      } else {
        VELMOX_TRY(map.add(handle, static_cast<std::uint64_t>(offset)));
        take(static_cast<std::uint64_t>(offset));
        if (map.size() > max_objects) {
          return std::unexpected(Error::limit("more than " + std::to_string(max_objects) + " objects"));
        }
      }
    }
    if (broken || early) break;
    p += s + 2;
  }
  const auto where = file_offset(section, 0);
  auto push = [&](const char* code, std::string message, std::optional<std::uint64_t> at) {
    sink.push({code, std::move(message), at, std::nullopt});
  };
  if (crc_bad) push("dwg.crc_mismatch", std::to_string(crc_bad) + " object map chunks with CRC mismatch", where);
  if (early) {
    push("dwg.object_map_truncated",
         "object map ends early at " + position_text(section, *early) + "; " + std::to_string(map.size()) +
             " entries read",
         file_offset(section, *early));
  }
  if (invalid) push("dwg.object_map", std::to_string(invalid) + " invalid object map entries dropped", where);
  if (repeats) {
    push("dwg.object_map", std::to_string(repeats) + " object map entries repeat a handle or an offset; dropped",
         where);
  }
  if (excess) {
    push("dwg.object_map",
         "object map lists " + std::to_string(excess) + " more entries than " + std::to_string(object_bytes) +
             " bytes of object data can hold; ignored",
         where);
  }
  return std::move(map).take();
}

namespace {

// Entities whose decoders make none of the records a lean loop keeps:
// in a loop that defers entities they are framed only.
bool deferrable(std::uint16_t type_code, object::Decoder decoder) {
  static const auto by_code = [] {
    std::array<bool, 500> t{};
    for (const auto& row : kFixed) {
      t[row.code] = row.entity && row.decoder != nullptr && row.decoder != en::block && row.decoder != endblk &&
                    row.decoder != seqend;
    }
    return t;
  }();
  if (fixed_type(type_code) != nullptr) return by_code[type_code];
  return decoder == object::hatch::hatch || decoder == mi::image || decoder == en::lwpolyline;
}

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

/// The bytes of one object's CRC check and the CRC stored after them.
struct CrcCheck {
  std::uint64_t at = 0;
  std::uint64_t bytes = 0;
  std::uint16_t stored = 0;
  bool due = false;
};

bool crc_matches(std::span<const std::uint8_t> data, const CrcCheck& c) {
  return container::checksums::crc16(data.subspan(c.at, c.bytes), 0xC0C1) == c.stored;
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

/// Steps 1 to 6 of one object: frame, type, streams, own handle, extended
/// data, common data. Errors skip the object. With `crc_later`, the CRC
/// check is described there instead of made.
/// `deferred`: the loop defers the object's decode (`LoopInput::defer_entities`);
/// its type name is then left empty, as nothing of the loop names it.
/// `resume`: the slot of a resumable entity, framed before; steps 4 to 6
/// come from it. `handles_from`, when given, receives the handle stream's
/// first bit (0 when the object has none yet).
Status frame_object(const LoopInput& in, std::uint64_t offset, native::DwgObject& obj, Streams& s,
                    object::ObjectFrame& frame, object::Decoder& decoder, std::uint64_t& budget,
                    std::uint64_t& framed_total, bool& fatal, bool& deferred, CrcCheck* crc_later = nullptr,
                    const native::ObjectSlot* resume = nullptr, std::uint64_t* handles_from = nullptr) {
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

/// Frames a resumable entity again the short way, from what its slot says
/// and what its first framing proved: the object lies within the data, its
/// type code is the slot's and its handle stream lies within it. Of R2000
/// and R2004 objects only (no string stream, no handle-stream size before
/// the type); sets what `frame_object` sets for it, without the checks and
/// charges that passed then (the source frames with no byte budget and no
/// CRC check). False, with nothing that matters set, when the bytes do not
/// read the quick way: `frame_object` then frames it.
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

}  // namespace

namespace {

// Keeps in `slot` what the mapping reads of a deferred entity's common data,
// and where its payload begins, when all of it fits the slot; else the
// mapping reads the common data again. It fits for R2000 and later, for an
// entity without extended data or reactors, whose own handle is the map's,
// whose next entity is the following handle, whose colour is an index, and
// with linetype scale 1, linetype flags below 3, no plot style, material or
// colour book, a layer handle of 32 bits and a common part of fewer than
// 65536 bits in either stream.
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

// Clears what framing set of the object framed before: the object is then
// as framing finds a fresh one. Framing sets nothing else of it (no payload,
// no decode error, no record bytes).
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

// Sets what framing and decoding an object set of the streams as
// `streams_of` has them (what they charged is the caller's).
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

// Objects a lean loop keeps decoded: the records the mapping looks up by
// handle (symbol tables and their controls, layouts, colour-book colours,
// image definitions) and the block entities, whose names name their blocks.
bool kept_in_lean(const native::DwgObject& obj) {
  const native::ObjectData& d = obj.data;
  return d.holds<native::Control>() || d.holds<native::BlockHeader>() || d.holds<native::LayerRecord>() ||
         d.holds<native::LinetypeRecord>() || d.holds<native::TextStyleRecord>() || d.holds<native::TableEntry>() ||
         d.holds<native::LayoutData>() || d.holds<native::DbColor>() || d.holds<native::ImageDef>() ||
         d.holds<native::Block>();
}

// The warnings of one object's decode, worded alike wherever it is decoded:
// its decode error, then its decoder's warnings.
template <class Push>
void report_decode(const container::Section& section, native::DwgObject& obj, Streams& s, Push&& push) {
  if (!obj.decode_error && s.warnings.empty()) return;
  const std::string label =
      std::string(obj.type_name()) + " " + upper_hex(obj.handle) + " at " + position_text(section, obj.offset) + ": ";
  const auto at = file_offset(section, obj.offset);
  if (obj.decode_error) push(Warning{"dwg.decode_error", label + *obj.decode_error, at, obj.handle});
  for (auto& w : s.warnings) push(Warning{std::move(w.code), label + w.message, at, obj.handle});
}

// Runs the object's decoder, when it has one: the payload, or the decode
// error kept with the object. Fails only when the model budget is spent.
Status decode_payload(object::Decoder decoder, Streams& s, native::DwgObject& obj, velmox_core::ModelBudget* model) {
  if (!decoder) return {};
  auto decoded = decoder(s, DecodeContext{obj.type_code, &obj.common});
  if (decoded) {
    obj.data = std::move(*decoded);
    obj.decoded = true;
  } else if (model != nullptr && !model->charge(0)) {
    return std::unexpected(std::move(decoded).error());
  } else {
    obj.decode_error = decoded.error().display();
  }
  return {};
}

// Keeps the object's record bytes, from its type code on (`keep_raw`).
void keep_raw_bytes(const container::Section& section, const object::ObjectFrame& frame, native::DwgObject& obj) {
  const auto bytes = section.bytes();
  obj.raw.emplace(bytes.begin() + static_cast<std::ptrdiff_t>(frame.start / 8),
                  bytes.begin() + static_cast<std::ptrdiff_t>(frame.end / 8));
}

constexpr std::uint64_t kObject = sizeof(std::pair<std::uint64_t, native::DwgObject>);
constexpr std::uint64_t kSlot = sizeof(std::pair<std::uint64_t, native::ObjectSlot>);
}  // namespace

Result<LoopOutcome> run_object_loop(const ObjectMap& map, const LoopInput& in,
                                    Warnings& sink) {
  LoopOutcome out;
  const container::Section& section = *in.objects;
  // Room for the objects of the map at once, so that none is moved again;
  // held to one object per eight bytes of object data, and to what the
  // model budget still allows (without one, to 8 MiB), so that a map of many
  // entries (over data that may have been expanded from a few bytes) cannot
  // claim more memory up front than its objects could cost. Past that the
  // array grows as objects are decoded. A lean loop reserves its slots so.
  const std::uint64_t each = in.lean ? kSlot : kObject;
  const std::uint64_t most_reserved =
      in.model != nullptr ? in.model->remaining() / each : (std::uint64_t{8} << 20) / each;
  const auto reserved = static_cast<std::size_t>(
      std::min({static_cast<std::uint64_t>(map.size()), section.bytes().size() / 8, most_reserved}));
  if (in.lean) {
    out.slots.reserve(reserved);
  } else {
    out.objects.reserve(reserved);
  }
  std::uint64_t budget = in.budget;
  std::uint64_t framed_total = 0;
  const std::uint64_t overlap_cap = velmox_core::sat::mul(section.bytes().size(), 4);
  // The objects lie in the data in any order: the bytes of the object a few
  // places ahead are asked for early, so that they are at hand when framed.
  constexpr std::size_t kAhead = 4;
  const auto data = section.bytes();
  auto prefetch = [&data](std::uint64_t at) {
    if (at < data.size()) __builtin_prefetch(data.data() + at);
  };
  for (std::size_t i = 0; i < std::min(kAhead, map.size()); ++i) prefetch(map[i].second);
  // One object and one set of streams serve the objects the loop frames
  // itself, each object as a fresh one: of one only framed (a deferred
  // entity, an object that did not frame) what framing set is cleared; one
  // decoded or kept (moved out) is made again.
  native::DwgObject obj;
  Streams s = streams_of(in, in.model);
  enum class Used { kNo, kFramed, kMore } used = Used::kNo;
  for (std::size_t next = 0; next < map.size(); ++next) {
    const auto& [handle, offset] = map[next];
    if (next + kAhead < map.size()) {
      const std::uint64_t ahead = map[next + kAhead].second;
      prefetch(ahead);
      prefetch(ahead + 64);
      prefetch(ahead + 128);
    }
    if (used == Used::kFramed) {
      clear_framed(obj);
      obj.list_bytes = 0;
    } else if (used == Used::kMore) {
      std::destroy_at(&obj);
      std::construct_at(&obj);
    }
    if (used != Used::kNo) clear_framed(s);
    used = Used::kFramed;
    obj.handle = handle;
    obj.offset = offset;
    object::ObjectFrame frame;
    object::Decoder decoder = nullptr;
    // Where the object lies, for its warnings only.
    auto where = [&section, object_offset = offset] { return position_text(section, object_offset); };
    const auto at = file_offset(section, offset);
    bool fatal = false;
    sink.move_to({handle, 0});
    bool deferred = false;
    CrcCheck crc;
    std::uint64_t handles_from = 0;
    auto framed = frame_object(in, offset, obj, s, frame, decoder, budget, framed_total, fatal, deferred, &crc,
                               nullptr, &handles_from);
    // A spent model budget ends the read, wherever in the object it ran out.
    if (!framed && in.model != nullptr && !in.model->charge(0)) fatal = true;
    if (!framed) {
      if (fatal) {
        return std::unexpected(std::move(framed).error());
      }
      const Error e = container::in_section(section.owned_name(), std::move(framed).error());
      sink.push({"dwg.object_error", "object " + upper_hex(handle) + " at " + where() + ": " + e.display(), at, handle});
      continue;
    }
    if (!deferred) {
      used = Used::kMore;
      VELMOX_TRY(decode_payload(decoder, s, obj, in.model));
    }
    if (obj.decoded && in.keep_raw) {
      out.unread.push_back({handle, s.data.remaining(), s.strings ? s.strings->remaining() : 0,
                            frame.string_stream.has_value()});
    }
    const bool keep = !in.lean || kept_in_lean(obj);
    if (in.keep_raw && keep) keep_raw_bytes(section, frame, obj);
    obj.list_bytes = s.charged;
    if (s.handle != handle) {
      sink.push({"dwg.handle_mismatch",
                 "object at " + where() + " has handle " + upper_hex(s.handle) + ", map says " + upper_hex(handle),
                 at, handle});
    }
    if (in.model != nullptr) {
      if (!keep) in.model->release(s.charged);  // the payload is dropped below
      VELMOX_TRY(in.model->charge((in.lean ? kSlot : 0) +
                                  (keep ? kObject + obj.data.boxed_bytes() + obj.raw_held() : 0)));
    }
    if (crc.due) obj.crc_ok = crc_matches(data, crc);
    if (obj.crc_ok == false) ++out.crc_mismatches;
    sink.move_to({handle, 1});
    report_decode(section, obj, s, [&sink](Warning w) { sink.push(std::move(w)); });
    if (in.lean) {
      native::ObjectSlot& slot = out.slots.emplace(handle, native::ObjectSlot::of(obj)).first->second;
      slot.deferred = deferred;
      if (deferred) mark_resumable(in, obj, s, frame, handles_from, slot);
    }
    if (keep) {
      used = Used::kMore;
      out.objects.emplace(handle, std::move(obj));
    }
  }
  sink.move_to(Warnings::kAfterObjects);
  return out;
}

}  // namespace velmox_dwg::reader

namespace velmox_dwg::native {

ObjectSource::ObjectSource(container::Section objects, const reader::LoopInput& in)
    : objects_(std::move(objects)), classes_(*in.classes), in_(in) {
  in_.objects = &objects_;
  in_.classes = &classes_;
  in_.model = nullptr;
  in_.budget = reader::kMax;
  in_.check_crc = false;  // checked, and counted, in the first decode
  in_.defer_entities = false;
}

velmox_core::Result<DwgObject> ObjectSource::decode(Handle handle, std::uint64_t offset, velmox_core::ModelBudget* model) const {
  DwgObject obj;
  VELMOX_TRY(decode_into(handle, offset, model, obj));
  return obj;
}

velmox_core::Status ObjectSource::decode_into(Handle handle, std::uint64_t offset, velmox_core::ModelBudget* model,
                                              DwgObject& obj, std::vector<velmox_core::model::Warning>* report) const {
  return decode_from(handle, offset, nullptr, model, obj, report);
}

velmox_core::Status ObjectSource::resume_into(Handle handle, const ObjectSlot& slot, velmox_core::ModelBudget* model,
                                              DwgObject& obj, std::vector<velmox_core::model::Warning>* report) const {
  return decode_from(handle, slot.offset, slot.resumable ? &slot : nullptr, model, obj, report);
}

velmox_core::Status ObjectSource::decode_from(Handle handle, std::uint64_t offset, const ObjectSlot* resume,
                                              velmox_core::ModelBudget* model, DwgObject& obj,
                                              std::vector<velmox_core::model::Warning>* report) const {
  obj.handle = handle;
  obj.offset = offset;
  object::Streams s = reader::streams_of(in_, model);
  object::ObjectFrame frame;
  object::Decoder decoder = nullptr;
  std::uint64_t budget = reader::kMax, framed_total = 0;
  bool fatal = false, deferred = false;
  if (resume == nullptr || !reader::reframe_resumed(in_, *resume, obj, s, frame, decoder)) {
    VELMOX_TRY(reader::frame_object(in_, offset, obj, s, frame, decoder, budget, framed_total, fatal, deferred,
                                    nullptr, resume));
  }
  VELMOX_TRY(reader::decode_payload(decoder, s, obj, model));
  if (report != nullptr) {
    reader::report_decode(objects_, obj, s, [report](velmox_core::model::Warning w) { report->push_back(std::move(w)); });
  }
  if (in_.keep_raw) reader::keep_raw_bytes(objects_, frame, obj);
  obj.list_bytes = s.charged;
  return {};
}

}  // namespace velmox_dwg::native
