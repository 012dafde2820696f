// The one bounds-checked cursor of binary input: values, positions and the
// end-of-data error every binary reader reports through it.
#include "core/byte_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

namespace velmox_core {
namespace {

// The first four bytes read little-endian as 0x04030201, and bytes 3 to 10 form one double. Byte
// 10, 0xF0, is −16 when read signed.
constexpr std::array<std::uint8_t, 11> kBytes{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0};

TEST(ByteCursorTest, ReadsLittleEndianValuesInOrder) {
  // u8 takes byte 0, then u16 takes bytes 1 and 2 as 0x0302. The f64 after seek(3) consumes the
  // last eight bytes, which leaves the cursor at the end.
  ByteCursor c(kBytes);
  EXPECT_EQ(*c.u8(), 0x01);
  EXPECT_EQ(*c.u16(), 0x0302);
  EXPECT_EQ(c.position(), 3u);
  EXPECT_EQ(*c.le_at<std::uint32_t>(0), 0x04030201u);
  EXPECT_EQ(c.position(), 3u);  // reading at a position does not move
  ASSERT_TRUE(c.seek(3));
  EXPECT_EQ(*c.f64(), std::bit_cast<double>(std::uint64_t{0xF000000000000004}));
  EXPECT_TRUE(c.at_end());
}

// Each row seeks to a start and makes one read that overruns. The offset is the base plus where
// the read began, and "needed" is the shortfall: bytes(20) at 2 has 9 left, so it needs 11, at
// offset 100 + 2 = 102.
TEST(ByteCursorTest, ShortReadsNameWhereTheyBeganAndWhatWasMissing) {
  struct Row {
    const char* name;
    std::size_t start;
    std::uint64_t base;
    std::string (*read)(ByteCursor&);
    std::string message;
  };
  // A seek past the end reports the end (11) and the distance beyond it (4). A read at position 12
  // reports 12 and the full width of 2.
  const Row rows[] = {
      {"u32 with 3 left", 8, 0, [](ByteCursor& c) { return c.u32().error().display(); },
       "unexpected end of data at offset 8: needed 1 more bytes"},
      {"f64 at the end", 11, 0, [](ByteCursor& c) { return c.f64().error().display(); },
       "unexpected end of data at offset 11: needed 8 more bytes"},
      {"bytes past the end", 2, 100, [](ByteCursor& c) { return c.bytes(20).error().display(); },
       "unexpected end of data at offset 102: needed 11 more bytes"},
      {"skip past the end", 10, 0, [](ByteCursor& c) { return c.skip(2).error().display(); },
       "unexpected end of data at offset 10: needed 1 more bytes"},
      {"seek past the end", 0, 0, [](ByteCursor& c) { return c.seek(15).error().display(); },
       "unexpected end of data at offset 11: needed 4 more bytes"},
      {"read at a position past the end", 0, 0,
       [](ByteCursor& c) { return c.le_at<std::uint16_t>(12).error().display(); },
       "unexpected end of data at offset 12: needed 2 more bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ByteCursor c(kBytes, row.base);
    ASSERT_TRUE(c.seek(row.start));
    EXPECT_EQ(row.read(c), row.message);
    // Even the failed seek(15) leaves the position where it was.
    EXPECT_EQ(c.position(), row.start);  // a failed read consumes nothing
  }
}

// Each row gives the expected u32 and u16 at a position, with nullopt where the value would run
// past the data.
TEST(PeekLe, ValuesThatFitAndDefaultsForThoseThatDoNot) {
  struct Row {
    std::size_t pos;
    std::optional<std::uint32_t> u32;
    std::optional<std::uint16_t> u16;
  };
  const Row rows[] = {
      {0, 0x04030201u, 0x0201},
      {7, 0xF0000000u, 0x0000},       // the last four bytes
      {8, std::nullopt, 0x0000},      // three left: a u16 fits, a u32 does not
      {10, std::nullopt, std::nullopt},
      {11, std::nullopt, std::nullopt},  // the end itself
      {std::size_t{0} - 1, std::nullopt, std::nullopt},  // a position that would wrap
  };
  for (const Row& r : rows) {
    EXPECT_EQ(peek_le<std::uint32_t>(kBytes, r.pos), r.u32) << r.pos;
    EXPECT_EQ(peek_le<std::uint16_t>(kBytes, r.pos), r.u16) << r.pos;
    // peek_le_or_zero gives 0 wherever peek_le gives nullopt.
    EXPECT_EQ(peek_le_or_zero<std::uint32_t>(kBytes, r.pos), r.u32.value_or(0)) << r.pos;
  }
  EXPECT_EQ(peek_le<double>(kBytes, 3), std::bit_cast<double>(std::uint64_t{0xF000000000000004}));
  EXPECT_EQ(peek_le<std::int8_t>(kBytes, 10), std::int8_t{-16});
}

}  // namespace
}  // namespace velmox_core
