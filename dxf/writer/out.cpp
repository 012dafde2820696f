#include "dxf/writer/out.h"

#include "core/decimal.h"
#include "core/hex.h"
#include "core/shortest.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velmox_dxf::writer::out {
namespace {

char* put_unit_escape(char* p, std::uint32_t unit) {
  constexpr auto U = velmox_core::hex::Case::Upper;
  const char buf[7] = {'\\', 'U', '+', velmox_core::hex::digit(unit >> 12, U), velmox_core::hex::digit(unit >> 8, U),
                       velmox_core::hex::digit(unit >> 4, U), velmox_core::hex::digit(unit, U)};
  std::memcpy(p, buf, 7);
  return p + 7;
}

// Copies the `n` (at most 32) bytes at `src` to `dst` and returns them
// OR-ed together in words (core/text_store.h), by pairs of overlapping
// loads and stores that stay within the n bytes: the short names and words
// of DXF groups, without a call to the C library.
inline std::uint64_t copy_short(char* dst, const char* src, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a, b, c = 0, d = 0;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    if (n > 16) {
      std::memcpy(&c, src + 8, 8);
      std::memcpy(&d, src + n - 16, 8);
      std::memcpy(dst + 8, &c, 8);
      std::memcpy(dst + n - 16, &d, 8);
    }
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
    return a | b | c | d;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
    return a | b;
  }
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dst[i] = src[i];
    seen |= static_cast<unsigned char>(src[i]);
  }
  return seen;
}

// Plain characters copied in runs: printable ASCII other than the caret.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '^'; }

}  // namespace

namespace {

constexpr std::size_t kRealRoom = velmox_core::decimal::kPutRoom + 2;

// The text of a value with a fraction, |x| >= 1e-5, from its shortest
// digits `d` (at most 17 of them, no trailing zero) times 10^-f, f >= 1:
// the whole digits (or "0"), the point, f digits. The digits are made once,
// eight per word, and placed by copies of fixed size; up to 34 bytes at p
// are written. Returns the end.
char* put_placed(char* p, std::uint64_t d, unsigned f) {
  namespace decimal = velmox_core::decimal;
  const unsigned n = decimal::digit_count(d);
  // The digits end at all + 24; what follows is copied along and written over.
  char all[48] = {};
  const std::uint64_t words[3] = {decimal::eight_digits(static_cast<std::uint32_t>(d / 10000000000000000u)),
                                  decimal::eight_digits(static_cast<std::uint32_t>(d / 100000000 % 100000000)),
                                  decimal::eight_digits(static_cast<std::uint32_t>(d % 100000000))};
  std::memcpy(all, words, 24);
  if (f >= n) {
    // Below one: "0.", the zeros after the point (at most four, as
    // |x| >= 1e-5), the digits.
    std::memcpy(p, "0.000000", 8);
    p += 2 + (f - n);
    std::memcpy(p, all + 24 - n, 24);
    return p + n;
  }
  std::memcpy(p, all + 24 - n, 24);
  p += n - f;
  *p++ = '.';
  std::memcpy(p, all + 24 - f, 16);  // f < n <= 17
  return p + f;
}

// Writes the DXF text of a real at p (at most kRealRoom characters) and
// returns the end.
char* put_f64(char* p, double x) {
  if (x == 0.0 || !std::isfinite(x)) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  char buf[64];
  const double a = std::fabs(x);
  if (a >= 1e-5 && a < 0x1p52 && static_cast<double>(static_cast<std::int64_t>(a)) != a) {
    // A value with a fraction, the usual coordinate: no integer reads back
    // as it below 2^52, so its fewest digits after the point are its
    // shortest digits, placed. Powers of two have none here (the general
    // way below takes them).
    if (velmox_core::shortest::Decimal d; velmox_core::shortest::to_decimal(a, d)) {
      while (d.digits % 10 == 0) {
        d.digits /= 10;
        ++d.exponent;
      }
      if (d.exponent < 0 && d.exponent >= -17) {
        if (x < 0) *p++ = '-';
        return put_placed(p, d.digits, static_cast<unsigned>(-d.exponent));
      }
    }
  }
  if (a >= 1e-5 && a < 1e16) {
    // Shortest round-trip digits in fixed notation: at most 17 significant
    // digits, so at most 24 characters in this range.
    if (const auto f = velmox_core::decimal::shortest_fixed(x)) {
      p = velmox_core::decimal::put(p, *f);
      if (f->fraction == 0) {
        *p++ = '.';
        *p++ = '0';
      }
      return p;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    const auto n = static_cast<std::size_t>(r.ptr - buf);
    std::memcpy(p, buf, n);
    p += n;
    if (std::memchr(buf, '.', n) == nullptr) {
      *p++ = '.';
      *p++ = '0';
    }
    return p;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  // "d[.ddd]e[+-]XX": drop the "+" and leading zeros of the exponent.
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(r.ptr - buf)));
  const auto mantissa = static_cast<std::size_t>(e - buf) + 1;
  std::memcpy(p, buf, mantissa);
  p += mantissa;
  const char* k = e + 1;
  if (*k == '-') {
    *p++ = '-';
    ++k;
  } else if (*k == '+') {
    ++k;
  }
  while (k + 1 < r.ptr && *k == '0') ++k;
  std::memcpy(p, k, static_cast<std::size_t>(r.ptr - k));
  return p + (r.ptr - k);
}

}  // namespace

