// Records: a code-0 pair (the type name) with the pairs that follow it up to
// the next code-0 pair, and the lookups the section and entity readers use.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "core/function_ref.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "dxf/tokenizer.h"

namespace velmox_dxf::reader::records {

using native::Pair;
using native::Value;

/// The pairs of a record: the first `size()` pairs of a list. The record
/// reader hands over its list with the pairs past them, left from earlier
/// records, so that the list goes back to it (`RecordReader::recycle`) with
/// every pair and the room of its text, to be read over.
class PairList {
 public:
  PairList() = default;
  PairList(std::initializer_list<Pair> pairs) : list_(pairs), size_(list_.size()) {}
  explicit PairList(std::vector<Pair> pairs) : list_(std::move(pairs)), size_(list_.size()) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Pair* data() const noexcept { return list_.data(); }
  const Pair* begin() const noexcept { return list_.data(); }
  const Pair* end() const noexcept { return list_.data() + size_; }
  const Pair& operator[](std::size_t i) const noexcept { return list_[i]; }
  const Pair& front() const noexcept { return list_.front(); }
  const Pair& back() const noexcept { return list_[size_ - 1]; }
  operator std::span<const Pair>() const noexcept { return {list_.data(), size_}; }  // NOLINT: implicit on purpose
  /// The room of the whole list.
  std::size_t capacity() const noexcept { return list_.capacity(); }
  /// Takes `list`, of whose pairs the first `n` are the record's.
  void adopt(std::vector<Pair>&& list, std::size_t n) {
    list_ = std::move(list);
    size_ = n;
  }
  /// Swaps the whole list, with the pairs past `size()`, with `to`, and
  /// leaves this one empty of pairs.
  void release_into(std::vector<Pair>& to) noexcept {
    list_.swap(to);
    size_ = 0;
  }

  friend bool operator==(const PairList& a, const PairList& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const PairList& a, const std::vector<Pair>& b) { return std::ranges::equal(a, b); }

 private:
  std::vector<Pair> list_;
  std::size_t size_ = 0;
};

struct Record {
  std::string type_name;    ///< trimmed, ASCII upper-cased: LINE, SECTION, ...
  PairList pairs;           ///< the pairs after the code-0 pair, in file order
  std::uint64_t offset = 0; ///< where reading of this record started
  /// The size of `body()` as the record reader noted it while gathering the
  /// pairs; larger than `pairs.size()` when not noted.
  std::size_t body_end = SIZE_MAX;

  /// The pairs before the first 1001 (extended data) and the first 101
  /// (embedded object) pair.
  std::span<const Pair> body() const;
};

/// Bit (code mod 128) of each code of a run of pairs: most lookups of an
/// absent code end at the bit.
struct CodeSummary {
  std::uint64_t bits[2] = {0, 0};

  void add(std::int32_t code) noexcept {
    const auto bit = static_cast<std::uint32_t>(code) & 127;
    bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  bool may_hold(std::int32_t code) const noexcept {
    const auto bit = static_cast<std::uint32_t>(code) & 127;
    return ((bits[bit >> 6] >> (bit & 63)) & 1) != 0;
  }
  /// The summary of the codes of `pairs`.
  static CodeSummary of(std::span<const Pair> pairs) noexcept {
    CodeSummary s;
    for (const Pair& p : pairs) s.add(p.code);
    return s;
  }
};

/// The summary that may hold every code: a run without one.
inline constexpr CodeSummary kAnyCode{{~std::uint64_t{0}, ~std::uint64_t{0}}};

/// An index of a run of pairs made in one pass, for the dozens of lookups
/// made in one entity record: where the first pair of each code below
/// `kLowCodes` stands, and the summary of the other codes.
struct CodeIndex {
  static constexpr std::uint32_t kLowCodes = 128;
  /// In `first`: no pair of the code; and a first pair too far on to note.
  static constexpr std::uint16_t kNone = 0;
  static constexpr std::uint16_t kFar = 0xFFFF;

  std::uint16_t first[kLowCodes];  ///< 1 + position of the code's first pair, or kNone / kFar
  CodeSummary others;                   ///< the codes not below kLowCodes; all when any `first` is kFar

