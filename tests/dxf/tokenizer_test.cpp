/*
 * Tests the native DXF reading layer: sniff, which decides whether bytes look like DXF, and the
 * Tokenizer, which turns ASCII or binary DXF bytes into typed code/value pairs. It also covers the
 * numeric views of a pair value, hex parsing, caret decoding and code-page naming. Most tests are
 * tables whose rows run under SCOPED_TRACE, so a failure names its row. Several tests read one
 * input two ways (next_into against next_in_place, pair by pair against read_run, a whole buffer
 * against a streamed source) at every place the input may end, and require the same pairs,
 * positions and first error. Binary inputs come from dxf_test::Binary, whose empty output already
 * reads as binary DXF.
 */
#include "dxf/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/encoding/encoding.h"
#include "dxf/reader.h"
#include "dxf/text.h"
#include "dxf_fixtures.h"

namespace {

using velmox_core::error::ErrorKind;
using velmox_dxf::native::Pair;
using velmox_dxf::native::Tokenizer;
using PairValue = velmox_dxf::native::Value;
namespace enc = velmox_core::encoding;
using dxf_test::bytes;

// Drains the tokenizer until it reports the end, and returns the pairs read. An error fails the
// current test through EXPECT_TRUE and returns what was read before it. The message after << is
// built only when the check fails, so error() is read only on an error result.
std::vector<Pair> all_pairs(Tokenizer& t) {
  std::vector<Pair> out;
  for (;;) {
    auto r = t.next_pair();
    EXPECT_TRUE(r.has_value()) << r.error().display();
    // An error result (!r) and an empty optional (!*r, end of input) both end the loop.
    if (!r || !*r) return out;
    out.push_back(std::move(**r));
  }
}

// ASCII-side helper with windows-1252 decoding and escapes turned on, the same fourth argument
// that DecodesValueBytes drives from its escapes column. max_string is the longest value in bytes
// that may pass, as ReportsBadInputOnceThenEnds shows with a limit of 4.
Tokenizer ascii_tokenizer(const std::vector<std::uint8_t>& in, std::uint64_t max_string = 16777216) {
  return Tokenizer(in, max_string, enc::windows_1252(), true);
}

TEST(Sniff, RecognisesByFirstPair) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string comments63, comments64;
  // Each "999\nnote\n" is one comment pair. With 63 of them ahead of the first real pair the input
  // still sniffs as DXF; with 64 it does not.
  for (int i = 0; i < 63; ++i) comments63 += "999\nnote\n";
  comments64 = comments63 + "999\nnote\n";
  // 8192 - 9 newlines plus the 9 bytes of "0\nSECTION" end exactly at byte 8192, with no LF after
  // it. The past_window input has one more newline, which pushes the final N to byte 8193, and
  // that row expects false.
  const std::string at_window_end = std::string(8192 - 9, '\n') + "0\nSECTION";
  const std::string past_window = std::string(8192 - 8, '\n') + "0\nSECTION";
  struct Row {
    std::string name;
    std::string input;
    bool dxf;
  };
  // The binary sentinel rows build the string with an explicit length because it holds a NUL byte
  // that a C string would stop at. The 22-byte sentinel alone passes, but 21 of its bytes do not.
  // CR-only line ends are refused even though every pair in that row is well formed.
  const Row rows[] = {
      {"section", "0\nSECTION\n", true},
      {"crlf, lower case, spaces before code", " 0\r\nsection\r\n", true},
      {"bom and eof without final LF", bom + "0\nEOF", true},
      {"mixed case eof", "0\nEof\n", true},
      {"comment first", "999\nmade by hand\n0\nSECTION\n", true},
      {"63 comments", comments63 + "0\nSECTION\n", true},
      {"64 comments", comments64 + "0\nSECTION\n", false},
      {"pair ends at byte 8192", at_window_end, true},
      {"pair cut by the window", past_window, false},
      {"SECTIONS", "0\nSECTIONS\n", false},
      {"code 1", "1\nSECTION\n", false},
      {"CR-only line ends", "0\rSECTION\r0\rEOF\r", false},
      {"code line not a number", "x\nSECTION\n", false},
      {"empty", "", false},
      {"code without value", "0\n", false},
      {"binary sentinel alone", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22), true},
      {"binary sentinel, junk after", std::string("AutoCAD Binary DXF\r\n\x1a\0junk", 26), true},
      {"sentinel cut short", std::string("AutoCAD Binary DXF\r\n\x1a", 21), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // bytes() turns the row's text into the byte vector that sniff reads.
    EXPECT_EQ(velmox_dxf::native::sniff(bytes(row.input)), row.dxf);
  }
}

