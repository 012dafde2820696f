// The DWG decoder's warnings sink: every warning of one read (the
// container's included) passes through it, so a damaged file that repeats
// one problem per object yields at most 50 warnings of that code plus one
// summary.
#pragma once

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

  /// Keeps `w` while fewer than 50 of its code are kept; otherwise counts it
  /// and drops its message, offset and object.
  void push(Warning w);

  /// The kept warnings in arrival order, then one
  /// "{n} more {code} warnings suppressed" per capped code, in ascending byte
  /// order of the code. Leaves the sink empty.
  ///
  ///   Warnings sink; for (...) sink.push(w);
  ///   std::vector<Warning> list = std::move(sink).finish();
  [[nodiscard]] std::vector<Warning> finish() &&;

  /// The warnings kept so far (no summaries).
  const std::vector<Warning>& kept() const noexcept { return kept_; }

 private:
  std::vector<Warning> kept_;
  std::map<std::string, std::uint64_t> suppressed_;  // ordered by code, bytewise
};

}  // namespace velmox_dwg::reader
