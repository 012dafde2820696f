// The rules of validation: what it checks of each element that the walk
// (gml/validate/walk.cpp) hands it, and of the whole once the walk is done.
//
//   rules::check_entry       an element's gml:id, xlink:href, positions,
//                            polygon, circle and typed generic attribute
//   rules::check_references  every internal reference resolved; no cycle
//                            and no path past max_depth in their graph
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "gml/coordinates.h"
#include "gml/geometry.h"
#include "gml/native.h"
#include "gml/validate.h"

namespace velmox_gml::validate::rules {

// What validation looks for in a name, from its expanded name. An entry of
// the walk list carries the element kinds of its name and the attribute
// kinds of its attributes (kId, kHref), so that the checks after the walk
// pass over the elements with nothing to look at, and whether it has an
// srsName (kSrsName), for the import.
namespace mark {
constexpr std::uint8_t kGml = 1;         // in the gml namespace
constexpr std::uint8_t kPosition = 2;    // gml:pos, gml:posList
constexpr std::uint8_t kPolygon = 4;     // gml:Polygon
constexpr std::uint8_t kCircle = 8;      // gml:Circle
constexpr std::uint8_t kGenerics = 16;   // in the generics namespace
constexpr std::uint8_t kId = 32;         // gml:id
constexpr std::uint8_t kHref = WalkEntry::kHasHref;  // xlink:href
constexpr std::uint8_t kDimension = 128;  // srsDimension, no namespace
constexpr std::uint16_t kSrsName = 256;   // srsName, no namespace
constexpr std::uint8_t kElement = kGml | kPosition | kPolygon | kCircle | kGenerics;
}  // namespace mark

/// The marks of a name (see `mark`).
std::uint16_t kind_of(const native::Name& n) noexcept;

/// The kinds of the names met, by their shared record: a tree read from XML
/// shares one record between all uses of a name, so most names are looked
/// at once. A slot taken by another record is worked out again.
class NameKinds {
 public:
  std::uint16_t of(const native::Name& n) noexcept {
    const void* record = n.record();
    Slot& slot = slots_[(reinterpret_cast<std::uintptr_t>(record) >> 4) % kSlots];
    // The empty name (no record) is of no kind, as the empty slots say.
    if (slot.record != record) slot = {record, kind_of(n)};
    return slot.kind;
  }

  /// The value of the first attribute of `e` of kind `kind`, if any.
  const native::Chars* attribute(const native::Element& e, std::uint16_t kind) noexcept {
    for (const native::XmlAttribute& a : e.attributes) {
      if ((of(a.name) & kind) != 0) return &a.value;
    }
    return nullptr;
  }

 private:
  struct Slot {
    const void* record = nullptr;
    std::uint16_t kind = 0;
  };
  static constexpr std::size_t kSlots = 251;
  std::array<Slot, kSlots> slots_{};
};

/// The edges of the reference graph, found while walking. A start is a GML
/// element with a gml:id; from it go edges to the identifiers that it and
/// the elements it holds refer to (xlink:href "#..."), and to the gml:id of
/// each element they hold, which holds nothing more for the start. The walk
/// visits a start's elements in the order of a depth-first search from it,
/// and the starts in walk order, each finding its first edge before any
/// start it holds. The edges keep their texts: they are numbered after the
/// walk, and only when some reference could close a cycle or a long path.
struct ReferenceEdges {
  std::vector<const native::Chars*> starts;  ///< the gml:id of each start
  std::vector<std::pair<std::uint32_t, std::string_view>> found;  ///< (start, to) in the order found

  void add(std::uint32_t start, std::string_view to) { found.emplace_back(start, to); }
};

/// The position counts of the ring children that polygons read, by element,
/// in one open-addressed table: a polygon's rings are read before their
/// children come up in the walk, soon after it, and each child is taken out
/// when found, so the table holds the few counts not yet found. The first
/// count given for an element stays.
class RingCounts {
 public:
  void add(const native::Element* child, std::size_t positions);
  /// The count given for `child`, removed from the table; none when none was.
  std::optional<std::size_t> take(const native::Element* child) noexcept;

 private:
  struct Slot {
    const native::Element* element = nullptr;
    std::size_t positions = 0;
  };
  std::size_t home_of(const native::Element* child) const noexcept {
    return (reinterpret_cast<std::uintptr_t>(child) >> 4) * 0x9E3779B97F4A7C15ULL >> 20 & (slots_.size() - 1);
  }
  // The slot that holds `child`, or the empty one where it would go.
  std::size_t index(const native::Element* child) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home_of(child);
    while (slots_[at].element != nullptr && slots_[at].element != child) at = (at + 1) & mask;
    return at;
  }
  void grow();
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

/// A polygon's rings are read before their pos and posList elements come up
/// in the walk (it visits parents first), with the same dimension and
/// limits; their counts are kept so that each is parsed once.
struct KnownRings final : coordinates::RingChildren {
  RingCounts counts;
  void read(const native::Element& child, std::size_t positions) override { counts.add(&child, positions); }
};

/// What the checks of one walk gather.
struct Gathered {
  NameKinds kinds;
  ReferenceEdges edges;
  ValidationReport report;
  KnownRings known;
  /// The identifiers seen, numbered in walk order, each with its element.
  coordinates::ElementsById ids;
  /// The internal references met (their targets without "#"), with the
  /// offsets of their elements.
  std::vector<std::pair<std::string_view, std::uint64_t>> references;
  /// Room for the positions of the ring being read.
  RingPoints ring_points;
};

/// The checks of one element with something to check (a mark other than
/// kGml), in walk order: the polygons read go to `kept` when it is given
/// and has room.
[[nodiscard]] velmox_core::Status check_entry(Gathered& g, const WalkEntry& entry, const ValidationOptions& options,
                                              coordinates::KeptPolygons* kept);

/// The checks of the whole once every element is checked: each internal
/// reference finds its target, then the reference graph has no cycle and
/// no path longer than max_depth.
[[nodiscard]] velmox_core::Status check_references(const Gathered& g, const velmox_core::Limits& limits);

}  // namespace velmox_gml::validate::rules
