#include "dwg/container/reed_solomon.h"

#include <algorithm>

#include "core/saturating.h"

namespace velmox_dwg::container::reed_solomon {

std::vector<std::uint8_t> deinterleave(std::span<const std::uint8_t> interleaved, std::uint64_t k,
                                       std::uint64_t d, std::uint64_t wanted) {
  std::vector<std::uint8_t> out;
  deinterleave_into(interleaved, k, d, wanted, out);
  return out;
}

void deinterleave_into(std::span<const std::uint8_t> interleaved, std::uint64_t k, std::uint64_t d,
                       std::uint64_t wanted, std::vector<std::uint8_t>& out) {
  // k * d is bounded by the caller (both come from sizes already checked
  // against the input); the saturating product keeps a stray call finite.
  const std::uint64_t total = velmox_core::sat::mul(k, d);
  const std::uint64_t n = std::min(total, wanted);
  // Every byte up to n is written below: the bytes kept from an earlier
  // use need no clearing.
  out.resize(static_cast<std::size_t>(n));
  const std::uint8_t* src = interleaved.data();
  const std::uint64_t size = interleaved.size();
  std::uint64_t o = 0;
  for (std::uint64_t i = 0; i < k && o < n; ++i) {
    const std::uint64_t row = std::min(d, n - o);
    // Positions j * k + i for j < row; all inside when the last one is.
    if (row != 0 && (row - 1) * k + i < size) {
      for (std::uint64_t j = 0, pos = i; j < row; ++j, pos += k) out[o + j] = src[pos];
    } else {
      for (std::uint64_t j = 0, pos = i; j < row; ++j, pos += k) out[o + j] = pos < size ? src[pos] : 0;
    }
    o += row;
  }
}

}  // namespace velmox_dwg::container::reed_solomon
