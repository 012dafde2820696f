// Level-6 zlib streams by libdeflate.
#include "dgn/writer/compress.h"

#include <libdeflate.h>

#include <new>

namespace velmox_dgn::writer {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;

void Compressor::Free::operator()(libdeflate_compressor* z) const { libdeflate_free_compressor(z); }

Compressor::Compressor() : z_(libdeflate_alloc_compressor(kLevel)) {
  if (!z_) throw std::bad_alloc();
}

Compressor::~Compressor() = default;

// libdeflate writes a whole stream into room given in advance: the bound of
// the input's stream. The stream goes to `room_` first, so that `out` grows
// by the stream's own size only.
Status Compressor::append(std::span<const std::uint8_t> data, Bytes& out) {
  const std::size_t bound = libdeflate_zlib_compress_bound(z_.get(), data.size());
  if (room_.size() < bound) room_.resize(bound);
  const std::size_t n = libdeflate_zlib_compress(z_.get(), data.data(), data.size(), room_.data(), room_.size());
  if (n == 0) return std::unexpected(Error::io(velmox_core::error::IoKind::Other, "zlib compression failed"));
  out.insert(out.end(), room_.begin(), room_.begin() + static_cast<std::ptrdiff_t>(n));
  return {};
}

Result<Bytes> Compressor::compressed(std::span<const std::uint8_t> data) {
  Bytes out;
  VELMOX_TRY(append(data, out));
  return out;
}

Result<Bytes> compressed(std::span<const std::uint8_t> data) {
  Compressor z;
  return z.compressed(data);
}

}  // namespace velmox_dgn::writer
