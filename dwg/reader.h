// DWG reader: the component's entry point, all that front/ and python/ need.
//
//   auto doc = velmox_dwg::read(bytes, options);  // AC1012 (R13) to AC1032 (R2018)
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_dwg {

/// Reads a DWG file (AC1012 to AC1032) into a new document: decodes it into
/// the native record, maps that, and drops the record.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                                     const velmox_core::ReadOptions& options);

}  // namespace velmox_dwg
