// The mapper's state, the entity shell of every element, folded warnings,
// and the naming rules (levels, fonts, line styles, units).
#include <algorithm>
#include <cmath>
#include <string>

#include "core/ascii.h"
#include "core/group_depth.h"
#include "core/utf8.h"
#include "dgn/map/map.h"
#include "dgn/text.h"

namespace velmox_dgn::map {

using model::Value;

namespace {

constexpr std::array<element::Rgb, 256> make_default_table() {
  std::array<element::Rgb, 256> t{};
  constexpr std::uint32_t kFirst16[16] = {0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF,
                                          0xFF7F00, 0x00FFFF, 0x404040, 0xC0C0C0, 0xFE0060, 0xA0E000,
                                          0x00FEA0, 0x8000A0, 0xB0B0B0, 0x00F0F0};
  const auto rgb = [](std::uint32_t v) {
    return element::Rgb{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  };
  for (int k = 0; k < 16; ++k) t[k] = rgb(kFirst16[k]);
  for (int k = 16; k <= 253; ++k) {
    // Brightness steps down by 15 every 16 indices, starting at index 31: k=16 gives (1/16)=0 so
    // l=240 and o=(240+126)/3=122; k=31 gives l=225; k=253 gives (238/16)=14 so l=30 and o=52.
    const int l = 240 - 15 * ((k - 15) / 16);
    const int o = (l + 126) / 3;
    const auto L = std::uint8_t(l), O = std::uint8_t(o);
    const element::Rgb cycle[8] = {{L, L, L}, {0, 0, L}, {0, L, 0}, {L, 0, 0},
                                   {L, L, 0}, {L, 0, L}, {L, O, 0}, {0, L, L}};
    // The eight patterns repeat every eight indices from 16, independently of the brightness
    // steps, so one brightness run can start partway through a cycle.
    t[k] = cycle[(k - 16) % 8];
  }
  t[254] = rgb(0xC0C0C0);
  t[255] = rgb(0x1C0064);
  return t;
}

constexpr const char* kStyleNames[8] = {"DGN_SOLID",    "DGN_DOTTED",     "DGN_MEDIUM_DASH",     "DGN_LONG_DASH",
                                        "DGN_DOT_DASH", "DGN_SHORT_DASH", "DGN_DASH_DOUBLE_DOT", "DGN_LONG_DASH_SHORT_DASH"};

std::string style_name(std::uint32_t s) {
  // Styles 0 to 7 get a fixed name; any other number is spelled out, so style 12 becomes
  // "DGN_STYLE_12".
  return s <= 7 ? std::string(kStyleNames[s]) : "DGN_STYLE_" + std::to_string(s);
}

}  // namespace

const std::array<element::Rgb, 256>& default_color_table() {
  // Built by the compiler: a first read neither computes it nor writes it.
  static constexpr auto kTable = make_default_table();
  // The reference is to a static object, so callers may keep it for the whole run.
  return kTable;
}

Mapper::Mapper(bool keep_raw_in, std::uint32_t max_depth_in)
    : color_table(default_color_table()), max_depth(velmox_core::group_cut_depth(max_depth_in)), keep_raw(keep_raw_in) {}

// The min clamps the slot count before the cast, so a huge byte count cannot wrap a narrower
// size_t. For example, a 2 MiB file asks for 2048 slots.
void Mapper::fit_tables(std::uint64_t bytes) {
  // A slot per KiB stored: the table's room is fresh memory, which a first
  // read pays for page by page, so it grows with the file and is whole
  // (PropertyMaps::kSlots) from 4 MiB on.
  shared_props_ = velmox_core::PropertyMaps(static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 1024, SIZE_MAX)));
}

bool Mapper::charge(std::uint64_t bytes) {
  // Refusal is sticky: once the budget has said no, every later charge fails without asking it
  // again.
  if (refused) return false;
  // A null budget means no limit, so everything is accepted.
  if (budget == nullptr) return true;
  auto charged = budget->charge(bytes);
  if (!charged) refused = std::move(charged).error();
  return !refused;
}

std::string Mapper::level_name(std::uint32_t level) {
  // Entities take their level through `level_layer`, which comes here once
  // per level; tags and the layer table come once per record.
  used_levels.insert(level);
  // used_levels is filled before the lookup, so named and unnamed levels are both recorded. A
  // level without a name such as 7 becomes "Level 7".
  if (auto it = level_names.find(level); it != level_names.end()) return it->second;
  return "Level " + std::to_string(level);
}

