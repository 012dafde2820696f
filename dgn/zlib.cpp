// Bounded inflation: one pass of our own where the stream inflates whole
// within a room as zlib inflates it, else the platform zlib step by step.
#include "dgn/zlib.h"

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
// The one pass starts with a room for what the largest real pages inflate
// to (up to 16 times their stored bytes), as far as 1 MiB or the room
// above: a room grown copies what it holds into fresh memory, while room
// never written is never faulted in.
constexpr std::uint64_t kOnePassRatio = 16;
constexpr std::uint64_t kOnePassFirstMost = std::uint64_t{1} << 20;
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

// The sums over the whole 32-byte blocks of `n` bytes at `pp` where the
// processor has AVX2 (`pp` and `n` then moved past them), for the rest to be
// summed as below. Per block of 32 bytes: s1 gains the bytes' sum and s2
// gains 32 times the s1 before the block plus the bytes weighted 32 down to
// 1. The blocks go two at a time where they can, as one of 64 bytes.
__attribute__((target("avx2"))) void adler_blocks_avx2(std::uint64_t& s1, std::uint64_t& s2,
                                                        const std::uint8_t*& pp, std::size_t& n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i weights_hi = _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                                              46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
  const std::uint8_t* p = pp;
  std::size_t left = n;
  // Runs of at most 512 blocks of 64 bytes: no 32-bit lane can overflow
  // (the sums before each block stay under 512 * 512 / 2 * 4080).
  constexpr std::size_t kRunWide = 512;
  while (left >= 64) {
    std::size_t blocks = std::min(left / 64, kRunWide);
    left -= blocks * 64;
    const std::uint64_t start = s1 * blocks;
    __m256i before = zero, sums = zero, weighted = zero;
    do {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      before = _mm256_add_epi32(before, sums);
      sums = _mm256_add_epi32(sums, _mm256_add_epi32(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
      // Bytes times weights of at most 64, in pairs: at most 32385 per pair.
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights_hi), ones));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones));
      p += 64;
    } while (--blocks != 0);
    s2 = (s2 + 64 * (start + lanes_avx2(before)) + lanes_avx2(weighted)) % kAdlerBase;
    s1 = (s1 + lanes_avx2(sums)) % kAdlerBase;
  }
  if (left >= 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // Bytes times weights of at most 32, in pairs: at most 16065 per pair.
    const __m256i w = _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones);
    s2 = (s2 + 32 * s1 + lanes_avx2(w)) % kAdlerBase;
    s1 = (s1 + lanes_avx2(_mm256_sad_epu8(b, zero))) % kAdlerBase;
    p += 32;
    left -= 32;
  }
  pp = p;
  n = left;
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

// Deflate data read a bit at a time, first bit lowest, as 64 bits held
// ahead; past its end the data reads as zero bits, and `padded_` counts the
// bytes so made up.
struct BitWindow {
  explicit BitWindow(std::span<const std::uint8_t> data) : p_(data.data()), end_(data.data() + data.size()) {}

