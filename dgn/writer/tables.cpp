// Control tables: seed records in, new levels and tag sets, records out.
#include "dgn/writer/tables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>

#include "dgn/map/map.h"
#include "dgn/v8/decode.h"
#include "dgn/writer/encode.h"

namespace velmox_dgn::writer::tables {

using velmox_core::Error;
using velmox_core::model::Value;
namespace encode = writer::encode;

namespace {


// Keeps the bytes covered by the word count at offset 8 (words × 2), never more than the record
// holds. For example, a 200-byte record with 50 there gives its first 100 bytes; a record under 12
// bytes is kept whole.
Bytes body_of(std::span<const std::uint8_t> r) {
  std::size_t n = r.size();
  if (r.size() >= 12) n = std::min<std::size_t>(n, std::size_t{encode::get_u32(r, 8)} * 2);
  return Bytes(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n));
}

// "DGN_FONT_" followed by an optional "+" and decimal digits that fit u32.
std::optional<std::uint32_t> font_suffix(std::string_view name) {
  // For example, "DGN_FONT_42" gives 42 and "DGN_FONT_+7" gives 7, while "DGN_FONT_" and
  // "DGN_FONT_4x" give none.
  constexpr std::string_view kPrefix = "DGN_FONT_";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view d = name.substr(kPrefix.size());
  if (d.starts_with('+')) d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Little-endian: the low byte goes first.
void append_u16(Bytes& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Appends the UTF-16 units and then a zero unit as terminator; an encoding error leaves b
// unchanged.
Status append_wide(Bytes& b, std::string_view text) {
  auto u = encode::utf16_units(text);
  if (!u) return std::unexpected(std::move(u).error());
  b.insert(b.end(), u->begin(), u->end());
  append_u16(b, 0);
  return {};
}

}  // namespace

// Works in two passes. The first copies and decodes every seed record and finds the highest level
// id, so renumbered duplicates land above all seed ids. The second keeps the records in seed order
// while collecting levels, tag sets, palette and fonts.
Result<Tables> Tables::make(std::span<const v8::RawElement> seed, std::uint64_t highest_id,
                            const velmox_core::encoding::Encoding& enc, const velmox_core::Limits& limits) {
  Tables t;
  // The default colour table stands until a seed colour table replaces it.
  t.palette = map::default_color_table();
  t.last_id = highest_id;
  t.enc = &enc;
  t.limits = limits;
  std::vector<Bytes> copies;
  copies.reserve(seed.size());
  std::uint32_t m = 0;
  std::vector<element::Element> decoded;
  decoded.reserve(seed.size());
  for (const auto& r : seed) {
    copies.push_back(r.bytes);
    decoded.push_back(v8::decode(r.bytes, enc, limits));
    if (const auto* l = std::get_if<element::Level>(&decoded.back().data)) m = std::max(m, l->level.id);
  }
  std::set<std::uint32_t> seen;
  std::unordered_set<std::string> used;
  bool header_seen = false;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    Bytes& rec = copies[i];
    // Only the first record of type 96 with 1 at offset 12 is kept; later ones are dropped
    // unexamined. finish writes the level count into the kept one.
    if (rec.size() >= 16 && encode::type_of(rec) == 96 && encode::get_u32(rec, 12) == 1) {
      if (header_seen) continue;
      header_seen = true;
    }
    const element::Element& e = decoded[i];
    if (const auto* lv = std::get_if<element::Level>(&e.data)) {
      std::uint32_t id = lv->level.id;
      // A repeated level id is renumbered to the next id above m, but only where offset 32 holds
      // that id, so that the patch replaces it. For example, seed levels 1, 5, 5 become 1, 5, 6.
      const bool dup = !seen.insert(id).second;
      if (dup && rec.size() >= 36 && encode::get_u32(rec, 32) == id) {
        if (m == UINT32_MAX) return std::unexpected(Error::limit("DGN levels"));
        ++m;
        (void)encode::u32_at(rec, 32, m);
        id = m;
        seen.insert(m);
      }
      t.last_level_id = std::max(t.last_level_id, id);
      // The name key comes from level_names::assign, given the names used so far.
      t.levels[level_names::assign(lv->level.name, id, used)] = id;
      // The first level's body is the template that level builds new levels from.
      if (!t.level_template) t.level_template = body_of(rec);
    } else if (const auto* ts = std::get_if<element::TagSet>(&e.data)) {
      // The element id at offset 16 (0 for a short record) is how finish finds this record again
      // in order to replace it.
      const std::uint64_t id = rec.size() >= 24 ? encode::get_u64(rec, 16) : 0;
      t.tag_sets[ts->set.name] = {id, ts->set};
      if (!t.tag_set_template) {
        const Bytes body = body_of(rec);
        // Only the first 60 bytes serve as the template. A shorter body leaves an empty template,
        // which finish passes over in favour of a built prefix.
        t.tag_set_template = body.size() >= 60 ? Bytes(body.begin(), body.begin() + 60) : Bytes{};
      }
    } else if (const auto* ct = std::get_if<element::ColorTable>(&e.data)) {
      for (std::size_t k = 0; k < 256; ++k) t.palette[k] = ct->colors[k];
    } else if (const auto* f = std::get_if<element::Font>(&e.data)) {
      t.fonts[f->name] = f->number;
    }
    t.records.push_back(std::move(rec));
  }
  return t;
}

// Font numbers used by the model's own text and text nodes become known to font; call this before
// font.
void Tables::observe_model_fonts(std::span<const v8::Page> pages) {
  for (const auto& p : pages)
    for (const auto& r : p.records) {
      const auto e = v8::decode(r.bytes, *enc, limits);
      if (const auto* tx = std::get_if<element::Text>(&e.data)) model_fonts.insert(tx->font);
      if (const auto* tn = std::get_if<element::TextNode>(&e.data)) model_fonts.insert(tn->font);
    }
}

Result<std::uint64_t> Tables::ids_exhausted() { return std::unexpected(Error::limit("DGN element ids")); }

// A level known by name is returned without a new record, and an absent name means "Default". A
// new level takes the number after last_level_id and a fresh element id.
Result<std::uint32_t> Tables::level(std::optional<std::string_view> name_in, double time) {
  const std::string_view name = name_in.value_or("Default");
  if (const auto it = levels.find(name); it != levels.end()) return it->second;
  if (last_level_id == UINT32_MAX) return std::unexpected(Error::limit("DGN levels"));
  const std::uint32_t l = ++last_level_id;
  auto eid = id();
  if (!eid) return std::unexpected(std::move(eid).error());
  Bytes rec;
  if (level_template) {
    // A level template cut to nothing by body_of is refused.
    if (level_template->empty()) return std::unexpected(encode::outside(0));
    rec = *level_template;
  } else {
    auto p = encode::prefix(95, 48, *eid, 1, time);
    if (!p) return std::unexpected(std::move(p).error());
    rec = std::move(*p);
  }
  // These fields are set whether the record came from the template or from prefix, so none of the
  // template's own type, id, time or number survives.
  VELMOX_TRY(encode::u32_at(rec, 0, 95));
  VELMOX_TRY(encode::u32_at(rec, 12, 1));
  VELMOX_TRY(encode::u64_at(rec, 16, *eid));
  VELMOX_TRY(encode::f64_at(rec, 24, time));
  VELMOX_TRY(encode::u32_at(rec, 32, l));
  VELMOX_TRY(encode::u32_at(rec, 36, 0xFFFFFFFFu));
  // The level name is carried as a string linkage, added by finish_aligned with an alignment of 8.
  auto link = encode::string_link(1, name);
  if (!link) return std::unexpected(std::move(link).error());
  auto done = encode::finish_aligned(std::move(rec), *link, 8);
  if (!done) return std::unexpected(std::move(done).error());
  records.push_back(std::move(*done));
  levels.emplace(name, l);
  return l;
}

// "dgn.font_number", where given, must be an integer in 0..UINT32_MAX. A number counts as known
// when it is 0, when model text uses it, or when it is any seed font's number.
Result<std::uint32_t> Tables::font(const velmox_core::model::PropertyMap& props,
                                   const std::optional<std::string>& font_name) const {
  std::optional<std::uint32_t> g;
  if (const Value* v = props.find("dgn.font_number")) {
    const auto i = v->if_int();
    if (!i) return std::unexpected(Error::invalid(0, "DGN font number must be an integer"));
    if (*i < 0 || *i > 0xFFFFFFFFLL) return std::unexpected(Error::invalid(0, "invalid DGN font number"));
    g = static_cast<std::uint32_t>(*i);
  }
  auto known = [&](std::uint32_t n) {
    if (n == 0 || model_fonts.contains(n)) return true;
    for (const auto& [_, num] : fonts)
      if (num == n) return true;
    return false;
  };
  // Without a font name, no number gives 0, and a given number must be known.
  if (!font_name) {
    if (!g) return 0u;
    if (known(*g)) return *g;
    return std::unexpected(Error::unsupported("text font number is absent from seed"));
  }
  // The name resolves by exact seed name, else by a "DGN_FONT_n" suffix whose n is known, and a
  // given number must then agree. For example, "DGN_FONT_3" with seed font 3 and number 3 gives 3,
  // while number 4, if known, is a disagreement error.
  std::uint32_t r = 0;
  if (const auto it = fonts.find(*font_name); it != fonts.end()) {
    r = it->second;
  } else if (const auto k = font_suffix(*font_name); k && known(*k)) {
    r = *k;
  } else {
    return std::unexpected(Error::unsupported("text font style is absent from seed"));
  }
  if (!g) return r;
  if (!known(*g)) return std::unexpected(Error::unsupported("text font number is absent from seed"));
  if (r != *g) return std::unexpected(Error::invalid(0, "DGN font number and style name disagree"));
  return *g;
}

Result<TagRef> Tables::tag(const velmox_core::model::Attribute& a) {
  std::uint16_t type = 0;
  // The type codes are 3 for integers, 4 for finite reals and 1 for text; a NaN or infinite real
  // is refused like any other kind.
  if (a.value.if_int())
    type = 3;
  else if (const auto d = a.value.if_real(); d && std::isfinite(*d))
    type = 4;
  else if (a.value.if_text())
    type = 1;
  else
    return std::unexpected(Error::unsupported("DGN tag value type"));
  auto it = tag_sets.find(a.set);
  // An unknown set gets an element id now and is marked dirty, so that finish writes a record for
  // it.
  if (it == tag_sets.end()) {
    auto sid = id();
    if (!sid) return std::unexpected(std::move(sid).error());
    element::TagSetData data;
    data.name = a.set;
    it = tag_sets.emplace(a.set, std::pair{*sid, std::move(data)}).first;
    dirty_tag_sets.insert(a.set);
  }
  auto& [set_id, set] = it->second;
  // An existing definition of the same name must keep its type.
  for (const auto& d : set.defs)
    if (d.name == a.tag) {
      if (d.value_type != type) return std::unexpected(Error::invalid(0, "DGN tag definition type mismatch"));
      return TagRef{set_id, d.id, type};
    }
  // A new definition takes the highest id in the set plus one (1 for an empty set). It is refused
  // when that highest id is already 0xFFFF or the set holds 4096 definitions.
  std::uint16_t tag_id = 1;
  if (!set.defs.empty()) {
    std::uint16_t top = 0;
    for (const auto& d : set.defs) top = std::max(top, d.id);
    if (top == 0xFFFF || set.defs.size() >= 4096) return std::unexpected(Error::limit("DGN tag definitions"));
    tag_id = static_cast<std::uint16_t>(top + 1);
  }
  element::TagDef def;
  def.name = a.tag;
  def.prompt = a.tag;
  def.id = tag_id;
  def.value_type = type;
  // The default word is the type in the high half (0x40000 for a real). The first definition of
  // the same type already in the set lends its word and byte instead.
  def.header_word = std::uint32_t{type} << 16;
  for (const auto& d : set.defs)
    if (d.value_type == type) {
      def.header_word = d.header_word;
      def.header_byte = d.header_byte;
      break;
    }
  if (type == 1) def.default_value.value = element::TagValue::Text{};
  if (type == 3) def.default_value.value = element::TagValue::Integer{0};
  if (type == 4) def.default_value.value = element::TagValue::Double{0.0};
  set.defs.push_back(std::move(def));
  dirty_tag_sets.insert(a.set);
  return TagRef{set_id, tag_id, type};
}

// Consumes the tables. Each dirty tag set is rebuilt as one record made of fixed fields, a blob of
// definitions, and the set name linkage.
Result<std::vector<Bytes>> Tables::finish(double time) && {
  for (const auto& name : dirty_tag_sets) {
    const auto& [set_id, set] = tag_sets.at(name);
    Bytes defs;
    // Each definition holds its name, id, prompt, type, header word and byte, and then the default
    // value in its own form.
    for (const auto& d : set.defs) {
      VELMOX_TRY(append_wide(defs, d.name));
      append_u16(defs, d.id);
      VELMOX_TRY(append_wide(defs, d.prompt));
      append_u16(defs, d.value_type);
      append_u32(defs, d.header_word);
      defs.push_back(d.header_byte);
      const auto& v = d.default_value.value;
      if (const auto* t = std::get_if<element::TagValue::Text>(&v)) {
        VELMOX_TRY(append_wide(defs, t->text));
      } else if (const auto* i = std::get_if<element::TagValue::Integer>(&v)) {
        // Integer defaults are stored in 32 bits, so values outside the i32 range are refused.
        if (i->value < INT32_MIN || i->value > INT32_MAX)
          return std::unexpected(Error::invalid(0, "tag default exceeds i32"));
        append_u32(defs, static_cast<std::uint32_t>(static_cast<std::int32_t>(i->value)));
      } else if (const auto* f = std::get_if<element::TagValue::Double>(&v)) {
        // A double is written as its low 32 bits and then its high 32 bits.
        const auto u = std::bit_cast<std::uint64_t>(f->value);
        append_u32(defs, static_cast<std::uint32_t>(u));
        append_u32(defs, static_cast<std::uint32_t>(u >> 32));
      } else if (const auto* b = std::get_if<element::TagValue::Bytes>(&v)) {
        defs.insert(defs.end(), b->bytes.begin(), b->bytes.end());
      }
    }
    Bytes rec;
    if (tag_set_template && tag_set_template->size() == 60) {
      rec = *tag_set_template;
    } else {
      auto p = encode::prefix(39, 60, set_id, 0, time);
      if (!p) return std::unexpected(std::move(p).error());
      rec = std::move(*p);
    }
    VELMOX_TRY(encode::u32_at(rec, 0, 39));
    VELMOX_TRY(encode::u64_at(rec, 16, set_id));
    VELMOX_TRY(encode::f64_at(rec, 24, time));
    VELMOX_TRY(encode::u32_at(rec, 40, 0x74536574u));
    VELMOX_TRY(encode::u32_at(rec, 44, 0x00000F81u));
    if (defs.size() > UINT32_MAX) return std::unexpected(Error::limit("DGN tag definitions"));
    // The size of the definition blob goes both at offset 52 and at offset 56.
    VELMOX_TRY(encode::u32_at(rec, 52, static_cast<std::uint32_t>(defs.size())));
    VELMOX_TRY(encode::u32_at(rec, 56, static_cast<std::uint32_t>(defs.size())));
    rec.insert(rec.end(), defs.begin(), defs.end());
    auto link = encode::name_link(name);
    if (!link) return std::unexpected(std::move(link).error());
    auto done = encode::finish_aligned(std::move(rec), *link, 8);
    if (!done) return std::unexpected(std::move(done).error());
    const std::uint64_t wanted = set_id;  // clang 14 cannot capture a structured binding
    // A record already carrying this set's element id, as a seed set's does, is replaced; a new
    // set's record is appended.
    auto slot = std::find_if(records.begin(), records.end(),
                             [&](const Bytes& r) { return r.size() >= 24 && encode::get_u64(r, 16) == wanted; });
    if (slot != records.end())
      *slot = std::move(*done);
    else
      records.push_back(std::move(*done));
  }
  // The final level count is written at offset 32 of every kept table header, which must be at
  // least 36 bytes. Counts that do not fit in 32 bits are refused.
  const std::uint64_t n = levels.size();
  if (n >= (std::uint64_t{1} << 32)) return std::unexpected(Error::limit("DGN level count"));
  bool has_header = false;
  for (auto& r : records)
    if (r.size() >= 16 && encode::type_of(r) == 96 && encode::get_u32(r, 12) == 1) {
      has_header = true;
      if (r.size() < 36) return std::unexpected(encode::outside(32));
      (void)encode::u32_at(r, 32, static_cast<std::uint32_t>(n));
    }
  // Where the seed had no table header but levels exist, one is built with id last_id + 1 and
  // placed first among the records.
  if (!has_header && n > 0) {
    if (last_id == UINT64_MAX) return std::unexpected(Error::limit("DGN table header id"));
    auto p = encode::prefix(96, 40, last_id + 1, 1, time);
    if (!p) return std::unexpected(std::move(p).error());
    VELMOX_TRY(encode::u32_at(*p, 32, static_cast<std::uint32_t>(n)));
    auto done = encode::finish_aligned(std::move(*p), {}, 8);
    if (!done) return std::unexpected(std::move(done).error());
    records.insert(records.begin(), std::move(*done));
  }
  return std::move(records);
}

}  // namespace velmox_dgn::writer::tables
