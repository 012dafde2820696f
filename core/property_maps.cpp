#include "core/property_maps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmox_core {
namespace {

using model::PropertyMap;
using model::Value;
using model::ValueList;

// One step of a multiply-xorshift hash over 64-bit words.
constexpr std::uint64_t props_mix(std::uint64_t h, std::uint64_t w) noexcept {
  h = (h ^ w) * 0x9E37'79B9'7F4A'7C15ull;
  return h ^ (h >> 29);
}

std::uint64_t props_hash_bytes(std::uint64_t h, const void* data, std::size_t n) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto load = [](const unsigned char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  h = props_mix(h, n);
  if (n >= 8) {
    // Whole words, then the last eight bytes (overlapping the words before):
    // two loads for a key of up to 16 bytes.
    for (; n > 8; n -= 8, p += 8) h = props_mix(h, load(p));
    return props_mix(h, load(p + n - 8));
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w = w << 8 | p[i];
  return props_mix(h, w);
}

// Adds `v` (a value that is not a list) to `h`: its kind and its bits.
std::uint64_t props_hash_flat(std::uint64_t h, const Value& v) noexcept {
  h = props_mix(h, v.index());
  switch (v.index()) {
    case Value::kBool: return props_mix(h, v.as_bool() ? 1 : 0);
    case Value::kInt: return props_mix(h, static_cast<std::uint64_t>(v.as_int()));
    case Value::kFloat: return props_mix(h, std::bit_cast<std::uint64_t>(v.as_real()));
    case Value::kText: return props_hash_bytes(h, v.as_text().data(), v.as_text().size());
    case Value::kBytes: return props_hash_bytes(h, v.as_bytes().data(), v.as_bytes().size());
    default: return h;
  }
}

// Whether two values that are not lists are the same kind with the same bits
// (a text or byte string by content).
bool props_same_flat(const Value& a, const Value& b) noexcept {
  if (a.index() != b.index()) return false;
  switch (a.index()) {
    case Value::kBool: return a.as_bool() == b.as_bool();
    case Value::kInt: return a.as_int() == b.as_int();
    case Value::kFloat:
      return std::bit_cast<std::uint64_t>(a.as_real()) == std::bit_cast<std::uint64_t>(b.as_real());
    case Value::kText: return a.as_text() == b.as_text();
    case Value::kBytes: return a.as_bytes() == b.as_bytes();
    default: return true;
  }
}

// The hash of sorted, distinct `entries`, or nothing when the map is not one
// the table keeps: too many entries, or values too heavy. Lists are walked
// with an explicit stack; the weight bound ends the walk of a deep one.
std::optional<std::uint64_t> props_hash_map(std::span<const PropertyMap::Entry> entries,
                                            std::vector<const ValueList*>& lists) {
  if (entries.empty() || entries.size() > PropertyMaps::kMaxEntries) return std::nullopt;
  std::uint64_t h = props_mix(0, entries.size());
  std::size_t weight = 0;
  const auto add = [&](const Value& v) -> bool {
    if (const ValueList* l = v.if_list()) {
      h = props_mix(props_mix(h, Value::kList), l->size());
      weight += 1 + l->size();
      lists.push_back(l);
    } else {
      h = props_hash_flat(h, v);
      if (const auto t = v.if_text()) weight += t->size();
      if (const model::Bytes* b = v.if_bytes()) weight += b->size();
    }
    return weight <= PropertyMaps::kMaxValueWeight;
  };
  lists.clear();
  for (const auto& [key, value] : entries) {
    if (key.in_place()) {
      const auto w = key.words();
      h = props_mix(props_mix(h, w[0]), w[1]);
    } else {
      h = props_hash_bytes(h, key.data(), key.size());
    }
    if (!add(value)) return std::nullopt;
    while (!lists.empty()) {
      const ValueList* l = lists.back();
      lists.pop_back();
      for (const Value& x : *l) {
        if (!add(x)) return std::nullopt;
      }
    }
  }
  return h;
}

}  // namespace

PropertyMaps::PropertyMaps() = default;
PropertyMaps::PropertyMaps(std::size_t slots)
    : slot_count_(std::bit_ceil(std::clamp(slots, kFewestSlots, kSlots))) {}
PropertyMaps::~PropertyMaps() = default;
PropertyMaps::PropertyMaps(PropertyMaps&&) noexcept = default;
PropertyMaps& PropertyMaps::operator=(PropertyMaps&&) noexcept = default;

bool PropertyMaps::same(std::span<const PropertyMap::Entry> a, std::span<const PropertyMap::Entry> b) {
  if (a.size() != b.size()) return false;
  std::vector<std::pair<const ValueList*, const ValueList*>> pending;
  const auto flat = [&](const Value& x, const Value& y) -> bool {
    const ValueList* lx = x.if_list();
    const ValueList* ly = y.if_list();
    if (lx == nullptr || ly == nullptr) return lx == ly && props_same_flat(x, y);
    if (lx->size() != ly->size()) return false;
    pending.emplace_back(lx, ly);
    return true;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || !flat(a[i].second, b[i].second)) return false;
    while (!pending.empty()) {
      const auto [lx, ly] = pending.back();
      pending.pop_back();
      for (std::size_t j = 0; j < lx->size(); ++j) {
        if (!flat((*lx)[j], (*ly)[j])) return false;
      }
    }
  }
  return true;
}

PropertyMap PropertyMaps::make(std::span<PropertyMap::Entry> entries) {
  const std::size_t n = PropertyMap::sort_entries(entries);
  const auto sorted = entries.first(n);
  const std::optional<std::uint64_t> hash = props_hash_map(sorted, walk_);
  if (!hash) return PropertyMap::from_entries_in(sorted);
  if (!slots_) slots_ = std::make_unique<Slot[]>(slot_count_);
  Slot& slot = slots_[*hash & (slot_count_ - 1)];
  if (slot.hash == *hash && same(slot.map.entries(), sorted)) {
    ++shared_;
    return slot.map;
  }
  PropertyMap made = PropertyMap::from_sorted_in(sorted);
  // A map is kept from its second sighting on: most maps met once (an
  // element's own origin, text or id) are then never kept, which spares
  // the maps kept from being pushed out by them and the table from
  // touching their blocks again when they are.
  if (slot.seen == *hash) {
    slot.hash = *hash;
    slot.map = made;
  } else {
    slot.seen = *hash;
  }
  return made;
}

}  // namespace velmox_core
