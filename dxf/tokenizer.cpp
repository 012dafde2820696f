#include "dxf/tokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dxf/reader.h"
#include "dxf/scan.h"
#include "dxf/text.h"
#include "core/byte_cursor.h"
#include "core/decimal.h"
#include "core/utf8.h"
#include "core/ascii.h"
#include "core/hex.h"

namespace velmox_dxf::native {
namespace {

using velmox_core::Error;
using velmox_core::Result;
namespace enc = velmox_core::encoding;

constexpr std::uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
constexpr std::size_t kSniffWindow = 8192;
constexpr int kSniffMaxPairs = 64;
constexpr std::uint64_t kSniffStringLimit = 16777216;

bool has_sentinel(std::span<const std::uint8_t> in) {
  return in.size() >= kBinarySentinel.size() &&
         std::memcmp(in.data(), kBinarySentinel.data(), kBinarySentinel.size()) == 0;
}

bool is_blank_line(std::string_view line) {
  for (const char c : line) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  }
  return true;
}
// At most 18 decimal digits after an optional '-': nearly every integer of
// a drawing, read here without the general parser. Anything else is left to
// `parse_i64`, which reads these texts to the same value.
[[gnu::always_inline]] inline bool short_decimal(std::string_view s, std::int64_t& out) {
  const bool negative = !s.empty() && s.front() == '-';
  const std::size_t first = negative ? 1 : 0;
  if (s.size() == first || s.size() - first > 18) return false;
  std::int64_t v = 0;
  for (std::size_t i = first; i < s.size(); ++i) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0';
    if (d > 9) return false;
    v = v * 10 + static_cast<std::int64_t>(d);
  }
  out = negative ? -v : v;
  return true;
}

// parse_i64 into `out` (left as it was for no integer), the usual texts
// without the call.
bool read_i64_to(std::string_view s, std::int64_t& out) {
  if (short_decimal(s, out)) return true;
  const std::optional<std::int64_t> v = parse_i64(s);
  if (v) out = *v;
  return v.has_value();
}

// The usual group code line: spaces around at most nine digits.
[[gnu::always_inline]] inline std::optional<std::int32_t> usual_code(std::string_view line) {
  std::size_t b = 0, e = line.size();
  while (b < e && line[b] == ' ') ++b;
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\r')) --e;
  std::int64_t v;
  if (e - b <= 9 && short_decimal(line.substr(b, e - b), v)) return static_cast<std::int32_t>(v);
  return std::nullopt;
}

// usual_code for a line of at most eight bytes with eight readable at
// `line`: leading spaces and digits up to its end, by word operations.
[[gnu::always_inline]] inline std::optional<std::int32_t> short_code(const char* line, std::size_t len) {
  namespace dec = velmox_core::decimal;
  if (len - 1 < 8) {
    const std::uint64_t w = dec::load8(line);
    const std::uint64_t not_space = w ^ 0x2020202020202020ull;
    if (not_space != 0) {
      const int lead = std::countr_zero(not_space) / 8;
      const std::uint64_t rest = w >> (8 * lead);
      const int digits = dec::leading_digits(rest);
      if (digits > 0 && static_cast<std::size_t>(lead + digits) == len) {
        return static_cast<std::int32_t>(dec::digits_value(rest, digits));
      }
    }
  }
  return usual_code({line, len});
}

