// V7 design files and cell libraries: the record walk and record decoding.
// A V7 file is a flat sequence of records of 16-bit little-endian words:
// byte 0 level and complex-component flag, byte 1 type and deleted flag,
// word 1 the number of words that follow.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dgn/element.h"

namespace velmox_dgn::v7 {

/// One record, header words included. The bytes borrow from the input.
struct V7Record {
  std::span<const std::uint8_t> bytes;
  std::uint64_t offset = 0;
};

/// A walked V7 file.
struct V7File {
  std::vector<V7Record> records;
  std::vector<velmox_core::model::Warning> warnings;  ///< at most "dgn.v7_truncated"
  std::optional<Tcb> tcb;
  std::uint64_t end_offset = 0;
  bool is_3d = false;
};

inline constexpr std::string_view kShort = "record is too short";

/// Walks the records of a V7 file; fails when there are more records than
/// `limits.max_objects`, or when `budget` (if given) cannot hold the record
/// list, which is charged before it is made.
[[nodiscard]] velmox_core::Result<V7File> parse(std::span<const std::uint8_t> bytes,
                                                const velmox_core::Limits& limits,
                                                const velmox_core::encoding::Encoding& enc,
                                                velmox_core::ModelBudget* budget = nullptr);

/// The design file header values of a type 9 record (at least 1264 bytes).
[[nodiscard]] std::optional<Tcb> parse_tcb(std::span<const std::uint8_t> record,
                                           const velmox_core::encoding::Encoding& enc);

/// Decodes one record; never fails (a problem text instead).
[[nodiscard]] element::Element decode(std::span<const std::uint8_t> record, bool is_3d,
                                      const velmox_core::encoding::Encoding& enc,
                                      const velmox_core::Limits& limits);

// Number formats of V7 records (`p` is a byte offset; the caller checks
// that the bytes exist).
std::int32_t middle_i32(std::span<const std::uint8_t> b, std::size_t p);
std::uint32_t middle_u32(std::span<const std::uint8_t> b, std::size_t p);
double vax_d(std::span<const std::uint8_t> b, std::size_t p);
/// 1/360000 degree in radians: pi / 64,800,000.
inline constexpr double kAngleUnit = 4.84813681109536e-08;

}  // namespace velmox_dgn::v7
