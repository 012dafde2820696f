// The compound file of a DGN V8 write: single seed streams for the driver,
// and the output file as a copy of the seed with the stream map applied
// (replaced, deleted and new streams), keeping every storage, class id,
// state bits and times of the seed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/function_ref.h"
#include "core/options.h"
#include "dgn/writer/pages.h"

namespace velmox_dgn::writer::container {

/// The bytes of the seed stream at `path` (stream-map form). Fails with
/// "DGN seed stream" when it is longer than `limit`.
[[nodiscard]] velmox_core::Result<Bytes> stream(std::span<const std::uint8_t> seed, std::string_view path,
                                                std::uint64_t limit);

/// The output file: the seed with `map` applied, under `options.limits`.
[[nodiscard]] velmox_core::Result<Bytes> rewrite(std::span<const std::uint8_t> seed, StreamMap map,
                                                 const velmox_core::ReadOptions& options);
/// The same file written into `room(size)` (see `cfb::Writer::finish_into`);
/// returns its size.
[[nodiscard]] velmox_core::Result<std::size_t> rewrite_into(
    std::span<const std::uint8_t> seed, StreamMap map, const velmox_core::ReadOptions& options,
    velmox_core::FunctionRef<std::uint8_t*(std::size_t)> room);

/// A path's key in the stream map: its components without "", "." and "..",
/// joined with "/".
[[nodiscard]] std::string stream_key(std::string_view path);

}  // namespace velmox_dgn::writer::container
