// The DWG bit reader. Each code is a few checked steps over `take`, which
// gathers up to 64 bits most significant first and reads bytes beyond the
// data as zero.
#include "dwg/bit_reader.h"

#include <bit>
#include <cstring>

#include "core/encoding/encoding.h"
#include "core/saturating.h"

namespace velmox_dwg::bits {

using velmox_core::Error;
using velmox_core::Result;

// The end is eight times the byte count, saturating so that a huge span cannot wrap; the position
// starts at bit 0, the first bit of bytes[0].
BitReader BitReader::over(std::span<const std::uint8_t> bytes, std::uint64_t base) noexcept {
  BitReader r;
  r.data = bytes;
  r.base = base;
  r.end = velmox_core::sat::mul(bytes.size(), 8);
  return r;
}

// The reader starts at bit 0 of the cursor's data, so the base is the cursor's offset less its
// position, which makes offset() report the same offsets the cursor does.
BitReader BitReader::over(const velmox_core::ByteCursor& cursor) noexcept {
  return over(cursor.data(), cursor.offset() - cursor.position());
}

std::uint64_t BitReader::offset() const noexcept { return velmox_core::sat::add(base, pos / 8); }

Error BitReader::invalid(std::string message) const { return Error::invalid(offset(), std::move(message)); }

// Callers pass a width above the bits left, so this reports the missing bits rounded up to whole
// bytes: width 32 with 5 bits left gives (27 + 7) / 8 = 4 bytes.
Error BitReader::eof(std::uint64_t width) const {
  const std::uint64_t r = remaining();
  return Error::eof(offset(), (width - r + 7) / 8);
}

// Takes at most the rest of the current byte each pass, so k is 1 to 8; for example pos 13 and n 6
// take the low 3 bits of byte 1, then the top 3 of byte 2. A byte past the data reads as zero
// while pos still advances, so pos may end past end.
std::uint64_t BitReader::take_slow(unsigned n) noexcept {
  std::uint64_t acc = 0;
  while (n > 0) {
    const std::uint64_t i = pos / 8;
    const unsigned off = static_cast<unsigned>(pos % 8);
    const unsigned k = std::min<unsigned>(n, 8 - off);
    const std::uint8_t v = velmox_core::peek_le_or_zero<std::uint8_t>(data, static_cast<std::size_t>(i));
    const std::uint64_t part = (static_cast<std::uint64_t>(v) >> (8 - off - k)) & ((1U << k) - 1);
    acc = k == 64 ? part : (acc << k) | part;
    pos += k;
    n -= k;
  }
  return acc;
}

// The 3-bit count is 0 to 7 bytes, stored low byte first, so the highest shift is 48 and no byte
// is lost.
Result<std::uint64_t> BitReader::bll() {
  auto n = bits(3);
  if (!n) return std::unexpected(std::move(n).error());
  std::uint64_t v = 0;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto byte = rc();
    if (!byte) return std::unexpected(std::move(byte).error());
    v |= static_cast<std::uint64_t>(*byte) << (8 * i);
  }
  return v;
}

Result<Xy> BitReader::rd2() {
  auto x = rd();
  if (!x) return std::unexpected(std::move(x).error());
  auto y = rd();
  if (!y) return std::unexpected(std::move(y).error());
  return Xy{*x, *y};
}

Result<Xy> BitReader::bd2() {
  auto x = bd();
  if (!x) return std::unexpected(std::move(x).error());
  auto y = bd();
  if (!y) return std::unexpected(std::move(y).error());
  return Xy{*x, *y};
}

Result<Xyz> BitReader::bd3() {
  auto x = bd();
  if (!x) return std::unexpected(std::move(x).error());
  auto y = bd();
  if (!y) return std::unexpected(std::move(y).error());
  auto z = bd();
  if (!z) return std::unexpected(std::move(z).error());
  return Xyz{*x, *y, *z};
}

Result<Xy> BitReader::dd2(Xy fallback) {
  auto x = dd(fallback[0]);
  if (!x) return std::unexpected(std::move(x).error());
  auto y = dd(fallback[1]);
  if (!y) return std::unexpected(std::move(y).error());
  return Xy{*x, *y};
}

// Each word comes first byte first: that byte holds the low 8 value bits, and the second byte
// holds 7 more and the continuation flag 0x80. Bytes 0x34 0x92 give 0x1234 and go on to a next
// word; a fifth word that still asks for more is refused.
Result<std::uint64_t> BitReader::ms() {
  std::uint64_t v = 0;
  for (unsigned k = 0; k < 5; ++k) {
    auto w = bits(16);
    if (!w) return std::unexpected(std::move(w).error());
    const std::uint64_t lo = *w >> 8;
    const std::uint64_t hi = *w & 0xFF;
    const std::uint64_t chunk = lo | ((hi & 0x7F) << 8);
    v |= chunk << (15 * k);  // at shift 60 only the low 4 bits survive
    if ((hi & 0x80) == 0) return v;
  }
  return std::unexpected(invalid("modular short longer than 64 bits"));
}

// From R2010 a 2-bit prefix picks the form: 0 is one byte, 1 is one byte plus 0x1F0 (byte 0x10
// gives 0x200), and 2 or 3 is an RS.
Result<std::uint16_t> BitReader::ot(bool r2010_or_later) {
  if (!r2010_or_later) return bs();
  auto p = bb();
  if (!p) return std::unexpected(std::move(p).error());
  if (*p == 0 || *p == 1) {
    auto v = rc();
    if (!v) return std::unexpected(std::move(v).error());
    return static_cast<std::uint16_t>(*v + (*p == 1 ? 0x1F0 : 0));
  }
  return rs();
}

