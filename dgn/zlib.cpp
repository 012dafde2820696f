// Bounded inflation: libdeflate in one call where the stream inflates
// whole within a room, else the platform zlib step by step.
#include "dgn/zlib.h"

#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELMOX_ZLIB_AVX2 1
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/memory.h"

namespace velmox_dgn::zlib {

namespace {

// The first output room: a few times the input, as real pages inflate.
constexpr std::uint64_t kFirstRoom = 4096;
constexpr std::uint64_t kGuessRatio = 8;
// The room doubles up to this size. A stream longer than that is first
// inflated through a small scratch buffer to learn its size, then once more
// into a buffer of exactly that size: a stream that passes the limit is
// refused without its output ever being held, and a long one is held once,
// not beside half of itself while the room grows.
constexpr std::size_t kMostDoubled = std::size_t{16} << 20;
constexpr std::size_t kScratch = std::size_t{64} << 10;
// Rooms from this size on have what they take over faulted in at once.
constexpr std::size_t kFaultInFrom = std::size_t{64} << 10;

// The deflate data is inflated raw: the two header bytes and the Adler-32
// check value after the data are read here, as zlib reads them, with the
// check sum made 16 bytes at a time (zlib's own takes a few times longer
// than inflating level 1 data).
struct Stream {
  z_stream z{};
  bool ok = false;  // made by `fresh_stream` when first needed
  Stream() = default;
  ~Stream() {
    if (ok) inflateEnd(&z);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

// The inflate state of this thread, made on its first stream that zlib
// reads and reset for each stream after: making it anew (about 7 KiB, and a
// 32 KiB window for a stream inflated in several steps) for each of the
// many small pages of a file costs more than a reset, and takes fresh
// memory on a first read. A reset state is the one a new state starts from.
thread_local Stream t_dgn_inflate_state;

// The thread's state, reset for a new stream; nullptr where it could not
// be made or reset.
Stream* fresh_stream() {
  Stream& s = t_dgn_inflate_state;
  if (!s.ok) s.ok = inflateInit2(&s.z, -MAX_WBITS) == Z_OK;
  if (s.ok && inflateReset(&s.z) != Z_OK) {
    inflateEnd(&s.z);
    s.ok = false;
  }
  return s.ok ? &s : nullptr;
}

// One call of zlib's inflate from `input` at `consumed` into `room` bytes
// at `out`; `got` is what it wrote. Returns zlib's code, with Z_OK for a
// call that made progress and Z_BUF_ERROR for one that made none. All the
// input is there, so each call asks to finish: a stream that ends within
// the room given is then inflated without a copy into zlib's window.
int step(Stream& s, std::span<const std::uint8_t> input, std::size_t& consumed, std::uint8_t* out, std::size_t room,
         std::size_t& got) {
  const std::size_t out_now = std::min<std::size_t>(room, UINT_MAX);
  const std::size_t in_now = std::min<std::size_t>(input.size() - consumed, UINT_MAX);
  s.z.next_in = const_cast<Bytef*>(input.data() + consumed);
  s.z.avail_in = static_cast<uInt>(in_now);
  s.z.next_out = out;
  s.z.avail_out = static_cast<uInt>(out_now);
  const int rc = ::inflate(&s.z, Z_FINISH);
  got = out_now - s.z.avail_out;
  const std::size_t used = in_now - s.z.avail_in;
  consumed += used;
  if (rc == Z_OK || rc == Z_BUF_ERROR) return got == 0 && used == 0 ? Z_BUF_ERROR : Z_OK;
  return rc;
}

constexpr std::uint32_t kAdlerBase = 65521;

#if defined(VELMOX_ZLIB_AVX2)
// The sum of the eight 32-bit lanes of `v`.
__attribute__((target("avx2"))) std::uint64_t lanes_avx2(__m256i v) {
  alignas(32) std::uint32_t w[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), v);
  return std::uint64_t{w[0]} + w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7];
}

// The sums over the whole 32-byte blocks of `n` bytes at `p` where the
// processor has AVX2 (`p` and `n` then moved past them), for the rest to be
// summed as below. Per block: s1 gains the bytes' sum and s2 gains 32 times
// the s1 before the block plus the bytes weighted 32 down to 1.
__attribute__((target("avx2"))) void adler_blocks_avx2(std::uint64_t& s1, std::uint64_t& s2, const std::uint8_t*& p,
                                                        std::size_t& n) {
  // Runs of at most 256 blocks: no 32-bit lane can overflow.
  constexpr std::size_t kRunBlocks = 256;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 32) {
    std::size_t blocks = std::min(n / 32, kRunBlocks);
    n -= blocks * 32;
    const std::uint64_t start = s1 * blocks;
    __m256i before = zero, sums = zero, weighted = zero;
    do {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      before = _mm256_add_epi32(before, sums);
      sums = _mm256_add_epi32(sums, _mm256_sad_epu8(b, zero));
      // Bytes times weights of at most 32, in pairs: at most 16065 per pair.
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones));
      p += 32;
    } while (--blocks != 0);
    s2 = (s2 + 32 * (start + lanes_avx2(before)) + lanes_avx2(weighted)) % kAdlerBase;
    s1 = (s1 + lanes_avx2(sums)) % kAdlerBase;
  }
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// The Adler-32 sum of `bytes` continued from `adler`.
std::uint32_t adler_update(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  std::uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
#if defined(VELMOX_ZLIB_AVX2)
  if (n >= 32 && has_avx2()) adler_blocks_avx2(s1, s2, p, n);
#endif
#if defined(__SSE2__)
  // Runs of at most 256 blocks of 16 bytes: no 32-bit lane can overflow.
  constexpr std::size_t kRunBlocks = 256;
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  const auto lanes = [](__m128i v) {
    alignas(16) std::uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), v);
    return std::uint64_t{w[0]} + w[1] + w[2] + w[3];
  };
  while (n >= 16) {
    std::size_t blocks = std::min(n / 16, kRunBlocks);
    n -= blocks * 16;
    // s2 gains 16 times s1 before each block: the blocks' start s1, and
    // the sums of the blocks before each, gathered in `before`.
    const std::uint64_t start = s1 * blocks;
    __m128i before = zero, sums = zero, weighted = zero;
    do {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      before = _mm_add_epi32(before, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(b, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), weights_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), weights_hi));
      p += 16;
    } while (--blocks != 0);
    s2 = (s2 + 16 * (start + lanes(before)) + lanes(weighted)) % kAdlerBase;
    s1 = (s1 + lanes(sums)) % kAdlerBase;
  }
