#include "dwg/container/checksums.h"

#include <algorithm>
#include <array>

namespace velmox_dwg::container::checksums {
namespace {

template <class T, T Poly>
constexpr std::array<T, 256> reflected_table() {
  std::array<T, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    T c = static_cast<T>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<T>((c >> 1) ^ Poly) : static_cast<T>(c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc16 = reflected_table<std::uint16_t, 0xA001>();
constexpr auto kCrc32 = reflected_table<std::uint32_t, 0xEDB88320u>();

// kCrc16Slices[k][b]: the CRC step of byte b followed by k zero bytes, so
// that eight bytes combine in one step of eight independent lookups.
constexpr auto kCrc16Slices = [] {
  std::array<std::array<std::uint16_t, 256>, 8> t{};
  t[0] = kCrc16;
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ kCrc16[prev & 0xFF]);
    }
  }
  return t;
}();

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t seed) noexcept {
  std::uint16_t c = seed;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  const auto& t = kCrc16Slices;
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint8_t b0 = static_cast<std::uint8_t>(p[0] ^ (c & 0xFF));
    const std::uint8_t b1 = static_cast<std::uint8_t>(p[1] ^ (c >> 8));
    c = static_cast<std::uint16_t>(t[7][b0] ^ t[6][b1] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                   t[1][p[6]] ^ t[0][p[7]]);
  }
  for (; n > 0; --n, ++p) c = static_cast<std::uint16_t>((c >> 8) ^ kCrc16[(c ^ *p) & 0xFF]);
  return c;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) c = (c >> 8) ^ kCrc32[(c ^ b) & 0xFF];
  return ~c;
}

std::uint32_t page_checksum(std::uint32_t seed, std::span<const std::uint8_t> bytes) noexcept {
  constexpr std::uint32_t kMod = 0xFFF1;
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
  constexpr std::size_t kRun = 5552;
  std::uint32_t s1 = seed & 0xFFFF;
  std::uint32_t s2 = seed >> 16;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = std::min(bytes.size(), i + kRun);
    for (; i < end; ++i) {
      s1 += bytes[i];
      s2 += s1;
    }
    s1 %= kMod;
    s2 %= kMod;
  }
  return (s2 << 16) | s1;
}

}  // namespace velmox_dwg::container::checksums
