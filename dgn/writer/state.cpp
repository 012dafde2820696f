// Record budget, graphic header with symbology, code page linkage, text bytes.
#include "dgn/writer/state.h"

#include <bit>
#include <cstring>

#include "core/ascii.h"
#include "core/color.h"
#include "core/saturating.h"
#include "core/encoding/encoding.h"

namespace velmox_dgn::writer {

using velmox_core::Error;
using model::Color;
using model::Lineweight;
using model::Value;

namespace {

// Layer names remembered by address at most: a document whose entities
// each hold a name of their own is looked up by name past these.
constexpr std::size_t kNameUses = 4096;

using velmox_core::ascii::equals_nocase;

// Maps a model lineweight kind to a header weight index. ByBlock and millimetre weights are
// refused, and every other kind, such as a layer's own ByLayer, gives index 0.
Result<std::uint32_t> weight_of(const Lineweight& w) {
  switch (w.kind()) {
    case Lineweight::Kind::ByBlock:
      return std::unexpected(Error::unsupported("resolve ByBlock lineweight before DGN export"));
    case Lineweight::Kind::Millimeters:
      return std::unexpected(Error::unsupported(
          "DGN lineweight needs an explicit entity/layer dgn.weight index; millimeter mapping is display-dependent"));
    default:
      return 0u;
  }
}

}  // namespace

// Layers that share a name keep the first, because emplace leaves an existing key untouched; this
// matches the unindexed scan in layer_of. The keys are views into the names in `layers`, so those
// names must outlive the map.
void State::index_layers() {
  layer_by_name.reserve(layers.size());
  for (const auto& l : layers) layer_by_name.emplace(l.name, &l);  // the first of a name stays
}

// Tries level_of's caches first, all keyed by the address of the name's text and not by its
// contents: the entry met last, then its recent slot, then name_uses, whose entries hold the layer
// found when the name was first met. Names are compared only on a miss.
const model::Layer* State::layer_of(const model::Entity& e) const {
  if (layers.empty()) return nullptr;
  const char* key = e.layer.view().data();
  if (last_use && key == last_name) return last_use->layer;
  // The key != nullptr test stops an unused, zero-initialised slot (null key, null entry) from
  // matching an entity whose name has no text.
  if (const auto& recent = recent_uses[recent_slot(key)]; recent.first == key && key != nullptr)
    return recent.second->layer;
  if (const auto it = name_uses.find(key); it != name_uses.end()) return it->second.layer;
  if (!e.layer) return nullptr;
  if (layer_by_name.empty()) {  // not indexed: the first of the name
    // Linear scan where the first match wins, so the result agrees with what index_layers would
    // have kept.
    for (const auto& l : layers)
      if (l.name == *e.layer) return &l;
    return nullptr;
  }
  const auto it = layer_by_name.find(*e.layer);
  return it == layer_by_name.end() ? nullptr : it->second;
}

// Uses the same cache order as layer_of, but a hit also promotes the entry to last_use and into
// its recent slot, so each further entity of a run on one layer costs one pointer compare.
// Pointers into name_uses stay valid because unordered_map nodes do not move on rehash.
Result<std::uint32_t> State::level_of(const model::Entity& e) {
  const char* key = e.layer.view().data();
  if (last_use && key == last_name) return last_use->level;
  auto& recent = recent_uses[recent_slot(key)];
  if (recent.first == key && key != nullptr) {
    last_name = key;
    last_use = recent.second;
    return last_use->level;
  }
  if (const auto it = name_uses.find(key); it != name_uses.end()) {
    last_name = key;
    last_use = &it->second;
    recent = {key, last_use};
    return it->second.level;
  }
  // A name not cached goes to tables.level, which makes a record only for a name it has not seen;
  // a layerless entity gets "Default" there.
  auto level = tables.level(e.layer.as_optional(), options.timestamp_ms);
  // Entries stop being added at kNameUses, so further names keep paying the tables.level lookup,
  // and failed levels are never cached. The stored SharedName keeps the text alive, so no other
  // name can take its address.
  if (level && name_uses.size() < kNameUses) name_uses.emplace(key, NameUse{e.layer, *level, layer_of(e), {}});
  return level;
}

namespace {

// The cold, non-inlined attributes keep the construction of the error out of the inlined budget
// check.
[[gnu::cold, gnu::noinline]] Status over_budget() { return std::unexpected(Error::limit("DGN output record budget")); }

// The output budget of one record more of `size` bytes, `count` records
// being made before it.
inline Status budget(std::uint64_t& bytes, std::size_t size, std::uint64_t count, const velmox_core::Limits& limits) {
  // The sum saturates, so a huge total stays at the maximum instead of wrapping below the limit.
  // The total is raised even when the check below refuses.
  bytes = velmox_core::sat::add(bytes, size);
  // count is the number of records made before this one: with max_objects 10, the record at count
  // 10 is refused, so exactly 10 are allowed.
  if (bytes > limits.max_decompressed_bytes || count >= limits.max_objects) [[unlikely]]
    return over_budget();
  return {};
}

}  // namespace

// The count covers every record of the output: those already paged (graphic_base), those waiting
// in graphic and deferred, the preserved raster records, the raster controls and the aux records.
// The record is stored only after the budget admits it.
Status State::add(Bytes record, bool deferred_list) {
  const std::uint64_t count = velmox_core::sat::add(velmox_core::sat::add(velmox_core::sat::add(graphic_base + graphic.size() + deferred.size(), preserved.records),
                                              raster_controls.size()),
                                      raster_aux.size());
  VELMOX_TRY(budget(bytes, record.size(), count, options.limits));
  (deferred_list ? deferred : graphic).push_back(std::move(record));
  return {};
}

// Charges a record that the caller stores itself (see add_made), using the same record count as
// add.
Status State::charge(std::size_t size) {
  const std::uint64_t count = velmox_core::sat::add(velmox_core::sat::add(velmox_core::sat::add(graphic_base + graphic.size() + deferred.size(), preserved.records),
                                              raster_controls.size()),
                                      raster_aux.size());
  return budget(bytes, size, count, options.limits);
}

Status State::add_made(std::span<const std::uint8_t> record, bool top) {
  // The charge comes first, so a refused record touches neither direct nor graphic.
  VELMOX_TRY(charge(record.size()));
  // A record goes straight to the sink only while nothing waits in graphic; otherwise it would
  // reach the pages ahead of records made before it. graphic_base then follows the sink's count,
  // so later budget counts stay exact.
  if (top && direct && graphic.empty()) {
    direct->put(record);
    graphic_base = direct->taken();
    return {};
  }
  // A spare heap is reused where one exists; assign keeps its capacity when that capacity is large
  // enough.
  Bytes r = spare_record();
  r.assign(record.begin(), record.end());
  graphic.push_back(std::move(r));
  return {};
}

// Gives none when "dgn.weight" is absent, and otherwise an index 0..31 or one of the two encode
// markers. For example, 7 gives 7, 40 is refused as unsupported, and -1 or a non-integer value is
// refused as invalid.
Result<std::optional<std::uint32_t>> State::native_weight(const model::PropertyMap& props) {
  const Value* v = props.empty() ? nullptr : props.find("dgn.weight");
  if (!v) return std::optional<std::uint32_t>{};
  const auto i = v->if_int();
  if (!i) return std::unexpected(Error::invalid(0, "DGN weight must be an integer index"));
  if (*i < 0 || *i > 0xFFFFFFFFLL) return std::unexpected(Error::invalid(0, "DGN weight must be a nonnegative index"));
  if (*i > 31 && *i != encode::kWeightByLevel && *i != encode::kWeightByCell)
    return std::unexpected(Error::unsupported("DGN lineweight indexes above 31"));
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*i)};
}

