// zlib's level 1 deflate (its deflate_fast with max_chain 4, nice_length 8,
// max_insert_length 4), its block cuts and its Huffman trees, made again
// over input held whole: the window is the input itself, read through a
// base pointer that moves by 32 KB where zlib slides its window, so that
// the positions, the hash chains and what they forget are zlib's. The hash
// tables hold positions from the start of the input, not of the window:
// zlib's slid entry is such a position less the window's base, or none when
// that is not above zero, so the move itself rewrites no table.
#include "dgn/writer/deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>  // _mm_cmpeq_epi8, _mm_movemask_epi8
#endif

namespace velmox_dgn::writer::deflate {

namespace {

constexpr unsigned kWindow = 32768;  // zlib's wsize for 15 window bits
constexpr unsigned kWindowMask = kWindow - 1;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWindow - kMinLookahead;  // farthest match
constexpr unsigned kHashSize = 1u << 15;                // memory level 8
constexpr unsigned kChain = 4;                          // level 1
constexpr unsigned kNice = 8;
constexpr unsigned kMaxInsert = 4;
constexpr unsigned kBlockSymbols = (1u << 14) - 1;  // a block is cut at this many
// Bytes past a block's own that its writing may touch: the bits held from
// the block before, its header bits and the eight-byte stores of the
// symbol loop.
constexpr std::size_t kBlockSlack = 64;

constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLCodes = 286;
constexpr int kDCodes = 30;
constexpr int kBLCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;
constexpr int kMaxBits = 15;
constexpr int kMaxBLBits = 7;
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;

constexpr std::uint8_t kExtraLength[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kExtraDist[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kExtraBL[kBLCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::uint8_t kBLOrder[kBLCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The low `len` bits of `code` (1 to 16 of them) in reverse order.
unsigned reversed(unsigned code, int len) {
  unsigned r = code & 0xFFFF;
  r = ((r & 0x5555) << 1) | ((r >> 1) & 0x5555);
  r = ((r & 0x3333) << 2) | ((r >> 2) & 0x3333);
  r = ((r & 0x0F0F) << 4) | ((r >> 4) & 0x0F0F);
  r = ((r & 0x00FF) << 8) | ((r >> 8) & 0x00FF);
  return r >> (16 - len);
}

// Codes from their lengths, shortest first and in symbol order within a
// length, each bit-reversed for the LSB-first bit stream.
void make_codes(std::uint16_t* code, const std::uint16_t* len, int max_code, const std::uint16_t* count) {
  unsigned next[kMaxBits + 1];
  unsigned c = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    c = (c + count[bits - 1]) << 1;
    next[bits] = c;
  }
  for (int n = 0; n <= max_code; ++n)
    if (len[n] != 0) code[n] = static_cast<std::uint16_t>(reversed(next[len[n]]++, len[n]));
}

// The fixed tables of the format: length and distance codes and their
// bases, and the fixed Huffman codes.
struct Fixed {
  std::uint8_t length_code[256];  // by match length - 3
  std::uint8_t dist_code[512];    // by distance - 1: below 256, then by 128s
  std::uint16_t base_length[29];
  std::uint16_t base_dist[kDCodes];
  std::uint16_t lcode[288], llen[288];
  std::uint16_t dcode[kDCodes], dlen[kDCodes];

  Fixed() {
    int length = 0, code = 0;
    for (; code < 28; ++code) {
      base_length[code] = static_cast<std::uint16_t>(length);
      for (int n = 0; n < (1 << kExtraLength[code]); ++n) length_code[length++] = static_cast<std::uint8_t>(code);
    }
    base_length[28] = 0;
    length_code[255] = 28;  // length 258 has a code of its own
    int dist = 0;
    for (code = 0; code < 16; ++code) {
      base_dist[code] = static_cast<std::uint16_t>(dist);
      for (int n = 0; n < (1 << kExtraDist[code]); ++n) dist_code[dist++] = static_cast<std::uint8_t>(code);
    }
    dist >>= 7;
    for (; code < kDCodes; ++code) {
      base_dist[code] = static_cast<std::uint16_t>(dist << 7);
      for (int n = 0; n < (1 << (kExtraDist[code] - 7)); ++n) dist_code[256 + dist++] = static_cast<std::uint8_t>(code);
    }
    std::uint16_t count[kMaxBits + 1] = {};
    for (int n = 0; n < 288; ++n) {
      llen[n] = n <= 143 ? 8 : n <= 255 ? 9 : n <= 279 ? 7 : 8;
      ++count[llen[n]];
    }
    make_codes(lcode, llen, 287, count);
    for (int n = 0; n < kDCodes; ++n) {
      dlen[n] = 5;
      dcode[n] = static_cast<std::uint16_t>(reversed(static_cast<unsigned>(n), 5));
    }
  }
  unsigned distance_code(unsigned dist) const { return dist < 256 ? dist_code[dist] : dist_code[256 + (dist >> 7)]; }
};

const Fixed& fixed() {
  static const Fixed f;
  return f;
}

inline unsigned hash_of(const std::uint8_t* p) {
  return ((unsigned{p[0]} << 10) ^ (unsigned{p[1]} << 5) ^ p[2]) & (kHashSize - 1);
}

// The bytes `scan` and `match` have in common from their start, at most `room`.
inline unsigned common(const std::uint8_t* scan, const std::uint8_t* match, unsigned room) {
  unsigned len = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: a mask of the bytes that differ.
  while (len + 16 <= room) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + len));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(match + len));
    const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) ^ 0xFFFFu;
    if (differ != 0) return len + static_cast<unsigned>(std::countr_zero(differ));
    len += 16;
  }
#endif
  while (len + 8 <= room) {
    std::uint64_t a, b;
    std::memcpy(&a, scan + len, 8);
    std::memcpy(&b, match + len, 8);
    if (const std::uint64_t x = a ^ b; x != 0) {
      if constexpr (std::endian::native == std::endian::little) return len + static_cast<unsigned>(std::countr_zero(x)) / 8;
      break;
    }
    len += 8;
  }
  while (len < room && scan[len] == match[len]) ++len;
  return len;
}

}  // namespace

