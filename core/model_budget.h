// What a read's document may cost against the input it was read from.
//
// Records of a few bytes each can each become a model object of hundreds
// (an entity is some 200 bytes, a property entry 72, a vertex 48), so a crafted
// input could otherwise make a read hold dozens of times its size. Every
// reader charges what it builds, as it builds it, to one `ModelBudget` and
// stops with its error once the budget is spent.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/model.h"

namespace velmox_core {

/// The model bytes one read may build: `times` the bytes it reads (the
/// input, plus what the reader inflates from it), at least 64 MiB so that
/// small inputs are never refused by it.
///
///   ModelBudget budget(input.size(), 8);
///   VELMOX_TRY(budget.charge(sizeof(model::Entity)));
class ModelBudget {
 public:
  static constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;

  ModelBudget(std::uint64_t input_size, std::uint64_t times) noexcept : input_size_(input_size), times_(times) {
    add_source(input_size);
  }

  /// Counts `bytes` more of data read: inflated or decompressed bytes of a
  /// compressed input raise the budget as the input's own bytes do.
  void add_source(std::uint64_t bytes) noexcept;

  /// Counts `bytes` of model memory. Fails with LimitExceeded "more objects
  /// than {input size} bytes of input can hold" once the charges pass the
  /// budget; every later charge fails the same way.
  [[nodiscard]] Status charge(std::uint64_t bytes);

  /// The model bytes allowed so far.
  std::uint64_t limit() const noexcept { return limit_; }
  /// The model bytes charged so far.
  std::uint64_t spent() const noexcept { return spent_; }
  /// The model bytes that may still be charged.
  std::uint64_t remaining() const noexcept { return spent_ < limit_ ? limit_ - spent_ : 0; }
  /// The input size the error names.
  std::uint64_t input_size() const noexcept { return input_size_; }

 private:
  std::uint64_t input_size_;
  std::uint64_t times_;
  std::uint64_t source_ = 0;
  std::uint64_t limit_ = kFloor;
  std::uint64_t spent_ = 0;
};

/// What one entity costs by itself in the model: the entity, its boxed
/// kind, the vertices, points, knots, edges and faces of its kind, its
/// property entries (with the items of list values) and its attributes with
/// theirs. A group's children are entities of their own and are not
/// counted; texts are not counted either (they are no larger than the input
/// bytes they come from).
std::uint64_t entity_cost(const model::Entity& entity);

/// What a property map costs: its entries and the items of list values.
std::uint64_t property_cost(const model::PropertyMap& props);

}  // namespace velmox_core
