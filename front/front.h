// The reading front end: recognises a format by the first bytes of the input
// and hands the input to the reader of that format.
//
// Recognition order: DWG version string, DGN V7 header, DGN V8 compound file
// (root entry "Dgn~H"), DXF, CityGML. Nothing here keeps state or touches
// Python, so every call may run on any thread with the interpreter unlocked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox {

/// The format of `bytes`, or nullopt when no recogniser accepts it. Never
/// fails; malformed input simply yields no format.
///   detect(bytes_of("AC1032...")) -> Format::Dwg;  detect({}) -> nullopt
[[nodiscard]] std::optional<velmox_core::model::Format> detect(std::span<const std::uint8_t> bytes);

/// Reads `bytes` (not copied; they must outlive the call) with the reader of
/// its format. Fails with LimitExceeded "input is {} bytes, limit is {}" for
/// input over `max_input_bytes`, UnknownFormat when nothing recognises it, or
/// the reader's own error unchanged.
///   auto doc = read_with(bytes, velmox_core::ReadOptions{});
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> read_with(
    std::span<const std::uint8_t> bytes, const velmox_core::ReadOptions& options);

/// Reads the file at `path` (UTF-8) and proceeds as `read_with`. Holds at
/// most `max_input_bytes` + 1 bytes of the file whatever size it reports.
/// Fails with an Io error when the file cannot be opened, measured or read
/// (a NUL in the path is refused before opening), or LimitExceeded.
///   auto doc = open_with("plan.dwg", velmox_core::ReadOptions{});
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> open_with(
    std::string_view path, const velmox_core::ReadOptions& options);

namespace detail {
struct FreeBytes {
  void operator()(std::uint8_t* p) const noexcept;
};
}  // namespace detail

/// An owned input buffer, not zero-filled. `allocate_input` throws
/// std::bad_alloc when the memory cannot be had. The memory comes from the
/// global operator new, so whatever counts the program's allocations sees it.
///   InputBuffer buf = allocate_input(n);  // then fill buf.get()[0, n)
using InputBuffer = std::unique_ptr<std::uint8_t[], detail::FreeBytes>;
[[nodiscard]] InputBuffer allocate_input(std::uint64_t size);

/// The document's JSON text: compact, or indented by two spaces when
/// `pretty`. A failure of the JSON writer becomes Unsupported
/// "JSON serialization failed: {}".
[[nodiscard]] velmox_core::Result<std::string> to_json(const velmox_core::model::Document& document, bool pretty);

}  // namespace velmox