  explicit CodeIndex(std::span<const Pair> pairs) noexcept {
#if defined(__SSE2__)
    // Sixteen stores: the string instruction a plain fill becomes takes
    // longer to start than these take to finish.
    [this]<std::size_t... I>(std::index_sequence<I...>) {
      (_mm_storeu_si128(reinterpret_cast<__m128i*>(first + I * 8), _mm_setzero_si128()), ...);
    }(std::make_index_sequence<kLowCodes / 8>());
#else
    std::fill(std::begin(first), std::end(first), kNone);
#endif
    if (pairs.size() >= kFar) {
      // Too long to note positions: every code is looked for.
      std::fill(std::begin(first), std::end(first), kFar);
      for (const Pair& p : pairs) others.add(p.code);
      return;
    }
    // Back to front, so that the first pair of a code is noted last and
    // stays: one store per pair, without a test of what is noted. The
    // summary is gathered in registers and stored once.
    std::uint64_t low_bits = 0;
    std::uint64_t high_bits = 0;
    for (auto at = static_cast<std::uint16_t>(pairs.size()); at != 0; --at) {
      const auto code = static_cast<std::uint32_t>(pairs[at - 1].code);
      if (code < kLowCodes) {
        first[code] = at;
      } else {
        const std::uint64_t bit = std::uint64_t{1} << (code & 63);
        if ((code & 64) == 0) {
          low_bits |= bit;
        } else {
          high_bits |= bit;
        }
      }
    }
    others.bits[0] = low_bits;
    others.bits[1] = high_bits;
  }
};

/// The `first` of a run without an index: every low code is looked for.
inline constexpr auto kUnindexed = [] {
  std::array<std::uint16_t, CodeIndex::kLowCodes> t{};
  t.fill(CodeIndex::kFar);
  return t;
}();

/// A read-only run of pairs (a record's pairs or body). Lookups take the
/// first pair with the code and never consult later ones.
class Group {
 public:
  explicit Group(std::span<const Pair> pairs) : pairs_(pairs) {}
  /// The run with its index, which must be of `pairs` and outlive the group.
  Group(std::span<const Pair> pairs, const CodeIndex& index)
      : pairs_(pairs), codes_(&index.others), low_(index.first) {}
  /// The run with a summary of its codes (`CodeSummary::of(pairs)`), which
  /// must outlive the group: most lookups of an absent code return at once.
  Group(std::span<const Pair> pairs, const CodeSummary& summary) : pairs_(pairs), codes_(&summary) {}

  /// The first pair with `code`, or nullptr.
  const Pair* find(std::int32_t code) const {
    if (static_cast<std::uint32_t>(code) < CodeIndex::kLowCodes) {
      const std::uint16_t at = low_[code];
      if (at != CodeIndex::kFar) return at == CodeIndex::kNone ? nullptr : &pairs_[at - 1];
    }
    if (!codes_->may_hold(code)) return nullptr;
    for (const Pair& p : pairs_) {
      if (p.code == code) return &p;
    }
    return nullptr;
  }
  /// Point from codes c, c+10, c+20; absent when x and y are both missing.
  std::optional<velmox_core::model::Point3> point(std::int32_t c) const {
    velmox_core::model::Point3 out;
    if (!point_to(c, out)) return std::nullopt;
    return out;
  }
  /// `point(c)`, or `d` when absent.
  velmox_core::model::Point3 point_or(std::int32_t c, const velmox_core::model::Point3& d) const {
    velmox_core::model::Point3 out = d;
    point_to(c, out);
    return out;
  }
  /// Sets `out` to `point(c)`; false, with `out` as it was, when absent.
  bool point_to(std::int32_t c, velmox_core::model::Point3& out) const {
    const Pair* x = find(c);
    const Pair* y = find(c + 10);
    if (x == nullptr && y == nullptr) return false;
    out = {0.0, 0.0, 0.0};
    number_to(x, out.x);
    number_to(y, out.y);
    number_to(find(c + 20), out.z);
    return true;
  }
  /// Number of the first pair with `c`, or `d`.
  double f64_or(std::int32_t c, double d) const {
    number_to(find(c), d);
    return d;
  }
  /// Integer view of the first pair with `c`, or `d`.
  std::int64_t i64_or(std::int32_t c, std::int64_t d) const {
    integer_to(find(c), d);
    return d;
  }
  /// Number of the first pair with `c`, or nullopt.
  std::optional<double> f64(std::int32_t c) const { return number(find(c)); }
  /// Integer view of the first pair with `c`.
  std::optional<std::int64_t> i64(std::int32_t c) const { return integer(find(c)); }
  /// Sets `out` to the integer view of the first pair with `c`; false, with
  /// `out` as it was, when there is none.
  bool i64_to(std::int32_t c, std::int64_t& out) const { return integer_to(find(c), out); }
  /// Text of the first pair with `c` when it is `Str`.
  std::optional<std::string> string(std::int32_t c) const;
  /// Every pair with `c`, in order.
  std::vector<const Pair*> all(std::int32_t c) const;

  std::span<const Pair> pairs() const { return pairs_; }

  // The views below come in two forms. Those that set a variable are for
  // the lookups made in every entity: an optional made from either of two
  // paths is built in memory field by field and read back whole,
  // which costs a stall on each lookup.