#endif
  while (n != 0) {
    // At most 5552 bytes before the sums must be reduced (zlib's NMAX).
    std::size_t k = std::min<std::size_t>(n, 5552);
    n -= k;
    for (; k != 0; --k) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kAdlerBase;
    s2 %= kAdlerBase;
  }
  return static_cast<std::uint32_t>(s2 << 16 | s1);
}

// What the zlib header at the front of `input` says: where the deflate data
// starts (Z_OK), or Z_BUF_ERROR for a header cut short, Z_DATA_ERROR for a
// bad one and Z_NEED_DICT for one that asks for a preset dictionary, as
// zlib finds them in this order.
int read_header(std::span<const std::uint8_t> input, std::size_t& start) {
  if (input.size() < 2) return Z_BUF_ERROR;
  const unsigned cmf = input[0], flg = input[1];
  if ((cmf * 256 + flg) % 31 != 0) return Z_DATA_ERROR;
  if ((cmf & 0x0F) != Z_DEFLATED) return Z_DATA_ERROR;
  if ((cmf >> 4) + 8 > MAX_WBITS) return Z_DATA_ERROR;
  if ((flg & 0x20) != 0) return input.size() < 6 ? Z_BUF_ERROR : Z_NEED_DICT;
  start = 2;
  return Z_OK;
}

// At the end of the deflate data (`consumed` bytes into `input`): Z_OK when
// the check value follows and matches `adler`, Z_BUF_ERROR when it is cut
// short and Z_DATA_ERROR when it does not match.
int check_end(std::span<const std::uint8_t> input, std::size_t consumed, std::uint32_t adler) {
  if (input.size() - consumed < 4) return Z_BUF_ERROR;
  const std::uint8_t* c = input.data() + consumed;
  const std::uint32_t stored = std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
  return stored == adler ? Z_OK : Z_DATA_ERROR;
}

bool failed(int rc) { return rc == Z_NEED_DICT || (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR); }

std::string failure(int rc) {
  return rc == Z_NEED_DICT ? "zlib: deflate decompression error: requires a dictionary"
                           : "zlib: deflate decompression error";
}

std::string exceeds(std::uint64_t limit) {
  return std::string("inflated size exceeds ") + std::to_string(limit) + " bytes";
}

// The first `n` bytes that `input` inflates to, known to be there, as the
// bytes of `out`.
void first_bytes(std::span<const std::uint8_t> input, std::size_t n, Buffer& out) {
  out.resize_within(0);
  out.reserve(n);
  Stream* s = fresh_stream();
  std::size_t wrote = 0, consumed = 0, got = 0;
  // Known to have inflated this far: the header was read before.
  if (read_header(input, consumed) != Z_OK) s = nullptr;
  while (s != nullptr && wrote < n) {
    const int rc = step(*s, input, consumed, out.data() + wrote, n - wrote, got);
    wrote += got;
    if (failed(rc) || rc == Z_STREAM_END || got == 0) break;
  }
  // Bytes a broken step left unwritten read as zeros, as they always have.
  std::fill(out.data() + wrote, out.data() + n, std::uint8_t{0});
  out.resize_within(n);
}

