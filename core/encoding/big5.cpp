// Big5 (with the HKSCS extension, as the WHATWG index has it).
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {

bool decode_big5(Bytes bytes, Sink& out) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  return decode_each(bytes, out, 4, [&](std::size_t& i) {
    const std::uint8_t b = s[i];
    // Not a lead byte, or a lead byte cut by the end of the input.
    if (b == 0x80 || b == 0xFF || i + 1 >= n) return put_error(i, 1, out);
    const std::uint8_t b2 = s[i + 1];
    if (!between(b2, 0x40, 0x7E) && !between(b2, 0xA1, 0xFE)) return put_pair(0, b2, i, out);
    const std::size_t pointer = (b - 0x81u) * 157u + (b2 - (b2 < 0x7F ? 0x40u : 0x62u));
    // Four codes decode to a base letter and a combining mark.
    if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
      out.put_cp(pointer < 1164 ? 0x00CA : 0x00EA);
      out.put_cp(pointer == 1133 || pointer == 1164 ? 0x0304 : 0x030C);
      i += 2;
      return true;
    }
    return put_pair(tables::k_big5[pointer], b2, i, out);
  });
}

bool encode_big5(std::string_view text, std::string& out) {
  return encode_each(text, out, [&](char32_t cp) {
    const std::size_t k = find_sorted(tables::k_big5_rev_cp, tables::k_big5_rev_count, cp);
    if (k == tables::k_big5_rev_count) return false;
    const unsigned pointer = tables::k_big5_rev_pointer[k];
    const unsigned trail = pointer % 157;
    out.push_back(static_cast<char>(pointer / 157 + 0x81));
    out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x62)));
    return true;
  });
}

}  // namespace velmox_core::encoding::detail