// A group code line: UTF-8, trimmed of Unicode white space, a signed 32-bit
// decimal.
std::optional<std::int32_t> parse_code(std::string_view line) {
  if (const auto usual = usual_code(line)) return usual;
  std::string_view t;
  if (is_ascii(line)) {
    // In ASCII, Unicode white space is tab to CR and space.
    t = velmox_core::ascii::trim(line);
  } else {
    if (!velmox_core::utf8::valid(line)) return std::nullopt;
    t = velmox_core::utf8::trim_white_space(line);
  }
  const std::optional<std::int64_t> v = parse_i64(t);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

double finite_or_zero(double d) { return std::isfinite(d) ? d : 0.0; }

// The first `byte` in [p, end), or nullptr. Lines and strings of a drawing
// are mostly short (a number of 17 digits is the longest common one), so
// the first 32 bytes are searched in place, 16 at a time with SSE2 or else
// 8 at a time (the lowest flagged byte of the zero-byte test is exact),
// before memchr, whose call costs more than such a search.
[[gnu::always_inline]] inline const char* find_byte(const char* p, const char* end, char byte) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(byte);
  for (int block = 0; block < 2 && end - p >= 16; ++block, p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern));
    if (found != 0) return p + std::countr_zero(static_cast<unsigned>(found));
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(byte);
  for (int word = 0; word < 4 && end - p >= 8; ++word, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    const std::uint64_t x = w ^ pattern;
    const std::uint64_t found = (x - kOnes) & ~x & (kOnes << 7);
    if (found != 0) return p + std::countr_zero(found) / 8;
  }
#endif
  return static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p)));
}

// Whether `s` is ASCII without a caret (when `carets`) or a backslash (when
// `escapes`): text that decodes to itself. A word at a time, by the
// zero-byte test on the word xor the byte.
bool plain_text(std::string_view s, bool carets, bool escapes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = kOnes << 7;
  const std::uint64_t caret = carets ? kOnes * '^' : 0;
  const std::uint64_t backslash = escapes ? kOnes * '\\' : 0;
  auto bad = [&](std::uint64_t w) {
    std::uint64_t hit = w & kHigh;
    if (caret != 0) {
      const std::uint64_t x = w ^ caret;
      hit |= (x - kOnes) & ~x & kHigh;
    }
    if (backslash != 0) {
      const std::uint64_t x = w ^ backslash;
      hit |= (x - kOnes) & ~x & kHigh;
    }
    return hit != 0;
  };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (bad(w)) return false;
  }
  if (i < s.size() && s.size() >= 8) {
    // The last eight bytes, some of them seen already.
    std::uint64_t w;
    std::memcpy(&w, s.data() + s.size() - 8, 8);
    return !bad(w);
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80 || (carets && c == '^') || (escapes && c == '\\')) return false;
  }
  return true;
}

}  // namespace

