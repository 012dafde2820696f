#include "core/json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "core/decimal.h"
#include "core/hex.h"
#include "core/shortest.h"

namespace velmox_core::json {
namespace {

// Bytes that a JSON string must escape: '"', '\\' and the controls below 0x20.
constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kNeedsEscape = make_escape_table();


// The number of decimal digits of v >= 1.
int digit_count(std::uint64_t v) noexcept { return static_cast<int>(decimal::digit_count(v)); }

// The digits of v, which has `n` of them, written at `out`.
void write_digits(char* out, std::uint64_t v, int n) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    char all[24];
    const std::uint64_t words[3] = {decimal::eight_digits(static_cast<std::uint32_t>(v / 10000000000000000u)),
                                    decimal::eight_digits(static_cast<std::uint32_t>(v / 100000000 % 100000000)),
                                    decimal::eight_digits(static_cast<std::uint32_t>(v % 100000000))};
    std::memcpy(all, words, sizeof all);
    std::memcpy(out, all + sizeof all - n, static_cast<std::size_t>(n));
  } else {
    std::to_chars(out, out + n, v);
  }
}

// The shortest digits of a finite double that is not zero and not an
// integer below 2^53, without trailing zeros, and the decimal exponent k of
// the first: v = d1.d2...dn * 10^k. `digits` gets the digits when not null.
void shortest_digits(double v, char* digits, int& n, int& k) {
  if (shortest::Decimal d; shortest::to_decimal(v, d)) {
    while (d.digits % 10 == 0) {
      d.digits /= 10;
      ++d.exponent;
    }
    n = digit_count(d.digits);
    k = d.exponent + n - 1;
    if (digits != nullptr) write_digits(digits, d.digits, n);
    return;
  }
  // Subnormals and powers of two: the library's shortest scientific form,
  // "d[.ddd]e[+-]xx".
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(end - sci)));
  n = 0;
  for (const char* q = sci; q < e; ++q) {
    if (*q == '.') continue;
    if (digits != nullptr) digits[n] = *q;
    ++n;
  }
  k = 0;
  for (const char* q = e + 2; q < end; ++q) k = k * 10 + (*q - '0');
  if (e[1] == '-') k = -k;
}

}  // namespace

void write_json_integer(std::string& out, std::uint64_t value) {
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

namespace {

// The digits of v, which has `n` (at most 17) of them, right-aligned in the
// first 24 bytes of `all` (48 bytes): every later copy has a fixed size.
void right_aligned_digits(char* all, std::uint64_t v) noexcept {
  const std::uint64_t words[3] = {decimal::eight_digits(static_cast<std::uint32_t>(v / 10000000000000000u)),
                                  decimal::eight_digits(static_cast<std::uint32_t>(v / 100000000 % 100000000)),
                                  decimal::eight_digits(static_cast<std::uint32_t>(v % 100000000))};
  std::memcpy(all, words, 24);
}

// Writes the text of a finite double at p and returns the end; up to 48
// bytes at p may be written (copies of fixed size run past the text).
char* put_double(char* p, double v) {
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  if (v == 0.0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // An integral value below 2^53 is exact, so its shortest digits are its own
  // digits, and its decimal exponent is at most 15: the integer, then ".0".
  // Coordinates and flags are often such values.
  if (v < 0x1p53) {
    const auto whole = static_cast<std::uint64_t>(v);
    if (static_cast<double>(whole) == v) {
      p = std::to_chars(p, p + 20, whole).ptr;
      std::memcpy(p, ".0", 2);
      return p + 2;
    }
  }
  shortest::Decimal d;
  if constexpr (std::endian::native == std::endian::little) {
    if (shortest::to_decimal(v, d)) {
      while (d.digits % 10 == 0) {
        d.digits /= 10;
        ++d.exponent;
      }
      const int n = digit_count(d.digits);
      const int k = d.exponent + n - 1;
      if (k >= -5 && k < n - 1) {
        // Fixed notation with digits after the point: "0.", up to four
        // zeros and the digits; or the digits with the point among them.
        char all[48] = {};
        right_aligned_digits(all, d.digits);
        const char* digits = all + 24 - n;
        if (k < 0) {
          std::memcpy(p, "0.000000", 8);
          p += 1 - k;
          std::memcpy(p, digits, 24);
          return p + n;
        }
        std::memcpy(p, digits, 16);  // k + 1 <= 16 digits before the point
        p += k + 1;
        *p++ = '.';
        std::memcpy(p, digits + k + 1, 16);  // at most 16 after it
        return p + (n - k - 1);
      }
    }
  }
  char digits[24];
  int n = 0;
  int k = 0;
  shortest_digits(v, digits, n, k);

  if (k >= -5 && k <= 15) {
    if (k < 0) {
      std::memcpy(p, "0.00000", static_cast<std::size_t>(1 - k));
      p += 1 - k;
      std::memcpy(p, digits, static_cast<std::size_t>(n));
      p += n;
    } else if (k < n - 1) {
      std::memcpy(p, digits, static_cast<std::size_t>(k + 1));
      p += k + 1;
      *p++ = '.';
      std::memcpy(p, digits + k + 1, static_cast<std::size_t>(n - k - 1));
      p += n - k - 1;
    } else {
      std::memcpy(p, digits, static_cast<std::size_t>(n));
      p += n;
      for (int i = 0; i < k - n + 1; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    }
    return p;
  }
  // Exponent notation: d1, the other digits after a point, the exponent
  // without leading zeros.
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
    p += n - 1;
  }
  *p++ = 'e';
  *p++ = k < 0 ? '-' : '+';
  return std::to_chars(p, p + 4, k < 0 ? -k : k).ptr;
}

// Room that put_double may write.
constexpr std::size_t kPutDoubleRoom = 48;

}  // namespace

std::size_t write_json_double(char* buf, double v) {
  char text[kPutDoubleRoom];
  const auto n = static_cast<std::size_t>(put_double(text, v) - text);
  std::memcpy(buf, text, n);
  return n;
}

std::size_t json_double_length(double v) {
  std::size_t sign = 0;
  if (std::signbit(v)) {
    sign = 1;
    v = -v;
  }
  if (v == 0.0) return sign + 3;
  if (v < 0x1p53) {
    const auto whole = static_cast<std::uint64_t>(v);
    if (static_cast<double>(whole) == v) return sign + static_cast<std::size_t>(digit_count(whole)) + 2;
  }
  int n = 0;
  int k = 0;
  shortest_digits(v, nullptr, n, k);
  std::size_t length = 0;
  if (k >= -5 && k <= 15) {
    length = k < 0 ? static_cast<std::size_t>(1 - k + n) : k < n - 1 ? static_cast<std::size_t>(n + 1)
                                                                        : static_cast<std::size_t>(k + 3);
  } else {
    const int magnitude = k < 0 ? -k : k;
    length = static_cast<std::size_t>(n + (n > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1));
  }
  return sign + length;
}

void write_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* data = s.data();
  std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(data + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\r': out.append("\\r", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0'};
        hex::put_byte(esc + 4, static_cast<std::uint8_t>(c));
        out.append(esc, 6);
      }
    }
  }
  out.append(data + run, n - run);
  out.push_back('"');
}

