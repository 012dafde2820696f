// The page level of the V8 reader: stream lookup in the compound-file tree,
// budgeted stream reads and inflation, and the walks of element pages and
// auxiliary pages.
//
// Page stream: four 32-bit words (declared record count, page kind, page
// number, a fourth word), then the body as one zlib stream. Element page
// body: records of a 32-bit prefix and an element of 2W bytes whose first
// three words are the element word, W and the attribute offset. Auxiliary
// page body: records of signature 0xA11B, payload length L, a 64-bit record
// type, a 64-bit group key, a 32-bit value and L bytes of payload.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "dgn/cfb.h"
#include "dgn/v8/file.h"
#include "dgn/zlib.h"

namespace velmox_dgn::v8 {

/// The ratio of inflated to stored bytes past which a page, model header or
/// model index is refused: no sample file passes 30.
inline constexpr std::uint64_t kMaxInflation = 256;

/// A numbered child stream of a storage.
struct NumberedStream {
  std::uint32_t number = 0;
  std::string path;  ///< as stored
  std::size_t index = 0;
  std::uint64_t size = 0;
};

/// One element record of an inflated page body; `bytes` points into it.
struct RecordView {
  std::span<const std::uint8_t> bytes;
  std::uint64_t offset = 0;  ///< of the element within the body
  std::uint32_t prefix = 0;
  std::uint32_t element_word = 0;
  std::uint32_t word_count = 0;
  std::uint32_t attribute_offset = 0;
};

/// One auxiliary record of an inflated page body; `payload` points into it.
struct AuxView {
  std::span<const std::uint8_t> payload;
  std::uint64_t offset = 0;
  std::uint64_t group_key = 0;
  std::uint64_t record_type = 0;
  std::uint32_t value = 0;
};

/// One page stream read and inflated: its header words and body. The body
/// lies in the page room of the `Ctx` that read it and stays there until
/// the page is dropped or the next one is read. With a model budget the
/// body is charged while it is held.
struct PageBody {
  NumberedStream stream;
  std::array<std::uint32_t, 4> header{};
  std::span<const std::uint8_t> body;
};

class Ctx {
 public:
  Ctx(const cfb::CompoundFile& file, ReadBudget& budget, std::vector<velmox_core::model::Warning>& warnings);
  ~Ctx();
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  /// The stream at `path` (letter case ignored; the first in path-list
  /// order), without a copy: the bytes lie in the file, or in a room of this
  /// reader until the next stream is read; nullopt when there is none or it
  /// cannot be read (then with a "dgn.stream_unreadable" warning).
  [[nodiscard]] velmox_core::Result<std::optional<std::span<const std::uint8_t>>> stream_view(std::string_view path);
  /// Inflates `bytes` from `start` under the budgets: at most
  /// `kMaxInflation` times the stored bytes and what the model budget has
  /// left, which the result is charged to. Limit problems are errors, other
  /// problems "dgn.zlib" warnings with the partial data.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> inflate(std::string_view path,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       std::size_t start);
  /// The stream at `path` (as `stream_view` finds it) inflated from its
  /// start into the page room, where it stays until the next page or stream
  /// is inflated there; nullopt where `stream_view` gives nullopt. Read,
  /// counted and charged as `stream_view` then `inflate` would.
  [[nodiscard]] velmox_core::Result<std::optional<std::span<const std::uint8_t>>> inflate_stream(
      std::string_view path);
  /// Gives back the charge of what `inflate_stream` gave.
  void drop_inflated(std::span<const std::uint8_t> inflated);
  /// Drops a page's body and gives its charge back; the page room is kept
  /// for the next page.
  void drop(PageBody& page);
  void warn(std::string code, std::string message);
  /// Where warnings go from now on.
  void warn_to(std::vector<velmox_core::model::Warning>& warnings) { warnings_ = &warnings; }

