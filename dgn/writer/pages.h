// Element page streams of the DGN V8 writer, zlib compression and the
// highest-element-ID folds. The stream map is the write's set of stream
// changes: a path ("Dgn-Md/#0/Dgn^G/$1") to new content or to deletion.
//
//   StreamMap map;
//   auto numbers = put_pages(map, "Dgn^Nm", records, 3, limits.max_decompressed_bytes);
//
// A `PageSink` does the same for records that are still being made: the
// pages that are full are compressed on helper threads meanwhile.
//
//   PageSink sink(3, limit);
//   for (...) { make_more(records); sink.take(records); }
//   auto numbers = sink.finish(map, prefix, records);
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::writer {

using Bytes = std::vector<std::uint8_t>;
/// Stream path to new content, or to deletion (nullopt); ordered by path.
using StreamMap = std::map<std::string, std::optional<Bytes>>;

/// The records of one page, each after four zero bytes, in room of its own
/// or in room lent by its sink (one of the first bodies of a long write,
/// made at once and faulted in on the helpers). New bytes are left unset
/// until written: a body grows by records copied in.
class Body {
 public:
  Body() = default;
  Body(Body&& other) noexcept
      : own_(std::move(other.own_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Body& operator=(Body&& other) noexcept {
    own_ = std::move(other.own_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  /// A body in room lent to it: `capacity` bytes at `data`, which must
  /// outlive the body and every body it moves to.
  static Body lent(std::uint8_t* data, std::size_t capacity) {
    Body b;
    b.data_ = data;
    b.capacity_ = capacity;
    return b;
  }

  [[nodiscard]] std::uint8_t* data() { return data_; }
  [[nodiscard]] const std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  void clear() { size_ = 0; }
  /// Room of its own for at least `n` bytes, keeping what it holds.
  void reserve(std::size_t n);
  /// Room for a record of `n` bytes made in place after four zero bytes, or
  /// null where the body has not that room; `append_made(n)` then adds it.
  [[nodiscard]] std::uint8_t* tail(std::size_t n) {
    return n + 4 <= capacity_ - size_ ? data_ + size_ + 4 : nullptr;
  }
  /// The record of `n` bytes made at `tail(n)`, after its four zero bytes.
  void append_made(std::size_t n) {
    std::memset(data_ + size_, 0, 4);
    size_ += 4 + n;
  }
  /// Four zero bytes, then `record`.
  void append_record(std::span<const std::uint8_t> record) {
    const std::size_t n = 4 + record.size();
    if (n > capacity_ - size_) [[unlikely]]
      reserve(std::max(size_ + n, 2 * capacity_));
    std::uint8_t* at = data_ + size_;
    std::memset(at, 0, 4);
    if (!record.empty()) std::memcpy(at + 4, record.data(), record.size());
    size_ += n;
  }

 private:
  std::unique_ptr<std::uint8_t[]> own_;  ///< null for lent room
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

/// Largest sum of (4 + record length) over the records of one page.
inline constexpr std::uint64_t kPageBudget = 0x40000;

/// The zlib compression level of every stream written: 1, zlib's fastest.
/// Element records repeat much, so it costs little: files some 7% longer
/// than at zlib's default 6, made in about a third of the time.
inline constexpr int kLevel = 1;

/// A deflate state kept for the streams of one thread: its buffers are
/// taken from the heap and first touched once, not once a stream. The state
/// is made at its first stream, unless a page sink given this compressor
/// hands it one of its helpers' states first (see `PageSink::finish`).
class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  /// One zlib stream of `data` at compression level `kLevel`.
  [[nodiscard]] velmox_core::Result<Bytes> compressed(std::span<const std::uint8_t> data);
  /// Whether the state is made (or taken from a sink) yet.
  [[nodiscard]] bool ready() const { return z_ != nullptr; }

  class Deflater;  ///< the state itself, inside the writer only

 private:
  friend class PageSink;
  Deflater& state();
  std::unique_ptr<Deflater> z_;
};

/// One zlib stream of `data` at compression level `kLevel`.
[[nodiscard]] velmox_core::Result<Bytes> compressed(std::span<const std::uint8_t> data);
/// One page stream: count, kind, number, count, then the zlib body.
[[nodiscard]] velmox_core::Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number);
/// Cuts `records` into pages "{prefix}/${n}" from 1 and enters them into
/// `map`; returns the page number of every record.
[[nodiscard]] velmox_core::Result<std::vector<std::uint32_t>> put_pages(StreamMap& map, const std::string& prefix,
                                                                        std::span<const Bytes> records,
                                                                        std::uint32_t kind, std::uint64_t limit,
                                                                        Compressor* z = nullptr);

/// The page number (from 1) of every record, from the end of each page:
/// record i is on the first page whose end is above i.
[[nodiscard]] std::vector<std::uint32_t> page_numbers(std::span<const std::size_t> ends);

/// `put_pages` for records that come in bit by bit, in a window: the records
/// made since the last call, at the end of a list the caller appends to.
/// Every record given to `take` is copied into the body of the open page
/// (one buffer per page) and leaves the window; every page that is full
/// once the records given are known is compressed at once on helper threads,
/// while the caller goes on; `finish` does the rest and gives the pages
/// `put_pages` gives for all the records (each page is a zlib stream of its
/// own, so the bytes are the same). A large write thus holds the bodies of
/// the pages in flight, not a list of every record.
///
/// A page body, once compressed, is reused for a later page; the records'
/// own heap goes back to the caller at once. What the caller needs of every
/// record, the box of their ranges and the highest element ID, the sink
/// folds as records come.
class PageSink {
 public:
  PageSink(std::uint32_t kind, std::uint64_t limit);
  ~PageSink();  // stops the helpers; pages not started are dropped
  PageSink(const PageSink&) = delete;
  PageSink& operator=(const PageSink&) = delete;

  /// The kind of the pages cut from now on.
  void set_kind(std::uint32_t kind) { kind_ = kind; }
  /// For a write that is to make about `pages` pages: room for its first
  /// bodies is made now, and helpers start now, make their deflate states
  /// and fault that room in while no page waits, so that the first pages
  /// find both ready. The room goes back when `finish` is done. Before the
  /// first `take`, once.
  void prepare(std::size_t pages);

  /// The deflate state of the caller's thread: where more pages wait than
  /// the helpers keep up with, `take` compresses one of them itself with
  /// it, so that the pages in flight (and their fresh room) stay few. Must
  /// outlive the sink's `finish`; none (the default) leaves all to helpers.
  /// A compressor whose state is not made yet gets it at its first page, or
  /// from a helper once `finish` has stopped them.
  void set_compressor(Compressor* z) { own_ = z; }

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
        s > kPageBudget - size_) return nullptr;
    return body_.tail(n);
  }
  /// The record made at `room(record.size())`, as `put` would take it.
  /// Where given, `low` and `high` are the corners of its range fields, known
  /// whole (every extent below 2^63, high = low + extent), so not read again.
  void place(std::span<const std::uint8_t> record, const std::array<std::int64_t, 3>* low = nullptr,
             const std::array<std::int64_t, 3>* high = nullptr) {
    const std::uint64_t s = 4 + static_cast<std::uint64_t>(record.size());
    sum_ += s;
    if (record.size() >= 24) top_id_ = std::max(top_id_.value_or(0), element_id(record));
    if (!box_error_) [[likely]] {
      if (low && high) {
        fold_corners(*low, *high);
      } else {
        fold_box(record);
      }
    }
    ++next_;
    size_ += s;
    body_.append_made(record.size());
    ++count_;
    ++base_;
  }
  /// `place` for a record of `n` bytes made at `room(n)` with element ID
  /// `id` (n >= 24) and whole range corners `low` and `high`.
  void place_line(std::size_t n, std::uint64_t id, const std::array<std::int64_t, 3>& low,
                  const std::array<std::int64_t, 3>& high) {
    const std::uint64_t s = 4 + static_cast<std::uint64_t>(n);
    sum_ += s;
    top_id_ = std::max(top_id_.value_or(0), id);
    if (!box_error_) [[likely]]
      fold_corners(low, high);
    ++next_;
    size_ += s;
    body_.append_made(n);
    ++count_;
    ++base_;
  }
  /// The records that have left the window: the first record in the window
  /// is record `taken()` of the whole list.
  [[nodiscard]] std::size_t taken() const { return base_; }
  /// The records in `window` are the last: they are copied in as by `take`
  /// and the last page is queued at once, for a helper to compress while
  /// the caller goes on. Then only `finish` (with an empty window) and the
  /// folds; at most one call.
  void seal(std::vector<Bytes>& window);
  /// All the records in `window` (after those taken before, none after
  /// `seal`); at most one call. The end of every page, in page order (one page at least). The
  /// pages this thread compresses itself use `z` where given (else the
  /// compressor of `set_compressor`). While helpers run, a compressor
  /// without a state leaves them the last pages and then takes the state
  /// of one of them, for the caller's later streams: no state is made for
  /// the caller's thread where the helpers kept up.
  [[nodiscard]] velmox_core::Result<std::vector<std::size_t>> finish(StreamMap& map, const std::string& prefix,
                                                                     std::vector<Bytes>& window,
                                                                     Compressor* z = nullptr);

  /// The box of `encode::absolute_range` over the records looked at (zeros
  /// for none), or the error of the first record that has none.
  [[nodiscard]] velmox_core::Result<std::pair<std::array<std::int64_t, 3>, std::array<std::int64_t, 3>>> box() const;
  /// `highest_id` over the records looked at.
  [[nodiscard]] std::optional<std::uint64_t> highest_id() const { return top_id_; }

 private:
  struct Shared;
  void cut(std::vector<Bytes>& window, std::vector<Bytes>* spare);
  /// Folds and copies one record into the open page (see `cut`); false
  /// once the records exceed the limit.
  bool look_at(std::span<const std::uint8_t> record);
  /// Folds the box of a record's range fields into the box so far: inline
  /// for a record whose range reads at once, out of line for any other.
  void fold_box(std::span<const std::uint8_t> record) {
    if (record.size() >= 104 && std::endian::native == std::endian::little) [[likely]] {
      std::uint64_t l[3], extent[3];
      std::memcpy(l, record.data() + 56, sizeof l);
      std::memcpy(extent, record.data() + 80, sizeof extent);
      // With every extent whole, a sum overflows where it comes out below
      // its low corner; the sums are taken modulo 2^64, then.
      const std::int64_t low[3] = {static_cast<std::int64_t>(l[0]), static_cast<std::int64_t>(l[1]),
                                   static_cast<std::int64_t>(l[2])};
      const std::int64_t high[3] = {static_cast<std::int64_t>(l[0] + extent[0]),
                                    static_cast<std::int64_t>(l[1] + extent[1]),
                                    static_cast<std::int64_t>(l[2] + extent[2])};
      if (((extent[0] | extent[1] | extent[2]) >> 63) == 0 && high[0] >= low[0] && high[1] >= low[1] &&
          high[2] >= low[2]) [[likely]] {
        fold_corners(low, high);
        return;
      }
    }
    fold_box_slow(record);
  }
  void fold_box_slow(std::span<const std::uint8_t> record);
  /// The element ID of a record of at least 24 bytes.
  static std::uint64_t element_id(std::span<const std::uint8_t> record) {
    std::uint64_t id;
    std::memcpy(&id, record.data() + 16, 8);
    if constexpr (std::endian::native == std::endian::big) id = std::byteswap(id);
    return id;
  }
  /// The box starts empty (each low at the top of the range, each high at
  /// the bottom), so the first record needs no case of its own.
  template <class Corner>
  void fold_corners(const Corner& low, const Corner& high) {
    lo_[0] = low[0] < lo_[0] ? low[0] : lo_[0];
    lo_[1] = low[1] < lo_[1] ? low[1] : lo_[1];
    lo_[2] = low[2] < lo_[2] ? low[2] : lo_[2];
    hi_[0] = high[0] > hi_[0] ? high[0] : hi_[0];
    hi_[1] = high[1] > hi_[1] ? high[1] : hi_[1];
    hi_[2] = high[2] > hi_[2] ? high[2] : hi_[2];
  }
  std::size_t queue_page(std::size_t end);
  void start_helpers(unsigned count);
  void compress_one();
  void add_helper();

  Body next_body(std::size_t least);

  std::uint32_t kind_;
  std::uint64_t limit_;
  /// The room lent to the first bodies, their states (see `prepare`), and
  /// the next one to lend; before the bodies, which may point into it.
  std::unique_ptr<std::uint8_t[]> room_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> room_state_;
  std::size_t room_bodies_ = 0;
  std::size_t room_next_ = 0;
  std::size_t next_ = 0;  ///< records looked at
  std::size_t base_ = 0;  ///< records gone from the window
  Body body_;             ///< the open page's body
  std::size_t count_ = 0;  ///< records in `body_`
  std::vector<Body> bodies_;  ///< bodies of compressed pages, for reuse
  std::uint64_t sum_ = 0;       ///< 4 + length over the records looked at
  std::uint64_t size_ = 0;      ///< the same over the open page
  std::uint32_t number_ = 1;    ///< number of the open page
  bool over_ = false;           ///< the records exceed the limit
  bool too_many_ = false;       ///< more pages than a page number counts
  /// The box folded so far; empty (low above high) before the first record.
  std::array<std::int64_t, 3> lo_{INT64_MAX, INT64_MAX, INT64_MAX}, hi_{INT64_MIN, INT64_MIN, INT64_MIN};
  std::optional<velmox_core::Error> box_error_;
  std::optional<std::uint64_t> top_id_;
  std::size_t released_ = 0;   ///< pages whose bodies came back
  std::size_t seen_done_ = 0;  ///< pages done when `take` last looked
  unsigned most_helpers_ = 0;  ///< helpers allowed; 0 until the first page is cut
  bool sealed_ = false;        ///< the last page is cut (see `seal`)
  Compressor* own_ = nullptr;  ///< see `set_compressor`
  std::unique_ptr<Shared> shared_;
};

/// The largest element ID over the records of seed pages.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const v8::Page> pages,
                                                      std::optional<std::uint64_t> running = std::nullopt);
/// The largest u64 at offset 16 over records of at least 24 bytes.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const Bytes> records,
                                                      std::optional<std::uint64_t> running = std::nullopt);

}  // namespace velmox_dgn::writer
