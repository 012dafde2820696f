// A read V8 file (dgn/v8/file.h) to the document: named elements (levels,
// fonts, tag sets, colour table, shared cell definitions), units from the
// first model header, one model per model storage through the element
// mapper (dgn/map/map.h), then layers, linetypes, text styles, properties
// and warnings.
#pragma once

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::v8 {

/// Fails only with the error of `budget` once the decoded elements and the
/// entities cost more than it allows.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> map_file(const V8File& file,
                                                                       const velmox_core::ReadOptions& options,
                                                                       const velmox_core::encoding::Encoding& enc,
                                                                       velmox_core::ModelBudget& budget);

}  // namespace velmox_dgn::v8
