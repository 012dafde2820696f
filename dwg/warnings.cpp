#include "dwg/warnings.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace velmox_dwg::reader {

void Warnings::push(Place at, Warning w) {
  // The scan is bounded: at most 50 warnings per distinct code are ever kept.
  // `last` is the kept one of this code that a read in place order met last.
  std::size_t same_code = 0, last = 0;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].code != w.code) continue;
    if (same_code++ == 0 || !(places_[i] < places_[last])) last = i;
  }
  if (same_code < kCapPerCode) {
    kept_.push_back(std::move(w));
    places_.push_back(at);
    return;
  }
  if (at < places_[last]) {
    // It comes before one kept so far: that one is counted instead.
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(last));
    places_.erase(places_.begin() + static_cast<std::ptrdiff_t>(last));
    kept_.push_back(w);
    places_.push_back(at);
  }
  ++suppressed_[std::move(w.code)];
}

std::vector<Warning> Warnings::finish() && {
  std::vector<Warning> out;
  if (std::is_sorted(places_.begin(), places_.end())) {
    out = std::move(kept_);
  } else {
    std::vector<std::size_t> order(kept_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return places_[a] < places_[b]; });
    out.reserve(kept_.size() + suppressed_.size());
    for (const std::size_t i : order) out.push_back(std::move(kept_[i]));
  }
  for (auto& [code, count] : suppressed_) {
    out.push_back(Warning{code, std::to_string(count) + " more " + code + " warnings suppressed", std::nullopt,
                          std::nullopt});
  }
  kept_.clear();
  places_.clear();
  suppressed_.clear();
  return out;
}

}  // namespace velmox_dwg::reader