model::SharedName Mapper::style_name_of(std::uint32_t style) {
  // Styles 0 to 63 are cached in low_style_names_ by number, and a 64-bit mask marks which entries
  // are filled. Larger numbers are rebuilt and reinserted on every call.
  if (style >= 64) {
    // Rare, and as many as the elements: a name of its own each.
    used_styles.insert(style);
    return model::SharedName(style_name(style));
  }
  // Style 3 tests bit 8. Only the first sighting of a low style fills its name and records it in
  // used_styles.
  if (const std::uint64_t bit = std::uint64_t{1} << style; (low_styles_seen_ & bit) == 0) {
    low_styles_seen_ |= bit;
    used_styles.insert(style);
    low_style_names_[style] = style_name(style);
  }
  return low_style_names_[style];
}

model::SharedName Mapper::level_layer(std::uint32_t level) {
  if (const auto it = level_layers.find(level); it != level_layers.end()) return it->second;
  std::string name = level_name(level);
  // If the budget refuses, an empty name is returned and nothing is cached. Every later call for
  // that level comes back here and fails again, because refusal is sticky.
  if (!charge(velmox_core::NameCache::cost_of(name.size()))) return {};
  return level_layers.emplace(level, model::SharedName(name)).first->second;
}

std::string Mapper::font_style_name(std::uint32_t font) const {
  if (auto it = font_names.find(font); it != font_names.end()) return it->second;
  // An unnamed font 12 becomes "DGN_FONT_12"; the same rule names text styles below.
  return "DGN_FONT_" + std::to_string(font);
}

void Mapper::note(std::string_view code, velmox_core::FunctionRef<std::string()> message) {
  // Repeats of a code only raise its count. The message callable runs only for the first
  // occurrence, so later ones build no text.
  if (auto it = notes.find(code); it != notes.end()) {
    ++it->second.first;
    return;
  }
  notes.emplace(std::string(code), std::pair<std::uint64_t, std::string>{1, message()});
}

void Mapper::note_depth_limit() {
  // Every cut folds into this single code, so a file reports one depth warning with a count.
  note("dgn.depth_limit", [] { return std::string("complex nesting deeper than the depth limit was cut"); });
}

std::vector<model::Warning> Mapper::finish_warnings() {
  std::vector<model::Warning> out = std::move(warnings);
  // Cleared after the move so the member is in a known empty state for the next file.
  warnings.clear();
  for (auto& [code, entry] : notes) {
    // Folded notes follow the plain warnings. A count of 1 keeps the message as is; a count of 3
    // appends " (3 occurrences)".
    std::string msg = entry.first == 1 ? std::move(entry.second)
                                       : entry.second + " (" + std::to_string(entry.first) + " occurrences)";
    out.push_back({code, std::move(msg), std::nullopt, std::nullopt});
  }
  // Cleared so the next finish starts its counts from zero.
  notes.clear();
  return out;
}

// Packs into key words every element field that shell_entries reads: four header words, then two
// per linkage. Returns false for elements whose shell cannot be shared, namely those with more
// than kShellLinks linkages or with a text linkage that has its own string property.
bool Mapper::shell_key(const Element& e, ShellKey& key) {
  if (e.linkages.size() > kShellLinks) return false;
  auto& w = key.words;
  // Word 0 holds the type, the same 0xC0 flag bits that shell_entries emits as dgn.type_flags,
  // whether a display header exists, and the linkage count.
  w[0] = std::uint64_t{e.type()} | std::uint64_t{(e.element_word >> 16) & 0xC0} << 16 |
         std::uint64_t{e.has_display_header} << 24 | std::uint64_t{e.linkages.size()} << 32;
  if (e.has_display_header) {
    w[1] = e.color | std::uint64_t{e.weight} << 32;
    w[2] = e.level | std::uint64_t{e.graphic_group} << 32;
    w[3] = e.properties | std::uint64_t{e.style} << 32;
  } else {
    // Zeroed so that, for elements without a header, the key depends only on what the element
    // holds.
    w[1] = w[2] = w[3] = 0;
  }
  std::size_t n = 4;
  for (const auto& l : e.linkages) {
    // Which payload the linkage maps (0: none beyond its id) and its values.
    std::uint64_t what = 0, value = 0;
    if (const auto* t = std::get_if<linkage::TextData>(&l.data)) {
      // Text linkages with string_id above 2 add a per-element dgn.string_N property, so no two
      // such elements can share a map.
      if (t->string_id > 2) return false;
    } else if (const auto* w65 = std::get_if<linkage::Word65>(&l.data)) {
      what = 1;
      value = w65->value;
    } else if (const auto* w32 = std::get_if<linkage::Word32>(&l.data)) {
      what = 2;
      value = w32->value;
    } else if (const auto* db = std::get_if<linkage::Database>(&l.data)) {
      what = 3;
      value = db->entity | std::uint64_t{db->occurrence} << 32;
    }
    // The linkage id goes in the low bits and the payload kind above bit 16. A text linkage with
    // string_id 2 or less keeps kind 0 and value 0, matching shell_entries, which emits nothing
    // for it.
    w[n++] = l.id | what << 16;
    w[n++] = value;
  }
  key.size = n;
  return true;
}

