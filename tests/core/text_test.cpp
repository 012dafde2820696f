#include "core/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmox_core::ops::mtext_text_lines;
using velmox_core::text::decode_escapes;
using velmox_core::text::double_byte_escape;
using velmox_core::text::hex4;
using velmox_core::text::plain_text_in;

struct TextCase {
  std::string input;
  std::string want;
};

// Each case as it stands and behind plain text of one to four bytes per
// character, which reads as itself: the codes are found wherever they start
// and the text before them is kept whole. Each is also read as a view with
// bytes after it that would end a code or complete a character, which
// must not be looked at.
void expect_plain_texts(const std::vector<TextCase>& cases) {
  for (const std::string prefix : {"", "ab", "\u00e9", "\U0001F600 "}) {
    for (const TextCase& c : cases) {
      const std::string text = prefix + c.input;
      SCOPED_TRACE(text.substr(0, 40));
      EXPECT_EQ(plain_text_in(text), prefix + c.want);
      for (const std::string after : {"P;", "\x80\x80"}) {
        const std::string buffer = text + after;
        EXPECT_EQ(plain_text_in(std::string_view(buffer).substr(0, text.size())), prefix + c.want);
      }
    }
  }
}

TEST(PlainText, FormattingCodes) {
  const std::vector<TextCase> cases{
      {"", ""},
      {"{\\fArial|b1;Hello}\\PWorld", "Hello\nWorld"},
      {"\\H2.5x;Text", "Text"},
      {"\\H2.5xText", ""},  // no ';': the rest is the argument
      {"a\\~b", "a b"},
      {"a\\\\b", "a\\b"},
      {"a\\{b\\}", "a{b}"},
      {"ab\\", "ab"},
      {"a\\Xb", "a\nb"},
      {"col one\\Ncol two\\N", "col one\ncol two\n"},  // column break, not a stray "N"
      {"\\Lunder\\l \\Oover\\o \\Kstrike\\k", "under over strike"},
      {"\\A1;\\C3;\\c255;\\Q15;\\T2;\\W0.8;\\pxi-3;x", "x"},
      {"\\a\\h\\q\\t\\w", "ahqtw"},  // lower case are not codes
      {"\\S1^2;", "1/2"},
      {"\\S3#4;", "3/4"},
      {"\\S1\\#2;", "1#2"},
      {"\\S1/2\\", "1/2"},  // a backslash ending the argument is dropped
      {"x\\\u00e9", "x\u00e9"},
      {"caf\u00e9 {\\C1;\u00e9t\u00e9}", "caf\u00e9 \u00e9t\u00e9"},
  };
  expect_plain_texts(cases);
}

TEST(PlainText, LongArgumentsEndAfterTheirByteBudget) {
  // A dropped argument ends at its ';' or once it takes more than 4096
  // bytes of UTF-8 (an ill-formed byte counts as the 3 of U+FFFD); the
  // text after it stays.
  const std::string a4096(4096, 'a');
  std::string e2048;
  for (int i = 0; i < 2048; ++i) e2048 += "\u00e9";
  std::string bad1365(1365, '\xff');
  const std::vector<TextCase> cases{
      {"\\H" + a4096 + ";x", "x"},
      {"\\H" + a4096 + "ax", "x"},
      {"\\H" + a4096 + "abx", "bx"},
      {"\\f" + e2048 + ";x", "x"},
      {"\\f" + e2048 + "\u00e9x", "x"},
      {"\\C" + bad1365 + "a;x", "x"},
      {"\\C" + bad1365 + "\xff" + "x", "x"},
      {"\\C" + bad1365 + "aa" + "x", "x"},
  };
  expect_plain_texts(cases);
}

