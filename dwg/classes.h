// The classes section: custom object types (codes 500 and up) by number.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/encoding/encoding.h"
#include "dwg/container/container.h"
#include "dwg/native.h"
#include "dwg/warnings.h"

namespace velmox_dwg::classes {

struct Read {
  std::vector<native::DwgClass> classes;  ///< file order
  std::optional<bool> crc_ok;             ///< absent: no section, or framing failed
};

/// Reads the classes section; never fails. A framing failure gives no classes
/// and "dwg.classes_error"; an early stop keeps the classes read and adds
/// "dwg.classes_incomplete"; a bad trailer adds "dwg.crc_mismatch".
Read read(const container::Section& section, std::uint8_t version, std::uint8_t maintenance,
          const velmox_core::encoding::Encoding& encoding, std::uint32_t max_string_bytes,
          std::uint32_t max_vertices, std::uint64_t max_objects, reader::Warnings& sink);

}  // namespace velmox_dwg::classes
