// DGN text decoding and the code pages of DGN files.
#include "dgn/text.h"
#include "core/utf8.h"

#include <charconv>
#include <vector>

namespace velmox_dgn::text {
namespace enc = velmox_core::encoding;

namespace {

// Little-endian UTF-16 units of `bytes` (even length) up to the first zero.
std::string utf16_units(ByteSpan bytes) {
  // Units below 0x80 are their own UTF-8 bytes: such a text (most are) is
  // copied without a list of units, into room of the size the decoder
  // below would make.
  std::size_t n = 0;
  // The first pass counts the units before the first zero unit and notes whether every one is
  // below 0x80; for example 41 00 42 00 00 00 gives n = 2, with ascii true, and the result "AB".
  bool ascii = true;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2, ++n) {
    const unsigned u = bytes[i] | (bytes[i + 1] << 8);
    if (u == 0) break;
    ascii = ascii && u < 0x80;
  }
  if (ascii) {
    std::string out;
    // The callback writes the low byte of each counted unit and returns n, so the string ends up n
    // bytes long whatever room was asked for; the high bytes are zero on this path, so the low
    // byte is the whole character.
    out.resize_and_overwrite(n + 16, [&](char* p, std::size_t) {
      for (std::size_t k = 0; k < n; ++k) p[k] = static_cast<char>(bytes[2 * k]);
      return n;
    });
    return out;
  }
  // Only texts with a unit of 0x80 or more reach this second pass, which gathers the units again
  // up to the first zero and leaves pairing and invalid units to decode_utf16_units.
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto u = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return enc::decode_utf16_units(units).text;
}

}  // namespace

// Code pages 437 and 850 are given windows-1252, the same as 1252 itself; the others in the switch
// go through a WHATWG label, so the result is whatever for_label gives for that label.
const Encoding* encoding_for_codepage(std::uint16_t cp) {
  char label[24];
  switch (cp) {
    case 437:
    case 850:
    case 1252: return &enc::windows_1252();
    case 866: return enc::for_label("ibm866");
    case 874: return enc::for_label("windows-874");
    case 932: return enc::for_label("shift_jis");
    case 936: return enc::for_label("gbk");
    case 949: return enc::for_label("euc-kr");
    case 950: return enc::for_label("big5");
    case 1200: return enc::for_label("utf-16le");
    case 65001: return &enc::utf8();
    default: break;
  }
  // The remaining Windows pages are built from their number, for example 1251 gives
  // "windows-1251"; 1252 never gets here because the switch returned it.
  if (cp == 1250 || cp == 1251 || (cp >= 1253 && cp <= 1258)) {
    auto r = std::to_chars(label, label + sizeof label, cp);
    return enc::for_label("windows-" + std::string(label, r.ptr));
  }
  // The ISO pages count from 28590, for example 28595 gives "iso-8859-5"; a label for_label does
  // not know comes back as its nullptr.
  if (cp >= 28591 && cp <= 28606) {
    auto r = std::to_chars(label, label + sizeof label, cp - 28590);
    return enc::for_label("iso-8859-" + std::string(label, r.ptr));
  }
  return nullptr;
}

// The trimmed label is tried as a WHATWG label before any digits are looked at; only then is the
// run from the first digit to the end read as a code page. For example "ANSI_1251" gives 1251 and
// windows-1251, and "dos850" gives 850 and windows-1252. Digits that do not reach the end
// ("cp12x4"), a value above 65535, a label with no digit, or a page with no encoding all fall back
// to windows-1252.
const Encoding& encoding_for(std::string_view label) {
  const std::string_view t = velmox_core::utf8::trim_white_space(label);
  if (t.empty()) return enc::windows_1252();
  if (const Encoding* e = enc::for_label(t)) return *e;
  std::size_t d = 0;
  while (d < t.size() && !(t[d] >= '0' && t[d] <= '9')) ++d;
  if (d == t.size()) return enc::windows_1252();
  const std::string_view digits = t.substr(d);
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || ptr != digits.data() + digits.size() || value > 65535) return enc::windows_1252();
  if (const Encoding* e = encoding_for_codepage(static_cast<std::uint16_t>(value))) return *e;
  return enc::windows_1252();
}

// An absent label gives windows-1252, as a blank one does.
const Encoding& encoding_for(const std::optional<std::string>& label) {
  return label ? encoding_for(std::string_view(*label)) : enc::windows_1252();
}

