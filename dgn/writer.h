// DGN V8 writer: a document written on a caller-supplied seed file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "dgn/write_options.h"

namespace velmox_dgn::writer {

/// The new DGN V8 file: `document` written on the seed (read only, not kept).
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> write_v8(const velmox_core::model::Document& document,
                                                                      std::span<const std::uint8_t> seed,
                                                                      const WriteOptions& options);

}  // namespace velmox_dgn::writer