// Fills props with the header's keys in sorted order, then the linkage keys, and returns how many
// header keys there are. The linkage keys may be out of order or repeated (two fill-color linkages
// both give dgn.fill_color), so callers sort everything after the returned count.
std::size_t Mapper::shell_entries(const Element& e, std::vector<model::PropertyMap::Entry>& props) {
  props.clear();
  props.reserve(16 + 2 * e.linkages.size());
  const auto put = [&](model::PropertyKey key, Value v) { props.emplace_back(std::move(key), std::move(v)); };
  const std::uint32_t type = e.type();
  // The header's keys go in their sorted order, so that sorting moves only
  // the later ones.
  if (e.has_display_header) {
    put(model::literal_key("dgn.color_index"), int_value(e.color));
    if (e.graphic_group != 0) put(model::literal_key("dgn.graphic_group"), int_value(e.graphic_group));
    // The hole flag is only emitted for types 6 and 14 with bit 0x8000 set; other types ignore
    // that bit.
    if ((e.properties & 0x8000) && (type == 6 || type == 14)) put(model::literal_key("dgn.hole"), Value::boolean(true));
    put(model::literal_key("dgn.level_id"), int_value(e.level));
    put(model::literal_key("dgn.properties"), int_value(e.properties));
    put(model::literal_key("dgn.style"), int_value(e.style));
    put(model::literal_key("dgn.type"), int_value(type));
    if (const std::uint32_t f = (e.element_word >> 16) & 0xC0; f != 0)
      put(model::literal_key("dgn.type_flags"), int_value(f));
    put(model::literal_key("dgn.weight"), int_value(e.weight));
  } else {
    // Without a display header the shell holds only the type.
    put(model::literal_key("dgn.type"), int_value(type));
  }
  // The header's keys alone are in key order, each once: they need no sort.
  const std::size_t header_keys = props.size();
  if (!e.linkages.empty()) {
    model::ValueList ids;
    ids.reserve(e.linkages.size());
    for (const auto& l : e.linkages) ids.push_back(int_value(l.id));
    // Every linkage id is listed in order, including ids whose payload maps to no property.
    put(model::literal_key("dgn.linkage_ids"), Value::list(std::move(ids)));
    for (const auto& l : e.linkages) {
      if (const auto* t = std::get_if<linkage::TextData>(&l.data)) {
        if (t->string_id > 2) put("dgn.string_" + std::to_string(t->string_id), Value::text(t->text));
      } else if (const auto* w = std::get_if<linkage::Word65>(&l.data)) {
        put(model::literal_key("dgn.fill_color"), int_value(w->value));
      } else if (const auto* w32 = std::get_if<linkage::Word32>(&l.data)) {
        put(model::literal_key("dgn.assoc_id"), int_value(w32->value));
      } else if (const auto* db = std::get_if<linkage::Database>(&l.data)) {
        put(model::literal_key("dgn.db_entity"), int_value(db->entity));
        put(model::literal_key("dgn.mslink"), int_value(db->occurrence));
      }
    }
  }
  return header_keys;
}

