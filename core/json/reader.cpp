/*
 * Reads JSON text held as data_ and size_ through the cursor pos_, for callers that drive the
 * reading step by step: next_element, next_key, colon, end_array and end_object check punctuation,
 * read_string and read_number decode scalars, and skip_value passes over a whole value without
 * building it. Errors carry a line and column computed from the byte offset only when an error is
 * built; looked_at points at the byte about to be read, taken_in at the last byte consumed.
 * Unescaped strings come back as views into the input, escaped ones decoded into scratch_. enter
 * spends budget_ per nesting level.
 */
#include "core/json/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/decimal.h"
#include "core/hex.h"
#include "core/json/messages.h"
#include "core/utf8.h"

namespace velmox_core::json {
namespace {

// Bytes that end the plain run of a string: the quote, the backslash and
// the control characters 00-1F.
constexpr std::array<bool, 256> kStringStop = [] {
  // Every other byte, UTF-8 lead and continuation bytes included, stays in a plain run; UTF-8
  // validity is not checked here.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// For a validated number whose correctly rounded value is out of the double
// range: true when its magnitude is at least 1 (an overflow), false when it
// is below 1 (an underflow, which reads as zero). The decimal exponent of the
// first significant digit decides; counts saturate far beyond +-400, where
// the answer no longer changes.
bool magnitude_at_least_one(std::string_view num) {
  // Capping both counts at 2^40 keeps a digit or exponent run of any length from overflowing, far
  // past where the sign of the sum could change.
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  std::size_t i = 0;
  if (num[i] == '-') ++i;
  std::int64_t point_exp = 0;  // decimal exponent contributed by the digits
  // Nonzero leading digit: each integer digit adds one, so "123.4" gives 3; fraction digits add
  // nothing.
  if (num[i] != '0') {
    while (i < num.size() && is_digit(num[i])) {
      point_exp = std::min(point_exp + 1, kCap);
      ++i;
    }
    if (i < num.size() && num[i] == '.') {
      ++i;
      while (i < num.size() && is_digit(num[i])) ++i;
    }
  } else {
    // Leading zero: each zero right after the point takes one away, so "0.005" gives -2, the
    // exponent of its first significant digit plus one.
    ++i;
    if (i < num.size() && num[i] == '.') {
      ++i;
      while (i < num.size() && num[i] == '0') {
        point_exp = std::max(point_exp - 1, -kCap);
        ++i;
      }
      while (i < num.size() && is_digit(num[i])) ++i;
    }
  }
  std::int64_t exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool neg = false;
    if (num[i] == '+' || num[i] == '-') neg = num[i++] == '-';
    while (i < num.size()) {
      exp = std::min(exp * 10 + (num[i] - '0'), kCap);
      ++i;
    }
    if (neg) exp = -exp;
  }
  // Trace: "1e400" gives 1 + 400 > 0, an overflow; "1e-400" gives 1 - 400, an underflow; "0.5"
  // gives 0, below one.
  return point_exp + exp > 0;
}

}  // namespace

// ---- JsonReadError, JsonNumber ----

std::string JsonReadError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

double JsonNumber::as_double() const noexcept {
  switch (kind) {
    case Kind::Unsigned: return static_cast<double>(u);
    case Kind::Negative: return static_cast<double>(i);
    case Kind::Float: return f;
  }
  return f;
}

std::string JsonNumber::describe() const {
  switch (kind) {
    case Kind::Unsigned: return msg::found_unsigned(u);
    case Kind::Negative: return msg::found_signed(i);
    case Kind::Float: return msg::found_float(f);
  }
  return {};
}

// ---- errors and positions ----

void JsonTextReader::position_of(std::size_t k, std::size_t& line, std::size_t& column) const noexcept {
  // Counts newlines with memchr from the start of the input on each call, so the cost is paid only
  // when an error is built. The column counts bytes from the line start, so a k one past a byte
  // yields that byte's 1-based column.
  k = std::min(k, size_);
  line = 1;
  std::size_t line_start = 0;
  const char* p = data_;
  const char* end = data_ + k;
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) break;
    p = static_cast<const char*>(lf) + 1;
    ++line;
    line_start = static_cast<std::size_t>(p - data_);
  }
  column = k - line_start;
}

