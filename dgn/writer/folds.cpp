// Range box and highest-ID folds over records.
#include "dgn/writer/folds.h"

#include <algorithm>

namespace velmox_dgn::writer {

velmox_core::Result<std::pair<encode::Corner, encode::Corner>> RecordFolds::box() const {
  if (box_error_) return std::unexpected(*box_error_);
  if (!any_) return std::pair{encode::Corner{0, 0, 0}, encode::Corner{0, 0, 0}};
  return std::pair{lo_, hi_};
}

// A record whose range does not read at once gets `absolute_range`'s
// error, or joins the box the long way.
void RecordFolds::range_slow(std::span<const std::uint8_t> record) {
  auto r = encode::absolute_range_slow(record);
  if (!r) {
    box_error_ = std::move(r).error();
    return;
  }
  fold_corners(r->first, r->second);
}

std::optional<std::uint64_t> highest_id(std::span<const v8::Page> pages, std::optional<std::uint64_t> running) {
  for (const auto& p : pages)
    for (const auto& r : p.records)
      if (r.bytes.size() >= 24) running = std::max(running.value_or(0), encode::get_u64(r.bytes, 16));
  return running;
}

std::optional<std::uint64_t> highest_id(std::span<const std::vector<std::uint8_t>> records,
                                        std::optional<std::uint64_t> running) {
  for (const auto& r : records)
    if (r.size() >= 24) running = std::max(running.value_or(0), encode::get_u64(r, 16));
  return running;
}

}  // namespace velmox_dgn::writer
