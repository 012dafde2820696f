// Every two-byte code of the multi-byte encodings, and every four-byte
// gb18030 code, decoded and encoded again.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/encoding/encoding.h"

namespace enc = velmox_core::encoding;

namespace {

// The first code point of UTF-8 text that holds exactly one.
char32_t only_code_point(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i])); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2 && b(0) >= 0xC0 && b(0) < 0xE0) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (s.size() == 3 && b(0) >= 0xE0 && b(0) < 0xF0) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  if (s.size() == 4 && b(0) >= 0xF0) return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  return 0;
}

struct Family {
  const char* label;
  int decoded;  ///< two-byte codes (and EUC-JP's 8E codes) that decode to one character
  /// Characters the encoder may refuse though a two-byte code decodes to them.
  bool (*may_refuse)(char32_t cp, std::uint8_t lead);
};

TEST(EncodingMultiByte, EveryTwoByteCodeDecodesToTextThatEncodesBackToIt) {
  const Family families[] = {
      // user-defined area: decodes to private use, which has no code
      {"shift_jis", 9604, [](char32_t cp, std::uint8_t) { return cp >= 0xE000 && cp <= 0xE757; }},
      {"euc-jp", 7399, [](char32_t, std::uint8_t) { return false; }},
      {"euc-kr", 17048, [](char32_t, std::uint8_t) { return false; }},
      {"gbk", 23940, [](char32_t, std::uint8_t) { return false; }},
      {"gb18030", 23940, [](char32_t, std::uint8_t) { return false; }},
      // HKSCS rows below lead A1 are decoded but never written
      {"big5", 18590, [](char32_t, std::uint8_t lead) { return lead < 0xA1; }},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.label);
    const enc::Encoding& e = *enc::for_label(f.label);
    int decoded = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        const std::uint8_t in[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
        const enc::Decoded d = enc::decode(e, in);
        const char32_t cp = only_code_point(d.text);
        if (d.had_errors || cp < 0x80) continue;
        ++decoded;
        const std::optional<std::string> back = enc::encode(e, d.text);
        if (!back) {
          EXPECT_TRUE(f.may_refuse(cp, in[0])) << std::hex << lead << " " << trail << " U+" << static_cast<std::uint32_t>(cp);
          continue;
        }
        // A duplicate character is written with one of its codes; any
        // code written must read as the same character.
        const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(back->data());
        const enc::Decoded again = enc::decode(e, std::span<const std::uint8_t>(p, back->size()));
        EXPECT_FALSE(again.had_errors);
        EXPECT_EQ(again.text, d.text) << std::hex << lead << " " << trail;
      }
    }
    EXPECT_EQ(decoded, f.decoded);
  }
}

TEST(EncodingMultiByte, EveryFourByteGb18030CodeRoundTrips) {
  const enc::Encoding& e = *enc::for_label("gb18030");
  long valid = 0;
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (int b2 = 0x30; b2 <= 0x39; ++b2) {
      for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (int b4 = 0x30; b4 <= 0x39; ++b4) {
          const std::uint8_t in[4] = {static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2),
                                      static_cast<std::uint8_t>(b3), static_cast<std::uint8_t>(b4)};
          const enc::Decoded d = enc::decode(e, in);
          if (d.had_errors) {
            ASSERT_EQ(d.text, "\uFFFD");
            continue;
          }
          ++valid;
          const std::optional<std::string> back = enc::encode(e, d.text);
          ASSERT_TRUE(back.has_value());
          if (back->size() == 4) {
            ASSERT_EQ(*back, std::string(reinterpret_cast<const char*>(in), 4));
          } else {
            // Characters that also have a two-byte code (the 18 codes that
            // GB18030-2022 moved) are written with it.
            const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(back->data());
            ASSERT_EQ(enc::decode(e, std::span<const std::uint8_t>(p, back->size())).text, d.text);
          }
        }
      }
    }
  }
  // BMP code points without a two-byte code (39420 pointers) and the 16
  // supplementary planes (1048576 pointers).
  EXPECT_EQ(valid, 39420 + 1048576);
}

}  // namespace
