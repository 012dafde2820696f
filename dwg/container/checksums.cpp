#include "dwg/container/checksums.h"

#include <algorithm>
#include <array>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

std::uint16_t crc16_table(const std::uint8_t* p, std::size_t n, std::uint16_t c) noexcept {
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

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen bytes a step by carry-less multiplication. The bytes read as
// one polynomial, the first bit of the first byte its highest term (the
// reflected order of this CRC): a 16-byte block loaded little-endian holds
// its terms x^127 (bit 0) down to x^0 (bit 127). Of a block A followed by
// B, A x^128 + B is A_hi (x^191 mod P) x + A_lo (x^127 mod P) x + B modulo
// P, where A_hi is its first eight bytes; the product of two reflected
// 64-bit halves comes out one term lower than the 128-bit order reads it,
// which is the factor x. The seed is the first two bytes' change, folded
// in with them; what is left has the same CRC from seed 0.
// A block A as A_hi (x^191 mod P) x + A_lo (x^127 mod P) x, `k` holding the two constants.
[[gnu::target("pclmul,sse2")]] inline __m128i fold16(__m128i a, __m128i k) noexcept {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

[[gnu::target("pclmul,sse2")]] std::uint16_t crc16_folded(const std::uint8_t* p, std::size_t n,
                                                           std::uint16_t seed) noexcept {
  // x^191 mod P and x^127 mod P, P = x^16 + x^15 + x^2 + 1, bit j holding x^(63 - j).
  const __m128i k = _mm_set_epi64x(static_cast<long long>(0xC100000000000000ULL),
                                   static_cast<long long>(0xCCD0000000000000ULL));
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(seed));
  p += 16;
  n -= 16;
  for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(fold16(x, k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  if (n > 0) {
    // The last t bytes: X x^(8t) + T is H x^128 + B, where H is the first t
    // bytes of X (a block of zeros before them) and B the rest of X with T
    // after it, both read from one run of zeros, X and T.
    alignas(16) std::uint8_t run[48] = {};
    _mm_store_si128(reinterpret_cast<__m128i*>(run + 16), x);
    std::memcpy(run + 32, p, n);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + n));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 16 + n));
    x = _mm_xor_si128(fold16(h, k), b);
  }
  // X_hi x^64 + X_lo is X_hi (x^63 mod P) x + X_lo: below x^80, its CRC is
  // that of its last ten bytes.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(0xD101000000000000ULL));
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k64, 0x00), _mm_unpackhi_epi64(_mm_setzero_si128(), x));
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return crc16_table(rest + 6, 10, 0);
}

bool has_clmul() noexcept {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return yes;
}
#endif

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t seed) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  // Short runs go byte-wise: the folding pays from a few blocks on.
  if (bytes.size() >= 32 && has_clmul()) return crc16_folded(bytes.data(), bytes.size(), seed);
#endif
  return crc16_table(bytes.data(), bytes.size(), seed);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) c = (c >> 8) ^ kCrc32[(c ^ b) & 0xFF];
  return ~c;
}

namespace {

#if defined(__SSE2__)
// Adds the bytes of [p, p + 16 n) to the two sums. Of a block of 16 bytes
// b0..b15, s1 gains their sum and s2 gains 16 times the old s1 plus
// 16 b0 + 15 b1 + ... + 1 b15: the bytes summed by one instruction, the
// weighted sums as pairs of 16-bit products in 32-bit lanes. The sums are
// taken modulo 2^32, which is exact: within a run the true sums fit.
void page_sums_16(const std::uint8_t* p, std::size_t n, std::uint32_t& s1, std::uint32_t& s2) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i weighted = zero;  // four 32-bit lanes of weighted sums
  std::uint32_t a = s1, shifted = 0;  // shifted: the sum of the s1 values before each block
  for (std::size_t k = 0; k < n; ++k, p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    shifted += a;
    const __m128i block = _mm_sad_epu8(v, zero);
    a += static_cast<std::uint32_t>(_mm_cvtsi128_si32(block)) +
         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(block, block)));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), weighted);
  s2 += 16 * shifted + lanes[0] + lanes[1] + lanes[2] + lanes[3];
  s1 = a;
}
#endif

}  // namespace

std::uint32_t page_checksum(std::uint32_t seed, std::span<const std::uint8_t> bytes) noexcept {
  constexpr std::uint32_t kMod = 0xFFF1;
  // 5552 bytes is the longest run whose sums cannot overflow 32 bits; it
  // is 347 blocks of 16.
  constexpr std::size_t kRun = 5552;
  std::uint32_t s1 = seed & 0xFFFF;
  std::uint32_t s2 = seed >> 16;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = std::min(bytes.size(), i + kRun);
#if defined(__SSE2__)
    const std::size_t blocks = (end - i) / 16;
    page_sums_16(bytes.data() + i, blocks, s1, s2);
    i += 16 * blocks;
#endif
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
