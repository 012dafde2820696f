// The DGN entry: recognition by the first bytes, then the V7 road (record
// walk, decoding, mapping) or the V8 road (compound file reader).
#include "dgn/reader.h"

#include <string>

#include "core/error.h"
#include "core/signatures.h"
#include "dgn/cfb.h"
#include "dgn/text.h"
#include "dgn/v7/assemble.h"
#include "dgn/v7/records.h"
#include "dgn/v8/read.h"

namespace velmox_dgn {

bool is_v8(std::span<const std::uint8_t> bytes) { return cfb::root_contains(bytes, "Dgn~H"); }

velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> b,
                                                       const velmox_core::ReadOptions& options) {
  using velmox_core::Error;
  namespace sig = velmox_core::signature;
  if (sig::is_dgn_v7_header(b)) {
    const auto& enc = text::encoding_for(options.fallback_codepage);
    VELMOX_TRY(velmox_core::check_input_size(b.size(), options.limits.max_input_bytes,
                                             velmox_core::InputSizeText::Limit));
    velmox_core::ModelBudget budget(b.size(), kV7ModelTimes);
    auto file = v7::parse(b, options.limits, enc);
    if (!file) return std::unexpected(std::move(file).error());
    return v7::map_file(*file, options, enc, budget);
  }
  if (sig::starts_compound_file(b)) return v8::read(b, options);
  return std::unexpected(Error::unknown_format());
}

}  // namespace velmox_dgn