JsonReadError JsonTextReader::looked_at(std::string_view message) const {
  JsonReadError e{std::string(message), 0, 0};
  // pos_ + 1 gives the column of the byte at pos_, peeked but not yet taken; the cap keeps errors
  // at end of input on the last position.
  position_of(std::min(pos_ + 1, size_), e.line, e.column);
  return e;
}

JsonReadError JsonTextReader::taken_in(std::string_view message) const {
  JsonReadError e{std::string(message), 0, 0};
  position_of(pos_, e.line, e.column);
  return e;
}

JsonReadError JsonTextReader::placed(JsonReadError e) const {
  // Content errors are built without a position and get the cursor's; an error that already has
  // one, such as a syntax error from reading the value, keeps it.
  if (!e.has_position()) position_of(pos_, e.line, e.column);
  return e;
}

// ---- budget and containers ----

JsonStatus JsonTextReader::enter() {
  // With 1 left, a further level fails, so this method never takes budget_ below 1.
  if (budget_ <= 1) return std::unexpected(looked_at(msg::kRecursionLimit));
  --budget_;
  return {};
}

// Call with first = true before the first element: it only confirms the list isn't empty, leaving
// the element untaken. Later calls take the comma and return true with the cursor before the next
// element, or false at ']' without taking it.
JsonResult<bool> JsonTextReader::next_element(bool first) {
  int c = peek_nonspace();
  if (c < 0) return std::unexpected(looked_at(msg::kEofList));
  if (c == ']') return false;
  if (first) return true;
  if (c != ',') return std::unexpected(looked_at(msg::kExpectedListCommaOrEnd));
  take();
  c = peek_nonspace();
  // "[1,]" is reported as a trailing comma at the ']', not as a missing value.
  if (c == ']') return std::unexpected(looked_at(msg::kTrailingComma));
  if (c < 0) return std::unexpected(looked_at(msg::kEofValue));
  return true;
}

JsonResult<bool> JsonTextReader::next_key(bool first) {
  int c = peek_nonspace();
  if (c < 0) return std::unexpected(looked_at(msg::kEofObject));
  if (c == '}') return false;
  if (first) {
    // The opening quote is left in place; read_string and skip_string take it themselves.
    if (c == '"') return true;
    return std::unexpected(looked_at(msg::kKeyMustBeString));
  }
  if (c != ',') return std::unexpected(looked_at(msg::kExpectedObjectCommaOrEnd));
  take();
  c = peek_nonspace();
  if (c == '"') return true;
  if (c == '}') return std::unexpected(looked_at(msg::kTrailingComma));
  if (c < 0) return std::unexpected(looked_at(msg::kEofValue));
  return std::unexpected(looked_at(msg::kKeyMustBeString));
}

JsonStatus JsonTextReader::colon() {
  const int c = peek_nonspace();
  if (c == ':') {
    take();
    return {};
  }
  if (c < 0) return std::unexpected(looked_at(msg::kEofObject));
  return std::unexpected(looked_at(msg::kExpectedColon));
}

// Closes a list the caller has read as far as it wants. Anything else left is trailing characters;
// after a comma, a ']' right away is reported as a trailing comma instead.
JsonStatus JsonTextReader::end_array() {
  const int c = peek_nonspace();
  if (c == ']') {
    take();
    return {};
  }
  if (c < 0) return std::unexpected(looked_at(msg::kEofList));
  if (c == ',') {
    take();
    if (peek_nonspace() == ']') return std::unexpected(looked_at(msg::kTrailingComma));
  }
  return std::unexpected(looked_at(msg::kTrailingCharacters));
}

JsonStatus JsonTextReader::end_object() {
  const int c = peek_nonspace();
  if (c == '}') {
    take();
    return {};
  }
  if (c < 0) return std::unexpected(looked_at(msg::kEofObject));
  // The comma is not taken, so this error points at the comma itself.
  if (c == ',') return std::unexpected(looked_at(msg::kTrailingComma));
  return std::unexpected(looked_at(msg::kTrailingCharacters));
}

