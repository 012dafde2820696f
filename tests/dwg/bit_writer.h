// Test-side writer of DWG bit codes: builds the bit strings that the bit
// reader, the header parser, the object loop and the object decoders read.
// Most significant bit first, the mirror of dwg/bit_reader.h.
//
//   BitWriter w;
//   w.bs(256).bd(1.5).handle(5, 0x1F);
//   std::vector<std::uint8_t> bytes = w.bytes();   // padded with 0 bits
//
// Readers borrow their bytes: keep the vector (not a temporary writer) alive
// while a BitReader reads it.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_dwg::testing {

class BitWriter {
 public:
  /// Appends the low `n` bits of `value`, highest first.
  BitWriter& bits(std::uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1U);
    return *this;
  }
  BitWriter& bit(bool v) {
    if (nbits_ % 8 == 0) buf_.push_back(0);
    if (v) buf_.back() |= static_cast<std::uint8_t>(0x80U >> (nbits_ % 8));
    ++nbits_;
    return *this;
  }
  BitWriter& b(bool v) { return bit(v); }
  BitWriter& bb(unsigned v) { return bits(v, 2); }
  BitWriter& rc(std::uint8_t v) { return bits(v, 8); }
  BitWriter& rs(std::uint16_t v) { return rc(v & 0xFF).rc(v >> 8); }
  BitWriter& rl(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) rc(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  BitWriter& rd(double d) {
    const auto u = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) rc(static_cast<std::uint8_t>(u >> (8 * i)));
    return *this;
  }
  BitWriter& raw(std::initializer_list<std::uint8_t> bytes) {
    for (auto x : bytes) rc(x);
    return *this;
  }
  BitWriter& raw(const std::vector<std::uint8_t>& bytes) {
    for (auto x : bytes) rc(x);
    return *this;
  }
  /// BS in its shortest form.
  BitWriter& bs(std::uint16_t v) {
    if (v == 0) return bb(2);
    if (v == 256) return bb(3);
    if (v < 256) return bb(1).rc(static_cast<std::uint8_t>(v));
    return bb(0).rs(v);
  }
  /// BL in its shortest form.
  BitWriter& bl(std::uint32_t v) {
    if (v == 0) return bb(2);
    if (v < 256) return bb(1).rc(static_cast<std::uint8_t>(v));
    return bb(0).rl(v);
  }
  BitWriter& bll(std::uint64_t v) {
    unsigned n = 0;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    bits(n, 3);
    for (unsigned i = 0; i < n; ++i) rc(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  BitWriter& bd(double d) {
    if (d == 1.0) return bb(1);
    if (d == 0.0 && !std::signbit(d)) return bb(2);
    return bb(0).rd(d);
  }
  /// DD written in full (prefix 11), or as the default (prefix 00).
  BitWriter& dd(double d, double fallback) {
    if (std::bit_cast<std::uint64_t>(d) == std::bit_cast<std::uint64_t>(fallback)) return bb(0);
    return bb(3).rd(d);
  }
  BitWriter& bd2(double x, double y) { return bd(x).bd(y); }
  BitWriter& bd3(double x, double y, double z) { return bd(x).bd(y).bd(z); }
  BitWriter& rd2(double x, double y) { return rd(x).rd(y); }
  /// BT (R2000+ form when `r2000`).
  BitWriter& bt(double d, bool r2000) {
    if (!r2000) return bd(d);
    if (d == 0.0) return bit(true);
    return bit(false).bd(d);
  }
  /// BE (R2000+ form when `r2000`).
  BitWriter& be(double x, double y, double z, bool r2000) {
    if (!r2000) return bd3(x, y, z);
    if (x == 0.0 && y == 0.0 && z == 1.0) return bit(true);
    return bit(false).bd3(x, y, z);
  }
  /// OT (BS before R2010).
  BitWriter& ot(std::uint16_t v, bool r2010) {
    if (!r2010) return bs(v);
    if (v < 256) return bb(0).rc(static_cast<std::uint8_t>(v));
    if (v >= 0x1F0 && v < 0x1F0 + 256) return bb(1).rc(static_cast<std::uint8_t>(v - 0x1F0));
    return bb(2).rs(v);
  }
  /// H with the fewest value bytes.
  BitWriter& handle(unsigned code, std::uint64_t value) {
    unsigned n = 0;
    while (n < 8 && (value >> (8 * n)) != 0) ++n;
    rc(static_cast<std::uint8_t>((code << 4) | n));
    for (unsigned i = n; i-- > 0;) rc(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  /// TV: BS length, then the bytes.
  BitWriter& tv(std::string_view s) {
    bs(static_cast<std::uint16_t>(s.size()));
    for (char c : s) rc(static_cast<std::uint8_t>(c));
    return *this;
  }
  /// TU of ASCII text: BS count, then code units (low byte first).
  BitWriter& tu(std::string_view s) {
    bs(static_cast<std::uint16_t>(s.size()));
    for (char c : s) rs(static_cast<std::uint8_t>(c));
    return *this;
  }
  /// MS of a value, 15 bits per word.
  BitWriter& ms(std::uint64_t v) {
    do {
      const std::uint16_t chunk = v & 0x7FFF;
      v >>= 15;
      rc(chunk & 0xFF).rc(static_cast<std::uint8_t>((chunk >> 8) | (v != 0 ? 0x80 : 0)));
    } while (v != 0);
    return *this;
  }
  /// Pads with zero bits to a byte boundary.
  BitWriter& align() {
    while (nbits_ % 8 != 0) bit(false);
    return *this;
  }

  std::uint64_t size_bits() const { return nbits_; }
  const std::vector<std::uint8_t>& bytes() const { return buf_; }

 private:
  std::vector<std::uint8_t> buf_;
  std::uint64_t nbits_ = 0;
};

/// Unsigned modular char (object map, R2010 handle-stream size).
inline void put_mc(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(byte);
  } while (v != 0);
}

/// Signed modular char: the last byte carries 6 value bits and the sign 0x40.
inline void put_signed_mc(std::vector<std::uint8_t>& out, std::int64_t v) {
  const bool neg = v < 0;
  std::uint64_t m = neg ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
  while (m >= 0x40) {
    out.push_back(static_cast<std::uint8_t>(0x80 | (m & 0x7F)));
    m >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(m | (neg ? 0x40 : 0)));
}

/// CRC-16 of the DWG format (CRC-16/ARC table, reflected), with a seed.
inline std::uint16_t crc16(const std::uint8_t* p, std::size_t n, std::uint16_t seed) {
  std::uint16_t crc = seed;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

}  // namespace velmox_dwg::testing
