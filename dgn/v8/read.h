// DGN V8 compound files to documents.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_dgn::v8 {

/// Reads a DGN V8 compound file into a new document.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                                     const velmox_core::ReadOptions& options);

}  // namespace velmox_dgn::v8