JsonStatus JsonTextReader::finish() {
  if (peek_nonspace() >= 0) return std::unexpected(looked_at(msg::kTrailingCharacters));
  return {};
}

// ---- literals ----

JsonStatus JsonTextReader::literal_rest(std::string_view rest) {
  for (char want : rest) {
    // Errors point just after the last byte checked: "nul" at end of input reports EOF, "nux"
    // reports the 'x'.
    if (pos_ >= size_) return std::unexpected(taken_in(msg::kEofValue));
    if (data_[pos_++] != want) return std::unexpected(taken_in(msg::kExpectedIdent));
  }
  return {};
}

// ---- strings ----

JsonResult<std::uint32_t> JsonTextReader::hex4() {
  // Fewer than four bytes left: the cursor moves to the end so the EOF error points at the end of
  // input.
  if (size_ - pos_ < 4) {
    pos_ = size_;
    return std::unexpected(taken_in(msg::kEofString));
  }
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hex::value(data_[pos_++]);
    // Positioned just after the bad digit.
    if (h < 0) return std::unexpected(taken_in(msg::kInvalidEscape));
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  return v;
}

// After the backslash: one escape, decoded into the scratch buffer.
JsonStatus JsonTextReader::read_escape() {
  if (pos_ >= size_) return std::unexpected(taken_in(msg::kEofString));
  switch (data_[pos_++]) {
    case '"': scratch_ += '"'; return {};
    case '\\': scratch_ += '\\'; return {};
    case '/': scratch_ += '/'; return {};
    case 'b': scratch_ += '\b'; return {};
    case 'f': scratch_ += '\f'; return {};
    case 'n': scratch_ += '\n'; return {};
    case 'r': scratch_ += '\r'; return {};
    case 't': scratch_ += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(taken_in(msg::kInvalidEscape));
  }
  auto first = hex4();
  if (!first) return std::unexpected(std::move(first).error());
  std::uint32_t cp = *first;
  // A trailing half (DC00-DFFF) with no leading half before it is rejected.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(taken_in(msg::kLoneLeadingSurrogate));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A leading surrogate: `\u` and a trailing surrogate must follow at once.
    for (char want : {'\\', 'u'}) {
      if (pos_ >= size_) return std::unexpected(taken_in(msg::kEofString));
      if (data_[pos_++] != want) return std::unexpected(taken_in(msg::kUnexpectedEndOfHexEscape));
    }
    auto second = hex4();
    if (!second) return std::unexpected(std::move(second).error());
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(taken_in(msg::kLoneLeadingSurrogate));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  velmox_core::utf8::append(scratch_, cp);
  return {};
}

std::size_t JsonTextReader::plain_run_end(std::size_t from) const noexcept {
  // Through local pointers: a store to `pos_` in the loop would have to be
  // assumed to change the bytes read through a char pointer.
  const char* p = data_ + from;
  const char* const end = data_ + size_;
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
  return static_cast<std::size_t>(p - data_);
}

