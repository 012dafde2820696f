// EUC-KR (the Unified Hangul Code superset, as the WHATWG index has it).
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {

bool decode_euc_kr(Bytes bytes, Sink& out) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  return decode_each(bytes, out, 3, [&](std::size_t& i) {
    const std::uint8_t b = s[i];
    // Not a lead byte, or a lead byte cut by the end of the input.
    if (b == 0x80 || b == 0xFF || i + 1 >= n) return put_error(i, 1, out);
    const std::uint8_t b2 = s[i + 1];
    const char32_t cp = between(b2, 0x41, 0xFE) ? tables::k_euc_kr[(b - 0x81u) * 190u + (b2 - 0x41u)] : 0;
    return put_pair(cp, b2, i, out);
  });
}

bool encode_euc_kr(std::string_view text, std::string& out) {
  return encode_each(text, out, [&](char32_t cp) {
    const std::size_t k = find_sorted(tables::k_euc_kr_rev_cp, tables::k_euc_kr_rev_count, cp);
    if (k == tables::k_euc_kr_rev_count) return false;
    const unsigned pointer = tables::k_euc_kr_rev_pointer[k];
    out.push_back(static_cast<char>(pointer / 190 + 0x81));
    out.push_back(static_cast<char>(pointer % 190 + 0x41));
    return true;
  });
}

}  // namespace velmox_core::encoding::detail
