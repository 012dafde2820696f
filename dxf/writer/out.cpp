#include "dxf/writer/out.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmox_dxf::writer::out {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Decodes one UTF-8 sequence at s[i]; an invalid or truncated sequence
// counts as one byte standing for U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_utf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_unit_escape(std::string& s, std::uint32_t unit) {
  char buf[7] = {'\\', 'U', '+', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                 kHex[unit & 15]};
  s.append(buf, 7);
}

// Plain characters copied in runs: printable ASCII other than the caret.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '^'; }

}  // namespace

void append_f64(std::string& s, double x) {
  if (x == 0.0 || !std::isfinite(x)) {
    s.append("0.0");
    return;
  }
  char buf[400];
  const double a = std::fabs(x);
  if (a >= 1e-5 && a < 1e16) {
    // Shortest round-trip digits in fixed notation: at most 16 integer and
    // about 22 fraction digits in this range.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    const std::string_view v(buf, static_cast<std::size_t>(r.ptr - buf));
    s.append(v);
    if (v.find('.') == std::string_view::npos) s.append(".0");
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view v(buf, static_cast<std::size_t>(r.ptr - buf));
  // "d[.ddd]e[+-]XX": drop the "+" and leading zeros of the exponent.
  const std::size_t e = v.find('e');
  s.append(v.substr(0, e + 1));
  std::size_t k = e + 1;
  if (v[k] == '-') {
    s.push_back('-');
    ++k;
  } else if (v[k] == '+') {
    ++k;
  }
  while (k + 1 < v.size() && v[k] == '0') ++k;
  s.append(v.substr(k));
}

std::string fmt_f64(double x) {
  std::string s;
  append_f64(s, x);
  return s;
}

void Out::code(std::int32_t code) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, code);
  const auto n = static_cast<std::size_t>(r.ptr - buf);
  if (n < 3) s_.append(3 - n, ' ');
  s_.append(buf, n);
  s_.append("\r\n");
}

void Out::value_line(std::string_view v) {
  s_.append(v);
  s_.append("\r\n");
}

void Out::integer(std::int32_t c, std::int64_t value) {
  code(c);
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  s_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  s_.append("\r\n");
}

void Out::real(std::int32_t c, double value) {
  code(c);
  append_f64(s_, value);
  s_.append("\r\n");
}

void Out::word(std::int32_t c, std::string_view value) {
  code(c);
  value_line(value);
}

void Out::text(std::int32_t c, std::string_view value) {
  code(c);
  escape(value);
  s_.append("\r\n");
}

void Out::escape(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = i;
    while (j < v.size() && plain(static_cast<unsigned char>(v[j]))) ++j;
    s_.append(v.data() + i, j - i);
    i = j;
    if (i >= v.size()) break;
    const std::size_t at = i;
    const char32_t cp = next_scalar(v, i);
    if (cp == 0x0D) continue;
    if (cp < 0x20) {
      s_.push_back('^');
      s_.push_back(static_cast<char>(cp | 0x40));
    } else if (cp == '^') {
      s_.append("^ ");
    } else if (cp == 0x7F) {
      s_.append("^?");
    } else if (utf8_) {
      if (cp == 0xFFFD) {
        append_utf8(s_, cp);
      } else {
        s_.append(v.data() + at, i - at);  // already valid UTF-8
      }
    } else if (cp < 0x10000) {
      append_unit_escape(s_, static_cast<std::uint32_t>(cp));
    } else {
      const char32_t u = cp - 0x10000;
      append_unit_escape(s_, static_cast<std::uint32_t>(0xD800 + (u >> 10)));
      append_unit_escape(s_, static_cast<std::uint32_t>(0xDC00 + (u & 0x3FF)));
    }
  }
}

void Out::bytes(std::int32_t c, std::span<const std::uint8_t> value) {
  for (std::size_t i = 0; i < value.size(); i += 127) {
    const std::size_t n = std::min<std::size_t>(127, value.size() - i);
    code(c);
    for (std::size_t k = 0; k < n; ++k) {
      s_.push_back(kHex[value[i + k] >> 4]);
      s_.push_back(kHex[value[i + k] & 15]);
    }
    s_.append("\r\n");
  }
}

void Out::point(std::int32_t c, const velmox_core::geom::Point3& p) {
  real(c, p.x);
  real(c + 10, p.y);
  real(c + 20, p.z);
}

void Out::vec(std::int32_t c, const velmox_core::geom::Vec3& v) {
  real(c, v.x);
  real(c + 10, v.y);
  real(c + 20, v.z);
}

void Out::handle(std::int32_t c, std::uint64_t h) {
  code(c);
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, h, 16);
  for (char* p = buf; p != r.ptr; ++p) {
    if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
  }
  s_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  s_.append("\r\n");
}

}  // namespace velmox_dxf::writer::out
