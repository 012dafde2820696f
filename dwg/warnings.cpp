#include "dwg/warnings.h"

#include <algorithm>
#include <utility>

namespace velmox_dwg::reader {

void Warnings::push(Warning w) {
  // The scan is bounded: at most 50 warnings per distinct code are ever kept.
  const auto same_code = std::count_if(kept_.begin(), kept_.end(),
                                       [&](const Warning& k) { return k.code == w.code; });
  if (static_cast<std::size_t>(same_code) < kCapPerCode) {
    kept_.push_back(std::move(w));
    return;
  }
  ++suppressed_[std::move(w.code)];
}

std::vector<Warning> Warnings::finish() && {
  std::vector<Warning> out = std::move(kept_);
  for (auto& [code, count] : suppressed_) {
    out.push_back(Warning{code, std::to_string(count) + " more " + code + " warnings suppressed", std::nullopt,
                          std::nullopt});
  }
  kept_.clear();
  suppressed_.clear();
  return out;
}

}  // namespace velmox_dwg::reader
