// Internal helpers shared by the GML readers, validation and inspection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "gml/geometry.h"
#include "gml/native.h"
#include "gml/validate.h"

namespace velmox_gml::coordinates {

/// A decimal number in the coordinate grammar (optional sign, digits with
/// an optional fraction or a fraction alone, optional exponent; or inf,
/// infinity, nan in any case), nearest double; an overflow is an infinity.
/// Nothing for any other text.
std::optional<double> parse_number(std::string_view token);

/// The element's own srsDimension ("2" or "3" exactly), else `inherited`.
[[nodiscard]] velmox_core::Result<std::uint8_t> dimension_of(const native::Element& element, std::uint8_t inherited);

/// Receives each gml:pos / gml:posList that a polygon read, with its count.
/// It also keeps, for the polygons read while one tree lives, the name
/// records found to be the GML names of a polygon's parts (by record, names
/// compare by one load).
struct RingChildren {
  virtual void read(const native::Element& child, std::size_t positions) = 0;

  enum Part : std::uint8_t { kExterior, kInterior, kLinearRing, kPos, kPosList, kParts };
  /// The records of the parts, then two for the attribute names of
  /// srsDimension and of another attribute.
  const void* names[kParts + 2] = {};

 protected:
  ~RingChildren() = default;
};

/// The rings of validate::polygon, without the polygon's gml:id (no copy
/// of it for a caller that does not keep it), telling `seen` about every
/// ring child it read; gathered in `scratch` when given.
[[nodiscard]] velmox_core::Result<native::Polygon> polygon(const native::Element& element, std::uint8_t dimension,
                                                           const velmox_core::Limits& limits, RingChildren* seen,
                                                           validate::RingPoints* scratch = nullptr);

/// `polygon` for a caller that keeps the rings only while they take at
/// most `max_bytes` as positions: nothing when a long coordinate text is
/// found, by a count of its numbers before it is read, to take them past
/// that (`seen` is then not told of it nor of what follows). Rings that
/// take more without such a text are given.
[[nodiscard]] velmox_core::Result<std::optional<native::Polygon>> polygon_within(const native::Element& element,
                                                                                 std::uint8_t dimension,
                                                                                 const velmox_core::Limits& limits,
                                                                                 RingChildren* seen,
                                                                                 std::uint64_t max_bytes,
                                                                                 validate::RingPoints* scratch = nullptr);

/// `polygon` for a caller that does not keep the rings: the same outcome
/// (errors, and what `seen` is told), giving the number of interiors; the
/// rings are checked without being gathered.
[[nodiscard]] velmox_core::Result<std::size_t> check_polygon(const native::Element& element, std::uint8_t dimension,
                                                             const velmox_core::Limits& limits, RingChildren* seen);

/// The polygons that validation read, kept for the import that reads them
/// next: each under its element and the coordinate dimension it was read
/// at, so that the import takes it rather than reading the same text again.
/// Keeps at most `max_bytes` of rings and records; a polygon past that is
/// not kept and is read again when asked for.
class KeptPolygons {
 public:
  explicit KeptPolygons(std::uint64_t max_bytes) noexcept : room_(max_bytes) {}

  /// Keeps the rings of `polygon`, read from `element` at `dimension`, if
  /// they fit.
  void keep(const native::Element& element, std::uint8_t dimension, native::Polygon&& polygon);
  /// The room left for more.
  std::uint64_t room() const noexcept { return room_; }
  /// Makes the kept polygons findable; after the last `keep`.
  void seal();
  /// Moves out the rings kept for `element` at `dimension` (without the
  /// polygon's gml:id): nothing when none were, or when they were taken
  /// before. Found at once when asked for in the order they were kept, or
  /// in its reverse (document order: the walk visits siblings last first).
  std::optional<native::Polygon> take(const native::Element& element, std::uint8_t dimension);

 private:
  struct Kept {
    const native::Element* element;
    std::uint8_t dimension;
    bool taken;
    std::vector<velmox_core::geom::Point3> exterior;
    std::vector<std::vector<velmox_core::geom::Point3>> interiors;
  };
  // The records in walk order, numbered from 0 across lists that follow
  // one another: a full list is followed by another rather than grown, so
  // that no record is moved. `ends_` holds where each list ends in that
  // numbering.
  std::vector<std::vector<Kept>> lists_;
  std::vector<std::size_t> ends_;
  // The room of the first list `keep` makes, and of the largest.
  static constexpr std::size_t kFirstList = 64;
  static constexpr std::size_t kLargestList = 4096;
  std::size_t size_ = 0;  // records in all lists
  std::size_t list_ = 0;  // the list `record` found its record in last
  // Record `i` (below `size_`): most are asked for beside the one before,
  // in the same list.
  Kept& record(std::size_t i) noexcept;
  // The records by element: an open-addressed table of their positions
  // (kFree: a free slot) of a power-of-two size, made at the first `take`
  // that is not of a record beside the one found last (an import in
  // document order never needs it).
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  std::vector<std::uint32_t> index_;
  bool indexed_ = false;
  std::size_t slot_of(const native::Element* element) const noexcept;
  std::optional<std::size_t> find(const native::Element& element);
  std::size_t last_ = 0;  // the record found last; the size before the first
  std::uint64_t room_;
};

/// Identifier texts, each numbered on first sight (0, 1, ...), in one
/// open-addressed table: a lookup hashes the text once and allocates
/// nothing. The texts are not copied: they must outlive the table.
class IdNumbers {
 public:
  IdNumbers() : slots_(16, kEmpty) {}

