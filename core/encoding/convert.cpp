// Dispatch of decode and encode to the family of an encoding.
#include <cstdint>  // SIZE_MAX

#include "core/encoding/detail.h"

namespace velmox_core::encoding {

namespace {

// Every decoder writes at most 3 bytes of UTF-8 per input byte (U+FFFD for
// a lone byte; two-byte codes give at most 4 bytes, four-byte codes 4).
// Large inputs get that room at once: the pages never written are never
// touched, and no growth copies what was already written. Small ones start
// at the input's size and grow, so short texts waste little.
std::size_t first_room(std::size_t n) {
  constexpr std::size_t k_large = std::size_t{1} << 20;
  if (n >= k_large && n <= (SIZE_MAX - 16) / 3) return 3 * n;
  return n;
}

}  // namespace

Decoded decode_utf16_units(std::span<const std::uint16_t> units) {
  Decoded d;
  {
    detail::Sink sink(d.text, units.size());
    d.had_errors = detail::decode_utf16_units(units, sink);
  }
  return d;
}

bool decode_append(const Encoding& enc, std::span<const std::uint8_t> bytes, std::string& out) {
  detail::Sink sink(out, first_room(bytes.size()));
  switch (enc.family) {
    case Family::utf8: return detail::decode_utf8(bytes, sink);
    case Family::utf16be: return detail::decode_utf16(bytes, true, sink);
    case Family::utf16le: return detail::decode_utf16(bytes, false, sink);
    case Family::single_byte: return detail::decode_single_byte(*enc.single, bytes, sink);
    case Family::gb18030:
    case Family::gbk: return detail::decode_gb18030(bytes, sink);
    case Family::big5: return detail::decode_big5(bytes, sink);
    case Family::euc_jp: return detail::decode_euc_jp(bytes, sink);
    case Family::iso_2022_jp: return detail::decode_iso_2022_jp(bytes, sink);
    case Family::shift_jis: return detail::decode_shift_jis(bytes, sink);
    case Family::euc_kr: return detail::decode_euc_kr(bytes, sink);
    case Family::x_user_defined: return detail::decode_x_user_defined(bytes, sink);
    case Family::replacement:
      // Any input at all is one error; empty input is empty text.
      if (bytes.empty()) return false;
      sink.reserve(3);
      sink.put_replacement();
      return true;
  }
  return false;
}

Decoded decode(const Encoding& enc, std::span<const std::uint8_t> bytes) {
  Decoded d;
  d.had_errors = decode_append(enc, bytes, d.text);
  return d;
}

std::optional<std::string> encode(const Encoding& enc, std::string_view text) {
  std::string out;
  bool ok = false;
  switch (enc.family) {
    case Family::utf8: ok = detail::encode_utf8(text, out); break;
    case Family::utf16be: ok = detail::encode_utf16(text, true, out); break;
    case Family::utf16le: ok = detail::encode_utf16(text, false, out); break;
    case Family::single_byte: ok = detail::encode_single_byte(*enc.single, text, out); break;
    case Family::gb18030: ok = detail::encode_gb18030(text, false, out); break;
    case Family::gbk: ok = detail::encode_gb18030(text, true, out); break;
    case Family::big5: ok = detail::encode_big5(text, out); break;
    case Family::euc_jp: ok = detail::encode_euc_jp(text, out); break;
    case Family::iso_2022_jp: ok = detail::encode_iso_2022_jp(text, out); break;
    case Family::shift_jis: ok = detail::encode_shift_jis(text, out); break;
    case Family::euc_kr: ok = detail::encode_euc_kr(text, out); break;
    case Family::x_user_defined: ok = detail::encode_x_user_defined(text, out); break;
    case Family::replacement: ok = false; break;  // the standard gives it no encoder
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace velmox_core::encoding