// spare is mutable so const makers can draw from it. Moving a vector hands over its capacity, and
// an empty pool yields an empty vector.
Bytes State::spare_record() const {
  if (spare.empty()) return {};
  Bytes storage = std::move(spare.back());
  spare.pop_back();
  return storage;
}

// The header is built in a reused heap where spare has one; on failure that heap is dropped along
// with the result.
Result<Bytes> State::make_header(std::uint32_t word, std::size_t size, std::uint64_t id, std::uint32_t level,
                                 const model::Entity& e) const {
  Bytes r = spare_record();
  VELMOX_TRY(make_header_into(r, word, size, id, level, e));
  return r;
}

// Precedence is: the entity's "dgn.weight", then its lineweight unless that is ByLayer, then the
// layer's "dgn.weight", then the layer's lineweight. For example, a ByLayer entity on a layer with
// "dgn.weight" 3 gets 3, and the same entity with no layer gets 0.
Result<std::uint32_t> State::weight_for(const model::Entity& e, const model::Layer* layer) const {
  if (!e.props.empty()) {
    auto w = native_weight(e.props);
    // An invalid entity "dgn.weight" is an error even where the layer could supply a weight.
    if (!w) return std::unexpected(std::move(w).error());
    if (*w) return **w;
  }
  if (e.lineweight.kind() != Lineweight::Kind::ByLayer) return weight_of(e.lineweight);
  if (!layer) return 0u;
  auto lw = native_weight(layer->props);
  if (!lw) return std::unexpected(std::move(lw).error());
  if (*lw) return **lw;
  return weight_of(layer->lineweight);
}

