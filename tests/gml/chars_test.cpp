// The XML character test on long texts: blocks of many ASCII bytes are
// tested together, the rest sixteen, eight and one at a time.
#include <gtest/gtest.h>

#include <string>

#include "gml/xml/chars.h"

namespace velmox_gml::xml {
namespace {

// Every control byte at every place of texts that span several blocks,
// with a multi-byte character (or a malformed one) before, after or in the
// same block, or none; and every other ASCII byte where it is allowed.
TEST(CharsTest, EveryControlIsFoundWhereverItStands) {
  struct Wide {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Wide wides[] = {
      {"none", "", true},
      {"e-acute", "\xC3\xA9", true},
      {"ideograph", "\xE7\xAD\x91", true},
      {"not-a-character", "\xEF\xBF\xBE", false},
      {"lone-continuation", "\x80", false},
      {"truncated", "\xE7\xAD", false},
  };
  for (const Wide& wide : wides) {
    for (const std::size_t wide_at : {std::size_t{0}, std::size_t{63}, std::size_t{100}, std::size_t{150}}) {
      for (std::size_t at = 0; at < 160; ++at) {
        for (int c = 0; c < 0x20; ++c) {
          std::string text(160, 'a');
          text[at] = static_cast<char>(c);
          if (!wide.bytes.empty()) text.insert(at == wide_at ? wide_at + 1 : wide_at, wide.bytes);
          const bool allowed = (c == '\t' || c == '\n' || c == '\r') && wide.valid;
          EXPECT_EQ(chars::all_xml_chars(text), allowed)
              << wide.name << " at " << wide_at << ", control " << c << " at " << at;
        }
      }
    }
  }
  // Printable ASCII, DEL and the allowed controls in long runs.
  std::string all;
  for (int c = 0x20; c < 0x80; ++c) all += static_cast<char>(c);
  EXPECT_TRUE(chars::all_xml_chars(all + "\t\n\r" + all + all));
  EXPECT_TRUE(chars::all_xml_chars(std::string(200, '\n')));
  EXPECT_FALSE(chars::all_xml_chars(std::string(199, '\t') + '\x1F'));
}

}  // namespace
}  // namespace velmox_gml::xml
