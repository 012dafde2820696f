// Element page streams of the DGN V8 writer: records cut into pages of at
// most kPageBudget bytes, each page a 16-byte header and one zlib stream of
// its body. The stream map is the write's set of stream changes: a path
// ("Dgn-Md/#0/Dgn^G/$1") to new content or to deletion.
//
//   StreamMap map;
//   auto numbers = put_pages(map, "Dgn^Nm", records, 3, limits.max_decompressed_bytes);
//
// A `PageSink` does the same for records that are still being made: each
// page is compressed as soon as it is full, so that a large write holds one
// page body and the compressed pages, not a list of every record.
//
//   PageSink sink(3, limit, &z);
//   for (...) { make_more(records); sink.take(records); }
//   auto ends = sink.finish(map, prefix, records);
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dgn/writer/compress.h"
#include "dgn/writer/encode.h"
#include "dgn/writer/folds.h"

namespace velmox_dgn::writer {

/// Stream path to new content, or to deletion (nullopt); ordered by path.
using StreamMap = std::map<std::string, std::optional<Bytes>>;

/// Largest sum of (4 + record length) over the records of one page.
inline constexpr std::uint64_t kPageBudget = 0x40000;

/// One page stream: count, kind, number, count, then the zlib body.
[[nodiscard]] velmox_core::Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number);
/// Cuts `records` into pages "{prefix}/${n}" from 1 and enters them into
/// `map`; returns the page number of every record. `z` is the write's
/// compressor; none makes one for this call.
[[nodiscard]] velmox_core::Result<std::vector<std::uint32_t>> put_pages(StreamMap& map, const std::string& prefix,
                                                                        std::span<const Bytes> records,
                                                                        std::uint32_t kind, std::uint64_t limit,
                                                                        Compressor* z = nullptr);

/// The page number (from 1) of every record, from the end of each page:
/// record i is on the first page whose end is above i.
[[nodiscard]] std::vector<std::uint32_t> page_numbers(std::span<const std::size_t> ends);

/// `put_pages` for records that come bit by bit, in a window: the records
/// made since the last call, at the end of a list the caller appends to.
/// Every record given to `take` is copied into the body of the open page
/// and leaves the window; a page is compressed as soon as the record after
/// it is known, and `finish` gives the pages `put_pages` gives for all the
/// records. The range box and the highest element ID of every record are
/// folded as records come.
class PageSink {
 public:
  /// `z` is the write's compressor (it must outlive the sink); none makes
  /// one for the sink.
  PageSink(std::uint32_t kind, std::uint64_t limit, Compressor* z = nullptr);

  /// The records in `window` are final; all of them are copied into the
  /// pages and the window is emptied. The small records go to `spare` (up to
  /// a few thousand) for the caller to reuse, when one is given.
  void take(std::vector<Bytes>& window, std::vector<Bytes>* spare = nullptr);
  /// One final record given as bytes, as if taken alone in a window: a
  /// record made in the caller's own room needs no heap of its own.
  void put(std::span<const std::uint8_t> record) {
    look_at(record);
    ++base_;
  }
  /// Room at the end of the open page for a final record of `n` bytes to be
  /// made in place and given to `place`, which then needs no copy of it;
  /// null where the record is to go through `put` (it starts a page, or
  /// the records exceed the limit). Nothing changes until `place`.
  [[nodiscard]] std::uint8_t* room(std::size_t n) {
    const std::uint64_t s = 4 + static_cast<std::uint64_t>(n);
    if (over_ || too_many_ || size_ == 0 || size_ > kPageBudget || s > limit_ - sum_ ||
        s > kPageBudget - size_ || n + 4 > body_.size() - used_)
      return nullptr;
    return body_.data() + used_ + 4;
  }
  /// The record made at `room(record.size())`, as `put` would take it.
  /// Where given, `low` and `high` are the corners of its range fields, known
  /// whole (every extent below 2^63, high = low + extent), so not read again.
  void place(std::span<const std::uint8_t> record, const encode::Corner* low = nullptr,
             const encode::Corner* high = nullptr) {
    if (record.size() >= 24) folds_.id(encode::get_u64(record, 16));
    if (low && high) {
      folds_.corners(*low, *high);
    } else {
      folds_.range(record);
    }
    placed(record.size());
  }
  /// `place` for a record of `n` bytes made at `room(n)` with element ID
  /// `id` (n >= 24) and whole range corners `low` and `high`.
  void place_line(std::size_t n, std::uint64_t id, const encode::Corner& low, const encode::Corner& high) {
    folds_.id(id);
    folds_.corners(low, high);
    placed(n);
  }
  /// The records that have left the window: the first record in the window
  /// is record `taken()` of the whole list.
  [[nodiscard]] std::size_t taken() const { return base_; }
  /// The records in `window` are the last: they are taken as by `take` and
  /// the last page is compressed. Then only `finish` (with an empty window)
  /// and the folds; at most one call.
  void seal(std::vector<Bytes>& window);
  /// All the records in `window` (after those taken before, none after
  /// `seal`); at most one call. Enters the pages into `map` under
  /// "{prefix}/${n}" and returns the end of every page, in page order (one
  /// page at least).
  [[nodiscard]] velmox_core::Result<std::vector<std::size_t>> finish(StreamMap& map, const std::string& prefix,
                                                                     std::vector<Bytes>& window);

  /// The box of `encode::absolute_range` over the records (zeros for
  /// none), or the error of the first record that has none.
  [[nodiscard]] velmox_core::Result<std::pair<encode::Corner, encode::Corner>> box() const { return folds_.box(); }
  /// `highest_id` over the records.
  [[nodiscard]] std::optional<std::uint64_t> highest_id() const { return folds_.highest_id(); }

 private:
  /// Folds and copies one record into the open page, closing the page
  /// before it where it would pass the budget; false once the records
  /// exceed the limit.
  bool look_at(std::span<const std::uint8_t> record);
  /// The counts of a record of `n` bytes made at `room(n)`.
  void placed(std::size_t n) {
    const std::uint64_t s = 4 + static_cast<std::uint64_t>(n);
    sum_ += s;
    size_ += s;
    std::memset(body_.data() + used_, 0, 4);
    used_ += 4 + n;
    ++count_;
    ++next_;
    ++base_;
  }
  /// Compresses the open page, whose records end before record `end`.
  void close_page(std::size_t end);

  std::uint32_t kind_;
  std::uint64_t limit_;
  std::optional<Compressor> own_;  ///< where no compressor is given
  Compressor& z_;
  RecordFolds folds_;
  /// The open page's body: its records, each after four zero bytes, in the
  /// first `used_` bytes; the rest is room for the next records.
  Bytes body_;
  std::size_t used_ = 0;
  std::size_t count_ = 0;  ///< records in the open page
  std::size_t next_ = 0;   ///< records looked at
  std::size_t base_ = 0;   ///< records gone from the window
  std::uint64_t sum_ = 0;   ///< 4 + length over the records looked at
  std::uint64_t size_ = 0;  ///< the same over the open page
  std::uint32_t number_ = 1;  ///< number of the open page
  bool over_ = false;         ///< the records exceed the limit
  bool too_many_ = false;     ///< more pages than a page number counts
  bool sealed_ = false;       ///< the last page is closed (see `seal`)
  std::vector<std::pair<std::uint32_t, Bytes>> pages_;  ///< compressed, in order
  std::vector<std::size_t> ends_;                       ///< of every page closed
  std::optional<velmox_core::Error> error_;             ///< the first page's that failed
};

}  // namespace velmox_dgn::writer
