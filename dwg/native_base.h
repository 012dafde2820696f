// Small value types shared by the native DWG record and its object payloads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velmox_dwg::native {

using Xy = std::array<double, 2>;   ///< two doubles x, y
using Xyz = std::array<double, 3>;  ///< three doubles x, y, z
using Handle = std::uint64_t;
using OptHandle = std::optional<Handle>;  ///< absent when the stored reference resolves to 0

/// A colour as stored (CMC, or the entity colour form from R2004).
struct CmColor {
  std::optional<std::string> name;          ///< colour name (R2004+ CMC)
  std::optional<std::string> book_name;     ///< colour book name (R2004+ CMC)
  std::optional<std::uint32_t> rgb;         ///< high byte the colour method, low three bytes the colour
  std::optional<std::uint32_t> transparency;///< entity colours, R2004+
  std::int16_t index = 0;                   ///< colour index as stored; entity colours R2004+ keep 9 bits
  bool has_color_handle = false;            ///< a colour-book object's handle is in the handle stream

  friend bool operator==(const CmColor&, const CmColor&) = default;
};

}  // namespace velmox_dwg::native
