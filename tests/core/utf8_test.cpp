// Strict UTF-8 decoding and the Unicode white-space trim that every reader
// shares: which byte forms are refused, and what a trim may and may not
// take away.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmox_core::utf8 {
namespace {

// For every malformed form, next returns false and leaves the index at 0, and valid rejects the
// whole string. next_or_replacement still yields U+FFFD but moves only one byte. For
// "\xE2\x82\x41", the following reads see 0x82 as a lone continuation and then 'A'.
TEST(Utf8Next, MalformedFormsAreRefusedAndDoNotAdvance) {
  struct Row {
    const char* name;
    std::string_view bytes;
  };
  // The rows cover overlong forms, UTF-16 surrogates, values above U+10FFFF, the F5 lead byte,
  // truncated sequences and broken continuation bytes.
  const Row rows[] = {
      {"overlong slash, 2 bytes", "\xC0\xAF"},
      {"overlong NUL, 2 bytes", "\xC0\x80"},
      {"overlong space, 2 bytes", "\xC0\xA0"},
      {"overlong slash, 3 bytes", "\xE0\x80\xAF"},
      {"overlong U+07FF, 3 bytes", "\xE0\x9F\xBF"},
      {"overlong slash, 4 bytes", "\xF0\x80\x80\xAF"},
      {"overlong U+FFFF, 4 bytes", "\xF0\x8F\xBF\xBF"},
      {"lead surrogate U+D800", "\xED\xA0\x80"},
      {"trail surrogate U+DFFF", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead F5", "\xF5\x80\x80\x80"},
      {"lone continuation", "\x80"},
      {"truncated 2 bytes", "\xC3"},
      {"truncated 3 bytes", "\xE2\x82"},
      {"truncated 4 bytes", "\xF0\x9F\x98"},
      {"bad continuation", "\xC3\x28"},
      {"ASCII where a continuation belongs", "\xE2\x82\x41"},
  };
  for (const Row& r : rows) {
    std::size_t i = 0;
    char32_t cp = 0;
    EXPECT_FALSE(next(r.bytes, i, cp)) << r.name;
    EXPECT_EQ(i, 0u) << r.name;
    EXPECT_FALSE(valid(r.bytes)) << r.name;
    std::size_t j = 0;
    EXPECT_EQ(static_cast<std::uint32_t>(next_or_replacement(r.bytes, j)), 0xFFFDu) << r.name;
    EXPECT_EQ(j, 1u) << r.name;  // one byte at a time past a malformed form
  }
}

// Each row sits at an edge of an encoded length or of the surrogate gap. For example, 0x7FF is the
// largest two-byte value, 0x800 is the smallest three-byte value, and D7FF and E000 border the
// surrogates. next must consume every byte of the row. length(cp) and append must give back the
// same byte count and the same bytes.
TEST(Utf8Next, BoundariesOfEachLengthRead) {
  struct Row {
    std::string_view bytes;
    char32_t cp;
  };
  const Row rows[] = {
      {"\x7F", 0x7F},          {"\xC2\x80", 0x80},          {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800}, {"\xED\x9F\xBF", 0xD7FF},    {"\xEE\x80\x80", 0xE000},
      {"\xEF\xBF\xBF", 0xFFFF}, {"\xF0\x90\x80\x80", 0x10000}, {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const Row& r : rows) {
    std::size_t i = 0;
    char32_t cp = 0;
    ASSERT_TRUE(next(r.bytes, i, cp)) << std::hex << static_cast<std::uint32_t>(r.cp);
    EXPECT_EQ(static_cast<std::uint32_t>(cp), static_cast<std::uint32_t>(r.cp));
    EXPECT_EQ(i, r.bytes.size());
    EXPECT_EQ(length(r.cp), r.bytes.size());
    std::string back;
    append(back, r.cp);
    EXPECT_EQ(back, r.bytes);
  }
}

// Only leading and trailing white space is removed, and the input is decoded strictly. A malformed
// or truncated sequence at an end is kept and stops the trim on that side. Overlong forms of a
// space count as malformed. A zero width space is not white space either.
TEST(Utf8Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Row {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  const Row rows[] = {
      {"nothing to trim", "ab c", "ab c"},
      {"ASCII set, vertical tab included", " \t\n\v\f\rab\r\n", "ab"},
      {"no-break space and ideographic space", "\xC2\xA0" "ab c\xE3\x80\x80", "ab c"},
      {"NEL, en quad, line and paragraph separators", "\xC2\x85\xE2\x80\x80x\xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"narrow no-break and medium mathematical space", "\xE2\x80\xAFx\xE2\x81\x9F", "x"},
      {"only white space", " \xC2\xA0\t", ""},
      {"empty", "", ""},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"micro sign stays", "\xC2\xB5m", "\xC2\xB5m"},
      {"inner white space stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      // Overlong forms of a space are malformed, never white space.
      {"overlong space, 2 bytes", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"overlong NEL, 3 bytes", "\xE0\x82\x85x", "\xE0\x82\x85x"},
      {"malformed byte before the space stays", "x\x80 ", "x\x80"},
      {"truncated lead at the end stays", " x\xE3\x80", "x\xE3\x80"},
      {"a continuation byte alone at the end stays", " x\xA0", "x\xA0"},
  };
  // Each result must equal the expected view byte for byte.
  for (const Row& r : rows) EXPECT_EQ(trim_white_space(r.in), r.out) << r.name;
}

}  // namespace
}  // namespace velmox_core::utf8
