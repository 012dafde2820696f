// UTF-16 code units to UTF-8: the one decoder of DWG, DGN and compound-file
// texts. Every unpaired surrogate becomes one U+FFFD and the unit after a
// lone lead surrogate is read on its own; the byte decoders of UTF-16LE and
// UTF-16BE agree with it unit for unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/encoding/encoding.h"

namespace enc = velmox_core::encoding;

namespace {

TEST(Utf16Units, SurrogatesTable) {
  struct Row {
    const char* name;
    std::vector<std::uint16_t> units;
    std::string text;
    bool errors;
  };
  const Row rows[] = {
      {"empty", {}, "", false},
      {"ASCII and BMP", {0x41, 0xE9, 0x3042}, "A\xC3\xA9\xE3\x81\x82", false},
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", false},
      {"lowest and highest pair", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", false},
      {"lone trail", {0xDC00, 0x41}, "\xEF\xBF\xBD" "A", true},
      {"lone lead then ASCII: the ASCII is kept", {0xD800, 0x41}, "\xEF\xBF\xBD" "A", true},
      {"lone lead at the end", {0x41, 0xDBFF}, "A\xEF\xBF\xBD", true},
      {"two leads then a trail: one error, then the pair", {0xD800, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80", true},
      {"trail then lead reversed", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"NUL units are text", {0x41, 0x0000, 0x42}, std::string("A\0B", 3), false},
      {"U+FFFF and U+E000", {0xFFFF, 0xE000}, "\xEF\xBF\xBF\xEE\x80\x80", false},
  };
  const enc::Encoding* le = enc::for_label("utf-16le");
  const enc::Encoding* be = enc::for_label("utf-16be");
  ASSERT_NE(le, nullptr);
  ASSERT_NE(be, nullptr);
  for (const Row& r : rows) {
    const enc::Decoded d = enc::decode_utf16_units(r.units);
    EXPECT_EQ(d.text, r.text) << r.name;
    EXPECT_EQ(d.had_errors, r.errors) << r.name;
    std::vector<std::uint8_t> lb, bb;
    for (std::uint16_t u : r.units) {
      lb.push_back(static_cast<std::uint8_t>(u & 0xFF));
      lb.push_back(static_cast<std::uint8_t>(u >> 8));
      bb.push_back(static_cast<std::uint8_t>(u >> 8));
      bb.push_back(static_cast<std::uint8_t>(u & 0xFF));
    }
    EXPECT_EQ(enc::decode(*le, lb).text, r.text) << r.name;
    EXPECT_EQ(enc::decode(*be, bb).text, r.text) << r.name;
  }
}

TEST(Utf16Units, OddByteAtTheEndOfByteInput) {
  const enc::Encoding& le = *enc::for_label("utf-16le");
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Row rows[] = {
      {"one byte alone", {0x41}, "\xEF\xBF\xBD"},
      {"a unit and an odd byte", {0x41, 0x00, 0x42}, "A\xEF\xBF\xBD"},
      // A lead surrogate at the end with an odd byte after it is one error.
      {"lead surrogate and an odd byte", {0x41, 0x00, 0x00, 0xD8, 0x42}, "A\xEF\xBF\xBD"},
      {"pair and an odd byte", {0x3D, 0xD8, 0x00, 0xDE, 0x42}, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (const Row& r : rows) {
    const enc::Decoded d = enc::decode(le, r.bytes);
    EXPECT_EQ(d.text, r.text) << r.name;
    EXPECT_TRUE(d.had_errors) << r.name;
  }
}

}  // namespace