void append_f64(std::string& s, double x) {
  char buf[kRealRoom];
  s.append(buf, static_cast<std::size_t>(put_f64(buf, x) - buf));
}

std::string fmt_f64(double x) {
  std::string s;
  append_f64(s, x);
  return s;
}

Out::Out(Out&& o) noexcept
    : own_(std::move(o.own_)),
      room_(o.room_),
      at_(o.at_ == &o.room_ ? &room_ : o.at_),
      start_(o.start_),
      cur_(std::exchange(o.cur_, nullptr)),
      end_(std::exchange(o.end_, nullptr)),
      high_(o.high_),
      utf8_(o.utf8_) {
  room_.rebind(own_);
  o.room_ = velmox_core::TextRoom(o.own_);
}

void Out::grow(std::size_t n) {
  const std::size_t used = size();
  cur_ = at_->reserve(start_ + used, n);
  end_ = at_->limit();
}

void Out::note(std::string_view v) { high_ |= velmox_core::high_bits(v); }

void Out::raw(std::string_view v) {
  if (v.empty()) return;
  char* p = room(v.size());
  if (v.size() <= 32) {
    (void)copy_short(p, v.data(), v.size());  // the callers note what needs noting
  } else {
    std::memcpy(p, v.data(), v.size());
  }
  cur_ = p + v.size();
}

void Out::append(const Out& more) {
  raw(more.view());
  high_ |= more.high_;
}

namespace {

// The code lines of codes 0 to 999, "  0\r\n" to "999\r\n", padded to eight
// bytes so that one is copied in a single move.
constexpr auto kCodeLines = [] {
  std::array<std::array<char, 8>, 1000> t{};
  for (int code = 0; code < 1000; ++code) {
    auto& l = t[static_cast<std::size_t>(code)];
    l[0] = code >= 100 ? static_cast<char>('0' + code / 100) : ' ';
    l[1] = code >= 10 ? static_cast<char>('0' + code / 10 % 10) : ' ';
    l[2] = static_cast<char>('0' + code % 10);
    l[3] = '\r';
    l[4] = '\n';
  }
  return t;
}();

// The code line at p: right-aligned in three columns, longer codes as they
// are; returns the end (at most 13 characters, but 8 bytes may be written).
char* put_code(char* p, std::int32_t code) {
  if (code >= 0 && code < 1000) {
    std::memcpy(p, kCodeLines[static_cast<std::size_t>(code)].data(), 8);
    return p + 5;
  }
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, code);
  auto n = static_cast<std::size_t>(r.ptr - buf);
  for (; n < 3; ++n) *p++ = ' ';
  std::memcpy(p, buf, static_cast<std::size_t>(r.ptr - buf));
  p += r.ptr - buf;
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

char* put_crlf(char* p) {
  p[0] = '\r';
  p[1] = '\n';
  return p + 2;
}

}  // namespace

void Out::code(std::int32_t code) {
  write(16, [&](char* p) { return put_code(p, code); });
}

void Out::value_line(std::string_view v) {
  note(v);
  char* p = room(v.size() + 2);
  std::memcpy(p, v.data(), v.size());
  cur_ = put_crlf(p + v.size());
}

