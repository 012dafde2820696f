// Reed-Solomon interleaving of DWG R2007: k codewords of 255 bytes stored
// column-wise. Only the interleaving is undone; parity is not checked.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmox_dwg::container::reed_solomon {

/// The data bytes of `k` interleaved codewords: byte j of codeword i is at
/// j * k + i; the first `d` bytes of each codeword are data. Returns
/// min(k * d, wanted) bytes, codeword after codeword, with a zero byte for
/// any position beyond the input. Never fails; the caller bounds k * d.
///
///   auto header = reed_solomon::deinterleave(bytes.subspan(0x80, 0x400), 3, 239, 717);
std::vector<std::uint8_t> deinterleave(std::span<const std::uint8_t> interleaved, std::uint64_t k,
                                       std::uint64_t d, std::uint64_t wanted);

/// The same into `out`, which is resized to the bytes given: a caller that
/// undoes page after page reuses one buffer rather than making one per page.
///
///   std::vector<std::uint8_t> plain;
///   for (auto page : pages) reed_solomon::deinterleave_into(page, blocks, 251, blocks * 251, plain);
void deinterleave_into(std::span<const std::uint8_t> interleaved, std::uint64_t k, std::uint64_t d,
                       std::uint64_t wanted, std::vector<std::uint8_t>& out);

}  // namespace velmox_dwg::container::reed_solomon
