#include "dwg/container/lz77_r2007.h"

#include <array>
#include <limits>
#include <string>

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
  for (std::size_t c = 1; c <= 32; ++c) {
    std::uint32_t seen = 0;
    for (std::size_t j = 0; j < c; ++j) {
      if (kPerm[c][j] >= c) return false;
      seen |= 1u << kPerm[c][j];
    }
    if (seen != (c == 32 ? 0xFFFFFFFFu : (1u << c) - 1)) return false;
  }
  return true;
}
static_assert(rows_are_permutations());

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Error State::fail(const char* reason) const {
  return Error::invalid(cur_.offset(), std::string("R2007 LZ77: ") + reason);
}

Result<State::Copy> State::instruction(std::uint8_t& op) {
  Copy c;
  auto b1 = next();
  if (!b1) return std::unexpected(b1.error());
  if (op >= 0x30) {
    c.distance = ((std::uint64_t{*b1} & 0xF8) << 1) + (op & 0x0Fu) + 1;
    c.length = op >> 4;
    op = *b1;
    return c;
  }
  auto b2 = next();
  if (!b2) return std::unexpected(b2.error());
  if (op < 0x10) {
    c.distance = ((std::uint64_t{*b2} & 0x78) << 5) + *b1 + 1;
    c.length = (op & 0x0Fu) + 0x13 + ((*b2 & 0x80) ? 0x10 : 0);
    op = *b2;
    return c;
  }
  if (op < 0x20) {
    c.distance = ((std::uint64_t{*b2} & 0xF8) << 5) + *b1 + 1;
    c.length = (op & 0x0Fu) + 3;
    op = *b2;
    return c;
  }
  auto b3 = next();
  if (!b3) return std::unexpected(b3.error());
  if ((op & 8) == 0) {
    c.distance = std::uint64_t{*b2} * 256 + *b1;
    c.length = (*b3 & 0xF8u) + (op & 7u);
    op = *b3;
    return c;
  }
  auto b4 = next();
  if (!b4) return std::unexpected(b4.error());
  c.distance = std::uint64_t{*b2} * 256 + *b1 + 1;
  c.length = ((std::uint64_t{*b4} & 0xF8) << 8) + (std::uint64_t{*b3} << 3) + (op & 7u) + 0x100;
  op = *b4;
  return c;
}

Result<std::uint64_t> State::literal_length(std::uint8_t op) {
  if (op != 0x0F) return op + 8u;
  if (cur_.at_end()) return std::unexpected(fail("input overrun"));
  const std::uint8_t b = *cur_.u8();
  std::uint64_t len = 0x17u + b;
  if (b == 0xFF) {
    for (;;) {
      auto lo = next();
      if (!lo) return std::unexpected(lo.error());
      auto hi = next();
      if (!hi) return std::unexpected(hi.error());
      const std::uint32_t w = *lo | (std::uint32_t{*hi} << 8);
      len = sat_add(len, w);
      if (w != 0xFFFF) break;
    }
  }
  return len;
}

velmox_core::Status State::literal(std::uint64_t len) {
  if (len > cur_.remaining()) return std::unexpected(fail("literal run past input"));
  if (len > declared_ - out_.size()) return std::unexpected(fail("literal run past output"));
  const std::uint8_t* src = cur_.rest().data();
  const std::size_t n = static_cast<std::size_t>(len);
  std::uint8_t* dst = out_.reserve(n);
  std::size_t done = 0;
  // Full chunks of 32 hold their four 8-byte groups in reverse order.
  for (; n - done >= 32; done += 32) {
    std::memcpy(dst + done, src + done + 24, 8);
    std::memcpy(dst + done + 8, src + done + 16, 8);
    std::memcpy(dst + done + 16, src + done + 8, 8);
    std::memcpy(dst + done + 24, src + done, 8);
  }
  const std::size_t c = n - done;
  for (std::size_t j = 0; j < c; ++j) dst[done + j] = src[done + kPerm[c][j]];
  out_.advance(n);
  VELMOX_TRY(cur_.skip(n));
  return {};
}

Result<std::vector<std::uint8_t>> State::run() {
  if (cur_.size() == 0) return std::move(out_).take();
  const std::size_t n = cur_.size();
  std::uint8_t op = cur_.data()[0];
  std::uint64_t pending = 0;
  if ((op & 0xF0) == 0x20) {
    // A header of four bytes whose last holds the first literal count.
    if (n <= 3) return std::unexpected(Error::invalid(cur_.offset() + 4, "R2007 LZ77: truncated header"));
    pending = cur_.data()[3] & 7u;
    VELMOX_TRY(cur_.skip(4));
  } else {
    VELMOX_TRY(cur_.skip(1));
  }
  for (;;) {
    // Literal phase.
    if (cur_.at_end()) break;
    std::uint64_t len = pending;
    if (len == 0) {
      auto l = literal_length(op);
      if (!l) return std::unexpected(l.error());
      len = *l;
    }
    VELMOX_TRY(literal(len));
    if (cur_.at_end()) break;
    op = *next();
    // Copy phase: instructions until one asks for literals.
    for (;;) {
      auto copy = instruction(op);
      if (!copy) return std::unexpected(copy.error());
      if (copy->distance > out_.size() || (copy->distance == 0 && copy->length != 0)) {
        return std::unexpected(fail("back-reference before start of output"));
      }
      if (copy->length > declared_ - out_.size()) return std::unexpected(fail("match past output"));
      if (copy->length != 0) {
        out_.copy_match(static_cast<std::size_t>(copy->distance), static_cast<std::size_t>(copy->length));
      }
      pending = op & 7u;
      if (pending != 0 || cur_.at_end()) break;
      op = *next();
      if (op >= 0xF0) {
        op &= 0x0F;
      } else if (op < 0x10) {
        break;  // a literal run with the literal length of op
      }
    }
  }
  return std::move(out_).take();
}

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> src, std::uint64_t declared,
                                             std::uint64_t base) {
  return State(src, declared, base).run();
}

}  // namespace velmox_dwg::container::lz77_r2007
