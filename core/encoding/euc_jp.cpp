// EUC-JP: JIS X 0208 in two bytes, half-width katakana after 8E, JIS X 0212
// (decoding only) after 8F.
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {
namespace {

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

bool decode_euc_jp(Bytes bytes, Sink& out) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  bool errors = false;
  const auto error = [&] {
    out.put_replacement();
    errors = true;
  };
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      copy_ascii(bytes, i, out);
      continue;
    }
    out.reserve(3);
    if (!(b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE)) || i + 1 >= n) {
      // Not a lead byte, or a lead byte cut by the end of the input.
      error();
      ++i;
      continue;
    }
    const std::uint8_t b2 = s[i + 1];
    if (b == 0x8E && in(b2, 0xA1, 0xDF)) {
      out.put_cp(0xFF61 - 0xA1 + b2);
      i += 2;
      continue;
    }
    if (b == 0x8F && in(b2, 0xA1, 0xFE)) {
      // 8F, then a JIS X 0212 row and cell
      if (i + 2 >= n) {
        error();
        break;
      }
      const std::uint8_t b3 = s[i + 2];
      const char32_t cp = in(b3, 0xA1, 0xFE) ? tables::k_jis0212[(b2 - 0xA1u) * 94u + (b3 - 0xA1u)] : 0;
      if (cp != 0) {
        out.put_cp(cp);
        i += 3;
      } else {
        error();
        i += b3 < 0x80 ? 2 : 3;  // an ASCII third byte is read again
      }
      continue;
    }
    const char32_t cp = in(b, 0xA1, 0xFE) && in(b2, 0xA1, 0xFE) ? tables::k_jis0208[(b - 0xA1u) * 94u + (b2 - 0xA1u)] : 0;
    put_pair(cp, b2, i, out, errors);
  }
  return errors;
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