JsonResult<std::string_view> JsonTextReader::read_string() {
  // Without escapes the result is a view into the input, and last_in_text_ says so. Once an escape
  // appears, the text so far and every later run are copied into scratch_ and the result views
  // scratch_, valid until scratch_ next changes.
  ++pos_;  // the opening quote
  std::size_t run = pos_;
  bool escaped = false;
  for (;;) {
    pos_ = plain_run_end(pos_);
    if (pos_ >= size_) return std::unexpected(taken_in(msg::kEofString));
    const char c = data_[pos_];
    if (c == '"') {
      if (!escaped) {
        std::string_view s(data_ + run, pos_ - run);
        ++pos_;
        last_in_text_ = true;
        return s;
      }
      scratch_.append(data_ + run, pos_ - run);
      ++pos_;
      last_in_text_ = false;
      return std::string_view(scratch_);
    }
    if (c == '\\') {
      if (!escaped) {
        // scratch_ is cleared only at the first escape, so later escapes in the same string add to
        // the text already decoded.
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(data_ + run, pos_ - run);
      ++pos_;
      if (auto r = read_escape(); !r) return std::unexpected(std::move(r).error());
      run = pos_;
      continue;
    }
    // Bytes 00-1F must be escaped in JSON; stepping past the byte puts the error column on it.
    ++pos_;  // the control character is taken in
    return std::unexpected(taken_in(msg::kControlCharacter));
  }
}

// Checks a string's form without decoding it or touching scratch_.
JsonStatus JsonTextReader::skip_string() {
  ++pos_;  // the opening quote
  for (;;) {
    pos_ = plain_run_end(pos_);
    if (pos_ >= size_) return std::unexpected(taken_in(msg::kEofString));
    const char c = data_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(taken_in(msg::kControlCharacter));
    // Escapes are checked for form only; surrogate pairing is not tested.
    if (pos_ >= size_) return std::unexpected(taken_in(msg::kEofString));
    switch (data_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u':
        if (auto h = hex4(); !h) return std::unexpected(std::move(h).error());
        break;
      default:
        return std::unexpected(taken_in(msg::kInvalidEscape));
    }
  }
}

// ---- numbers ----

JsonResult<JsonNumber> JsonTextReader::read_number() {
  // Through a local pointer (see plain_run_end); `pos_` is set from it
  // before every return, errors included.
  const char* const begin = data_ + pos_;
  const char* const end = data_ + size_;
  const char* p = begin;
  auto taken = [&](const char* q, std::string_view message) {
    pos_ = static_cast<std::size_t>(q - data_);
    return std::unexpected(taken_in(message));
  };
  auto looked = [&](const char* q, std::string_view message) {
    pos_ = static_cast<std::size_t>(q - data_);
    return std::unexpected(looked_at(message));
  };
  auto digit_at = [&](const char* q) { return q < end && is_digit(*q); };
  const bool negative = *p == '-';
  if (negative) ++p;
  // -- integer part: 0, or 1-9 followed by digits
  if (p >= end) return taken(p, msg::kEofValue);
  const auto first = static_cast<unsigned char>(*p++);
  std::uint64_t sig = 0;
  bool is_float = false;
  // A leading zero may not be followed by another digit: "01" fails with the position on the '1'.
  if (first == '0') {
    if (digit_at(p)) return looked(p, msg::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    sig = first - '0';
    std::size_t count = 1;
    for (; digit_at(p); ++p, ++count) {
      const auto d = static_cast<std::uint64_t>(*p - '0');
      // 19 digits always fit; past 64 bits the integer is read as a float.
      if (count < 19 || (!is_float && sig <= (std::numeric_limits<std::uint64_t>::max() - d) / 10)) {
        sig = sig * 10 + d;
      } else {
        is_float = true;
      }
    }
  } else {
    return taken(p, msg::kInvalidNumber);
  }
  // -- fraction: a point and at least one digit. While the digits fit 19
  // decimal digits and the fraction at most 22, `sig` and `scale` hold the
  // number exactly as sig / 10^scale.
  std::size_t scale = 0;
  // An integer too long for 64 bits is never exact, so it goes to from_chars.
  bool exact = !is_float;
  if (p < end && *p == '.') {
    ++p;
    const char* const digits = p;
    if constexpr (std::endian::native == std::endian::little) {
      // Eight fraction digits at a time: sig below 10^10 stays below 10^18 after the step, and
      // scale at most 14 stays at most 22, the bounds of the digit loop below.
      while (exact && end - p >= 8 && sig < 10000000000u && scale <= 14) {
        const std::uint64_t w = decimal::load8(p);
        if (decimal::leading_digits(w) != 8) break;
        sig = sig * 100000000 + decimal::digits_value(w, 8);
        scale += 8;
        p += 8;
      }
    }
    for (; digit_at(p); ++p) {
      // sig below 10^18 keeps sig * 10 + 9 below 10^19; a digit past the bounds turns exactness
      // off but is still consumed.
      if (exact && sig < 1000000000000000000u && scale < 22) {
        sig = sig * 10 + static_cast<std::uint64_t>(*p - '0');
        ++scale;
      } else {
        exact = false;
      }
    }
    // A point with no digit: "1." at end of input reports EOF, "1.x" an invalid number at the 'x'.
    if (p == digits) return looked(p, p >= end ? msg::kEofValue : msg::kInvalidNumber);
    is_float = true;
  }
  // -- exponent: e or E, an optional sign, at least one digit
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end) return taken(p, msg::kEofValue);
    if (!is_digit(*p++)) return taken(p, msg::kInvalidNumber);
    while (digit_at(p)) ++p;
    is_float = true;
    // Any exponent, even e0, leaves the exact path.
    exact = false;
  }
  pos_ = static_cast<std::size_t>(p - data_);
  // At most 19 digits over a power of ten up to 10^22: the exact conversion
  // of short decimals gives the correctly rounded value, as the conversion
  // below would.
  if (is_float && exact) {
    // When scaled yields no value, the number takes the from_chars path below.
    if (const auto v = decimal::scaled(sig, -static_cast<std::int64_t>(scale))) {
      return JsonNumber::of_float(negative ? -*v : *v);
    }
  }
  if (!is_float) {
    if (!negative) return JsonNumber::of_unsigned(sig);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // -0 (sig 0) and magnitudes above 2^63 fall through to a float; 2^63 itself is the int64
    // minimum, which has no positive counterpart to negate.
    if (sig != 0 && sig < kMinMagnitude) return JsonNumber::of_negative(-static_cast<std::int64_t>(sig));
    if (sig == kMinMagnitude) return JsonNumber::of_negative(std::numeric_limits<std::int64_t>::min());
    // -0 and magnitudes beyond the signed range are floats.
    return JsonNumber::of_float(-static_cast<double>(sig));
  }
  // Correctly rounded conversion of the validated span.
  double v = 0.0;
  // from_chars sees the whole validated span, sign included, since begin was fixed before the sign
  // was skipped.
  const auto r = std::from_chars(begin, p, v);
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(std::string_view(begin, static_cast<std::size_t>(p - begin)))) {
      return std::unexpected(taken_in(msg::kNumberOutOfRange));
    }
    // "1e-400" ends as 0.0 and "-1e-400" as -0.0; "1e400" fails above, positioned at the last byte
    // of the number.
    v = negative ? -0.0 : 0.0;  // an underflow reads as zero with its sign
  }
  return JsonNumber::of_float(v);
}