bool JsonWriter::double_value(double d) {
  if (!std::isfinite(d)) return null_value();
  begin_value();
  ensure(kPutDoubleRoom);
  if (d == 0.0) {
    // Zeros are common (planar z, normals): written here without the call.
    if (std::signbit(d)) *cur_++ = '-';
    std::memcpy(cur_, "0.0", 3);
    cur_ += 3;
  } else {
    cur_ = put_double(cur_, d);
  }
  end_value();
  return true;
}

void JsonWriter::grow(std::size_t n) {
  const std::size_t used = cur_ == nullptr ? 0 : size();
  cur_ = room_.reserve(used, n);
  end_ = room_.limit();
}

void JsonWriter::put_uint(std::uint64_t v) {
  ensure(20);
  cur_ = std::to_chars(cur_, cur_ + 20, v).ptr;
}

namespace {

// The index of the first of the `n` bytes at `data` that needs an escape, or n.
// Eight bytes at a time: a byte below 0x20 borrows in `w - 0x20..` while its
// top bit is clear; a quote or backslash becomes zero after the XOR. A flag
// may be spurious only above a real one, so the byte scan after a flagged
// word finds the right byte.
// The bytes looked at are OR-ed into `high`, whose top bits then tell
// whether any was above 0x7F.
std::size_t first_escape(const char* data, std::size_t n, std::uint64_t& high) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  std::uint64_t seen = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    seen |= w;
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t hits = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                               ((backslash - kOnes) & ~backslash);
    if ((hits & kHigh) != 0) break;
  }
  while (i < n && !kNeedsEscape[static_cast<unsigned char>(data[i])]) seen |= static_cast<unsigned char>(data[i++]);
  high |= seen;
  return i;
}

}  // namespace

void JsonWriter::put_string(std::string_view s) {
  const auto* data = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  ensure(n + 2);
  char* out = cur_;
  *out++ = '"';
  // Most texts need no escape: they are copied whole.
  const std::size_t plain = first_escape(s.data(), n, high_);
  std::memcpy(out, data, plain);
  out += plain;
  for (std::size_t i = plain; i < n; ++i) {
    unsigned char c = data[i];
    if (!kNeedsEscape[c]) {
      high_ |= c;
      *out++ = static_cast<char>(c);
      continue;
    }
    // An escape takes up to 6 bytes where the input byte took 1; keep the
    // rest of the text and the closing quote in reserve.
    cur_ = out;
    ensure(6 + (n - i - 1) + 1);
    out = cur_;
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\t': *out++ = 't'; break;
      case '\n': *out++ = 'n'; break;
      case '\f': *out++ = 'f'; break;
      case '\r': *out++ = 'r'; break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        out = hex::put_byte(out, static_cast<std::uint8_t>(c));
    }
  }
  *out++ = '"';
  cur_ = out;
}

}  // namespace velmox_core::json
