// DGN reader: V7 design files and cell libraries, V8 compound files.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_dgn {

/// The model bytes a DGN V8 read may build per byte it reads (the file, and
/// what its pages inflate to). Measured: the V8 samples at most 6 times
/// what they read; crafted records of six words 60.
inline constexpr std::uint64_t kModelTimes = 20;

/// The model bytes a DGN V7 read may build per byte it reads. Measured as
/// charged: GDAL-written files of two-point lines 11.3 times their size
/// (every element an entity with nine properties), of points 10.2, a 73 MB
/// mix of line strings and shapes 8.7, the corpus files at most 5.3; the
/// limit leaves a quarter above the costliest.
inline constexpr std::uint64_t kV7ModelTimes = 14;

/// Whether `bytes` are a DGN V8 file: a compound file whose root storage
/// holds an entry "Dgn~H" (letter case ignored). Never fails.
[[nodiscard]] bool is_v8(std::span<const std::uint8_t> bytes);

/// Reads DGN V7 or V8 (told apart by the first bytes) into a new document;
/// any other input fails with UnknownFormat.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                                     const velmox_core::ReadOptions& options);

}  // namespace velmox_dgn
