// The checksums of the DWG containers.
#pragma once

#include <cstdint>
#include <span>

namespace velmox_dwg::container::checksums {

/// CRC-16/ARC: reflected polynomial 0xA001, from `seed`, no final inversion.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t seed = 0) noexcept;
/// CRC-32 (IEEE, reflected, initial 0xFFFFFFFF, final inversion).
std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept;
/// The R2004 page checksum: Adler-32 (RFC 1950) started from `seed` instead
/// of 1.
std::uint32_t page_checksum(std::uint32_t seed, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace velmox_dwg::container::checksums
