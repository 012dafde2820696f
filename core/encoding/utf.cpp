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

bool decode_utf16(Bytes in, bool big_endian, Sink& out) {
  const std::uint8_t* s = in.data();
  const std::size_t n = in.size();
  bool errors = false;
  std::size_t i = 0;
  const auto unit = [&](std::size_t k) -> char32_t {
    return big_endian ? (char32_t{s[k]} << 8 | s[k + 1]) : (char32_t{s[k + 1]} << 8 | s[k]);
  };
  while (i + 1 < n) {
    out.reserve(4);
    const char32_t u = unit(i);
    i += 2;
    if (u < 0xD800 || u > 0xDFFF) {
      out.put_cp(u);
    } else if (u >= 0xDC00) {
      out.put_replacement();  // a trail surrogate alone
      errors = true;
    } else if (i + 1 < n && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      out.put_cp(0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
      i += 2;
    } else if (i + 1 < n) {
      // A lead surrogate followed by something else: one error, and the
      // following unit is read again on its own.
      out.put_replacement();
      errors = true;
    } else {
      // A lead surrogate at the end, with or without one odd byte after
      // it, is one error.
      out.put_replacement();
      return true;
    }
  }
  if (i < n) {
    out.reserve(3);
    out.put_replacement();  // one odd byte at the end
    errors = true;
  }
  return errors;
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