namespace {

// Value types by code range; every range not listed is text as written.
constexpr ValueType type_by_range(std::int32_t code) {
  if (code < 0) return ValueType::Str;
  if (code < 10) return code == 0 || code == 5 ? ValueType::StrTrim : ValueType::Str;
  if (code <= 59) return ValueType::Float;
  if (code <= 79) return ValueType::Int16;
  if (code < 90) return ValueType::Str;
  if (code <= 99) return ValueType::Int32;
  if (code <= 102) return ValueType::StrTrim;
  if (code == 105) return ValueType::StrTrim;
  if (code < 110) return ValueType::Str;
  if (code <= 149) return ValueType::Float;
  if (code < 160) return ValueType::Str;
  if (code <= 169) return ValueType::Int64;
  if (code <= 179) return ValueType::Int16;
  if (code < 210) return ValueType::Str;
  if (code <= 239) return ValueType::Float;
  if (code < 270) return ValueType::Str;
  if (code <= 289) return ValueType::Int16;
  if (code <= 299) return ValueType::Bool;
  if (code < 310) return ValueType::Str;
  if (code <= 319) return ValueType::Bytes;
  if (code < 330) return ValueType::Str;
  if (code <= 369) return ValueType::StrTrim;
  if (code <= 389) return ValueType::Int16;
  if (code <= 399) return ValueType::StrTrim;
  if (code <= 409) return ValueType::Int16;
  if (code < 420) return ValueType::Str;
  if (code <= 429) return ValueType::Int32;
  if (code < 440) return ValueType::Str;
  if (code <= 459) return ValueType::Int32;
  if (code <= 469) return ValueType::Float;
  if (code == 480 || code == 481) return ValueType::StrTrim;
  if (code < 1004) return ValueType::Str;
  if (code == 1004) return ValueType::Bytes;
  if (code < 1010) return ValueType::Str;
  if (code <= 1059) return ValueType::Float;
  if (code <= 1070) return ValueType::Int16;
  if (code == 1071) return ValueType::Int32;
  return ValueType::Str;
}

// Every code that is not text as written lies below this one.
constexpr std::int32_t kTypedCodes = 1072;
constexpr auto kValueTypes = [] {
  std::array<ValueType, kTypedCodes> t{};
  for (std::int32_t c = 0; c < kTypedCodes; ++c) t[static_cast<std::size_t>(c)] = type_by_range(c);
  return t;
}();
static_assert(type_by_range(kTypedCodes) == ValueType::Str && type_by_range(-1) == ValueType::Str);

// `value_type`, inlined where every pair asks it.
[[gnu::always_inline]] inline ValueType type_of(std::int32_t code) {
  return static_cast<std::uint32_t>(code) < static_cast<std::uint32_t>(kTypedCodes)
             ? kValueTypes[static_cast<std::size_t>(code)]
             : ValueType::Str;
}

// The little-endian value of the sizeof(T) bytes at `p`.
template <class T>
[[gnu::always_inline]] inline T load_le(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

}  // namespace

ValueType value_type(std::int32_t code) { return type_of(code); }

std::optional<double> Value::as_f64() const {
  switch (kind_) {
    case kStr: {
      const std::optional<double> d = parse_f64(velmox_core::utf8::trim_white_space(text_));
      if (!d || !std::isfinite(*d)) return std::nullopt;
      return d;
    }
    case kInt: return static_cast<double>(num_.i);
    case kFloat: return num_.d;
    case kBool: return num_.i != 0 ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> Value::as_i64() const {
  switch (kind_) {
    case kStr: {
      const std::string_view t = velmox_core::utf8::trim_white_space(text_);
      if (const auto i = parse_i64(t)) return i;
      if (const auto d = parse_f64(t)) return saturate_i64(*d);
      return std::nullopt;
    }
    case kInt: return num_.i;
    case kFloat: return saturate_i64(num_.d);
    case kBool: return num_.i != 0 ? 1 : 0;
    default: return std::nullopt;
  }
}

std::vector<std::uint8_t> parse_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2 + 1);  // bounded by the text itself
  int high = -1;
  for (const char ch : text) {
    const int d = velmox_core::hex::value(ch);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>((high << 4) | d));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
  return out;
}

Tokenizer::Tokenizer(std::span<const std::uint8_t> input, std::uint64_t max_string, const enc::Encoding& encoding,
                     bool escapes)
    : input_(input), max_string_(max_string), encoding_(&encoding), escapes_(escapes) {
  if (has_sentinel(input)) {
    binary_ = true;
    pos_ = kBinarySentinel.size();
    wide_codes_ = input.size() >= 24 && input[23] == 0;
  } else if (input.size() >= 3 && std::memcmp(input.data(), kBom, 3) == 0) {
    pos_ = 3;
  }
}

[[gnu::always_inline]] inline Tokenizer::InPlace Tokenizer::next_binary_in_place(Pair& p) {
  const std::uint8_t* const data = input_.data();
  const std::size_t size = input_.size();
  std::size_t at = pos_;
  std::int32_t code;
  if (wide_codes_) {
    if (size - at < 2) return InPlace::Short;
    code = data[at] | (data[at + 1] << 8);
    at += 2;
  } else {
    code = data[at];
    at += 1;
    if (code == 255) {
      if (size - at < 2) return InPlace::Short;
      code = data[at] | (data[at + 1] << 8);
      at += 2;
    }
  }
  auto fixed = [&]<class T>(T& out) {
    if (size - at < sizeof(T)) return false;
    out = load_le<T>(data + at);
    at += sizeof(T);
    return true;
  };
  switch (type_of(code)) {
    case ValueType::Float: {
      std::uint64_t bits;
      if (!fixed(bits)) return InPlace::Short;
      p.value.set_real(finite_or_zero(std::bit_cast<double>(bits)));
      break;
    }
    case ValueType::Int16: {
      std::uint16_t v;
      if (!fixed(v)) return InPlace::Short;
      p.value.set_int(static_cast<std::int16_t>(v));
      break;
    }
    case ValueType::Int32: {
      std::uint32_t v;
      if (!fixed(v)) return InPlace::Short;
      p.value.set_int(static_cast<std::int32_t>(v));
      break;
    }
    case ValueType::Int64: {
      std::uint64_t v;
      if (!fixed(v)) return InPlace::Short;
      p.value.set_int(static_cast<std::int64_t>(v));
      break;
    }
    case ValueType::Bool: {
      std::uint8_t v;
      if (!fixed(v)) return InPlace::Short;
      p.value.set_bool(v != 0);
      break;
    }
    case ValueType::StrTrim:
    case ValueType::Str: {
      const auto* text = reinterpret_cast<const char*>(data + at);
      const char* nul = find_byte(text, reinterpret_cast<const char*>(data + size), '\0');
      if (nul == nullptr) return InPlace::Short;
      const auto len = static_cast<std::size_t>(nul - text);
      if (len > max_string_) return InPlace::Declined;
      std::string_view s(text, len);
      if (type_of(code) == ValueType::StrTrim) s = trim_ascii(s);
      decode_view_to(s, p.value.set_text());
      at += len + 1;
      break;
    }
    case ValueType::Bytes: {
      if (size - at < 1 || size - at - 1 < data[at]) return InPlace::Short;
      const std::uint8_t* run = data + at + 1;
      p.value.set_bytes().assign(run, run + data[at]);
      at += 1 + std::size_t{data[at]};
      break;
    }
  }
  p.code = code;
  pos_ = at;
  return InPlace::Read;
}

bool Tokenizer::next_in_place(Pair& out) {
  return binary_ && !stopped_ && pos_ < input_.size() && next_binary_in_place(out) == InPlace::Read;
}

bool Tokenizer::refill() {
  if (ended_) return false;
  const std::size_t rest = input_.size() - pos_;
  if (rest > window_.size() / 2) window_.resize(window_.size() * 2);
  std::memmove(window_.data(), window_.data() + pos_, rest);
  base_ += pos_;
  pos_ = 0;
  std::size_t filled = rest;
  while (filled < window_.size()) {
    const std::size_t n = more_(window_.data() + filled, window_.size() - filled);
    if (n == 0) {
      ended_ = true;
      break;
    }
    filled += n;
  }
  input_ = std::span<const std::uint8_t>(window_.data(), filled);
  return filled > rest;
}

Tokenizer::Tokenizer(std::span<const std::uint8_t> head, More more, std::uint64_t max_string,
                     const enc::Encoding& encoding, bool escapes, std::size_t window)
    : Tokenizer(head, max_string, encoding, escapes) {
  window_.resize(std::max(std::max(window, head.size()), std::size_t{2}));
  std::memcpy(window_.data(), head.data(), head.size());
  input_ = std::span<const std::uint8_t>(window_.data(), head.size());
  more_ = more;
  ended_ = false;
}

Result<bool> Tokenizer::next_into(Pair& out) {
  if (stopped_) return false;
  auto r = binary_ ? next_binary(out) : next_ascii(out);
  if (!r) stopped_ = true;
  return r;
}

namespace {

// Codes 1 to 100, most of them, never end a run.
[[gnu::always_inline]] inline bool ends_run(std::int32_t c) {
  return static_cast<std::uint32_t>(c) - 1u >= 100u && (c == 0 || c == 101 || c == 102 || c == 1001);
}

// Sets `out` to the `n` (at most 16) bytes at `src`. Over a text at least
// as long (pairs are read over earlier ones) it is written in place and
// cut, without a call.
[[gnu::always_inline]] inline void assign_short(std::string& out, const char* src, std::size_t n) {
  if (n <= out.size()) {
    copy_short(out.data(), src, n);
    out.resize(n);
  } else {
    out.resize_and_overwrite(n, [src, n](char* d, std::size_t) {
      copy_short(d, src, n);
      return n;
    });
  }
}
}  // namespace

template <bool kWide>
Result<bool> Tokenizer::read_binary_run(std::vector<Pair>& out, std::size_t& used, std::size_t most) {
  const bool escapes = escapes_;
  const std::uint64_t max_string = max_string_;
  const std::size_t entry = used;
  for (;;) {
    // The usual pair: whole within the next 32 bytes, read with the input
    // and the position in locals (writes to a pair might otherwise change
    // the members, as far as the compiler knows). The pairs are read over
    // up to `stop`: the end of the list or the most pairs, whichever
    // comes first.
    Pair* const base = out.data();
    Pair* slot = base + used;
    Pair* const stop = base + std::min(most, out.size());
    const std::uint8_t* const data = input_.data();
    const std::size_t size = input_.size();
    // The pairs that start before `room_end` have 32 bytes from their start.
    const std::size_t room_end = size >= 32 ? size - 31 : 0;
    std::size_t at = pos_;
    while (slot < stop && at < room_end) {
      std::int32_t code;
      std::size_t value;
      if constexpr (kWide) {
        code = data[at] | (data[at + 1] << 8);
        value = at + 2;
      } else {
        code = data[at];
        if (code == 255) break;
        value = at + 1;
      }
      Pair& p = *slot;
      const ValueType type = type_of(code);
      if (type == ValueType::Float) {
        // Half the pairs of a drawing.
        p.value.set_real(finite_or_zero(std::bit_cast<double>(load_le<std::uint64_t>(data + value))));
        at = value + 8;
      } else {
        switch (type) {
          case ValueType::Float: break;
          case ValueType::Int16:
            p.value.set_int(static_cast<std::int16_t>(load_le<std::uint16_t>(data + value)));
            at = value + 2;
            break;
          case ValueType::Int32:
            p.value.set_int(static_cast<std::int32_t>(load_le<std::uint32_t>(data + value)));
            at = value + 4;
            break;
          case ValueType::Int64:
            p.value.set_int(static_cast<std::int64_t>(load_le<std::uint64_t>(data + value)));
            at = value + 8;
            break;
          case ValueType::Bool:
            p.value.set_bool(data[value] != 0);
            at = value + 1;
            break;
          case ValueType::StrTrim:
          case ValueType::Str: {
#if defined(__SSE2__)
            // A string of up to 15 bytes: its NUL, and whether it decodes
            // to itself, are seen in one load.
            const auto* text = reinterpret_cast<const char*>(data + value);
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
            const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())));
            if (nul == 0) goto general;
            const auto len = static_cast<std::size_t>(std::countr_zero(nul));
            if (len > max_string) goto general;
            unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(b));
            if (escapes) bad |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))));
            // Up to the NUL, which is not bad; trimming drops no bad byte.
            if ((bad & (nul ^ (nul - 1))) != 0) goto general;
            std::string_view s(text, len);
            if (type == ValueType::StrTrim) s = trim_ascii(s);
            assign_short(p.value.set_text(), s.data(), s.size());
            at = value + len + 1;
            break;
