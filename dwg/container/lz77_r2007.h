// The LZ77 variant of DWG R2007: the file header payload, system pages and
// data pages. Literal runs are stored in chunks of up to 32 bytes whose
// bytes are permuted by a fixed table; there is no end marker.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/error.h"
#include "dwg/container/lz77_output.h"

namespace velmox_dwg::container::lz77_r2007 {

/// The decoder's state: output so far and the input position.
class State {
 public:
  State(std::span<const std::uint8_t> src, std::uint64_t declared, std::uint64_t base)
      : cur_(src, base), out_(declared), declared_(declared) {}

  /// The next input byte (end of data needing 1 at the end).
  [[nodiscard]] velmox_core::Result<std::uint8_t> next() { return cur_.u8(); }

  struct Copy {
    std::uint64_t length = 0;
    std::uint64_t distance = 0;
  };
  /// Decodes the copy instruction `op`, reading its operand bytes; `op`
  /// becomes the last byte read, whose low bits continue the stream.
  [[nodiscard]] velmox_core::Result<Copy> instruction(std::uint8_t& op);

  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> run();

 private:
  velmox_core::Result<std::uint64_t> literal_length(std::uint8_t op);
  velmox_core::Status literal(std::uint64_t len);
  velmox_core::Error fail(const char* reason) const;

  velmox_core::ByteCursor cur_;
  lz77::Output out_;
  std::uint64_t declared_;
};

/// Expands `src` into at most `declared` bytes (fewer is not an error
/// here); `base` is the file position of src[0] for error offsets. Errors
/// are invalid data "R2007 LZ77: {reason}" or end of data needing 1.
///
///   auto out = lz77_r2007::decompress(page, uncompressed_size, position);
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> src,
                                                                        std::uint64_t declared,
                                                                        std::uint64_t base);

}  // namespace velmox_dwg::container::lz77_r2007