// Looks up the shared shell map for a key in a two-way set of slots chosen by the key's hash. Slot
// numbers are 1-based and 0 marks an empty way; the most recently used way is kept in set[0].
// Returns null when the map is not yet worth building.
const Mapper::ShellSlot* Mapper::keyed_slot(const Element& e, const ShellKey& key, bool first_too) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < key.size; ++i) {
    // Each word is folded in by xor, a multiply by a 64-bit odd constant, and an xor-shift, so the
    // high and low bits both depend on every word.
    h = (h ^ key.words[i]) * 0x9E37'79B9'7F4A'7C15ull;
    h ^= h >> 29;
  }
  // The set table is allocated on first use, so files that never reach the cache pay nothing.
  if (!shell_sets_) shell_sets_ = std::make_unique<std::array<std::array<std::uint32_t, 2>, kShellSets>>();
  // The mask only picks a set evenly when kShellSets is a power of two.
  auto& set = (*shell_sets_)[h & (kShellSets - 1)];
  const auto holds = [&](std::uint32_t at) { return at != 0 && shell_slots_[at - 1].key == key; };
  // A hit in the second way is promoted to the first, so the entry that is evicted is always the
  // one used less recently.
  if (holds(set[1])) std::swap(set[0], set[1]);
  if (holds(set[0])) return &shell_slots_[set[0] - 1];
  if (!first_too) {
    // Made the second time its hash is met: the keys of elements with
    // properties of their kind (cells, text nodes) are often met once.
    const std::uint64_t bit = std::uint64_t{1} << ((h >> 52) & 63);
    // The seen bits form a filter, so two hashes that land on the same bit count as one and can
    // cause an earlier build.
    std::uint64_t& seen = shell_seen_[(h >> 58) & (shell_seen_.size() - 1)];
    if ((seen & bit) == 0) {
      seen |= bit;
      return nullptr;
    }
  }
  // Made into the first slot (the second one's, or a new one); the one
  // there becomes the second.
  std::swap(set[0], set[1]);
  if (set[0] == 0) {
    shell_slots_.emplace_back();
    // The stored number is the new size, which is the 1-based index of the appended slot.
    set[0] = static_cast<std::uint32_t>(shell_slots_.size());
  }
  ShellSlot& slot = shell_slots_[set[0] - 1];
  // Borrows the reusable entry buffer to keep its capacity, and hands it back after the map is
  // built.
  std::vector<model::PropertyMap::Entry> props = std::move(shell_props_);
  const std::size_t header_keys = shell_entries(e, props);
  // Sorting happens only when linkage keys were added. sort_entries returns the count left after
  // repeated keys are dropped, and only that prefix goes into the map.
  const std::size_t n = props.size() == header_keys ? props.size() : model::PropertyMap::sort_entries(props);
  slot.key = key;
  slot.map = shared_props_.make(std::span(props).first(n));
  // The cost is stored with the slot, so later hits reuse it without recomputing it.
  slot.cost = velmox_core::property_cost(slot.map);
  props.clear();
  shell_props_ = std::move(props);
  return &slot;
}

model::PropertyMap Mapper::with_kind(std::span<const model::PropertyMap::Entry> shell,
                                     std::vector<model::PropertyMap::Entry>& extra, bool own_map,
                                     std::optional<std::uint64_t>* cost) {
  const auto key_less = [](const model::PropertyMap::Entry& a, const model::PropertyMap::Entry& b) {
    return a.first < b.first;
  };
  // The kind's own sorted alone, the last of a repeated key kept (most
  // kinds put theirs in key order already), then merged with the shell's;
  // where a key is in both, the kind's wins, as the last of a repeated key
  // does.
  std::size_t m = extra.size();
  // The kind's entries are sorted only if some neighbouring pair is not strictly increasing. Keys
  // a, b, b trigger a sort; keys a, b, c do not.
  if (m > 1 && std::ranges::adjacent_find(extra, [&](const auto& a, const auto& b) { return !key_less(a, b); }) !=
                   extra.end())
    m = model::PropertyMap::sort_entries(extra);
  merged_.clear();
  merged_.reserve(shell.size() + m);
  std::size_t i = 0, j = 0;
  // `cost` comes with the cost of the shell's map and leaves with that of
  // the merged one.
  std::uint64_t c = cost != nullptr && *cost ? **cost : 0;
  while (i < shell.size() || j < m) {
    // A shell entry is taken when the kind's entries are used up or when its key is strictly
    // smaller.
    if (j == m || (i < shell.size() && key_less(shell[i], extra[j]))) {
      merged_.push_back(shell[i++]);
    } else {
      if (i < shell.size() && !key_less(extra[j], shell[i])) {
        // The same key: the kind's wins.
        if (cost != nullptr) c -= velmox_core::entry_cost(shell[i]);
        ++i;
      }
      if (cost != nullptr) c += velmox_core::entry_cost(extra[j]);
      merged_.push_back(std::move(extra[j++]));
    }
  }
  // The cost is updated only if it held a value on entry.
  if (cost != nullptr && *cost) *cost = c;
  extra.clear();
  // own_map builds a standalone map from merged_; otherwise the map comes from the shared property
  // tables.
  model::PropertyMap out = own_map ? model::PropertyMap::from_sorted_in(merged_) : shared_props_.make(merged_);
  merged_.clear();
  return out;
}

