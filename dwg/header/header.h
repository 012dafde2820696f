// Header variables: the header section, framed as in section_frame.h (with
// the handle stream of R2007+ after it), and the walk over its variables.
//
//   auto vars = header::parse(section, version, maint, *encoding, limits, sink);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "dwg/container/container.h"
#include "dwg/native.h"
#include "dwg/object/framing.h"
#include "dwg/warnings.h"

namespace velmox_dwg::header {

/// Reads the header variables section. Never fails: framing errors give an
/// empty record and "dwg.header_error"; a failed walk keeps what it read and
/// adds "dwg.header_incomplete"; a bad trailer adds "dwg.crc_mismatch".
native::HeaderVars parse(const container::Section& section, std::uint8_t version, std::uint8_t maintenance,
                         const velmox_core::encoding::Encoding& encoding, std::uint32_t max_string_bytes,
                         std::uint32_t max_vertices, reader::Warnings& sink);

/// How one header variable is read and stored.
enum class VarCode : std::uint8_t {
  B, RC, BS, BL, BLL, BD, BD3, RD2, TV, H, CMC,
  Date,        ///< two BL: day number and milliseconds
  HandSeed,    ///< H from the main stream, code ignored
  Flags,       ///< BL, kept for the four rows derived from it
  Celweight,   ///< FLAGS & 0x1F (reads nothing)
  Lwdisplay,   ///< FLAGS & 0x200 clear (reads nothing)
  Extnames,    ///< FLAGS & 0x800 set (reads nothing)
  Pstylemode,  ///< FLAGS & 0x2000 set (reads nothing)
  Cepsntype,   ///< BS, kept to gate CPSNID
  Cpsnid,      ///< H, only when CEPSNTYPE is 3
};

/// Version indices a step is read in, inclusive.
struct Versions {
  std::uint8_t first;
  std::uint8_t last;
};

struct VarStep {
  const char* name;  ///< nullptr: read and not stored
  VarCode code;
  Versions versions;
};

/// The 349 steps in file order.
std::span<const VarStep> sequence();

/// The working record of the walk.
struct Parser {
  object::Streams streams;
  native::HeaderVars vars;
  std::uint32_t flags = 0;      ///< FLAGS as read, for the values derived from it
  std::uint16_t cepsntype = 0;  ///< CEPSNTYPE as read, gates CPSNID

  /// Reads the 349-step sequence; the first failing read ends it.
  [[nodiscard]] velmox_core::Status run();

  void put(std::string_view name, velmox_core::model::Value v);
};

}  // namespace velmox_dwg::header
