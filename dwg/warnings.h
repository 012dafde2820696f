// The DWG decoder's warnings sink: every warning of one read (the
// container's included) passes through it, so a damaged file that repeats
// one problem per object yields at most 50 warnings of that code plus one
// summary.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/model.h"

namespace velmox_dwg::reader {

using Warning = velmox_core::model::Warning;

class Warnings {
 public:
  /// Warnings of one code kept before the rest are only counted.
  static constexpr std::size_t kCapPerCode = 50;

  /// Where a warning stands in the read: the handle of the object it is
  /// about (0 before the objects) and the step of that object it came from.
  /// A sink that is told the place of each warning may be given them out of
  /// order and still keeps, and lists, those a read in place order would.
  struct Place {
    std::uint64_t object = 0;
    std::uint8_t step = 0;
    friend auto operator<=>(const Place&, const Place&) = default;
  };
  /// The place after every object: the read's closing warnings.
  static constexpr Place kAfterObjects{~std::uint64_t{0}, 0xFF};

  /// Keeps `w` while fewer than 50 of its code are kept; otherwise counts it
  /// and drops its message, offset and object. It stands at the place last
  /// given to `move_to` (at first, before every object).
  void push(Warning w) { push(place_, std::move(w)); }
  /// The same at `at`: of the warnings of one code, the 50 at the first
  /// places are kept (of one place, the first to come), whatever order they
  /// come in.
  void push(Place at, Warning w);
  /// The place of the warnings `push(w)` takes from here on.
  void move_to(Place at) noexcept { place_ = at; }

  /// The kept warnings in place order (of one place, in arrival order), then
  /// one "{n} more {code} warnings suppressed" per capped code, in ascending
  /// byte order of the code. Leaves the sink empty.
  ///
  ///   Warnings sink; for (...) sink.push(w);
  ///   std::vector<Warning> list = std::move(sink).finish();
  [[nodiscard]] std::vector<Warning> finish() &&;

  /// The warnings kept so far (no summaries), in arrival order.
  const std::vector<Warning>& kept() const noexcept { return kept_; }

 private:
  std::vector<Warning> kept_;
  std::vector<Place> places_;  // of `kept_`, one each
  Place place_;
  std::map<std::string, std::uint64_t> suppressed_;  // ordered by code, bytewise
};

}  // namespace velmox_dwg::reader
