// Stand-in for the DWG mapping until it is built. Replace this file.
#include "dwg/mapping.h"

namespace velmox_dwg {

velmox_core::Result<velmox_core::model::Document> mapping::to_document(const native::DwgFile&,
                                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(velmox_core::Error::unsupported("DWG reading is not available yet"));
}

}  // namespace velmox_dwg
