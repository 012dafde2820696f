// DWG read driver: file bytes to the native DWG file record.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/options.h"
#include "dwg/native.h"

namespace velmox_dwg::reader {

/// Decodes a DWG file (AC1012 to AC1032) into its native record. With
/// `keep_raw` every decoded object keeps a copy of its record bytes.
[[nodiscard]] velmox_core::Result<native::DwgFile> read_file(std::span<const std::uint8_t> bytes,
                                                             const velmox_core::ReadOptions& options,
                                                             bool keep_raw);

}  // namespace velmox_dwg::reader