  /// The numbered children of `prefix` (a storage path followed by "/"),
  /// ascending by number, then by path-list order.
  [[nodiscard]] std::vector<NumberedStream> numbered(std::string_view prefix) const;
  /// Each numbered page of `prefix` read and inflated in turn and handed
  /// to `take(PageBody&&)`, which returns a Status and drops the body
  /// before it returns.
  template <class F>
  velmox_core::Status each_page(std::string_view prefix, bool element_page, F&& take) {
    return each_page(numbered(prefix), element_page, std::forward<F>(take));
  }
  /// The same over the streams `numbered` gave.
  template <class F>
  velmox_core::Status each_page(std::vector<NumberedStream> streams, bool element_page, F&& take);
  /// The element records that the headers of the pages `streams` declare,
  /// read from their stored bytes, each page's count taken only while its
  /// stored bytes could inflate to that many records. A size to make room
  /// for ahead of the walk; the walk itself counts what is there.
  [[nodiscard]] std::uint64_t declared_records(std::span<const NumberedStream> streams) const;
  /// The record count the header of page `stream` declares (its first
  /// word, 0 where the stream is too short for it), as stored.
  [[nodiscard]] std::uint32_t declared_count(const NumberedStream& stream) const;
  /// The number of element records that `element_records` walks.
  [[nodiscard]] static std::size_t record_count(const PageBody& page);
  /// Walks the element records of `page`, handing each to `f` (which
  /// returns a Status), with the page warnings; returns whether the page
  /// is complete.
  template <class F>
  velmox_core::Result<bool> element_records(const PageBody& page, F&& f);
  /// Walks the auxiliary records of `page` likewise.
  template <class F>
  velmox_core::Result<bool> aux_records(const PageBody& page, F&& f);

  [[nodiscard]] velmox_core::Result<std::vector<Page>> pages(std::string_view prefix);
  [[nodiscard]] velmox_core::Result<std::vector<AuxPage>> aux_pages(std::string_view prefix);

  /// The budgets of the read.
  ReadBudget& budget() { return budget_; }
  /// While on, the pages read are read a second time: their bytes and
  /// records are not counted again and their warnings not given again.
  void replaying(bool on) { replay_ = on; }

 private:
  /// Counts one more object of the read (none while replaying).
  velmox_core::Status count_object() {
    if (replay_ || ++budget_.objects <= budget_.limits.max_objects) return {};
    return too_many_objects();
  }
  velmox_core::Status too_many_objects() const;
  /// A stream's stored bytes under the budget (`size`, its stored size):
  /// in place in the file where its sectors follow one another, else
  /// copied into `stream_copy_` (valid until the next stream is read).
  [[nodiscard]] velmox_core::Result<std::optional<std::span<const std::uint8_t>>> read_view(std::size_t index,
                                                                                           std::uint64_t size,
                                                                                           std::string_view path);
  /// Drops the copy `read_view` may have made; room of up to 1 MiB is
  /// kept for the next stream.
  void done_with_stream() noexcept;
  /// `inflate` into `out`.
  [[nodiscard]] velmox_core::Status inflate_to(std::string_view path, std::span<const std::uint8_t> bytes,
                                               std::size_t start, zlib::Buffer& out);
  /// What `inflate` allows a stream of `stored` bytes by its ratio alone.
  static std::uint64_t ratio_limit(std::uint64_t stored);
  /// What the model budget has left.
  std::uint64_t model_left() const;
  /// Positions in the path list of every entry whose path equals `path`
  /// without letter case, ascending; valid until the next call.
  const std::vector<std::uint32_t>& resolve(std::string_view path) const;
  /// Replaces the entries `at` by those that the names of `path` lead to
  /// from them, in the order they are met.
  void walk(std::vector<std::uint32_t>& at, std::string_view path) const;