model::Entity Mapper::base(const Item& item, model::EntityKind kind) { return shell(item, std::move(kind), {}); }

model::Entity Mapper::shell(const Item& item, model::EntityKind kind, std::vector<model::PropertyMap::Entry> extra,
                            std::optional<std::uint64_t>* props_cost, bool own_map) {
  const Element& e = item.element;
  model::Entity out;
  out.id = e.id();
  out.kind = std::move(kind);
  const std::uint32_t type = e.type();
  if (e.has_display_header) {
    // The layer is empty when the budget refused the name.
    out.layer = level_layer(e.level);
    // A color index above 255 has no table entry, so the entity's color stays unset.
    if (e.color <= 255) {
      const auto& c = color_table[e.color];
      out.color = model::Color::rgb(c.r, c.g, c.b);
    }
    // Bit 7 of the properties word hides the element.
    out.visible = (e.properties & 0x80) == 0;
    // Style numbers above 0x7FFFFEFF leave the linetype unset.
    if (e.style <= 0x7FFFFEFFu) out.linetype = style_name_of(e.style);
    // A weight w from 0 to 31 maps to (2w+1)×0.1 mm: weight 0 gives 0.1 mm, 3 gives 0.7 mm and 31
    // gives 6.3 mm. Larger weights leave it unset.
    if (e.weight <= 31) out.lineweight = model::Lineweight::millimeters(static_cast<int>(2 * e.weight + 1) * 0.1);
  }
  auto xattr = xattribute_kinds.end();
  // Pending attributes are stripped against the shell's properties alone,
  // before the kind's own join them.
  std::optional<std::vector<std::pair<std::size_t, model::Attribute>>> pending;
  // Only elements with an id can carry extended-attribute kinds or pending attributes. Both are
  // consumed here, so each is applied once.
  if (const auto id = e.id()) {
    xattr = xattribute_kinds.find(*id);
    if (auto it = pending_attributes.find(*id); it != pending_attributes.end()) {
      pending = std::move(it->second);
      pending_attributes.erase(it);
    }
  }
  // Most elements of a file carry one of a few shell maps, decided by a few
  // header words and linkages: the map made for the same key before is
  // taken again without building its entries, alone or merged with the
  // kind's own properties.
  ShellKey key;
  const ShellSlot* slot = nullptr;
  // The cache is skipped whenever the element adds per-element keys: a decode problem,
  // extended-attribute kinds or pending attributes. shell_key can also refuse. An element with
  // kind properties needs its key seen twice before a map is built.
  if (!e.problem && xattr == xattribute_kinds.end() && !pending && shell_key(e, key) &&
      (slot = keyed_slot(e, key, extra.empty())) != nullptr) {
    if (extra.empty()) {
      out.props = slot->map;
      if (props_cost != nullptr) *props_cost = slot->cost;
    } else {
      std::optional<std::uint64_t> cost = slot->cost;
      // The slot's cost is passed in, so with_kind can adjust it by what the kind adds or
      // replaces.
      out.props = with_kind(slot->map.entries(), extra, own_map, props_cost != nullptr ? &cost : nullptr);
      if (props_cost != nullptr) *props_cost = cost;
    }
    if (keep_raw) out.raw = model::Raw{type, model::Bytes(item.raw.begin(), item.raw.end())};
    return out;
  }
  // Full build: the same entries as the cached path, plus the per-element keys.
  std::vector<model::PropertyMap::Entry> props = std::move(shell_props_);
  const std::size_t header_keys = shell_entries(e, props);
  if (xattr != xattribute_kinds.end()) {
    props.emplace_back(model::literal_key("dgn.xattribute_count"), int_value(xattr->second.size()));
    model::ValueList kinds;
    // The count reports every kind, but the list holds at most the first 64.
    for (std::size_t i = 0; i < xattr->second.size() && i < 64; ++i) kinds.push_back(int_value(xattr->second[i]));
    props.emplace_back(model::literal_key("dgn.xattribute_kinds"), Value::list(std::move(kinds)));
    xattribute_kinds.erase(xattr);
  }
  if (e.problem) {
    props.emplace_back(model::literal_key("dgn.decode_problem"), Value::text(*e.problem));
    // The code includes the type, so failures fold into one warning per element type.
    note("dgn.decode_failed.type_" + std::to_string(type),
         [&] { return "type " + std::to_string(type) + " element not decoded: " + *e.problem; });
  }
  if (!pending) {
    // The shell's sorted alone (its header keys need no sort), then merged
    // with the kind's, which win where a key is in both.
    const std::size_t n = props.size() == header_keys ? props.size() : model::PropertyMap::sort_entries(props);
    if (extra.empty()) {
      out.props = own_map ? model::PropertyMap::from_sorted_in(std::span(props).first(n))
                          : shared_props_.make(std::span(props).first(n));
    } else {
      out.props = with_kind(std::span(props).first(n), extra, own_map);
    }
  } else {
    // With pending attributes the kind's entries are kept back here and added only after the
    // attributes have been stripped.
    out.props = shared_props_.make(props);
  }
  props.clear();
  shell_props_ = std::move(props);
  if (keep_raw) out.raw = model::Raw{type, model::Bytes(item.raw.begin(), item.raw.end())};
  if (pending) {
    for (auto& [index, attr] : *pending) out.attributes.push_back(relative_to_owner(std::move(attr), out));
    // The kind's entries are set only now, after stripping, so they cannot cause attribute
    // properties to be dropped.
    out.props.set_all(std::move(extra));
  }
  return out;
}

