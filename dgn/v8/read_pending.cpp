// Stand-in for the DGN V8 reader until it is built. Replace this file.
#include "dgn/v8/read.h"

namespace velmox_dgn {

velmox_core::Result<velmox_core::model::Document> v8::read(std::span<const std::uint8_t>,
                                                           const velmox_core::ReadOptions&) {
  return std::unexpected(velmox_core::Error::unsupported("DGN V8 reading is not available yet"));
}

}  // namespace velmox_dgn
