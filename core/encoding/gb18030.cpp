// gb18030 and GBK (which shares gb18030's decoder): one-, two- and
// four-byte codes.
#include "core/encoding/detail.h"

namespace velmox_core::encoding::detail {
namespace {

using tables::k_gb18030_range_count;
using tables::k_gb18030_ranges;

// The code point of a four-byte pointer, or 0 for none.
char32_t ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  // The last range starting at or before the pointer.
  std::size_t lo = 0, hi = k_gb18030_range_count;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (k_gb18030_ranges[mid].pointer <= pointer) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return k_gb18030_ranges[lo].code_point + (pointer - k_gb18030_ranges[lo].pointer);
}

// The four-byte pointer of a code point that has no two-byte code.
std::uint32_t ranges_pointer(char32_t cp) {
  if (cp == 0xE7C7) return 7457;
  std::size_t lo = 0, hi = k_gb18030_range_count;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (k_gb18030_ranges[mid].code_point <= cp) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return k_gb18030_ranges[lo].pointer + (cp - k_gb18030_ranges[lo].code_point);
}

}  // namespace

bool decode_gb18030(Bytes bytes, Sink& out) {
  const std::uint8_t* s = bytes.data();
  const std::size_t n = bytes.size();
  return decode_each(bytes, out, 4, [&](std::size_t& i) {
    const std::uint8_t b = s[i];
    if (b == 0x80) {
      out.put_cp(0x20AC);
      ++i;
      return true;
    }
    if (b == 0xFF) return put_error(i, 1, out);
    // b is a first byte 0x81..0xFE. Any sequence cut by the end of the
    // input is one error.
    if (i + 1 >= n) return put_error(i, n - i, out);
    const std::uint8_t b2 = s[i + 1];
    if (between(b2, 0x30, 0x39)) {
      // four-byte code: 81..FE 30..39 81..FE 30..39; on a bad third or
      // fourth byte, the bytes after the first are read again
      if (i + 2 >= n) return put_error(i, n - i, out);
      const std::uint8_t b3 = s[i + 2];
      if (!between(b3, 0x81, 0xFE)) return put_error(i, 1, out);
      if (i + 3 >= n) return put_error(i, n - i, out);
      const std::uint8_t b4 = s[i + 3];
      if (!between(b4, 0x30, 0x39)) return put_error(i, 1, out);
      const std::uint32_t pointer = (b - 0x81u) * 12600u + (b2 - 0x30u) * 1260u + (b3 - 0x81u) * 10u + (b4 - 0x30u);
      const char32_t cp = ranges_code_point(pointer);
      if (cp == 0) return put_error(i, 4, out);
      out.put_cp(cp);
      i += 4;
      return true;
    }
    // two-byte code: 81..FE then 40..7E or 80..FE
    char32_t cp = 0;
    if (between(b2, 0x40, 0x7E) || between(b2, 0x80, 0xFE)) {
      const std::size_t pointer = (b - 0x81u) * 190u + (b2 - (b2 < 0x7F ? 0x40u : 0x41u));
      cp = tables::k_gb18030[pointer];
    }
    return put_pair(cp, b2, i, out);
  });
}

bool encode_gb18030(std::string_view text, bool gbk, std::string& out) {
  return encode_each(text, out, [&](char32_t cp) {
    if (cp == 0xE5E5) return false;
    if (gbk && cp == 0x20AC) {
      out.push_back('\x80');
      return true;
    }
    for (const tables::PuaCode& pua : tables::k_gb18030_pua) {
      if (pua.code_point == cp) {
        out.push_back(static_cast<char>(pua.bytes >> 8));
        out.push_back(static_cast<char>(pua.bytes & 0xFF));
        return true;
      }
    }
    const std::size_t k = find_sorted(tables::k_gb18030_rev_cp, tables::k_gb18030_rev_count, cp);
    if (k != tables::k_gb18030_rev_count) {
      const unsigned pointer = tables::k_gb18030_rev_pointer[k];
      const unsigned trail = pointer % 190;
      out.push_back(static_cast<char>(pointer / 190 + 0x81));
      out.push_back(static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41)));
      return true;
    }
    if (gbk) return false;
    std::uint32_t pointer = ranges_pointer(cp);
    const std::uint32_t b1 = pointer / 12600;
    pointer %= 12600;
    const std::uint32_t b2 = pointer / 1260;
    pointer %= 1260;
    out.push_back(static_cast<char>(b1 + 0x81));
    out.push_back(static_cast<char>(b2 + 0x30));
    out.push_back(static_cast<char>(pointer / 10 + 0x81));
    out.push_back(static_cast<char>(pointer % 10 + 0x30));
    return true;
  });
}

}  // namespace velmox_core::encoding::detail
