// DGN text decoding: code-page option labels, 8-bit, marked and 16-bit
// texts, and RAD-50 names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/utf8.h"
#include "dgn/text.h"

namespace {

namespace text = velmox_dgn::text;
using velmox_dgn::TextForm;
using Bytes = std::vector<std::uint8_t>;

// Turns an encoding into its name as a string, so each expectation below compares plain text.
std::string enc_name(const velmox_core::encoding::Encoding& e) { return std::string(velmox_core::encoding::name(e)); }

// Labels that are empty, blank, malformed or name no supported code page fall back to
// windows-1252. Surrounding spaces are ignored, as " cp949 " shows.
TEST(DgnText, EncodingForLabels) {
  struct Case {
    const char* label;
    const char* expected;
  };
  const Case cases[] = {
      {"", "windows-1252"},          {"   ", "windows-1252"},      {"windows", "windows-1252"},
      {"cp", "windows-1252"},        {"12a", "windows-1252"},      {"cp1200", "UTF-16LE"},
      {"cp65001", "UTF-8"},          {"cp28592", "ISO-8859-2"},    {"cp28602", "windows-1252"},
      {"cp28591", "windows-1252"},   {"cp1251", "windows-1251"},   {"latin1", "windows-1252"},
      {"Shift_JIS", "Shift_JIS"},    {"cp936", "GBK"},             {"ANSI_1251", "windows-1251"},
      {"dos850", "windows-1252"},    {"1252x", "windows-1252"},    {"cp70000", "windows-1252"},
      {" cp949 ", "EUC-KR"},         {"cp866", "IBM866"},          {"cp1255", "windows-1255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SCOPED_TRACE tags any failure with the label, since every case runs through this one
    // assertion.
    EXPECT_EQ(enc_name(text::encoding_for(std::string_view(c.label))), c.expected);
  }
  // An absent label takes the same windows-1252 default as an unknown one.
  EXPECT_EQ(enc_name(text::encoding_for(std::optional<std::string>{})), "windows-1252");
  // A code page with no mapping yields nullptr here. The label forms above turn that null into the
  // windows-1252 default, which is why "cp28602" reads as windows-1252.
  EXPECT_EQ(text::encoding_for_codepage(1234), nullptr);
  EXPECT_EQ(text::encoding_for_codepage(28602), nullptr);
}

TEST(DgnText, EightBitStopsAtNulAndUsesTheCodePage) {
  const auto& w1252 = text::encoding_for("windows-1252");
  const auto& utf8 = text::encoding_for("utf-8");
  // Decoding stops at the first zero byte, so the bytes after it ("CD") never appear in the
  // result.
  EXPECT_EQ(text::decode_8bit(Bytes{0x41, 0x42, 0x00, 0x43, 0x44}, w1252), "AB");
  EXPECT_EQ(text::decode_8bit(Bytes{}, w1252), "");
  // 0xE9 is é in windows-1252, giving UTF-8 C3 A9. As a lone UTF-8 byte it is malformed and
  // becomes the replacement character EF BF BD.
  EXPECT_EQ(text::decode_8bit(Bytes{0xE9}, w1252), "\xC3\xA9");
  EXPECT_EQ(text::decode_8bit(Bytes{0xE9}, utf8), "\xEF\xBF\xBD");
}

TEST(DgnText, TerminatedStrings) {
  const auto& e = text::encoding_for("windows-1252");
  // The FF FD marker opens 16-bit little-endian units. 41 00 is "A" and 00 00 ends the string. The
  // returned offset 6 points just past that zero unit.
  auto a = text::dgn_cstr_at(Bytes{0xFF, 0xFD, 0x41, 0x00, 0x00, 0x00}, 0, e);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, "A");
  EXPECT_EQ(a->second, 6u);
  // Without a terminating zero, or with a start past the end, no string is returned.
  EXPECT_FALSE(text::dgn_cstr_at(Bytes{0x41, 0x42}, 0, e));
  EXPECT_FALSE(text::dgn_cstr_at(Bytes{0x41, 0x00}, 3, e));
  // cstr_at reads single bytes from offset 1. "A" is followed by the zero at index 2, so the next
  // offset is 3.
  auto b = text::cstr_at(Bytes{0x58, 0x41, 0x00, 0x42}, 1, e);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first, "A");
  EXPECT_EQ(b->second, 3u);
  // A trailing odd byte is never part of a unit.
  EXPECT_FALSE(text::dgn_cstr_at(Bytes{0xFF, 0xFD, 0x41, 0x00, 0x00}, 0, e));
}

