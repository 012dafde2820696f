// User-data linkages, tag definitions and tag values.
#include "dgn/linkage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/byte_cursor.h"
#include "dgn/text.h"

namespace velmox_dgn::linkage {
namespace {

using Span = std::span<const std::uint8_t>;

using velmox_core::peek_le_or_zero;

// These are linkage ids, read from bytes 2 and 3 of each linkage; sized_payload picks a decoding
// by id and mode.
constexpr std::uint16_t kText = 22226;
constexpr std::uint16_t kDependency = 22224;
constexpr std::uint16_t kWord32 = 32047;
constexpr std::uint16_t kCodePage = 32980;
constexpr std::uint16_t kWord65 = 65;

// Decodes one framed linkage `l` of 2c + 2 bytes. Each id needs a least `c` before its fields are
// read. An unmatched id, mode or size gives RawData, so a short or unknown linkage is kept as
// bytes.
LinkageData sized_payload(Span l, std::uint8_t c, Mode mode, const velmox_core::encoding::Encoding& enc) {
  const std::uint16_t id = peek_le_or_zero<std::uint16_t>(l, 2);
  if (mode == Mode::V8) {
    switch (id) {
      case kText:
        if (c >= 5) {
          TextData t;
          t.string_id = peek_le_or_zero<std::uint32_t>(l, 4);
          const std::uint32_t len = peek_le_or_zero<std::uint32_t>(l, 8);
          // The text fills what follows the 12-byte head, 2c - 10 bytes, capped by the stored
          // length: c = 10 with length 6 reads 6 bytes, and with length 50 reads 10.
          const std::size_t n = std::min<std::size_t>(2u * c - 10u, len);
          std::tie(t.text, t.form) = text::decode_dgn_string(l.subspan(12, std::min(n, l.size() - 12)), enc);
          return t;
        }
        break;
      case kDependency: {
        Dependency d;
        d.key = peek_le_or_zero<std::uint16_t>(l, 4);
        d.word = peek_le_or_zero<std::uint16_t>(l, 6);
        d.byte_a = l.size() > 8 ? l[8] : 0;
        d.value_kind = l.size() > 9 ? l[9] : 0;
        const std::uint16_t count = peek_le_or_zero<std::uint16_t>(l, 10);
        std::size_t start = 0, stride = 0;
        // Kinds 2 and 3 step 8 bytes from offset 12, and kinds 9 and 10 step 16 from offset 20,
        // reading 8 bytes each time; other kinds give no values.
        if (d.value_kind == 2 || d.value_kind == 3) start = 12, stride = 8;
        if (d.value_kind == 9 || d.value_kind == 10) start = 20, stride = 16;
        if (stride != 0 && count != 0) {
          // Reading stops at the stored count, at one value per 8 bytes and at the end: kind 2,
          // count 3 and 36 bytes read offsets 12, 20 and 28.
          const std::size_t cap = l.size() / 8;
          for (std::size_t p = start; d.values.size() < count && d.values.size() < cap && p + 8 <= l.size();
               p += stride) {
            d.values.push_back(peek_le_or_zero<std::uint64_t>(l, p));
          }
        }
        return d;
      }
      case kWord32:
        if (c >= 3) return Word32{peek_le_or_zero<std::uint32_t>(l, 4)};
        break;
      case kCodePage:
        // With c >= 7 the linkage has at least 16 bytes, so the word at 12 is present; a code page
        // outside 1 to 65535 falls back to RawData.
        if (c >= 7) {
          const std::uint32_t cp = peek_le_or_zero<std::uint32_t>(l, 12);
          if (cp >= 1 && cp <= 65535) return CodePage{cp};
        }
        break;
      case kWord65:
        if (c >= 5) return Word65{peek_le_or_zero<std::uint32_t>(l, 8)};
        break;
      default: break;
    }
    return RawData{};
  }
  // Under V7 the 65 form keeps only the byte at 8, and any other 16-byte linkage is read as a
  // database one.
  if (id == kWord32) {
    if (c >= 3) return Word32{peek_le_or_zero<std::uint32_t>(l, 4)};
    return RawData{};
  }
  if (id == kWord65) {
    if (c >= 4) return Word65{l.size() > 8 ? l[8] : 0u};
    return RawData{};
  }
  if (l.size() == 16) return Database{peek_le_or_zero<std::uint16_t>(l, 6), peek_le_or_zero<std::uint32_t>(l, 8)};
  return RawData{};
}

// Holds an unframed remainder as an id-0 RawData linkage; unless `long_bytes` is Held, bytes past
// the in-place room are only counted.
Linkage raw_rest(Span rest, std::uint64_t offset, std::uint8_t flags, LongBytes long_bytes) {
  Linkage l{LinkageBytes(), RawData{}, offset, 0, flags};
  if (long_bytes == LongBytes::Held) l.bytes.assign(rest);
  else l.bytes.count(rest);
  return l;
}

}  // namespace

// Splits an area into linkages in stored order, with offsets based at `area_offset`. Framing never
// fails: whatever cannot be framed becomes one raw linkage that ends the list.
std::vector<Linkage> parse(Span area, std::uint64_t area_offset, Mode mode,
                           const velmox_core::encoding::Encoding& enc, LongBytes long_bytes) {
  // Where the trailing zeros start: the rest of the area is all zeros from
  // there on, found once rather than rescanned after every linkage.
  std::size_t zeros_from = area.size();
  while (zeros_from > 0 && area[zeros_from - 1] == 0) --zeros_from;
  // Frames the linkages, handing each to `visit` as (offset, size, kind);
  // one pass counts them so that the list is sized once.
  enum class Frame : std::uint8_t { Database, Sized, RawRest, Tail };
  const auto walk = [&](auto&& visit) {
    std::size_t pos = 0;
    while (pos < area.size()) {
      const std::size_t left = area.size() - pos;
      // Within the trailing zeros V8 stops, but V7 goes on while 8 bytes are left, since zero
      // heads frame 8-byte database linkages; 16 trailing zeros give two.
      if (pos >= zeros_from && (mode == Mode::V8 || left < 8)) return;
      if (left < 4) return visit(pos, left, Frame::Tail);
      const std::uint8_t c = area[pos];
      const std::uint8_t f = area[pos + 1];
      if (mode == Mode::V7 && c == 0 && (f & 0x7F) == 0) {
        if (left < 8) return visit(pos, left, Frame::RawRest);
        visit(pos, 8, Frame::Database);
        pos += 8;
        continue;
      }
      // A zero count, or a V7 header without flag bit 0x10, cannot be sized. Otherwise c = 7
      // frames 16 bytes, and a size past the end hands the rest on raw.
      const bool unreadable = c == 0 || (mode == Mode::V7 && (f & 0x10) == 0);
      const std::size_t size = 2u * c + 2u;
      if (unreadable || size > left) return visit(pos, left, Frame::RawRest);
      visit(pos, size, Frame::Sized);
      pos += size;
    }
  };
  // Both walks frame alike, so the reserve is exact and emplace_back never reallocates.
  std::size_t count = 0;
  walk([&](std::size_t, std::size_t, Frame) { ++count; });
  std::vector<Linkage> out;
  out.reserve(count);
  walk([&](std::size_t pos, std::size_t size, Frame frame) {
    const Span l = area.subspan(pos, size);
    const std::uint8_t f = size > 1 ? l[1] : 0;
    switch (frame) {
      case Frame::Tail: out.push_back(raw_rest(l, area_offset + pos, 0, long_bytes)); break;
      case Frame::RawRest: out.push_back(raw_rest(l, area_offset + pos, f, long_bytes)); break;
      case Frame::Database: {
        // A V7 database linkage holds a 16-bit entity at 2 and a 24-bit occurrence in bytes 4 to
        // 6; its 8 bytes always fit in place.
        Database db{peek_le_or_zero<std::uint16_t>(l, 2), static_cast<std::uint32_t>(l[4] | (l[5] << 8) | (l[6] << 16))};
        out.push_back(Linkage{LinkageBytes(l), db, area_offset + pos, 0, f});
        break;
      }
      case Frame::Sized: {
        // Made in place in the list's room, its payload decoded into it.
        Linkage& lk = out.emplace_back();
        if (long_bytes == LongBytes::Held) lk.bytes.assign(l);
        else lk.bytes.count(l);
        lk.data = sized_payload(l, l[0], mode, enc);
        lk.offset = area_offset + pos;
        lk.id = peek_le_or_zero<std::uint16_t>(l, 2);
        lk.flags = f;
        break;
      }
    }
  });
  return out;
}

// Estimates heap use as the whole capacity plus each linkage's byte count floored at 16: linkages
// of 8 and 40 bytes add 16 + 40.
std::uint64_t held_bytes(const std::vector<Linkage>& linkages) {
  // Each list of bytes counts as one heap block, at least a small one.
  std::uint64_t n = linkages.capacity() * sizeof(Linkage);
  for (const Linkage& l : linkages) n += std::max<std::size_t>(l.bytes.list_bytes(), 16);
  return n;
}

// Returns the text of the first TextData linkage with this string id, or nothing when none
// matches.
std::optional<std::string> string(const std::vector<Linkage>& linkages, std::uint32_t string_id) {
  for (const Linkage& l : linkages) {
    if (const auto* t = std::get_if<TextData>(&l.data); t && t->string_id == string_id) return t->text;
  }
  return std::nullopt;
}

// Reads packed definitions: name, 16-bit id, prompt, 16-bit type, 32-bit word, a byte, then a
// default sized by type. A short or unreadable field ends the list, keeping those already read; at
// most 4096 are read.
std::vector<element::TagDef> parse_tag_defs(Span bytes, const velmox_core::encoding::Encoding& enc) {
  std::vector<element::TagDef> defs;
  std::size_t pos = 0;
  while (pos < bytes.size() && defs.size() < 4096) {
    auto name = text::dgn_cstr_at(bytes, pos, enc);
    if (!name) break;
    std::size_t p = name->second;
    if (p + 2 > bytes.size()) break;
    element::TagDef d;
    d.name = std::move(name->first);
    d.id = peek_le_or_zero<std::uint16_t>(bytes, p);
    p += 2;
    auto prompt = text::dgn_cstr_at(bytes, p, enc);
    if (!prompt) break;
    d.prompt = std::move(prompt->first);
    p = prompt->second;
    if (p + 7 > bytes.size()) break;
    d.value_type = peek_le_or_zero<std::uint16_t>(bytes, p);
    d.header_word = peek_le_or_zero<std::uint32_t>(bytes, p + 2);
    d.header_byte = bytes[p + 6];
    p += 7;
    if (d.value_type == 1) {
      auto t = text::dgn_cstr_at(bytes, p, enc);
      if (!t) break;
      d.default_value.value = element::TagValue::Text{std::move(t->first)};
      p = t->second;
    } else if (d.value_type == 3 || d.value_type == 5) {
      if (p + 4 > bytes.size()) break;
      d.default_value.value = element::TagValue::Integer{peek_le_or_zero<std::int32_t>(bytes, p)};
      p += 4;
    } else if (d.value_type == 4) {
      if (p + 8 > bytes.size()) break;
      d.default_value.value = element::TagValue::Double{peek_le_or_zero<double>(bytes, p)};
      p += 8;
    } else {
      if (p + 4 > bytes.size()) break;
      d.default_value.value = element::TagValue::Bytes{Bytes(bytes.begin() + p, bytes.begin() + p + 4)};
      p += 4;
    }
    // An empty name with id 0 marks the end and is not kept.
    if (d.name.empty() && d.id == 0) break;
    defs.push_back(std::move(d));
    pos = p;
  }
  return defs;
}

// Only type 3 reads as an integer here, and a double must be finite; short, non-finite or other
// values keep all their bytes raw.
element::TagValue tag_value(std::uint16_t value_type, Span bytes, const velmox_core::encoding::Encoding& enc) {
  using TV = element::TagValue;
  if (value_type == 1) return TV{TV::Text{text::decode_dgn_string(bytes, enc).first}};
  if (value_type == 3 && bytes.size() >= 4) return TV{TV::Integer{peek_le_or_zero<std::int32_t>(bytes, 0)}};
  if (value_type == 4 && bytes.size() >= 8) {
    const double d = peek_le_or_zero<double>(bytes, 0);
    if (std::isfinite(d)) return TV{TV::Double{d}};
  }
  return TV{TV::Bytes{Bytes(bytes.begin(), bytes.end())}};
}

}  // namespace velmox_dgn::linkage