#else
            goto general;
#endif
          }
          case ValueType::Bytes:
            goto general;
        }
      }
      p.code = code;
      ++slot;
      if (ends_run(code)) {
        pos_ = at;
        used = static_cast<std::size_t>(slot - base);
        return true;
      }
    }
  general:
    // The most pairs, a pair appended, or any other pair by the general
    // reading; the window may move.
    pos_ = at;
    used = static_cast<std::size_t>(slot - base);
    if (used >= most && used > entry) return true;
    if (used == out.size()) {
      out.emplace_back();
      continue;
    }
    Pair& p = out[used];
    if (!stopped_ && pos_ < input_.size() && next_binary_in_place(p) == InPlace::Read) {
      // the pair, read in place
    } else {
      auto r = next_into(p);
      if (!r || !*r) return r;
    }
    ++used;
    if (ends_run(p.code) || used >= most) return true;
  }
}

Result<bool> Tokenizer::read_run(std::vector<Pair>& out, std::size_t& used, std::size_t most) {
  if (binary_) {
    return wide_codes_ ? read_binary_run<true>(out, used, most) : read_binary_run<false>(out, used, most);
  }
  Pair* slot = out.data() + used;
  Pair* end = out.data() + out.size();
  for (;;) {
    if (slot == end) {
      out.emplace_back();
      slot = out.data() + used;
      end = out.data() + out.size();
    }
    Pair& p = *slot;
    if (!stopped_) {
      auto r = next_ascii(p);
      if (!r) stopped_ = true;
      if (!r || !*r) return r;
    } else {
      return false;
    }
    ++used;
    ++slot;
    if (ends_run(p.code) || used >= most) return true;
  }
}

