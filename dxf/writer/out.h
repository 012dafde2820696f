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
class Out {
 public:
  /// `utf8`: characters above U+007F are written as UTF-8 (R2007 and later);
  /// otherwise as \U+XXXX escapes of their UTF-16 code units.
  explicit Out(bool utf8) : utf8_(utf8) {}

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
  std::size_t size() const noexcept { return done_size_ + s_.size(); }
  /// The text written so far, as one string.
  std::string str() const;
  std::string take() &&;
  /// Appends the text of this buffer to `dst`.
  void append_to(std::string& dst) const;
  /// Appends another buffer's text as it is.
  void append(const Out& more);
  /// Keeps the text in one string of at least `bytes` capacity (reserved,
  /// not yet touched), which `take` hands over without copying.
  void reserve_contiguous(std::size_t bytes);

 private:
  // The text grows in pieces of about 1 MiB, so that a large section is
  // never copied to grow and is copied once when the sections are joined.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  // Writes straight into the text: `fill` gets where to write, with `room`
  // bytes there, and returns the end of what it wrote.
  template <class F>
  void write(std::size_t room, F&& fill) {
    const std::size_t at = s_.size();
    s_.resize_and_overwrite(at + room,
                            [&](char* p, std::size_t) { return static_cast<std::size_t>(fill(p + at) - p); });
  }

  void escape(std::string_view value);
  void triple(std::int32_t code, double x, double y, double z);
  void end_group() {
    if (s_.size() >= kPiece) next_piece();
  }
  void next_piece();

  std::vector<std::string> done_;
  std::size_t done_size_ = 0;
  std::string s_;
  bool utf8_;
  bool contiguous_ = false;
};

}  // namespace velmox_dxf::writer::out
