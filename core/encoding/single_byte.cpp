// The single-byte encodings (one algorithm over 27 tables) and
// x-user-defined.
#include <array>
#include <bit>
#include <iterator>

#include "core/encoding/detail.h"
#include "core/encoding/tables/single_byte_index.h"

namespace velmox_core::encoding::detail {
namespace {

// Each high byte's UTF-8 form (2 or 3 bytes, U+FFFD for a byte without a
// mapping) as a uint32 whose memory order is the byte order, and its length
// with bit 7 set for the unmapped bytes. Built at compile time: a first
// decode in a process then neither builds them nor touches fresh memory.
using Packed = std::array<std::uint32_t, 128>;

constexpr std::uint32_t pack(char32_t cp) {
  std::uint8_t b[3];
  if (cp < 0x800) {
    b[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
    b[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    b[2] = 0;
  } else {
    b[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
    b[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  }
  // Memory order: written with memcpy of the host's uint32.
  std::uint32_t v;
  if constexpr (std::endian::native == std::endian::little) {
    v = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
  } else {
    v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8);
  }
  return v;
}

namespace single_index = tables::single_byte_index;
static_assert(single_index::k_count == std::size(tables::k_single_byte));

struct PackedTables {
  Packed t[single_index::k_count];
  std::uint8_t len[single_index::k_count][128];
};

constexpr PackedTables kPacked = [] {
  PackedTables p{};
  for (std::size_t e = 0; e < single_index::k_count; ++e) {
    for (std::size_t b = 0; b < 128; ++b) {
      const char32_t cp = single_index::k_to_unicode[e][b];
      const char32_t shown = cp == 0 ? 0xFFFD : cp;
      p.t[e][b] = pack(shown);
      p.len[e][b] = static_cast<std::uint8_t>((shown < 0x800 ? 2 : 3) | (cp == 0 ? 0x80 : 0));
    }
  }
  return p;
}();

}  // namespace

bool decode_single_byte(const tables::SingleByte& table, Bytes in, Sink& out) {
  const PackedTables& pt = kPacked;
  const std::size_t e = static_cast<std::size_t>(&table - tables::k_single_byte);
  const std::uint32_t* utf8 = pt.t[e].data();
  const std::uint8_t* lens = pt.len[e];
  const std::uint8_t* s = in.data();
  const std::size_t n = in.size();
  std::uint8_t bad = 0;
  std::size_t i = 0;
  while (i < n) {
    copy_ascii(in, i, out);
    // Up to 64 bytes one by one, ASCII or not; then look for a long ASCII
    // run again. Each byte writes at most 4 bytes (3 used).
    const std::size_t stop = i + 64 < n ? i + 64 : n;
    out.reserve((stop - i) * 4);
    char* p = out.p;
    for (; i < stop; ++i) {
      const std::uint8_t b = s[i];
      if (b < 0x80) {
        *p++ = static_cast<char>(b);
      } else {
        std::memcpy(p, &utf8[b - 0x80], 4);
        const std::uint8_t l = lens[b - 0x80];
        bad |= l;
        p += l & 0x7F;
      }
    }
    out.p = p;
  }
  return (bad & 0x80) != 0;
}

bool encode_single_byte(const tables::SingleByte& table, std::string_view text, std::string& out) {
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (!next_code_point(text, i, cp)) return false;
    const std::size_t k = find_sorted(table.rev_cp, table.rev_count, cp);
    if (k == table.rev_count) return false;
    out.push_back(static_cast<char>(table.rev_byte[k]));
  }
  return true;
}

bool decode_x_user_defined(Bytes in, Sink& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    copy_ascii(in, i, out);
    for (; i < in.size() && in[i] >= 0x80; ++i) {
      out.reserve(3);
      out.put_cp(0xF780 + in[i] - 0x80);
    }
  }
  return false;
}

bool encode_x_user_defined(std::string_view text, std::string& out) {
  return encode_each(text, out, [&](char32_t cp) {
    if (cp < 0xF780 || cp > 0xF7FF) return false;
    out.push_back(static_cast<char>(cp - 0xF780 + 0x80));
    return true;
  });
}

}  // namespace velmox_core::encoding::detail
