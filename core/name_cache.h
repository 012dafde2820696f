// One shared name per distinct text, for a reader that sets the same few
// names (layers) on many records.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "core/model_budget.h"
#include "core/shared_name.h"

namespace velmox_core {

/// The names a read has made, by their text. A name met before is the same
/// block again; a new one is charged to the read's budget (when given)
/// before it is made, with its place here. Consecutive records mostly carry
/// the same name, so the last one is tried before the table.
///
///   NameCache layers;
///   auto name = layers.get(text, &budget);
///   if (!name) return std::unexpected(std::move(name).error());
///   e.layer = std::move(*name);
class NameCache {
 public:
  /// What one name of `n` bytes costs: its block and its entry here.
  static constexpr std::uint64_t cost_of(std::size_t n) noexcept {
    return model::SharedName::block_bytes(n) + kEntryBytes;
  }

  /// The shared name of `text`. Fails with the budget's error when a new
  /// name does not fit in it; nothing is made then.
  [[nodiscard]] Result<model::SharedName> get(std::string_view text, ModelBudget* budget);

  /// The distinct names made so far.
  std::size_t size() const noexcept { return names_.size(); }

 private:
  // A table node (key view, name, hash, link) and its bucket, rounded up.
  static constexpr std::uint64_t kEntryBytes = 64;

  model::SharedName last_;
  // Keys view the bytes of the names they map to, which never move.
  std::unordered_map<std::string_view, model::SharedName> names_;
};

}  // namespace velmox_core
