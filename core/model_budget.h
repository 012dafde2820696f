// What a read's document may cost against the input it was read from.
//
// Records of a few bytes each can each become a model object of hundreds
// (an entity is some 150 bytes, a property entry 24, a polyline vertex 24, or
// 48 in a list where some vertex has a bulge or width), so a crafted
// input could otherwise make a read hold dozens of times its size. Every
// reader charges what it builds, as it builds it, to one `ModelBudget` and
// stops with its error once the budget is spent.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/model.h"
#include "core/saturating.h"

namespace velmox_core {

/// What one read may hold besides its input: `times` the input bytes, at
/// least 64 MiB so that small inputs are never refused by it. The limit is
/// fixed when the read starts; what the input claims to inflate to never
/// raises it. Everything a read builds is charged before (or as) it is
/// spent: model records, decoded records that wait to be mapped, and the
/// inflated or decompressed bytes held at that moment, which are given back
/// with `release` once they are dropped.
///
///   ModelBudget budget(input.size(), 8);
///   VELMOX_TRY(budget.charge(sizeof(model::Entity)));
///   VELMOX_TRY(budget.charge(page.size()));   // an inflated page, held...
///   budget.release(page.size());              // ... until it is dropped
class ModelBudget {
 public:
  static constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;

  ModelBudget(std::uint64_t input_size, std::uint64_t times) noexcept;

  /// Counts `bytes` of memory about to be held. Fails with LimitExceeded
  /// "more objects than {input size} bytes of input can hold" once the
  /// charges pass the limit; every later charge fails the same way.
  [[nodiscard]] Status charge(std::uint64_t bytes) {
    // Inline: readers charge once per node or record.
    spent_ = sat::add(spent_, bytes);
    if (spent_ > limit_) exceeded_ = true;
    if (exceeded_) [[unlikely]] return spent_error();
    return {};
  }

  /// Gives back `bytes` charged for memory that is dropped again (an
  /// inflated page once decoded, a decoded record once mapped). Never below
  /// zero; a budget already exceeded stays exceeded.
  void release(std::uint64_t bytes) noexcept;

  /// The model bytes allowed so far.
  std::uint64_t limit() const noexcept { return limit_; }
  /// The model bytes charged so far.
  std::uint64_t spent() const noexcept { return spent_; }
  /// The model bytes that may still be charged.
  std::uint64_t remaining() const noexcept { return spent_ < limit_ ? limit_ - spent_ : 0; }
  /// The input size the error names.
  std::uint64_t input_size() const noexcept { return input_size_; }

 private:
  // The error of every charge once the budget is spent.
  [[gnu::cold, gnu::noinline]] Status spent_error() const;

  std::uint64_t input_size_;
  std::uint64_t limit_;
  std::uint64_t spent_ = 0;
  bool exceeded_ = false;
};

/// The check of one inflation (a compressed page or section): `packed` bytes
/// that expand to `unpacked`. Fails with LimitExceeded "{what} inflates
/// {packed} bytes to {unpacked}, more than {max_ratio} times" when the
/// expansion passes `max_ratio`, which no real file of the format reaches;
/// an expansion of at most 64 KiB always passes, as tiny pages of zeros do.
[[nodiscard]] Status check_inflation(std::string_view what, std::uint64_t packed, std::uint64_t unpacked,
                                     std::uint64_t max_ratio);

/// What one entity costs by itself in the model: the entity, its boxed
/// kind, the vertices, points, knots, edges and faces of its kind, its
/// property entries (with the items of list values) and its attributes with
/// theirs. A group's children are entities of their own and are not
/// counted. The heap bytes of texts are not counted either: a text taken
/// from the input is no larger than the input bytes it comes from, which the
/// limit (a multiple of the input) already covers. Texts a reader makes up
/// are not in the input - styles "DGN_STYLE_N" - but each is a few dozen
/// bytes at most and belongs to one record that is counted, so they stay
/// within a small multiple of what is charged. The layer is a shared name,
/// charged once by the reader that makes it (core/name_cache.h), not here.
/// Property keys are counted: a key of up to 15 bytes is held in its 24-byte
/// entry, and a longer one ("dwg.eed.<hex>") adds its heap block.
std::uint64_t entity_cost(const model::Entity& entity);
/// The same with the cost of the entity's properties given
/// (`property_cost(entity.props)`), for a reader that made many entities
/// share one map and counted it once.
std::uint64_t entity_cost(const model::Entity& entity, std::uint64_t props_cost);

/// What a property map costs: its entries, the heap blocks of keys longer
/// than 15 bytes, the items of list values and the boxes that hold texts,
/// lists, byte strings and integers too wide to be held in place.
std::uint64_t property_cost(const model::PropertyMap& props);
/// What one entry adds to the cost of the map that holds it: a map costs
/// the sum over its entries.
std::uint64_t entry_cost(const model::PropertyMap::Entry& entry);

}  // namespace velmox_core
