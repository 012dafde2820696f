// UTF-8 and UTF-16 (LE, BE): decoders as the WHATWG Encoding Standard
// writes them, without byte-order-mark handling.
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {

bool decode_utf8(Bytes in, Sink& out) {
  const std::uint8_t* s = in.data();
  const std::size_t n = in.size();
  bool errors = false;
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      copy_ascii(in, i, out);
      continue;
    }
    const std::uint8_t b = s[i];
    std::size_t need;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out.reserve(3);
      out.put_replacement();
      errors = true;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; the first one that does not
    // ends the sequence (one U+FFFD) and is read again on its own.
    std::size_t k = 1;
    while (k <= need && i + k < n && s[i + k] >= lower && s[i + k] <= upper) {
      lower = 0x80;
      upper = 0xBF;
      ++k;
    }
    out.reserve(4);
    if (k > need) {
      out.put(s + i, k);  // a valid sequence is already UTF-8
    } else {
      out.put_replacement();
      errors = true;
    }
    i += k;
  }
  return errors;
}

namespace {

// The UTF-16 decoder over `n` code units read by `unit(k)`: every unpaired
// surrogate becomes one U+FFFD, and the unit after a lone lead surrogate is
// read again on its own. Returns true when any replacement was made.
template <class Unit>
bool decode_units(std::size_t n, Unit unit, Sink& out) {
  bool errors = false;
  std::size_t i = 0;
  while (i < n) {
    out.reserve(4);
    const char32_t u = unit(i++);
    if (u < 0xD800 || u > 0xDFFF) {
      out.put_cp(u);
    } else if (u < 0xDC00 && i < n && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      out.put_cp(0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
      ++i;
    } else {
      out.put_replacement();  // a trail surrogate alone, or a lead without its trail
      errors = true;
    }
  }
  return errors;
}

}  // namespace

bool decode_utf16(Bytes in, bool big_endian, Sink& out) {
  const std::uint8_t* s = in.data();
  const auto unit = [&](std::size_t k) -> char32_t {
    return big_endian ? (char32_t{s[2 * k]} << 8 | s[2 * k + 1]) : (char32_t{s[2 * k + 1]} << 8 | s[2 * k]);
  };
  bool errors = decode_units(in.size() / 2, unit, out);
  if (in.size() % 2 != 0) {
    // One odd byte at the end is one error, unless a lead surrogate just
    // before it already made one.
    const bool lead_before = in.size() >= 3 && unit(in.size() / 2 - 1) >= 0xD800 && unit(in.size() / 2 - 1) <= 0xDBFF;
    if (!lead_before) {
      out.reserve(3);
      out.put_replacement();
    }
    errors = true;
  }
  return errors;
}

bool decode_utf16_units(std::span<const std::uint16_t> units, Sink& out) {
  return decode_units(units.size(), [&](std::size_t k) -> char32_t { return units[k]; }, out);
}

bool encode_utf8(std::string_view text, std::string& out) {
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    if (!next_code_point(text, i, cp)) return false;
  }
  out.assign(text);
  return true;
}

bool encode_utf16(std::string_view text, bool big_endian, std::string& out) {
  out.reserve(text.size() * 2);
  const auto put_unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    if (!next_code_point(text, i, cp)) return false;
    if (cp < 0x10000) {
      put_unit(cp);
    } else {
      put_unit(0xD800 + ((cp - 0x10000) >> 10));
      put_unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return true;
}

}  // namespace velmox_core::encoding::detail
