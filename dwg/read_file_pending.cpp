// Stand-in for the DWG decoder until it is built: every DWG input is
// refused as unsupported. Replace this file with the real driver.
#include "dwg/reader.h"

namespace velmox_dwg {

velmox_core::Result<native::DwgFile> reader::read_file(std::span<const std::uint8_t>,
                                                       const velmox_core::ReadOptions&, bool) {
  return std::unexpected(velmox_core::Error::unsupported("DWG reading is not available yet"));
}

}  // namespace velmox_dwg