TEST(PlainText, CodesAtTheEdgesOfTheText) {
  const std::vector<TextCase> cases{
      // codes cut short by the end of the text
      {"a\\S", "a"},
      {"a\\S1^", "a1/"},
      {"\\f", ""},
      {"a\\P", "a\n"},
      {"a%", "a%"},
      {"%%", "%%"},
      {"{", ""},
      // braces nest and need not match
      {"{a{\\Lb{c}}d}", "abcd"},
      {"}{x", "x"},
      {"\\{{x}\\}", "{x}"},
      {"\u00e9{\u00e9}\u00e9", "\u00e9\u00e9\u00e9"},
      {"a\\P\\Pb\\~\\~c", "a\n\nb  c"},
      // %% codes read left to right; an escaped '%' starts none
      {"%%%%", "%%"},
      {"%%%d", "%d"},
      {"%%%%d", "%%d"},
      {"\\%%d", "%%d"},
      {"%%\u00e9", "%%\u00e9"},
      {std::string("%%0x", 4), std::string("\0x", 2)},
      {"%%0651", "A1"},
      // Unicode and double-byte escapes are not plain text codes
      {"\\U+00E9", "U+00E9"},
      {"\\M+18140", "M+18140"},
      // a stacked fraction's argument ends at the first ';', escaped or not,
      // and holds no other codes
      {"\\S1^2;3", "1/23"},
      {"\\S^;", "/"},
      {"\\S1\\;2;", "12;"},
      {"\\S%%d{x};", "%%d{x}"},
      {"\\S\\\u00e9/2;", "\u00e9/2"},
      {"\\S\U0001F600#\u00e9;", "\U0001F600/\u00e9"},
      // the character after a backslash is taken whole
      {"\\\U0001F600x", "\U0001F600x"},
      {"\\\u2205", "\u2205"},
  };
  expect_plain_texts(cases);
}

TEST(PlainText, CodesAtEveryOffsetOfALongText) {
  // Each code or character between runs of plain text of every length up to
  // 40 characters, one or two bytes each: the scan takes the text many bytes
  // at a time and must stop at the right byte wherever it falls.
  const std::vector<TextCase> middles{
      {"{", ""},
      {"}", ""},
      {"%", "%"},
      {"%%d", "\u00b0"},
      {"\\P", "\n"},
      {"\\\\", "\\"},
      {"\\fArial;", ""},
      {"\\S1#2;", "1/2"},
      {"\xc3\xa9", "\u00e9"},
      {"\xe2\x88\x85", "\u2205"},
      {"\xf0\x9f\x98\x80", "\U0001F600"},
      {"\xff", "\uFFFD"},
      {"\xe2\x82", "\uFFFD\uFFFD"},
      {"\xc3", "\uFFFD"},
  };
  for (const std::string unit : {"a", "\u00e9"}) {
    std::string before;
    for (int length = 0; length <= 40; ++length, before += unit) {
      const std::string after = unit == "a" ? std::string(40 - length, 'b') : before;
      for (const TextCase& m : middles) {
        const std::string text = before + m.input + after;
        SCOPED_TRACE(text);
        EXPECT_EQ(plain_text_in(text), before + m.want + after);
      }
      // and a stacked fraction's mark at every offset of its argument
      SCOPED_TRACE(length);
      EXPECT_EQ(plain_text_in("x\\S" + before + "^" + after + ";y"), "x" + before + "/" + after + "y");
      EXPECT_EQ(plain_text_in("\\S" + before + "\xff" + after + ";"), before + "\uFFFD" + after);
    }
  }
}

TEST(PlainText, IllFormedBytesReadAsReplacementEachOnItsOwn) {
  const std::vector<TextCase> cases{
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},                  // overlong
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},          // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xf0\x9f\x98", "\uFFFD\uFFFD\uFFFD"},          // cut short by the end
      {"\xc3" "a\xc3\xa9", "\uFFFD" "a\u00e9"},
      {"{\xff}", "\uFFFD"},
      {"\\\xff" "a", "\uFFFD" "a"},
      {"\\\xe2\x82", "\uFFFD\uFFFD"},  // the escape takes one byte, the next is its own
      {"\\S\xff^\xc3\xa9;", "\uFFFD/\u00e9"},
      {"\\S\\\xff\xff;", "\uFFFD\uFFFD"},
      {"\\S\xe2\x88;x", "\uFFFD\uFFFDx"},
      {"%%\xff", "%%\uFFFD"},
      {"\\C\xff;x", "x"},
  };
  expect_plain_texts(cases);
}

