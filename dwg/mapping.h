// DWG-to-document mapping: the native DWG file record to the document model.
#pragma once

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "dwg/native.h"

namespace velmox_dwg::mapping {

/// Maps a decoded DWG file into a new document (format "dwg").
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> to_document(const native::DwgFile& file,
                                                                            const velmox_core::ReadOptions& options);

}  // namespace velmox_dwg::mapping
