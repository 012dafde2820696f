// The export limit check: a whole document against a `Limits` record, the
// first excess reported as an `Error`. Run after a document is read from
// JSON and before the DGN writer and the CityGML export start.
//
// Four passes, the first failure ends the check:
//   1. objects: models, blocks and their entities ("export objects");
//   2. entities, from the last of the last block back to the first of the
//      first model, each group's children right after the group: depth,
//      rings, faces, objects, vertices per entity and in total, then each
//      property value and attribute value (`value_limit`);
//   3. the other property maps: document, models, blocks, layers, linetypes,
//      text styles;
//   4. the compact JSON size, counted by `Counter` without building the text
//      ("invalid data at offset 0: export byte limit").
//
//   if (auto ok = velmox_core::export_::validate_limits(doc, limits); !ok) return ok;
//
// Depth limits are the smaller of `max_depth` and 256; counts saturate.
// Entities and values are walked with explicit stacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

// `export` is a keyword, so the design's export namespace is spelled with a
// trailing underscore.
namespace velmox_core::export_ {

/// Checks `doc` against `limits`; nothing is changed.
[[nodiscard]] Status validate_limits(const model::Document& doc, const Limits& limits);

/// Checks one property value and everything nested in it: depth ("export
/// property depth"), non-finite doubles ("invalid data at offset 0:
/// non-finite metadata value"), text length ("export string") and the count
/// of list elements, 1 plus all list lengths ("export property objects").
[[nodiscard]] Status value_limit(const model::Value& value, const Limits& limits);

/// A JSON sink that counts the bytes of the compact text down a budget and
/// keeps no text. A piece that no longer fits fails the sink with the I/O
/// error "export byte limit"; the writers then stop.
///
///   Counter c(limits.max_decompressed_bytes);
///   bool fits = velmox_core::json::serialize(doc, c);
class Counter {
 public:
  /// How doubles are counted: at the length of their text, or at the
  /// longest text a double has (24 bytes), which bounds the count from above
  /// without finding any double's digits.
  enum class Doubles : std::uint8_t { Exact, Longest };

  explicit Counter(std::uint64_t budget, Doubles doubles = Doubles::Exact) noexcept
      : remaining_(budget), exact_doubles_(doubles == Doubles::Exact) {}

  bool begin_object() { return open(); }
  bool end_object() { return close(); }
  bool begin_array() { return open(); }
  bool end_array() { return close(); }
  bool key(std::string_view k) {
    if (failed_) return false;
    const std::uint64_t n = separator() + string_length(k);
    after_key_ = true;
    return spend(n < ~std::uint64_t{0} ? n + 1 : n);
  }
  /// A key given as a string literal, which never needs an escape.
  template <std::size_t N>
  bool key(const char (&)[N]) {
    if (failed_) return false;
    const std::uint64_t n = separator() + (N - 1) + 3;
    after_key_ = true;
    return spend(n);
  }
  bool null_value() { return value(4); }
  bool bool_value(bool b) { return value(b ? 4 : 5); }
  bool uint_value(std::uint64_t v);
  bool int_value(std::int64_t v);
  /// A non-finite double counts as null.
  bool double_value(double d);
  bool string_value(std::string_view s) { return value(string_length(s)); }
  /// A string literal (a tag or a name), which never needs an escape.
  template <std::size_t N>
  bool string_value(const char (&)[N]) {
    return value(N + 1);
  }

  /// Bytes of budget left.
  std::uint64_t remaining() const noexcept { return remaining_; }
  /// The error once the budget was overrun, else nullptr.
  const Error* error() const noexcept { return failed_ ? &error_ : nullptr; }

  /// The length of `s` written as a JSON string, quotes included.
  static std::uint64_t string_length(std::string_view s) noexcept;

 private:
  bool spend(std::uint64_t n) {
    if (n > remaining_) {
      failed_ = true;
      return false;
    }
    remaining_ -= n;
    return true;
  }
  // The separator before a key or an array element: a comma unless it is the
  // first in its container. One flag serves every level: opening a container
  // sets it, and closing one clears it, since the closed container was itself
  // a member or element of the one around it.
  std::uint64_t separator() noexcept {
    const bool first = first_;
    first_ = false;
    return first ? 0 : 1;
  }
  bool value(std::uint64_t n) {
    if (failed_) return false;
    if (after_key_) {
      after_key_ = false;
    } else {
      n += separator();  // n is at most a string length, far below 2^64 - 1
    }
    return spend(n);
  }
  bool open() {
    if (!value(1)) return false;
    first_ = true;
    return true;
  }
  bool close() {
    if (failed_) return false;
    first_ = false;
    return spend(1);
  }

  std::uint64_t remaining_;
  bool exact_doubles_;
  bool first_ = true;  // nothing written yet into the innermost open container
  bool after_key_ = false;
  bool failed_ = false;
  Error error_ = Error::io(error::IoKind::Other, "export byte limit");
};

}  // namespace velmox_core::export_
