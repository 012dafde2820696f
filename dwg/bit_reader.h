// The DWG bit reader: the value codes of the published DWG format, read most
// significant bit first from a borrowed byte span.
//
// The reader is a plain record (bytes, bit position, bit end, file offset of
// the first byte); copying it gives an independent cursor over the same
// bytes, which is how one object's data, string and handle streams are read
// side by side. The inline steps load eight bytes at a time where eight
// are there; the rest goes through the core byte cursor (its bounds-checked
// peeks and byte runs). Every read checks the bits left
// before `end` and fails with "unexpected end of data at offset {}: needed
// {} more bytes" (offset = base + pos / 8 at the failing step); bytes at or
// beyond the data read as zero bits, so `end` alone bounds a read. Nothing allocates except the byte strings and
// texts that TV, TU and raw bytes return.
//
//   BitReader r = BitReader::over(bytes, section_base);
//   auto n = r.bs();                  // BS: 2-bit prefix, then 0/1/2 bytes
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/error.h"

namespace velmox_dwg::bits {

/// A handle as stored: the code nibble and the value bytes, big-endian.
struct HandleRef {
  std::uint8_t code = 0;
  std::uint64_t value = 0;

  friend bool operator==(const HandleRef&, const HandleRef&) = default;
};

using Xy = std::array<double, 2>;
using Xyz = std::array<double, 3>;

/// Unchecked forms of the value codes, for a run of fields, over the
/// `take(n)` of the reader `R` that derives from this (`n` bits, n <= 64,
/// most significant first): no end check and no error. Past `end` they read
/// on (zero bits past the data), so the run is whole only if `pos <= end`
/// after it. A code the checked form refuses (BL and BD with code 11) sets
/// `bad` and reads as 0. A run that is not whole, or bad, is read again by
/// the checked forms, from where it began, for its error.
template <class R>
struct UncheckedCodes {
  [[gnu::always_inline]] bool b_unchecked() noexcept { return self().take(1) != 0; }
  [[gnu::always_inline]] std::uint8_t bb_unchecked() noexcept { return static_cast<std::uint8_t>(self().take(2)); }
  [[gnu::always_inline]] std::uint8_t rc_unchecked() noexcept { return static_cast<std::uint8_t>(self().take(8)); }
  /// `n` bits (n <= 64), most significant first.
  [[gnu::always_inline]] std::uint64_t bits_unchecked(unsigned n) noexcept { return self().take(n); }
  [[gnu::always_inline]] std::uint16_t bs_unchecked() noexcept {
    switch (self().take(2)) {
      case 0: return std::byteswap(static_cast<std::uint16_t>(self().take(16)));
      case 1: return static_cast<std::uint16_t>(self().take(8));
      case 2: return 0;
      default: return 256;
    }
  }
  [[gnu::always_inline]] std::uint32_t bl_unchecked(bool& bad) noexcept {
    switch (self().take(2)) {
      case 0: return std::byteswap(static_cast<std::uint32_t>(self().take(32)));
      case 1: return static_cast<std::uint32_t>(self().take(8));
      case 2: return 0;
      default: bad = true; return 0;
    }
  }
  [[gnu::always_inline]] double rd_unchecked() noexcept {
    return std::bit_cast<double>(std::byteswap(self().take(64)));
  }
  [[gnu::always_inline]] Xyz bd3_unchecked(bool& bad) noexcept {
    const double x = bd_unchecked(bad);
    const double y = bd_unchecked(bad);
    return Xyz{x, y, bd_unchecked(bad)};
  }
  /// BT and BE in their R2000 forms.
  [[gnu::always_inline]] double bt_unchecked(bool& bad) noexcept {
    return self().take(1) != 0 ? 0.0 : bd_unchecked(bad);
  }
  [[gnu::always_inline]] Xyz be_unchecked(bool& bad) noexcept {
    return self().take(1) != 0 ? Xyz{0.0, 0.0, 1.0} : bd3_unchecked(bad);
  }
  [[gnu::always_inline]] double dd_unchecked(double fallback) noexcept {
    const auto u = std::bit_cast<std::uint64_t>(fallback);
    switch (self().take(2)) {
      case 0: return fallback;
      case 1: {
        const std::uint64_t low = std::byteswap(static_cast<std::uint32_t>(self().take(32)));
        return std::bit_cast<double>((u & 0xFFFFFFFF00000000ULL) | low);
      }
      case 2: {
        const std::uint64_t v = self().take(48);
        const std::uint64_t low = std::byteswap(static_cast<std::uint32_t>(v));
        const std::uint64_t mid = std::byteswap(static_cast<std::uint16_t>(v >> 32));
        return std::bit_cast<double>((u & 0xFFFF000000000000ULL) | (mid << 32) | low);
      }
      default: return std::bit_cast<double>(std::byteswap(self().take(64)));
    }
  }
  [[gnu::always_inline]] double bd_unchecked(bool& bad) noexcept {
    switch (self().take(2)) {
      case 0: return std::bit_cast<double>(std::byteswap(self().take(64)));
      case 1: return 1.0;
      case 2: return 0.0;
      default: bad = true; return 0.0;
    }
  }
  /// H: the code nibble and up to eight value bytes; a length above eight
  /// sets `bad` and reads only the code byte (as the checked form fails).
  [[gnu::always_inline]] HandleRef handle_unchecked(bool& bad) noexcept {
    const auto first = static_cast<std::uint8_t>(self().take(8));
    const unsigned n = first & 0x0F;
    HandleRef out;
    out.code = static_cast<std::uint8_t>(first >> 4);
    if (n > 8) {
      bad = true;
      return out;
    }
    if (n != 0) out.value = self().take(8 * n);
    return out;
  }

