#include "dwg/container/r2004.h"

namespace velmox_dwg::container::r2004 {

velmox_core::Result<Container> read(std::span<const std::uint8_t>, VersionIndex, const velmox_core::Limits&) {
  return std::unexpected(velmox_core::Error::unsupported("R2004 DWG container"));
}

}  // namespace velmox_dwg::container::r2004