TEST(PlainText, PercentCodes) {
  const std::vector<TextCase> cases{
      {"50%%d", "50\u00b0"},
      {"%%c10", "\u220510"},
      {"%%p0.1", "\u00b10.1"},
      {"%%D%%C%%P", "\u00b0\u2205\u00b1"},
      {"%%uUnder%%u", "Under"},
      {"%%o%%O%%k%%K%%U", ""},
      {"100%%%", "100%"},
      {"100%", "100%"},
      {"100%%", "100%%"},
      {"%%x", "%%x"},
      {"%%176", "\u00b0"},
      {"%%1234", "{4"},
      {"%%65B", "AB"},
  };
  expect_plain_texts(cases);
}

TEST(PlainText, PercentDigitsGoThroughTheCodePage) {
  auto code_page = [](std::uint8_t b) -> std::optional<char32_t> {
    if (b == 176) return U'\u0434';
    if (b == 13) return static_cast<char32_t>(0xD800);  // a code page must not yield surrogates
    return std::nullopt;
  };
  EXPECT_EQ(plain_text_in("%%176", code_page), "\u0434");
  EXPECT_EQ(plain_text_in("%%177", code_page), "\u00b1");  // unmapped: U+00B1 itself
  EXPECT_EQ(plain_text_in("%%999", code_page), "\u03e7");  // 999 is past the byte range
  EXPECT_EQ(plain_text_in("%%013", code_page), "\uFFFD");
}

TEST(PlainText, OverlongArgumentEndsAfter4097Characters) {
  // 4096 bytes is the limit; the character that crosses it is the last one dropped.
  std::string tail(5000, 'a');
  const std::string out = plain_text_in("\\f" + tail);
  EXPECT_EQ(out, std::string(903, 'a'));
  EXPECT_EQ(plain_text_in("\\f" + std::string(4096, 'a') + ";b"), "b");
  EXPECT_EQ(plain_text_in("\\f" + std::string(4097, 'a') + ";b"), ";b");
}

TEST(PlainText, TakeUntilSemicolon) {
  struct Row {
    std::string text;
    std::size_t start;
    std::string arg;
    std::size_t next;
  };
  const std::string a4095(4095, 'a');
  const std::vector<Row> rows{
      {"ab;cd", 0, "ab", 3},
      {"ab;cd", 3, "cd", 5},
      {"ab;cd", 9, "", 9},
      {"\u00e9\xff;", 0, "\u00e9\xff", 4},
      // the byte budget: an ill-formed byte weighs 3, a character is never split
      {a4095 + "a;", 0, a4095 + "a", 4097},
      {a4095 + "ab", 0, a4095 + "ab", 4097},
      {a4095 + "\u00e9b", 0, a4095 + "\u00e9", 4097},
      {std::string(4094, 'a') + "\xff" "b", 0, std::string(4094, 'a') + "\xff", 4095},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 10));
    const auto [arg, next] = velmox_core::text::take_until_semicolon(r.text, r.start);
    EXPECT_EQ(arg, r.arg);
    EXPECT_EQ(next, r.next);
  }
}

TEST(Hex4, DigitsAndEdges) {
  EXPECT_EQ(hex4("00e9", 0), 0x00E9);
  EXPECT_EQ(hex4("xFFFF", 1), 0xFFFF);
  EXPECT_EQ(hex4("aBcD", 0), 0xABCD);
  EXPECT_FALSE(hex4("123", 0));
  EXPECT_FALSE(hex4("x1234", 2));  // three bytes left
  EXPECT_FALSE(hex4("12G4", 0));
  EXPECT_FALSE(hex4("1234", 9));
}