// The group code picks the value type. 40, 10 and 1010 read as reals; 70, 90, 160 and 1071 as
// 64-bit integers; 290 as a boolean; 310 and 1004 as hex bytes. 1, 2 and negative codes keep their
// text exactly, while 0, 5 and 330 are trimmed. Text that does not parse as the code's type stays
// a string ("2,5" under 40, "3.0" under 70). nan, 1e999 and 1e-400 read as 0.0, and integers
// outside int64 fall back to text. Code lines take signs, leading zeros and surrounding blanks,
// within the int32 range.
TEST(Tokenizer, TypesAsciiValuesByCode) {
  struct Row {
    std::string code_line;
    std::string value_line;
    int code;
    PairValue value;
  };
  const Row rows[] = {
      {"40", " 2.5 ", 40, PairValue::real(2.5)},
      {"40", "2,5", 40, PairValue::str("2,5")},
      {"40", "nan", 40, PairValue::real(0.0)},
      {"40", "1e999", 40, PairValue::real(0.0)},
      {"40", "-.5e1", 40, PairValue::real(-5.0)},
      {"40", "", 40, PairValue::str("")},
      {"70", "3.0", 70, PairValue::str("3.0")},
      {"70", " -12 ", 70, PairValue::integer(-12)},
      {"90", "+7", 90, PairValue::integer(7)},
      {"160", "9223372036854775807", 160, PairValue::integer(9223372036854775807)},
      {"160", "9223372036854775808", 160, PairValue::str("9223372036854775808")},
      {"290", "2", 290, PairValue::boolean(true)},
      {"290", "0", 290, PairValue::boolean(false)},
      {"290", "yes", 290, PairValue::str("yes")},
      {"310", "0A 1b C", 310, PairValue::bytes({0x0A, 0x1B, 0xC0})},
      {"1004", "", 1004, PairValue::bytes({})},
      {"1", "  spaced  ", 1, PairValue::str("  spaced  ")},
      {"2", " name ", 2, PairValue::str(" name ")},
      {"5", " 1F ", 5, PairValue::str("1F")},
      {"330", "\t2A ", 330, PairValue::str("2A")},
      {"-1", " x ", -1, PairValue::str(" x ")},
      {"+10", "1", 10, PairValue::real(1.0)},
      {"  1071\t", "5", 1071, PairValue::integer(5)},
      {"1010", "1e-400", 1010, PairValue::real(0.0)},
      // Integers of the short form and just beyond it read alike.
      {"70", "-0", 70, PairValue::integer(0)},
      {"70", "007", 70, PairValue::integer(7)},
      {"70", "-", 70, PairValue::str("-")},
      {"70", "--5", 70, PairValue::str("--5")},
      {"70", "5-", 70, PairValue::str("5-")},
      {"90", "-999999999999999999", 90, PairValue::integer(-999999999999999999)},
      {"160", "1000000000000000000", 160, PairValue::integer(1000000000000000000)},
      {"160", "-9223372036854775808", 160, PairValue::integer(INT64_MIN)},
      {"160", "-9223372036854775809", 160, PairValue::str("-9223372036854775809")},
      {"  -5 \r", "x", -5, PairValue::str("x")},
      {"0010", "1", 10, PairValue::real(1.0)},
      {"-2147483648", "x", INT32_MIN, PairValue::str("x")},
      {"999999999", "x", 999999999, PairValue::str("x")},
      // Code lines of up to eight bytes are read by one load.
      {"   10", "1", 10, PairValue::real(1.0)},
      {"10   ", "1", 10, PairValue::real(1.0)},
      {" 8 ", "A", 8, PairValue::str("A")},
      {"12345678", "x", 12345678, PairValue::str("x")},
      {"00000000", "x", 0, PairValue::str("x")},
      {"  1001", "APP", 1001, PairValue::str("APP")},
  };
  // Alone, and with a long pair after it: pairs with 32 bytes of input
  // ahead are found by a faster path.
  const std::string after = "999\n" + std::string(40, 'c') + "\n";
  // Each row is read twice: alone, and followed by a 999 comment holding 40 bytes. The comment
  // gives the row's pair the 32 bytes of input after it that the faster path needs.
  for (const Row& row : rows) {
    for (const bool followed : {false, true}) {
      SCOPED_TRACE(row.code_line + " / " + row.value_line + (followed ? " followed" : ""));
      const auto in = bytes(row.code_line + "\n" + row.value_line + "\n" + (followed ? after : ""));
      Tokenizer t = ascii_tokenizer(in);
      const auto pairs = all_pairs(t);
      // The 999 comment comes back as a pair of its own, so a followed row yields two pairs, not
      // one.
      ASSERT_EQ(pairs.size(), followed ? 2u : 1u);
      EXPECT_EQ(pairs[0].code, row.code);
      EXPECT_EQ(pairs[0].value, row.value);
    }
  }
}

