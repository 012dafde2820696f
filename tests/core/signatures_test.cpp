// The first bytes that name a format, and the one input-size check with the
// readers' own wordings.
#include "core/signatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmox_core {
namespace {

// Builds the byte vector that the signature functions take from a view.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// dwg_version_index maps each accepted six-byte head to its position in the table. Bytes after the
// sixth are ignored, as "AC1032xyz" gives 7. Lower case, unlisted codes, a five-byte head and an
// empty head all give nullopt.
TEST(Signatures, DwgVersionIndex) {
  struct Row {
    std::string_view head;
    std::optional<std::uint8_t> index;
  };
  const Row rows[] = {
      {"AC1012", 0}, {"AC1014\0\0", 1}, {"AC1015", 2}, {"AC1018", 3}, {"AC1021", 4},
      {"AC1024", 5}, {"AC1027", 6},     {"AC1032xyz", 7},
      {"AC1009", std::nullopt},  // R12: a DXF version, never a DWG one read here
      {"AC1013", std::nullopt},  {"AC1033", std::nullopt}, {"ac1015", std::nullopt},
      {"AC101", std::nullopt},   {"", std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(signature::dwg_version_index(bytes_of(r.head)), r.index) << r.head;
  }
  // Every table entry must map back to its own position, so the table and the lookup stay in
  // agreement.
  for (std::size_t i = 0; i < signature::kDwgVersions.size(); ++i) {
    EXPECT_EQ(signature::dwg_version_index(bytes_of(signature::kDwgVersions[i])), i);
  }
}

TEST(Signatures, DgnAndCompoundFileHeads) {
  struct Row {
    std::vector<std::uint8_t> head;
    bool v7;
    bool compound;
  };
  // A v7 DGN head needs four bytes: 08 05 17 00, or 08 or C8 followed by 09 FE 02. The
  // compound-file check needs all eight bytes, and the last of them must be E1.
  const Row rows[] = {
      {{0x08, 0x05, 0x17, 0x00}, true, false},
      {{0x08, 0x09, 0xFE, 0x02, 0xAA}, true, false},
      {{0xC8, 0x09, 0xFE, 0x02}, true, false},
      {{0xC8, 0x05, 0x17, 0x00}, false, false},  // C8 only before 09 FE 02
      {{0x08, 0x09, 0xFE}, false, false},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, false, true},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, false, false},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0}, false, false},
      {{}, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(signature::is_dgn_v7_header(r.head), r.v7);
    EXPECT_EQ(signature::starts_compound_file(r.head), r.compound);
  }
  // The binary DXF signature is 22 bytes, and its last byte is a NUL.
  EXPECT_EQ(signature::kBinaryDxf.size(), 22u);
  EXPECT_EQ(signature::kBinaryDxf.back(), '\0');
}

// A size equal to the limit is accepted. A larger size fails with LimitExceeded, and the message
// wording comes from the InputSizeText value.
TEST(InputSize, OneCheckEachReadersWording) {
  struct Row {
    std::uint64_t size;
    InputSizeText text;
    const char* message;  // empty: accepted
  };
  const Row rows[] = {
      {100, InputSizeText::SizeAndLimit, ""},  // exactly the limit is read
      {101, InputSizeText::SizeAndLimit, "limit exceeded: input is 101 bytes, limit is 100"},
      {101, InputSizeText::SizeExceedsLimit, "limit exceeded: input of 101 bytes exceeds the limit of 100"},
      {101, InputSizeText::Size, "limit exceeded: input of 101 bytes"},
      {101, InputSizeText::Limit, "limit exceeded: input exceeds 100 bytes"},
      {0, InputSizeText::Limit, ""},
  };
  for (const Row& r : rows) {
    const Status s = check_input_size(r.size, 100, r.text);
    // Rows with an empty message are expected to pass the check.
    if (*r.message == '\0') {
      EXPECT_TRUE(s.has_value()) << r.size;
    } else {
      ASSERT_FALSE(s.has_value()) << r.message;
      EXPECT_EQ(s.error().kind(), error::ErrorKind::LimitExceeded);
      EXPECT_EQ(s.error().display(), r.message);
    }
  }
  // In the phrase overload, the phrase follows the prefix word for word, with no numbers. Zero
  // bytes against a limit of zero still passes.
  EXPECT_TRUE(check_input_size(0, 0, "XML input bytes").has_value());
  const Status phrase = check_input_size(1, 0, "document JSON input bytes");
  ASSERT_FALSE(phrase.has_value());
  EXPECT_EQ(phrase.error().display(), "limit exceeded: document JSON input bytes");
}

}  // namespace
}  // namespace velmox_core
