// The R13 to R2000 layout: a file header with section locators; every
// section is a slice of the file.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "dwg/container/container.h"

namespace velmox_dwg::container::r13 {

/// The published R13 file-header end sentinel.
inline constexpr std::uint8_t kEndSentinel[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                                  0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};

/// Reads the header and locators of an AC1012..AC1015 file (`version` 0..2).
/// Fails only on a header field beyond the end or more than 64 locators;
/// CRC, sentinel and out-of-file locators are warnings.
[[nodiscard]] velmox_core::Result<Container> read(std::span<const std::uint8_t> bytes, VersionIndex version);

}  // namespace velmox_dwg::container::r13