std::vector<model::Linetype> Mapper::linetypes() const {
  std::vector<model::Linetype> out;
  // One linetype per style seen by style_name_of, in the iteration order of used_styles.
  for (std::uint32_t s : used_styles) {
    model::Linetype lt;
    lt.name = style_name(s);
    lt.props.set("dgn.style", int_value(s));
    out.push_back(std::move(lt));
  }
  return out;
}

std::vector<model::TextStyle> Mapper::text_styles() const {
  std::vector<model::TextStyle> out;
  for (std::uint32_t n : used_fonts) {
    model::TextStyle ts;
    ts.name = font_style_name(n);
    // The font is set only for fonts with a known name; the number is always kept.
    if (auto it = font_names.find(n); it != font_names.end()) ts.font = it->second;
    ts.props.set("dgn.font_number", int_value(n));
    out.push_back(std::move(ts));
  }
  return out;
}

namespace {

// Value equality for attribute stripping: doubles numerically, an integer
// never equals a double. Nested lists are compared with an explicit stack.
bool same_value(const Value& a, const Value& b) {
  // An explicit stack of pairs lets deeply nested lists compare without recursion.
  std::vector<std::pair<const Value*, const Value*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    // Values of different kinds never match, so an integer 1 differs from a float 1.0.
    if (x->index() != y->index()) return false;
    switch (x->index()) {
      case Value::kList: {
        const auto& lx = x->as_list();
        const auto& ly = y->as_list();
        if (lx.size() != ly.size()) return false;
        for (std::size_t i = 0; i < lx.size(); ++i) todo.emplace_back(&lx[i], &ly[i]);
        break;
      }
      case Value::kFloat:
        // Written as a negated equality so that NaN never matches, while 0.0 and -0.0 do.
        if (!(x->as_real() == y->as_real())) return false;
        break;
      default:
        if (!(*x == *y)) return false;
    }
  }
  return true;
}

}  // namespace

model::Attribute relative_to_owner(model::Attribute attribute, const model::Entity& owner) {
  if (attribute.layer && owner.layer && *attribute.layer == *owner.layer) attribute.layer.reset();
  // Keys are gathered first and erased afterwards, so the map is not changed while it is being
  // iterated.
  std::vector<std::string> drop;
  for (const auto& [key, value] : attribute.props) {
    // The font number is always kept, even when the owner has the same value.
    if (key == "dgn.font_number") continue;
    if (const Value* o = owner.props.find(key); o && same_value(value, *o)) drop.emplace_back(key);
  }
  for (const auto& k : drop) attribute.props.erase(k);
  return attribute;
}

