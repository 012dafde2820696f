// Builders of small DXF inputs for the reader tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dxf_test {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters of `s` byte for byte, with no terminator added.
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

/// ASCII DXF text: each pair as a code line and a value line, LF ends.
inline std::string ascii(std::initializer_list<std::pair<int, std::string_view>> pairs) {
  std::string out;
  // Each pair becomes the code in decimal and the value exactly as given, each ending in LF, so
  // {{0, "LINE"}} gives "0\nLINE\n"; values are not trimmed or padded.
  for (const auto& [code, value] : pairs) {
    out += std::to_string(code);
    out += '\n';
    out += value;
    out += '\n';
  }
  return out;
}

/// Binary DXF writer: the sentinel, then pairs with 8-bit or 16-bit codes.
class Binary {
 public:
  explicit Binary(bool wide = false) : wide_(wide) {
    // The length 22 is given explicitly so that the final NUL byte is part of the sentinel; a view
    // built from the literal alone would stop at that NUL.
    const std::string_view sentinel("AutoCAD Binary DXF\r\n\x1a\0", 22);
    out_.assign(sentinel.begin(), sentinel.end());
  }
  // With `wide_` every code is two little-endian bytes. Otherwise codes below 255 take one byte,
  // and larger ones take a 255 escape byte followed by the 16-bit code, so 1001 becomes FF E9 03.
  Binary& code(int c) {
    if (wide_) {
      put_le(static_cast<std::uint16_t>(c));
    } else if (c < 255) {
      out_.push_back(static_cast<std::uint8_t>(c));
    } else {
      out_.push_back(255);
      put_le(static_cast<std::uint16_t>(c));
    }
    return *this;
  }
  // The value bytes are followed by a NUL terminator.
  Binary& str(int c, std::string_view s) {
    code(c);
    out_.insert(out_.end(), s.begin(), s.end());
    out_.push_back(0);
    return *this;
  }
  // memcpy carries the bit pattern of the double, and put_le writes it least significant byte
  // first whatever the host order.
  Binary& f64(int c, double d) {
    code(c);
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    put_le(u);
    return *this;
  }
  // The byte width is sizeof(T), so the caller picks 2, 4 or 8 bytes through T. The unsigned cast
  // keeps two's-complement bytes for negative values, so integer<std::int16_t>(70, -1) in narrow
  // mode writes 46 FF FF.
  template <class T>
  Binary& integer(int c, T v) {
    code(c);
    put_le(static_cast<std::make_unsigned_t<T>>(v));
    return *this;
  }
  // Appends bytes with no code, for streams that are cut short or malformed.
  Binary& raw(std::initializer_list<std::uint8_t> b) {
    out_.insert(out_.end(), b);
    return *this;
  }
  const Bytes& bytes() const { return out_; }

 private:
  template <class U>
  void put_le(U v) {
    // Byte i is bits 8i to 8i+7, so the least significant byte comes first.
    for (std::size_t i = 0; i < sizeof(U); ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Fixed at construction, so one writer never mixes code widths.
  bool wide_;
  Bytes out_;
};

}  // namespace dxf_test

#include <ostream>

#include "dxf/tokenizer.h"

namespace velmox_dxf::native {
// Readable values in test failures.
inline void PrintTo(const Value& v, std::ostream* os) {
  // Found by googletest through argument lookup. Any alternative not listed prints only its byte
  // count.
  switch (v.index()) {
    case Value::kStr: *os << "Str(\"" << *v.text() << "\")"; break;
    case Value::kInt: *os << "Int(" << v.int_value() << ")"; break;
    case Value::kFloat: *os << "Float(" << v.real_value() << ")"; break;
    case Value::kBool: *os << "Bool(" << v.bool_value() << ")"; break;
    default: *os << "Bytes(" << v.bytes_value().size() << ")"; break;
  }
}
// Prints the code, a colon, then the value, as in 8:Str("0").
inline void PrintTo(const Pair& p, std::ostream* os) {
  *os << p.code << ":";
  PrintTo(p.value, os);
}
}  // namespace velmox_dxf::native
