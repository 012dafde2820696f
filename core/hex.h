// Hexadecimal digits: formatting numbers and bytes (handles, colours,
// escapes) and reading digits back. Every component writes and reads
// hexadecimal through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmox_core::hex {

enum class Case : std::uint8_t { Lower, Upper };

/// The digit of the low four bits of `v`.
constexpr char digit(std::uint64_t v, Case c = Case::Lower) noexcept {
  return (c == Case::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}

/// Writes the two digits of `b`, high first, at `p`; returns `p + 2`.
constexpr char* put_byte(char* p, std::uint8_t b, Case c = Case::Lower) noexcept {
  p[0] = digit(b >> 4, c);
  p[1] = digit(b, c);
  return p + 2;
}

/// Appends `v` with at least `min_digits` digits, at most 16 (no leading
/// zeros past those): append(out, 0x2A, Upper) -> "2A"; append(out, 0, Lower, 4) -> "0000".
inline void append(std::string& out, std::uint64_t v, Case c = Case::Lower, unsigned min_digits = 1) {
  if (min_digits > 16) min_digits = 16;
  char buf[16];
  std::size_t n = 0;
  do {
    buf[15 - n++] = digit(v, c);
    v >>= 4;
  } while (v != 0 || n < min_digits);
  out.append(buf + 16 - n, n);
}

/// `v` in hexadecimal without leading zeros ("0" for zero).
inline std::string number(std::uint64_t v, Case c = Case::Lower) {
  std::string out;
  append(out, v, c);
  return out;
}

/// The value of the digit `ch` (either case), or -1 for any other byte.
constexpr int value(char ch) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace velmox_core::hex