Result<std::optional<std::uint32_t>> State::palette_index(const model::Entity& e, const model::Layer* layer) const {
  // An explicit "dgn.color_index" yields none, so make_header_into patches nothing at offset 52.
  if (!e.props.empty() && e.props.contains("dgn.color_index")) return std::optional<std::uint32_t>{};
  // ByLayer follows the layer's colour only where a layer exists; without a layer, ByLayer reaches
  // the default case and gives none.
  const Color& c = e.color.kind == Color::Kind::ByLayer && layer ? layer->color : e.color;
  velmox_core::ops::Rgb rgb;
  switch (c.kind) {
    case Color::Kind::ByBlock:
      return std::unexpected(Error::unsupported("resolve ByBlock color before DGN export"));
    case Color::Kind::Aci:
      // ACI colours are matched through their RGB value, so two ACI indexes with equal RGB resolve
      // to the same palette entry.
      rgb = velmox_core::ops::ACI_PALETTE[c.index];
      break;
    case Color::Kind::Rgb:
      rgb = velmox_core::ops::Rgb{c.r, c.g, c.b};
      break;
    default:
      return std::optional<std::uint32_t>{};
  }
  // Matches all three channels exactly over the 256 palette entries, which are the seed's colour
  // table or the default one; the lowest matching index wins.
  for (std::uint32_t k = 0; k < 256; ++k) {
    const auto& p = tables.palette[k];
    if (p.r == rgb.r && p.g == rgb.g && p.b == rgb.b) return std::optional<std::uint32_t>{k};
  }
  return std::unexpected(
      Error::unsupported("RGB color is absent from seed palette; provide dgn.color_index explicitly"));
}

namespace {

// A linetype other than by layer or continuous needs the seed's style index.
bool linetype_refused(const model::Entity& e) {
  // Names are compared without regard to case, so "ByLayer" or "CONTINUOUS" pass; any other named
  // linetype needs "dgn.style".
  return e.linetype && !equals_nocase(*e.linetype, "bylayer") && !equals_nocase(*e.linetype, "continuous") &&
         !e.props.contains("dgn.style");
}

// Stores the value's bytes in native order; its callers run only after checking that the host is
// little-endian.
template <class T>
void put_raw(std::uint8_t* r, std::size_t at, T v) {
  std::memcpy(r + at, &v, sizeof v);
}

}  // namespace

