/*
 * Tests the encoding module through its public calls. for_label maps a label to a shared Encoding
 * object or null, and name gives its canonical name. decode and decode_append turn bytes into
 * UTF-8 text plus an error flag, and encode turns UTF-8 text into bytes or nothing. Most tests are
 * table-driven, one table each for labels, decoding and encoding. Round-trip tests chain encode
 * and decode so the two directions must agree. The last test feeds seeded random bytes to every
 * decoder and checks the output with the UTF-8 encoder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/encoding/encoding.h"

namespace enc = velmox_core::encoding;

namespace {

// Copies each char into a byte. Conversion to uint8_t is modulo 256, so high bytes keep their bit
// pattern even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A missing label records a non-fatal failure naming the label, then falls back to UTF-8 so the
// calling test can go on without dereferencing null.
const enc::Encoding& must(std::string_view label) {
  const enc::Encoding* e = enc::for_label(label);
  EXPECT_NE(e, nullptr) << label;
  return e ? *e : enc::utf8();
}

// ---------------------------------------------------------------- labels

struct LabelCase {
  // The label exactly as passed to for_label, including any surrounding white space or case
  // changes the row tests.
  const char* label;
  const char* name;  ///< nullptr: not a label
};

// Several labels share one encoding. The rows show that lookup trims ASCII space, tab, CR and LF
// and ignores ASCII case. Vertical tab, a non-breaking space, trailing extra text and unlisted
// labels all give null.
TEST(EncodingLookup, LabelsNameTheirEncoding) {
  const LabelCase rows[] = {
      {"windows-1252", "windows-1252"},
      {"iso-8859-1", "windows-1252"},  // the standard's choice
      {"latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"iso-8859-11", "windows-874"},
      {"ksc5601", "EUC-KR"},
      {"windows-949", "EUC-KR"},
      {"shift_jis", "Shift_JIS"},
      {"sjis", "Shift_JIS"},
      {"gb2312", "GBK"},
      {"gbk", "GBK"},
      {"gb18030", "gb18030"},
      {"big5", "Big5"},
      {"utf-16le", "UTF-16LE"},
      {"utf-16", "UTF-16LE"},
      {"utf-16be", "UTF-16BE"},
      {"ibm866", "IBM866"},
      {"cp866", "IBM866"},
      {"utf8", "UTF-8"},
      {"macintosh", "macintosh"},
      {"iso-2022-kr", "replacement"},
      {"x-user-defined", "x-user-defined"},
      {" \tLatin1\r\n", "windows-1252"},
      {"SHIFT_JIS", "Shift_JIS"},
      // not labels of the standard
      {"", nullptr},
      {"   ", nullptr},
      {"windows-932", nullptr},
      {"windows-936", nullptr},
      {"dos850", nullptr},
      {"johab", nullptr},
      {"iso-8859-12", nullptr},
      {"windows-9360", nullptr},
      {"latin1x", nullptr},
      {"utf-8\v", nullptr},  // vertical tab is not ASCII white space here
      {"\xC2\xA0utf-8", nullptr},
      {"x-user-defined-and-a-lot-more-text", nullptr},
  };
  for (const LabelCase& row : rows) {
    SCOPED_TRACE(row.label);
    const enc::Encoding* e = enc::for_label(row.label);
    if (row.name == nullptr) {
      EXPECT_EQ(e, nullptr);
    } else {
      // ASSERT ends the whole test at the first row with no encoding, so the next line never
      // dereferences null.
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(enc::name(*e), row.name);
    }
  }
}

// The explicit length keeps the NUL inside the view. Built from the literal alone, the view would
// stop at the NUL and read as "utf8", which is a valid label.
TEST(EncodingLookup, LabelWithEmbeddedNulIsUnknown) {
  EXPECT_EQ(enc::for_label(std::string_view("utf8\0x", 6)), nullptr);
  EXPECT_EQ(enc::for_label(std::string_view("\0", 1)), nullptr);
}

// Compares addresses, not names: the shortcut functions must return the very objects that lookup
// hands out.
TEST(EncodingLookup, ShortcutsAreTheLabelledEncodings) {
  EXPECT_EQ(&enc::utf8(), enc::for_label("utf-8"));
  EXPECT_EQ(&enc::windows_1252(), enc::for_label("latin1"));
  EXPECT_EQ(enc::name(enc::utf8()), "UTF-8");
  EXPECT_EQ(enc::name(enc::windows_1252()), "windows-1252");
}

// ---------------------------------------------------------------- decoding

struct DecodeCase {
  const char* label;
  // Raw input bytes. The sv literals keep embedded zero bytes that a plain C string would cut off.
  std::string_view in;
  std::string_view text;  ///< UTF-8
  // Expected value of had_errors for this input.
  bool errors;
};

// Each row is checked alone, behind ASCII prefixes of several lengths (so
// that the fast ASCII paths hand over at every alignment), and appended to
// text already in the output.
void check_decode(const DecodeCase& row) {
  const enc::Encoding& e = must(row.label);
  const std::string_view name = enc::name(e);
  // ASCII bytes are not characters of their own in these.
  const bool ascii_prefix = name != "UTF-16LE" && name != "UTF-16BE" && name != "replacement";
  for (std::size_t prefix : {0, 1, 7, 16, 31}) {
    // Prefix 0 comes first in the list, so breaking here still leaves that one checked run.
    if (prefix > 0 && !ascii_prefix) break;
    const std::string pre(prefix, 'x');
    const std::string input = pre + std::string(row.in);
    SCOPED_TRACE("prefix " + std::to_string(prefix));
    const enc::Decoded d = enc::decode(e, bytes_of(input));
    // ASCII bytes decode to themselves in these encodings, so the expected text is just the same
    // prefix followed by the row's text.
    EXPECT_EQ(d.text, pre + std::string(row.text));
    EXPECT_EQ(d.had_errors, row.errors);
  }
  // decode_append must add to the string rather than overwrite it, and it returns the error flag.
  // The "kept " text checks both.
  std::string out = "kept ";
  EXPECT_EQ(enc::decode_append(e, bytes_of(row.in), out), row.errors);
  EXPECT_EQ(out, "kept " + std::string(row.text));
}

// An error in a multi-byte sequence sometimes gives one U+FFFD for several bytes and sometimes one
// per byte. Bytes after a broken sequence's lead may be read again: the gb18030 row marked "then
// 81 41" gives U+FFFD, the '0' and one more character from its four bytes.
TEST(EncodingDecode, TableOfByteInputs) {
  using namespace std::string_view_literals;
  const DecodeCase rows[] = {
      // single-byte
      {"windows-1251", "\xC0\xC1"sv, "\u0410\u0411", false},
      {"iso-8859-1", "\x80"sv, "\u20AC", false},
      {"latin1", "\x80"sv, "\u20AC", false},
      {"latin1", "\x81\xE9"sv, "\u0081\u00E9", false},
      {"iso-8859-9", "\xD0"sv, "\u011E", false},  // windows-1254
      {"windows-874", "\xDB"sv, "\uFFFD", true},
      {"windows-874", "\xA1\xDB\xFF"sv, "\u0E01\uFFFD\uFFFD", true},
      {"macintosh", "\x80"sv, "\u00C4", false},
      {"ibm866", "\x80"sv, "\u0410", false},
      {"koi8-r", "\xC1"sv, "\u0430", false},
      {"windows-1252", "\x00\x7F"sv, "\x00\x7F"sv, false},
      {"x-user-defined", "\x80\xFF\x41"sv, "\uF780\uF7FF\x41", false},
      // UTF-8: one U+FFFD per maximal malformed part
      {"utf-8", "\xFF"sv, "\uFFFD", true},
      {"utf-8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv, "\u00E9\u20AC\U0001F600", false},
      {"utf-8", "\xEF\xBB\xBF\x41"sv, "\uFEFF\x41", false},  // no BOM handling
      {"utf-8", "\xC0\x80"sv, "\uFFFD\uFFFD", true},
      {"utf-8", "\xE2\x82"sv, "\uFFFD", true},
      {"utf-8", "\xE2\x82\x41"sv, "\uFFFD\x41", true},
      {"utf-8", "\xED\xA0\x80"sv, "\uFFFD\uFFFD\uFFFD", true},
      {"utf-8", "\xF0\x80\x80"sv, "\uFFFD\uFFFD\uFFFD", true},
      {"utf-8", "\xF4\x90\x80\x80"sv, "\uFFFD\uFFFD\uFFFD\uFFFD", true},
      {"utf-8", "\xF0\x9F\x98"sv, "\uFFFD", true},
      {"utf-8", "\x80\xBF"sv, "\uFFFD\uFFFD", true},
      // UTF-16
      {"utf-16le", "\x41\x00\x3D\xD8\x00\xDE"sv, "\x41\U0001F600", false},
      {"utf-16be", "\x00\x41\xD8\x3D\xDE\x00"sv, "\x41\U0001F600", false},
      {"utf-16le", "\xFF\xFE\x41\x00"sv, "\uFEFF\x41", false},
      {"utf-16le", "\x00\xD8\x41\x00"sv, "\uFFFD\x41", true},
      {"utf-16le", "\x00\xD8\x00\xD8\x00\xDC"sv, "\uFFFD\U00010000", true},
      {"utf-16le", "\x00\xDC\x41\x00"sv, "\uFFFD\x41", true},
      {"utf-16le", "\x41"sv, "\uFFFD", true},
      {"utf-16le", "\x3D\xD8"sv, "\uFFFD", true},
      {"utf-16le", "\x3D\xD8\x00"sv, "\uFFFD", true},
      // EUC-KR
      {"euc-kr", "\x81\x41"sv, "\uAC02", false},
      {"euc-kr", "\xB0\xA1"sv, "\uAC00", false},
      {"euc-kr", "\x81\x20"sv, "\uFFFD\x20", true},
      {"euc-kr", "\x80\xFF"sv, "\uFFFD\uFFFD", true},
      {"euc-kr", "\xB0"sv, "\uFFFD", true},
      // Big5
      {"big5", "\x88\x62"sv, "\u00CA\u0304", false},
      {"big5", "\x88\x64"sv, "\u00CA\u030C", false},
      {"big5", "\x88\xA3"sv, "\u00EA\u0304", false},
      {"big5", "\x88\xA5"sv, "\u00EA\u030C", false},
      {"big5", "\xA4\x40"sv, "\u4E00", false},
      {"big5", "\xA1\x20"sv, "\uFFFD\x20", true},
      {"big5", "\xA1\x80"sv, "\uFFFD", true},
      {"big5", "\x80"sv, "\uFFFD", true},
      {"big5", "\xA4"sv, "\uFFFD", true},
      // gb18030 and GBK
      {"gbk", "\x81\x30\x81\x30"sv, "\u0080", false},
      {"gbk", "\x80"sv, "\u20AC", false},
      {"gb18030", "\xA1\xA1"sv, "\u3000", false},
      {"gb18030", "\xA6\xD9\xFE\x59"sv, "\uFE10\u9FB4", false},  // GB18030-2022 codes
      {"gb18030", "\x84\x31\xA4\x39"sv, "\uFFFF", false},
      {"gb18030", "\x84\x31\xA5\x30"sv, "\uFFFD", true},
      {"gb18030", "\x90\x30\x81\x30"sv, "\U00010000", false},
      {"gb18030", "\xE3\x32\x9A\x35"sv, "\U0010FFFF", false},
      {"gb18030", "\xE3\x32\x9A\x36"sv, "\uFFFD", true},
      {"gb18030", "\x81\x35\xF4\x37"sv, "\uE7C7", false},
      {"gb18030", "\x81\x30\x41"sv, "\uFFFD\x30\x41", true},
      {"gb18030", "\x81\x30\x81\x41"sv, "\uFFFD\x30\u4E04", true},  // then 81 41
      {"gb18030", "\x81\x7F"sv, "\uFFFD\x7F", true},
      {"gb18030", "\x81\xFF"sv, "\uFFFD", true},
      {"gb18030", "\xFF"sv, "\uFFFD", true},
      {"gb18030", "\x81\x30\x81"sv, "\uFFFD", true},
      {"gb18030", "\x81"sv, "\uFFFD", true},
      // Shift_JIS
      {"shift_jis", "\x80"sv, "\u0080", false},
      {"shift_jis", "\x81\x40"sv, "\u3000", false},
      {"shift_jis", "\x82\xA0"sv, "\u3042", false},
      {"shift_jis", "\x81\x20"sv, "\uFFFD\x20", true},
      {"shift_jis", "\x5C\x7E"sv, "\x5C\x7E", false},
      {"shift_jis", "\xA1\xDF"sv, "\uFF61\uFF9F", false},
      {"shift_jis", "\xF0\x40\xF9\xFC"sv, "\uE000\uE757", false},  // user-defined area
      {"shift_jis", "\xFA\x40"sv, "\u2170", false},
      {"shift_jis", "\xA0\xFD\xFF"sv, "\uFFFD\uFFFD\uFFFD", true},
      {"shift_jis", "\x82\xFD"sv, "\uFFFD", true},
      {"shift_jis", "\x82"sv, "\uFFFD", true},
      // EUC-JP
      {"euc-jp", "\xA4\xA2"sv, "\u3042", false},
      {"euc-jp", "\x8E\xB1"sv, "\uFF71", false},
      {"euc-jp", "\x8F\xB0\xA1"sv, "\u4E02", false},  // JIS X 0212
      {"euc-jp", "\x8F\xB0\x41"sv, "\uFFFD\x41", true},
      {"euc-jp", "\x8F\xB0"sv, "\uFFFD", true},
      {"euc-jp", "\x8E\xE0"sv, "\uFFFD", true},
      {"euc-jp", "\xA4\x41"sv, "\uFFFD\x41", true},
      {"euc-jp", "\x80"sv, "\uFFFD", true},
      // ISO-2022-JP
      {"iso-2022-jp", "\x1B\x24\x42\x30\x21\x1B\x28\x42\x41"sv, "\u4E9C\x41", false},
      {"iso-2022-jp", "\x1B\x28\x4A\x5C\x7E"sv, "\u00A5\u203E", false},
      {"iso-2022-jp", "\x1B\x28\x49\x31"sv, "\uFF71", false},
      {"iso-2022-jp", "\x1B\x24\x42\x1B\x28\x42"sv, "\uFFFD", true},  // two escapes in a row
      {"iso-2022-jp", "\x1B\x41"sv, "\uFFFD\x41", true},
      {"iso-2022-jp", "\x1B\x28\x41"sv, "\uFFFD\x28\x41", true},
      {"iso-2022-jp", "\x1B\x28"sv, "\uFFFD\x28", true},
      {"iso-2022-jp", "\x1B"sv, "\uFFFD", true},
      {"iso-2022-jp", "\x0E\x0F"sv, "\uFFFD\uFFFD", true},
      {"iso-2022-jp", "\x1B\x24\x42\x30"sv, "\uFFFD", true},
      {"iso-2022-jp", "\x1B\x24\x42\x30\x1B\x28\x42\x41"sv, "\uFFFD\x41", true},
      {"iso-2022-jp", "\x80"sv, "\uFFFD", true},
      // replacement: any input is one error
      {"iso-2022-kr", "\x41\x42"sv, "\uFFFD", true},
      {"iso-2022-kr", ""sv, "", false},
  };
  for (const DecodeCase& row : rows) {
    // The label and byte count identify the row, since raw input bytes would print unreadably.
    SCOPED_TRACE(std::string(row.label) + " row with " + std::to_string(row.in.size()) + " bytes");
    check_decode(row);
  }
}

// The expected text is built by decoding each byte alone and joining the results. This is a valid
// reference only because windows-874 decodes each byte without regard to its neighbours.
TEST(EncodingDecode, LongMixedInputMatchesBytewiseDecoding) {
  // Crosses the output buffer's growth many times.
  const enc::Encoding& e = must("windows-874");
  std::vector<std::uint8_t> in;
  std::string expected;
  for (std::size_t i = 0; i < 300000; ++i) {
    // 7919 is odd, so i * 7919 mod 256 reaches every byte value once in each run of 256 indices.
    // The unmapped bytes therefore appear, which makes the had_errors check below hold.
    const auto b = static_cast<std::uint8_t>((i * 7919) % 256);
    in.push_back(b);
    const std::uint8_t one[1] = {b};
    expected += enc::decode(e, one).text;
  }
  const enc::Decoded d = enc::decode(e, in);
  EXPECT_EQ(d.text, expected);
  EXPECT_TRUE(d.had_errors);  // 0xDB..0xDE, 0xFC..0xFF have no mapping
}

// ---------------------------------------------------------------- encoding

struct EncodeCase {
  const char* label;
  std::string_view text;  ///< UTF-8
  std::optional<std::string_view> bytes;  ///< nullopt: the encoder fails
};

// encode gives no value at all when the input is not valid UTF-8 or when any one character has no
// mapping. The stray byte, cut sequence, surrogate and C0 80 rows show the first case. No partial
// bytes are returned. The iso-2022-jp rows also fix the escape sequences written around non-ASCII
// runs.
TEST(EncodingEncode, TableOfTexts) {
  using namespace std::string_view_literals;
  // A default-constructed optional is empty. Naming it fails lets rows that expect a failed encode
  // read plainly.
  const std::optional<std::string_view> fails;
  const EncodeCase rows[] = {
      {"windows-1252", "A\u20AC\u00E9", "A\x80\xE9"sv},
      {"windows-1252", "\u0100", fails},
      {"windows-1251", "\u0410\u0411", "\xC0\xC1"sv},
      {"windows-1251", "\u4E00", fails},
      {"windows-1252", "\xFF", fails},  // not UTF-8
      {"windows-1252", "\xC3", fails},  // cut UTF-8
      {"windows-1252", "\xED\xA0\x80", fails},  // a surrogate
      {"utf-8", "a\u00E9\U0001F600", "a\u00E9\U0001F600"sv},
      {"utf-8", "\xC0\x80", fails},
      {"utf-16le", "A\U0001F600", "\x41\x00\x3D\xD8\x00\xDE"sv},
      {"utf-16be", "A\U0001F600", "\x00\x41\xD8\x3D\xDE\x00"sv},
      {"x-user-defined", "a\uF780\uF7FF", "a\x80\xFF"sv},
      {"x-user-defined", "\u00E9", fails},
      {"iso-2022-kr", "a", fails},  // replacement has no encoder
      // Shift_JIS
      {"shift_jis", "\u3042\u00A5\u203E\uFF71\u0080", "\x82\xA0\x5C\x7E\xB1\x80"sv},
      {"shift_jis", "\u2212", "\x81\x7C"sv},
      {"shift_jis", "\u2170", "\xFA\x40"sv},  // IBM row, not the NEC-selected copy
      {"shift_jis", "\uE000", fails},
      {"shift_jis", "\U00020B9F", fails},
      // EUC-JP and ISO-2022-JP take the first pointer
      {"euc-jp", "\u3042\uFF71\u00A5", "\xA4\xA2\x8E\xB1\x5C"sv},
      {"euc-jp", "\u2170", "\xFC\xF1"sv},
      {"euc-jp", "\u4E02", fails},  // JIS X 0212 is never encoded
      {"iso-2022-jp", "a\u3042b", "a\x1B\x24\x42\x24\x22\x1B\x28\x42" "b"sv},
      {"iso-2022-jp", "\u00A5a", "\x1B\x28\x4A\x5C\x61\x1B\x28\x42"sv},
      {"iso-2022-jp", "\uFF71", "\x1B\x24\x42\x25\x22\x1B\x28\x42"sv},
      {"iso-2022-jp", "\x0E", fails},
      {"iso-2022-jp", "\u00E9", fails},
      // Big5
      {"big5", "\u4E00", "\xA4\x40"sv},
      {"big5", "\u2550\u5341", "\xF9\xF9\xA4\x51"sv},
      {"big5", "\u00CA", fails},  // only in the HKSCS rows the encoder skips
      // gb18030 and GBK
      {"gbk", "\u20AC", "\x80"sv},
      {"gb18030", "\u20AC", "\xA2\xE3"sv},
      {"gb18030", "\u0080\U00010000\U0010FFFF", "\x81\x30\x81\x30\x90\x30\x81\x30\xE3\x32\x9A\x35"sv},
      {"gbk", "\u0080", fails},
      {"gb18030", "\uE5E5", fails},
      {"gb18030", "\uFE10\uE78D\uE864", "\xA6\xD9\xA6\xD9\xFE\xA0"sv},
      {"gb18030", "\uE7C7", "\x81\x35\xF4\x37"sv},
      // EUC-KR
      {"euc-kr", "\uAC00\uAC02", "\xB0\xA1\x81\x41"sv},
      {"euc-kr", "\u00A5", fails},
  };
  for (const EncodeCase& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " \"" + std::string(row.text) + "\"");
    // must() reports an unknown label but still returns an encoding, so one bad row does not stop
    // the other rows.
    const std::optional<std::string> got = enc::encode(must(row.label), row.text);
    if (!row.bytes) {
      EXPECT_FALSE(got.has_value());
    } else {
      // ASSERT stops the test before *got is read from an empty optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.bytes);
    }
  }
}

// ---------------------------------------------------------------- round trips

const char* const k_single_byte[] = {
    "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",
    "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",
    "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic",
};

// Decodes each of the 256 bytes alone for every listed encoding. The listed spellings must also be
// the canonical names.
TEST(EncodingRoundTrip, EveryMappedSingleByteEncodesBackToItself) {
  for (const char* label : k_single_byte) {
    SCOPED_TRACE(label);
    const enc::Encoding& e = must(label);
    EXPECT_EQ(enc::name(e), label);
    int mapped = 0;
    for (int b = 0; b < 256; ++b) {
      const std::uint8_t in[1] = {static_cast<std::uint8_t>(b)};
      const enc::Decoded d = enc::decode(e, in);
      // An unmapped byte must give exactly one U+FFFD and must be a high byte. It is then skipped,
      // since it has nothing to encode back to.
      if (d.had_errors) {
        EXPECT_EQ(d.text, "\uFFFD") << "byte " << b;
        EXPECT_GE(b, 0x80) << "ASCII always maps";
        continue;
      }
      ++mapped;
      // The decoded character must encode back to the single byte it came from, so the decoder and
      // encoder tables agree on every mapped byte.
      const std::optional<std::string> back = enc::encode(e, d.text);
      ASSERT_TRUE(back.has_value()) << "byte " << b;
      EXPECT_EQ(*back, std::string(1, static_cast<char>(b))) << "byte " << b;
    }
    // The 128 ASCII bytes always map, so passing this needs at least 73 of the 128 high bytes
    // mapped.
    EXPECT_GT(mapped, 200);
    // A character outside every single-byte repertoire fails the encoder.
    EXPECT_FALSE(enc::encode(e, "a\u4E00").has_value());
  }
}

// Each text must encode, decode with no errors and come back equal, except the one iso-2022-jp
// difference handled below.
TEST(EncodingRoundTrip, MultiByteTextsSurviveEncodeThenDecode) {
  struct Row {
    const char* label;
    const char* text;
  };
  const Row rows[] = {
      {"shift_jis", "漢字かなカナｶﾅ ASCII ①"},
      {"euc-jp", "漢字かなカナｶﾅ ASCII"},
      {"iso-2022-jp", "漢字かな ASCII ¥‾ ｶﾅ"},
      {"euc-kr", "한국어 텍스트 ASCII"},
      {"big5", "繁體中文 ASCII"},
      {"gbk", "简体中文 ASCII €"},
      {"gb18030", "简体中文 ASCII € \U0001F600 \u0080"},
      {"utf-16le", "mixed \u00E9 \U0001F600"},
      {"utf-16be", "mixed \u00E9 \U0001F600"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const enc::Encoding& e = must(row.label);
    const std::optional<std::string> bytes = enc::encode(e, row.text);
    // Stops the test before *bytes is read if the encoder rejected the text.
    ASSERT_TRUE(bytes.has_value());
    const enc::Decoded d = enc::decode(e, bytes_of(*bytes));
    EXPECT_FALSE(d.had_errors);
    // ISO-2022-JP writes half-width katakana as full-width ones.
    if (std::string_view(row.label) == "iso-2022-jp") {
      EXPECT_EQ(d.text, "漢字かな ASCII ¥‾ カナ");
    } else {
      EXPECT_EQ(d.text, row.text);
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- hostile input

TEST(EncodingDecode, RandomBytesGiveValidUtf8InEveryEncoding) {
  // Bytes drawn mostly from the ranges the decoders branch on, so that cut
  // and malformed sequences of every family come up often.
  const char* const labels[] = {
      "utf-8",      "utf-16le", "utf-16be",    "windows-874", "x-mac-cyrillic", "gbk",
      "gb18030",    "big5",     "euc-jp",      "iso-2022-jp", "shift_jis",      "euc-kr",
      "iso-2022-kr", "x-user-defined",
  };
  // The decoders branch on these bytes: escape and shift bytes, lead and trail bounds, and
  // surrogate and high-range starts.
  const std::uint8_t interesting[] = {0x00, 0x0E, 0x1B, 0x24, 0x28, 0x30, 0x39, 0x40, 0x41, 0x42, 0x49,
                                      0x4A, 0x5C, 0x7E, 0x7F, 0x80, 0x81, 0x8E, 0x8F, 0xA0, 0xA1, 0xC2,
                                      0xD8, 0xDC, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xFC, 0xFE, 0xFF};
  // A fixed seed gives the same inputs on every run, so a failing round number printed below can
  // be reproduced.
  std::uint32_t seed = 12345;
  const auto next = [&] {
    // Unsigned 32-bit arithmetic wraps modulo 2^32. The shift drops the 8 lowest bits of the new
    // seed.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* label : labels) {
    SCOPED_TRACE(label);
    const enc::Encoding& e = must(label);
    for (int round = 0; round < 3000; ++round) {
      // Lengths run from 0 to 23, so empty input is also covered.
      std::vector<std::uint8_t> in(next() % 24);
      for (std::uint8_t& b : in) {
        // About one byte in four is arbitrary (the cast keeps the low 8 bits of next()). The rest
        // come from the list of interesting bytes.
        b = (next() % 4 == 0) ? static_cast<std::uint8_t>(next()) : interesting[next() % std::size(interesting)];
      }
      const enc::Decoded d = enc::decode(e, in);
      // The UTF-8 encoder rejects malformed UTF-8, as the encode table shows, so success here
      // means the decoder wrote valid UTF-8.
      ASSERT_TRUE(enc::encode(enc::utf8(), d.text).has_value()) << "round " << round;
      // An input that set had_errors must show at least one U+FFFD in its text.
      if (d.had_errors) {
        ASSERT_NE(d.text.find("\uFFFD"), std::string::npos) << "round " << round;
      }
    }
  }
}

}  // namespace
