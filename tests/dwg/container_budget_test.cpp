// The decompression budget and the section buffer.
#include <gtest/gtest.h>

#include <algorithm>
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

// A page decoded in place leaves the bytes, the room and the model budget
// as placing it would; a window is only given where a page follows the
// bytes within the room already made and the section, and one whose page
// failed leaves nothing behind.
TEST(DwgSectionBuffer, WindowKeepsAsPlaceDoes) {
  velmox_core::ModelBudget placed_model(1 << 20, 8), window_model(1 << 20, 8);
  Budget placed_budget(1000, &placed_model), window_budget(1000, &window_model);
  SectionBuffer placed(100, 64, 80), in_window(100, 64, 80);
  ASSERT_TRUE(*placed.place(0, Bytes(10, 'a'), placed_budget));
  ASSERT_TRUE(*in_window.place(0, Bytes(10, 'a'), window_budget));

  struct Refused {
    const char* what;
    std::uint64_t offset, length;
  };
  const Refused refused[] = {
      {"a gap before the page", 11, 5},
      {"over the bytes", 9, 5},
      {"past the room made", 10, 71},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_TRUE(in_window.window(r.offset, r.length).empty());
    EXPECT_EQ(in_window.data().size(), 10u);
  }

  auto failed = in_window.window(10, 30);
  ASSERT_EQ(failed.size(), 30u);
  std::fill(failed.begin(), failed.end(), 'x');
  in_window.keep(0, window_budget);
  EXPECT_EQ(in_window.data(), Bytes(10, 'a'));
  EXPECT_EQ(window_model.spent(), placed_model.spent());

  const std::uint8_t* first = in_window.data().data();
  for (std::uint64_t at = 10; at < 70; at += 20) {
    auto w = in_window.window(at, 30);  // a page of 20 and 10 bytes of slack
    ASSERT_EQ(w.size(), 30u);
    std::fill(w.begin(), w.end(), static_cast<std::uint8_t>('b' + at / 20));
    in_window.keep(20, window_budget);
    ASSERT_TRUE(*placed.place(at, Bytes(20, static_cast<std::uint8_t>('b' + at / 20)), placed_budget));
    EXPECT_EQ(in_window.data(), placed.data());
    EXPECT_EQ(window_model.spent(), placed_model.spent());
  }
  EXPECT_EQ(in_window.data().data(), first);
  EXPECT_TRUE(in_window.window(70, 31).empty()) << "past the section";
  auto placed_done = std::move(placed).finish(placed_budget);
  auto window_done = std::move(in_window).finish(window_budget);
  ASSERT_TRUE(placed_done.has_value() && window_done.has_value());
  EXPECT_EQ(window_done->bytes, placed_done->bytes);
  EXPECT_EQ(window_model.spent(), placed_model.spent());
  EXPECT_EQ(window_budget.remaining(), placed_budget.remaining());
}

}  // namespace