TEST(Tokenizer, SkipsBlankLinesAndDropsOneCarriageReturn) {
  // The second run appends a CRLF comment pair of 40 bytes, so the same lines are also read by the
  // faster path.
  for (const std::string& after : {std::string(), "999\r\n" + std::string(40, 'c') + "\r\n"}) {
    // The input is traced as follows. The blank and space-only lines before "0" are skipped.
    // "LINE\r\r\n" loses one CR at the line end, and the code-0 trim takes the other. "\n\t\n" is
    // skipped before the code 8. The empty line after "8\r\n" becomes its value. "\r\r\n" after
    // code 1 leaves a single "\r".
    const auto in = bytes("\n  \n0\r\nLINE\r\r\n\n\t\n8\r\n\r\n1\r\n\r\r\n" + after);
    Tokenizer t = ascii_tokenizer(in);
    const auto pairs = all_pairs(t);
    ASSERT_EQ(pairs.size(), after.empty() ? 3u : 4u);
    EXPECT_EQ(pairs[0], (Pair{0, PairValue::str("LINE")}));  // code 0 is trimmed: "LINE\r" -> "LINE"
    EXPECT_EQ(pairs[1], (Pair{8, PairValue::str("")}));       // an empty value line is kept
    EXPECT_EQ(pairs[2], (Pair{1, PairValue::str("\r")}));     // one CR dropped, not two
  }
}

// Lines and binary strings of every length around the word-sized searches
// for their ends, the last one with and without its terminator.
TEST(Tokenizer, LinesAndStringsOfEveryLength) {
  // Lengths 0 to 40 put each line end before, at and past every 8-, 16- and 32-byte boundary.
  for (std::size_t len = 0; len <= 40; ++len) {
    SCOPED_TRACE(len);
    const std::string text(len, 'a');
    for (const bool last_lf : {true, false}) {
      // The second value is the last line of the input. With last_lf false it ends at the end of
      // the input with no LF, which the tokenizer must still accept.
      std::string in = "1\n" + text + "\n1\n" + text + (last_lf ? "\n" : "");
      std::vector<std::uint8_t> b = bytes(in);
      Tokenizer t = ascii_tokenizer(b);
      // For len 0 without a final LF the input is "1\n\n1\n": the first pair has an empty value,
      // and the second code has no value line at all.
      if (len == 0 && !last_lf) {
        // No value line at all after the second code: the input ends early.
        ASSERT_TRUE(t.next_pair().has_value());
        const auto second = t.next_pair();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().kind(), ErrorKind::UnexpectedEof);
      } else {
        const std::vector<Pair> pairs = all_pairs(t);
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_EQ(*pairs[0].value.text(), text);
        EXPECT_EQ(*pairs[1].value.text(), text);
      }
    }
    // The same two strings in binary form, where each ends at a NUL byte instead of an LF. The
    // limit of 100 is above the longest string, 40 bytes.
    dxf_test::Binary bin(true);
    bin.str(1, text).str(1, text);
    Tokenizer t(bin.bytes(), 100, enc::windows_1252(), true);
    const std::vector<Pair> pairs = all_pairs(t);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(*pairs[1].value.text(), text);
  }
}

