// Bounded zlib (RFC 1950) inflation for DGN V8 streams.
//
// `inflate` never inflates past its limit and never fails: it returns what it
// got with a problem text when the stream was not inflated to its end.
//
//   auto r = velmox_dgn::zlib::inflate(page.subspan(16), budget_left);
//   if (!r.complete) warn(*r.problem);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmox_dgn::zlib {

struct Inflated {
  std::vector<std::uint8_t> data;      ///< the inflated bytes, whole or partial
  std::optional<std::string> problem;  ///< absent exactly when `complete`
  bool complete = false;               ///< the end of the zlib stream was reached
  bool exceeded = false;               ///< the stream inflates past the limit
};

/// Inflates one zlib stream into at most `limit` bytes. Bytes after the end
/// of the stream are ignored. Problems: "inflated size exceeds {limit} bytes"
/// (`exceeded`; the data is the stream's first bytes, at most 16 MiB and at
/// most the limit, so that a stream of zeros is never held to the limit),
/// "zlib stream is truncated", "zlib: deflate decompression error" (bad data
/// or checksum; the failing step's output is dropped) and "zlib: deflate
/// decompression error: requires a dictionary".
[[nodiscard]] Inflated inflate(std::span<const std::uint8_t> input, std::uint64_t limit);

}  // namespace velmox_dgn::zlib
