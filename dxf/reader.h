// The DXF reader: ASCII and binary DXF into a `Document`.
//
// Stages, each handing plain data to the next:
//   tokenizer.{h,cpp}, text.{h,cpp}, scan.{h,cpp}
//                         bytes -> typed group pairs (code pages, escapes)
//   reader/records.*      pairs -> records (code 0 + its groups), lookups
//   reader.cpp            the read driver: size check, recognition, code-page
//                         pre-scan, section loop, end-of-input judgement
//   reader/sections.cpp   section dispatch, BLOCKS, ENTITIES, entity lists
//   reader/header.cpp     HEADER variables and drawing units
//   reader/tables.cpp     LAYER, LTYPE, STYLE, BLOCK_RECORD entries
//   reader/objects.cpp    LAYOUT and IMAGEDEF objects
//   reader/entities.*     entity frame: OCS (ocs.h), common data, dispatch,
//                         unknown types; entities_<family>.cpp convert kinds
//   reader/hatch.*        HATCH boundary paths, fill, pattern lines, seeds
//   reader/common.*       handles, extended data, linetype names
//   reader/assembly.cpp   models from model space, layouts and paper spaces
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.h"
#include "core/function_ref.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_dxf::native {

/// True when `input` is DXF: it starts with the binary sentinel, or its
/// first pair within 8192 bytes (after up to 63 comments) is 0/SECTION or
/// 0/EOF, ASCII case ignored. Never fails.
///   sniff("0\nSECTION\n...") -> true;  sniff("1\nSECTION\n") -> false
bool sniff(std::span<const std::uint8_t> input);

}  // namespace velmox_dxf::native

namespace velmox_dxf::reader {

/// Reads ASCII or binary DXF into a new document, with "dxf.*" warnings for
/// what could not be modelled. Fails on input over the limits, input that is
/// not DXF, and input that ends before its first section is read.
///   auto doc = velmox_dxf::reader::read(bytes, velmox_core::ReadOptions{});
///   if (!doc) report(doc.error().display());
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> input,
                                                                     const velmox_core::ReadOptions& options);

/// As `read`, for input the caller owns and may give back in part: as the
/// read moves on it calls `done_before(offset)`, and from then on reads no
/// byte of `input` before `offset` (the input before it may be discarded).
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read(
    std::span<const std::uint8_t> input, const velmox_core::ReadOptions& options,
    velmox_core::FunctionRef<void(std::uint64_t)> done_before);

/// More of a stream: writes up to `room` bytes at `dst` and returns how
/// many; 0 at its end.
using More = velmox_core::FunctionRef<std::size_t(std::uint8_t* dst, std::size_t room)>;

/// As `read`, for input of `size` bytes in all that comes as a stream:
/// `head` holds its first bytes (8192 or more, or all of them), `more` gives
/// the rest in order. The stream is read through a small window, so the
/// input is never held whole; the result is that of `read` on the same
/// bytes, as long as `more` gives exactly `size` bytes in all, which the
/// caller checks. Nullopt when the head does not hold all that the code-page
/// pre-scan reads: the caller then reads the input whole. `window` is the
/// size of the window (grown for a larger pair); tests make it small.
[[nodiscard]] std::optional<velmox_core::Result<velmox_core::model::Document>> read_stream(
    std::span<const std::uint8_t> head, More more, std::uint64_t size, const velmox_core::ReadOptions& options,
    std::size_t window = std::size_t{1} << 20);

}  // namespace velmox_dxf::reader