TEST(DgnText, StoredForms) {
  const auto& e = text::encoding_for("windows-1252");
  struct Case {
    Bytes bytes;
    const char* text;
    TextForm form;
  };
  // FF FE 01 00 marks code-page bytes, FF FD marks UTF-16LE units, and anything else is read as
  // plain code-page bytes ending at the first zero.
  const Case cases[] = {
      {{0xFF, 0xFE, 0x01, 0x00, 0x41, 0x42}, "AB", TextForm::MarkedCodepage},
      {{0xFF, 0xFD, 0x41, 0x00}, "A", TextForm::Utf16},
      {{0xFF, 0xFD}, "", TextForm::Utf16},
      {{0xFF, 0xFD, 0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80", TextForm::Utf16},  // surrogate pair
      {{0xFF, 0xFD, 0x00, 0xD8, 0x41, 0x00}, "\xEF\xBF\xBD" "A", TextForm::Utf16},  // lone surrogate
      {{0xFF, 0xFD, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, "A", TextForm::Utf16},  // up to the zero unit
      {{0xFF, 0xFD, 0x41, 0x00, 0x42}, "A", TextForm::Utf16},                    // odd byte left out
      {{0xFF, 0xFD, 0x41, 0x00, 0x80, 0x00}, "A\xC2\x80", TextForm::Utf16},      // first unit past ASCII
      {{0xFF, 0xFD, 0x41, 0x01}, "\xC5\x81", TextForm::Utf16},                   // ASCII low byte, high byte set
      {{0xFF, 0xFD, 0x4C, 0x00, 0x61, 0x00, 0x62, 0x00, 0x65, 0x00, 0x6C, 0x00, 0x20, 0x00, 0x6F, 0x00, 0x66, 0x00,
        0x20, 0x00, 0x73, 0x00, 0x69, 0x00, 0x78, 0x00, 0x74, 0x00, 0x65, 0x00, 0x65, 0x00, 0x6E, 0x00},
       "Label of sixteen", TextForm::Utf16},
      {{0x41}, "A", TextForm::Codepage},
      {{0x41, 0x42, 0x00, 0x43}, "AB", TextForm::Codepage},
  };
  for (const Case& c : cases) {
    auto [t, f] = text::decode_dgn_string(c.bytes, e);
    EXPECT_EQ(t, c.text);
    EXPECT_EQ(f, c.form);
  }
}

TEST(DgnText, V7SixteenBitFormCarriesDoubleByteCodePageCharacters) {
  const auto& sjis = text::encoding_for("shift_jis");
  // In the V7 16-bit form, unit 0x8140 (stored 40 81) is decoded through the Shift_JIS code page
  // and yields U+3000. The unit 0x0041 still gives "A".
  auto [t, f] = text::decode_v7_text(Bytes{0xFF, 0xFD, 0x40, 0x81, 0x41, 0x00}, sjis);
  EXPECT_EQ(t, "\xE3\x80\x80" "A");  // U+3000 ideographic space, then A
  EXPECT_EQ(f, TextForm::Utf16);
  auto [empty, f2] = text::decode_v7_text(Bytes{0xFF, 0xFD}, sjis);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(f2, TextForm::Utf16);
  auto [plain, f3] = text::decode_v7_text(Bytes{0x48, 0x69}, sjis);
  EXPECT_EQ(plain, "Hi");
  EXPECT_EQ(f3, TextForm::Codepage);
}

TEST(DgnText, Rad50) {
  struct Case {
    std::uint16_t word;
    const char* text;
  };
  // Each word packs three base-40 digits as a*1600 + b*40 + c. For example 1683 = 1*1600 + 2*40 +
  // 3 gives "ABC", and 65535 splits into 40, 38, 15. Digit 29 and digits above 39 print as a
  // space.
  const Case cases[] = {{0, "   "},    {1683, "ABC"},   {1, "  A"},  {64000, "   "},
                        {27, "  $"},    {28, "  ."},     {29, "   "}, {30 * 1600 + 39 * 40 + 30, "090"},
                        {65535, " 8O"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(text::rad50(c.word), c.text);
  }
}

// Names and unit labels are trimmed of Unicode white space; malformed
// UTF-8 (an overlong space, an encoded surrogate, a cut sequence) is never
// white space, so it stays.
TEST(DgnText, UnicodeTrim) {
  struct Case {
    std::string_view in, out;
  };
  // Only the ASCII space and tab, no-break space (C2 A0) and ideographic space (E3 80 80) are cut
  // from the ends. Malformed sequences such as C0 A0 are kept.
  const Case cases[] = {
      {" \t\xC2\xA0" "ab c\xE3\x80\x80 ", "ab c"},
      {"   ", ""},
      {"\xC2\xB5m", "\xC2\xB5m"},
      {"\xC0\xA0m\xC0\xA0", "\xC0\xA0m\xC0\xA0"},
      {"\xE0\x80\xA0m", "\xE0\x80\xA0m"},
      {" \xED\xA0\x80 ", "\xED\xA0\x80"},
      {"m \xE3\x80", "m \xE3\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(velmox_core::utf8::trim_white_space(c.in), c.out);
  }
}

}  // namespace
