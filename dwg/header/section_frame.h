// The framing the header variables and classes sections share: a start
// sentinel, the data size, from R2007 a bit size and a string stream at the
// end of the data, then a CRC and an end sentinel. What tells the two apart
// (sentinels, message texts, warning codes) is a `FrameKind`.
//
//   auto framed = open_section(section, version, maint, kHeaderKind, sink);
//   if (!framed) return {};                 // "dwg.header_error" pushed
//   ... read framed->streams ...
//   crc_ok = close_section(section, *framed, kHeaderKind, stop_note, sink);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dwg/container/container.h"
#include "dwg/object/framing.h"
#include "dwg/warnings.h"

namespace velmox_dwg::header {

/// What one framed section kind uses in its checks and messages.
struct FrameKind {
  std::array<std::uint8_t, 16> start;  ///< the sentinel before the size
  std::array<std::uint8_t, 16> end;    ///< the sentinel after the CRC
  std::string_view size_name;          ///< "{size_name} size {n} exceeds the section"
  std::string_view bits_name;          ///< "{bits_name} bit size {n}"
  std::string_view label;              ///< prefix of the framing and stop warnings
  std::string_view error_code;         ///< framing failed: nothing read
  std::string_view incomplete_code;    ///< the read stopped early
  std::string_view crc_message;        ///< text of "dwg.crc_mismatch"
  /// Reads what comes between the framing and the first record, as part of
  /// the framing (its failure is a framing failure); none: nothing.
  velmox_core::Status (*preamble)(object::Streams&) = nullptr;
};

/// A framed section ready to read.
struct Framed {
  object::Streams streams;     ///< data (from R2007 up to the string stream) and strings
  std::uint64_t end = 0;       ///< bit where the data ends and the CRC begins
  std::uint64_t bits_end = 0;  ///< from R2007: first bit after data and strings; else 0
};

/// Checks the start sentinel ("sentinel mismatch" at `base`), reads the
/// data size (R2010 from maintenance 4 and R2018 store a second RL, passed
/// over) and checks it against the section; from R2007 reads the bit size
/// and locates the string stream; then runs `kind.preamble`. Errors carry
/// file offsets from `base`.
[[nodiscard]] velmox_core::Result<Framed> frame(std::span<const std::uint8_t> bytes, std::uint64_t base,
                                                std::uint8_t version, std::uint8_t maintenance,
                                                const FrameKind& kind);

/// `frame` over a section. A failure pushes `kind.error_code` with
/// "{label}: {error}" (named by the section when assembled) and gives nothing.
std::optional<Framed> open_section(const container::Section& section, std::uint8_t version,
                                   std::uint8_t maintenance, const FrameKind& kind, reader::Warnings& sink);

/// After the read: pushes `kind.incomplete_code` with "{label}: {stop}" when
/// the read stopped early, then "dwg.crc_mismatch" when the trailer does not
/// match. Returns the trailer check (nothing when it lies outside the section).
std::optional<bool> close_section(const container::Section& section, const Framed& framed, const FrameKind& kind,
                                  const std::optional<std::string>& stop, reader::Warnings& sink);

/// The CRC (seed 0xC0C1 over bytes 16..c-1, c = ceil(bit_end / 8)) and the
/// end sentinel after it; nothing when they lie outside `data`.
std::optional<bool> trailer_ok(std::span<const std::uint8_t> data, std::uint64_t bit_end,
                               const std::array<std::uint8_t, 16>& sentinel);

}  // namespace velmox_dwg::header