TEST(DecodeEscapes, UnicodeEscapes) {
  const std::vector<TextCase> cases{
      {"\\U+00E9t\\U+00E9", "\u00e9t\u00e9"},
      {"\\u+0041", "A"},
      {"\\U+D83D\\U+DE00", "\U0001F600"},
      {"\\U+d83d\\u+de00!", "\U0001F600!"},
      {"\\U+DE00", "\\U+DE00"},
      {"\\U+D83Dx", "\\U+D83Dx"},
      {"\\U+D83D\\U+0041", "\\U+D83DA"},  // a high surrogate without partner stays
      {"\\U+12G4", "\\U+12G4"},
      {"\\U+12", "\\U+12"},
      {"\\\\U+0041", "\\\\U+0041"},
      {"\\\\\\U+0041", "\\\\A"},
      {"no escapes \\m+ \\\\", "no escapes \\m+ \\\\"},
      {"%%d \\U+0042", "%%d B"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decode_escapes(c.input), c.want);
  }
}

TEST(DecodeEscapes, DoubleByteThroughCallback) {
  std::vector<std::string> calls;
  auto cb = [&](char n, std::array<std::uint8_t, 2> bytes) -> std::optional<std::string> {
    calls.push_back(std::string(1, n) + ":" + std::to_string(bytes[0]) + "," + std::to_string(bytes[1]));
    if (bytes[0] == 0x81 && bytes[1] == 0x40) return std::string("\u3000");
    if (bytes[0] == 0x82) return std::string();
    return std::nullopt;
  };
  EXPECT_EQ(decode_escapes("a\\M+18140b", cb), "a\u3000b");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "1:129,64");
  EXPECT_EQ(decode_escapes("\\M+18200", cb), "\\M+18200");  // empty text: unchanged
  EXPECT_EQ(decode_escapes("\\M+19999", cb), "\\M+19999");  // no text: unchanged
  EXPECT_EQ(decode_escapes("\\M+18140"), "\\M+18140");      // no callback
  EXPECT_EQ(decode_escapes("\\m+18140", cb), "\\m+18140");
  EXPECT_EQ(decode_escapes("\\M+1814", cb), "\\M+1814");
}

TEST(DecodeEscapes, DoubleByteCodePagesByDigit) {
  struct Row {
    char digit;
    std::array<std::uint8_t, 2> bytes;
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {'1', {0x82, 0xA0}, "\u3042"},  // Shift_JIS
      {'2', {0xA4, 0x40}, "\u4E00"},  // Big5
      {'3', {0xB0, 0xA1}, "\uAC00"},  // EUC-KR
      {'4', {0xB0, 0xA1}, "\u554A"},  // GBK
      {'1', {0x82, 0x20}, std::nullopt},  // no such Shift_JIS character
      {'0', {0x82, 0xA0}, std::nullopt},
      {'5', {0x82, 0xA0}, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(double_byte_escape(r.digit, r.bytes), r.text) << r.digit;
  auto cb = [](char n, std::array<std::uint8_t, 2> b) { return double_byte_escape(n, b); };
  EXPECT_EQ(decode_escapes("x\\M+182A0y", cb), "x\u3042y");
}

TEST(MtextLines, PlainOrValue) {
  struct Row {
    std::string value, plain;
    std::vector<std::string_view> want;
  };
  const std::vector<Row> rows{
      {"", "a\r\r\nb", {"a", "b"}},
      {"", "a\n\nb", {"a", "", "b"}},
      {"", "a\n", {"a", ""}},
      {"x\\Py\\P", "", {"x", "y", ""}},
      {"", "", {""}},
      {"{\\C1;x}", "", {"{\\C1;x}"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value + "|" + row.plain);
    EXPECT_EQ(mtext_text_lines(row.value, row.plain), row.want);
  }
}

}  // namespace
