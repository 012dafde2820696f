// What the encoding families share: the Encoding record, the output buffer
// the decoders write UTF-8 into, ASCII scanning and UTF-8 helpers, and the
// entry points of each family. Not part of the public interface.
//
// Map of core/encoding/: labels.cpp (the 40 encodings, lookup by label),
// convert.cpp (decode/encode dispatch), one file per family (utf.cpp,
// single_byte.cpp, gb18030.cpp, big5.cpp, euc_jp.cpp, iso_2022_jp.cpp,
// shift_jis.cpp, euc_kr.cpp), and tables/ written whole by
// tools/gen_encoding_tables.py.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/encoding/encoding.h"
#include "core/encoding/tables/tables.h"
#include "core/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>  // _mm_movemask_epi8
#endif

namespace velmox_core::encoding {

/// The decoder and encoder algorithm an encoding uses.
enum class Family : std::uint8_t {
  utf8,
  utf16be,
  utf16le,
  single_byte,
  gb18030,
  gbk,  ///< gb18030's decoder; the encoder writes no four-byte codes
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  x_user_defined,
};

struct Encoding {
  tables::Id id;
  Family family;
  const tables::SingleByte* single;  ///< single-byte encodings only
};

namespace detail {

using Bytes = std::span<const std::uint8_t>;

/// Appends to a std::string through a raw pointer. The string is kept
/// sized to its whole reserved room while writing; `finish` (or the
/// destructor) cuts it back to what was written.
class Sink {
 public:
  Sink(std::string& s, std::size_t expected) : s_(s) {
    const std::size_t used = s_.size();
    grow_to(used, used + expected + 16);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { finish(); }

  /// Makes room for `n` more bytes at `p`.
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) grow(n);
  }
  void finish() {
    if (p) s_.resize(static_cast<std::size_t>(p - s_.data()));
    p = end = nullptr;
  }

  void put(char c) { *p++ = c; }
  void put(const std::uint8_t* src, std::size_t n) {
    std::memcpy(p, src, n);
    p += n;
  }
  /// One code point (at most 4 bytes; the caller reserved them).
  void put_cp(char32_t cp) {
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      p[0] = static_cast<char>(0xC0 | (cp >> 6));
      p[1] = static_cast<char>(0x80 | (cp & 0x3F));
      p += 2;
    } else if (cp < 0x10000) {
      p[0] = static_cast<char>(0xE0 | (cp >> 12));
      p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      p[2] = static_cast<char>(0x80 | (cp & 0x3F));
      p += 3;
    } else {
      p[0] = static_cast<char>(0xF0 | (cp >> 18));
      p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      p[3] = static_cast<char>(0x80 | (cp & 0x3F));
      p += 4;
    }
  }
  void put_replacement() {
    p[0] = '\xEF';
    p[1] = '\xBF';
    p[2] = '\xBD';
    p += 3;
  }

  char* p = nullptr;
  char* end = nullptr;

 private:
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(p - s_.data());
    const std::size_t twice = s_.size() * 2;
    grow_to(used, twice > used + n + 64 ? twice : used + n + 64);
  }
  void grow_to(std::size_t used, std::size_t size) {
    // The bytes past `used` are written before they are ever read.
    s_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
    p = s_.data() + used;
    end = s_.data() + s_.size();
  }

  std::string& s_;
};

/// The number of leading bytes below 0x80.
inline std::size_t ascii_prefix(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const int mask = _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  for (; i < n; ++i) {
    if (s[i] & 0x80) return i;
  }
  return n;
}

/// Copies the ASCII run at `in[i]` to the sink and advances `i` past it.
inline void copy_ascii(Bytes in, std::size_t& i, Sink& out) {
  const std::size_t k = ascii_prefix(in.data() + i, in.size() - i);
  out.reserve(k);
  out.put(in.data() + i, k);
  i += k;
}

/// Strict UTF-8 reading of encoder input: the next scalar value at `s[i]`,
/// or false for a malformed sequence, an overlong form or a surrogate.
inline bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  return velmox_core::utf8::next(s, i, cp);
}

