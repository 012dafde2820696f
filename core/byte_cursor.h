// The one bounds-checked reader of binary input: little-endian integers and
// doubles, byte runs, skips and seeks over a span it does not own. Every
// binary reader (binary DXF, DWG pages and bits, DGN words, compound files)
// reads through it, so a short read always fails the same way:
// "unexpected end of data at offset {}: needed {} more bytes", where the
// offset is where the failed read began and the count is what was missing.
// `peek_le` and `peek_le_or_zero` read one value at a position without a
// cursor, for records whose short forms take a default.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "core/error.h"

namespace velmox_core {

namespace detail {

// The little-endian value of type T in the sizeof(T) bytes at `p`.
template <class T>
T load_le(const std::uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    U u;
    std::memcpy(&u, &v, sizeof(T));
    u = std::byteswap(u);
    std::memcpy(&v, &u, sizeof(T));
  }
  return v;
}

}  // namespace detail

class ByteCursor {
 public:
  /// `base` is added to every reported offset, for a cursor over a slice of
  /// a larger input.
  explicit ByteCursor(std::span<const std::uint8_t> bytes, std::uint64_t base = 0) noexcept
      : bytes_(bytes), base_(base) {}

  std::size_t position() const noexcept { return pos_; }
  /// The position as reported in errors (base included).
  std::uint64_t offset() const noexcept { return base_ + pos_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::size_t remaining() const noexcept { return bytes_.size() - pos_; }
  bool at_end() const noexcept { return pos_ == bytes_.size(); }
  std::span<const std::uint8_t> data() const noexcept { return bytes_; }
  std::span<const std::uint8_t> rest() const noexcept { return bytes_.subspan(pos_); }

  /// The end-of-data error for a read of `n` bytes at the current position.
  Error eof_error(std::size_t n) const { return Error::eof(offset(), n - remaining()); }

  /// Fails unless `n` more bytes are available; consumes nothing.
  Status need(std::size_t n) const {
    if (n > remaining()) return std::unexpected(eof_error(n));
    return {};
  }

  /// Moves to an absolute position; the end itself is allowed.
  Status seek(std::size_t pos) {
    if (pos > bytes_.size()) return std::unexpected(Error::eof(base_ + bytes_.size(), pos - bytes_.size()));
    pos_ = pos;
    return {};
  }

  Status skip(std::size_t n) {
    VELMOX_TRY(need(n));
    pos_ += n;
    return {};
  }

  /// The next `n` bytes, in place.
  Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
    VELMOX_TRY(need(n));
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  /// Copies the next `out.size()` bytes.
  Status read_into(std::span<std::uint8_t> out) {
    VELMOX_TRY(need(out.size()));
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + pos_, out.size());
    pos_ += out.size();
    return {};
  }

  /// A little-endian integer or IEEE double of the given type.
  template <class T>
  Result<T> le() {
    static_assert(std::is_arithmetic_v<T>);
    VELMOX_TRY(need(sizeof(T)));
    T v = peek_le_unchecked<T>(pos_);
    pos_ += sizeof(T);
    return v;
  }

  /// Reads a little-endian value at an absolute position without moving.
  template <class T>
  Result<T> le_at(std::size_t pos) const {
    static_assert(std::is_arithmetic_v<T>);
    if (pos > bytes_.size() || sizeof(T) > bytes_.size() - pos) {
      const std::size_t have = pos > bytes_.size() ? 0 : bytes_.size() - pos;
      return std::unexpected(Error::eof(base_ + pos, sizeof(T) - have));
    }
    return peek_le_unchecked<T>(pos);
  }

  Result<std::uint8_t> u8() { return le<std::uint8_t>(); }
  Result<std::int8_t> i8() { return le<std::int8_t>(); }
  Result<std::uint16_t> u16() { return le<std::uint16_t>(); }
  Result<std::int16_t> i16() { return le<std::int16_t>(); }
  Result<std::uint32_t> u32() { return le<std::uint32_t>(); }
  Result<std::int32_t> i32() { return le<std::int32_t>(); }
  Result<std::uint64_t> u64() { return le<std::uint64_t>(); }
  Result<std::int64_t> i64() { return le<std::int64_t>(); }
  Result<float> f32() { return le<float>(); }
  Result<double> f64() { return le<double>(); }

 private:
  template <class T>
  T peek_le_unchecked(std::size_t pos) const noexcept {
    return detail::load_le<T>(bytes_.data() + pos);
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint64_t base_ = 0;
};

/// The little-endian integer or double at `pos` of `bytes`, or nothing when
/// it does not fit: the peek of fixed-layout records, whose short forms
/// take a default instead of failing the read.
template <class T>
std::optional<T> peek_le(std::span<const std::uint8_t> bytes, std::size_t pos) noexcept {
  static_assert(std::is_arithmetic_v<T>);
  if (pos > bytes.size() || sizeof(T) > bytes.size() - pos) return std::nullopt;
  return detail::load_le<T>(bytes.data() + pos);
}

/// As `peek_le`, with zero for a value that does not fit.
template <class T>
T peek_le_or_zero(std::span<const std::uint8_t> bytes, std::size_t pos) noexcept {
  return peek_le<T>(bytes, pos).value_or(T{});
}

}  // namespace velmox_core
