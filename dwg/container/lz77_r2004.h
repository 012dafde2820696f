// The LZ77 variant of DWG R2004 (also R2010 to R2018): system pages and
// compressed data pages.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace velmox_dwg::container::lz77_r2004 {

/// Expands `src` into at most `declared` bytes (fewer is not an error here).
/// `base` is the file offset of src[0], for error offsets. Fails with end
/// of data where the stream stops before its end opcode 0x11, or invalid
/// data for an unused opcode, a back-reference before the output or output
/// past `declared`; no partial output is returned.
///
///   auto out = lz77_r2004::decompress(page, max_page_size, address + 32);
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> src,
                                                                        std::uint64_t declared,
                                                                        std::uint64_t base);

/// The same into `window`, which must have room for `declared` bytes and
/// `lz77::kSlack` more (the decoder may write that far past its output; the
/// bytes there are left undefined); returns the bytes written. On failure
/// the window holds a part of the output.
[[nodiscard]] velmox_core::Result<std::size_t> decompress_into(std::span<const std::uint8_t> src,
                                                               std::uint64_t declared, std::uint64_t base,
                                                               std::span<std::uint8_t> window);

}  // namespace velmox_dwg::container::lz77_r2004