Result<std::optional<Pair>> Tokenizer::next_pair() {
  Pair p;
  auto r = next_into(p);
  if (!r) return std::unexpected(std::move(r).error());
  if (!*r) return std::nullopt;
  return p;
}

velmox_core::Status Tokenizer::check_len(std::uint64_t len) const {
  if (len <= max_string_) return {};
  return std::unexpected(Error::limit("string of " + std::to_string(len) + " bytes at offset " +
                                      std::to_string(position()) + " exceeds the limit of " +
                                      std::to_string(max_string_)));
}

std::string Tokenizer::decode(std::span<const std::uint8_t> bytes) const {
  std::string out;
  decode_to(bytes, out);
  return out;
}

[[gnu::always_inline]] inline void Tokenizer::decode_view_to(std::string_view bytes, std::string& out) const {
#if defined(__SSE2__)
  // Text of up to 16 bytes with 16 bytes of input from its start: one load
  // shows whether it decodes to itself.
  const auto* end = reinterpret_cast<const char*>(input_.data() + input_.size());
  const std::size_t n = bytes.size();
  if (n <= 16 && end - bytes.data() >= 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
    auto hits = [&b](char c) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c)))); };
    unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(b));
    if (!binary_) bad |= hits('^');
    if (escapes_) bad |= hits('\\');
    if ((bad & ((1u << n) - 1)) == 0) {
      if (n <= out.size()) {
        // Over a text at least as long (pairs are read over earlier
        // ones): written in place and cut, without a call.
        copy_short(out.data(), bytes.data(), n);
        out.resize(n);
      } else {
        out.resize_and_overwrite(n, [&bytes, n](char* d, std::size_t) {
          copy_short(d, bytes.data(), n);
          return n;
        });
      }
      return;
    }
  }