// The order matters: the weight is resolved before the header is written, the colour index
// overwrites bytes 52..55 afterwards, and the linetype check comes last. A refused linetype
// therefore leaves a complete header in r, which the caller must discard.
Status State::make_header_into(Bytes& r, std::uint32_t word, std::size_t size, std::uint64_t id,
                               std::uint32_t level, const model::Entity& e) const {
  const model::Layer* layer = layer_of(e);
  auto weight = weight_for(e, layer);
  if (!weight) return std::unexpected(std::move(weight).error());
  VELMOX_TRY(encode::header_into(r, word, size, id, level, e, options.timestamp_ms, header.is_3d, *weight));
  auto color = palette_index(e, layer);
  if (!color) return std::unexpected(std::move(color).error());
  if (*color) VELMOX_TRY(encode::u32_at(r, 52, **color));
  if (linetype_refused(e)) return std::unexpected(Error::unsupported("custom linetype requires seed dgn.style index"));
  return {};
}

bool State::plain_line(std::uint8_t* out, std::size_t size, std::uint32_t word, std::uint64_t id,
                       std::uint32_t level, const model::Entity& e, const encode::Uor& a,
                       const encode::Uor& b, encode::Corner& low, encode::Corner& high) const {
  // The raw native stores below are correct only on little-endian hosts; on any other host the
  // general path builds the record.
  if constexpr (std::endian::native != std::endian::little) return false;
  const bool is3 = header.is_3d;
  const double time = options.timestamp_ms;
  // Only the exact size of a linkage-free line qualifies: 136 bytes in 2D and 152 in 3D. A
  // non-finite time is also left to the general path.
  if (!e.props.empty() || size != (is3 ? 152u : 136u) || !std::isfinite(time)) return false;
  // The entry of the entity's layer name, where `level_of` has just met it.
  const char* const name = e.layer.view().data();
  // Without that entry, the symbology is computed fresh and not remembered.
  const NameUse* const use = last_use && last_name == name ? last_use : nullptr;
  const char* const linetype = e.linetype.view().data();
  std::uint32_t weight = 0, color_word = 0;
  // Reuse requires the same colour, the same lineweight and the same linetype text address as when
  // the words were learnt, because these fields decide the weight and colour words for the layer.
  if (const auto& known = use ? use->symbology : NameUse::Symbology{};
      known.set && known.color == e.color && known.lineweight == e.lineweight && known.linetype == linetype) {
    weight = known.weight;
    color_word = known.color_word;
  } else {
    const model::Layer* layer = layers.empty() ? nullptr : layer_of(e);
    const auto w = weight_for(e, layer);
    // Failures return false rather than an error, and the general path rebuilds the record and
    // gives the error itself.
    if (!w) return false;
    const auto color = palette_index(e, layer);
    if (!color || linetype_refused(e)) return false;
    weight = *w;
    // A colour with no palette index writes 0.
    color_word = color->value_or(0);
    // The entry is cached only after every check has passed, so a cached entry always describes a
    // line that can be made.
    if (use) use->symbology = {true, e.color, e.lineweight, linetype, weight, color_word};
  }
  // line_range_fast fills the range and the low and high corners; false from it also falls back.
  if (!encode::line_range_fast(out, a, b, low, high)) return false;
  // The prefix and the graphic header (`encode::header_into`).
  put_raw(out, 0, word | 0x10000000u);
  put_raw(out, 12, level);
  put_raw(out, 16, id);
  put_raw(out, 24, std::bit_cast<std::uint64_t>(time));
  put_raw(out, 32, std::uint64_t{0});
  put_raw(out, 44, std::uint32_t{0});
  // 0x800 is set for a 3D model and 0x80 for an invisible entity, so a visible 2D line writes 0.
  put_raw(out, 40, (is3 ? 0x800u : 0u) | (e.visible ? 0u : 0x80u));
  put_raw(out, 48, weight);
  put_raw(out, 52, color_word);
  // The points (coordinates that convert are finite), then both word
  // counts: the record is aligned and has no linkages.
  if (is3) {  // each of a fixed size: a few moves, not a call
    // The points start at offset 104. In 3D, two 24-byte points end at 152; in 2D, two 16-byte
    // points end at 136. Either way they end exactly at size.
    std::memcpy(out + 104, a.data(), 24);
    std::memcpy(out + 128, b.data(), 24);
  } else {
    std::memcpy(out + 104, a.data(), 16);
    std::memcpy(out + 120, b.data(), 16);
  }
  // Both counts are size/2 words, for example 68 for a 136-byte 2D line.
  put_raw(out, 8, static_cast<std::uint32_t>(size / 2));
  put_raw(out, 4, static_cast<std::uint32_t>(size / 2));
  return true;
}

