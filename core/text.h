// Text control codes of drawing formats, turned into plain text. All
// routines are pure, never fail and leave what they do not recognise in place.
//
//   text::plain_text_in         formatting codes of multi-line text and %%-codes removed
//   text::decode_escapes        \U+XXXX, \u+XXXX and \M+nXXXX escapes undone
//   text::double_byte_escape    the code pages of \M+n escapes
//   text::take_until_semicolon  the argument of a formatting code
//   text::hex4                  four hexadecimal digits
//   ops::mtext_text_lines       the display lines of a multi-line text
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/function_ref.h"

namespace velmox_core::text {

/// The caller's single-byte code page: a byte value to a character, if any.
using ByteChar = FunctionRef<std::optional<char32_t>(std::uint8_t)>;

/// The caller's double-byte code page: the digit byte n of "\M+n" (e.g. '1')
/// and the two bytes of the escaped character, first byte first; returns the
/// character as UTF-8, or nothing.
using DoubleByte = FunctionRef<std::optional<std::string>(char, std::array<std::uint8_t, 2>)>;

/// The plain text of UTF-8 `text`: braces and formatting codes of multi-line
/// text removed, "\P" and "\X" turned into line feeds, "%%d", "%%c", "%%p"
/// and "%%nnn" into their characters (`byte_char`, when given, maps nnn below
/// 256 first). Invalid UTF-8 reads as U+FFFD.
///   plain_text_in("{\\fArial|b1;Hello}\\PWorld") == "Hello\nWorld"
///   plain_text_in("50%%d") == "50\u00B0"
std::string plain_text_in(std::string_view text, ByteChar byte_char = nullptr);

/// `text` with its Unicode escapes ("\U+00E9", surrogate pairs joined) and
/// double-byte escapes ("\M+18140", through `double_byte` when given)
/// replaced. A doubled backslash never starts an escape. The %%-codes are
/// left alone (see plain_text_in).
///   decode_escapes("\\U+00E9t\\U+00E9") == "\u00E9t\u00E9"
std::string decode_escapes(std::string_view text, DoubleByte double_byte = nullptr);

/// The double-byte code page of a "\M+n" escape by its digit n: '1'
/// Shift_JIS, '2' Big5, '3' EUC-KR, '4' GBK. Returns the character of
/// `bytes` (first byte first) as UTF-8, or nothing for another digit or for
/// bytes the code page does not map. The callback of decode_escapes for
/// every format that writes these escapes.
///   double_byte_escape('1', {0x82, 0xA0}) == "\u3042"
std::optional<std::string> double_byte_escape(char digit, std::array<std::uint8_t, 2> bytes);

/// The argument of a formatting code starting at byte `start` of UTF-8
/// `text`: the bytes up to the next ";" and the index after it (the end
/// when there is none). The argument stops after the character that takes
/// it past 4096 bytes, an ill-formed byte counting as the 3 of U+FFFD, and
/// scanning resumes right after that character.
///   take_until_semicolon("\\fArial;x", 2) == {"Arial", 8}
std::pair<std::string_view, std::size_t> take_until_semicolon(std::string_view text, std::size_t start);

/// The value of the four hexadecimal digits at `position`, or nothing.
std::optional<std::uint16_t> hex4(std::string_view bytes, std::size_t position);

}  // namespace velmox_core::text

namespace velmox_core::ops {

/// The display lines of a multi-line text: `plain` split at line feeds (each
/// line without trailing carriage returns) when it is not empty, else
/// `value` split at each "\P". Always at least one line. The views point
/// into `value` or `plain`.
///   mtext_text_lines("x\\Py\\P", "") == {"x", "y", ""}
std::vector<std::string_view> mtext_text_lines(std::string_view value, std::string_view plain);

/// The number of Unicode scalar values of UTF-8 `s` (each malformed byte
/// counts as one).
std::size_t char_count(std::string_view s);

}  // namespace velmox_core::ops
