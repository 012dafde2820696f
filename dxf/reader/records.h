// Records: a code-0 pair (the type name) with the pairs that follow it up to
// the next code-0 pair, and the lookups the section and entity readers use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/function_ref.h"
#include "core/model.h"
#include "dxf/tokenizer.h"

namespace velmox_dxf::reader::records {

using native::Pair;
using native::Value;

struct Record {
  std::string type_name;    ///< trimmed, ASCII upper-cased: LINE, SECTION, ...
  std::vector<Pair> pairs;  ///< the pairs after the code-0 pair, in file order
  std::uint64_t offset = 0; ///< where reading of this record started
  /// The size of `body()` as the record reader noted it while gathering the
  /// pairs; larger than `pairs.size()` when not noted.
  std::size_t body_end = SIZE_MAX;

  /// The pairs before the first 1001 (extended data) and the first 101
  /// (embedded object) pair.
  std::span<const Pair> body() const;
};

/// A read-only run of pairs (a record's pairs or body). Lookups take the
/// first pair with the code and never consult later ones.
class Group {
 public:
  explicit Group(std::span<const Pair> pairs) : pairs_(pairs) {}
  /// The same run with a summary of its codes made first, so that most
  /// lookups of an absent code return at once: for the dozen or so lookups
  /// made in one entity record.
  static Group summarised(std::span<const Pair> pairs);

  /// The first pair with `code`, or nullptr.
  const Pair* find(std::int32_t code) const {
    if (!may_hold(code)) return nullptr;
    for (const Pair& p : pairs_) {
      if (p.code == code) return &p;
    }
    return nullptr;
  }
  /// Point from codes c, c+10, c+20; absent when x and y are both missing.
  std::optional<velmox_core::model::Point3> point(std::int32_t c) const;
  /// Number of the first pair with `c`, or `d`.
  double f64_or(std::int32_t c, double d) const;
  /// Number of the first pair with `c`, or nullopt.
  std::optional<double> f64(std::int32_t c) const;
  /// Integer view of the first pair with `c`.
  std::optional<std::int64_t> i64(std::int32_t c) const;
  /// Text of the first pair with `c` when it is `Str`.
  std::optional<std::string> string(std::int32_t c) const;
  /// Every pair with `c`, in order.
  std::vector<const Pair*> all(std::int32_t c) const;

  std::span<const Pair> pairs() const { return pairs_; }

 private:
  // Whether a pair with `code` may be present.
  bool may_hold(std::int32_t code) const noexcept {
    const auto bit = static_cast<std::uint32_t>(code) & 127;
    return ((codes_[bit >> 6] >> (bit & 63)) & 1) != 0;
  }

  std::span<const Pair> pairs_;
  // Bit (code mod 128) of every code in `pairs_`; all when not summarised.
  std::uint64_t codes_[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
};

/// A hexadecimal handle: optional "+", hex digits, at most 64 bits (leading
/// zeros allowed), trimmed.  "+1f" -> 31; "-1F" -> none
std::optional<std::uint64_t> parse_handle(std::string_view text);

/// Groups pairs into records. Tokenizer errors are kept aside for the driver
/// (`take_pending_error`); only the groups-per-record limit and the extended
/// data budget are returned.
class RecordReader {
 public:
  RecordReader(native::Tokenizer tokenizer, std::uint64_t max_groups,
               std::uint64_t xdata_budget = UINT64_MAX)
      : tokenizer_(std::move(tokenizer)), max_groups_(max_groups), xdata_left_(xdata_budget) {}

  /// The next record, nullopt at the end, the groups-per-record limit or
  /// the extended data budget.
  [[nodiscard]] velmox_core::Result<std::optional<Record>> next_record();
  /// The next `next_record` returns `record` first.
  void put_back(Record record) { put_back_ = std::move(record); }
  /// Hands back a record that is done with: the next record is gathered
  /// straight into its pair list, without an allocation and a second move
  /// of every pair. Large lists are freed instead.
  void recycle(Record&& record);

  /// Calls `done_before(offset)` as reading moves on, every `step` bytes or
  /// so, with an offset that lies at least `lag` bytes behind the tokenizer:
  /// the reader never reads the input before it again. Pairs own their
  /// values, so nothing the reader keeps points into that input.
  void release_behind(velmox_core::FunctionRef<void(std::uint64_t)> done_before, std::uint64_t step,
                      std::uint64_t lag) {
    done_before_ = done_before;
    release_step_ = step;
    release_lag_ = lag;
    next_release_ = step + lag;
  }

  std::optional<velmox_core::Error> take_pending_error() { return std::exchange(pending_error_, std::nullopt); }
  std::uint64_t stray_groups() const noexcept { return stray_groups_; }
  const std::optional<std::string>& first_comment() const noexcept { return first_comment_; }
  const native::Tokenizer& tokenizer() const noexcept { return tokenizer_; }

 private:
  // The next pair into `out`: the look-ahead, else the tokenizer; false at
  // the end, and on an error, which is parked.
  bool pull(Pair& out);

  native::Tokenizer tokenizer_;
  std::optional<Pair> lookahead_;
  Pair outside_;               // the pair being read between records
  // The pairs of the record being read are the first `used_` of `scratch_`;
  // the pairs after them are left from earlier records, to be read over.
  std::vector<Pair> scratch_;
  std::size_t used_ = 0;
  std::vector<Pair> spare_;  // a list from `recycle`, to swap with `scratch_`
  std::optional<Record> put_back_;
  std::optional<velmox_core::Error> pending_error_;
  std::optional<std::string> first_comment_;
  std::uint64_t max_groups_;
  std::uint64_t xdata_left_;  // extended data groups the read may still hold
  std::uint64_t stray_groups_ = 0;
  velmox_core::FunctionRef<void(std::uint64_t)> done_before_;
  std::uint64_t release_step_ = 0;
  std::uint64_t release_lag_ = 0;
  std::uint64_t next_release_ = UINT64_MAX;
};

/// The most pairs one record may hold for an input of `input_len` bytes.
std::uint64_t max_groups_for(std::uint64_t input_len, std::uint32_t max_vertices);

/// The most extended data groups (those after a 1001 group) a read of
/// `input_len` bytes may hold. Each becomes a two-element value list of
/// about 136 bytes, so an input made of short extended data groups would
/// otherwise cost some 20 times its size; real drawings carry one such group
/// per 167 bytes of input or fewer, far below one per 24.
std::uint64_t xdata_budget_for(std::uint64_t input_len);

}  // namespace velmox_dxf::reader::records
