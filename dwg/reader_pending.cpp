// Stand-in for the DWG decoder and mapping until they are built: every DWG
// input is refused as unsupported. Replace this file with the real driver.
#include "dwg/mapping.h"
#include "dwg/reader.h"

namespace velmox_dwg {

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                       const velmox_core::ReadOptions& options) {
  // The native record lives only for the mapping and is dropped either way.
  auto file = reader::read_file(bytes, options, options.keep_raw);
  if (!file) return std::unexpected(std::move(file).error());
  return mapping::to_document(*file, options);
}

velmox_core::Result<native::DwgFile> reader::read_file(std::span<const std::uint8_t>,
                                                       const velmox_core::ReadOptions&, bool) {
  return std::unexpected(velmox_core::Error::unsupported("DWG reading is not available yet"));
}

velmox_core::Result<velmox_core::model::Document> mapping::to_document(const native::DwgFile&,
                                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(velmox_core::Error::unsupported("DWG reading is not available yet"));
}

}  // namespace velmox_dwg