// Short values are checked for decoding by one 16-byte load that also sees
// the bytes after them: a caret, backslash or high byte counts only inside
// the value, wherever it stands there.
TEST(Tokenizer, ShortValuesDecodeAsLongOnes) {
  const std::string specials[] = {"^J", "\\U+0041", "\xE9"};
  for (const std::string& special : specials) {
    for (std::size_t len = 0; len <= 20; ++len) {
      // When at equals len + 1, the special sequence starts the next value. The 16-byte load of
      // the first value then sees it, but the first value must not be decoded on its account.
      for (std::size_t at = 0; at <= len + 1; ++at) {
        // `special` inside the value at `at`, or (at == len + 1) right after it.
        std::string value(len, 'a');
        std::string next = "b";
        if (at <= len) {
          value.insert(at, special);
        } else {
          next = special + next;
        }
        SCOPED_TRACE(testing::Message() << special << " " << len << " " << at);
        // The expected text comes from decoding the value bytes directly through
        // Tokenizer::decode, apart from any bytes around them in the input.
        auto reference = [](const Tokenizer& t, const std::string& v) {
          return t.decode({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
        };
        // "\xE9" stands for a high byte, "^J" for a caret sequence and "\\U+0041" for an escape.
        // All three change the decoded text when they fall inside a value.
        const auto in = bytes("1\n" + value + "\n1\n" + next + "\n");
        Tokenizer ascii = ascii_tokenizer(in);
        const std::vector<Pair> a = all_pairs(ascii);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(*a[0].value.text(), reference(ascii, value));
        EXPECT_EQ(*a[1].value.text(), reference(ascii, next));

        // The binary reading must give the same texts, with the NUL terminator in place of the LF.
        dxf_test::Binary b(true);
        b.str(1, value).str(1, next);
        Tokenizer bin(b.bytes(), 100, enc::windows_1252(), true);
        const std::vector<Pair> p = all_pairs(bin);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(*p[0].value.text(), reference(bin, value));
        EXPECT_EQ(*p[1].value.text(), reference(bin, next));
      }
    }
  }
}

// Each row's bad input gives one error with the expected kind and message. After it, stopped() is
// true and the next call reports the end instead of repeating the error.
TEST(Tokenizer, ReportsBadInputOnceThenEnds) {
  struct Row {
    std::string name;
    std::string input;
    std::uint64_t max_string;
    ErrorKind kind;
    std::string display;
  };
  // The offsets are worked from the input. In "0\nLINE\n1e1", the bad code line starts at 2 + 5 =
  // 7. "0\nLINE\n8" is 8 bytes long, so the missing value line is reported at offset 8. In the
  // limit row the 4-byte value passes, and the 5-byte line that starts at 9 is reported at 15,
  // just past its LF.
  const Row rows[] = {
      {"exponent code", "0\nLINE\n1e1\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 7: group code is not an integer"},
      {"decimal code", "10.0\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"hex code", "0x10\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"lone sign", "-\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"beyond 32 bits below", "-2147483649\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"ten digits", "9999999999\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"space inside", " 1 0\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"digit then letter", "1A\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"space inside, more input after", " 1 0\nx\n999\n" + std::string(40, 'c') + "\n", 16, ErrorKind::InvalidData,
       "invalid data at offset 0: group code is not an integer"},
      {"sign after digits, more input after", "0\nLINE\n10-\nx\n999\n" + std::string(40, 'c') + "\n", 16,
       ErrorKind::InvalidData, "invalid data at offset 7: group code is not an integer"},
      {"sign after digits", "10-\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"beyond 32 bits", "2147483648\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"vertical tab only", "\v\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"not UTF-8", "1\xFF\nx\n", 16, ErrorKind::InvalidData, "invalid data at offset 0: group code is not an integer"},
      {"no value line", "0\nLINE\n8", 16, ErrorKind::UnexpectedEof, "unexpected end of data at offset 8: needed 1 more bytes"},
      {"value at the limit", "1\n1234\n1\n12345\n", 4, ErrorKind::LimitExceeded,
       "limit exceeded: string of 5 bytes at offset 15 exceeds the limit of 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto in = bytes(row.input);
    Tokenizer t = ascii_tokenizer(in, row.max_string);
    velmox_core::Error err = velmox_core::Error::unknown_format();
    bool failed = false;
    // At most 10 reads, so a row that never fails cannot loop forever. The loop stops at the first
    // error or at the end.
    for (int i = 0; i < 10 && !failed; ++i) {
      auto r = t.next_pair();
      if (!r) {
        err = r.error();
        failed = true;
      } else if (!*r) {
        break;
      }
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(err.kind(), row.kind);
    EXPECT_EQ(err.display(), row.display);
    // stopped() turns true once an error has been returned.
    EXPECT_TRUE(t.stopped());
    auto after = t.next_pair();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
  }
}

// Binary values are read by the code's type at fixed widths: int16, int32 and int64 by code,
// 8-byte doubles, and a one-byte boolean. The 310 chunk is a length byte (3) followed by that many
// bytes. As in ASCII, code 0 is trimmed (" SECTION " becomes "SECTION") while code 1 keeps its
// spaces, and infinity reads as 0.0. The int8 value 3 under 290 reads as true.
TEST(Tokenizer, ReadsBinaryValuesByWidth) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16-bit codes" : "8-bit codes");
    dxf_test::Binary b(wide);
    b.str(0, " SECTION ")
        .integer<std::int16_t>(70, -2)
        .integer<std::int32_t>(90, 70000)
        .integer<std::int64_t>(160, -5000000000)
        .integer<std::int32_t>(1071, 123456)
        .integer<std::int16_t>(1070, 12)
        .f64(40, 2.5)
        .f64(41, INFINITY)
        .integer<std::int8_t>(290, 3)
        .code(310)
        .raw({3, 0xDE, 0xAD, 0x01})
        .str(1, " keep ");
    Tokenizer t(b.bytes(), 100, enc::windows_1252(), true);
    EXPECT_TRUE(t.binary());
    EXPECT_EQ(t.wide_codes(), wide);
    const std::vector<Pair> expected = {
        {0, PairValue::str("SECTION")},        {70, PairValue::integer(-2)},      {90, PairValue::integer(70000)},
        {160, PairValue::integer(-5000000000)}, {1071, PairValue::integer(123456)}, {1070, PairValue::integer(12)},
        {40, PairValue::real(2.5)},            {41, PairValue::real(0.0)},        {290, PairValue::boolean(true)},
        {310, PairValue::bytes({0xDE, 0xAD, 0x01})}, {1, PairValue::str(" keep ")},
    };
    EXPECT_EQ(all_pairs(t), expected);
  }
}

// In 8-bit binary, byte 255 escapes to a little-endian 16-bit code: 0xE8 and 0x03 give 0x03E8 =
// 1000. "ab" then follows, ended by a NUL byte.
TEST(Tokenizer, BinaryEightBitCodeEscape) {
  dxf_test::Binary b;
  b.raw({255, 0xE8, 0x03}).raw({'a', 'b', 0});
  Tokenizer t(b.bytes(), 100, enc::windows_1252(), true);
  EXPECT_EQ(all_pairs(t), (std::vector<Pair>{{1000, PairValue::str("ab")}}));
}

// The sentinel by itself marks the input as binary with 8-bit codes, and yields no pairs at all.
TEST(Tokenizer, SentinelAloneYieldsNoPair) {
  dxf_test::Binary b;
  Tokenizer t(b.bytes(), 100, enc::windows_1252(), true);
  EXPECT_TRUE(t.binary());
  EXPECT_FALSE(t.wide_codes());
  EXPECT_TRUE(all_pairs(t).empty());
}

TEST(Tokenizer, ReportsWhereBinaryInputEnds) {
  struct Row {
    std::string name;
    std::vector<std::uint8_t> tail;  // after the sentinel, 8-bit codes
    std::string display;
  };
  // The tail starts at offset 22, right after the sentinel, and the reported offset is where the
  // missing value starts. For "double cut", code 10 is at 22 and its 8-byte double starts at 23,
  // where only 3 bytes are left, so 5 more are needed. For "chunk cut", 255 is at 22, code 0x0136
  // is at 23 and 24, and the length 4 is at 25. The data starts at 26 with 1 byte present, so 3
  // more are needed.
  const Row rows[] = {
      {"double cut 3 bytes in", {10, 1, 2, 3}, "unexpected end of data at offset 23: needed 5 more bytes"},
      {"int16 cut", {70, 1}, "unexpected end of data at offset 23: needed 1 more bytes"},
      {"escape without code", {255, 1}, "unexpected end of data at offset 23: needed 1 more bytes"},
      {"chunk without length", {255, 0x36, 0x01}, "unexpected end of data at offset 25: needed 1 more bytes"},
      {"chunk cut", {255, 0x36, 0x01, 4, 1}, "unexpected end of data at offset 26: needed 3 more bytes"},
      {"string without NUL", {1, 'a', 'b'}, "unexpected end of data at offset 23: needed 1 more bytes"},
      {"bool missing", {255, 0x22, 0x01}, "unexpected end of data at offset 25: needed 1 more bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dxf_test::Binary b;
    auto in = b.bytes();
    in.insert(in.end(), row.tail.begin(), row.tail.end());
    Tokenizer t(in, 100, enc::windows_1252(), true);
    auto r = t.next_pair();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), row.display);
    auto after = t.next_pair();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
  }
}

TEST(Tokenizer, BinaryStringLimitNamesItsStart) {
  // With a limit of 4, a 4-byte string passes and a 5-byte string fails. The failure names offset
  // 23, where the string starts after its one-byte code at 22.
  for (const auto& [len, ok] : {std::pair{4, true}, std::pair{5, false}}) {
    SCOPED_TRACE(len);
    dxf_test::Binary b;
    b.str(1, std::string(static_cast<std::size_t>(len), 'x'));
    Tokenizer t(b.bytes(), 4, enc::windows_1252(), true);
    auto r = t.next_pair();
    ASSERT_EQ(r.has_value(), ok);
    if (!ok) {
      EXPECT_EQ(r.error().display(), "limit exceeded: string of 5 bytes at offset 23 exceeds the limit of 4");
    }
  }
}

// The reading in place must give what the checked reading gives: the same
// pairs, positions and first error, at every place the input may end.
TEST(Tokenizer, InPlaceBinaryReadingMatchesTheCheckedOne) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16-bit codes" : "8-bit codes");
    dxf_test::Binary b(wide);
    b.str(0, " LINE ")
        .str(5, "1F")
        .str(8, "layer with a longer name")
        .integer<std::int16_t>(70, -2)
        .integer<std::int32_t>(90, 70000)
        .integer<std::int64_t>(160, -5000000000)
        .f64(10, 2.5)
        .f64(20, NAN)
        .integer<std::int8_t>(290, 1)
        .code(310)
        .raw({2, 0xAB, 0xCD})
        .str(1, "caf\xe9 ^J \\U+00e9 ok")
        .str(1, "")
        .str(1, std::string(30, 'x'))
        .str(1, std::string(31, 'x'))
        .str(1000, "tail");
    const std::vector<std::uint8_t> whole = b.bytes();
    // Every prefix of the input, from empty to whole, so that each read meets an end of input at
    // every byte.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      const std::vector<std::uint8_t> in(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      // With a limit of 30, the 30-byte string passes and the 31-byte string stops the reading.
      Tokenizer checked(in, 30, enc::windows_1252(), true);
      Tokenizer in_place(in, 30, enc::windows_1252(), true);
      int pairs = 0;
      for (;;) {
        Pair a, c;
        const auto ra = checked.next_into(a);
        std::optional<velmox_core::Result<bool>> rc;
        // When next_in_place returns false, the same tokenizer reads that pair through next_into.
        // The in-place path may therefore decline a pair, and the results must still match the
        // checked reading.
        if (in_place.next_in_place(c)) {
          rc = true;
        } else {
          rc = in_place.next_into(c);
        }
        ASSERT_EQ(ra.has_value(), rc->has_value());
        if (!ra) {
          EXPECT_EQ(ra.error().display(), rc->error().display());
          break;
        }
        ASSERT_EQ(*ra, **rc);
        if (!*ra) break;
        EXPECT_EQ(a, c);
        EXPECT_EQ(checked.position(), in_place.position());
        ++pairs;
      }
      // Whole, the input reads up to the string over the limit.
      if (cut == whole.size()) {
        // The 13 pairs are every value before the 31-byte string: three strings, three integers,
        // two doubles, the boolean, the chunk, and the three code-1 strings up to the 30-byte one.
        EXPECT_EQ(pairs, 13);
      }
      Pair after;
      // Once the reading has ended or failed, next_in_place gives no further pair.
      EXPECT_FALSE(in_place.next_in_place(after));
    }
  }
}

