// Stand-in for the DGN V8 writer until it is built. Replace this file.
#include "dgn/writer.h"

namespace velmox_dgn {

velmox_core::Result<std::vector<std::uint8_t>> writer::write_v8(const velmox_core::model::Document&,
                                                                std::span<const std::uint8_t>,
                                                                const WriteOptions&) {
  return std::unexpected(velmox_core::Error::unsupported("DGN writing is not available yet"));
}

}  // namespace velmox_dgn