  std::uint32_t number(std::string_view id) {
    const std::size_t h = hash(id);
    const std::size_t at = slot(id, h);
    if (slots_[at] != kEmpty) return slots_[at];
    const auto n = static_cast<std::uint32_t>(texts_.size());
    slots_[at] = n;
    texts_.push_back(id);
    hashes_.push_back(h);
    if (texts_.size() * 2 > slots_.size()) grow();
    return n;
  }
  std::size_t size() const noexcept { return texts_.size(); }
  /// Whether `id` was numbered.
  bool contains(std::string_view id) const noexcept { return find(id).has_value(); }
  /// The number of `id`, if it was numbered.
  std::optional<std::uint32_t> find(std::string_view id) const noexcept {
    if (slots_.empty()) return std::nullopt;  // moved from
    const std::uint32_t n = slots_[slot(id, hash(id))];
    return n == kEmpty ? std::nullopt : std::optional<std::uint32_t>(n);
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  // The slot that holds `id` (of hash `h`), or the free one where it
  // would go. The kept hash is compared first: the identifiers of a
  // document mostly share one length, so their sizes alone rarely tell two
  // apart.
  std::size_t slot(std::string_view id, std::size_t h) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = h & mask;
    while (slots_[at] != kEmpty && !(hashes_[slots_[at]] == h && texts_[slots_[at]] == id)) at = (at + 1) & mask;
    return at;
  }
  // Eight bytes at a time, the last eight (overlapping) for the rest:
  // identifiers run to a few dozen bytes, and only the table sees this.
  static std::size_t hash(std::string_view id) noexcept {
    const char* p = id.data();
    const std::size_t n = id.size();
    std::uint64_t h = n * 0x9E3779B97F4A7C15ULL;
    const auto mix = [&h](std::uint64_t w) {
      h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
      h ^= h >> 32;
    };
    if (n >= 8) {
      std::size_t i = 0;
      for (; n - i > 8; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        mix(w);
      }
      std::uint64_t w;
      std::memcpy(&w, p + n - 8, 8);
      mix(w);
    } else {
      std::uint64_t w = 0;
      for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
      mix(w);
    }
    h *= 0xC4CEB9FE1A85EC53ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  // The hashes are kept, so that a larger table is filled without reading
  // the identifiers again.
  void grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    for (std::uint32_t n = 0; n < texts_.size(); ++n) {
      std::size_t at = hashes_[n] & (slots_.size() - 1);
      while (slots_[at] != kEmpty) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = n;
    }
  }
  std::vector<std::uint32_t> slots_;
  std::vector<std::string_view> texts_;
  std::vector<std::size_t> hashes_;  // of texts_, in order
};

/// The elements of a tree by their gml:id: each identifier numbered, and
/// its element held under its number.
class ElementsById {
 public:
  /// Gives `id` to `element`; false, leaving the table as it was, when
  /// another element has it already.
  bool add(std::string_view id, const native::Element* element) {
    if (numbers_.number(id) != elements_.size()) return false;
    elements_.push_back(element);
    return true;
  }
  /// The element of `id`, null when none has it.
  const native::Element* find(std::string_view id) const noexcept {
    const auto n = numbers_.find(id);
    return n ? elements_[*n] : nullptr;
  }
  bool contains(std::string_view id) const noexcept { return numbers_.contains(id); }
  std::size_t size() const noexcept { return elements_.size(); }
  bool empty() const noexcept { return elements_.empty(); }
  /// The numbers of the identifiers, in the order they were added.
  const IdNumbers& numbers() const noexcept { return numbers_; }
  /// The element numbered `n`.
  const native::Element* element(std::uint32_t n) const noexcept { return elements_[n]; }

 private:
  IdNumbers numbers_;
  std::vector<const native::Element*> elements_;  // by number
};

/// validate::validate, keeping the polygons it reads in `kept` (as many as
/// fit its room, in walk order) and giving the elements by gml:id in `ids`
/// (both for the import).
[[nodiscard]] velmox_core::Result<validate::ValidationReport> validate_keeping(
    const native::CityGmlDocument& document, const validate::ValidationOptions& options, validate::Strings strings,
    std::vector<validate::WalkEntry>* walk, KeptPolygons* kept, ElementsById* ids);

}  // namespace velmox_gml::coordinates