#endif
  decode_to({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, out);
}

void Tokenizer::decode_to(std::span<const std::uint8_t> bytes, std::string& out) const {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (plain_text(raw, !binary_, escapes_)) {
    // The common value: a copy, with no decoding to look for afterwards.
    out.resize_and_overwrite(raw.size(), [&raw](char* d, std::size_t) {
      std::memcpy(d, raw.data(), raw.size());
      return raw.size();
    });
    return;
  }
  if (is_ascii(raw)) {
    // A plain copy: assign() takes the general replace path, which costs
    // more than the copy for the short texts most values are.
    // (The room passed to the callback may be more than asked for.)
    out.resize_and_overwrite(raw.size(), [&raw](char* d, std::size_t) {
      std::memcpy(d, raw.data(), raw.size());
      return raw.size();
    });
  } else {
    out.clear();
    enc::decode_append(*encoding_, bytes, out);
  }
  if (!binary_ && out.find('^') != std::string::npos) out = text::decode_carets(out);
  if (escapes_ && out.find('\\') != std::string::npos) out = text::decode_escapes(out);
}

[[gnu::always_inline]] inline Tokenizer::Lines Tokenizer::pair_lines(std::size_t& code_start, std::string_view& code_line,
                                       std::optional<std::int32_t>& code, std::string_view& line) {
#if defined(__SSE2__)
  // The usual pair: a code line of digits and spaces and its value line,
  // both ended inside the next 32 bytes, found by two loads.
  if (input_.size() - pos_ >= 32) {
    const auto* p = reinterpret_cast<const char*>(input_.data()) + pos_;
    const __m128i lf = _mm_set1_epi8('\n');
    const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), lf)));
    const std::uint32_t ends = low | (high << 16);
    if (const std::uint32_t second = ends & (ends - 1); second != 0) {
      const auto code_end = static_cast<std::size_t>(std::countr_zero(ends));
      const auto value_end = static_cast<std::size_t>(std::countr_zero(second));
      std::size_t code_len = code_end;
      if (code_len > 0 && p[code_len - 1] == '\r') --code_len;
      if (const auto usual = short_code(p, code_len)) {
        std::size_t value_len = value_end - code_end - 1;
        if (value_len > 0 && p[value_end - 1] == '\r') --value_len;
        code_start = pos_;
        code_line = {p, code_len};
        code = usual;
        line = {p + code_end + 1, value_len};
        pos_ += value_end + 1;
        return Lines::Pair;
      }
    }
  }