// A run read by read_run (the usual binary pair read with the position in
// a register, the others by the general reading) must give the pairs, the
// position and the first error that pair-by-pair reading gives, over
// earlier pairs of every type and wherever the input ends.
TEST(Tokenizer, BinaryRunsReadAsSinglePairs) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16-bit codes" : "8-bit codes");
    dxf_test::Binary b(wide);
    b.str(0, "LINE")
        .str(5, "1F")
        .str(330, " 2A ")
        .str(100, "AcDbEntity")
        .str(8, "exactly 15 byte")
        .str(8, "exactly 16 bytes")
        .str(8, "")
        .str(8, "   ")
        .integer<std::int16_t>(70, -2)
        .integer<std::int32_t>(90, 70000)
        .integer<std::int64_t>(160, -5000000000)
        .f64(10, 2.5)
        .f64(20, NAN)
        .f64(30, -INFINITY)
        .integer<std::int8_t>(290, 1)
        .integer<std::int8_t>(291, 0)
        .code(310)
        .raw({2, 0xAB, 0xCD})
        .str(1, "caf\xe9")
        .str(1, "a\\U+00e9b")
        .str(1, std::string(30, 'x'))
        .str(1, std::string(31, 'x'))
        .str(1000, "tail")
        .str(102, "{APP")
        .str(0, "CIRCLE")
        .f64(40, 1.0)
        .str(1001, "APP")
        .str(1000, "x");
    const std::vector<std::uint8_t> whole = b.bytes();
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      const std::vector<std::uint8_t> in(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      // Pair-by-pair reading gives the reference: the pairs read, then the first error's message,
      // if any.
      Tokenizer single(in, 30, enc::windows_1252(), true);
      Tokenizer runs(in, 30, enc::windows_1252(), true);
      std::vector<Pair> want;
      std::optional<std::string> want_error;
      for (;;) {
        Pair p;
        auto r = single.next_into(p);
        if (!r) want_error = r.error().display();
        if (!r || !*r) break;
        want.push_back(std::move(p));
      }
      // Runs of at most `most` pairs, over pairs left from earlier reads.
      for (const std::size_t most : {std::size_t{3}, std::size_t{1000}}) {
        Tokenizer t(in, 30, enc::windows_1252(), true);
        // The output vector starts with pairs of mixed types and lengths. read_run must therefore
        // replace values of another type, or a longer string, in slots it reuses.
        std::vector<Pair> out = {{1, PairValue::str(std::string(40, 'o'))}, {1, PairValue::str("old")},
                                 {40, PairValue::real(1.0)}, {70, PairValue::integer(1)}, {310, PairValue::bytes({1, 2})},
                                 {1, PairValue::str("")}};
        std::vector<Pair> got;
        std::optional<std::string> error;
        for (;;) {
          std::size_t used = 0;
          // read_run fills out from index 0 and sets used to the number of pairs written. The
          // pairs read before an error are also kept, so they are appended even when r holds an
          // error.
          auto r = t.read_run(out, used, most);
          if (!r) error = r.error().display();
          ASSERT_LE(used, most);
          got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used));
          if (!r || !*r) break;
          ASSERT_GT(used, 0u);
          // The run ends at a pair that ends runs, or at the most pairs.
          const std::int32_t last = out[used - 1].code;
          EXPECT_TRUE(used == most || last == 0 || last == 101 || last == 102 || last == 1001);
          // Rotating the slots makes each run start over pairs left by a different earlier read.
          std::rotate(out.begin(), out.begin() + 1, out.end());
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(error, want_error);
        EXPECT_EQ(t.position(), single.position());
      }
    }
  }
}

