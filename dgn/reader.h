// DGN reader: V7 design files and cell libraries, V8 compound files.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_dgn {

/// The model bytes a DGN V8 read may build per byte of the file. Its pages
/// are deflated, so this covers what they inflate to as well. Measured as
/// charged at the peak: files written by `to_dgn` from a DXF drawing of
/// lines, circles, arcs, polylines and texts 7.9 times their size, of lines
/// alone 6.0, circles 6.8, polylines 7.7, but of short texts alone 21.7 (a
/// text deflates to some 35 bytes and maps to some 760), which this limit
/// refuses from 3.1 MB on, and a regular grid of short texts, whose texts
/// deflate to 13 bytes each, from 1.1 MB; the corpus files at most 14.6, all
/// under the floor.
inline constexpr std::uint64_t kModelTimes = 20;

/// The model bytes a DGN V7 read may build per byte it reads. Measured as
/// charged: GDAL-written files of two-point lines 6.9 times their size
/// (every element an entity with nine properties), of points 6.3, of short
/// line strings 5.9, a 73 MB mix of line strings and shapes 4.8, the corpus
/// files at most 3.6; the limit leaves a seventh above the costliest.
inline constexpr std::uint64_t kV7ModelTimes = 8;

/// Whether `bytes` are a DGN V8 file: a compound file whose root storage
/// holds an entry "Dgn~H" (letter case ignored). Never fails.
[[nodiscard]] bool is_v8(std::span<const std::uint8_t> bytes);

/// Reads DGN V7 or V8 (told apart by the first bytes) into a new document;
/// any other input fails with UnknownFormat.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                                     const velmox_core::ReadOptions& options);

}  // namespace velmox_dgn