// Checks the same grammar as read_number without converting, so a skipped number is never out of
// range.
JsonStatus JsonTextReader::skip_number() {
  if (data_[pos_] == '-') ++pos_;
  if (pos_ >= size_) return std::unexpected(taken_in(msg::kInvalidNumber));
  const auto first = static_cast<unsigned char>(data_[pos_++]);
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(looked_at(msg::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  } else {
    return std::unexpected(taken_in(msg::kInvalidNumber));
  }
  if (peek() == '.') {
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
    if (pos_ == digits) return std::unexpected(looked_at(msg::kInvalidNumber));
  }
  if (const int c = peek(); c == 'e' || c == 'E') {
    ++pos_;
    if (const int s = peek(); s == '+' || s == '-') ++pos_;
    if (pos_ >= size_) return std::unexpected(taken_in(msg::kInvalidNumber));
    if (!is_digit(data_[pos_++])) return std::unexpected(taken_in(msg::kInvalidNumber));
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  }
  return {};
}

// ---- skipping ----

JsonStatus JsonTextReader::skip_value() {
  // Walks nested containers with the brackets_ stack instead of recursion, so any depth is skipped
  // without spending budget_. Each pass of the outer loop reads one value; a nonempty container
  // pushes its bracket and loops for its first element or member value.
  ++skipped_;
  brackets_.clear();
  for (;;) {
    // A value is due here.
    const int c = peek_nonspace();
    switch (c) {
      case -1:
        return std::unexpected(looked_at(msg::kEofValue));
      case 'n':
      case 't':
      case 'f': {
        take();
        const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
        if (auto r = literal_rest(rest); !r) return r;
        break;
      }
      case '"':
        if (auto r = skip_string(); !r) return r;
        break;
      case '[':
        take();
        if (peek_nonspace() == ']') {
          take();
          break;
        }
        // A nonempty list: nothing more is taken, and the next pass reads the first element.
        if (at_end()) return std::unexpected(looked_at(msg::kEofList));
        brackets_.push_back('[');
        continue;  // the first element
      case '{': {
        take();
        const int k = peek_nonspace();
        if (k == '}') {
          take();
          break;
        }
        if (k < 0) return std::unexpected(looked_at(msg::kEofObject));
        if (k != '"') return std::unexpected(looked_at(msg::kKeyMustBeString));
        if (auto r = skip_string(); !r) return r;
        if (auto r = colon(); !r) return r;
        brackets_.push_back('{');
        continue;  // the first member's value
      }
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = skip_number(); !r) return r;
          break;
        }
        return std::unexpected(looked_at(msg::kExpectedValue));
    }
    // A value is complete: close what ends here, then find the next value.
    for (;;) {
      if (brackets_.empty()) return {};
      const bool in_array = brackets_.back() == '[';
      const int d = peek_nonspace();
      if (d == (in_array ? ']' : '}')) {
        take();
        brackets_.pop_back();
        continue;
      }
      if (d < 0) return std::unexpected(looked_at(in_array ? msg::kEofList : msg::kEofObject));
      if (d != ',') {
        return std::unexpected(looked_at(in_array ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd));
      }
      take();
      const int e = peek_nonspace();
      if (e == (in_array ? ']' : '}')) return std::unexpected(looked_at(msg::kTrailingComma));
      if (e < 0) return std::unexpected(looked_at(msg::kEofValue));
      if (!in_array) {
        if (e != '"') return std::unexpected(looked_at(msg::kKeyMustBeString));
        if (auto r = skip_string(); !r) return r;
        if (auto r = colon(); !r) return r;
      }
      break;
    }
  }
}

