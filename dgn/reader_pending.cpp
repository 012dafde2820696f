// Stand-in for the DGN V7 reader and the dispatch until they are built.
// Replace this file.
#include "dgn/cfb.h"
#include "dgn/reader.h"

namespace velmox_dgn {

bool is_v8(std::span<const std::uint8_t> bytes) { return cfb::root_contains(bytes, "Dgn~H"); }

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t>,
                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(velmox_core::Error::unsupported("DGN reading is not available yet"));
}

}  // namespace velmox_dgn