std::size_t State::top_lines(std::span<const model::Entity> run) {
  const velmox_core::Limits& limits = options.limits;
  const double time = options.timestamp_ms;
  // With no sink, anything waiting in graphic, a zero depth limit, a non-finite time or a
  // big-endian host, this returns 0 and entity writes everything.
  if (direct == nullptr || !graphic.empty() || limits.max_depth == 0 || !std::isfinite(time) ||
      std::endian::native != std::endian::little)
    return 0;
  const bool is3 = header.is_3d;
  const std::size_t size = is3 ? 152 : 136;
  const std::uint32_t properties = is3 ? 0x800u : 0u;
  // The records before the graphic ones of this run, for the budget's
  // count as `charge` makes it: none of them changes while lines are made
  // (and a saturating sum is the same in any order).
  const std::uint64_t others = velmox_core::sat::add(
      velmox_core::sat::add(velmox_core::sat::add(deferred.size(), preserved.records), raster_controls.size()),
      raster_aux.size());
  std::size_t done = 0;
  // Each pass either writes one entity completely or stops. The entity count, the id and the byte
  // total change only after the record is written.
  for (const model::Entity& e : run) {
    const model::Point3* a = nullptr;
    const model::Point3* b = nullptr;
    // A line supplies its two ends; a point is written as a line whose two ends are both its
    // position.
    if (const auto* l = e.kind.get_if<model::Line>()) {
      a = &l->start;
      b = &l->end;
    } else if (const auto* p = e.kind.get_if<model::Point>()) {
      a = b = &p->position;
    } else {
      break;
    }
    // Entities with tags or properties, the object limit, and the exhaustion of ids after last_id
    // are all left to the general path.
    if (!e.props.empty() || !e.attributes.empty() || entities >= limits.max_objects || tables.last_id == UINT64_MAX)
      break;
    // The level as `level_of` finds a layer met before; a new one takes the
    // general path, which makes its level record.
    const char* const key = e.layer.view().data();
    // A hit also refreshes last_use and the recent slot, as level_of does.
    if (!(last_use && key == last_name)) {
      auto& recent = recent_uses[recent_slot(key)];
      if (recent.first == key && key != nullptr) {
        last_use = recent.second;
      } else if (const auto it = name_uses.find(key); it != name_uses.end()) {
        last_use = &it->second;
        recent = {key, last_use};
      } else {
        break;
      }
      last_name = key;
    }
    encode::Uor ua, ub;
    if (!encode::line_coordinates(*a, *b, header, ua, ub)) break;
    std::uint8_t* const at = direct->room(size);
    if (at == nullptr) break;
    // This is the test budget makes, with count = graphic_base + others because graphic is empty;
    // bytes is committed only after the record is built.
    const std::uint64_t charged = velmox_core::sat::add(bytes, size);
    if (charged > limits.max_decompressed_bytes ||
        velmox_core::sat::add(graphic_base, others) >= limits.max_objects) [[unlikely]]
      break;
    // last_id is advanced only once the record is placed, so a stop leaves it unchanged.
    const std::uint64_t id = tables.last_id + 1;
    encode::Corner low, high;
    // A line with the symbology of the last line on its layer takes its
    // words as they stand and is made here, as `plain_line` makes it; any
    // other line goes through `plain_line`, which learns its words.
    const NameUse::Symbology& known = last_use->symbology;
    // The offsets and values here match plain_line called with word 3, so the two must change
    // together.
    if (known.set && known.color == e.color && known.lineweight == e.lineweight &&
        known.linetype == e.linetype.view().data()) [[likely]] {
      if (!encode::line_range_fast(at, ua, ub, low, high)) break;
      put_raw(at, 0, 0x10000003u);
      put_raw(at, 4, static_cast<std::uint32_t>(size / 2));
      put_raw(at, 8, static_cast<std::uint32_t>(size / 2));
      put_raw(at, 12, last_use->level);
      put_raw(at, 16, id);
      put_raw(at, 24, std::bit_cast<std::uint64_t>(time));
      put_raw(at, 32, std::uint64_t{0});
      put_raw(at, 40, properties | (e.visible ? 0u : 0x80u));
      put_raw(at, 44, std::uint32_t{0});
      put_raw(at, 48, known.weight);
      put_raw(at, 52, known.color_word);
      if (is3) {
        std::memcpy(at + 104, ua.data(), 24);
        std::memcpy(at + 128, ub.data(), 24);
      } else {
        std::memcpy(at + 104, ua.data(), 16);
        std::memcpy(at + 120, ub.data(), 16);
      }
    } else if (!plain_line(at, size, 3u, id, last_use->level, e, ua, ub, low, high)) {
      break;
    }
    ++entities;
    tables.last_id = id;
    bytes = charged;
    // graphic_base then counts this record among those already paged, keeping the next budget
    // count exact.
    direct->place_line(size, id, low, high);
    graphic_base = direct->taken();
    ++done;
  }
  return done;
}