// A stream read through a window of a few bytes, given a few bytes at a
// time, must read as the same bytes held whole: the same pairs, positions
// and first error, wherever the input ends.
TEST(Tokenizer, StreamReadsAsTheWholeInput) {
  dxf_test::Binary narrow(false);
  narrow.str(0, "SECTION").str(2, " ENTITIES ").f64(10, 1.5).integer<std::int16_t>(70, 7).code(310).raw({2, 1, 2})
      .str(1, std::string(40, 'y')).str(1, "a^Jb\\U+00e9").str(1, std::string(61, 'z')).str(1, "end");
  dxf_test::Binary wide(true);
  wide.str(0, "LINE").integer<std::int32_t>(90, -3).integer<std::int64_t>(160, 1).raw({255, 0xE8, 0x03})
      .str(1000, "ab").integer<std::int8_t>(290, 1).str(1, std::string(45, 'q'));
  const std::string ascii_text =
      "\xEF\xBB\xBF  0\r\nSECTION\r\n\n \n  2\nENTITIES\n 10\n1.25\n 70\n 12 \n1\n" + std::string(50, 'w') +
      "\n1\ncaf\xE9 ^J\n 40\nnot a number\n1\n" + std::string(61, 'v') + "\n1\r\nlast";
  const std::vector<std::vector<std::uint8_t>> inputs = {narrow.bytes(), wide.bytes(), bytes(ascii_text),
                                                         bytes("0\nSECTION\nx\ny\n")};
  for (std::size_t which = 0; which < inputs.size(); ++which) {
    const std::vector<std::uint8_t>& whole = inputs[which];
    // Every cut is tried near the start and near the end of the input, and every seventh in
    // between.
    for (std::size_t cut = 0; cut <= whole.size(); cut += (cut < 40 || whole.size() - cut < 40) ? 1 : 7) {
      const std::span<const std::uint8_t> in(whole.data(), cut);
      for (const std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
        SCOPED_TRACE(::testing::Message() << "input " << which << ", cut " << cut << ", window " << window);
        Tokenizer held(in, 60, enc::windows_1252(), true);
        // The head shows the kind of input; the rest comes 1 to 5 bytes a call.
        const std::size_t head = std::min<std::size_t>(cut, 24);
        std::size_t given = head, call = 0;
        // The source hands over at most the room asked for, the bytes left and a size that cycles
        // through 1 to 5. It returns 0 once all cut bytes are given.
        auto more = [&](std::uint8_t* dst, std::size_t room) -> std::size_t {
          const std::size_t n = std::min({room, cut - given, call++ % 5 + 1});
          std::memcpy(dst, in.data() + given, n);
          given += n;
          return n;
        };
        // Windows of 1, 3, 8 and 64 bytes are smaller than most of the values, so values must be
        // read across refills. Strings of 61 bytes pass the limit of 60 in neither reading.
        Tokenizer streamed(in.first(head), more, 60, enc::windows_1252(), true, window);
        ASSERT_EQ(held.binary(), streamed.binary());
        for (;;) {
          Pair a, b;
          const auto ra = held.next_into(a);
          // Binary streams try next_in_place first and fall back to next_into, while ASCII streams
          // always use next_into.
          const auto rb = streamed.binary() && streamed.next_in_place(b) ? velmox_core::Result<bool>(true)
                                                                         : streamed.next_into(b);
          ASSERT_EQ(ra.has_value(), rb.has_value());
          if (!ra) {
            EXPECT_EQ(ra.error().display(), rb.error().display());
            break;
          }
          ASSERT_EQ(*ra, *rb);
          if (!*ra) break;
          ASSERT_EQ(a, b);
          ASSERT_EQ(held.position(), streamed.position());
        }
      }
    }
  }
}

