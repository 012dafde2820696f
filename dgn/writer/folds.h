// What the DGN V8 writer needs of every record once it has gone to the
// pages: the box of their range fields (the model's range) and the highest
// element ID (the file's high-water mark), folded as the records come.
//
//   RecordFolds folds;
//   for (auto& r : records) folds.record(r);
//   auto box = folds.box();  // zeros for no record, or the first range's error
#pragma once

#include <array>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dgn/v8/file.h"
#include "dgn/writer/encode.h"

namespace velmox_dgn::writer {

class RecordFolds {
 public:
  /// Folds one record: its ID where it is 24 bytes or more, and its range.
  void record(std::span<const std::uint8_t> record) {
    if (record.size() >= 24) id(encode::get_u64(record, 16));
    range(record);
  }
  /// Folds an element ID.
  void id(std::uint64_t v) { top_id_ = std::max(top_id_.value_or(0), v); }
  /// Folds the range of a record's range fields: inline for a record whose
  /// range reads at once, out of line for any other.
  void range(std::span<const std::uint8_t> record) {
    any_ = true;
    if (box_error_) [[unlikely]]
      return;
    if (record.size() >= 104 && std::endian::native == std::endian::little) [[likely]] {
      std::uint64_t l[3], extent[3];
      std::memcpy(l, record.data() + 56, sizeof l);
      std::memcpy(extent, record.data() + 80, sizeof extent);
      // With every extent whole, a sum overflows where it comes out below
      // its low corner; the sums are taken modulo 2^64, then.
      const encode::Corner low{static_cast<std::int64_t>(l[0]), static_cast<std::int64_t>(l[1]),
                               static_cast<std::int64_t>(l[2])};
      const encode::Corner high{static_cast<std::int64_t>(l[0] + extent[0]), static_cast<std::int64_t>(l[1] + extent[1]),
                                static_cast<std::int64_t>(l[2] + extent[2])};
      if (((extent[0] | extent[1] | extent[2]) >> 63) == 0 && high[0] >= low[0] && high[1] >= low[1] &&
          high[2] >= low[2]) [[likely]] {
        fold_corners(low, high);
        return;
      }
    }
    range_slow(record);
  }
  /// Folds the range of a record whose corners are known whole (every
  /// extent below 2^63, high = low + extent).
  void corners(const encode::Corner& low, const encode::Corner& high) {
    any_ = true;
    if (!box_error_) [[likely]]
      fold_corners(low, high);
  }
  /// The box of `encode::absolute_range` over the records folded (zeros
  /// for none), or the error of the first record that has none.
  [[nodiscard]] velmox_core::Result<std::pair<encode::Corner, encode::Corner>> box() const;
  /// The largest ID folded; none for no record of 24 bytes or more.
  [[nodiscard]] std::optional<std::uint64_t> highest_id() const { return top_id_; }

 private:
  void range_slow(std::span<const std::uint8_t> record);
  /// The box starts empty (each low at the top of the range, each high at
  /// the bottom), so the first record needs no case of its own.
  void fold_corners(const encode::Corner& low, const encode::Corner& high) {
    for (int k = 0; k < 3; ++k) {
      lo_[k] = low[k] < lo_[k] ? low[k] : lo_[k];
      hi_[k] = high[k] > hi_[k] ? high[k] : hi_[k];
    }
  }

  encode::Corner lo_{INT64_MAX, INT64_MAX, INT64_MAX}, hi_{INT64_MIN, INT64_MIN, INT64_MIN};
  std::optional<velmox_core::Error> box_error_;
  std::optional<std::uint64_t> top_id_;
  bool any_ = false;
};

/// The largest element ID over the records of seed pages.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const v8::Page> pages,
                                                      std::optional<std::uint64_t> running = std::nullopt);
/// The largest u64 at offset 16 over records of at least 24 bytes.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const std::vector<std::uint8_t>> records,
                                                      std::optional<std::uint64_t> running = std::nullopt);

}  // namespace velmox_dgn::writer
