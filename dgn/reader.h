// DGN reader: V7 design files and cell libraries, V8 compound files.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_dgn {

/// The model bytes a DGN read may build per byte it reads (the file, and
/// what the pages of a V8 file inflate to). Measured: GDAL-written V7 files
/// of points and of two-point lines cost 14 and 15 times their size (every
/// element an entity with nine properties), a 72 MB one of long line
/// strings 10; the V8 samples at most 6 times what they read. Crafted V7
/// records cut to their header cost 23 times, V8 ones of six words 60.
inline constexpr std::uint64_t kModelTimes = 20;

/// Whether `bytes` are a DGN V8 file: a compound file whose root storage
/// holds an entry "Dgn~H" (letter case ignored). Never fails.
[[nodiscard]] bool is_v8(std::span<const std::uint8_t> bytes);

/// Reads DGN V7 or V8 (told apart by the first bytes) into a new document;
/// any other input fails with UnknownFormat.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                                     const velmox_core::ReadOptions& options);

}  // namespace velmox_dgn
