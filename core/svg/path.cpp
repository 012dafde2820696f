#include "core/svg/path.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>  // std::to_chars (fixed, correctly rounded)
#include <cmath>
#include <cstring>

#include "core/decimal.h"
#include "core/geom.h"
#include "core/hex.h"
#include "core/utf8.h"

namespace velmox_core::svg {
namespace {

using velmox_core::geom_ops::kDegreesPerRadian;
using velmox_core::geom_ops::kPi;
using velmox_core::geom_ops::kFullTurn;

// The most decimals written; callers keep far below it.
constexpr unsigned kMaxDecimals = 40;
static_assert(kNumRoom >= 309 + 2 + kMaxDecimals + 8, "room for DBL_MAX in fixed notation");
static_assert(kNumRoom >= decimal::kPutRoom);

constexpr std::uint64_t kPow10[] = {1,         10,         100,         1000,         10000,
                                    100000,    1000000,    10000000,    100000000,    1000000000,
                                    10000000000, 100000000000, 1000000000000};

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// decimal::put_back for the short numbers of drawings: 32-bit pairs.
inline void put_back(char* end, std::uint64_t v, unsigned count) {
  if (v > 0xFFFFFFFFu) {
    decimal::put_back(end, v, count);
    return;
  }
  auto w = static_cast<std::uint32_t>(v);
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, kPairs + (w % 100) * 2, 2);
    w /= 100;
  }
  if (count == 1) *--end = static_cast<char>('0' + w % 10);
}

// How many of the eight digits of `word` (decimal::eight_digits of a value
// that is not 0) are zeros at the end: the top bytes of the word.
inline unsigned trailing_zero_digits(std::uint64_t word) {
  return static_cast<unsigned>(std::countl_zero(word - 0x3030303030303030u)) / 8;
}

// Writes whole.frac (frac with `decimals` digits, trailing zeros dropped)
// at p a digit pair at a time and returns the end.
char* put_pairs(char* p, unsigned decimals, bool negative, std::uint64_t whole, std::uint64_t frac) {
  unsigned places = decimals;
  if (frac == 0) {
    places = 0;
  } else {
    while (frac % 10 == 0) {
      frac /= 10;
      --places;
    }
  }
  if (negative) *p++ = '-';
  const unsigned count = decimal::digit_count(whole);
  put_back(p + count, whole, count);
  p += count;
  if (places > 0) {
    *p++ = '.';
    put_back(p + places, frac, places);
    p += places;
  }
  return p;
}

