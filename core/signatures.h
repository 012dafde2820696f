// The first bytes by which the formats are recognised, and the DWG version
// list: one table for the front end's recognition and for the readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmox_core::signature {

/// The DWG versions read, oldest first. The index is the version index the
/// DWG reader uses throughout: 0 AC1012 (R13) .. 7 AC1032 (R2018).
inline constexpr std::array<std::string_view, 8> kDwgVersions{"AC1012", "AC1014", "AC1015", "AC1018",
                                                              "AC1021", "AC1024", "AC1027", "AC1032"};

/// The index in kDwgVersions of the version text that `bytes` starts with.
constexpr std::optional<std::uint8_t> dwg_version_index(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < 6) return std::nullopt;
  for (std::size_t i = 0; i < kDwgVersions.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < 6; ++k) same = same && bytes[k] == static_cast<std::uint8_t>(kDwgVersions[i][k]);
    if (same) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

/// A DGN V7 header: 08 05 17 00 (cell library), or 08 or C8 followed by
/// 09 FE 02 (design file).
constexpr bool is_dgn_v7_header(std::span<const std::uint8_t> b) noexcept {
  if (b.size() < 4) return false;
  if (b[0] == 0x08 && b[1] == 0x05 && b[2] == 0x17 && b[3] == 0x00) return true;
  return (b[0] == 0x08 || b[0] == 0xC8) && b[1] == 0x09 && b[2] == 0xFE && b[3] == 0x02;
}

/// The compound-file signature (the container of DGN V8).
inline constexpr std::array<std::uint8_t, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

constexpr bool starts_compound_file(std::span<const std::uint8_t> b) noexcept {
  if (b.size() < kCompoundFile.size()) return false;
  for (std::size_t i = 0; i < kCompoundFile.size(); ++i) {
    if (b[i] != kCompoundFile[i]) return false;
  }
  return true;
}

/// The sentinel that starts a binary DXF file, its NUL included.
inline constexpr std::string_view kBinaryDxf{"AutoCAD Binary DXF\r\n\x1a\0", 22};

}  // namespace velmox_core::signature