#endif
  for (;;) {
    const std::size_t start = pos_;
    const auto* data = reinterpret_cast<const char*>(input_.data());
    const std::size_t size = input_.size();
    // One line from pos_: up to LF (or the end), one trailing CR dropped.
    // A line the window ends in may go on in the stream: starved.
    bool starved = false;
    auto take_line = [&]() -> std::string_view {
      const char* first = data + pos_;
      const char* lf = find_byte(first, data + size, '\n');
      std::size_t len;
      if (lf != nullptr) {
        len = static_cast<std::size_t>(lf - first);
        pos_ += len + 1;
      } else {
        starved = !ended_;
        len = size - pos_;
        pos_ = size;
      }
      if (len > 0 && first[len - 1] == '\r') --len;
      return {first, len};
    };

    bool have_code = false;
    for (;;) {
      if (pos_ >= size) {
        starved = !ended_;
        break;
      }
      code_start = pos_;
      code_line = take_line();
      if (starved) break;
      // A line of digits is not blank: the usual code line is read at once.
      code = usual_code(code_line);
      if (code || !is_blank_line(code_line)) {
        have_code = true;
        break;
      }
    }
    if (have_code) {
      if (pos_ < size) {
        line = take_line();
        if (!starved) return Lines::Pair;
      } else if (ended_) {
        return Lines::CodeOnly;
      } else {
        starved = true;
      }
    }
    if (!starved) return Lines::End;
    // The pair again, from its start, with more of the stream in the window.
    pos_ = start;
    refill();
  }
}

[[gnu::always_inline]] inline Result<bool> Tokenizer::next_ascii(Pair& p) {
  std::size_t code_start = 0;
  std::string_view code_line, line;
  std::optional<std::int32_t> code;
  const Lines got = pair_lines(code_start, code_line, code, line);
  if (got == Lines::End) return false;
  if (!code) code = parse_code(code_line);
  if (!code) return std::unexpected(Error::invalid(base_ + code_start, "group code is not an integer"));
  if (got == Lines::CodeOnly) return std::unexpected(Error::eof(base_ + pos_, 1));
  if (line.size() > max_string_) {
    return std::unexpected(Error::limit("string of " + std::to_string(line.size()) + " bytes at offset " +
                                        std::to_string(base_ + pos_) + " exceeds the limit of " +
                                        std::to_string(max_string_)));
  }

  p.code = *code;
  switch (type_of(*code)) {
    case ValueType::Float:
      if (double d = 0.0; parse_f64_to(trim_ascii(line), d)) {
        p.value.set_real(finite_or_zero(d));
        return true;
      }
      break;
    case ValueType::Int16:
    case ValueType::Int32:
    case ValueType::Int64:
      if (std::int64_t i = 0; read_i64_to(trim_ascii(line), i)) {
        p.value.set_int(i);
        return true;
      }
      break;
    case ValueType::Bool:
      if (std::int64_t i = 0; read_i64_to(trim_ascii(line), i)) {
        p.value.set_bool(i != 0);
        return true;
      }
      break;
    case ValueType::Bytes:
      {
        const std::vector<std::uint8_t> b = parse_hex(line);
        p.value.set_bytes().assign(b.begin(), b.end());
      }
      return true;
    case ValueType::StrTrim:
      decode_view_to(trim_ascii(line), p.value.set_text());
      return true;
    case ValueType::Str:
      break;
  }
  // Text as written; also a number that does not parse.
  decode_view_to(line, p.value.set_text());
  return true;
}