// as_f64 and as_i64 read text after trimming blanks, the no-break space among them. Integer views
// truncate toward zero (12.9 to 12, -2.7 to -2) and clamp to INT64_MAX or INT64_MIN when out of
// range. nan has no f64 view but reads as integer 0, and inf reads as INT64_MAX. A boolean reads
// as 1, while words, empty text and bytes have no view.
TEST(PairValue, NumericViews) {
  struct Row {
    std::string name;
    PairValue value;
    std::optional<double> f64;
    std::optional<std::int64_t> i64;
  };
  const Row rows[] = {
      {"integer text", PairValue::str("12"), 12.0, 12},
      {"decimal text truncates", PairValue::str(" 12.9 "), 12.9, 12},
      {"negative exponent", PairValue::str("-1e3"), -1000.0, -1000},
      {"beyond 64 bits", PairValue::str("99999999999999999999"), 99999999999999999999.0, INT64_MAX},
      {"below 64 bits", PairValue::str("-1e30"), -1e30, INT64_MIN},
      {"nan", PairValue::str("nan"), std::nullopt, 0},
      {"inf", PairValue::str("inf"), std::nullopt, INT64_MAX},
      {"word", PairValue::str("abc"), std::nullopt, std::nullopt},
      {"empty", PairValue::str(""), std::nullopt, std::nullopt},
      {"no-break space", PairValue::str("\u00A07\u00A0"), 7.0, 7},
      {"int", PairValue::integer(-3), -3.0, -3},
      {"float", PairValue::real(-2.7), -2.7, -2},
      {"float beyond range", PairValue::real(1e300), 1e300, INT64_MAX},
      {"bool", PairValue::boolean(true), 1.0, 1},
      {"bytes", PairValue::bytes({1}), std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value.as_f64(), row.f64);
    EXPECT_EQ(row.value.as_i64(), row.i64);
  }
}

