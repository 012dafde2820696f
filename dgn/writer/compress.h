// The zlib streams of the DGN V8 writer: every stream it composes (page
// bodies, the model header, the file header body) is one zlib stream made
// by libdeflate at compression level 6, whose header says level 6.
//
//   Compressor z;                       // one per write, freed with it
//   auto stream = z.compressed(body);   // 0x78 0x9C, deflate data, Adler-32
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"

struct libdeflate_compressor;

namespace velmox_dgn::writer {

using Bytes = std::vector<std::uint8_t>;

/// The compression level of every stream written.
inline constexpr int kLevel = 6;

/// A level-6 compressor and the room its output goes to first. A write
/// makes one and drops it when it returns; it keeps nothing between streams
/// that changes their bytes.
class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  /// One zlib stream of `data`.
  [[nodiscard]] velmox_core::Result<Bytes> compressed(std::span<const std::uint8_t> data);
  /// Appends one zlib stream of `data` to `out`.
  [[nodiscard]] velmox_core::Status append(std::span<const std::uint8_t> data, Bytes& out);

 private:
  struct Free {
    void operator()(libdeflate_compressor* z) const;
  };
  std::unique_ptr<libdeflate_compressor, Free> z_;
  Bytes room_;  ///< the largest stream of any input so far fits
};

/// One zlib stream of `data`, by a compressor of its own.
[[nodiscard]] velmox_core::Result<Bytes> compressed(std::span<const std::uint8_t> data);

}  // namespace velmox_dgn::writer
