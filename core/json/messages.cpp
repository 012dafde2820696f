#include "core/json/messages.h"
#include "core/utf8.h"

#include "core/json/writer.h"  // write_json_double: the one text of a double

#include <unicode/uchar.h>  // u_charType, u_hasBinaryProperty

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmox_core::json::msg {
namespace {

// Characters written as \u{X} in a quoted text: the unprintable ones (controls,
// format characters, separators other than the space, private use,
// surrogates, unassigned) and the combining marks that extend a grapheme.
bool needs_code_point_escape(char32_t c) {
  // ASCII needs no ICU lookup: only the C0 controls and DEL (0x7F) are escaped, so the space and
  // all printable ASCII pass through as they are.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  const auto cp = static_cast<UChar32>(c);
  // Outside ASCII the general category decides; a character of any other category is still escaped
  // when it extends a grapheme, such as a combining accent.
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}
template <class Int>
std::string decimal(Int v) {
  // 24 bytes hold any 64-bit integer in decimal: at most 20 digits, or a minus sign and 19.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// `head` (up to its ": "), then "{found}, expected {expected}".
std::string found_expected(std::string_view head, std::string_view found, std::string_view expected) {
  std::string s(head);
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

// `head` (up to its opening backquote), then the key and a closing backquote.
std::string field_message(std::string_view head, std::string_view key) {
  std::string s(head);
  s += key;
  s += '`';
  return s;
}

}  // namespace

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t v) { return "integer `" + decimal(v) + "`"; }
std::string found_signed(std::int64_t v) { return "integer `" + decimal(v) + "`"; }
std::string found_float(double x) { return "floating point `" + double_text(x) + "`"; }

std::string_view short_escape(char32_t c) noexcept {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case 0: return "\\0";
    default: return {};
  }
}

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  // Reserves room for the text unchanged plus the closing quote; escapes may grow the string past
  // that.
  out.reserve(out.size() + text.size() + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    // Decodes one character from the UTF-8 text and moves i past it.
    const char32_t c = velmox_core::utf8::next_or_replacement(text, i);
    if (const std::string_view e = short_escape(c); !e.empty()) {
      out += e;
    } else if (needs_code_point_escape(c)) {
      char buf[8];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += '}';
    } else {
      velmox_core::utf8::append(out, c);
    }
  }
  out += '"';
  return out;
}

std::string double_text(double x) {
  // Infinities and NaN have no JSON text, so they are written as null; found_float of a NaN gives
  // "floating point `null`".
  if (!std::isfinite(x)) return "null";
  char buf[kMaxDoubleChars];
  return std::string(buf, write_json_double(buf, x));
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

std::string invalid_length(std::uint64_t n, std::string_view expected) {
  std::string s = "invalid length " + decimal(n) + ", expected ";
  s += expected;
  return s;
}

std::string missing_field(std::string_view key) { return field_message("missing field `", key); }

std::string duplicate_field(std::string_view key) { return field_message("duplicate field `", key); }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string s = "unknown variant `";
  s += name;
  s += "`, expected ";
  // No names gives "expected there are no variants", two give "expected `a` or `b`", three give
  // "expected one of `a`, `b`, `c`".
  if (names.empty()) {
    s += "there are no variants";
  } else if (names.size() == 1) {
    s += "`" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    s += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    s += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i != 0) s += ", ";
      s += '`';
      s += names[i];
      s += '`';
    }
  }
  return s;
}

std::string with_elements(std::string_view expected, std::size_t n) {
  std::string s(expected);
  // with_elements("a tuple", 1) gives "a tuple with 1 element"; with 3 it gives "a tuple with 3
  // elements".
  s += " with " + decimal(n) + (n == 1 ? " element" : " elements");
  return s;
}

std::string elements_in_sequence(std::size_t n) {
  return decimal(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace velmox_core::json::msg
