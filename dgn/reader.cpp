// The DGN entry: recognition by the first bytes, then the V7 road (record
// walk, decoding, mapping) or the V8 road (compound file reader).
#include "dgn/reader.h"

#include <algorithm>
#include <string>

#include "dgn/cfb.h"
#include "dgn/map/v7.h"
#include "dgn/text.h"
#include "dgn/v7/records.h"
#include "dgn/v8/read.h"

namespace velmox_dgn {

bool is_v8(std::span<const std::uint8_t> bytes) { return cfb::root_contains(bytes, "Dgn~H"); }

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> b,
                                                       const velmox_core::ReadOptions& options) {
  using velmox_core::Error;
  if (b.size() < 4) return std::unexpected(Error::unknown_format());
  const bool cell_library = b[0] == 0x08 && b[1] == 0x05 && b[2] == 0x17 && b[3] == 0x00;
  const bool design_file = (b[0] == 0x08 || b[0] == 0xC8) && b[1] == 0x09 && b[2] == 0xFE && b[3] == 0x02;
  if (cell_library || design_file) {
    const auto& enc = text::encoding_for(options.fallback_codepage);
    if (b.size() > options.limits.max_input_bytes) {
      return std::unexpected(Error::limit("input exceeds " + std::to_string(options.limits.max_input_bytes) + " bytes"));
    }
    auto file = v7::parse(b, options.limits, enc);
    if (!file) return std::unexpected(std::move(file).error());
    velmox_core::ModelBudget budget(b.size(), kModelTimes);
    return map::v7::map_file(*file, options, enc, budget);
  }
  static constexpr std::uint8_t kCfb[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (b.size() >= 8 && std::equal(kCfb, kCfb + 8, b.begin())) return v8::read(b, options);
  return std::unexpected(Error::unknown_format());
}

}  // namespace velmox_dgn