// The number text of a finite x below 2^63 in size with at most 12
// decimals, straight from its bits: x = mantissa / 2^shift, so the whole
// part is a shift and the decimals one multiplication of the bits below
// the point, rounded half to even as one number. Null for other values.
// Most numbers of a drawing take this way.
char* put_num_direct(char* out, unsigned decimals, double x) {
  using U128 = unsigned __int128;
  if (decimals > 12) return nullptr;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<unsigned>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  unsigned shift = 1074;
  if (biased != 0) {
    if (biased >= 1075) return nullptr;  // |x| >= 2^52: whole numbers, rare
    mantissa |= std::uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  const std::uint64_t scale = kPow10[decimals];
  // The decimals: the bits below the point times 10^decimals / 2^shift,
  // with `rest` and `half` in units of 2^-shift deciding the rounding.
  std::uint64_t whole = 0, frac = 0;
  bool up = false;
  if (shift < 64) {
    // Drawing coordinates: the bits below the point and their product fit
    // 64 and 128 bits, and the rounding needs only the low word.
    const std::uint64_t unit = std::uint64_t{1} << shift;
    whole = mantissa >> shift;
    const U128 p = U128{mantissa & (unit - 1)} * scale;  // below 2^(shift + 40)
    const auto low = static_cast<std::uint64_t>(p);
    frac = (low >> shift) | (static_cast<std::uint64_t>(p >> 64) << (64 - shift));
    const std::uint64_t rest = low & (unit - 1), half = unit >> 1;
    // The parity of the whole rounded number: that of frac, or of whole
    // without decimals.
    up = rest > half || (rest == half && ((decimals == 0 ? whole : frac) & 1) != 0);
  } else if (shift < 128) {
    const U128 p = U128{mantissa} * scale;  // below 2^93
    frac = static_cast<std::uint64_t>(p >> shift);
    const U128 rest = p - (U128{frac} << shift);
    const U128 half = U128{1} << (shift - 1);
    up = rest > half || (rest == half && (frac & 1) != 0);  // frac is the whole number here
  }
  // (A shift of 128 or more leaves x far below half the last decimal: 0.)
  if (up && ++frac == scale) {
    frac = 0;
    ++whole;
  }
  if (whole == 0 && frac == 0) {
    *out = '0';  // also what "-0" becomes
    return out + 1;
  }
  const bool negative = (bits >> 63) != 0;
  if constexpr (std::endian::native != std::endian::little) return put_pairs(out, decimals, negative, whole, frac);
  if (whole >= 100000000) return put_pairs(out, decimals, negative, whole, frac);
  // Digits as words (decimal::eight_digits, first digit in the lowest
  // byte), each stored whole: the whole part right-aligned in one word, the
  // decimals in one or two zero-padded words whose top zero bytes are the
  // trailing zeros that are dropped.
  *out = '-';
  out += negative ? 1 : 0;
  const unsigned count = decimal::digit_count(whole);
  if (count + decimals <= 8) {
    // Both parts from one word, the digits of whole * 10^decimals + frac:
    // the whole part's, then the decimals.
    std::uint64_t word = decimal::eight_digits(static_cast<std::uint32_t>(whole * scale + frac));
    const unsigned places = frac == 0 ? 0 : decimals - trailing_zero_digits(word);
    word >>= 8 * (8 - count - decimals);
    std::memcpy(out, &word, 8);
    out += count;
    if (places == 0) return out;
    *out = '.';
    word >>= 8 * count;
    std::memcpy(out + 1, &word, 8);
    return out + 1 + places;
  }
  const std::uint64_t whole_word = decimal::eight_digits(static_cast<std::uint32_t>(whole)) >> (8 * (8 - count));
  std::memcpy(out, &whole_word, 8);
  out += count;
  if (frac == 0) return out;
  *out++ = '.';
  if (decimals <= 8) {
    std::uint64_t word = decimal::eight_digits(static_cast<std::uint32_t>(frac));
    const unsigned places = decimals - trailing_zero_digits(word);
    word >>= 8 * (8 - decimals);
    std::memcpy(out, &word, 8);
    return out + places;
  }
  std::uint64_t high = decimal::eight_digits(static_cast<std::uint32_t>(frac / 100000000));
  const auto low = static_cast<std::uint32_t>(frac % 100000000);
  const unsigned high_places = decimals - 8;
  if (low == 0) {
    const unsigned places = high_places - trailing_zero_digits(high);
    high >>= 8 * (16 - decimals);
    std::memcpy(out, &high, 8);
    return out + places;
  }
  high >>= 8 * (16 - decimals);
  std::memcpy(out, &high, 8);
  out += high_places;
  const std::uint64_t low_word = decimal::eight_digits(low);
  std::memcpy(out, &low_word, 8);
  return out + 8 - trailing_zero_digits(low_word);
}

}  // namespace

