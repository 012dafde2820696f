// The decompression budget and the section buffer.
#include <gtest/gtest.h>

#include <limits>

#include "core/error.h"
#include "dwg/container/budget.h"

namespace {

using velmox_core::Error;
using velmox_dwg::container::Budget;
using velmox_dwg::container::SectionBuffer;
using Bytes = std::vector<std::uint8_t>;

TEST(DwgBudget, TakeFailsWithTheRemainderAndChangesNothing) {
  Budget b(100);
  auto r = b.take(101);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::limit("decompressed data above 100 bytes"));
  EXPECT_EQ(b.remaining(), 100u);
  ASSERT_TRUE(b.take(100).has_value());
  EXPECT_EQ(b.remaining(), 0u);
  b.give_back(40);
  EXPECT_EQ(b.remaining(), 40u);
  b.give_back(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(b.remaining(), std::numeric_limits<std::uint64_t>::max());
}

TEST(DwgSectionBuffer, OverlappingPagesOverwriteWithoutCharge) {
  Budget budget(1000);
  SectionBuffer buf(20, 64);
  ASSERT_TRUE(*buf.place(0, Bytes(10, 'a'), budget));
  ASSERT_TRUE(*buf.place(5, Bytes(10, 'b'), budget));
  EXPECT_EQ(buf.data(), (Bytes{'a', 'a', 'a', 'a', 'a', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'}));
  EXPECT_EQ(budget.remaining(), 1000u);
}

TEST(DwgSectionBuffer, GapBeyondAllowanceIsRefusedThenFinishFills) {
  Budget budget(1000);
  SectionBuffer buf(100, 64);
  ASSERT_TRUE(*buf.place(0, Bytes(10, 'a'), budget));
  auto placed = buf.place(80, Bytes(10, 'b'), budget);
  ASSERT_TRUE(placed.has_value());
  EXPECT_FALSE(*placed);
  EXPECT_EQ(buf.data().size(), 10u);
  auto done = std::move(buf).finish(budget);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->bytes.size(), 74u);
  EXPECT_EQ(done->uncovered, 26u);
  EXPECT_EQ(budget.remaining(), 1000u - 64u);
}

TEST(DwgSectionBuffer, GapWithinAllowanceIsChargedAndPageEndIsCut) {
  Budget budget(1000);
  SectionBuffer buf(100, 64);
  EXPECT_FALSE(*buf.place(90, Bytes(50, 'z'), budget));  // gap of 90 > 64
  EXPECT_TRUE(buf.data().empty());
  SectionBuffer buf2(100, 100);
  ASSERT_TRUE(*buf2.place(90, Bytes(50, 'z'), budget));
  EXPECT_EQ(buf2.data().size(), 100u);  // only the first 10 bytes of the page
  EXPECT_EQ(budget.remaining(), 910u);
  EXPECT_EQ(buf2.gap_allowance(), 10u);
  // A page at or past the size is taken as placed and changes nothing.
  ASSERT_TRUE(*buf2.place(100, Bytes(5, 'q'), budget));
  auto done = std::move(buf2).finish(budget);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->uncovered, 0u);
  EXPECT_EQ(budget.remaining(), 910u);
}

TEST(DwgSectionBuffer, GapAndFinalFillFailOnTheBudget) {
  Budget budget(5);
  SectionBuffer buf(100, 64);
  auto r = buf.place(10, Bytes(1, 'a'), budget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error::limit("decompressed data above 5 bytes"));
  auto done = std::move(buf).finish(budget);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), Error::limit("decompressed data above 5 bytes"));
}

// Room for the bytes the pages are expected to give is made at the first
// page (never more than the section's size): pages appended up to there do
// not move the bytes, and the room beyond them is held on the model budget
// (the pages' bytes are the caller's to take).
TEST(DwgSectionBuffer, ExpectedRoomIsMadeAtTheFirstPage) {
  struct Case {
    const char* what;
    std::uint64_t size, expected, room;
  };
  const Case cases[] = {
      {"none expected: room for the first page", 100, 0, 10},
      {"expected within the size", 100, 80, 80},
      {"expected past the size: the size", 60, 500, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmox_core::ModelBudget model(1 << 20, 8);
    Budget budget(1000, &model);
    SectionBuffer buf(c.size, 64, c.expected);
    ASSERT_TRUE(*buf.place(0, Bytes(10, 'a'), budget));
    EXPECT_EQ(buf.data().capacity(), c.room);
    EXPECT_EQ(model.spent(), c.room - 10);
    const std::uint8_t* first = buf.data().data();
    for (std::uint64_t at = 10; at + 10 <= c.room; at += 10) ASSERT_TRUE(*buf.place(at, Bytes(10, 'b'), budget));
    EXPECT_EQ(buf.data().data(), first);
    EXPECT_EQ(buf.data().size(), c.room);
    EXPECT_EQ(model.spent(), 0u);
  }
}

}  // namespace
