// Lookups of the native DWG record.
#include "dwg/native.h"

namespace velmox_dwg::native {

// Scans in reading order, so a name stored twice yields its first value; the cost grows linearly
// with the number of variables.
const velmox_core::model::Value* HeaderVars::find(std::string_view name) const {
  for (const auto& [key, value] : values) {
    if (key == name) return &value;
  }
  return nullptr;
}

ClassTable::ClassTable(std::vector<DwgClass> classes) : classes_(std::move(classes)) {
  index_.reserve(classes_.size());
  for (std::size_t i = 0; i < classes_.size(); ++i) index_.try_emplace(classes_[i].number, i);  // first wins
}

// Returns null for an unknown number; otherwise the result points into classes_ and lasts as long
// as the table.
const DwgClass* ClassTable::get(std::uint16_t number) const {
  const auto it = index_.find(number);
  return it == index_.end() ? nullptr : &classes_[it->second];
}

}  // namespace velmox_dwg::native