// No codepage gives an empty linkage. The accepted form is "windows-", an optional '+', and then
// digits whose value lies in 1250..1258. For example, "windows-1252" gives 1252 and
// "windows-+01251" gives 1251, while "windows-874" or "cp1252" is refused.
Result<Bytes> State::codepage_link() const {
  if (!options.codepage) return Bytes{};
  std::string_view s = *options.codepage;
  const auto refuse = [] { return std::unexpected(Error::unsupported("DGN writer codepage must be windows-1250..1258")); };
  if (!s.starts_with("windows-")) return refuse();
  s.remove_prefix(8);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return refuse();
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return refuse();
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs per digit, so a long digit string is refused before n can overflow.
    if (n > UINT32_MAX) return refuse();
  }
  if (n < 1250 || n > 1258) return refuse();
  // The linkage is a fixed 16 bytes with the code page number at offset 12; that write stays
  // within the 16 bytes, so its status is ignored.
  Bytes l(16, 0);
  l[0] = 0x07;
  l[1] = 0x10;
  l[2] = 0xD4;
  l[3] = 0x80;
  l[5] = 2;
  (void)encode::u32_at(l, 12, static_cast<std::uint32_t>(n));
  return l;
}

Result<Bytes> State::text_bytes(std::string_view text, bool terminated) const {
  // Text over max_string_bytes, or holding a NUL, is refused before any encoding.
  if (text.size() > options.limits.max_string_bytes || text.find('\0') != std::string_view::npos)
    return std::unexpected(Error::limit("DGN string bytes/NUL"));
  // Without a codepage the text becomes UTF-16, and the terminator is one 16-bit zero unit (two
  // zero bytes).
  if (!options.codepage) {
    auto u = encode::utf16_units(text);
    if (!u) return u;
    if (terminated) u->insert(u->end(), {0, 0});
    return u;
  }
  // With a codepage the label is resolved by the encoding library. Any character it cannot
  // represent refuses the whole string, and the terminator is one zero byte.
  const auto* enc = velmox_core::encoding::for_label(*options.codepage);
  if (!enc) return std::unexpected(Error::unsupported("unknown DGN codepage"));
  const auto b = velmox_core::encoding::encode(*enc, text);
  if (!b) return std::unexpected(Error::unsupported("text cannot be represented in selected DGN codepage"));
  Bytes out(b->begin(), b->end());
  if (terminated) out.push_back(0);
  return out;
}

}  // namespace velmox_dgn::writer