char* put_num(char* p, unsigned decimals, double x) {
  if (!std::isfinite(x)) {
    *p = '0';
    return p + 1;
  }
  if (char* end = put_num_direct(p, decimals, x)) return end;
  if (auto f = decimal::round_fixed(x, decimals)) {
    // Trailing zeros go from the digits rather than from the text.
    while (f->fraction > 0 && f->digits % 10 == 0) {
      f->digits /= 10;
      --f->fraction;
    }
    if (f->digits == 0) {
      *p = '0';  // also what "-0" becomes
      return p + 1;
    }
    return decimal::put(p, *f);
  }
  decimals = std::min(decimals, kMaxDecimals);
  auto res = std::to_chars(p, p + kNumRoom, x, std::chars_format::fixed, static_cast<int>(decimals));
  char* end = res.ptr;
  if (decimals > 0) {
    // The text holds a point: drop trailing zeros, then a bare point.
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  if (end - p == 2 && p[0] == '-' && p[1] == '0') {
    *p = '0';
    return p + 1;
  }
  return end;
}

void append_num(std::string& out, unsigned decimals, double x) {
  // Written in place: the text grows by one number at a time, millions of
  // times per drawing. The size handed to the callback is not used: this
  // library version may pass the grown capacity instead of the size asked
  // for.
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + kNumRoom, [&](char* p, std::size_t) {
    return static_cast<std::size_t>(put_num(p + at, decimals, x) - p);
  });
}

std::string fmt_num(unsigned decimals, double x) {
  std::string s;
  append_num(s, decimals, x);
  return s;
}

namespace {

// The bytes that append_escaped copies as they are without a second look:
// ASCII other than the XML specials and the dropped control characters.
constexpr std::array<bool, 256> kKeptAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (char c : {'"', '&', '\'', '<', '>'}) t[static_cast<unsigned char>(c)] = false;
  t['\t'] = t['\n'] = t['\r'] = true;
  return t;
}();

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;  // start of bytes not yet copied
  auto flush = [&](const unsigned char* upto) {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(upto - run));
  };
  while (p < end) {
    // Runs of ASCII bytes that are kept as they are: skipped by one test
    // each.
    while (kKeptAscii[*p]) {
      if (++p == end) {
        flush(p);
        return;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      const char* rep = nullptr;
      switch (c) {
        case '"': rep = "&quot;"; break;
        case '&': rep = "&amp;"; break;
        case '\'': rep = "&apos;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        default: break;
      }
      if (rep != nullptr) {
        flush(p);
        out += rep;
        run = ++p;
      } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        flush(p);
        run = ++p;
      } else {
        ++p;
      }
      continue;
    }
    // A multi-byte sequence: well-formed UTF-8 only (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    const auto* base = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = static_cast<std::size_t>(p - base);
    char32_t cp = 0;
    if (!utf8::next(text, at, cp)) {
      flush(p);
      out += "\xEF\xBF\xBD";  // U+FFFD for the one bad byte
      run = ++p;
      continue;
    }
    if (cp == 0xFFFE || cp == 0xFFFF) {
      flush(p);  // U+FFFE, U+FFFF: not characters XML allows
      p = base + at;
      run = p;
      continue;
    }
    p = base + at;
  }
  flush(p);
}

std::string escape(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  append_escaped(s, text);
  return s;
}

void append_hex(std::string& out, Rgb c) {
  char buf[7] = {'#'};
  hex::put_byte(hex::put_byte(hex::put_byte(buf + 1, c.r), c.g), c.b);
  out.append(buf, 7);
}

std::string hex(Rgb c) {
  std::string s;
  append_hex(s, c);
  return s;
}

void PathBuilder::append_cmd(char command, double x, double y) {
  // One reserve for the command and both numbers.
  const std::size_t at = d.size();
  d.resize_and_overwrite(at + 2 * kNumRoom + 2, [&](char* p, std::size_t) {
    char* q = p + at;
    *q++ = command;
    q = put_num(q, decimals, x);
    *q++ = ' ';
    q = put_num(q, decimals, y);
    return static_cast<std::size_t>(q - p);
  });
}

std::string PathBuilder::pt(double x, double y) const {
  std::string s;
  append_num(s, decimals, x);
  s += ' ';
  append_num(s, decimals, y);
  return s;
}

void PathBuilder::move_to(double x, double y) {
  append_cmd('M', x, y);
  pen.emplace(x, y);
}

