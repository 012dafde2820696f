// Shift_JIS (Windows code page 932 as the WHATWG index has it), with the
// user-defined area decoding to private-use code points.
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {

bool decode_shift_jis(Bytes bytes, Sink& out) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  return decode_each(bytes, out, 3, [&](std::size_t& i) {
    const std::uint8_t b = s[i];
    if (b == 0x80 || between(b, 0xA1, 0xDF)) {
      out.put_cp(b == 0x80 ? 0x80 : 0xFF61 - 0xA1 + b);  // 80, or half-width katakana
      ++i;
      return true;
    }
    // Not a lead byte, or a lead byte cut by the end of the input.
    if (b == 0xA0 || b >= 0xFD || i + 1 >= n) return put_error(i, 1, out);
    // lead 81..9F or E0..FC; trail 40..7E or 80..FC
    const std::uint8_t b2 = s[i + 1];
    char32_t cp = 0;
    if (between(b2, 0x40, 0x7E) || between(b2, 0x80, 0xFC)) {
      const unsigned pointer = (b - (b < 0xA0 ? 0x81u : 0xC1u)) * 188u + (b2 - (b2 < 0x7F ? 0x40u : 0x41u));
      cp = (pointer >= 8836 && pointer <= 10715) ? 0xE000 - 8836 + pointer : tables::k_jis0208[pointer];
    }
    return put_pair(cp, b2, i, out);
  });
}

bool encode_shift_jis(std::string_view text, std::string& out) {
  return encode_each(
      text, out,
      [&](char32_t cp) {
        if (put_jis_roman(cp, out)) return true;
        if (cp >= 0xFF61 && cp <= 0xFF9F) {
          out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
          return true;
        }
        if (cp == 0x2212) cp = 0xFF0D;
        const std::size_t k = find_sorted(tables::k_shift_jis_rev_cp, tables::k_shift_jis_rev_count, cp);
        if (k == tables::k_shift_jis_rev_count) return false;
        const unsigned pointer = tables::k_shift_jis_rev_pointer[k];
        const unsigned lead = pointer / 188, trail = pointer % 188;
        out.push_back(static_cast<char>(lead + (lead < 0x1F ? 0x81 : 0xC1)));
        out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
        return true;
      },
      0x81);  // U+0080 is the byte 80
}

}  // namespace velmox_core::encoding::detail
