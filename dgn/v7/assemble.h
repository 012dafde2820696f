// A walked V7 file to the document.
#pragma once

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dgn/v7/records.h"

namespace velmox_dgn::v7 {

/// Decodes every record, builds the element trees and assembles the one
/// model, the shared cell blocks, layers, linetypes, text styles,
/// properties and warnings. Fails only with the error of `budget` once what
/// it builds costs more than the budget allows.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> map_file(const velmox_dgn::v7::V7File& file,
                                                                       const velmox_core::ReadOptions& options,
                                                                       const velmox_core::encoding::Encoding& enc,
                                                                       velmox_core::ModelBudget& budget);

}  // namespace velmox_dgn::v7
