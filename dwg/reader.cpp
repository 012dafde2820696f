// The DWG entry point: decode, then map.
#include "dwg/reader.h"

#include "dwg/mapping.h"
#include "dwg/read_file.h"

namespace velmox_dwg {

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                       const velmox_core::ReadOptions& options) {
  // The native record lives only for the mapping and is dropped either way.
  // It is lean: slots, the records looked up by handle and the object data,
  // from which each entity is decoded again as it is mapped. What it holds
  // and the document are held together, so both are charged to one budget.
  velmox_core::ModelBudget budget(bytes.size(), kModelTimes);
  auto file = reader::read_file(bytes, options, options.keep_raw, &budget, /*lean=*/true);
  if (!file) return std::unexpected(std::move(file).error());
  return mapping::to_document(*file, options, &budget);
}

}  // namespace velmox_dwg