Result<bool> Tokenizer::next_binary(Pair& p) {
  // The checked reading below sees a whole pair, or the true end of the
  // input; the usual pair is read in place.
  for (;;) {
    const InPlace r = pos_ < input_.size() ? next_binary_in_place(p) : InPlace::Short;
    if (r == InPlace::Read) return true;
    if (r == InPlace::Declined || !refill()) break;
  }
  if (pos_ >= input_.size()) return false;
  velmox_core::ByteCursor in(input_, base_);
  (void)in.seek(pos_);
  // The cursor's position becomes the tokenizer's on every way out, so a
  // failed read leaves it where the failing value began.
  struct Commit {
    const velmox_core::ByteCursor& in;
    std::size_t& pos;
    ~Commit() { pos = in.position(); }
  } commit{in, pos_};

  std::int32_t code;
  if (wide_codes_) {
    auto c = in.u16();
    if (!c) return std::unexpected(std::move(c).error());
    code = *c;
  } else {
    auto c = in.u8();
    if (!c) return std::unexpected(std::move(c).error());
    code = *c;
    if (code == 255) {
      auto wide = in.u16();
      if (!wide) return std::unexpected(std::move(wide).error());
      code = *wide;
    }
  }

  p.code = code;
  switch (type_of(code)) {
    case ValueType::Float: {
      auto v = in.f64();
      if (!v) return std::unexpected(std::move(v).error());
      p.value.set_real(finite_or_zero(*v));
      return true;
    }
    case ValueType::Int16: {
      auto v = in.i16();
      if (!v) return std::unexpected(std::move(v).error());
      p.value.set_int(*v);
      return true;
    }
    case ValueType::Int32: {
      auto v = in.i32();
      if (!v) return std::unexpected(std::move(v).error());
      p.value.set_int(*v);
      return true;
    }
    case ValueType::Int64: {
      auto v = in.i64();
      if (!v) return std::unexpected(std::move(v).error());
      p.value.set_int(*v);
      return true;
    }
    case ValueType::Bool: {
      auto v = in.u8();
      if (!v) return std::unexpected(std::move(v).error());
      p.value.set_bool(*v != 0);
      return true;
    }
    case ValueType::Bytes: {
      auto n = in.u8();
      if (!n) return std::unexpected(std::move(n).error());
      auto run = in.bytes(*n);
      if (!run) return std::unexpected(std::move(run).error());
      p.value.set_bytes().assign(run->begin(), run->end());
      return true;
    }
    case ValueType::StrTrim:
    case ValueType::Str: {
      const auto rest = in.rest();
      const auto* text = reinterpret_cast<const char*>(rest.data());
      const char* nul = find_byte(text, text + rest.size(), '\0');
      if (nul == nullptr) return std::unexpected(in.eof_error(rest.size() + 1));
      const std::size_t len = static_cast<std::size_t>(nul - text);
      pos_ = in.position();  // the limit error names where the string starts
      VELMOX_TRY(check_len(len));
      std::string_view s(reinterpret_cast<const char*>(rest.data()), len);
      if (type_of(code) == ValueType::StrTrim) s = trim_ascii(s);
      decode_view_to(s, p.value.set_text());
      (void)in.skip(len + 1);
      return true;
    }
  }
  return std::unexpected(Error::invalid(in.offset(), "unreachable value type"));
}

bool sniff(std::span<const std::uint8_t> input) {
  if (has_sentinel(input)) return true;
  Tokenizer t(input.first(std::min(input.size(), kSniffWindow)), kSniffStringLimit, enc::windows_1252(), false);
  for (int i = 0; i < kSniffMaxPairs; ++i) {
    auto r = t.next_pair();
    if (!r || !*r) return false;
    const Pair& p = **r;
    if (p.code == 999) continue;
    const std::string* s = p.value.text();
    return p.code == 0 && s != nullptr && (velmox_core::ascii::equals_nocase(*s, "SECTION") || velmox_core::ascii::equals_nocase(*s, "EOF"));
  }
  return false;
}

}  // namespace velmox_dxf::native
