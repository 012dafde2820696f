#include "dwg/container/lz77_r2004.h"

#include <limits>
#include <string>

#include "core/byte_cursor.h"
#include "dwg/container/lz77_output.h"
#include "dwg/container/text.h"

namespace velmox_dwg::container::lz77_r2004 {

using velmox_core::ByteCursor;
using velmox_core::Error;
using velmox_core::Result;

namespace {

constexpr const char* kPastDeclared = "LZ77 output exceeds the declared size";

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> src, std::uint64_t declared, std::uint64_t base)
      : cur_(src, base), out_(declared), declared_(declared) {}

  Result<std::vector<std::uint8_t>> run() {
    auto first = cur_.u8();
    if (!first) return std::unexpected(first.error());
    std::uint8_t op = *first;
    bool literal_next = op < 0x10;  // step 2 (literal-length byte) or step 3 (opcode)
    if (op >= 0x12) {
      // A first literal run of 1 to 238 bytes.
      VELMOX_TRY(literal(op - 0x11u));
      auto next = cur_.u8();
      if (!next) return std::unexpected(next.error());
      op = *next;
      literal_next = op < 0x10;
    }
    for (;;) {
      if (literal_next) {
        // op 0x00..0x0F: a literal run, then an opcode.
        std::uint64_t len = op + 3u;
        if (op == 0) {
          auto ext = extended();
          if (!ext) return std::unexpected(ext.error());
          len = sat_add(18, *ext);
        }
        VELMOX_TRY(literal(len));
        auto next = cur_.u8();
        if (!next) return std::unexpected(next.error());
        op = *next;
      }
      // An opcode: the end, or a match followed by 0 to 3 literals.
      if (op == 0x11) return std::move(out_).take();
      if (op < 0x10) {
        return std::unexpected(
            Error::invalid(cur_.offset(), "LZ77 opcode " + text::hex_padded(op, 2) + " is not used"));
      }
      const std::uint64_t q = cur_.offset();
      std::uint64_t count = 0;
      std::uint64_t dist = 0;
      unsigned trailing = 0;
      if (op < 0x20) {
        count = (op & 7u) + 2u;
        if ((op & 7u) == 0) {
          auto ext = extended();
          if (!ext) return std::unexpected(ext.error());
          count = sat_add(9, *ext);
        }
        auto b = two();
        if (!b) return std::unexpected(b.error());
        const auto [b1, b2] = *b;
        dist = (std::uint64_t{op & 8u} << 11) + ((std::uint64_t{b2} << 6) | (b1 >> 2)) + 0x4000;
        trailing = b1 & 3u;
      } else if (op < 0x40) {
        count = (op & 0x1Fu) + 2u;
        if ((op & 0x1Fu) == 0) {
          auto ext = extended();
          if (!ext) return std::unexpected(ext.error());
          count = sat_add(33, *ext);
        }
        auto b = two();
        if (!b) return std::unexpected(b.error());
        const auto [b1, b2] = *b;
        dist = ((std::uint64_t{b2} << 6) | (b1 >> 2)) + 1;
        trailing = b1 & 3u;
      } else {
        count = (op >> 4) - 1u;
        auto b1 = cur_.u8();
        if (!b1) return std::unexpected(b1.error());
        dist = ((std::uint64_t{*b1} << 2) | ((op >> 2) & 3u)) + 1;
        trailing = op & 3u;
      }
      if (dist > out_.size()) {
        return std::unexpected(
            Error::invalid(q, "LZ77 back-reference " + std::to_string(dist) + " before start of output"));
      }
      if (count > declared_ - out_.size()) return std::unexpected(Error::invalid(q, kPastDeclared));
      out_.copy_match(static_cast<std::size_t>(dist), static_cast<std::size_t>(count));

      if (trailing != 0) VELMOX_TRY(literal(trailing));
      auto next = cur_.u8();
      if (!next) return std::unexpected(next.error());
      op = *next;
      // After trailing literals an opcode must follow; after none, a byte
      // below 0x10 opens a literal run.
      literal_next = trailing == 0 && op < 0x10;
    }
  }

 private:
  static std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
  }

  // Zero bytes add 255 each; the first non-zero byte ends the count.
  Result<std::uint64_t> extended() {
    std::uint64_t total = 0;
    for (;;) {
      auto b = cur_.u8();
      if (!b) return std::unexpected(b.error());
      if (*b != 0) return sat_add(total, *b);
      total = sat_add(total, 255);
    }
  }

  Result<std::pair<unsigned, unsigned>> two() {
    auto b1 = cur_.u8();
    if (!b1) return std::unexpected(b1.error());
    auto b2 = cur_.u8();
    if (!b2) return std::unexpected(b2.error());
    return std::pair<unsigned, unsigned>{*b1, *b2};
  }

  velmox_core::Status literal(std::uint64_t len) {
    if (len > cur_.remaining()) return std::unexpected(cur_.eof_error(static_cast<std::size_t>(len)));
    if (len > declared_ - out_.size()) return std::unexpected(Error::invalid(cur_.offset(), kPastDeclared));
    auto run = cur_.bytes(static_cast<std::size_t>(len));
    if (!run) return std::unexpected(run.error());
    out_.append(run->data(), run->size());
    return {};
  }

  ByteCursor cur_;
  lz77::Output out_;
  std::uint64_t declared_;
};

}  // namespace

Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> src, std::uint64_t declared,
                                             std::uint64_t base) {
  return Decoder(src, declared, base).run();
}

}  // namespace velmox_dwg::container::lz77_r2004