 private:
  [[gnu::always_inline]] R& self() noexcept { return static_cast<R&>(*this); }
};

struct BitReader : UncheckedCodes<BitReader> {
  std::span<const std::uint8_t> data;  ///< the borrowed bytes
  std::uint64_t pos = 0;               ///< bit index of the next bit
  std::uint64_t end = 0;               ///< bit index where reading stops
  std::uint64_t base = 0;              ///< file offset of data[0], for error offsets

  /// A reader over all of `bytes` (pos 0, end 8 x size).
  static BitReader over(std::span<const std::uint8_t> bytes, std::uint64_t base = 0) noexcept;
  /// A reader over the bytes of a cursor, reporting the cursor's offsets.
  static BitReader over(const velmox_core::ByteCursor& cursor) noexcept;

  /// Bits left before `end` (0 when pos is past it).
  std::uint64_t remaining() const noexcept { return pos < end ? end - pos : 0; }
  /// base + pos / 8, saturating: the offset errors report.
  std::uint64_t offset() const noexcept;
  /// The invalid-data error at the current position.
  velmox_core::Error invalid(std::string message) const;

  /// `n` bits (n <= 64) as one step: checked, then taken.
  [[nodiscard, gnu::always_inline]] velmox_core::Result<std::uint64_t> bits(unsigned n) {
    if (remaining() < n) [[unlikely]] return eof_of<std::uint64_t>(n);
    return take(n);
  }

