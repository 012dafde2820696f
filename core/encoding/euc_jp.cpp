// EUC-JP: JIS X 0208 in two bytes, half-width katakana after 8E, JIS X 0212
// (decoding only) after 8F.
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {

bool decode_euc_jp(Bytes bytes, Sink& out) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  return decode_each(bytes, out, 3, [&](std::size_t& i) {
    const std::uint8_t b = s[i];
    // Not a lead byte, or a lead byte cut by the end of the input.
    if (!(b == 0x8E || b == 0x8F || between(b, 0xA1, 0xFE)) || i + 1 >= n) return put_error(i, 1, out);
    const std::uint8_t b2 = s[i + 1];
    if (b == 0x8E && between(b2, 0xA1, 0xDF)) {
      out.put_cp(0xFF61 - 0xA1 + b2);
      i += 2;
      return true;
    }
    if (b == 0x8F && between(b2, 0xA1, 0xFE)) {
      // 8F, then a JIS X 0212 row and cell; a cut one ends the input
      if (i + 2 >= n) return put_error(i, n - i, out);
      const std::uint8_t b3 = s[i + 2];
      const char32_t cp = between(b3, 0xA1, 0xFE) ? tables::k_jis0212[(b2 - 0xA1u) * 94u + (b3 - 0xA1u)] : 0;
      if (cp == 0) return put_error(i, b3 < 0x80 ? 2 : 3, out);  // an ASCII third byte is read again
      out.put_cp(cp);
      i += 3;
      return true;
    }
    const char32_t cp = between(b, 0xA1, 0xFE) && between(b2, 0xA1, 0xFE) ? tables::k_jis0208[(b - 0xA1u) * 94u + (b2 - 0xA1u)] : 0;
    return put_pair(cp, b2, i, out);
  });
}

bool encode_euc_jp(std::string_view text, std::string& out) {
  return encode_each(text, out, [&](char32_t cp) {
    if (put_jis_roman(cp, out)) return true;
    if (cp >= 0xFF61 && cp <= 0xFF9F) {
      out.push_back('\x8E');
      out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
      return true;
    }
    if (cp == 0x2212) cp = 0xFF0D;
    const std::size_t k = find_sorted(tables::k_jis0208_rev_cp, tables::k_jis0208_rev_count, cp);
    if (k == tables::k_jis0208_rev_count) return false;
    const unsigned pointer = tables::k_jis0208_rev_pointer[k];
    out.push_back(static_cast<char>(pointer / 94 + 0xA1));
    out.push_back(static_cast<char>(pointer % 94 + 0xA1));
    return true;
  });
}

}  // namespace velmox_core::encoding::detail
