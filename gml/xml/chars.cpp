#include "gml/xml/chars.h"

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cstring>

namespace velmox_gml::xml::chars {

namespace utf8 = velmox_core::utf8;

namespace {

// Eight bytes at a time while they are all ASCII.
inline bool ascii_word(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

// Whether all of eight ASCII bytes are at least 0x20 (tab, LF and CR are
// rare enough to take the slow path).
inline bool printable_word(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  // A byte below 0x20 borrows when 0x20 is subtracted from it.
  return ((w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL) == 0;
}

}  // namespace

namespace {

// The bytes of sixteen ASCII ones that are controls other than tab, LF
// and CR.
inline __m128i bad_controls(__m128i v) noexcept {
  const __m128i tab_or_lf = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
  const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(tab_or_lf, _mm_set1_epi8(1)), tab_or_lf),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return _mm_andnot_si128(allowed, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
}

}  // namespace

bool all_xml_chars(std::string_view s) noexcept {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (n - i >= 64) {
      // Sixty-four ASCII bytes, the usual case, tested together.
      const auto* p = reinterpret_cast<const __m128i*>(s.data() + i);
      const __m128i a = _mm_loadu_si128(p);
      const __m128i b = _mm_loadu_si128(p + 1);
      const __m128i c = _mm_loadu_si128(p + 2);
      const __m128i d = _mm_loadu_si128(p + 3);
      if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
        const __m128i bad = _mm_or_si128(_mm_or_si128(bad_controls(a), bad_controls(b)),
                                         _mm_or_si128(bad_controls(c), bad_controls(d)));
        if (_mm_movemask_epi8(bad) != 0) return false;
        i += 64;
        continue;
      }
    }
    if (n - i >= 16) {
      // Sixteen ASCII bytes: only a control other than tab, LF, CR fails.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (_mm_movemask_epi8(v) == 0) {
        const int controls = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        if (controls != 0) {
          const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
          if ((controls & ~_mm_movemask_epi8(space)) != 0) return false;
        }
        i += 16;
        continue;
      }
    }
    if (n - i >= 8 && ascii_word(s.data() + i)) {
      // Eight ASCII bytes: only a control other than tab, LF, CR fails.
      if (!printable_word(s.data() + i)) {
        for (std::size_t k = i; k < i + 8; ++k) {
          const unsigned char b = static_cast<unsigned char>(s[k]);
          if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) return false;
        }
      }
      i += 8;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) return false;
      ++i;
      continue;
    }
    char32_t c = 0;
    if (!utf8::next(s, i, c) || !is_xml_char(c)) return false;
  }
  return true;
}

namespace {

// Name characters among ASCII: 1 = may start an NCName, 2 = may follow.
constexpr auto kAsciiName = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 3;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 3;
  t['_'] = 3;
  for (int c = '0'; c <= '9'; ++c) t[c] = 2;
  t['-'] = 2;
  t['.'] = 2;
  return t;
}();

// The same over every byte value: 0 from 0x80 on (a byte of a longer
// character, looked at apart).
constexpr auto kNameByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 128; ++c) t[c] = kAsciiName[c];
  return t;
}();

}  // namespace

bool is_name_start(char32_t c) noexcept {
  if (c < 0x80) return (kAsciiName[c] & 1) != 0;
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) noexcept {
  if (c < 0x80) return (kAsciiName[c] & 2) != 0;
  return is_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

namespace {

// One bit per byte of `v`: set for an ASCII letter, digit, '_', '-' or '.'
// (a byte from 0x80 on is negative here, so never set).
inline unsigned ascii_name_bytes(__m128i v) noexcept {
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i mark = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')),
                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), mark)));
}
inline unsigned ascii_name_bytes(const char* p) noexcept {
  return ascii_name_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The end of the name characters of `s` from `i` on; `wanted` is 1 when
// the character at `i` must start a name, 2 when it may only follow.
std::size_t name_run(std::string_view s, std::size_t i, std::uint8_t wanted) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if ((kAsciiName[b] & wanted) == 0) break;
      ++i;
      wanted = 2;
      continue;
    }
    std::size_t next = i;
    char32_t c = 0;
    if (!utf8::next(s, next, c) || (wanted == 1 ? !is_name_start(c) : !is_name_char(c))) break;
    i = next;
    wanted = 2;
  }
  return i;
}

}  // namespace