  /// Sets `out` to the number view of `p` (`Value::as_f64`); false, with
  /// `out` as it was, for no pair or no number. Most values arrive as
  /// `Float` and are read here without the call.
  static bool number_to(const Pair* p, double& out) {
    if (p == nullptr) return false;
    if (p->value.index() == Value::kFloat) {
      out = p->value.real_value();
      return true;
    }
    const std::optional<double> v = p->value.as_f64();
    if (v) out = *v;
    return v.has_value();
  }
  /// Sets `out` to the integer view of `p` (`Value::as_i64`); false, with
  /// `out` as it was, for no pair or no integer.
  static bool integer_to(const Pair* p, std::int64_t& out) {
    if (p == nullptr) return false;
    if (p->value.index() == Value::kInt) {
      out = p->value.int_value();
      return true;
    }
    const std::optional<std::int64_t> v = p->value.as_i64();
    if (v) out = *v;
    return v.has_value();
  }
  /// The number view of `p` (`Value::as_f64`); nullopt for no pair.
  static std::optional<double> number(const Pair* p) {
    double d = 0.0;
    if (number_to(p, d)) return d;
    return std::nullopt;
  }
  /// The integer view of `p` (`Value::as_i64`); nullopt for no pair.
  static std::optional<std::int64_t> integer(const Pair* p) {
    std::int64_t i = 0;
    if (integer_to(p, i)) return i;
    return std::nullopt;
  }

 private:
  std::span<const Pair> pairs_;
  // Held by pointer: a copy of a summary just stored, read back whole,
  // would stall. Every code when not summarised.
  const CodeSummary* codes_ = &kAnyCode;
  // Where the first pair of each low code stands: an index's `first`, else
  // `kUnindexed`.
  const std::uint16_t* low_ = kUnindexed.data();
};

/// A hexadecimal handle: optional "+", hex digits, at most 64 bits (leading
/// zeros allowed), trimmed.  "+1f" -> 31; "-1F" -> none
/// The form that sets `out` (left as it was for none), for the lookups made
/// in every entity: an optional made in a call is read back from memory
/// over the stores that made it, which stalls.
bool parse_handle_to(std::string_view text, std::uint64_t& out);
inline std::optional<std::uint64_t> parse_handle(std::string_view text) {
  std::uint64_t v = 0;
  if (parse_handle_to(text, v)) return v;
  return std::nullopt;
}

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

  /// Charges the pairs of a record longer than `kFreePairs` to `budget`
  /// while it is read, and gives them back when the next record starts: a
  /// record of many tiny groups holds far more than its bytes of input.
  void charge_long_records(velmox_core::ModelBudget* budget) noexcept { budget_ = budget; }
  static constexpr std::size_t kFreePairs = 65536;

  /// Which records keep their pairs: a record whose type name `keep`
  /// refuses comes back with its type name and offset and no pairs, read
  /// over a few pairs of room however many groups it has. Its groups still
  /// count against the groups-per-record limit and the extended data
  /// budget. nullptr (the default) keeps every record's pairs.
  using KeepPairs = bool (*)(std::string_view type_name);
  void keep_pairs_of(KeepPairs keep) noexcept { keep_ = keep; }
  /// The pairs read at a time in a record that keeps none.
  static constexpr std::size_t kDropRun = 256;

  std::optional<velmox_core::Error> take_pending_error() { return std::exchange(pending_error_, std::nullopt); }
  std::uint64_t stray_groups() const noexcept { return stray_groups_; }
  const std::optional<std::string>& first_comment() const noexcept { return first_comment_; }
  const native::Tokenizer& tokenizer() const noexcept { return tokenizer_; }

 private:
  // The next pair into `out`: the look-ahead, else the tokenizer; false at
  // the end, and on an error, which is parked.
  bool pull(Pair& out);
  // The pairs of record `rec` up to the code-0 pair that ends it, read
  // without holding them: the limit and budget errors of a held record.
  [[nodiscard]] velmox_core::Status skip_pairs(const Record& rec);

  native::Tokenizer tokenizer_;
  Pair outside_;               // the pair being read between records
  bool zero_ahead_ = false;    // `outside_` holds the code-0 pair that ended the last record
  // The pairs of the record being read are the first `used_` of `scratch_`;
  // the pairs after them are left from earlier records, to be read over.
  std::vector<Pair> scratch_;
  std::size_t used_ = 0;
  std::vector<Pair> spare_;  // a list from `recycle`, to swap with `scratch_`
  std::optional<Record> put_back_;
  std::optional<velmox_core::Error> pending_error_;
  std::optional<std::string> first_comment_;
  std::uint64_t max_groups_;
  velmox_core::ModelBudget* budget_ = nullptr;
  KeepPairs keep_ = nullptr;
  std::uint64_t charged_ = 0;  // bytes of the current record's pairs charged to `budget_`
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