struct Fast::State {
  // A Huffman tree as zlib builds it: leaves, then inner nodes from `elems`.
  struct Tree {
    std::uint32_t freq[kHeapSize];
    std::uint16_t len[kHeapSize];
    std::uint16_t dad[kHeapSize];
    std::uint16_t code[kHeapSize];
    int max_code = 0;
  };

  // Positions from the start of the input (`base` is that of the window);
  // one that is not above `base` is zlib's "none". A run starts its
  // positions at `next_base`, above every one an earlier run left in the
  // tables, so that those read as none without clearing 128 KB a run.
  std::uint32_t head[kHashSize];
  std::uint32_t prev[kWindow];
  std::uint32_t base = 0;
  std::uint32_t next_base = 0;
  bool primed = false;  // `head` holds positions (it starts unset)
  // A symbol in one word: the distance above bit 16 (0 for a literal), the
  // distance's code in bits 8 to 15, the literal or the length - 3 below.
  std::uint32_t syms[kBlockSymbols];
  unsigned sym_next = 0;
  Tree ltree, dtree, bltree;
  int heap[kHeapSize];
  int heap_len = 0, heap_max = 0;
  std::uint8_t depth[kHeapSize];
  std::uint64_t key[kHeapSize];  // see `set_key`
  std::uint16_t bl_count[kMaxBits + 1];
  std::uint64_t opt_len = 0, static_len = 0;  // block bits, dynamic and fixed

  std::unique_ptr<std::uint8_t[]> out;
  std::size_t out_cap = 0, out_pos = 0;
  std::uint64_t bits = 0;
  unsigned nbits = 0;

  void room(std::size_t n) {
    if (out_pos + n <= out_cap) return;
    const std::size_t cap = std::max(out_pos + n, out_cap * 2);
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
    velmox_core::memory::prefault(bigger.get(), cap);  // see `Fast::Fast`
    if (out_pos > 0) std::memcpy(bigger.get(), out.get(), out_pos);
    out = std::move(bigger);
    out_cap = cap;
  }
  // At most 32 bits at once, above fewer than 32 held.
  void put(unsigned value, unsigned n) {
    bits |= std::uint64_t{value} << nbits;
    nbits += n;
    if (nbits >= 32) {
      const auto word = static_cast<std::uint32_t>(bits);
      const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
      std::memcpy(out.get() + out_pos, b, 4);
      out_pos += 4;
      bits >>= 32;
      nbits -= 32;
    }
  }
  void align() {
    while (nbits > 0) {
      out[out_pos++] = static_cast<std::uint8_t>(bits);
      bits >>= 8;
      nbits = nbits > 8 ? nbits - 8 : 0;
    }
    bits = 0;
  }

