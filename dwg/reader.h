// DWG reader: the component's entry point, and the decoder's read driver.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "dwg/native.h"

namespace velmox_dwg {

/// Reads a DWG file (AC1012 to AC1032) into a new document: decodes it into
/// the native record, maps that, and drops the record.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                                     const velmox_core::ReadOptions& options);

}  // namespace velmox_dwg

namespace velmox_dwg::reader {

/// Decodes a DWG file (AC1012 to AC1032) into its native record. With
/// `keep_raw` every decoded object keeps a copy of its record bytes.
[[nodiscard]] velmox_core::Result<native::DwgFile> read_file(std::span<const std::uint8_t> bytes,
                                                             const velmox_core::ReadOptions& options,
                                                             bool keep_raw);

}  // namespace velmox_dwg::reader
