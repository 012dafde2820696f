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

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::writer {

using Bytes = std::vector<std::uint8_t>;
/// Stream path to new content, or to deletion (nullopt); ordered by path.
using StreamMap = std::map<std::string, std::optional<Bytes>>;

/// Largest sum of (4 + record length) over the records of one page.
inline constexpr std::uint64_t kPageBudget = 0x40000;

/// The zlib compression level of every stream written: 1, zlib's fastest.
/// Element records repeat much, so it costs little: files some 7% longer
/// than at zlib's default 6, made in about a third of the time.
inline constexpr int kLevel = 1;

/// One zlib stream of `data` at compression level `kLevel`.
[[nodiscard]] velmox_core::Result<Bytes> compressed(std::span<const std::uint8_t> data);
/// One page stream: count, kind, number, count, then the zlib body.
[[nodiscard]] velmox_core::Result<Bytes> page(std::span<const Bytes> records, std::uint32_t kind, std::uint32_t number);
/// Cuts `records` into pages "{prefix}/${n}" from 1 and enters them into
/// `map`; returns the page number of every record.
[[nodiscard]] velmox_core::Result<std::vector<std::uint32_t>> put_pages(StreamMap& map, const std::string& prefix,
                                                                        std::span<const Bytes> records,
                                                                        std::uint32_t kind, std::uint64_t limit);

/// `put_pages` for records that come in bit by bit. Every page that is full
/// once the records given to `take` are known is compressed at once on
/// helper threads, while the caller goes on; `finish` does the rest and
/// gives what `put_pages` gives for all the records (each page is a zlib
/// stream of its own, so the bytes are the same). The buffers of the records
/// given must stay where they are (moving a `Bytes` keeps its buffer) and
/// outlive the sink.
///
/// `take` empties the records of the pages compressed by then, so that a
/// large write holds about the pages in flight rather than every record and
/// new records reuse the heap of old ones; what the caller needs of every
/// record, the box of their ranges and the highest element ID, the sink
/// folds as records come.
class PageSink {
 public:
  PageSink(std::uint32_t kind, std::uint64_t limit);
  ~PageSink();  // stops the helpers; pages not started are dropped
  PageSink(const PageSink&) = delete;
  PageSink& operator=(const PageSink&) = delete;

  /// `records` are final: those given before (unchanged, or emptied by an
  /// earlier call), then new ones. The small records emptied go to `spare`
  /// (up to a few thousand) for the caller to reuse, when one is given.
  void take(std::span<Bytes> records, std::vector<Bytes>* spare = nullptr);
  /// All records (those given before first); at most one call.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint32_t>> finish(StreamMap& map, const std::string& prefix,
                                                                       std::span<const Bytes> records);

  /// The box of `encode::absolute_range` over the records looked at (zeros
  /// for none), or the error of the first record that has none.
  [[nodiscard]] velmox_core::Result<std::pair<std::array<std::int64_t, 3>, std::array<std::int64_t, 3>>> box() const;
  /// `highest_id` over the records looked at.
  [[nodiscard]] std::optional<std::uint64_t> highest_id() const { return top_id_; }

 private:
  struct Shared;
  void cut(std::span<const Bytes> records);
  void queue_page(std::size_t end, std::span<const Bytes> records);
  void start_helpers(unsigned count);

  std::uint32_t kind_;
  std::uint64_t limit_;
  std::size_t next_ = 0;        ///< records looked at
  std::size_t page_first_ = 0;  ///< first record of the open page
  std::uint64_t sum_ = 0;       ///< 4 + length over the records looked at
  std::uint64_t size_ = 0;      ///< the same over the open page
  std::uint32_t number_ = 1;    ///< number of the open page
  bool over_ = false;           ///< the records exceed the limit
  bool too_many_ = false;       ///< more pages than a page number counts
  std::array<std::int64_t, 3> lo_{0, 0, 0}, hi_{0, 0, 0};
  std::optional<velmox_core::Error> box_error_;
  std::optional<std::uint64_t> top_id_;
  std::size_t released_ = 0;   ///< pages whose records are emptied
  std::size_t seen_done_ = 0;  ///< pages done when `take` last looked
  std::unique_ptr<Shared> shared_;
};

/// The largest element ID over the records of seed pages.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const v8::Page> pages,
                                                      std::optional<std::uint64_t> running = std::nullopt);
/// The largest u64 at offset 16 over records of at least 24 bytes.
[[nodiscard]] std::optional<std::uint64_t> highest_id(std::span<const Bytes> records,
                                                      std::optional<std::uint64_t> running = std::nullopt);

}  // namespace velmox_dgn::writer