std::size_t JsonTextReader::count_elements_ahead() {
  // Counts the comma-led elements after the cursor by skipping them, then resets to the mark, so
  // the cursor is unchanged; skipped_ still grows by one per value tried. Counting stops at the
  // first value that fails to skip, and its error is dropped.
  const Mark start = mark();
  std::size_t n = 0;
  while (peek_nonspace() == ',') {
    take();
    if (!skip_value()) break;
    ++n;
  }
  reset(start);
  return n;
}

// ---- describing a value of the wrong type ----

JsonReadError JsonTextReader::invalid_type_here(std::string_view expected) {
  // Scalars are read in full so the message can quote them and the position falls after them;
  // arrays and objects are only peeked. A malformed value returns its own syntax error instead of
  // the type error.
  const int c = peek_nonspace();
  std::string found;
  switch (c) {
    case 'n':
      take();
      if (auto r = literal_rest("ull"); !r) return std::move(r).error();
      found = msg::kFoundNull;
      break;
    case 't':
      take();
      if (auto r = literal_rest("rue"); !r) return std::move(r).error();
      found = msg::found_bool(true);
      break;
    case 'f':
      take();
      if (auto r = literal_rest("alse"); !r) return std::move(r).error();
      found = msg::found_bool(false);
      break;
    case '"': {
      auto s = read_string();
      if (!s) return std::move(s).error();
      found = msg::found_string(*s);
      break;
    }
    case '[':
      found = msg::kFoundSequence;
      break;
    case '{':
      found = msg::kFoundMap;
      break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return std::move(n).error();
        found = n->describe();
        break;
      }
      return looked_at(msg::kExpectedValue);
  }
  // For "true" with expected "a string": "invalid type: boolean `true`, expected a string",
  // positioned at the final 'e'.
  return placed(JsonReadError::content(msg::invalid_type(found, expected)));
}

}  // namespace velmox_core::json