// parse_hex pairs hex digits in order and skips other bytes. An odd last digit becomes the high
// nibble, so "C" gives 0xC0, "zz-ff" gives one 0xFF and "xyz" gives nothing.
TEST(ParseHex, PairsDigitsSkippingOtherBytes) {
  using velmox_dxf::native::parse_hex;
  EXPECT_EQ(parse_hex("0A 1b C"), (std::vector<std::uint8_t>{0x0A, 0x1B, 0xC0}));
  EXPECT_EQ(parse_hex("zz-ff"), (std::vector<std::uint8_t>{0xFF}));
  EXPECT_TRUE(parse_hex("xyz").empty());
}

TEST(Text, DecodesCaretsInAsciiOnly) {
  using velmox_dxf::native::text::decode_carets;
  struct Row {
    std::string in;
    std::string out;
  };
  // A caret before a character from '@' to '_' gives that character minus 0x40: "^J" gives LF,
  // "^@" gives NUL and "^[" gives ESC. "^?" gives 0x7F and "^ " gives "^". A lower-case letter, a
  // digit or a trailing caret leaves the text unchanged.
  const Row rows[] = {
      {"A^JB", "A\nB"}, {"^ ", "^"},         {"^?", "\x7F"}, {"end^", "end^"},
      {"^j", "^j"},     {"^^", "\x1E"},      {"^I^M", "\t\r"}, {"^1", "^1"},
      {"plain", "plain"}, {"^@", std::string(1, '\0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(decode_carets(row.in), row.out);
  }
  // Binary DXF never decodes carets; ASCII does, before escapes.
  dxf_test::Binary b;
  b.str(1, "A^JB");
  Tokenizer bin(b.bytes(), 100, enc::windows_1252(), true);
  EXPECT_EQ(all_pairs(bin), (std::vector<Pair>{{1, PairValue::str("A^JB")}}));
}

TEST(Text, DecodesValueBytes) {
  struct Row {
    std::string name;
    const enc::Encoding* encoding;
    std::string value;
    bool escapes;
    std::string text;
  };
  // Value bytes are decoded through the given encoding, and a malformed UTF-8 byte becomes U+FFFD.
  // \U+ escapes are decoded, and two surrogate escapes join into one code point. The digit after
  // \M+ picks an encoding: 1 reads as Shift_JIS, while 5 has none and the escape stays as text.
  // Carets are decoded before escapes. "\x1B" "A" is split so that A is not read as a hex digit of
  // the escape.
  const Row rows[] = {
      {"windows-1251", enc::for_label("windows-1251"), "\xC0\xC1", true, "\u0410\u0411"},
      {"utf-8 malformed", &enc::utf8(), "a\xFF", true, "a\uFFFD"},
      {"unicode escape", &enc::windows_1252(), "caf\\U+00E9", true, "caf\u00E9"},
      {"surrogate pair", &enc::windows_1252(), "\\U+D83D\\U+DE00", true, "\U0001F600"},
      {"shift_jis escape", &enc::windows_1252(), "\\M+18140", true, "\u3000"},
      {"no encoding for 5", &enc::windows_1252(), "\\M+58140", true, "\\M+58140"},
      {"escapes off", &enc::windows_1252(), "\\U+00E9", false, "\\U+00E9"},
      {"caret before escape", &enc::windows_1252(), "^[\\U+0041", true, "\x1B" "A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // for_label may find no encoding, so a null pointer stops the row before it is dereferenced.
    ASSERT_NE(row.encoding, nullptr);
    const auto in = bytes("1\n" + row.value + "\n");
    Tokenizer t(in, 100, *row.encoding, row.escapes);
    EXPECT_EQ(all_pairs(t), (std::vector<Pair>{{1, PairValue::str(row.text)}}));
  }
}

TEST(Text, MapsCodePageNames) {
  using velmox_dxf::native::text::encoding_for_codepage;
  struct Row {
    std::string name;
    std::string encoding;  // empty: none
  };
  // Names are matched after trimming and regardless of case, and the ANSI_, CP and ISO forms map
  // to encodings. CP932 maps to nothing while DOS932 maps to Shift_JIS, and a wrong number such as
  // ANSI_9360 or a bare "ISO-8859-" finds nothing. ASCII and ISO8859-1 both map to windows-1252.
  const Row rows[] = {
      {" ansi_1252 ", "windows-1252"}, {"ANSI_1251", "windows-1251"}, {"ANSI_936", "GBK"},
      {"gb2312", "GBK"},               {"CP932", ""},                {"DOS932", "Shift_JIS"},
      {"ISO-8859-15", "ISO-8859-15"},  {"ISO8859-1", "windows-1252"}, {"UTF-8", "UTF-8"},
      {"ANSI_949", "EUC-KR"},          {"CP1250", "windows-1250"},    {"KOI8-R", "KOI8-R"},
      {"", ""},                        {"X", ""},                     {"ANSI_9360", ""},
      {"ASCII", "windows-1252"},       {"ISO-8859-", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const enc::Encoding* e = encoding_for_codepage(row.name);
    if (row.encoding.empty()) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(enc::name(*e), row.encoding);
    }
  }
}

}  // namespace
