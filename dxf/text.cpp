/*
 * Undoes caret notation and \U+ / \M+ escapes in DXF value text, and maps a code-page name to an
 * encoding. encoding_for_codepage trims and upper-cases the name, checks the fixed table, then
 * applies prefix rules, and otherwise passes the name to for_label lower-cased.
 */
#include "dxf/text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/text.h"
#include "dxf/scan.h"
#include "core/ascii.h"
#include "core/utf8.h"

namespace velmox_dxf::native::text {
namespace {

namespace enc = velmox_core::encoding;

// One row per name the prefix rules would map wrongly or not at all; the first row whose name
// equals the upper-cased input wins.
struct CodepageName {
  std::string_view name;   // upper case
  std::string_view label;  // WHATWG label
};

// Names whose label the prefix rules below would not find.
constexpr CodepageName kCodepageNames[] = {
    {"GBK", "gbk"},          {"GB2312", "gbk"},          {"ANSI_936", "gbk"},     {"DOS936", "gbk"},
    {"UTF8", "utf-8"},       {"UTF-8", "utf-8"},         {"SJIS", "shift_jis"},   {"SHIFT_JIS", "shift_jis"},
    {"ANSI_932", "shift_jis"}, {"DOS932", "shift_jis"},  {"BIG5", "big5"},        {"ANSI_950", "big5"},
    {"DOS950", "big5"},      {"ANSI_949", "euc-kr"},     {"DOS949", "euc-kr"},    {"ASCII", "windows-1252"},
    {"US-ASCII", "windows-1252"}, {"CP866", "ibm866"},   {"DOS866", "ibm866"},    {"ANSI_874", "windows-874"},
    {"DOS874", "windows-874"}, {"MACROMAN", "macintosh"}, {"MACINTOSH", "macintosh"},
};

}  // namespace

std::string decode_carets(std::string_view text) {
  // Text without a caret is copied back unscanned.
  if (text.find('^') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A caret that is the last byte is kept as written.
    if (c != '^' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    const char n = text[i + 1];
    if (n == ' ') {
      out.push_back('^');
      ++i;
    } else if (n >= 0x40 && n <= 0x5F) {
      // ^@ to ^_ become bytes 0 to 0x1F; "^J" is 0x4A - 0x40 = 0x0A, LF.
      out.push_back(static_cast<char>(n - 0x40));
      ++i;
    } else if (n == '?') {
      out.push_back('\x7F');
      ++i;
    } else {
      // For example, in "^a" ('a' is 0x61, outside 0x40..0x5F) the caret is kept and 'a' is copied
      // on the next pass.
      out.push_back('^');  // the next character is read normally
    }
  }
  return out;
}

std::string decode_escapes(std::string_view text) {
  // Each \M+ escape's selector digit and its two bytes go to double_byte_escape.
  return velmox_core::text::decode_escapes(
      text, [](char n, std::array<std::uint8_t, 2> bytes) { return velmox_core::text::double_byte_escape(n, bytes); });
}

const velmox_core::encoding::Encoding* encoding_for_codepage(std::string_view name) {
  const std::string_view trimmed = velmox_core::utf8::trim_white_space(name);
  if (trimmed.empty()) return nullptr;
  const std::string upper = velmox_core::ascii::upper(trimmed);
  for (const auto& row : kCodepageNames) {
    if (row.name == upper) return enc::for_label(row.label);
  }
  const std::string_view u = upper;
  std::string label;
  if (u.starts_with("ANSI_")) {
    label = "windows-" + std::string(u.substr(5));
  } else if (u.starts_with("ISO8859-")) {
    label = "iso-8859-" + std::string(u.substr(8));
  } else if (u.size() > 9 && u.starts_with("ISO-8859-")) {
    label = "iso-8859-" + std::string(u.substr(9));
  } else if (u.starts_with("CP")) {
    label = "windows-" + std::string(u.substr(2));
  } else {
    // Any other name, such as "KOI8-R", goes to for_label as "koi8-r"; its result, null or not, is
    // returned.
    label = velmox_core::ascii::lower(trimmed);
  }
  return enc::for_label(label);
}

}  // namespace velmox_dxf::native::text