std::size_t ncname_length(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  // The ASCII part, most names whole: one table look-up per byte.
  if (n != 0 && p[0] < 0x80) {
    if ((kAsciiName[p[0]] & 1) == 0) return 0;
    i = 1;
    while (i < n && (kNameByte[p[i]] & 2) != 0) ++i;
    if (i == n || p[i] < 0x80) return i;
  }
  return name_run(s, i, i == 0 ? 1 : 2);
}

namespace {

// `qname_length` one NCName at a time.
std::size_t qname_length_by_parts(std::string_view s) noexcept {
  const std::size_t first = ncname_length(s);
  if (first == 0) return 0;
  std::size_t i = first;
  if (i < s.size() && s[i] == ':') {
    const std::size_t second = ncname_length(s.substr(i + 1));
    if (second == 0) return 0;
    i += 1 + second;
    if (i < s.size() && s[i] == ':') return 0;
  }
  return i;
}

}  // namespace

std::size_t qname_length(std::string_view s) noexcept {
  // A name of ASCII bytes that ends within the first 32 (16 near the end
  // of the input), the usual one, is read from the classes of those bytes
  // at once; anything else one part at a time.
  const std::size_t n = s.size();
  if (n >= 16) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (p[0] >= 0x80) return qname_length_by_parts(s);
    if ((kAsciiName[p[0]] & 1) == 0) return 0;
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    std::uint32_t names = ascii_name_bytes(v0);
    std::uint32_t colons = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, colon)));
    std::uint32_t high = static_cast<unsigned>(_mm_movemask_epi8(v0));
    unsigned seen = 16;
    if (n >= 32) {
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      names |= ascii_name_bytes(v1) << 16;
      colons |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, colon))) << 16;
      high |= static_cast<std::uint32_t>(_mm_movemask_epi8(v1)) << 16;
      seen = 32;
    }
    const auto end1 = static_cast<unsigned>(std::countr_one(names));
    if (end1 < seen && ((high >> end1) & 1) == 0) {
      if (((colons >> end1) & 1) == 0) return end1;
      const unsigned start2 = end1 + 1;
      if (start2 < seen && p[start2] < 0x80) {
        if ((kAsciiName[p[start2]] & 1) == 0) return 0;
        const unsigned end2 = start2 + static_cast<unsigned>(std::countr_one(names >> start2));
        if (end2 < seen && ((high >> end2) & 1) == 0) return ((colons >> end2) & 1) != 0 ? 0 : end2;
      }
    }
  }
  return qname_length_by_parts(s);
}

bool is_ncname(std::string_view s) noexcept {
  // Identifiers run longer than element names: their ASCII part is looked
  // at sixteen bytes at a time past a first character that starts a name.
  const std::size_t n = s.size();
  if (n > 16 && static_cast<unsigned char>(s[0]) < 0x80 && (kAsciiName[static_cast<unsigned char>(s[0])] & 1) != 0) {
    std::size_t i = 1;
    while (n - i >= 16 && ascii_name_bytes(s.data() + i) == 0xFFFFu) i += 16;
    if (i == n) return true;
    // The last sixteen bytes at once, overlapping those already passed
    // (all past the first character); any other byte the slow way.
    if (n - i < 16 && ascii_name_bytes(s.data() + n - 16) == 0xFFFFu) return true;
    return name_run(s, i, 2) == n;
  }
  return n != 0 && ncname_length(s) == n;
}

bool is_qname(std::string_view s) noexcept {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return is_ncname(s);
  return is_ncname(s.substr(0, colon)) && is_ncname(s.substr(colon + 1));
}

bool only_white_space(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    if (!utf8::next(s, i, c) || !is_white_space(c)) return false;
  }
  return true;
}

}  // namespace velmox_gml::xml::chars
