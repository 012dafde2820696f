// The section buffer of the DXF writer: every group line of the output goes
// through `Out`, which fixes the line format (code line, value line, CR LF),
// the text of numbers and handles, and the escaping of text values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/text_store.h"

namespace velmox_dxf::writer::out {

/// The DXF text of a real: shortest round-trip digits, plain decimal for
/// 1e-5 <= |x| < 1e16 (".0" added to integral values), scientific otherwise
/// ("1e16", "1.5e-6"); zero, NaN and infinities give "0.0".
///   fmt_f64(100.0) == "100.0";  fmt_f64(1e16) == "1e16"
std::string fmt_f64(double x);

/// Appends `fmt_f64(x)` to `s` without a temporary.
void append_f64(std::string& s, double x);

/// One growing section of DXF text. A group is two lines, each ended by
/// "\r\n": the code right-aligned in three columns, then the value.
///
/// The text is written through a raw cursor into one block: memory of the
/// section's own, or a caller's store from an offset on (the ENTITIES
/// section is written straight into the block that becomes the result).
class Out {
 public:
  /// `utf8`: characters above U+007F are written as UTF-8 (R2007 and later);
  /// otherwise as \U+XXXX escapes of their UTF-16 code units.
  explicit Out(bool utf8) : room_(own_), at_(&room_), utf8_(utf8) {}
  /// Writes into the block of `room` from offset `start` on; the bytes
  /// before it are the caller's.
  Out(bool utf8, velmox_core::TextRoom& room, std::size_t start) : room_(own_), at_(&room), start_(start), utf8_(utf8) {}
  Out(Out&& o) noexcept;
  Out& operator=(Out&&) = delete;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  /// The code line only; the caller writes the value line with `value_line`.
  void code(std::int32_t code);
  /// A raw value line: `v` then CR LF.
  void value_line(std::string_view v);

  void integer(std::int32_t code, std::int64_t value);
  void real(std::int32_t code, double value);
  /// The text escaped for DXF (controls as ^X, "^" as "^ ", CR dropped).
  void text(std::int32_t code, std::string_view value);
  /// The text as it is: fixed words and names that need no escaping.
  void word(std::int32_t code, std::string_view value);
  /// Upper-case hexadecimal, one group per 127 bytes; nothing for no bytes.
  void bytes(std::int32_t code, std::span<const std::uint8_t> value);
  /// Three reals: c with x, c + 10 with y, c + 20 with z.
  void point(std::int32_t code, const velmox_core::geom::Point3& p);
  void vec(std::int32_t code, const velmox_core::geom::Vec3& v);
  /// A handle in upper-case hexadecimal without leading zeros.
  void handle(std::int32_t code, std::uint64_t h);

  bool utf8() const noexcept { return utf8_; }
  /// Bytes written so far.
  std::size_t size() const noexcept { return cur_ == nullptr ? 0 : static_cast<std::size_t>(cur_ - begin()); }
  /// The text written so far (valid until the next write).
  std::string_view view() const noexcept { return {cur_ == nullptr ? "" : begin(), size()}; }
  /// The text written so far, as one string.
  std::string str() const { return std::string(view()); }
  /// Appends the text of this buffer to `dst`.
  void append_to(std::string& dst) const { dst.append(view()); }
  /// Appends another buffer's text as it is.
  void append(const Out& more);
  /// True when no byte above 0x7F was written.
  bool ascii() const noexcept { return velmox_core::ascii_bits(high_); }

 private:
  const char* begin() const noexcept { return at_->data() + start_; }
  // `n` writable bytes at the cursor.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void grow(std::size_t n);

  // Writes straight into the text: `fill` gets where to write, with `room`
  // bytes there, and returns the end of what it wrote.
  template <class F>
  void write(std::size_t n, F&& fill) {
    cur_ = fill(room(n));
  }
  void raw(std::string_view v);
  // Notes the bytes of a text written as it is (for `ascii`).
  void note(std::string_view v);

  void escape(std::string_view value);
  void triple(std::int32_t code, double x, double y, double z);

  velmox_core::HeapTextStore own_;
  velmox_core::TextRoom room_;  // over own_, unless writing into a caller's room
  velmox_core::TextRoom* at_;    // the room written into
  std::size_t start_ = 0;        // where this section starts in it
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::uint64_t high_ = 0;  // bytes of texts written as they are, OR-ed: their top bits
  bool utf8_;
};

}  // namespace velmox_dxf::writer::out
