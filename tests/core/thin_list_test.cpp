// The one-pointer list against std::vector: the same operations in the same
// order must leave the same elements, through every growth, insertion in the
// middle, removal, copy and move, for elements that own memory (strings long
// enough to live on the heap, so that a lost or doubled element shows under
// the sanitizers).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/thin_list.h"

namespace {

using velmox_core::model::ThinList;

std::string item(std::uint32_t n) { return "element number " + std::to_string(n) + " of the list"; }

void expect_same(const ThinList<std::string>& list, const std::vector<std::string>& want, int step) {
  ASSERT_EQ(list.size(), want.size()) << "after step " << step;
  EXPECT_TRUE(list == want) << "after step " << step;
  EXPECT_GE(list.capacity(), list.size());
}

TEST(ThinList, FollowsAVectorThroughRandomEdits) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 20; ++round) {
    ThinList<std::string> list;
    std::vector<std::string> want;
    for (int step = 0; step < 300; ++step) {
      const std::uint32_t op = rng() % 10;
      const std::uint32_t n = rng();
      if (op < 3) {
        list.push_back(item(n));
        want.push_back(item(n));
      } else if (op < 6) {
        const std::size_t at = want.empty() ? 0 : n % (want.size() + 1);
        list.insert(at, item(n));
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), item(n));
      } else if (op < 8 && !want.empty()) {
        const std::size_t at = n % want.size();
        list.erase(at);
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (op == 8) {
        const std::size_t to = n % (want.size() + 3);
        list.resize(to);
        want.resize(to);
      } else {
        // Copies are deep and moves leave the source empty.
        ThinList<std::string> copy = list;
        expect_same(copy, want, step);
        if (!copy.empty()) copy.front() += "!";
        expect_same(list, want, step);
        ThinList<std::string> moved = std::move(list);
        EXPECT_TRUE(list.empty());
        list = moved;
        ThinList<std::string>& same = list;
        list = std::move(same);  // a self-move leaves a valid list
        list = moved;
      }
      expect_same(list, want, step);
    }
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacity(), 0u);
  }
}

TEST(ThinList, EmptyHoldsNothingAndAssignsFromVectorsAndBraces) {
  static_assert(sizeof(ThinList<std::string>) == sizeof(void*));
  ThinList<std::string> list;
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list.data(), nullptr);
  list = std::vector<std::string>{};
  EXPECT_EQ(list.capacity(), 0u);  // an empty vector allocates nothing
  list = {item(1), item(2)};
  EXPECT_TRUE(list == (std::vector<std::string>{item(1), item(2)}));
  list.reserve(10);
  EXPECT_EQ(list.capacity(), 10u);
  EXPECT_EQ(list.back(), item(2));
  const std::span<const std::string> seen = list;
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(list == ThinList<std::string>{item(1)});
  EXPECT_TRUE(ThinList<std::string>{} == ThinList<std::string>(std::vector<std::string>{}));
}

TEST(ThinList, AppendsItsOwnElementWhileGrowing) {
  // The argument refers into the block that growing replaces.
  ThinList<std::string> list{item(7)};
  for (int i = 0; i < 10; ++i) list.push_back(list.front());
  for (int i = 0; i < 10; ++i) list.emplace_back(list.back());
  ASSERT_EQ(list.size(), 21u);
  for (const std::string& s : list) EXPECT_EQ(s, item(7));
}

}  // namespace