  [[nodiscard]] velmox_core::Result<bool> b();
  [[nodiscard]] velmox_core::Result<std::uint8_t> bb();
  [[nodiscard]] velmox_core::Result<std::uint16_t> bs();
  [[nodiscard]] velmox_core::Result<std::uint32_t> bl();
  [[nodiscard]] velmox_core::Result<std::uint64_t> bll();
  [[nodiscard]] velmox_core::Result<double> bd();
  [[nodiscard]] velmox_core::Result<double> dd(double fallback);
  [[nodiscard]] velmox_core::Result<std::uint8_t> rc();
  [[nodiscard]] velmox_core::Result<std::uint16_t> rs();
  /// RL: four bytes, little-endian.
  [[nodiscard]] velmox_core::Result<std::uint32_t> rl();
  /// RD: eight bytes, a little-endian IEEE 754 double.
  [[nodiscard]] velmox_core::Result<double> rd();
  /// `N` bytes in reading order, as one step (RL and RD as bytes).
  template <std::size_t N>
  [[nodiscard]] velmox_core::Result<std::array<std::uint8_t, N>> array() {
    static_assert(N == 4 || N == 8);
    auto v = bits(8 * N);
    if (!v) return std::unexpected(std::move(v).error());
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(*v >> (8 * (N - 1 - i)));
    return out;
  }
  [[nodiscard]] velmox_core::Result<Xy> rd2();
  [[nodiscard]] velmox_core::Result<Xy> bd2();
  [[nodiscard]] velmox_core::Result<Xyz> bd3();
  [[nodiscard]] velmox_core::Result<Xy> dd2(Xy fallback);
  /// MS: 16-bit words of 15 value bits and a continuation flag.
  [[nodiscard]] velmox_core::Result<std::uint64_t> ms();
  /// OT: the object type; a BS before R2010.
  [[nodiscard]] velmox_core::Result<std::uint16_t> ot(bool r2010_or_later);
  /// BE: extrusion; from R2000 a leading 1 bit stands for (0, 0, 1).
  [[nodiscard]] velmox_core::Result<Xyz> be(bool r2000_or_later);
  /// BT: thickness; from R2000 a leading 1 bit stands for 0.
  [[nodiscard]] velmox_core::Result<double> bt(bool r2000_or_later);
  /// H: the code nibble and up to 8 value bytes, big-endian.
  [[nodiscard]] velmox_core::Result<HandleRef> handle();
  /// `n` raw bytes (copied in one block when byte-aligned).
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> bytes(std::uint64_t n);
  /// TV as raw bytes: a BS length (at most `limit`), then the bytes.
  [[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> t_bytes(std::uint32_t limit);
  /// TV as a view: the bytes in place when byte-aligned, else copied into
  /// `scratch` (which the view then points into); fails as `t_bytes`.
  [[nodiscard]] velmox_core::Result<std::span<const std::uint8_t>> t_view(std::uint32_t limit,
                                                                          std::vector<std::uint8_t>& scratch);
  /// TU: a BS count of UTF-16 code units (2 x count at most `limit`), decoded
  /// to UTF-8 without its trailing zero code units.
  [[nodiscard]] velmox_core::Result<std::string> tu(std::uint32_t limit);

 private:
  friend struct UncheckedCodes<BitReader>;
  // Unchecked primitive, inline: every code of the format is a few of
  // these. Eight whole bytes readable (the byte cursor's peek) and a field
  // of at most 57 bits: one load, most significant byte first; 64 bits
  // from nine readable bytes: one load and the bits of the ninth byte; a
  // wider field in two steps; else byte by byte, zeros past the data.
  [[gnu::always_inline]] std::uint64_t take(unsigned n) noexcept {
    if (n > 57 && n <= 64) {
      const auto at = static_cast<std::size_t>(pos / 8);
      if (n == 64) {
        if (data.size() > 8 && at < data.size() - 8) {
          const unsigned shift = static_cast<unsigned>(pos % 8);
          pos += 64;
          const std::uint64_t v = load_be(at);
          // A shift of 0 takes the eight bytes whole; the ninth adds nothing.
          return shift == 0 ? v : (v << shift) | (data[at + 8] >> (8 - shift));
        }
      }
      const std::uint64_t high = take_short(n - 32);
      return (high << 32) | take_short(32);
    }
    return take_short(n);
  }
  // At most 57 bits.
  [[gnu::always_inline]] std::uint64_t take_short(unsigned n) noexcept {
    if (n > 0) {
      const auto at = static_cast<std::size_t>(pos / 8);
      if (data.size() >= 8 && at <= data.size() - 8) {
        const unsigned shift = static_cast<unsigned>(pos % 8);
        pos += n;
        return (load_be(at) << shift) >> (64 - n);
      }
    }
    return take_slow(n);
  }
  // The eight bytes at `at` (checked by the caller), first byte highest.
  [[gnu::always_inline]] std::uint64_t load_be(std::size_t at) const noexcept {
    std::uint64_t v;
    std::memcpy(&v, data.data() + at, sizeof v);
    return std::endian::native == std::endian::little ? std::byteswap(v) : v;
  }
  std::uint64_t take_slow(unsigned n) noexcept;
  velmox_core::Error eof(std::uint64_t width) const;
  // The failures, out of line: the inline codes keep only their checks.
  template <class T>
  [[gnu::cold, gnu::noinline]] velmox_core::Result<T> eof_of(std::uint64_t width) const {
    return std::unexpected(eof(width));
  }
  template <class T>
  [[gnu::cold, gnu::noinline]] velmox_core::Result<T> invalid_of(const char* message) const {
    return std::unexpected(invalid(message));
  }
  [[gnu::cold, gnu::noinline]] velmox_core::Result<HandleRef> handle_slow(std::uint8_t first);
};

/// A run of unchecked reads over bytes known to hold all of it and nine
/// bytes more (`fits`): each step is one load with no bounds step, and the
/// position stays in a register while the caller stores what it reads.
/// Reads exactly what a `BitReader` at the same position reads.
struct BitRun : UncheckedCodes<BitRun> {
  const std::uint8_t* bytes;
  std::uint64_t pos;
  std::uint64_t end;

  /// Whether `r` holds `run_bits` bits from its position and nine bytes
  /// more, so that every step of a run of at most that many bits loads
  /// within its data.
  static bool fits(const BitReader& r, std::uint64_t run_bits) noexcept {
    const std::uint64_t need = run_bits / 8 + 10;
    return r.data.size() >= need && r.pos / 8 <= r.data.size() - need;
  }
  explicit BitRun(const BitReader& r) noexcept : bytes(r.data.data()), pos(r.pos), end(r.end) {}

  std::uint64_t remaining() const noexcept { return pos < end ? end - pos : 0; }

  // One load holds at least 57 bits from the position on: the DD code with
  // up to six value bytes, and the handle code byte with up to six value
  // bytes, come from it whole.

  /// DD, as the shared form reads it.
  [[gnu::always_inline]] double dd_unchecked(double fallback) noexcept {
    const std::uint64_t w = window();
    const auto u = std::bit_cast<std::uint64_t>(fallback);
    switch (w >> 62) {
      case 0: pos += 2; return fallback;
      case 1: {
        pos += 34;
        const std::uint64_t low = std::byteswap(static_cast<std::uint32_t>(w >> 30));
        return std::bit_cast<double>((u & 0xFFFFFFFF00000000ULL) | low);
      }
      case 2: {
        pos += 50;
        // In reading order: bytes 4 and 5, then bytes 0 to 3.
        const std::uint64_t low = std::byteswap(static_cast<std::uint32_t>(w >> 14));
        const std::uint64_t mid = std::byteswap(static_cast<std::uint16_t>(w >> 46));
        return std::bit_cast<double>((u & 0xFFFF000000000000ULL) | (mid << 32) | low);
      }
      default: pos += 2; return std::bit_cast<double>(std::byteswap(take(64)));
    }
  }

  /// H, as the shared form reads it.
  [[gnu::always_inline]] HandleRef handle_unchecked(bool& bad) noexcept {
    const std::uint64_t w = window();
    const auto first = static_cast<std::uint8_t>(w >> 56);
    const unsigned n = first & 0x0F;
    HandleRef out;
    out.code = static_cast<std::uint8_t>(first >> 4);
    if (n <= 6) {
      pos += 8 + 8 * n;
      if (n != 0) out.value = (w << 8) >> (64 - 8 * n);
      return out;
    }
    pos += 8;
    if (n > 8) {
      bad = true;
      return out;
    }
    out.value = take(8 * n);
    return out;
  }

 private:
  friend struct UncheckedCodes<BitRun>;
  // The bits from the position on, first bit highest; the low `pos % 8`
  // bits are zero.
  [[gnu::always_inline]] std::uint64_t window() const noexcept {
    return load_be(static_cast<std::size_t>(pos / 8)) << (pos % 8);
  }
  [[gnu::always_inline]] std::uint64_t take(unsigned n) noexcept {
    if (n == 0) return 0;
    const auto at = static_cast<std::size_t>(pos / 8);
    const unsigned shift = static_cast<unsigned>(pos % 8);
    pos += n;
    if (n <= 57) return (load_be(at) << shift) >> (64 - n);
    // Up to 64 bits: the eight bytes at `at`, then the top of the ninth.
    const std::uint64_t v = shift == 0 ? load_be(at) : (load_be(at) << shift) | (bytes[at + 8] >> (8 - shift));
    return v >> (64 - n);
  }
  [[gnu::always_inline]] std::uint64_t load_be(std::size_t at) const noexcept {
    std::uint64_t v;
    std::memcpy(&v, bytes + at, sizeof v);
    return std::endian::native == std::endian::little ? std::byteswap(v) : v;
  }
};

// The codes every object reads most, inline: each is a few checked steps.

[[gnu::always_inline]] inline velmox_core::Result<bool> BitReader::b() {
  if (remaining() < 1) [[unlikely]] return eof_of<bool>(1);
  return take(1) != 0;
}

[[gnu::always_inline]] inline velmox_core::Result<std::uint8_t> BitReader::bb() {
  if (remaining() < 2) [[unlikely]] return eof_of<std::uint8_t>(2);
  return static_cast<std::uint8_t>(take(2));
}

[[gnu::always_inline]] inline velmox_core::Result<std::uint8_t> BitReader::rc() {
  if (remaining() < 8) [[unlikely]] return eof_of<std::uint8_t>(8);
  return static_cast<std::uint8_t>(take(8));
}

[[gnu::always_inline]] inline velmox_core::Result<std::uint16_t> BitReader::rs() {
  if (remaining() < 16) [[unlikely]] return eof_of<std::uint16_t>(16);
  return std::byteswap(static_cast<std::uint16_t>(take(16)));
}

// The bytes come most significant first in reading order; a byte swap
// gives their little-endian value.
[[gnu::always_inline]] inline velmox_core::Result<std::uint32_t> BitReader::rl() {
  if (remaining() < 32) [[unlikely]] return eof_of<std::uint32_t>(32);
  return std::byteswap(static_cast<std::uint32_t>(take(32)));
}

[[gnu::always_inline]] inline velmox_core::Result<double> BitReader::rd() {
  if (remaining() < 64) [[unlikely]] return eof_of<double>(64);
  return std::bit_cast<double>(std::byteswap(take(64)));
}

[[gnu::always_inline]] inline velmox_core::Result<std::uint16_t> BitReader::bs() {
  if (remaining() < 2) [[unlikely]] return eof_of<std::uint16_t>(2);
  switch (take(2)) {
    case 0: return rs();
    case 1: {
      if (remaining() < 8) [[unlikely]] return eof_of<std::uint16_t>(8);
      return static_cast<std::uint16_t>(take(8));
    }
    case 2: return std::uint16_t{0};
    default: return std::uint16_t{256};
  }
}

[[gnu::always_inline]] inline velmox_core::Result<std::uint32_t> BitReader::bl() {
  if (remaining() < 2) [[unlikely]] return eof_of<std::uint32_t>(2);
  switch (take(2)) {
    case 0: return rl();
    case 1: {
      if (remaining() < 8) [[unlikely]] return eof_of<std::uint32_t>(8);
      return static_cast<std::uint32_t>(take(8));
    }
    case 2: return std::uint32_t{0};
    default: return invalid_of<std::uint32_t>("BL with unused code 11");
  }
}

[[gnu::always_inline]] inline velmox_core::Result<double> BitReader::bd() {
  if (remaining() < 2) [[unlikely]] return eof_of<double>(2);
  switch (take(2)) {
    case 0: return rd();
    case 1: return 1.0;
    case 2: return 0.0;
    default: return invalid_of<double>("BD with unused code 11");
  }
}

// DD: the default's bytes, of which the code says which to replace: none,
// the low four, the low four and the two above them, or all eight.
[[gnu::always_inline]] inline velmox_core::Result<double> BitReader::dd(double fallback) {
  if (remaining() < 2) [[unlikely]] return eof_of<double>(2);
  const auto u = std::bit_cast<std::uint64_t>(fallback);
  switch (take(2)) {
    case 0: return fallback;
    case 1: {
      if (remaining() < 32) [[unlikely]] return eof_of<double>(32);
      const std::uint64_t low = std::byteswap(static_cast<std::uint32_t>(take(32)));
      return std::bit_cast<double>((u & 0xFFFFFFFF00000000ULL) | low);
    }
    case 2: {
      if (remaining() < 48) [[unlikely]] return eof_of<double>(48);
      // In reading order: bytes 4 and 5, then bytes 0 to 3.
      const std::uint64_t v = take(48);
      const std::uint64_t low = std::byteswap(static_cast<std::uint32_t>(v));
      const std::uint64_t mid = std::byteswap(static_cast<std::uint16_t>(v >> 32));
      return std::bit_cast<double>((u & 0xFFFF000000000000ULL) | (mid << 32) | low);
    }
    default: return rd();
  }
}

// H: when the code byte and all its value bytes are there, one step each;
// else byte by byte, failing where the bytes run out.
[[gnu::always_inline]] inline velmox_core::Result<HandleRef> BitReader::handle() {
  if (remaining() < 8) [[unlikely]] return eof_of<HandleRef>(8);
  const auto first = static_cast<std::uint8_t>(take(8));
  const unsigned n = first & 0x0F;
  if (n > 8 || remaining() < 8 * n) [[unlikely]] return handle_slow(first);
  HandleRef out;
  out.code = static_cast<std::uint8_t>(first >> 4);
  out.value = n == 0 ? 0 : take(8 * n);
  return out;
}

}  // namespace velmox_dwg::bits
