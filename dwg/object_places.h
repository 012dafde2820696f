// How the messages of the object map and the object loop name places in a
// section and handles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/hex.h"
#include "dwg/container/container.h"
#include "dwg/container/text.h"

namespace velmox_dwg::reader {

/// A place in a section: the file offset for a file slice, "name+0x.." for
/// an assembled section.
inline std::string position_text(const container::Section& section, std::uint64_t offset) {
  if (section.owned()) return std::string(section.name) + "+" + container::text::hex(offset);
  return container::text::hex(section.base + offset);
}

/// The file offset of a place in a section; none in an assembled section.
inline std::optional<std::uint64_t> file_offset(const container::Section& section, std::uint64_t offset) {
  if (section.owned()) return std::nullopt;
  return section.base + offset;
}

/// A handle as messages give it: upper-case hexadecimal.
inline std::string upper_hex(std::uint64_t v) { return velmox_core::hex::number(v, velmox_core::hex::Case::Upper); }

}  // namespace velmox_dwg::reader
