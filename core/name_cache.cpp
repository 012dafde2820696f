/*
 * Returns one shared name per text, checking the last name returned and then the table, and
 * charging the budget only before a new name is made.
 */
#include "core/name_cache.h"

namespace velmox_core {

Result<model::SharedName> NameCache::get(std::string_view text, ModelBudget* budget) {
  // A repeat of the previous text skips the table lookup.
  if (last_ && *last_ == text) return last_;
  if (const auto it = names_.find(text); it != names_.end()) {
    last_ = it->second;
    return last_;
  }
  if (budget != nullptr) {
    if (auto charged = budget->charge(cost_of(text.size())); !charged) return std::unexpected(std::move(charged).error());
  }
  model::SharedName made(text);
  names_.emplace(*made, made);
  last_ = made;
  return made;
}

}  // namespace velmox_core
