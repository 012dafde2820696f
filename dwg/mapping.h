// DWG-to-document mapping: the native DWG file record to the document model.
#pragma once

#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dwg/native.h"

namespace velmox_dwg::mapping {

/// Maps a decoded DWG file into a new document (format "dwg"): layers,
/// linetypes and text styles from the symbol tables, one model per drawing
/// space and one block per block definition, one entity per drawing object
/// (kinds the model lacks become unknown entities), the header as document
/// properties. Irregular records are skipped or reported as warnings; the
/// only error is a limit-exceeded one, when the mapped entities pass
/// `max_objects`, their vertices `max_total_vertices`, or what is built
/// passes `budget` (when given).
///   auto file = reader::read_file(bytes, options, options.keep_raw);  // dwg/read_file.h
///   auto doc = mapping::to_document(*file, options);  // doc->models[0] is the model space
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> to_document(
    const native::DwgFile& file, const velmox_core::ReadOptions& options, velmox_core::ModelBudget* budget = nullptr);

}  // namespace velmox_dwg::mapping