// Before R2000 no flag bit is read and the three BDs always follow.
Result<Xyz> BitReader::be(bool r2000_or_later) {
  if (r2000_or_later) {
    auto f = b();
    if (!f) return std::unexpected(std::move(f).error());
    if (*f) return Xyz{0.0, 0.0, 1.0};
  }
  return bd3();
}

Result<double> BitReader::bt(bool r2000_or_later) {
  if (r2000_or_later) {
    auto f = b();
    if (!f) return std::unexpected(std::move(f).error());
    if (*f) return 0.0;
  }
  return bd();
}

// Reached when the length nibble is above 8 or the value bytes run past end; reading byte by byte
// makes the error point at the first missing byte.
Result<HandleRef> BitReader::handle_slow(std::uint8_t first) {
  HandleRef out;
  out.code = static_cast<std::uint8_t>(first >> 4);
  const unsigned n = first & 0x0F;
  if (n > 8) return std::unexpected(invalid("handle with " + std::to_string(n) + " value bytes"));
  for (unsigned i = 0; i < n; ++i) {
    auto byte = rc();
    if (!byte) return std::unexpected(std::move(byte).error());
    out.value = (out.value << 8) | *byte;
  }
  return out;
}

// The width saturates, so a huge n fails the remaining check before any allocation.
Result<std::vector<std::uint8_t>> BitReader::bytes(std::uint64_t n) {
  const std::uint64_t width = velmox_core::sat::mul(n, 8);
  if (remaining() < width) return std::unexpected(eof(width));
  std::vector<std::uint8_t> out;
  if (pos % 8 == 0) {
    velmox_core::ByteCursor cursor(data);
    if (!cursor.seek(static_cast<std::size_t>(pos / 8))) return std::unexpected(invalid("byte range outside data"));
    const auto run = cursor.bytes(static_cast<std::size_t>(n));
    if (!run) return std::unexpected(invalid("byte range outside data"));
    out.assign(run->begin(), run->end());
    pos += width;
    return out;
  }
  // Unaligned: `width` fits the remaining bits, which bounds the allocation
  // by `end` only; bytes past the data are zero, so cap the reservation.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, data.size())));
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = std::byteswap(take(64));  // eight bytes in reading order
    const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), b, b + 8);
  }
  for (; i < n; ++i) out.push_back(static_cast<std::uint8_t>(take(8)));
  return out;
}

// A BS with its top bit set is refused as negative, and a length above limit fails before any byte
// is read.
Result<std::vector<std::uint8_t>> BitReader::t_bytes(std::uint32_t limit) {
  auto n = bs();
  if (!n) return std::unexpected(std::move(n).error());
  if (*n & 0x8000) return std::unexpected(invalid("negative string length"));
  if (*n > limit) return std::unexpected(Error::limit("string of " + std::to_string(*n) + " bytes"));
  return bytes(*n);
}

// Lengths stay below 0x8000, so the width cannot overflow.
Result<std::span<const std::uint8_t>> BitReader::t_view(std::uint32_t limit, std::vector<std::uint8_t>& scratch) {
  auto n = bs();
  if (!n) return std::unexpected(std::move(n).error());
  if (*n & 0x8000) return std::unexpected(invalid("negative string length"));
  if (*n > limit) return std::unexpected(Error::limit("string of " + std::to_string(*n) + " bytes"));
  const std::uint64_t width = std::uint64_t{*n} * 8;
  if (remaining() < width) return std::unexpected(eof(width));
  // The aligned view points into the borrowed data and copies nothing; it stays valid as long as
  // that data does.
  if (pos % 8 == 0) {
    const auto at = static_cast<std::size_t>(pos / 8);
    if (at > data.size() || *n > data.size() - at) return std::unexpected(invalid("byte range outside data"));
    pos += width;
    return data.subspan(at, *n);
  }
  // The view returned below points into scratch, so it is valid only until scratch is next
  // changed.
  scratch.resize(*n);
  // Eight bytes a step (one load and a shift), then the rest one by one.
  std::size_t i = 0;
  for (; i + 8 <= *n; i += 8) {
    const std::uint64_t v = std::byteswap(take(64));
    std::memcpy(scratch.data() + i, &v, 8);
  }
  for (; i < *n; ++i) scratch[i] = static_cast<std::uint8_t>(take(8));
  return std::span<const std::uint8_t>(scratch);
}

// limit counts bytes at two per code unit: n = 100 with limit 150 needs 200 and is refused before
// reading.
Result<std::string> BitReader::tu(std::uint32_t limit) {
  auto n = bs();
  if (!n) return std::unexpected(std::move(n).error());
  if (*n & 0x8000) return std::unexpected(invalid("negative string length"));
  if (2ULL * *n > limit) return std::unexpected(Error::limit("string of " + std::to_string(*n) + " characters"));
  std::vector<std::uint16_t> units;
  units.reserve(*n);
  for (unsigned i = 0; i < *n; ++i) {
    auto u = rs();
    if (!u) return std::unexpected(std::move(u).error());
    units.push_back(*u);
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  return velmox_core::encoding::decode_utf16_units(units).text;
}

}  // namespace velmox_dwg::bits
