// DGN V8 writer: a document written on a caller-supplied seed file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/function_ref.h"
#include "core/model.h"
#include "core/options.h"
#include "dgn/write_options.h"

namespace velmox_dgn::writer {

/// The new DGN V8 file: `document` written on the seed (read only, not kept).
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> write_v8(const velmox_core::model::Document& document,
                                                                      std::span<const std::uint8_t> seed,
                                                                      const WriteOptions& options);
/// The same file written into `room(size)`, room for exactly its size that
/// the caller gives: asked for at most once, at the end, and then every byte
/// of it is written. Returns the size; on an error, a room asked for holds
/// nothing of use (a failed limit check beside the writing can still decide
/// the outcome after it).
[[nodiscard]] velmox_core::Result<std::size_t> write_v8_into(
    const velmox_core::model::Document& document, std::span<const std::uint8_t> seed, const WriteOptions& options,
    velmox_core::FunctionRef<std::uint8_t*(std::size_t)> room);

}  // namespace velmox_dgn::writer
