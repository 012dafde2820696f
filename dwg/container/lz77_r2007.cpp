/*
 * Decodes the R2007 LZ77 variant from a `State` that holds the input pointer and size, the file
 * offset of its first byte, the declared output size and a read position. `decompress` and
 * `decompress_into` each build a one-shot State and call `run` or `run_into`; both go through
 * `expand`. `run` uses a buffer that grows as needed, while `run_into` writes into the caller's
 * window after checking that it fits. `expand` alternates a literal phase, whose bytes are
 * reordered through `kPerm`, with a copy phase of instructions handled by `lz77::copy_match`.
 */
#include "dwg/container/lz77_r2007.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "core/saturating.h"
#include "dwg/container/lz77_output.h"

namespace velmox_dwg::container::lz77_r2007 {

using velmox_core::Error;
using velmox_core::Result;

namespace {

// kPerm[c][j]: the input byte (relative to the chunk start) that lands at
// output position j of a literal chunk of c bytes.
constexpr std::array<std::array<std::uint8_t, 32>, 33> kPerm = {{
    {},                                                                                           // 0
    {0},                                                                                          // 1
    {1, 0},                                                                                       // 2
    {2, 1, 0},                                                                                    // 3
    {0, 1, 2, 3},                                                                                 // 4
    {4, 0, 1, 2, 3},                                                                              // 5
    {5, 1, 2, 3, 4, 0},                                                                           // 6
    {6, 5, 1, 2, 3, 4, 0},                                                                        // 7
    {0, 1, 2, 3, 4, 5, 6, 7},                                                                     // 8
    {8, 0, 1, 2, 3, 4, 5, 6, 7},                                                                  // 9
    {9, 1, 2, 3, 4, 5, 6, 7, 8, 0},                                                               // 10
    {10, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0},                                                           // 11
    {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7},                                                       // 12
    {12, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7},                                                   // 13
    {13, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 0},                                               // 14
    {14, 13, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 0},                                           // 15
    {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},                                       // 16
    {9, 10, 11, 12, 13, 14, 15, 16, 8, 0, 1, 2, 3, 4, 5, 6, 7},                                   // 17
    {17, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8, 0},                               // 18
    {18, 17, 16, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},                           // 19
    {16, 17, 18, 19, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},                       // 20
    {20, 16, 17, 18, 19, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},                   // 21
    {21, 20, 16, 17, 18, 19, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},               // 22
    {22, 21, 20, 16, 17, 18, 19, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},           // 23
    {16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},       // 24
    {17, 18, 19, 20, 21, 22, 23, 24, 16, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},   // 25
    {25, 17, 18, 19, 20, 21, 22, 23, 24, 16, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},  // 26
    {26, 25, 17, 18, 19, 20, 21, 22, 23, 24, 16, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
     7},  // 27
    {24, 25, 26, 27, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
     7},  // 28
    {28, 24, 25, 26, 27, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
     7},  // 29
    {29, 28, 24, 25, 26, 27, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4,
     5, 6, 7},  // 30
    {30, 26, 27, 28, 29, 18, 19, 20, 21, 22, 23, 24, 25, 10, 11, 12, 13, 14, 15, 16, 17, 2, 3, 4, 5, 6, 7,
     8, 9, 1, 0},  // 31
    {24, 25, 26, 27, 28, 29, 30, 31, 16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2,
     3, 4, 5, 6, 7},  // 32
}};

// Each row is a permutation of 0..c-1: a wrong table entry would read
// outside its chunk.
constexpr bool rows_are_permutations() {
  // Row 0 is skipped because a zero-byte chunk reads nothing.
  for (std::size_t c = 1; c <= 32; ++c) {
    std::uint32_t seen = 0;
    for (std::size_t j = 0; j < c; ++j) {
      if (kPerm[c][j] >= c) return false;
      seen |= 1u << kPerm[c][j];
    }
    // For c = 32, `1u << 32` would be undefined, so the full mask is spelled out; for c = 3 the
    // row must set exactly bits 0b111.
    if (seen != (c == 32 ? 0xFFFFFFFFu : (1u << c) - 1)) return false;
  }
  return true;
}
// A faulty row is a compile error, not an out-of-chunk read at run time.
static_assert(rows_are_permutations());



// Decodes the copy instruction `op` from src[p..]; false when an operand
// byte is missing (p then stands at the end of the input).
[[gnu::always_inline]] inline bool decode_instruction(const std::uint8_t* src, std::size_t n, std::size_t& p,
                                                      unsigned& op, State::Copy& c) {
  // The last operand byte read also becomes the next `op`, so the caller sees the following opcode
  // without reading it again.
  if (p == n) [[unlikely]] return false;
  const std::uint8_t b1 = src[p++];
  // One operand byte: for op 0x35 and b1 0x28, distance = (0x28 << 1) + 5 + 1 = 86 and length = 3.
  if (op >= 0x30) {
    c.distance = ((std::uint64_t{b1} & 0xF8) << 1) + (op & 0x0Fu) + 1;
    c.length = op >> 4;
    op = b1;
    return true;
  }
  if (p == n) [[unlikely]] return false;
  const std::uint8_t b2 = src[p++];
  // Ops below 0x10 give long lengths of 0x13 plus the low nibble, plus 0x10 when bit 7 of b2 is
  // set; op 0x05 with b2 0x80 gives 0x28 = 40.
  if (op < 0x10) {
    c.distance = ((std::uint64_t{b2} & 0x78) << 5) + b1 + 1;
    c.length = (op & 0x0Fu) + 0x13 + ((b2 & 0x80) ? 0x10 : 0);
    op = b2;
    return true;
  }
  // For ops 0x10..0x1F the length is 3 plus the low nibble, and b2's top five bits extend the
  // distance.
  if (op < 0x20) {
    c.distance = ((std::uint64_t{b2} & 0xF8) << 5) + b1 + 1;
    c.length = (op & 0x0Fu) + 3;
    op = b2;
    return true;
  }
  if (p == n) [[unlikely]] return false;
  const std::uint8_t b3 = src[p++];
  // In this form the distance has no +1, so it can be 0; `expand` accepts that only for an empty
  // copy.
  if ((op & 8) == 0) {
    c.distance = std::uint64_t{b2} * 256 + b1;
    c.length = (b3 & 0xF8u) + (op & 7u);
    op = b3;
    return true;
  }
  // Four operand bytes: the length is at least 0x100, built from b4's top bits, b3 and the low
  // three bits of op.
  if (p == n) [[unlikely]] return false;
  const std::uint8_t b4 = src[p++];
  c.distance = std::uint64_t{b2} * 256 + b1 + 1;
  c.length = ((std::uint64_t{b4} & 0xF8) << 8) + (std::uint64_t{b3} << 3) + (op & 7u) + 0x100;
  op = b4;
  return true;
}

// Writes a literal run of `count` bytes from `in` to `dst`, chunk by chunk
// through the permutation table. Writes no slack.
[[gnu::always_inline]] inline void permute_literals(std::uint8_t* dst, const std::uint8_t* in, std::size_t count) {
  // The full 32-byte chunks are handled first, so the remainder c passed to the table is below 32.
  std::size_t done = 0;
  // Full chunks of 32 hold their four 8-byte groups in reverse order.
  for (; count - done >= 32; done += 32) {
    std::memcpy(dst + done, in + done + 24, 8);
    std::memcpy(dst + done + 8, in + done + 16, 8);
    std::memcpy(dst + done + 16, in + done + 8, 8);
    std::memcpy(dst + done + 24, in + done, 8);
  }
  const std::size_t c = count - done;
  dst += done;
  in += done;
  // Runs of 1 to 3 bytes (reversed) are most of them in real files; tests
  // beat a jump table, whose indirect branch mispredicts (measured).
  if (c == 1) {
    dst[0] = in[0];
  } else if (c == 2) {
    dst[0] = in[1];
    dst[1] = in[0];
  } else if (c == 3) {
    dst[0] = in[2];
    dst[1] = in[1];
    dst[2] = in[0];
  } else if (c != 0) {
    // Rows 4 to 31 are used here; each one is a checked permutation, so reads stay inside
    // `in[0..c)`.
    const std::uint8_t* perm = kPerm[c].data();
    for (std::size_t j = 0; j < c; ++j) dst[j] = in[perm[j]];
  }
}

}  // namespace

// Decodes from the saved position and writes it back even on failure, when it stands at the end of
// the input. `op` is updated to the next opcode.
Result<State::Copy> State::instruction(std::uint8_t& op) {
  Copy c;
  unsigned o = op;
  std::size_t p = p_;
  const bool ok = decode_instruction(src_, n_, p, o, c);
  p_ = p;
  op = static_cast<std::uint8_t>(o);
  if (!ok) return std::unexpected(Error::eof(base_ + p_, 1));
  return c;
}

// The buffer starts at min(declared, 1 MiB) plus slack; `finish` trims it to the length written.
Result<std::vector<std::uint8_t>> State::run() {
  std::vector<std::uint8_t> buf = lz77::start(declared_);
  auto len = expand(&buf, buf.data(), buf.size() - lz77::kSlack);
  if (!len) return std::unexpected(std::move(len).error());
  return lz77::finish(std::move(buf), *len);
}

// A window is never grown, so it must hold `declared` bytes plus `kSlack` up front.
Result<std::size_t> State::run_into(std::span<std::uint8_t> window) {
  if (!lz77::fits(window.size(), declared_)) {
    return std::unexpected(Error::invalid(base_, "R2007 LZ77: output window smaller than the declared size"));
  }
  return expand(nullptr, window.data(), window.size() - lz77::kSlack);
}

// Decoding starts at `p_` with an empty output. `buf` is null for a window, and `room` is the
// writable size before the slack.
Result<std::size_t> State::expand(std::vector<std::uint8_t>* buf, std::uint8_t* out, std::size_t room) {
  const std::uint8_t* const src = src_;
  const std::size_t n = n_;
  const std::uint64_t base = base_;
  const std::uint64_t declared = declared_;
  std::size_t p = p_;
  std::size_t len = 0;
#define VELMOX_LZ_FAIL(reason) std::unexpected(Error::invalid(base + p, std::string("R2007 LZ77: ") + reason))

  // An empty input yields zero bytes and is not an error.
  if (p == n) return std::size_t{0};
  unsigned op = src[p];
  std::uint64_t pending = 0;
  // Only at the start of the input does a first byte of 0x20..0x2F mark a four-byte header. The
  // low three bits of its fourth byte are the first literal count.
  if (p == 0 && (op & 0xF0) == 0x20) {
    // A header of four bytes whose last holds the first literal count.
    if (n <= 3) return std::unexpected(Error::invalid(base + 4, "R2007 LZ77: truncated header"));
    pending = src[3] & 7u;
    p = 4;
  } else {
    // Otherwise the first byte is read as the literal-length opcode.
    p += 1;
  }
  for (;;) {
    // Literal phase: the pending count, or the literal length of op.
    if (p == n) break;
    // A nonzero count left by the previous copy instruction wins; otherwise the run is op + 8, so
    // op 0x03 gives 11 bytes.
    std::uint64_t run = pending;
    if (run == 0) {
      run = op + 8u;
      // Op 0x0F takes an extension byte: 0x17 + b, so b 0x10 gives 39. For b 0xFF, 16-bit
      // little-endian words are added until one is not 0xFFFF.
      if (op == 0x0F) {
        if (p == n) return VELMOX_LZ_FAIL("input overrun");
        const std::uint8_t b = src[p++];
        run = 0x17u + b;
        if (b == 0xFF) {
          for (;;) {
            // Fewer than two bytes remain, so p moves to the end and the error offset points at
            // the input's end.
            if (n - p < 2) [[unlikely]] {
              p = n;
              return std::unexpected(Error::eof(base + p, 1));
            }
            const std::uint32_t w = src[p] | (std::uint32_t{src[p + 1]} << 8);
            p += 2;
            run = velmox_core::sat::add(run, w);
            if (w != 0xFFFF) break;
          }
        }
      }
    }
    // A window has room for at least `declared`, so after the check against `declared` the grow
    // branch below runs only with a decoder-owned `buf`.
    if (run > n - p) [[unlikely]] return VELMOX_LZ_FAIL("literal run past input");
    if (run > declared - len) [[unlikely]] return VELMOX_LZ_FAIL("literal run past output");
    if (run > room - len) { out = lz77::grow(buf, len, run, declared); room = buf->size() - lz77::kSlack; }
    permute_literals(out + len, src + p, static_cast<std::size_t>(run));
    len += static_cast<std::size_t>(run);
    p += static_cast<std::size_t>(run);
    // Input that ends right after a literal run ends the stream; output shorter than `declared` is
    // returned without error.
    if (p == n) break;
    // The next opcode after a literal run always starts the copy phase.
    op = src[p++];
    // Copy phase: instructions until one asks for literals.
    for (;;) {
      Copy copy;
      if (!decode_instruction(src, n, p, op, copy)) [[unlikely]] return std::unexpected(Error::eof(base + p, 1));
      // distance - 1 wraps for 0: a distance of 0 would read the byte not
      // yet written, and is only harmless for an empty copy.
      if (copy.distance - 1 >= len) [[unlikely]] {
        if (copy.distance > len || copy.length != 0) return VELMOX_LZ_FAIL("back-reference before start of output");
      } else {
        if (copy.length > declared - len) [[unlikely]] return VELMOX_LZ_FAIL("match past output");
        if (copy.length > room - len) {
          out = lz77::grow(buf, len, copy.length, declared);
          room = buf->size() - lz77::kSlack;
        }
        lz77::copy_match(out, len, static_cast<std::size_t>(copy.distance), static_cast<std::size_t>(copy.length));
        len += static_cast<std::size_t>(copy.length);
      }
      // The low three bits of the last operand byte are the next literal count. A nonzero count,
      // or the end of the input, ends the copy phase.
      pending = op & 7u;
      if (pending != 0 || p == n) break;
      op = src[p++];
      // Bytes 0xF0..0xFF are masked to 0x00..0x0F and decoded by the long-length form as another
      // copy. Bytes 0x10..0xEF are copy opcodes as read.
      if (op >= 0xF0) {
        op &= 0x0F;
      } else if (op < 0x10) {
        break;  // a literal run with the literal length of op
      }
    }
  }
  // The position is saved only when decoding succeeds, so a caller can see where the stream
  // stopped.
  p_ = p;
  return len;
#undef VELMOX_LZ_FAIL
}

// The State lives only for this call; the returned vector owns the output.
Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> src, std::uint64_t declared,
                                             std::uint64_t base) {
  return State(src, declared, base).run();
}

// On failure the window may hold part of the output.
Result<std::size_t> decompress_into(std::span<const std::uint8_t> src, std::uint64_t declared, std::uint64_t base,
                                    std::span<std::uint8_t> window) {
  return State(src, declared, base).run_into(window);
}

}  // namespace velmox_dwg::container::lz77_r2007
