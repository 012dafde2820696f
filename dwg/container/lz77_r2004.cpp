#include "dwg/container/lz77_r2004.h"

#include <limits>
#include <string>

#include "core/saturating.h"
#include "dwg/container/lz77_output.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::lz77_r2004 {

using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr const char* kPastDeclared = "LZ77 output exceeds the declared size";

// The input is the span the caller's byte cursor handed over; the loop
// indexes it with a bounds check before every read (a Result per opcode
// byte cost a fifth of the decoding time, measured on the corpus), and
// keeps positions in locals so that byte stores cannot force reloads.
//
// Writes into `out`, `room` bytes before the slack, which `buf` (when given)
// holds and grows; without `buf` the room is at least `declared`. Returns the
// length written.
Result<std::size_t> expand(std::span<const std::uint8_t> input, std::uint64_t declared, std::uint64_t base,
                           std::vector<std::uint8_t>* buf, std::uint8_t* out, std::size_t room) {
  const std::uint8_t* const src = input.data();
  const std::size_t n = input.size();
  std::size_t p = 0;
  std::size_t len = 0;

// Reads the next input byte into `var`, or ends with end of data.
#define VELMOX_LZ_NEXT(var)                            \
  if (p == n) [[unlikely]]                             \
    return std::unexpected(Error::eof(base + p, 1));   \
  var = src[p++]

// Zero bytes add 255 each; the first non-zero byte ends the count.
#define VELMOX_LZ_EXTENDED(var)        \
  for (std::uint64_t zeros = 0;;) {    \
    std::uint8_t b_;                   \
    VELMOX_LZ_NEXT(b_);                \
    if (b_ != 0) {                     \
      var = velmox_core::sat::add(var, velmox_core::sat::add(zeros, b_)); \
      break;                           \
    }                                  \
    zeros = velmox_core::sat::add(zeros, 255);       \
  }

// Copies a literal run of `count` bytes.
#define VELMOX_LZ_LITERAL(count)                                                   \
  do {                                                                             \
    const std::uint64_t lit_ = (count);                                            \
    const std::size_t left_ = n - p;                                               \
    if (lit_ > left_) [[unlikely]] return std::unexpected(Error::eof(base + p, lit_ - left_)); \
    if (lit_ > declared - len) [[unlikely]]                                        \
      return std::unexpected(Error::invalid(base + p, kPastDeclared));             \
    if (lit_ > room - len) { out = lz77::grow(buf, len, lit_, declared); room = buf->size() - lz77::kSlack; } \
    if (lit_ <= 16 && left_ >= 16) {                                               \
      std::memcpy(out + len, src + p, 16);                                         \
    } else {                                                                       \
      std::memcpy(out + len, src + p, static_cast<std::size_t>(lit_));             \
    }                                                                              \
    len += static_cast<std::size_t>(lit_);                                         \
    p += static_cast<std::size_t>(lit_);                                           \
  } while (0)

  std::uint8_t op;
  VELMOX_LZ_NEXT(op);
  bool literal_next = op < 0x10;  // a literal-length byte, or an opcode
  if (op >= 0x12) {
    // A first literal run of 1 to 238 bytes.
    VELMOX_LZ_LITERAL(op - 0x11u);
    VELMOX_LZ_NEXT(op);
    literal_next = op < 0x10;
  }
  for (;;) {
    if (literal_next) {
      // op 0x00..0x0F: a literal run, then an opcode.
      std::uint64_t run = op + 3u;
      if (op == 0) {
        run = 18;
        VELMOX_LZ_EXTENDED(run);
      }
      VELMOX_LZ_LITERAL(run);
      VELMOX_LZ_NEXT(op);
    }
    // An opcode: the end, or a match followed by 0 to 3 literals.
    if (op == 0x11) break;
    if (op < 0x10) [[unlikely]] {
      return std::unexpected(Error::invalid(base + p, "LZ77 opcode " + text::hex_padded(op, 2) + " is not used"));
    }
    const std::uint64_t q = base + p;
    std::uint64_t count;
    std::uint64_t dist;
    unsigned trailing;
    if (op >= 0x40) {
      count = (op >> 4) - 1u;
      std::uint8_t b1;
      VELMOX_LZ_NEXT(b1);
      dist = ((std::uint64_t{b1} << 2) | ((op >> 2) & 3u)) + 1;
      trailing = op & 3u;
    } else if (op >= 0x20) {
      count = (op & 0x1Fu) + 2u;
      if ((op & 0x1Fu) == 0) {
        count = 33;
        VELMOX_LZ_EXTENDED(count);
      }
      std::uint8_t b1, b2;
      VELMOX_LZ_NEXT(b1);
      VELMOX_LZ_NEXT(b2);
      dist = ((std::uint64_t{b2} << 6) | (b1 >> 2)) + 1;
      trailing = b1 & 3u;
    } else {
      count = (op & 7u) + 2u;
      if ((op & 7u) == 0) {
        count = 9;
        VELMOX_LZ_EXTENDED(count);
      }
      std::uint8_t b1, b2;
      VELMOX_LZ_NEXT(b1);
      VELMOX_LZ_NEXT(b2);
      dist = (std::uint64_t{op & 8u} << 11) + ((std::uint64_t{b2} << 6) | (b1 >> 2)) + 0x4000;
      trailing = b1 & 3u;
    }
    if (dist > len) [[unlikely]] {
      return std::unexpected(
          Error::invalid(q, "LZ77 back-reference " + std::to_string(dist) + " before start of output"));
    }
    if (count > declared - len) [[unlikely]] return std::unexpected(Error::invalid(q, kPastDeclared));
    if (count > room - len) { out = lz77::grow(buf, len, count, declared); room = buf->size() - lz77::kSlack; }
    lz77::copy_match(out, len, static_cast<std::size_t>(dist), static_cast<std::size_t>(count));
    len += static_cast<std::size_t>(count);

    if (trailing != 0) VELMOX_LZ_LITERAL(trailing);
    VELMOX_LZ_NEXT(op);
    // After trailing literals an opcode must follow; after none, a byte
    // below 0x10 opens a literal run.
    literal_next = trailing == 0 && op < 0x10;
  }
  return len;

#undef VELMOX_LZ_LITERAL
#undef VELMOX_LZ_EXTENDED
#undef VELMOX_LZ_NEXT
}

}  // namespace

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input, std::uint64_t declared,
                                             std::uint64_t base) {
  std::vector<std::uint8_t> buf = lz77::start(declared);
  auto len = expand(input, declared, base, &buf, buf.data(), buf.size() - lz77::kSlack);
  if (!len) return std::unexpected(std::move(len).error());
  return lz77::finish(std::move(buf), *len);
}

Result<std::size_t> decompress_into(std::span<const std::uint8_t> input, std::uint64_t declared, std::uint64_t base,
                                    std::span<std::uint8_t> window) {
  if (!lz77::fits(window.size(), declared)) {
    return std::unexpected(Error::invalid(base, "LZ77 output window smaller than the declared size"));
  }
  return expand(input, declared, base, nullptr, window.data(), window.size() - lz77::kSlack);
}

}  // namespace velmox_dwg::container::lz77_r2004
