// The V8 road: compound file to raw records, then records to the document.
#include "dgn/v8/read.h"

#include "dgn/reader.h"
#include "dgn/text.h"
#include "dgn/v8/assemble.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::v8 {

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                       const velmox_core::ReadOptions& options) {
  const auto& enc = text::encoding_for(options.fallback_codepage);
  velmox_core::ModelBudget model(bytes.size(), kModelTimes);
  ReadBudget budget{options.limits};
  budget.model = &model;
  auto file = read_with(bytes, budget, enc);
  if (!file) return std::unexpected(std::move(file).error());
  return map_file(*file, options, enc, model);
}

}  // namespace velmox_dgn::v8