// Scanning stops at the first NUL or at the end. Pure ASCII is copied as it stands; otherwise only
// the bytes before the NUL are decoded through `e`, and an empty span gives "".
std::string decode_8bit(ByteSpan bytes, const Encoding& e) {
  std::size_t n = 0;
  bool ascii = true;
  for (; n < bytes.size() && bytes[n] != 0; ++n) ascii = ascii && bytes[n] < 0x80;
  if (ascii) return std::string(reinterpret_cast<const char*>(bytes.data()), n);
  std::string out;
  enc::decode_append(e, bytes.first(n), out);
  return out;
}

// An offset equal to the size is allowed but finds no NUL, so it gives nullopt. For example
// "AB\0C" at offset 0 gives ("AB", 3).
std::optional<std::pair<std::string, std::size_t>> cstr_at(ByteSpan bytes, std::size_t offset, const Encoding& e) {
  if (offset > bytes.size()) return std::nullopt;
  for (std::size_t i = offset; i < bytes.size(); ++i) {
    if (bytes[i] == 0) return std::pair{decode_8bit(bytes.subspan(offset, i - offset), e), i + 1};
  }
  return std::nullopt;
}

// After the marker, only pairs aligned to offset + 2 are tested for a zero unit. The next offset
// skips the marker, the j text bytes and the two terminator bytes; for example FF FD 41 00 00 00
// at 0 gives j = 2 and ("A", 6). A marked text with no zero unit gives nullopt.
std::optional<std::pair<std::string, std::size_t>> dgn_cstr_at(ByteSpan bytes, std::size_t offset,
                                                               const Encoding& e) {
  if (offset > bytes.size()) return std::nullopt;
  if (bytes.size() - offset >= 2 && bytes[offset] == 0xFF && bytes[offset + 1] == 0xFD) {
    const std::size_t start = offset + 2;
    for (std::size_t j = 0; start + j + 1 < bytes.size(); j += 2) {
      if (bytes[start + j] == 0 && bytes[start + j + 1] == 0) {
        return std::pair{decode_utf16(bytes.subspan(start, j)), offset + j + 4};
      }
    }
    return std::nullopt;
  }
  return cstr_at(bytes, offset, e);
}

// Clearing the low bit of the size hands utf16_units the even length it expects.
std::string decode_utf16(ByteSpan bytes) { return utf16_units(bytes.first(bytes.size() & ~std::size_t{1})); }

// Each V7 unit stands for code-page bytes, not a UTF-16 character: a unit above 255 gives its high
// byte and then its low byte, and a smaller unit gives one byte, so 0x82A0 0x0041 become 82 A0 41,
// which are decoded through `e`. The form is still reported as Utf16.
std::pair<std::string, TextForm> decode_v7_text(ByteSpan bytes, const Encoding& e) {
  if (bytes.size() > 1 && bytes[0] == 0xFF && bytes[1] == 0xFD) {
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes.size());
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const unsigned u = bytes[i] | (bytes[i + 1] << 8);
      if (u == 0) break;
      if (u > 255) raw.push_back(static_cast<std::uint8_t>(u >> 8));
      raw.push_back(static_cast<std::uint8_t>(u & 0xFF));
    }
    std::string out;
    enc::decode_append(e, raw, out);
    return {std::move(out), TextForm::Utf16};
  }
  return {decode_8bit(bytes, e), TextForm::Codepage};
}

// Only FF FD here means real UTF-16, unlike decode_v7_text. FF FE must be followed by 01 00 before
// the four marker bytes are skipped; any other FF FE text is decoded from its first byte in the
// code page.
std::pair<std::string, TextForm> decode_dgn_string(ByteSpan bytes, const Encoding& e) {
  if (bytes.size() < 2) return {decode_8bit(bytes, e), TextForm::Codepage};
  if (bytes[0] == 0xFF && bytes[1] == 0xFD) return {decode_utf16(bytes.subspan(2)), TextForm::Utf16};
  if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0x01 && bytes[3] == 0x00) {
    return {decode_8bit(bytes.subspan(4), e), TextForm::MarkedCodepage};
  }
  return {decode_8bit(bytes, e), TextForm::Codepage};
}

// Each character is a base-40 digit, so the word is split by 1600 = 40 * 40 and by 40. For example
// 1 gives "  A" and 1600 gives "A  ". The largest word, 65535, gives indices 40, 38 and 15, so
// index 40, the trailing space, keeps every lookup inside the table.
std::string rad50(std::uint16_t word) {
  // 0 space, 1-26 A-Z, 27 $, 28 ., 29 space (unused), 30-39 digits; a
  // first digit of 40 (words from 64000 up) is also a space.
  static constexpr char kAlphabet[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$. 0123456789 ";
  std::string out(3, ' ');
  out[0] = kAlphabet[word / 1600];
  out[1] = kAlphabet[(word % 1600) / 40];
  out[2] = kAlphabet[word % 40];
  return out;
}

}  // namespace velmox_dgn::text
