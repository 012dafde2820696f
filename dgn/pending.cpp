// Stand-in for the DGN reader and writer until they are built: no compound
// file is recognised as DGN V8 and DGN input is refused as unsupported.
// Replace this file with the real implementations.
#include "dgn/cfb.h"
#include "dgn/reader.h"
#include "dgn/writer.h"

namespace velmox_dgn {

bool cfb::root_contains(std::span<const std::uint8_t>, std::string_view) { return false; }

bool is_v8(std::span<const std::uint8_t> bytes) { return cfb::root_contains(bytes, "Dgn~H"); }

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t>,
                                                       const velmox_core::ReadOptions&) {
  return std::unexpected(velmox_core::Error::unsupported("DGN reading is not available yet"));
}

velmox_core::Result<std::vector<std::uint8_t>> writer::write_v8(const velmox_core::model::Document&,
                                                                std::span<const std::uint8_t>,
                                                                const WriteOptions&) {
  return std::unexpected(velmox_core::Error::unsupported("DGN writing is not available yet"));
}

}  // namespace velmox_dgn