  void init_block() {
    std::fill_n(ltree.freq, kLCodes, 0u);
    std::fill_n(dtree.freq, kDCodes, 0u);
    std::fill_n(bltree.freq, kBLCodes, 0u);
    ltree.freq[kEndBlock] = 1;
    opt_len = static_len = 0;
    sym_next = 0;
  }
  bool tally_literal(std::uint8_t c) {
    syms[sym_next++] = c;
    ++ltree.freq[c];
    return sym_next == kBlockSymbols;
  }
  bool tally_match(unsigned dist, unsigned lc) {
    const Fixed& f = fixed();
    const unsigned code = f.distance_code(dist - 1);
    syms[sym_next++] = dist << 16 | code << 8 | lc;
    ++ltree.freq[f.length_code[lc] + kLiterals + 1];
    ++dtree.freq[code];
    return sym_next == kBlockSymbols;
  }

  // zlib's order of the heap: by frequency, then by depth, a node first
  // where both are equal; as one key, frequency above the depth byte.
  void set_key(const Tree& t, int n) { key[n] = std::uint64_t{t.freq[n]} << 8 | depth[n]; }
  // zlib's sift down, in two passes that give its heap: the smaller child
  // (the right one on a tie) moves up along the whole path, then the
  // children that `v` does not go below move back down. Along the path the
  // keys only grow, so `v` stops where zlib's walk stops, and the first
  // pass takes no branch on `v`.
  void down_heap(int k) {
    const int top = k;
    const int v = heap[k];
    const std::uint64_t kv = key[v];
    int j = k << 1;
    while (j < heap_len) {
      const int left = heap[j], right = heap[j + 1];
      const bool take = key[right] <= key[left];
      heap[k] = take ? right : left;
      k = j + take;
      j = k << 1;
    }
    if (j == heap_len) {
      heap[k] = heap[j];
      k = j;
    }
    while (k > top && kv <= key[heap[k >> 1]]) {
      heap[k] = heap[k >> 1];
      k >>= 1;
    }
    heap[k] = v;
  }
  // The code lengths of the leaves, at most `max_length`, as zlib fits an
  // overlong tree; the block's bit counts grow by the leaves' bits.
  void lengths(Tree& t, const std::uint16_t* static_len_of, const std::uint8_t* extra, int base, int max_length) {
    std::fill_n(bl_count, kMaxBits + 1, std::uint16_t{0});
    t.len[heap[heap_max]] = 0;
    int overflow = 0;
    int h = heap_max + 1;
    for (; h < kHeapSize; ++h) {
      const int n = heap[h];
      int bits_n = t.len[t.dad[n]] + 1;
      if (bits_n > max_length) bits_n = max_length, ++overflow;
      t.len[n] = static_cast<std::uint16_t>(bits_n);
      if (n > t.max_code) continue;
      ++bl_count[bits_n];
      const int xbits = n >= base ? extra[n - base] : 0;
      const std::uint64_t f = t.freq[n];
      opt_len += f * static_cast<unsigned>(bits_n + xbits);
      if (static_len_of) static_len += f * static_cast<unsigned>(static_len_of[n] + xbits);
    }
    if (overflow == 0) return;
    do {
      int b = max_length - 1;
      while (bl_count[b] == 0) --b;
      --bl_count[b];
      bl_count[b + 1] = static_cast<std::uint16_t>(bl_count[b + 1] + 2);
      --bl_count[max_length];
      overflow -= 2;
    } while (overflow > 0);
    for (int b = max_length; b != 0; --b) {
      int n = bl_count[b];
      while (n != 0) {
        const int m = heap[--h];
        if (m > t.max_code) continue;
        if (t.len[m] != static_cast<unsigned>(b)) {
          opt_len += (static_cast<std::uint64_t>(b) - t.len[m]) * t.freq[m];
          t.len[m] = static_cast<std::uint16_t>(b);
        }
        --n;
      }
    }
  }
  void build(Tree& t, int elems, const std::uint16_t* static_len_of, const std::uint8_t* extra, int base,
             int max_length) {
    int max_code = -1;
    heap_len = 0;
    heap_max = kHeapSize;
    for (int n = 0; n < elems; ++n) {
      if (t.freq[n] != 0) {
        heap[++heap_len] = max_code = n;
        depth[n] = 0;
        set_key(t, n);
      } else {
        t.len[n] = 0;
      }
    }
    // At least two codes, so that every code has a bit.
    while (heap_len < 2) {
      const int node = heap[++heap_len] = max_code < 2 ? ++max_code : 0;
      t.freq[node] = 1;
      depth[node] = 0;
      set_key(t, node);
      --opt_len;
      if (static_len_of) static_len -= static_len_of[node];
    }
    t.max_code = max_code;
    for (int n = heap_len / 2; n >= 1; --n) down_heap(n);
    int node = elems;
    do {
      const int n = heap[1];
      heap[1] = heap[heap_len--];
      down_heap(1);
      const int m = heap[1];
      heap[--heap_max] = n;
      heap[--heap_max] = m;
      t.freq[node] = t.freq[n] + t.freq[m];
      depth[node] = static_cast<std::uint8_t>(std::max(depth[n], depth[m]) + 1);
      set_key(t, node);
      t.dad[n] = t.dad[m] = static_cast<std::uint16_t>(node);
      heap[1] = node++;
      down_heap(1);
    } while (heap_len >= 2);
    heap[--heap_max] = heap[1];
    lengths(t, static_len_of, extra, base, max_length);
    make_codes(t.code, t.len, max_code, bl_count);
  }
  // Counts the code-length codes that send `t`'s lengths.
  void scan_tree(Tree& t, int max_code) {
    int prevlen = -1, nextlen = t.len[0], count = 0, max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    t.len[max_code + 1] = 0xffff;  // guard
    for (int n = 0; n <= max_code; ++n) {
      const int curlen = nextlen;
      nextlen = t.len[n + 1];
      if (++count < max_count && curlen == nextlen) continue;
      if (count < min_count) {
        bltree.freq[curlen] += static_cast<unsigned>(count);
      } else if (curlen != 0) {
        if (curlen != prevlen) ++bltree.freq[curlen];
        ++bltree.freq[kRep3To6];
      } else if (count <= 10) {
        ++bltree.freq[kRepZero3To10];
      } else {
        ++bltree.freq[kRepZero11To138];
      }
      count = 0;
      prevlen = curlen;
      if (nextlen == 0) max_count = 138, min_count = 3;
      else if (curlen == nextlen) max_count = 6, min_count = 3;
      else max_count = 7, min_count = 4;
    }
  }
  void send_tree(const Tree& t, int max_code) {
    int prevlen = -1, nextlen = t.len[0], count = 0, max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    for (int n = 0; n <= max_code; ++n) {
      const int curlen = nextlen;
      nextlen = t.len[n + 1];
      if (++count < max_count && curlen == nextlen) continue;
      if (count < min_count) {
        do put(bltree.code[curlen], bltree.len[curlen]);
        while (--count != 0);
      } else if (curlen != 0) {
        if (curlen != prevlen) {
          put(bltree.code[curlen], bltree.len[curlen]);
          --count;
        }
        put(bltree.code[kRep3To6], bltree.len[kRep3To6]);
        put(static_cast<unsigned>(count - 3), 2);
      } else if (count <= 10) {
        put(bltree.code[kRepZero3To10], bltree.len[kRepZero3To10]);
        put(static_cast<unsigned>(count - 3), 3);
      } else {
        put(bltree.code[kRepZero11To138], bltree.len[kRepZero11To138]);
        put(static_cast<unsigned>(count - 11), 7);
      }
      count = 0;
      prevlen = curlen;
      if (nextlen == 0) max_count = 138, min_count = 3;
      else if (curlen == nextlen) max_count = 6, min_count = 3;
      else max_count = 7, min_count = 4;
    }
  }
  void send_symbols(const std::uint16_t* lcode, const std::uint16_t* llen, const std::uint16_t* dcode,
                    const std::uint16_t* dlen) {
    const Fixed& f = fixed();
    // A length's code and extra bits go out as one field, as do a
    // distance's: at most 20 and 28 bits.
    std::uint32_t length_bits[256];
    std::uint8_t length_n[256];
    for (unsigned lc = 0; lc < 256; ++lc) {
      const unsigned code = f.length_code[lc], sym = code + kLiterals + 1;
      // A length the block does not use has no code (its length may be the
      // guard `scan_tree` leaves): it is never sent.
      if (llen[sym] == 0 || llen[sym] > kMaxBits) {
        length_bits[lc] = 0;
        length_n[lc] = 0;
        continue;
      }
      // Length 258 has no extra bits (and its base is not its own).
      const unsigned extra = kExtraLength[code] == 0 ? 0 : lc - f.base_length[code];
      length_bits[lc] = lcode[sym] | (extra << llen[sym]);
      length_n[lc] = static_cast<std::uint8_t>(llen[sym] + kExtraLength[code]);
    }
    // The symbols go out through a local 64-bit buffer that gives up its
    // whole bytes after every symbol (eight bytes stored, the count kept):
    // fewer than 8 bits stay, and a symbol adds at most 48.
    std::uint64_t buf = bits;
    unsigned n = nbits;
    std::uint8_t* o = out.get() + out_pos;
    while (n >= 8) {
      *o++ = static_cast<std::uint8_t>(buf);
      buf >>= 8;
      n -= 8;
    }
    // A distance's code with its extra bits' place and its field's width.
    std::uint16_t dist_code[kDCodes];
    std::uint8_t dist_shift[kDCodes], dist_n[kDCodes];
    for (int code = 0; code < kDCodes; ++code) {
      dist_code[code] = dcode[code];
      dist_shift[code] = static_cast<std::uint8_t>(dlen[code]);
      dist_n[code] = static_cast<std::uint8_t>(dlen[code] + kExtraDist[code]);
    }
    for (unsigned i = 0; i < sym_next; ++i) {
      const std::uint32_t sym = syms[i];
      const unsigned lc = sym & 0xFF;
      if (sym < 0x10000) {
        buf |= std::uint64_t{lcode[lc]} << n;
        n += llen[lc];
      } else {
        buf |= std::uint64_t{length_bits[lc]} << n;
        n += length_n[lc];
        const unsigned d = (sym >> 16) - 1;
        const unsigned code = (sym >> 8) & 0xFF;
        buf |= std::uint64_t{dist_code[code] | ((d - f.base_dist[code]) << dist_shift[code])} << n;
        n += dist_n[code];
      }
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &buf, 8);
      } else {
        for (int k = 0; k < 8; ++k) o[k] = static_cast<std::uint8_t>(buf >> (8 * k));
      }
      o += n >> 3;
      buf >>= n & ~7u;
      n &= 7;
    }
    bits = buf;
    nbits = n;
    out_pos = static_cast<std::size_t>(o - out.get());
    put(lcode[kEndBlock], llen[kEndBlock]);
  }
  // Ends the block of `stored_len` bytes at `stored` (null once the window
  // has moved past its start): stored, fixed or dynamic, whichever zlib
  // finds shortest.
  void flush_block(const std::uint8_t* stored, std::size_t stored_len, bool last) {
    const Fixed& f = fixed();
    build(ltree, kLCodes, f.llen, kExtraLength, kLiterals + 1, kMaxBits);
    build(dtree, kDCodes, f.dlen, kExtraDist, 0, kMaxBits);
    scan_tree(ltree, ltree.max_code);
    scan_tree(dtree, dtree.max_code);
    build(bltree, kBLCodes, nullptr, kExtraBL, 0, kMaxBLBits);
    int max_blindex = kBLCodes - 1;
    for (; max_blindex >= 3; --max_blindex)
      if (bltree.len[kBLOrder[max_blindex]] != 0) break;
    opt_len += 3 * (static_cast<std::uint64_t>(max_blindex) + 1) + 5 + 5 + 4;
    std::uint64_t opt_lenb = (opt_len + 3 + 7) >> 3;
    const std::uint64_t static_lenb = (static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
    const unsigned final_bit = last ? 1 : 0;
    const bool as_stored = stored_len + 4 <= opt_lenb && stored != nullptr;
    // The block's bytes are known now (the bit counts are exact, as zlib's
    // are): room for them and the bits held, not for the longest block the
    // symbols could make, so that the room stays near the stream's size.
    room((as_stored ? stored_len + 4 : opt_lenb) + kBlockSlack);
    if (as_stored) {
      put(final_bit, 3);
      align();
      const std::uint8_t lens[4] = {static_cast<std::uint8_t>(stored_len), static_cast<std::uint8_t>(stored_len >> 8),
                                    static_cast<std::uint8_t>(~stored_len), static_cast<std::uint8_t>(~stored_len >> 8)};
      std::memcpy(out.get() + out_pos, lens, 4);
      out_pos += 4;
      if (stored_len > 0) std::memcpy(out.get() + out_pos, stored, stored_len);
      out_pos += stored_len;
    } else if (static_lenb == opt_lenb) {
      put(2 + final_bit, 3);
      send_symbols(f.lcode, f.llen, f.dcode, f.dlen);
    } else {
      put(4 + final_bit, 3);
      const int lcodes = ltree.max_code + 1, dcodes = dtree.max_code + 1, blcodes = max_blindex + 1;
      put(static_cast<unsigned>(lcodes - 257), 5);
      put(static_cast<unsigned>(dcodes - 1), 5);
      put(static_cast<unsigned>(blcodes - 4), 4);
      for (int rank = 0; rank < blcodes; ++rank) put(bltree.len[kBLOrder[rank]], 3);
      send_tree(ltree, lcodes - 1);
      send_tree(dtree, dcodes - 1);
      send_symbols(ltree.code, ltree.len, dtree.code, dtree.len);
    }
    init_block();
    if (last) align();
  }

  // The window moves by 32 KB. The tables keep their positions; only where
  // the next positions would pass what they hold are they made relative to
  // the new base (those not above it, none), as zlib's move makes them.
  void slide() {
    if (base + std::uint64_t{3} * kWindow <= UINT32_MAX) {
      base += kWindow;
      return;
    }
    base += kWindow;
    for (auto* table : {static_cast<std::uint32_t*>(head), static_cast<std::uint32_t*>(prev)}) {
      const unsigned n = table == head ? kHashSize : kWindow;
      for (unsigned i = 0; i < n; ++i) table[i] = table[i] > base ? table[i] - base : 0;
    }
    base = 0;
  }

  // The longest match for the string at window position `strstart` along
  // the chain from `cur_match`, both positions from the input's start.
  [[gnu::always_inline]] unsigned longest_match(const std::uint8_t* input, unsigned strstart, unsigned lookahead,
                                                unsigned room_left, unsigned cur_match, unsigned& match_start) const {
    unsigned chain = kChain;
    const std::uint8_t* scan = input + strstart;
    unsigned best_len = kMinMatch - 1;
    const unsigned nice = std::min(kNice, lookahead);
    // zlib's limit over the window, as a position from the input's start:
    // a position at or below it ends the chain, as does one at or below
    // the window's base (none).
    const unsigned limit = base + (strstart - base > kMaxDist ? strstart - base - kMaxDist : 0);
    const unsigned room_n = std::min(kMaxMatch, room_left);
    if (std::endian::native == std::endian::little && room_n >= 8) {
      // zlib takes a candidate only where it matches beyond the best so
      // far, and stops at the first that reaches `nice` (8 at most): the
      // first eight bytes in common tell both.
      std::uint64_t want;
      std::memcpy(&want, scan, 8);
      do {
        std::uint64_t have;
        std::memcpy(&have, input + cur_match, 8);
        const std::uint64_t x = want ^ have;
        const unsigned len = x == 0 ? 8 : static_cast<unsigned>(std::countr_zero(x)) / 8;
        if (len > best_len) {
          match_start = cur_match;
          best_len = len;
          if (len >= nice) {
            if (len == 8) best_len = 8 + common(scan + 8, input + cur_match + 8, room_n - 8);
            break;
          }
        }
      } while ((cur_match = prev[cur_match & kWindowMask]) > limit && --chain != 0);
      return std::min(best_len, lookahead);
    }
    std::uint8_t scan_end1 = scan[best_len - 1], scan_end = scan[best_len];
    do {
      const std::uint8_t* match = input + cur_match;
      if (match[best_len] != scan_end || match[best_len - 1] != scan_end1 || match[0] != scan[0] || match[1] != scan[1])
        continue;
      const unsigned len = common(scan, match, room_n);
      if (len > best_len) {
        match_start = cur_match;
        best_len = len;
        if (len >= nice) break;
        scan_end1 = scan[best_len - 1];
        scan_end = scan[best_len];
      }
    } while ((cur_match = prev[cur_match & kWindowMask]) > limit && --chain != 0);
    return std::min(best_len, lookahead);
  }

  void run(std::span<const std::uint8_t> data) {
    // Every position in the tables is below base + 2 * kWindow: the window
    // never holds more. Where the next base comes near the top of the
    // range, the heads are cleared and it starts again from zero.
    if (!primed || next_base > UINT32_MAX - 4 * kWindow) {
      std::fill_n(head, kHashSize, 0u);
      next_base = 0;
      primed = true;
    }
    base = next_base;
    init_block();
    bits = 0;
    nbits = 0;
    const std::uint8_t* w = data.data();  // the window: w[0] is zlib's window[0]
    const std::uint8_t* const end = data.data() + data.size();
    std::size_t avail = data.size();  // input not yet in the window
    unsigned strstart = 0, lookahead = 0, match_start = 0, match_length = kMinMatch - 1;
    long block_start = 0;
    // Enters window position `at`; gives the chain's head before it.
    auto insert = [&](unsigned at) {
      const unsigned h = hash_of(w + at);
      const unsigned was = head[h];
      prev[at & kWindowMask] = was;
      head[h] = at + base;
      return was;
    };
    for (;;) {
      if (lookahead < kMinLookahead) {
        do {
          std::size_t more = 2 * kWindow - lookahead - strstart;
          if (strstart >= kWindow + kMaxDist) {
            w += kWindow;
            match_start -= kWindow;
            strstart -= kWindow;
            block_start -= static_cast<long>(kWindow);
            slide();
            more += kWindow;
          }
          if (avail == 0) break;
          const std::size_t n = std::min(avail, more);
          lookahead += static_cast<unsigned>(n);
          avail -= n;
        } while (lookahead < kMinLookahead && avail != 0);
        if (lookahead == 0) break;
      }
      unsigned hash_head = 0;  // none
      if (lookahead >= kMinMatch) hash_head = insert(strstart);
      if (hash_head > base && strstart + base - hash_head <= kMaxDist) {
        unsigned at = 0;
        match_length = longest_match(w - base, strstart + base, lookahead,
                                     static_cast<unsigned>(std::min<std::size_t>(
                                         kMaxMatch, static_cast<std::size_t>(end - (w + strstart)))),
                                     hash_head, at);
        if (match_length >= kMinMatch) match_start = at - base;
      }
      bool full;
      if (match_length >= kMinMatch) {
        full = tally_match(strstart - match_start, match_length - kMinMatch);
        lookahead -= match_length;
        if (match_length <= kMaxInsert && lookahead >= kMinMatch) {
          --match_length;
          do insert(++strstart);
          while (--match_length != 0);
          ++strstart;
        } else {
          strstart += match_length;
          match_length = 0;
        }
      } else {
        full = tally_literal(w[strstart]);
        --lookahead;
        ++strstart;
      }
      if (full) {
        flush_block(block_start >= 0 ? w + block_start : nullptr,
                    static_cast<std::size_t>(static_cast<long>(strstart) - block_start), false);
        block_start = strstart;
      }
    }
    flush_block(block_start >= 0 ? w + block_start : nullptr,
                static_cast<std::size_t>(static_cast<long>(strstart) - block_start), true);
    next_base = base + 2 * kWindow;
  }
};

// The tables are left unset: the first run clears the heads, and every run
// writes the rest before it reads them. Their pages are all written by the
// first long stream: they are mapped in by one call here, which costs the
// system far less than a first write to each.
Fast::Fast() : s_(std::make_unique_for_overwrite<State>()) {
  velmox_core::memory::prefault(s_.get(), sizeof(State));
}
Fast::~Fast() = default;

void Fast::compress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  State& s = *s_;
  s.out_pos = 0;
  s.room(64);
  s.run(data);
  const std::size_t had = out.capacity();
  out.reserve(out.size() + s.out_pos + 8);  // room for a check value after it
  if (out.capacity() != had) velmox_core::memory::prefault(out.data() + out.size(), out.capacity() - out.size());
  out.insert(out.end(), s.out.get(), s.out.get() + s.out_pos);
}

}  // namespace velmox_dgn::writer::deflate