// Whether zlib inflates deflate data that libdeflate inflated whole, to
// the same bytes. libdeflate takes some data that zlib refuses: more than
// 286 length or 30 distance codes, the reserved length and distance
// symbols of a fixed block, code lengths repeated past their end, and
// incomplete distance codes. This says yes only for the plain form, in
// which zlib reads the symbols just as libdeflate does: every Huffman code
// complete and none of the above. Anything else (a one-code distance tree,
// which zlib also takes, included) is left to zlib. The symbols of a
// dynamic block are read only to find the next block; those of the last
// are not read: with its codes checked, its symbols mean the same to both,
// and libdeflate has already refused distances past the start and checked
// the value after the data.
// Deflate data read a bit at a time, first bit lowest, as 64 bits held
// ahead; past its end the data reads as zero bits, and `padded_` counts the
// bytes so made up.
struct BitWindow {
  explicit BitWindow(std::span<const std::uint8_t> data) : p_(data.data()), end_(data.data() + data.size()) {}

  // At least 56 bits held, zeros past the end of the data.
  void refill() {
    if (held_ >= 56) return;
    if (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      bits_ |= w << held_;
      p_ += (63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    while (held_ <= 56) {
      if (p_ < end_) {
        bits_ |= std::uint64_t{*p_++} << held_;
      } else {
        bits_ &= (std::uint64_t{1} << held_) - 1;
        ++padded_;
      }
      held_ += 8;
    }
  }
  // Bits were taken from past the end of the data.
  bool past_end() const { return padded_ * 8 > held_; }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bits_ >>= n;
    held_ -= n;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned held_ = 0;
  std::size_t padded_ = 0;
};

class DeflateCheck : BitWindow {
 public:
  explicit DeflateCheck(std::span<const std::uint8_t> data) : BitWindow(data) {}

  bool zlib_reads() {
    for (;;) {
      refill();
      if (past_end()) return false;
      const bool last = take(1) != 0;
      const std::uint32_t type = take(2);
      if (type == 0) {
        if (!stored()) return false;
      } else if (type == 1) {
        if (!symbols(fixed().lit, fixed().dist)) return false;
      } else if (type == 2) {
        if (!dynamic_codes(last)) return false;
        if (last) return !past_end();
        if (!symbols(lit_, dist_)) return false;
      } else {
        return false;
      }
      if (last) return !past_end();
    }
  }

 private:
  // A canonical Huffman code, complete: the codes of up to kFastBits bits
  // from one table look-up, longer ones by counting as the bits come.
  static constexpr unsigned kFastBits = 10;
  static constexpr std::uint16_t kNotLiteral = 0x8000;
  template <unsigned FastBits>
  struct CodeOf {
    // length | symbol << 4, with kNotLiteral for a symbol past 255; a
    // length of 0 for a longer code. Left unset until `build` fills them
    // (a check makes two codes and may use neither).
    std::array<std::uint16_t, 1u << FastBits> fast;
    std::array<std::uint16_t, 16> count;
    std::array<std::uint16_t, 288> symbol;

    // Whether the lengths make a complete code, counted per length in `count`.
    static bool complete(const std::uint8_t* lens, unsigned n, std::array<std::uint16_t, 16>& count) {
      count.fill(0);
      for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
      count[0] = 0;
      int left = 1;
      for (unsigned len = 1; len <= 15; ++len) {
        left = 2 * left - count[len];
        if (left < 0) return false;
      }
      return left == 0;
    }

    // False unless the lengths make a complete code.
    bool build(const std::uint8_t* lens, unsigned n) {
      if (!complete(lens, n, count)) return false;
      // The first FastBits bits of a code as they come, first bit lowest.
      static constexpr auto kReversed = [] {
        std::array<std::uint16_t, 1u << FastBits> r{};
        for (unsigned i = 0; i < r.size(); ++i)
          for (unsigned b = 0; b < FastBits; ++b) r[i] |= static_cast<std::uint16_t>(((i >> b) & 1u) << (FastBits - 1 - b));
        return r;
      }();
      std::array<std::uint16_t, 16> offs{};
      for (unsigned len = 1; len < 15; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
      std::array<std::uint32_t, 16> next{};
      std::uint32_t code = 0;
      for (unsigned len = 1; len <= 15; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
      }
      fast.fill(kNotLiteral);
      for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lens[s];
        if (len == 0) continue;
        symbol[offs[len]++] = static_cast<std::uint16_t>(s);
        const std::uint32_t c = next[len]++;
        if (len > FastBits) continue;
        const std::uint32_t r = kReversed[c << (FastBits - len)];
        const auto e = static_cast<std::uint16_t>(len | s << 4 | (s > 255 ? kNotLiteral : 0));
        for (std::uint32_t i = r; i < fast.size(); i += 1u << len) fast[i] = e;
      }
      return true;
    }
  };
  using Code = CodeOf<kFastBits>;
  // The code-length code, of codes of up to 7 bits: all read from its table.
  using LengthCode = CodeOf<7>;
  struct Fixed {
    Code lit, dist;
    Fixed() {
      std::array<std::uint8_t, 288> l{};
      for (unsigned s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      lit.build(l.data(), 288);
      l.fill(5);
      dist.build(l.data(), 32);  // 30 and 31 complete the code and are refused when read
    }
  };
  static const Fixed& fixed() {
    static const Fixed f;
    return f;
  }

  std::uint32_t take(unsigned n) {
    if (held_ < n) refill();
    const std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // One symbol of `c`, at least 15 bits held.
  template <unsigned FastBits>
  unsigned decode(const CodeOf<FastBits>& c) {
    const std::uint16_t e = c.fast[peek(FastBits)];
    if ((e & 15) != 0) {
      drop(e & 15);
      return (e >> 4) & 0x1FF;
    }
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= static_cast<int>((bits_ >> (len - 1)) & 1u);
      const int n = c.count[len];
      if (code - n < first) {
        drop(len);
        return c.symbol[static_cast<std::size_t>(index + (code - first))];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return 0xFFFF;  // not reached for a complete code
  }

  bool stored() {
    drop(held_ & 7);
    // The whole bytes held go back to the data.
    const std::size_t back = held_ / 8;
    if (back < padded_) return false;
    p_ -= back - padded_;
    bits_ = 0;
    held_ = 0;
    padded_ = 0;
    if (end_ - p_ < 4) return false;
    const unsigned len = p_[0] | p_[1] << 8, nlen = p_[2] | p_[3] << 8;
    if (len != (~nlen & 0xFFFF)) return false;
    p_ += 4;
    if (static_cast<std::size_t>(end_ - p_) < len) return false;
    p_ += len;
    return true;
  }

  bool dynamic_codes(bool last) {
    const unsigned nlit = take(5) + 257, ndist = take(5) + 1, ncode = take(4) + 4;
    if (nlit > 286 || ndist > 30) return false;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> pre{};
    for (unsigned i = 0; i < ncode; ++i) pre[kOrder[i]] = static_cast<std::uint8_t>(take(3));
    LengthCode pre_code;
    if (!pre_code.build(pre.data(), 19)) return false;
    std::array<std::uint8_t, 286 + 30> lens{};
    const unsigned n = nlit + ndist;
    for (unsigned i = 0; i < n;) {
      refill();
      if (past_end()) return false;
      const unsigned sym = decode(pre_code);
      if (sym < 16) {
        lens[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      unsigned repeat = 0;
      if (sym == 16) {
        if (i == 0) return false;
        value = lens[i - 1];
        repeat = 3 + take(2);
      } else if (sym == 17) {
        repeat = 3 + take(3);
      } else {
        repeat = 11 + take(7);
      }
      if (repeat > n - i) return false;
      std::fill_n(lens.begin() + i, repeat, value);
      i += repeat;
    }
    if (lens[256] == 0) return false;
    // The last block's codes are only checked: its symbols are not read.
    if (last) {
      std::array<std::uint16_t, 16> count;
      return Code::complete(lens.data(), nlit, count) && Code::complete(lens.data() + nlit, ndist, count);
    }
    return lit_.build(lens.data(), nlit) && dist_.build(lens.data() + nlit, ndist);
  }

  static constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

  // The symbols of a block as `symbols` reads them, while 8 bytes of data
  // are left to refill from: the bits are held in locals, with no padding
  // to count. 1 at the end of the block, 0 for a reserved symbol, -1 where
  // `symbols` goes on (near the end of the data, or a code longer than
  // kFastBits bits, which it reads by counting).
  int symbols_in_data(const Code& lit, const Code& dist) {
    if constexpr (std::endian::native != std::endian::little) return -1;
    std::uint64_t bits = bits_;
    unsigned held = held_;
    const std::uint8_t* p = p_;
    int result = -1;
    while (end_ - p >= 8) {
      if (held < 48) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        bits |= w << held;
        p += (63 - held) >> 3;
        held |= 56;
      }
      for (int k = 0; k < 4; ++k) {
        const std::uint16_t e = lit.fast[bits & ((1u << kFastBits) - 1)];
        if ((e & kNotLiteral) != 0) break;
        bits >>= e & 15;
        held -= e & 15;
      }
      if (held < 48) continue;
      const std::uint16_t e = lit.fast[bits & ((1u << kFastBits) - 1)];
      if ((e & 15) == 0) break;
      bits >>= e & 15;
      held -= e & 15;
      const unsigned sym = (e >> 4) & 0x1FF;
      if (sym < 256) continue;
      if (sym == 256) {
        result = 1;
        break;
      }
      if (sym > 285) {
        result = 0;
        break;
      }
      bits >>= kLenExtra[sym - 257];
      held -= kLenExtra[sym - 257];
      bits_ = bits;
      held_ = held;
      const unsigned d = decode(dist);
      bits = bits_;
      held = held_;
      if (d >= 30) {
        result = 0;
        break;
      }
      bits >>= kDistExtra[d];
      held -= kDistExtra[d];
    }
    bits_ = bits;
    held_ = held;
    p_ = p;
    return result;
  }

  // Reads a block's symbols to its end: false for a reserved symbol.
  bool symbols(const Code& lit, const Code& dist) {
    for (;;) {
      if (end_ - p_ >= 8) {
        const int fast = symbols_in_data(lit, dist);
        if (fast >= 0) return fast == 1;
      }
      // One length and distance take at most 48 bits.
      if (held_ < 48) {
        refill();
        if (past_end()) return false;
      }
      // Up to four literals of at most kFastBits bits each, then the
      // symbol after them if the bits for it are still held.
      for (int k = 0; k < 4; ++k) {
        const std::uint16_t e = lit.fast[peek(kFastBits)];
        if ((e & kNotLiteral) != 0) break;
        drop(e & 15);
      }
      if (held_ < 48) continue;
      const unsigned sym = decode(lit);
      if (sym < 256) continue;
      if (sym == 256) return true;
      if (sym > 285) return false;
      drop(kLenExtra[sym - 257]);
      const unsigned d = decode(dist);
      if (d >= 30) return false;
      drop(kDistExtra[d]);
    }
  }

  Code lit_, dist_;
};

// The fixed codes by their first bits as they come (first bit lowest):
// nine bits give the length or literal symbol (symbol << 4 | code
// length), five the distance symbol.
struct FixedTables {
  std::array<std::uint16_t, 512> lit{};
  std::array<std::uint8_t, 32> dist{};
};
constexpr std::uint32_t reversed(std::uint32_t c, unsigned len) {
  std::uint32_t r = 0;
  for (unsigned b = 0; b < len; ++b) r |= ((c >> b) & 1u) << (len - 1 - b);
  return r;
}
constexpr FixedTables kFixedTables = [] {
  FixedTables t;
  for (unsigned s = 0; s < 288; ++s) {
    const unsigned len = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    const std::uint32_t code = s < 144 ? 0x30 + s : s < 256 ? 0x190 + s - 144 : s < 280 ? s - 256 : 0xC0 + s - 280;
    for (std::uint32_t i = reversed(code, len); i < 512; i += 1u << len)
      t.lit[i] = static_cast<std::uint16_t>(s << 4 | len);
  }
  for (unsigned d = 0; d < 32; ++d) t.dist[reversed(d, 5)] = static_cast<std::uint8_t>(d);
  return t;
}();

// Deflate data whose blocks use the fixed codes, inflated and checked in
// one pass: a page deflated that way (most small pages are) is read here
// rather than by libdeflate and then walked again for the symbols zlib
// refuses. The fixed codes are known, so their tables are built at compile
// time. `Done` only for data that zlib inflates whole to the bytes left in
// `out`, the check value after it matching; `Other` where a block of
// another kind comes, for the other ways to read; `Refused` for data that
// zlib does not inflate whole within `most` bytes (a reserved symbol, a
// distance past the start, data or check value cut short or not matching,
// too many bytes), which only the step-by-step way reads as zlib does.
class FixedInflater : BitWindow {
 public:
  enum class Result { Done, Other, Refused };

  FixedInflater(std::span<const std::uint8_t> data, Buffer& out) : BitWindow(data), start_(data.data()), out_(out) {}

  // Inflates into a room of `room` bytes, grown up to `most` as needed.
  Result inflate(std::uint64_t room, std::uint64_t most) {
    out_.resize_within(0);
    out_.reserve(static_cast<std::size_t>(room));
    std::uint8_t* o = out_.data();
    std::size_t cap = static_cast<std::size_t>(room);  // at most the buffer's capacity
    std::size_t pos = 0;
    bool last = false;
    while (!last) {
      refill();
      last = (bits_ & 1u) != 0;
      if (((bits_ >> 1) & 3u) != 1) return past_end() ? Result::Refused : Result::Other;
      drop(3);
      for (;;) {
        // A length, its extra bits, a distance and its extra bits take at
        // most 9 + 5 + 5 + 13 bits.
        if (held_ < 32) refill();
        const std::uint16_t e = kFixedTables.lit[bits_ & 511u];
        drop(e & 15u);
        const unsigned sym = e >> 4;
        if (sym < 256) {
          if (pos == cap) {
            grow(o, cap, pos, 1, most);
            if (pos == cap) return Result::Refused;
          }
          o[pos++] = static_cast<std::uint8_t>(sym);
          continue;
        }
        if (sym == 256) break;
        if (sym > 285) return Result::Refused;
        const unsigned l = sym - 257;
        const std::size_t length = kLenBase[l] + peek(kLenExtra[l]);
        drop(kLenExtra[l]);
        const unsigned d = kFixedTables.dist[bits_ & 31u];
        drop(5);
        if (d >= 30) return Result::Refused;
        const std::size_t dist = kDistBase[d] + peek(kDistExtra[d]);
        drop(kDistExtra[d]);
        if (dist > pos) return Result::Refused;
        // Room for the copy and the up to 7 bytes that copying eight at a
        // time writes past it; near `most`, the copy is made byte by byte.
        if (cap - pos < length + 8) {
          grow(o, cap, pos, length + 8, most);
          if (cap - pos < length) return Result::Refused;
          if (cap - pos < length + 8) {
            for (std::size_t k = 0; k < length; ++k, ++pos) o[pos] = o[pos - dist];
            continue;
          }
        }
        std::uint8_t* dst = o + pos;
        const std::uint8_t* src = dst - dist;
        if (dist >= 8) {
          // Eight bytes at a time: each source byte, eight or more back,
          // was written before it is read.
          for (std::size_t k = 0; k < length; k += 8) {
            std::uint64_t w;
            std::memcpy(&w, src + k, 8);
            std::memcpy(dst + k, &w, 8);
          }
        } else if (dist == 1) {
          std::memset(dst, src[0], length);
        } else {
          // The `dist` bytes repeat: eight of them, starting at a multiple
          // of `dist`, are written at every multiple of `dist` that steps
          // at most eight bytes.
          std::uint8_t pattern[8];
          for (std::size_t k = 0; k < dist; ++k) pattern[k] = src[k];
          for (std::size_t k = dist; k < 8; ++k) pattern[k] = pattern[k - dist];
          std::uint64_t w;
          std::memcpy(&w, pattern, 8);
          const std::size_t step = 8 - 8 % dist;
          for (std::size_t k = 0; k < length; k += step) std::memcpy(dst + k, &w, 8);
        }
        pos += length;
      }
      if (past_end()) return Result::Refused;
    }
    // The check value starts at the byte after the last bit of the data;
    // the bits held past it are whole bytes, some of them padding.
    const std::size_t used = static_cast<std::size_t>(p_ - start_) + padded_ - held_ / 8;
    if (static_cast<std::size_t>(end_ - start_) - used < 4) return Result::Refused;
    const std::uint8_t* c = start_ + used;
    const std::uint32_t stored = std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
    if (adler_update(1, o, pos) != stored) return Result::Refused;
    out_.resize_within(pos);
    return Result::Done;
  }

 private:
  static constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                  33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

  // Grows the room towards `more` bytes past `pos` (its bytes kept), by
  // doubling at least, as far as `most`.
  void grow(std::uint8_t*& o, std::size_t& cap, std::size_t pos, std::size_t more, std::uint64_t most) {
    if (cap >= most) return;
    const std::uint64_t want =
        std::min<std::uint64_t>(most, std::max<std::uint64_t>(2 * std::uint64_t{cap}, std::uint64_t{pos} + more));
    out_.resize_within(pos);
    out_.reserve(static_cast<std::size_t>(want));
    o = out_.data();
    cap = static_cast<std::size_t>(want);
  }
  const std::uint8_t* start_;
  Buffer& out_;
};

// The room a one-call inflation of `in` stored bytes starts with, into a
// buffer of `capacity` bytes: the step-by-step path's first one, or the
// buffer's own where larger; and the most it doubles to, where that path
// stops doubling.
struct OneCallRooms {
  std::uint64_t room = 0;
  std::uint64_t most = 0;
};
OneCallRooms one_call_rooms(std::size_t in, std::uint64_t limit, std::size_t capacity) {
  const std::uint64_t guess = in > (UINT64_MAX - kFirstRoom) / kGuessRatio ? UINT64_MAX : kFirstRoom + in * kGuessRatio;
  const std::uint64_t most = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(kMostDoubled, capacity));
  return {std::min(most, std::max<std::uint64_t>(capacity, std::min<std::uint64_t>(guess, kMostDoubled))), most};
}

// A zlib stream whose data starts with a block of the fixed codes, read in
// one pass; `Other` for any other stream.
FixedInflater::Result inflate_fixed(std::span<const std::uint8_t> input, std::uint64_t room, std::uint64_t most,
                                    Buffer& out) {
  std::size_t start = 0;
  if (input.size() <= 2 || read_header(input, start) != Z_OK || ((input[2] >> 1) & 3u) != 1)
    return FixedInflater::Result::Other;
  return FixedInflater(input.subspan(2), out).inflate(room, most);
}

// libdeflate's decompressor of this thread (about 11 KiB), made on first use
// and kept: it holds no state from one stream to the next.
struct FastDecompressor {
  libdeflate_decompressor* d = nullptr;
  bool tried = false;
  FastDecompressor() = default;
  ~FastDecompressor() {
    if (d != nullptr) libdeflate_free_decompressor(d);
  }
  FastDecompressor(const FastDecompressor&) = delete;
  FastDecompressor& operator=(const FastDecompressor&) = delete;
};

thread_local FastDecompressor t_dgn_fast_inflate;

// Inflates a stream that ends within the room in one call: true when it
// did and zlib reads its data the same way, the bytes of `out` then being
// the whole stream's (the check value was read and matched). False
// for anything else, whatever libdeflate left in `out`: too little room,
// the limit, a dictionary, damaged or cut-short data. The room starts as
// the step-by-step path's first one, or the buffer's own where larger,
// and doubles while it is too small, up to where that path stops doubling.
bool inflate_whole(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  FastDecompressor& f = t_dgn_fast_inflate;
  if (f.d == nullptr) {
    if (f.tried) return false;
    f.tried = true;
    f.d = libdeflate_alloc_decompressor();
    if (f.d == nullptr) return false;
  }
  auto [room, most] = one_call_rooms(input.size(), limit, out.capacity());
  if (room == 0) return false;
  if (const auto fixed = inflate_fixed(input, room, most, out); fixed != FixedInflater::Result::Other)
    return fixed == FixedInflater::Result::Done;
  // Where the buffer must grow anyway, it grows to what the pages of real
  // files inflate to (up to 30 times their size, up to the 1 MiB a reader
  // keeps) at once: a room too small is inflated into in vain and then
  // taken fresh again, and room never written is never faulted in.
  if (room > out.capacity()) {
    constexpr std::uint64_t kWideRatio = 32;
    constexpr std::uint64_t kWideMost = std::uint64_t{1} << 20;
    const std::uint64_t wide =
        input.size() >= kWideMost / kWideRatio ? kWideMost : kFirstRoom + std::uint64_t{input.size()} * kWideRatio;
    room = std::max(room, std::min(most, std::min(kWideMost, wide)));
  }
  for (;;) {
    out.resize_within(0);  // nothing to keep while the room grows
    out.reserve(static_cast<std::size_t>(room));
    std::size_t used = 0, got = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress_ex(f.d, input.data(), input.size(), out.data(),
                                                               static_cast<std::size_t>(room), &used, &got);
    if (rc == LIBDEFLATE_SUCCESS) {
      // The header as zlib reads it, two bytes before the data, and the
      // four of the check value after it.
      std::size_t start = 0;
      if (read_header(input, start) != Z_OK || start != 2 || used < 6) return false;
      if (!DeflateCheck(input.subspan(2, used - 6)).zlib_reads()) return false;
      out.resize_within(got);
      return true;
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) return false;
    room = std::min(most, 2 * room);
  }
}

}  // namespace

void Buffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // Not zeroed: every byte is written before it is read.
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  // The bytes held are copied to the front of a large room: those pages are
  // faulted in by one call rather than one fault each. The rest is left to
  // fault as the stream fills it: it may end anywhere there, and pages
  // never written would raise the peak.
  if (n >= kFaultInFrom && size_ != 0) velmox_core::memory::prefault(grown.get(), size_);
  if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = n;
}

namespace {

// Whether the last stream of at least kJudgedFrom bytes this thread
// inflated was mostly literals.
thread_local bool t_dense = false;

}  // namespace

Outcome inflate_into(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  // Data of mostly literals (a page deflated at a low level inflates to a
  // few times its size) takes the check about as long as libdeflate takes to
  // inflate it, together longer than zlib alone: such a stream is left to
  // zlib, judged by the last stream this thread inflated, as the pages of a
  // file come alike. Either way gives the same bytes and outcome.
  constexpr std::uint64_t kFewLiterals = 3;
  constexpr std::size_t kJudgedFrom = 4096;  // smaller streams say little of the next
  Outcome r = t_dense ? inflate_into_by_steps(input, limit, out) : inflate_into_at_once(input, limit, out);
  if (r.complete && input.size() >= kJudgedFrom) t_dense = out.size() < kFewLiterals * input.size();
  return r;
}

Outcome inflate_into_at_once(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  if (inflate_whole(input, limit, out)) return Outcome{.problem = std::nullopt, .complete = true, .exceeded = false};
  return inflate_into_by_steps(input, limit, out);
}

Outcome inflate_into_by_steps(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  Outcome r;
  out.resize_within(0);
  Stream* state = fresh_stream();
  if (state == nullptr) {
    r.problem = "zlib: deflate decompression error";
    return r;
  }
  Stream& s = *state;
  std::size_t consumed = 0;
  if (const int head = read_header(input, consumed); head != Z_OK) {
    r.problem = head == Z_BUF_ERROR ? "zlib stream is truncated" : failure(head);
    return r;
  }
  std::uint32_t adler = 1;
  const std::uint64_t guess =
      input.size() > (UINT64_MAX - kFirstRoom) / kGuessRatio ? UINT64_MAX : kFirstRoom + input.size() * kGuessRatio;
  const std::uint64_t most_doubled = std::min<std::uint64_t>(limit, kMostDoubled);
  // The room handed to zlib grows by the same steps whatever room the buffer
  // already has: where a damaged stream stops, the output of the failing
  // step is dropped, so what is kept of it must depend on the stream alone.
  std::size_t room = static_cast<std::size_t>(std::min(most_doubled, guess));
  out.reserve(room);
  std::size_t wrote = 0, got = 0;
  int rc = Z_OK;
  // Inflated in place, the room doubling when full up to `most_doubled`.
  for (;;) {
    if (wrote == room) {
      if (wrote >= most_doubled) break;
      // Straight to the most when one more doubling would pass it, so that
      // the room is not grown again by a little at the end.
      const std::uint64_t doubled = std::max<std::uint64_t>(kFirstRoom, 2 * std::uint64_t{wrote});
      const std::uint64_t grown = 2 * doubled > most_doubled ? most_doubled : doubled;
      out.resize_within(wrote);  // the bytes kept while the room grows
      out.reserve(static_cast<std::size_t>(grown));  // exactly this room, not double of it
      room = static_cast<std::size_t>(grown);
    }
    rc = step(s, input, consumed, out.data() + wrote, room - wrote, got);
    if (rc == Z_STREAM_END) {
      // The step that ends the data reads the check value as well: on a
      // mismatch its output is dropped, and a value cut short leaves the
      // stream truncated.
      adler = adler_update(adler, out.data() + wrote, got);
      rc = check_end(input, consumed, adler);
      if (rc == Z_OK) rc = Z_STREAM_END;
      if (rc == Z_BUF_ERROR) {
        out.resize_within(wrote + got);
        r.problem = "zlib stream is truncated";
        return r;
      }
    }
    if (failed(rc)) {
      out.resize_within(wrote);
      r.problem = failure(rc);
      return r;
    }
    if (rc != Z_STREAM_END) adler = adler_update(adler, out.data() + wrote, got);
    wrote += got;
    if (rc == Z_STREAM_END) {
      out.resize_within(wrote);
      r.complete = true;
      return r;
    }
    if (rc == Z_BUF_ERROR && got == 0) {
      out.resize_within(wrote);
      r.problem = "zlib stream is truncated";
      return r;
    }
  }
  out.resize_within(wrote);
  // The room is full at the limit or at the most it doubles to: the rest is
  // counted through the scratch buffer, then kept only if within the limit.
  std::array<std::uint8_t, kScratch> scratch;
  std::uint64_t total = wrote;
  for (;;) {
    rc = step(s, input, consumed, scratch.data(), scratch.size(), got);
    adler = adler_update(adler, scratch.data(), got);
    bool cut_short = false;
    if (rc == Z_STREAM_END) {
      rc = check_end(input, consumed, adler);
      cut_short = rc == Z_BUF_ERROR;
      rc = rc == Z_OK ? Z_STREAM_END : rc == Z_BUF_ERROR ? Z_OK : rc;
    }
    if (failed(rc)) {
      r.problem = failure(rc);
      break;
    }
    total += got;
    if (total > limit) {
      r.problem = exceeds(limit);
      r.exceeded = true;
      return r;
    }
    if (cut_short) {
      r.problem = "zlib stream is truncated";
      break;
    }
    if (rc == Z_STREAM_END) {
      r.complete = true;
      break;
    }
    if (rc == Z_BUF_ERROR && got == 0) {
      r.problem = "zlib stream is truncated";
      break;
    }
  }
  if (total > wrote) {
    // Held once, in room of its size only.
    out.release();
    first_bytes(input, static_cast<std::size_t>(total), out);
  }
  return r;
}

bool inflate_into_fixed_codes(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  const auto [room, most] = one_call_rooms(input.size(), limit, out.capacity());
  return room != 0 && inflate_fixed(input, room, most, out) == FixedInflater::Result::Done;
}

std::uint32_t adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
  return adler_update(adler, bytes.data(), bytes.size());
}

Inflated inflate(std::span<const std::uint8_t> input, std::uint64_t limit) {
  Buffer room;
  Outcome o = inflate_into(input, limit, room);
  Inflated r;
  r.data.assign(room.bytes().begin(), room.bytes().end());
  r.problem = std::move(o.problem);
  r.complete = o.complete;
  r.exceeded = o.exceeded;
  return r;
}

}  // namespace velmox_dgn::zlib
