// The output buffer shared by the two LZ77 decoders, and the match copy.
//
// The decoders keep the write position and the buffer pointer in locals
// (a byte store may alias any member, which would force reloads after
// every copy), and call `grow` on the rare path where a page outgrows the
// first allocation. The buffer never holds more than the declared size plus
// a few bytes of slack that let copies run in 16-byte steps. A decoder may
// also write into a window of the caller's (a section's bytes), which has
// room for the declared size and the slack from the start and never grows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmox_dwg::container::lz77 {

/// Wide copies may write this far past the logical end.
inline constexpr std::size_t kSlack = 32;
/// The first allocation: min(declared, 1 MiB).
inline constexpr std::uint64_t kInitial = 0x100000;

/// A buffer for `declared` output bytes, first sized min(declared, 1 MiB).
inline std::vector<std::uint8_t> start(std::uint64_t declared) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(std::min(declared, kInitial)) + kSlack);
}

/// Whether a window of `window` bytes takes `declared` output bytes and the
/// slack.
inline bool fits(std::size_t window, std::uint64_t declared) {
  return window >= kSlack && window - kSlack >= declared;
}

/// Room for `len + more` bytes plus slack (len + more <= declared); returns
/// the data pointer, which may have moved. Only a decoder's own buffer
/// grows: a window holds the declared size from the start.
[[gnu::noinline]] inline std::uint8_t* grow(std::vector<std::uint8_t>* buf, std::size_t len, std::size_t more,
                                            std::uint64_t declared) {
  const std::uint64_t want = std::max<std::uint64_t>(2 * std::uint64_t{buf->size()}, len + more + kSlack);
  buf->resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, declared + kSlack)));
  return buf->data();
}

/// Writes `count` bytes at out[len..], each copied from `dist` bytes before
/// (1 <= dist <= len, checked by the caller; overlap repeats the pattern).
/// May write up to 15 bytes of slack past the end.
[[gnu::always_inline]] inline void copy_match(std::uint8_t* out, std::size_t len, std::size_t dist,
                                              std::size_t count) {
  std::uint8_t* dst = out + len;
  const std::uint8_t* src = dst - dist;
  if (dist >= 16) {
    // Each 16-byte step reads only bytes written before it.
    for (std::size_t i = 0; i < count; i += 16) std::memcpy(dst + i, src + i, 16);
  } else if (dist >= 8) {
    for (std::size_t i = 0; i < count; i += 8) std::memcpy(dst + i, src + i, 8);
  } else {
    // A short period: the first 16 bytes one by one, then 16-byte steps
    // from a multiple of the period at least 16 back (the bytes repeat
    // with every multiple of it).
    const std::size_t head = count < 16 ? count : 16;
    for (std::size_t i = 0; i < head; ++i) dst[i] = src[i];
    std::size_t period = dist;
    while (period < 16) period += dist;
    for (std::size_t i = 16; i < count; i += 16) std::memcpy(dst + i, dst + i - period, 16);
  }
}

/// The finished output of `len` bytes.
inline std::vector<std::uint8_t> finish(std::vector<std::uint8_t>&& buf, std::size_t len) {
  buf.resize(len);
  return std::move(buf);
}

}  // namespace velmox_dwg::container::lz77
