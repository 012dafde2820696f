// The LZ77 variant of DWG R2007: the file header payload, system pages and
// data pages. Literal runs are stored in chunks of up to 32 bytes whose
// bytes are permuted by a fixed table; there is no end marker.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"

namespace velmox_dwg::container::lz77_r2007 {

/// The decoder's state over one input: the position and the bounds.
class State {
 public:
  State(std::span<const std::uint8_t> src, std::uint64_t declared, std::uint64_t base)
      : src_(src.data()), n_(src.size()), base_(base), declared_(declared) {}

  /// The next input byte (end of data needing 1 at the end).
  [[nodiscard]] velmox_core::Result<std::uint8_t> next() {
    if (p_ == n_) [[unlikely]] return std::unexpected(velmox_core::Error::eof(base_ + p_, 1));
    return src_[p_++];
  }

  struct Copy {
    std::uint64_t length = 0;
    std::uint64_t distance = 0;
  };
  /// Decodes the copy instruction `op`, reading its operand bytes; `op`
  /// becomes the last byte read, whose low bits continue the stream.
  [[nodiscard]] velmox_core::Result<Copy> instruction(std::uint8_t& op);

  /// Decodes the whole input. The decoding loop works on local copies of
  /// the positions (a byte store may alias any member, which would force
  /// reloads after every copy) and indexes the input with a bounds check
  /// before every read: a Result per byte cost a fifth of the time
  /// (measured on the corpus).
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> run();
  /// The same into `window` (`decompress_into`); returns the bytes written.
  [[nodiscard]] velmox_core::Result<std::size_t> run_into(std::span<std::uint8_t> window);

 private:
  /// Decodes into `out`, `room` bytes before the slack, which `buf` (when
  /// given) holds and grows; without `buf` the room is at least the
  /// declared size.
  [[nodiscard]] velmox_core::Result<std::size_t> expand(std::vector<std::uint8_t>* buf, std::uint8_t* out,
                                                        std::size_t room);

  const std::uint8_t* src_;
  std::size_t n_;
  std::size_t p_ = 0;
  std::uint64_t base_;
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

/// The same into `window`, which must have room for `declared` bytes and
/// `lz77::kSlack` more (the decoder may write that far past its output; the
/// bytes there are left undefined); returns the bytes written. On failure
/// the window holds a part of the output.
[[nodiscard]] velmox_core::Result<std::size_t> decompress_into(std::span<const std::uint8_t> src,
                                                               std::uint64_t declared, std::uint64_t base,
                                                               std::span<std::uint8_t> window);

}  // namespace velmox_dwg::container::lz77_r2007