std::optional<UnitFactor> unit_from_label(std::string_view label) {
  using U = model::LengthUnit;
  // Surrounding white space is trimmed and the text is lowercased, so " Feet " matches "feet" and
  // yields Foot with 0.3048.
  std::string t(velmox_core::utf8::trim_white_space(label));
  if (t.empty()) return std::nullopt;
  velmox_core::ascii::lower_in_place(t);
  struct Row {
    std::string_view label;
    U unit;
    double factor;
  };
  static constexpr Row kRows[] = {
      {"\"", U::Inch, 0.0254},           {"in", U::Inch, 0.0254},         {"inch", U::Inch, 0.0254},
      {"inches", U::Inch, 0.0254},       {"'", U::Foot, 0.3048},          {"ft", U::Foot, 0.3048},
      {"foot", U::Foot, 0.3048},         {"feet", U::Foot, 0.3048},       {"m", U::Meter, 1.0},
      {"meter", U::Meter, 1.0},          {"metre", U::Meter, 1.0},        {"meters", U::Meter, 1.0},
      {"metres", U::Meter, 1.0},         {"mm", U::Millimeter, 0.001},    {"millimeter", U::Millimeter, 0.001},
      {"millimeters", U::Millimeter, 0.001}, {"cm", U::Centimeter, 0.01}, {"centimeter", U::Centimeter, 0.01},
      {"centimeters", U::Centimeter, 0.01},  {"dm", U::Decimeter, 0.1},   {"km", U::Kilometer, 1000.0},
      {"yd", U::Yard, 0.9144},           {"yard", U::Yard, 0.9144},       {"yards", U::Yard, 0.9144},
      {"mi", U::Mile, 1609.344},         {"mile", U::Mile, 1609.344},     {"miles", U::Mile, 1609.344},
      {"um", U::Micrometer, 1e-6},       {"\xC2\xB5m", U::Micrometer, 1e-6},
  };
  for (const Row& r : kRows) {
    // Only exact matches count: "furlong" or "meters." give no unit.
    if (r.label == t) return UnitFactor{r.unit, r.factor};
  }
  return std::nullopt;
}

model::LengthUnit unit_match(double r) {
  using U = model::LengthUnit;
  static constexpr std::pair<U, double> kOrder[] = {
      {U::Meter, 1.0},       {U::Millimeter, 0.001},     {U::Centimeter, 0.01},
      {U::Decimeter, 0.1},   {U::Kilometer, 1000.0},     {U::Inch, 0.0254},
      {U::Foot, 0.3048},     {U::UsSurveyFoot, 1200.0 / 3937.0}, {U::Yard, 0.9144},
      {U::Mile, 1609.344},   {U::Micrometer, 1e-6},      {U::Nanometer, 1e-9},
      {U::Angstrom, 1e-10},  {U::Microinch, 2.54e-8},    {U::Mil, 2.54e-5},
      {U::Decameter, 10.0},  {U::Hectometer, 100.0},     {U::Gigameter, 1e9},
      {U::AstronomicalUnit, 149597870700.0}, {U::LightYear, 9460730472580800.0},
      {U::Parsec, 3.085677581491367e16},
  };
  for (const auto& [unit, f] : kOrder) {
    // The tolerance is relative (1e-9 of the candidate factor), and the first match in table order
    // wins. US survey foot, at about 0.3048006, differs from the foot by about 2e-6 relatively, so
    // the two never collide. Zero, negative or NaN ratios fall through to Custom.
    if (std::fabs(f - r) <= 1e-9 * f) return unit;
  }
  return U::Custom;
}

}  // namespace velmox_dgn::map

namespace velmox_dgn::level_names {

// Returns a level name not yet in used and records it there. A missing or empty name becomes
// "Level N". A clash adds the number, then also a counter: for "Walls" at level 5, the candidates
// are "Walls", "Walls (5)", "Walls (5, 1)", "Walls (5, 2)" and so on.
std::string assign(const std::optional<std::string>& name, std::uint32_t number,
                   std::unordered_set<std::string>& used) {
  const std::string base = name && !name->empty() ? *name : "Level " + std::to_string(number);
  std::string candidate = base;
  for (std::uint64_t attempt = 0; used.contains(candidate); ++attempt) {
    candidate = attempt == 0 ? base + " (" + std::to_string(number) + ")"
                             : base + " (" + std::to_string(number) + ", " + std::to_string(attempt) + ")";
  }
  // Inserting the result makes later calls avoid it as well.
  used.insert(candidate);
  return candidate;
}

}  // namespace velmox_dgn::level_names