void PathBuilder::line_to(double x, double y) {
  if (!pen) {
    move_to(x, y);
    return;
  }
  append_cmd('L', x, y);
  pen.emplace(x, y);
}

void PathBuilder::arc_cmd(bool large_arc, bool sweep, double rx, double ry, double rotation, double x, double y) {
  const std::size_t at = d.size();
  d.resize_and_overwrite(at + 5 * kNumRoom + 8, [&](char* p, std::size_t) {
    char* q = p + at;
    *q++ = 'A';
    q = put_num(q, decimals, rx);
    *q++ = ' ';
    q = put_num(q, decimals, ry);
    *q++ = ' ';
    q = put_num(q, 3, rotation * kDegreesPerRadian);
    std::memcpy(q, large_arc ? " 1 " : " 0 ", 3);
    std::memcpy(q + 3, sweep ? "1 " : "0 ", 2);
    q = put_num(q + 5, decimals, x);
    *q++ = ' ';
    q = put_num(q, decimals, y);
    return static_cast<std::size_t>(q - p);
  });
  pen.emplace(x, y);
}

void PathBuilder::arc(const geom_ops::EllipseArc& a) {
  const double cx = a.center.x, cy = a.center.y;
  const double ux = a.major.x, uy = a.major.y;
  const double vx = a.minor.x, vy = a.minor.y;
  auto at = [&](double t) {
    const double c = std::cos(t), s = std::sin(t);
    return std::pair<double, double>{cx + c * ux + s * vx, cy + c * uy + s * vy};
  };

  const auto [sx, sy] = at(a.start);
  if (!pen) {
    move_to(sx, sy);
  } else if (std::hypot(pen->first - sx, pen->second - sy) > (std::fabs(sx) + std::fabs(sy) + 1.0) * 1e-9) {
    line_to(sx, sy);
  }

  // Principal axes of the ellipse spanned by u and v (they need not be
  // perpendicular after a sheared or unevenly scaled transform).
  const double theta0 = 0.5 * std::atan2(2.0 * (ux * vx + uy * vy), (ux * ux + uy * uy) - (vx * vx + vy * vy));
  const double c0 = std::cos(theta0), s0 = std::sin(theta0);
  const double a1x = ux * c0 + vx * s0, a1y = uy * c0 + vy * s0;
  const double a2x = vx * c0 - ux * s0, a2y = vy * c0 - uy * s0;
  const double l1 = std::hypot(a1x, a1y), l2 = std::hypot(a2x, a2y);
  double rx = 0.0, ry = 0.0, rotation = 0.0;
  if (l1 >= l2) {
    rx = l1;
    ry = l2;
    rotation = std::atan2(a1y, a1x);
  } else {
    rx = l2;
    ry = l1;
    rotation = std::atan2(a2y, a2x);
  }

  const auto [ex, ey] = at(a.end);
  const double delta = a.end - a.start;
  const double det = ux * vy - vx * uy;
  if (!(std::fabs(delta) >= 1e-12) || !(std::fabs(det) >= 1e-18) || !(rx >= 1e-12) || !(ry >= 1e-12) ||
      !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rotation)) {
    line_to(ex, ey);
    return;
  }
  // The y mirror of the base transform is already in u and v, so the sign
  // of the determinant tells which way the parameter runs on screen.
  const bool sweep = (det > 0.0) == (delta > 0.0);
  if (std::fabs(delta) >= kFullTurn) {
    // One SVG arc command cannot draw a whole ellipse: go by the middle.
    const auto [mx, my] = at(a.start + delta / 2.0);
    arc_cmd(false, sweep, rx, ry, rotation, mx, my);
    arc_cmd(false, sweep, rx, ry, rotation, ex, ey);
  } else {
    arc_cmd(std::fabs(delta) > kPi, sweep, rx, ry, rotation, ex, ey);
  }
}

}  // namespace velmox_core::svg