  // At least 56 bits held, zeros past the end of the data.
  void refill() {
    if (held_ >= 56) return;
    if (end_ - p_ >= 8) {
      bits_ |= load64(p_) << held_;
      p_ += (63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    // Fewer than eight bytes left: as many as take the bits held past 56,
    // those of the data first, then zero bytes.
    const unsigned want = (64 - held_) >> 3;
    const unsigned real = static_cast<unsigned>(std::min<std::ptrdiff_t>(want, end_ - p_));
    for (unsigned k = 0; k < real; ++k, held_ += 8) bits_ |= std::uint64_t{p_[k]} << held_;
    p_ += real;
    if (real < want) {
      if (held_ < 64) bits_ &= (std::uint64_t{1} << held_) - 1;
      padded_ += want - real;
      held_ += 8 * (want - real);
    }
  }
  // Bits were taken from past the end of the data.
  bool past_end() const { return padded_ * 8 > held_; }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bits_ >>= n;
    held_ -= n;
  }
  std::uint32_t take(unsigned n) {
    if (held_ < n) refill();
    const std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // Eight bytes at `p`, the first lowest.
  static std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned held_ = 0;
  std::size_t padded_ = 0;
};

// The decoding tables of a block's codes, looked up by the next bits of the
// data as they come (first bit lowest). An entry gives in one load what a
// code means and how many bits it takes:
//   bits 0-7    the bits of the code (for a link: the bits that index its
//               second-level table)
//   bits 8-11   the extra bits after the code, for a length or distance
//   bits 12-15  kBad, kLink, kEnd, kLiteral
//   bits 16-31  the literal, the base length or distance, or where a link's
//               table starts
// Codes longer than the first level's bits go through a link to a table of
// the rest of their bits, as wide as the longest code under that link.
// A first-level length code whose extra bits fit in the first level with
// it has an entry for each value of them: the length itself, the code and
// its extra bits taken as one, no extra bits left (bits 8-15 zero). The
// loop then reads most lengths by one lookup.
namespace tables {

constexpr std::uint32_t kBad = 1u << 12;  // a code zlib refuses: a reserved symbol, or none at all
constexpr std::uint32_t kLink = 1u << 13;
constexpr std::uint32_t kEnd = 1u << 14;
constexpr std::uint32_t kLiteral = 1u << 15;
// Anything but a length read whole: extra bits left, a link, the end, refused.
constexpr std::uint32_t kNotWholeLength = 0x7F00;

constexpr unsigned kLitBits = 11;
constexpr unsigned kDistBits = 8;
// A complete code whose longest code under a link is s bits past the first
// level has at least s + 1 codes there: 286 codes fill at most 286 * 16 / 5
// second-level entries past 11 bits, 30 at most 30 * 128 / 8 past 8.
constexpr std::size_t kLitSize = (std::size_t{1} << kLitBits) + 1024;
constexpr std::size_t kDistSize = (std::size_t{1} << kDistBits) + 512;

constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The low `n` bits of `bits`, for n up to 15: one instruction where the
// processor has BMI2, rather than a mask loaded from a table.
[[gnu::always_inline]] inline std::uint32_t low_bits(std::uint64_t bits, std::uint32_t n) {
  return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
}

constexpr std::array<std::uint8_t, 256> kReversedByte = [] {
  std::array<std::uint8_t, 256> r{};
  for (unsigned i = 0; i < 256; ++i)
    for (unsigned b = 0; b < 8; ++b) r[i] = static_cast<std::uint8_t>(r[i] | ((i >> b) & 1u) << (7 - b));
  return r;
}();
// The `len` bits of `code` in the order they come, first bit highest.
constexpr std::uint32_t reversed(std::uint32_t code, unsigned len) {
  const std::uint32_t r16 = std::uint32_t{kReversedByte[code & 0xFF]} << 8 | kReversedByte[(code >> 8) & 0xFF];
  return r16 >> (16 - len);
}

// The meaning of literal/length symbol `sym` of a `len`-bit code.
constexpr std::uint32_t lit_entry(unsigned sym, unsigned len) {
  if (sym < 256) return sym << 16 | kLiteral | len;
  if (sym == 256) return kEnd | len;
  if (sym > 285) return kBad;
  const unsigned l = sym - 257;
  return std::uint32_t{kLenBase[l]} << 16 | std::uint32_t{kLenExtra[l]} << 8 | len;
}
// The meaning of distance symbol `sym` of a `len`-bit code.
constexpr std::uint32_t dist_entry(unsigned sym, unsigned len) {
  if (sym > 29) return kBad;
  return std::uint32_t{kDistBase[sym]} << 16 | std::uint32_t{kDistExtra[sym]} << 8 | len;
}

// Which sets of code lengths are taken: a complete code always; an
// incomplete one as zlib takes it, only for a literal/length code of one
// one-bit code or a distance code of at most one one-bit code (whose
// missing codes are refused where read). Over-subscribed lengths never.
enum class Kind { Literal, Distance };
constexpr bool taken(const std::uint8_t* lens, unsigned n, Kind kind, std::array<std::uint16_t, 16>& count,
                     bool& complete) {
  count.fill(0);
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  count[0] = 0;
  int left = 1;
  unsigned longest = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    left = 2 * left - count[len];
    if (left < 0) return false;
    if (count[len] != 0) longest = len;
  }
  complete = left == 0;
  if (complete) return true;
  return kind == Kind::Literal ? longest == 1 : longest <= 1;
}

// Fills `table` (first level of `bits` bits, second-level tables after it,
// at most `size` entries) for the code of lengths `lens` of `n` symbols;
// false where zlib refuses the lengths. Also run at compile time, for the
// fixed codes.
template <std::size_t Size>
constexpr bool build(std::array<std::uint32_t, Size>& table, unsigned bits, const std::uint8_t* lens, unsigned n,
                     Kind kind) {
  std::array<std::uint16_t, 16> count;
  bool complete = false;
  if (!taken(lens, n, kind, count, complete)) return false;
  const std::uint32_t first = std::uint32_t{1} << bits;
  // Every entry of a complete code is written below; those an incomplete
  // one leaves are refused where read.
  if (!complete) std::fill_n(table.begin(), first, kBad);
  // The symbols in the order of their codes: by length, then by symbol.
  std::array<std::uint16_t, 16> offs{};
  for (unsigned len = 1; len < 15; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
  std::array<std::uint16_t, 288> sorted;
  for (unsigned s = 0; s < n; ++s)
    if (lens[s] != 0) sorted[offs[lens[s]]++] = static_cast<std::uint16_t>(s);
  const unsigned total = offs[15];
  const auto entry = [kind](unsigned sym, unsigned len) {
    return kind == Kind::Literal ? lit_entry(sym, len) : dist_entry(sym, len);
  };
  // Codes of at most `bits` bits fill every first-level entry they start.
  // For a complete code the table is built as wide as the codes so far,
  // then doubled (each entry of the first half copied to the second) for
  // the codes one bit longer: every entry is written once per width, and
  // the copies go many at a time. Entries left over from the copies are
  // those of longer codes, written below.
  std::uint32_t code = 0;
  unsigned i = 0, len = 1;
  // First-level length codes whose extra bits fit beside them: read whole.
  struct Whole {
    std::uint16_t sym;
    std::uint16_t at;  // the code's first-level index
    std::uint8_t len;
  };
  std::array<Whole, 29> whole;
  unsigned wholes = 0;
  const auto note_whole = [&](unsigned sym, std::uint32_t at, unsigned l) {
    if (kind != Kind::Literal || sym <= 256 || sym > 285) return;
    const unsigned x = kLenExtra[sym - 257];
    if (x != 0 && l + x <= bits)
      whole[wholes++] = {static_cast<std::uint16_t>(sym), static_cast<std::uint16_t>(at), static_cast<std::uint8_t>(l)};
  };
  if (complete) {
    table[0] = kBad;
    std::size_t wide = 1;
    for (; len <= bits; ++len) {
      if consteval {
        std::copy_n(table.data(), wide, table.data() + wide);
      } else {
        std::memcpy(table.data() + wide, table.data(), wide * sizeof(std::uint32_t));
      }
      wide *= 2;
      for (unsigned k = 0; k < count[len]; ++k, ++i, ++code) {
        const std::uint32_t at = reversed(code, len);
        table[at] = entry(sorted[i], len);
        note_whole(sorted[i], at, len);
      }
      code <<= 1;
    }
  } else {
    for (; len <= bits; ++len) {
      for (unsigned k = 0; k < count[len]; ++k, ++i, ++code) {
        const std::uint32_t e = entry(sorted[i], len);
        for (std::uint32_t at = reversed(code, len); at < first; at += 1u << len) table[at] = e;
        note_whole(sorted[i], reversed(code, len), len);
      }
      code <<= 1;
    }
  }
  // Each value of the extra bits, which follow the code first bit lowest,
  // at the entries that start with the code and then that value.
  for (unsigned w = 0; w < wholes; ++w) {
    const unsigned l = whole[w].len, x = kLenExtra[whole[w].sym - 257], base = kLenBase[whole[w].sym - 257];
    for (std::uint32_t v = 0; v < (1u << x); ++v) {
      const std::uint32_t e = (base + v) << 16 | (l + x);
      for (std::uint32_t at = whole[w].at | v << l; at < first; at += 1u << (l + x)) table[at] = e;
    }
  }
  // Longer codes, in runs of one first-level prefix: each run a table as
  // wide as its last (longest) code.
  std::array<std::uint32_t, 288> codes;
  std::array<std::uint8_t, 288> code_lens;
  unsigned m = 0;
  for (; len <= 15; ++len) {
    for (unsigned k = 0; k < count[len]; ++k, ++m, ++code) {
      codes[m] = code;
      code_lens[m] = static_cast<std::uint8_t>(len);
    }
    code <<= 1;
  }
  std::size_t next = first;
  for (unsigned a = 0; a < m;) {
    const std::uint32_t prefix = codes[a] >> (code_lens[a] - bits);
    unsigned b = a + 1;
    while (b < m && codes[b] >> (code_lens[b] - bits) == prefix) ++b;
    const unsigned wide = code_lens[b - 1] - bits;
    if (next + (std::size_t{1} << wide) > Size) return false;  // not reached for lengths taken
    table[reversed(prefix, bits)] = static_cast<std::uint32_t>(next) << 16 | kLink | wide;
    for (unsigned c = a; c < b; ++c) {
      const unsigned rest = code_lens[c] - bits;
      const std::uint32_t e = entry(sorted[i + c], rest);
      const std::uint32_t low = codes[c] & ((1u << rest) - 1);
      for (std::uint32_t at = reversed(low, rest); at < (1u << wide); at += 1u << rest) table[next + at] = e;
    }
    next += std::size_t{1} << wide;
    a = b;
  }
  (void)total;
  return true;
}

struct Codes {
  std::array<std::uint32_t, kLitSize> lit;
  std::array<std::uint32_t, kDistSize> dist;
};

// The fixed codes, built at compile time: distance symbols 30 and 31
// complete that code and are refused where read, as are length symbols 286
// and 287. Entries past the second-level tables are never read.
constexpr Codes kFixedCodes = [] {
  Codes f{};
  std::array<std::uint8_t, 288> l{};
  for (unsigned s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  build(f.lit, kLitBits, l.data(), 288, Kind::Literal);
  l.fill(5);
  build(f.dist, kDistBits, l.data(), 32, Kind::Distance);
  return f;
}();

}  // namespace tables

// Deflate data inflated and checked in one pass, block by block, each read
// as zlib reads it: stored blocks, the fixed codes, and codes of the
// block's own, taken or refused by zlib's rules as their tables are built.
// `Done` only for data that zlib inflates whole to the bytes left in `out`,
// the check value after it matching; `Refused` for anything zlib does not
// inflate whole within `most` bytes (a reserved block kind or symbol, code
// lengths it refuses, a distance past the start, data or check value cut
// short or not matching, too many bytes), which only the step-by-step way
// reads as zlib does, down to the bytes it keeps.
class Inflater : BitWindow {
 public:
  enum class Result { Done, Refused };

  Inflater(std::span<const std::uint8_t> data, Buffer& out) : BitWindow(data), start_(data.data()), out_(out) {}

  // Inflates into a room of `room` bytes, grown up to `most` as needed.
  Result inflate(std::uint64_t room, std::uint64_t most) {
    out_.resize_within(0);
    out_.reserve(static_cast<std::size_t>(room));
    o_ = out_.data();
    room_ = static_cast<std::size_t>(room);  // at most the buffer's capacity
    most_ = most;
    pos_ = 0;
    open(0);
    bool last = false;
    while (!last) {
      refill();
      last = (bits_ & 1u) != 0;
      const unsigned kind = (bits_ >> 1) & 3u;
      drop(3);
      bool ok = false;
      if (kind == 0) {
        ok = stored();
      } else if (kind == 1) {
        const tables::Codes& f = tables::kFixedCodes;
        ok = block(f.lit.data(), f.dist.data());
      } else if (kind == 2) {
        ok = own_codes() && block(codes_.lit.data(), codes_.dist.data());
      }
      if (!ok || past_end()) return Result::Refused;
    }
    // The check value starts at the byte after the last bit of the data;
    // the bits held past it are whole bytes, some of them padding.
    const std::size_t used = static_cast<std::size_t>(p_ - start_) + padded_ - held_ / 8;
    if (static_cast<std::size_t>(end_ - start_) - used < 4) return Result::Refused;
    const std::uint8_t* c = start_ + used;
    const std::uint32_t stored = std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
    if (adler_update(1, o_, pos_) != stored) return Result::Refused;
    out_.resize_within(pos_);
    return Result::Done;
  }

 private:
  // Room past a copy that `copy_match` may write into.
  static constexpr std::size_t kCopyPast = 32;
  // Room ahead that lets the loop below write a symbol without counting:
  // a copy of the longest length and what it may write past it.
  static constexpr std::size_t kRoomAhead = 258 + kCopyPast;
  // Data ahead that lets it refill twice per symbol without counting.
  static constexpr std::ptrdiff_t kDataAhead = 16;

  // Makes room for `more` bytes past `pos_`: the room is grown (its bytes
  // kept) where it is short of them, by doubling at least, as far as
  // `most_`; then the bytes are opened to the loops.
  void grow(std::size_t more) {
    if (room_ - pos_ < more && room_ < most_) {
      const std::uint64_t want =
          std::min<std::uint64_t>(most_, std::max<std::uint64_t>(2 * std::uint64_t{room_}, std::uint64_t{pos_} + more));
      out_.resize_within(pos_);
      out_.reserve(static_cast<std::size_t>(want));
      o_ = out_.data();
      room_ = static_cast<std::size_t>(want);
    }
    open(std::uint64_t{pos_} + more);
  }

  // Lets the loops write up to `need` bytes of the room, and past them up
  // to what the room already has in memory. Fresh memory is faulted in by
  // one call a step at a time ahead of the writes, each step as large as
  // what is in memory up to 64 KiB: a fault per page costs twice as much,
  // and a page stream may end anywhere in the step.
  void open(std::uint64_t need) {
    constexpr std::size_t kLeastStep = 4096;
    constexpr std::size_t kMostStep = std::size_t{64} << 10;
    const std::size_t touched = out_.touched();
    std::uint64_t to = std::max<std::uint64_t>(need, touched);
    if (need + kRoomAhead > touched)
      to = std::max<std::uint64_t>(to + kRoomAhead, touched + std::clamp(touched, kLeastStep, kMostStep));
    cap_ = static_cast<std::size_t>(std::min<std::uint64_t>(to, room_));
    out_.touch(cap_);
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
    if (cap_ - pos_ < len) {
      grow(len);
      if (cap_ - pos_ < len) return false;
    }
    std::memcpy(o_ + pos_, p_, len);
    pos_ += len;
    p_ += len;
    return true;
  }

  // The block's own codes into `codes_`: false where zlib refuses them.
  bool own_codes() {
    const unsigned nlit = take(5) + 257, ndist = take(5) + 1, ncode = take(4) + 4;
    if (nlit > 286 || ndist > 30) return false;
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> pre{};
    for (unsigned i = 0; i < ncode; ++i) pre[kOrder[i]] = static_cast<std::uint8_t>(take(3));
    // The code-length code must be complete; all its codes are at most 7 bits.
    std::array<std::uint16_t, 16> count;
    bool complete = false;
    if (!tables::taken(pre.data(), 19, tables::Kind::Literal, count, complete) || !complete) return false;
    std::array<std::uint16_t, 128> pre_table;  // symbol << 4 | length
    {
      std::uint32_t code = 0;
      for (unsigned len = 1; len <= 7; ++len) {
        for (unsigned s = 0; s < 19; ++s) {
          if (pre[s] != len) continue;
          const auto e = static_cast<std::uint16_t>(s << 4 | len);
          for (std::uint32_t at = tables::reversed(code, len); at < 128; at += 1u << len) pre_table[at] = e;
          ++code;
        }
        code <<= 1;
      }
    }
    std::array<std::uint8_t, 286 + 30> lens;
    const unsigned n = nlit + ndist;
    for (unsigned i = 0; i < n;) {
      refill();
      if (past_end()) return false;
      const std::uint16_t e = pre_table[bits_ & 127u];
      drop(e & 15u);
      const unsigned sym = e >> 4;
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
      std::memset(lens.data() + i, value, repeat);
      i += repeat;
    }
    if (past_end() || lens[256] == 0) return false;
    return tables::build(codes_.lit, tables::kLitBits, lens.data(), nlit, tables::Kind::Literal) &&
           tables::build(codes_.dist, tables::kDistBits, lens.data() + nlit, ndist, tables::Kind::Distance);
  }

  // 16 bytes from `src` to `dst`, loaded whole before they are stored.
  [[gnu::always_inline]] static inline void copy16(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint8_t chunk[16];
    std::memcpy(chunk, src, 16);
    std::memcpy(dst, chunk, 16);
  }

  // Copies `length` bytes (at least 3) from `dist` back to `dst`, writing
  // less than kCopyPast bytes past them and at most 288 bytes in all: each
  // source byte is written before it is read.
  [[gnu::always_inline]] static inline void copy_match(std::uint8_t* dst, std::size_t dist, std::size_t length) {
    const std::uint8_t* src = dst - dist;
    std::uint8_t* const stop = dst + length;
    if (dist >= 16) {
      // The first 32 bytes without a test: most copies are no longer. The
      // second 16 are loaded after the first are stored, as they may be
      // among them.
      copy16(dst, src);
      copy16(dst + 16, src + 16);
      if (length > 32) {
        src += 32;
        dst += 32;
        do {
          copy16(dst, src);
          copy16(dst + 16, src + 16);
          src += 32;
          dst += 32;
        } while (dst < stop);
      }
    } else if (dist >= 8) {
      do {
        std::uint64_t w;
        std::memcpy(&w, src, 8);
        std::memcpy(dst, &w, 8);
        src += 8;
        dst += 8;
      } while (dst < stop);
    } else if (dist == 1) {
      std::uint8_t run[16];
      std::memset(run, *src, 16);
      do {
        std::memcpy(dst, run, 16);
        std::memcpy(dst + 16, run, 16);
        dst += 32;
      } while (dst < stop);
    } else {
      // The `dist` bytes repeat: eight of them, starting at a multiple of
      // `dist`, are written at every multiple of `dist` that steps at most
      // eight bytes.
      std::uint64_t w = 0;
      for (std::size_t k = 0; k < dist; ++k) w |= std::uint64_t{src[k]} << (8 * k);
      for (std::size_t have = dist; have < 8; have *= 2) w |= w << (8 * have);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      // 8 less 8 % dist, for dist 2 to 7.
      static constexpr std::uint8_t kStep[8] = {0, 0, 8, 6, 8, 5, 6, 7};
      const std::size_t step = kStep[dist];
      do {
        std::memcpy(dst, &w, 8);
        dst += step;
      } while (dst < stop);
    }
  }

  // The symbols of a block to its end: false for a symbol zlib refuses, a
  // distance past the start, or more bytes than `most_`.
  bool block(const std::uint32_t* lit, const std::uint32_t* dist) {
#if defined(VELMOX_ZLIB_AVX2)
    // Shifts by a count held anywhere, and no count register to load: the
    // loop is a few instructions a symbol shorter where the processor has
    // BMI2.
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) return symbols_bmi2(lit, dist);
#endif
    return symbols_plain(lit, dist);
  }
#if defined(VELMOX_ZLIB_AVX2)
  __attribute__((target("bmi2"))) bool symbols_bmi2(const std::uint32_t* lit, const std::uint32_t* dist) {
    return symbols<true>(lit, dist);
  }
#endif
  bool symbols_plain(const std::uint32_t* lit, const std::uint32_t* dist) { return symbols<false>(lit, dist); }

  // The low `n` bits of `bits` (n up to 15): one instruction with BMI2.
  template <bool Bmi2>
  [[gnu::always_inline]] static inline std::uint32_t extra_bits(std::uint64_t bits, std::uint32_t n) {
#if defined(VELMOX_ZLIB_AVX2)
    if constexpr (Bmi2) {
      std::uint32_t r;
      asm("bzhi %2, %1, %0" : "=r"(r) : "r"(static_cast<std::uint32_t>(bits)), "r"(n));
      return r;
    }
#endif
    return tables::low_bits(bits, n);
  }

  template <bool Bmi2>
  [[gnu::always_inline]] inline bool symbols(const std::uint32_t* lit, const std::uint32_t* dist) {
    using namespace tables;
    constexpr std::uint64_t kLitMask = (std::uint64_t{1} << kLitBits) - 1;
    constexpr std::uint64_t kDistMask = (std::uint64_t{1} << kDistBits) - 1;
    for (;;) {
      if (cap_ - pos_ < kRoomAhead) grow(kRoomAhead);
      if (end_ - p_ >= kDataAhead && cap_ - pos_ >= kRoomAhead) {
        // With data and room ahead, the bits are held in locals and each
        // symbol is read without a bound checked.
        std::uint64_t bits = bits_;
        unsigned held = held_;
        const std::uint8_t* p = p_;
        std::uint8_t* const o = o_;
        std::size_t pos = pos_;
        const std::size_t room_end = cap_ - kRoomAhead;
        const std::uint8_t* const data_end = end_ - kDataAhead;
        int done = 0;  // 1 at the end of the block, -1 where refused
        while (p <= data_end && pos <= room_end) {
          bits |= load64(p) << held;
          p += (held ^ 63) >> 3;  // held is at most 63
          held |= 56;
          // Up to three literals of the first level (at most 33 bits), then
          // the symbol after them with at least 23 bits left for it.
          std::uint32_t e = lit[bits & kLitMask];
          if (e & kLiteral) {
            bits >>= e & 0xFF;
            held -= e & 0xFF;
            o[pos++] = static_cast<std::uint8_t>(e >> 16);
            e = lit[bits & kLitMask];
            if (e & kLiteral) {
              bits >>= e & 0xFF;
              held -= e & 0xFF;
              o[pos++] = static_cast<std::uint8_t>(e >> 16);
              e = lit[bits & kLitMask];
              if (e & kLiteral) {
                bits >>= e & 0xFF;
                held -= e & 0xFF;
                o[pos++] = static_cast<std::uint8_t>(e >> 16);
                continue;
              }
            }
          }
          std::size_t length;
          if ((e & kNotWholeLength) == 0) [[likely]] {
            // A length read whole with its extra bits (at most 11 bits).
            bits >>= e & 0xFF;
            held -= e & 0xFF;
            length = e >> 16;
          } else {
            if (e & kLink) {
              bits >>= kLitBits;
              held -= kLitBits;
              e = lit[(e >> 16) + low_bits(bits, e & 15)];
              if (e & kLiteral) {
                bits >>= e & 0xFF;
                held -= e & 0xFF;
                o[pos++] = static_cast<std::uint8_t>(e >> 16);
                continue;
              }
            }
            if (e & (kEnd | kBad)) {
              if (e & kEnd) {
                bits >>= e & 0xFF;
                held -= e & 0xFF;
                done = 1;
              } else {
                done = -1;
              }
              break;
            }
            // A length: the code and its extra bits (at most 20 bits).
            bits >>= e & 0xFF;
            held -= e & 0xFF;
            length = (e >> 16) + low_bits(bits, (e >> 8) & 15);
            bits >>= (e >> 8) & 15;
            held -= (e >> 8) & 15;
          }
          // A distance takes at most 28 bits.
          if (held < 28) {
            bits |= load64(p) << held;
            p += (held ^ 63) >> 3;  // held is at most 63
            held |= 56;
          }
          e = dist[bits & kDistMask];
          if (e & (kLink | kBad)) [[unlikely]] {
            if (e & kLink) {
              bits >>= kDistBits;
              held -= kDistBits;
              e = dist[(e >> 16) + low_bits(bits, e & 15)];
            }
            if (e & kBad) {
              done = -1;
              break;
            }
          }
          bits >>= e & 0xFF;
          held -= e & 0xFF;
          const std::size_t d = (e >> 16) + extra_bits<Bmi2>(bits, (e >> 8) & 15);
          bits >>= (e >> 8) & 15;
          held -= (e >> 8) & 15;
          if (d > pos) {
            done = -1;
            break;
          }
          copy_match(o + pos, d, length);
          pos += length;
        }
        bits_ = bits;
        held_ = held;
        p_ = p;
        pos_ = pos;
        if (done != 0) return done == 1;
        continue;
      }
      // Near the end of the data or the room: one symbol, bounds checked.
      const int one = symbol(lit, dist);
      if (one != 0) return one == 1;
    }
  }

  // One symbol read with every bound checked: 1 at the end of the block,
  // -1 where refused, 0 to go on.
  int symbol(const std::uint32_t* lit, const std::uint32_t* dist) {
    using namespace tables;
    refill();
    std::uint32_t e = lit[peek(kLitBits)];
    if (e & kLink) {
      drop(kLitBits);
      e = lit[(e >> 16) + peek(e & 0xFF)];
    }
    if (e & kBad) return -1;
    drop(e & 0xFF);
    const std::size_t value = (e >> 16) + peek((e >> 8) & 15);
    drop((e >> 8) & 15);
    if (past_end()) return -1;
    if (e & kEnd) return 1;
    if (e & kLiteral) {
      if (pos_ == cap_) {
        grow(1);
        if (pos_ == cap_) return -1;
      }
      o_[pos_++] = static_cast<std::uint8_t>(value);
      return 0;
    }
    const std::size_t length = value;
    // At least 36 bits are still held: a distance takes at most 28.
    e = dist[peek(kDistBits)];
    if (e & kLink) {
      drop(kDistBits);
      e = dist[(e >> 16) + peek(e & 0xFF)];
    }
    if (e & kBad) return -1;
    drop(e & 0xFF);
    const std::size_t d = (e >> 16) + peek((e >> 8) & 15);
    drop((e >> 8) & 15);
    if (past_end() || d > pos_) return -1;
    if (cap_ - pos_ < length) {
      grow(length);
      if (cap_ - pos_ < length) return -1;
    }
    if (cap_ - pos_ >= length + kCopyPast) {
      copy_match(o_ + pos_, d, length);
      pos_ += length;
      return 0;
    }
    for (std::size_t k = 0; k < length; ++k, ++pos_) o_[pos_] = o_[pos_ - d];
    return 0;
  }

  const std::uint8_t* start_;
  Buffer& out_;
  std::uint8_t* o_ = nullptr;
  std::size_t cap_ = 0;   // what the loops may write up to: at most `room_`
  std::size_t room_ = 0;  // the room made, at most the buffer's capacity
  std::size_t pos_ = 0;
  std::uint64_t most_ = 0;
  tables::Codes codes_;
};

// The room a one-pass inflation of `in` stored bytes starts with, into a
// buffer of `capacity` bytes: one for the largest real pages, or the
// buffer's own where larger; and the most it grows to, where the
// step-by-step path stops doubling.
struct OnePassRooms {
  std::uint64_t room = 0;
  std::uint64_t most = 0;
};
OnePassRooms one_pass_rooms(std::size_t in, std::uint64_t limit, std::size_t capacity) {
  const std::uint64_t by_steps =
      in > (UINT64_MAX - kFirstRoom) / kGuessRatio ? UINT64_MAX : kFirstRoom + in * kGuessRatio;
  const std::uint64_t wide =
      in > (UINT64_MAX - kFirstRoom) / kOnePassRatio ? UINT64_MAX : kFirstRoom + in * kOnePassRatio;
  const std::uint64_t guess = std::max(by_steps, std::min(wide, kOnePassFirstMost));
  const std::uint64_t most = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(kMostDoubled, capacity));
  return {std::min(most, std::max<std::uint64_t>(capacity, std::min<std::uint64_t>(guess, kMostDoubled))), most};
}

// A zlib stream inflated in one pass: true where it inflated whole into
// `out`, its check value matching.
bool inflate_one_pass(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  const auto [room, most] = one_pass_rooms(input.size(), limit, out.capacity());
  std::size_t start = 0;
  if (room == 0 || read_header(input, start) != Z_OK) return false;
  return Inflater(input.subspan(start), out).inflate(room, most) == Inflater::Result::Done;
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
  touched_ = size_;
}

void Buffer::touch(std::size_t n) noexcept {
  if (n > capacity_) n = capacity_;
  if (n <= touched_) return;
  velmox_core::memory::prefault(data_.get() + touched_, n - touched_);
  touched_ = n;
}

Outcome inflate_into(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  if (inflate_one_pass(input, limit, out)) return Outcome{.problem = std::nullopt, .complete = true, .exceeded = false};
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

bool inflate_into_one_pass(std::span<const std::uint8_t> input, std::uint64_t limit, Buffer& out) {
  return inflate_one_pass(input, limit, out);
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
