// V7 design files and cell libraries: the record walk and record decoding.
// A V7 file is a flat sequence of records of 16-bit little-endian words:
// byte 0 level and complex-component flag, byte 1 type and deleted flag,
// word 1 the number of words that follow.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "dgn/element.h"

namespace velmox_dgn::v7 {

/// One record, header words included. The bytes borrow from the input.
struct V7Record {
  std::span<const std::uint8_t> bytes;
  std::uint64_t offset = 0;
};

/// The records of a walked file, framed again as they are visited: the
/// walk checked every frame up to `end`, so no list of them is held.
class V7Records {
 public:
  class iterator {
   public:
    iterator(std::span<const std::uint8_t> bytes, std::uint64_t at) : bytes_(bytes), at_(at) {}
    V7Record operator*() const { return {bytes_.subspan(static_cast<std::size_t>(at_), size()), at_}; }
    iterator& operator++() {
      at_ += size();
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }
    std::uint64_t offset() const { return at_; }

   private:
    std::size_t size() const {
      const auto p = static_cast<std::size_t>(at_);
      return 2 * std::size_t(bytes_[p + 2] | (bytes_[p + 3] << 8)) + 4;
    }
    std::span<const std::uint8_t> bytes_;
    std::uint64_t at_;
  };
  V7Records(std::span<const std::uint8_t> bytes, std::uint64_t end) : bytes_(bytes), end_(end) {}
  iterator begin() const { return {bytes_, 0}; }
  iterator end() const { return {bytes_, end_}; }
  /// The records from the one at `offset` (a record's start) on.
  iterator from(std::uint64_t offset) const { return {bytes_, offset}; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t end_;
};

/// A walked V7 file.
struct V7File {
  std::span<const std::uint8_t> bytes;
  std::vector<velmox_core::model::Warning> warnings;  ///< at most "dgn.v7_truncated"
  std::optional<Tcb> tcb;
  std::uint64_t record_count = 0;
  std::uint64_t end_offset = 0;  ///< where the walk stopped: the end of the last record
  bool is_3d = false;

  V7Records records() const { return {bytes, end_offset}; }
};

inline constexpr std::string_view kShort = "record is too short";

/// Walks the records of a V7 file (which `bytes` must outlive); fails when
/// there are more records than `limits.max_objects`.
[[nodiscard]] velmox_core::Result<V7File> parse(std::span<const std::uint8_t> bytes,
                                                const velmox_core::Limits& limits,
                                                const velmox_core::encoding::Encoding& enc);

/// The design file header values of a type 9 record (at least 1264 bytes).
[[nodiscard]] std::optional<Tcb> parse_tcb(std::span<const std::uint8_t> record,
                                           const velmox_core::encoding::Encoding& enc);

/// Decodes one record; never fails (a problem text instead).
[[nodiscard]] element::Element decode(std::span<const std::uint8_t> record, bool is_3d,
                                      const velmox_core::encoding::Encoding& enc,
                                      const velmox_core::Limits& limits);
/// The same into `out`, a default-made element (one in its final place,
/// so that it is not moved there).
void decode_into(std::span<const std::uint8_t> record, bool is_3d, const velmox_core::encoding::Encoding& enc,
                 const velmox_core::Limits& limits, element::Element& out);

// Number formats of V7 records (`p` is a byte offset; the caller checks
// that the bytes exist, and a value that does not fit reads as 0). Each is
// one load, as decoding reads a few dozen per record.

/// A 16-bit little-endian word.
inline std::uint16_t word_at(std::span<const std::uint8_t> b, std::size_t p) {
  return velmox_core::peek_le_or_zero<std::uint16_t>(b, p);
}
/// Two little-endian words, the high one first.
inline std::uint32_t middle_u32(std::span<const std::uint8_t> b, std::size_t p) {
  return std::rotl(velmox_core::peek_le_or_zero<std::uint32_t>(b, p), 16);
}
inline std::int32_t middle_i32(std::span<const std::uint8_t> b, std::size_t p) {
  return static_cast<std::int32_t>(middle_u32(b, p));
}
/// A VAX D-float: four little-endian words, the most significant first
/// (sign, 8-bit exponent biased by 128, 55-bit fraction with a hidden bit).
inline double vax_d(std::span<const std::uint8_t> b, std::size_t p) {
  std::uint64_t v = velmox_core::peek_le_or_zero<std::uint64_t>(b, p);
  // Words w0 w1 w2 w3 (w0 lowest) to w3 w2 w1 w0: swap neighbours, then halves.
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  v = std::rotl(v, 32);
  const std::uint64_t e = (v >> 55) & 0xFF;
  if (e == 0) return 0.0;
  const std::uint64_t bits = (v & (1ULL << 63)) | ((e + 894) << 52) | ((v >> 3) & ((1ULL << 52) - 1));
  return std::bit_cast<double>(bits);
}
/// 1/360000 degree in radians: pi / 64,800,000.
inline constexpr double kAngleUnit = 4.84813681109536e-08;

}  // namespace velmox_dgn::v7
