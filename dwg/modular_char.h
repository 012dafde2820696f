// Modular chars of the object map and of R2010 object frames: 7-bit groups,
// low first, each byte's top bit set while more follow; a signed one keeps
// its sign in bit 6 of its last byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace velmox_dwg::reader {

/// A modular char: its magnitude and, when signed, its sign.
struct Mc {
  std::uint64_t value = 0;
  bool negative = false;
};

/// A modular char of bytes[p..limit); nothing when it runs past `limit` or is
/// longer than ten bytes.
[[gnu::always_inline]] inline std::optional<Mc> read_mc(std::span<const std::uint8_t> bytes, std::size_t& p,
                                                         std::size_t limit, bool is_signed) {
  Mc out;
  // Map entries take one or two bytes a value mostly: those first.
  if (p < limit && limit - p >= 2) {
    const std::uint8_t b0 = bytes[p];
    const std::uint8_t b1 = bytes[p + 1];
    if ((b0 & 0x80) == 0) {
      ++p;
      out.value = is_signed ? (b0 & 0x3F) : b0;
      out.negative = is_signed && (b0 & 0x40) != 0;
      return out;
    }
    if ((b1 & 0x80) == 0) {
      p += 2;
      out.value = std::uint64_t{b0 & 0x7Fu} | std::uint64_t{is_signed ? (b1 & 0x3Fu) : b1} << 7;
      out.negative = is_signed && (b1 & 0x40) != 0;
      return out;
    }
    // With eight bytes at hand, a longer value of up to eight bytes (as
    // some writers store every handle) is read from one load: its length
    // from the first byte whose top bit is clear, its 7-bit groups (6 bits
    // and the sign in the last byte of a signed one) packed side by side in
    // three steps.
    if (limit - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes.data() + p, sizeof w);
      if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
      const std::uint64_t stops = ~w & 0x8080808080808080ULL;
      if (stops != 0) {
        const unsigned top = static_cast<unsigned>(std::countr_zero(stops));  // 8 x length - 1
        p += top / 8 + 1;
        std::uint64_t x = w & ((std::uint64_t{2} << top) - 1);  // 2 << 63 is 0: all bits
        if (is_signed) {
          const std::uint64_t sign = std::uint64_t{1} << (top - 1);
          out.negative = (x & sign) != 0;
          x &= ~sign;
        }
        x &= 0x7F7F7F7F7F7F7F7FULL;
        x = (x & 0x007F007F007F007FULL) | ((x & 0x7F007F007F007F00ULL) >> 1);
        x = (x & 0x00003FFF00003FFFULL) | ((x & 0x3FFF00003FFF0000ULL) >> 2);
        out.value = (x & 0x000000000FFFFFFFULL) | ((x & 0x0FFFFFFF00000000ULL) >> 4);
        return out;
      }
    }
  }
  for (unsigned i = 0; i < 10; ++i) {
    if (p >= limit) return std::nullopt;
    const std::uint8_t b = bytes[p++];
    const unsigned shift = 7 * i;
    const bool more = (b & 0x80) != 0;
    std::uint64_t bits = more || !is_signed ? (b & 0x7F) : (b & 0x3F);
    if (shift >= 63) bits = is_signed ? 0 : (bits & 1);
    if (shift < 64) out.value |= bits << shift;
    if (!more) {
      if (is_signed && (b & 0x40)) out.negative = true;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace velmox_dwg::reader