/// Binary search of a sorted reverse table: the index of `cp`, or `count`.
template <class Cp>
std::size_t find_sorted(const Cp* cps, std::size_t count, char32_t cp) {
  std::size_t lo = 0, hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (static_cast<char32_t>(cps[mid]) < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < count && static_cast<char32_t>(cps[lo]) == cp ? lo : count;
}

/// The loop of the encoders that keep no state: `text` code point by code
/// point, those below `ascii_end` as one byte of their own, every other
/// through `put(cp)`, which appends its bytes or returns false when the
/// encoding has none.
template <class Put>
bool encode_each(std::string_view text, std::string& out, Put&& put, char32_t ascii_end = 0x80) {
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t cp;
  while (i < text.size()) {
    if (!next_code_point(text, i, cp)) return false;
    if (cp < ascii_end) {
      out.push_back(static_cast<char>(cp));
    } else if (!put(cp)) {
      return false;
    }
  }
  return true;
}

/// The two JIS-Roman characters that Shift_JIS and EUC-JP write as the ASCII
/// bytes 5C and 7E: appended, and true, for either of them.
inline bool put_jis_roman(char32_t cp, std::string& out) {
  if (cp != 0x00A5 && cp != 0x203E) return false;
  out.push_back(cp == 0x00A5 ? '\x5C' : '\x7E');
  return true;
}

/// True for `lo` <= b <= `hi`.
inline bool between(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

/// U+FFFD for a malformed sequence at `i`, read on from `i + advance`:
/// false, as a decoder step returns for an error.
inline bool put_error(std::size_t& i, std::size_t advance, Sink& out) {
  out.put_replacement();
  i += advance;
  return false;
}

/// The end of a two-byte sequence at `i`: its code point `cp`, or U+FFFD
/// where it has none (`cp` 0), in which case a second byte below 0x80 is
/// read again as a character of its own. False for U+FFFD.
inline bool put_pair(char32_t cp, std::uint8_t second, std::size_t& i, Sink& out) {
  if (cp == 0) return put_error(i, second < 0x80 ? 1 : 2, out);
  out.put_cp(cp);
  i += 2;
  return true;
}

/// The loop of the multi-byte decoders: runs of ASCII are copied as they
/// stand, and at every other byte `step(i)` decodes one sequence (with room
/// for `room` bytes reserved), moves `i` past what it read and returns false
/// when it wrote U+FFFD. True when any step did.
template <class Step>
bool decode_each(Bytes bytes, Sink& out, std::size_t room, Step&& step) {
  bool errors = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      copy_ascii(bytes, i, out);
      continue;
    }
    out.reserve(room);
    if (!step(i)) errors = true;
  }
  return errors;
}

// Family entry points. A decoder appends the UTF-8 text of `in` and returns
// true when it replaced a malformed sequence by U+FFFD. An encoder appends
// the bytes of the valid UTF-8 `text` and returns false when a character
// has no mapping (or the text is not valid UTF-8); `out` then holds junk.
bool decode_utf8(Bytes in, Sink& out);
bool decode_utf16(Bytes in, bool big_endian, Sink& out);
bool decode_utf16_units(std::span<const std::uint16_t> units, Sink& out);
bool decode_single_byte(const tables::SingleByte& table, Bytes in, Sink& out);
bool decode_x_user_defined(Bytes in, Sink& out);
bool decode_gb18030(Bytes in, Sink& out);
bool decode_big5(Bytes in, Sink& out);
bool decode_euc_jp(Bytes in, Sink& out);
bool decode_iso_2022_jp(Bytes in, Sink& out);
bool decode_shift_jis(Bytes in, Sink& out);
bool decode_euc_kr(Bytes in, Sink& out);

bool encode_utf8(std::string_view text, std::string& out);
bool encode_utf16(std::string_view text, bool big_endian, std::string& out);
bool encode_single_byte(const tables::SingleByte& table, std::string_view text, std::string& out);
bool encode_x_user_defined(std::string_view text, std::string& out);
bool encode_gb18030(std::string_view text, bool gbk, std::string& out);
bool encode_big5(std::string_view text, std::string& out);
bool encode_euc_jp(std::string_view text, std::string& out);
bool encode_iso_2022_jp(std::string_view text, std::string& out);
bool encode_shift_jis(std::string_view text, std::string& out);
bool encode_euc_kr(std::string_view text, std::string& out);

}  // namespace detail
}  // namespace velmox_core::encoding
