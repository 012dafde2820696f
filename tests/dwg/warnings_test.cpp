/*
 * Tests the Warnings sink, which keeps at most fifty warnings per code and, once finish consumes
 * it, appends one summary per capped code saying how many were dropped. Plain pushes keep their
 * arrival order. Pushes with a Place are ordered by that place, so the fifty kept for a code are
 * the first by place rather than by arrival.
 */
#include "dwg/warnings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmox_dwg::reader::Warning;
using velmox_dwg::reader::Warnings;

// Each warning carries its index in both its message and its offset, so a kept entry can be traced
// back to the push that made it.
Warning w(const std::string& code, int i) {
  return Warning{code, "message " + std::to_string(i), static_cast<std::uint64_t>(i), std::nullopt};
}

TEST(DwgWarnings, FiftyOfOneCodeAreKeptWithoutSummary) {
  Warnings sink;
  for (int i = 0; i < 50; ++i) sink.push(w("dwg.object_error", i));
  const auto list = std::move(sink).finish();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.back().message, "message 49");
}

// Of 51 pushes, 50 are kept and the 51st shows up only in the summary, which comes after the later
// warning of another code and has no offset.
TEST(DwgWarnings, FiftyFirstIsCountedAndSummarisedAtTheEnd) {
  Warnings sink;
  for (int i = 0; i < 51; ++i) sink.push(w("dwg.object_error", i));
  sink.push(w("dwg.codepage_fallback", 99));  // other codes are still kept after the cap
  const auto list = std::move(sink).finish();
  ASSERT_EQ(list.size(), 52u);
  EXPECT_EQ(list[49].message, "message 49");
  EXPECT_EQ(list[50].code, "dwg.codepage_fallback");
  const Warning summary{"dwg.object_error", "1 more dwg.object_error warnings suppressed", std::nullopt,
                        std::nullopt};
  EXPECT_EQ(list[51], summary);
}

// This gives 53 object and 52 decode warnings, so 50 of each are kept for 100 entries, plus two
// summaries; dwg.decode_error sorts first, so its summary of 2 sits at index 100.
TEST(DwgWarnings, SummariesComeInAscendingCodeOrderAfterTheKeptOnes) {
  Warnings sink;
  // Interleaved arrival: the kept ones stay interleaved, summaries sort.
  for (int i = 0; i < 53; ++i) {
    sink.push(w("dwg.object_error", i));
    if (i < 52) sink.push(w("dwg.decode_error", i));
  }
  const auto list = std::move(sink).finish();
  ASSERT_EQ(list.size(), 102u);
  EXPECT_EQ(list[0].code, "dwg.object_error");
  EXPECT_EQ(list[1].code, "dwg.decode_error");
  EXPECT_EQ(list[100].message, "2 more dwg.decode_error warnings suppressed");
  EXPECT_EQ(list[101].message, "3 more dwg.object_error warnings suppressed");
  EXPECT_FALSE(list[100].offset.has_value());
}

TEST(DwgWarnings, CodesCompareWholeAndBytewise) {
  Warnings sink;
  for (int i = 0; i < 50; ++i) sink.push(w("dwg.crc", i));
  sink.push(w("dwg.crc_mismatch", 0));  // a longer code is another code
  sink.push(w("dwg.crc", 50));
  const auto list = std::move(sink).finish();
  ASSERT_EQ(list.size(), 52u);
  EXPECT_EQ(list[50].code, "dwg.crc_mismatch");
  EXPECT_EQ(list[51].message, "1 more dwg.crc warnings suppressed");
}

TEST(DwgWarnings, PlacedWarningsKeepTheFirstFiftyByPlaceWhateverTheirArrival) {
  using Place = Warnings::Place;
  // Objects 1..60 each warn once; the odd ones arrive first, then the even
  // ones, as a read that decodes some objects late gives them.
  Warnings sink;
  sink.push(Place{0, 0}, w("dwg.codepage_fallback", 0));
  for (int i = 1; i <= 60; i += 2) sink.push(Place{static_cast<std::uint64_t>(i), 1}, w("dwg.decode_error", i));
  sink.push(Warnings::kAfterObjects, w("dwg.crc_mismatch", 99));
  for (int i = 2; i <= 60; i += 2) sink.push(Place{static_cast<std::uint64_t>(i), 1}, w("dwg.decode_error", i));
  sink.push(Place{7, 0}, w("dwg.handle_mismatch", 7));  // before the decode of object 7
  const auto list = std::move(sink).finish();
  // Place {7,0} sorts before {7,1}, so it takes index 7 and pushes object 7's decode to 8.
  // kAfterObjects sorts after every object place, giving 1 + 50 + 1 + 1 + 1 = 54 entries.
  ASSERT_EQ(list.size(), 54u);
  EXPECT_EQ(list[0].code, "dwg.codepage_fallback");
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(list[i].message, "message " + std::to_string(i));
  EXPECT_EQ(list[7].code, "dwg.handle_mismatch");
  EXPECT_EQ(list[8].message, "message 7");
  EXPECT_EQ(list[51].message, "message 50");  // 51 to 60 are counted only
  EXPECT_EQ(list[52].code, "dwg.crc_mismatch");
  EXPECT_EQ(list[53].message, "10 more dwg.decode_error warnings suppressed");
}

}  // namespace