void Out::integer(std::int32_t c, std::int64_t value) {
  write(48, [&](char* p) {
    p = put_code(p, c);
    p = std::to_chars(p, p + 24, value).ptr;
    return put_crlf(p);
  });
}

void Out::real(std::int32_t c, double value) {
  write(16 + kRealRoom, [&](char* p) { return put_crlf(put_f64(put_code(p, c), value)); });
}

void Out::word(std::int32_t c, std::string_view value) {
  if (value.size() <= 32) {
    write(64, [&](char* p) {
      p = put_code(p, c);
      high_ |= copy_short(p, value.data(), value.size());
      return put_crlf(p + value.size());
    });
    return;
  }
  code(c);
  value_line(value);
}

void Out::text(std::int32_t c, std::string_view value) {
  // A short text of plain characters (a layer name, say) as one group.
  if (value.size() <= 32 &&
      std::all_of(value.begin(), value.end(), [](char ch) { return plain(static_cast<unsigned char>(ch)); })) {
    write(64, [&](char* p) {
      p = put_code(p, c);
      (void)copy_short(p, value.data(), value.size());  // plain characters are ASCII
      return put_crlf(p + value.size());
    });
    return;
  }
  code(c);
  escape(value);
  write(2, put_crlf);
}

void Out::escape(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = i;
    while (j < v.size() && plain(static_cast<unsigned char>(v[j]))) ++j;
    raw(v.substr(i, j - i));
    i = j;
    if (i >= v.size()) break;
    const std::size_t at = i;
    const char32_t cp = velmox_core::utf8::next_or_replacement(v, i);
    if (cp == 0x0D) continue;
    if (cp < 0x20) {
      const char caret[2] = {'^', static_cast<char>(cp | 0x40)};
      raw({caret, 2});
    } else if (cp == '^') {
      raw("^ ");
    } else if (cp == 0x7F) {
      raw("^?");
    } else if (utf8_) {
      high_ |= 0x80;
      if (cp == 0xFFFD) {
        std::string replacement;
        velmox_core::utf8::append(replacement, cp);
        raw(replacement);
      } else {
        raw(v.substr(at, i - at));  // already valid UTF-8
      }
    } else if (cp < 0x10000) {
      write(7, [&](char* p) { return put_unit_escape(p, static_cast<std::uint32_t>(cp)); });
    } else {
      const char32_t u = cp - 0x10000;
      write(14, [&](char* p) {
        p = put_unit_escape(p, static_cast<std::uint32_t>(0xD800 + (u >> 10)));
        return put_unit_escape(p, static_cast<std::uint32_t>(0xDC00 + (u & 0x3FF)));
      });
    }
  }
}

void Out::bytes(std::int32_t c, std::span<const std::uint8_t> value) {
  for (std::size_t i = 0; i < value.size(); i += 127) {
    const std::size_t n = std::min<std::size_t>(127, value.size() - i);
    write(16 + 2 * n + 2, [&](char* p) {
      p = put_code(p, c);
      for (std::size_t k = 0; k < n; ++k) {
        p = velmox_core::hex::put_byte(p, value[i + k], velmox_core::hex::Case::Upper);
      }
      return put_crlf(p);
    });
  }
}

void Out::point(std::int32_t c, const velmox_core::geom::Point3& p) { triple(c, p.x, p.y, p.z); }

void Out::vec(std::int32_t c, const velmox_core::geom::Vec3& v) { triple(c, v.x, v.y, v.z); }

void Out::triple(std::int32_t c, double x, double y, double z) {
  write(2 * (16 + 34) + 16 + kRealRoom, [&](char* p) {  // two whole groups, then the third
    p = put_crlf(put_f64(put_code(p, c), x));
    p = put_crlf(put_f64(put_code(p, c + 10), y));
    return put_crlf(put_f64(put_code(p, c + 20), z));
  });
}

void Out::handle(std::int32_t c, std::uint64_t h) {
  write(48, [&](char* p) {
    p = put_code(p, c);
    // Upper-case digits from the last; "0" for zero.
    char* const end = p + (h == 0 ? 1 : (std::bit_width(h) + 3) / 4);
    char* q = end;
    do {
      *--q = velmox_core::hex::digit(h, velmox_core::hex::Case::Upper);
      h >>= 4;
    } while (q != p);
    return put_crlf(end);
  });
}

}  // namespace velmox_dxf::writer::out
