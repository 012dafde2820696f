// Property maps held once per distinct content, for a reader that gives
// many records the same few maps.
//
// A drawing of hundreds of thousands of elements mostly carries a handful of
// distinct property maps (the same colour, level, style, weight and linkage
// on every element), so a reader that makes each record's map through this
// table holds each of those once: the entities share its block
// (core/model.h, PropertyMap).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/model.h"

namespace velmox_core {

/// The maps one read has made lately, by content. A new map equal to one in
/// the table is that map again (the same block). Another is made on its own;
/// the second time that a map of its hash is made in a row of its slot, it
/// takes the slot, replacing what was there. The table is fixed in size,
/// and only small maps of small values are put in it, so what it keeps
/// alive besides the document is bounded (some 4 MiB at worst, mostly maps
/// that entities hold anyway).
///
/// Equal means exactly equal: the same keys, and values of the same kind
/// with the same bits - a double -0.0 is not 0.0, a NaN only the NaN of the
/// same bits, an integer never a double - with texts, byte strings and
/// lists by content.
///
///   PropertyMaps maps;
///   std::vector<PropertyMap::Entry> props = ...;   // any order
///   entity.props = maps.make(props);               // leaves `props` spent
class PropertyMaps {
 public:
  /// Maps of more entries than this are made on their own.
  static constexpr std::size_t kMaxEntries = 24;
  /// Nor are maps whose values hold more than this many list items and
  /// text or byte-string bytes (together).
  static constexpr std::size_t kMaxValueWeight = 256;
  /// The slots of the table, a power of two.
  static constexpr std::size_t kSlots = 4096;
  /// The fewest slots a smaller table is given.
  static constexpr std::size_t kFewestSlots = 64;

  PropertyMaps();
  /// A table of `slots` slots (rounded up to a power of two, within
  /// kFewestSlots and kSlots), for a read of few records: the table's room
  /// is fresh memory, which a short read pays more for than it gains.
  explicit PropertyMaps(std::size_t slots);
  ~PropertyMaps();
  PropertyMaps(const PropertyMaps&) = delete;
  PropertyMaps& operator=(const PropertyMaps&) = delete;
  PropertyMaps(PropertyMaps&&) noexcept;
  PropertyMaps& operator=(PropertyMaps&&) noexcept;

  /// The map of `entries` as PropertyMap::from_entries_in makes it (sorted,
  /// the last of a repeated key wins), sharing the block of an equal map
  /// made before when the table still holds one. The entries are sorted in
  /// place and either moved into the new map or left for the caller to
  /// clear.
  model::PropertyMap make(std::span<model::PropertyMap::Entry> entries);

  /// The maps made that shared a block of an earlier one.
  std::uint64_t shared() const noexcept { return shared_; }

  /// Whether two maps are exactly equal in the table's sense (above).
  static bool same(std::span<const model::PropertyMap::Entry> a, std::span<const model::PropertyMap::Entry> b);

 private:
  struct Slot {
    std::uint64_t hash = 0;  // of `map`
    std::uint64_t seen = 0;  // of the map last made here and not kept
    model::PropertyMap map;
  };
  // Made on the first map that may be kept, so that a read without such
  // maps costs nothing.
  std::unique_ptr<Slot[]> slots_;
  std::size_t slot_count_ = kSlots;  // a power of two
  std::uint64_t shared_ = 0;
  // The lists met while hashing a map, kept for the next one.
  std::vector<const model::ValueList*> walk_;
};

}  // namespace velmox_core