  const cfb::CompoundFile& file_;
  // The path above the last name of the last `resolve`, and its entries
  // (unsorted, as `walk` gives them).
  mutable std::optional<std::string> resolved_above_;
  mutable std::vector<std::uint32_t> resolved_at_;
  // The path above that one, when it has one, and its entries likewise.
  mutable std::optional<std::string> resolved_parent_;
  mutable std::vector<std::uint32_t> resolved_parent_at_;
  // What the last `resolve` gave, and the list `walk` fills name by name.
  mutable std::vector<std::uint32_t> resolved_;
  mutable std::vector<std::uint32_t> walk_next_;
  ReadBudget& budget_;
  std::vector<velmox_core::model::Warning>* warnings_;
  bool replay_ = false;
  // Where each page is inflated in turn, by one decompressor for the read:
  // the room, once grown to the largest page, is written again rather than
  // taken fresh for each page.
  zlib::Inflater inflater_;
  zlib::Buffer page_room_;
  std::vector<std::uint8_t> stream_copy_;
};

/// The number of a page stream name: "$" then a decimal number (optional
/// "+", leading zeros allowed) that fits 32 bits.
[[nodiscard]] std::optional<std::uint32_t> page_number(std::string_view name);

namespace detail {
inline std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t pos) {
  return velmox_core::peek_le_or_zero<std::uint32_t>(b, pos);
}
inline std::uint64_t u64_at(std::span<const std::uint8_t> b, std::size_t pos) {
  return velmox_core::peek_le_or_zero<std::uint64_t>(b, pos);
}
std::array<std::uint32_t, 4> header_words(std::span<const std::uint8_t> raw);
inline constexpr std::uint32_t kAuxSignature = 0xA11B;

// The fewest bytes an element record takes: its 32-bit prefix and six words.
inline constexpr std::size_t kFewestRecordBytes = 16;

// The length of the element record at `k` of `b` (its 32-bit prefix and 2W
// bytes), or 0 when none fits there. k + 16 <= n holds past the first test,
// so n - k - 4 does not wrap.
inline std::size_t record_length(std::span<const std::uint8_t> b, std::size_t k) {
  const std::size_t n = b.size();
  if (n < kFewestRecordBytes || k > n - kFewestRecordBytes) return 0;
  const std::uint32_t w = u32_at(b, k + 8);
  if (w < 6 || static_cast<std::uint64_t>(w) * 2 > n - k - 4) return 0;
  return 4 + 2 * static_cast<std::size_t>(w);
}
}  // namespace detail

template <class F>
velmox_core::Status Ctx::each_page(std::vector<NumberedStream> streams, bool element_page, F&& take) {
  for (auto& child : streams) {
    auto raw = read_view(child.index, child.size, child.path);
    if (!raw) return std::unexpected(std::move(raw).error());
    if (!*raw) continue;
    const std::span<const std::uint8_t> stream = **raw;
    PageBody page;
    page.header = detail::header_words(stream);
    if (stream.size() < 16 && element_page) {
      warn("dgn.page_header", child.path + ": page header truncated");
    } else if (stream.size() > 16) {
      VELMOX_TRY(inflate_to(child.path, stream, 16, page_room_));
      page.body = page_room_.bytes();
    }
    done_with_stream();
    page.stream = std::move(child);
    VELMOX_TRY(take(std::move(page)));
  }
  return {};
}

template <class F>
velmox_core::Result<bool> Ctx::element_records(const PageBody& page, F&& f) {
  // Records: a 32-bit prefix, then the element of 2W bytes.
  const std::span<const std::uint8_t> b(page.body);
  const std::size_t n = b.size();
  std::size_t k = 0;
  std::uint64_t count = 0;
  for (std::size_t len; (len = detail::record_length(b, k)) != 0; k += len) {
    VELMOX_TRY(count_object());
    VELMOX_TRY(f(RecordView{b.subspan(k + 4, len - 4), k + 4, detail::u32_at(b, k), detail::u32_at(b, k + 4),
                            detail::u32_at(b, k + 8), detail::u32_at(b, k + 12)}));
    ++count;
  }
  const std::string& path = page.stream.path;
  if (k != n)
    warn("dgn.page_records",
         path + ": record walk stopped at " + std::to_string(k) + " of " + std::to_string(n) + " bytes");
  if (page.header[0] != count)
    warn("dgn.page_count",
         path + ": header declares " + std::to_string(page.header[0]) + " records, found " + std::to_string(count));
  return k == n && page.header[0] == count;
}

template <class F>
velmox_core::Result<bool> Ctx::aux_records(const PageBody& page, F&& f) {
  const std::span<const std::uint8_t> b(page.body);
  const std::size_t n = b.size();
  std::size_t k = 0;
  while (n >= 28 && k <= n - 28) {
    if (detail::u32_at(b, k) != detail::kAuxSignature) break;
    const std::uint32_t len = detail::u32_at(b, k + 4);
    if (len > n - k - 28) break;
    VELMOX_TRY(count_object());
    VELMOX_TRY(f(AuxView{b.subspan(k + 28, len), k, detail::u64_at(b, k + 16), detail::u64_at(b, k + 8),
                         detail::u32_at(b, k + 24)}));
    k += 28 + static_cast<std::size_t>(len);
  }
  if (k != n) warn("dgn.aux_records", page.stream.path + ": auxiliary record walk stopped at " + std::to_string(k));
  return k == n;
}

}  // namespace velmox_dgn::v8
