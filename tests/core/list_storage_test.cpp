// Lists in a storage: they grow, copy and move like lists of their own,
// the storage destroys every element left in it once, and hands out room
// that no two lists share.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/thin_list.h"

namespace velmox_core::model {
namespace {

// Counts the live objects of its type, to tell that every element is
// destroyed once, whoever destroys it.
struct StoredCounted {
  static inline int live = 0;
  int value = 0;
  StoredCounted(int v = 0) : value(v) { ++live; }
  StoredCounted(const StoredCounted& o) : value(o.value) { ++live; }
  StoredCounted(StoredCounted&& o) noexcept : value(o.value) { ++live; }
  StoredCounted& operator=(const StoredCounted&) = default;
  StoredCounted& operator=(StoredCounted&&) noexcept = default;
  ~StoredCounted() { --live; }
};

// Texts past the in-place capacity, so that a lost or doubled destruction
// shows as a leak or a double free under the sanitizers.
std::string stored_item(std::size_t i) { return "a text long enough for its own block #" + std::to_string(i); }

TEST(ListStorageTest, ListsInStorageGrowCopyAndMoveAsOwnedOnes) {
  std::optional<ThinList<std::string>> copy;
  std::optional<ThinList<std::string>> grown;
  {
    ListStorage<std::string> storage;
    ThinList<std::string> stored;
    stored.reserve_in(storage, 3);
    EXPECT_EQ(stored.capacity(), 3u);
    for (std::size_t i = 0; i < 3; ++i) stored.push_back(stored_item(i));
    EXPECT_EQ(stored.capacity(), 3u);  // filled in place
    copy.emplace(stored);
    // Past its room the list moves into a block of its own, which outlives
    // the storage.
    stored.push_back(stored_item(3));
    EXPECT_GE(stored.capacity(), 4u);
    grown.emplace(std::move(stored));
    EXPECT_TRUE(stored.empty());

    // A list reserved again in the storage keeps its elements.
    ThinList<std::string> twice;
    twice.reserve_in(storage, 1);
    twice.push_back(stored_item(9));
    twice.reserve_in(storage, 5);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0], stored_item(9));
    twice.resize(4);
    EXPECT_EQ(twice.size(), 4u);
    ThinList<std::string> assigned;
    assigned = twice;
    EXPECT_TRUE(assigned == twice);
  }
  ASSERT_EQ(copy->size(), 3u);
  ASSERT_EQ(grown->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    if (i < 3) {
      EXPECT_EQ((*copy)[i], stored_item(i));
    }
    EXPECT_EQ((*grown)[i], stored_item(i));
  }
}

TEST(ListStorageTest, StorageDestroysEveryElementLeftInItOnce) {
  // Lists left as they are, cleared, shrunk, grown out of their room,
  // moved and reserved twice: when the storage is gone, so is every element.
  StoredCounted::live = 0;
  {
    std::optional<ThinList<StoredCounted>> grown;
    {
      ListStorage<StoredCounted> storage;
      std::vector<ThinList<StoredCounted>> lists(6);
      for (auto& list : lists) {
        list.reserve_in(storage, 3);
        for (int i = 0; i < 3; ++i) list.emplace_back(i);
        EXPECT_TRUE(list.stored());
      }
      lists[1].clear();
      lists[2].resize(1);
      lists[3].push_back(StoredCounted(7));  // out of its room
      EXPECT_FALSE(lists[3].stored());
      grown.emplace(std::move(lists[3]));
      lists[4] = std::move(lists[5]);
      lists[0].reserve_in(storage, 8);
      // A large list gets a block of its own.
      ThinList<StoredCounted> large;
      large.reserve_in(storage, ListStorage<StoredCounted>::kMaxBlock / sizeof(StoredCounted));
      large.emplace_back(1);
      EXPECT_EQ(StoredCounted::live, 3 + 3 + 1 + 4 + 3 + 3 + 1);
    }
    EXPECT_EQ(StoredCounted::live, 4);  // the list that grew out owns its elements
    ASSERT_EQ(grown->size(), 4u);
    EXPECT_EQ((*grown)[3].value, 7);
  }
  EXPECT_EQ(StoredCounted::live, 0);
}

TEST(ListStorageTest, ListsGivenBackAreDestroyedOnceAndFreeTheirBlocks) {
  // Lists over many blocks, one grown out of its room (its old room stays
  // taken, so its block stays), one of its own block, and one placed after
  // the first is given back. Each is given back in its turn, or left to
  // the storage.
  constexpr std::size_t kLists = 3000;
  constexpr std::size_t kLarge = ListStorage<StoredCounted>::kMaxBlock / sizeof(StoredCounted);
  struct Step {
    const char* what;
    std::size_t first, last, every;  // the lists given back
  };
  const Step steps[] = {
      {"every third", 0, kLists, 3},
      {"the rest of the first half", 0, kLists / 2, 1},
      {"all", 0, kLists + 1, 1},
  };
  StoredCounted::live = 0;
  {
    ListStorage<StoredCounted> storage;
    std::vector<ThinList<StoredCounted>> lists(kLists + 1);
    int expected = 0;
    for (std::size_t k = 0; k < kLists; ++k) {
      lists[k].reserve_in(storage, 1 + k % 5);
      for (std::size_t i = 0; i <= k % 5; ++i) lists[k].emplace_back(static_cast<int>(k));
      expected += static_cast<int>(1 + k % 5);
    }
    lists[kLists].reserve_in(storage, kLarge);
    lists[kLists].emplace_back(1);
    lists[7].push_back(StoredCounted(7));  // out of its room: its block never goes
    expected += 2;
    const std::size_t blocks = storage.blocks();
    ASSERT_GT(blocks, 4u);
    ASSERT_EQ(storage.blocks_held(), blocks);
    ThinList<StoredCounted> later;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      for (std::size_t k = step.first; k < step.last; k += step.every) {
        expected -= static_cast<int>(lists[k].size());
        storage.give_back(lists[k]);
        EXPECT_TRUE(lists[k].empty());
        ASSERT_EQ(StoredCounted::live, expected);
        if (later.empty()) {
          later.reserve_in(storage, 2);  // in a block of its own, after the first
          later.emplace_back(-1);
          ++expected;
        }
      }
      for (std::size_t k = 0; k <= kLists; ++k) {
        for (const StoredCounted& item : lists[k]) ASSERT_EQ(item.value, k == kLists ? 1 : static_cast<int>(k));
      }
    }
    // Left: the block of the list that grew, and the block placed after.
    EXPECT_EQ(storage.blocks_held(), 2u);
    EXPECT_EQ(StoredCounted::live, 1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].value, -1);
  }
  EXPECT_EQ(StoredCounted::live, 0);
}

TEST(ListStorageTest, StorageRoomIsAlignedAndNeverShared) {
  // Sizes from one element to past the largest request a block is shared
  // for, in an order that leaves ends of blocks unused.
  constexpr std::size_t kLarge = ListStorage<std::uint64_t>::kMaxBlock / 4 / sizeof(std::uint64_t) + 1;
  const std::size_t counts[] = {kLarge, 1, 2, 7, 500, 1, kLarge, 3, 1000, kLarge * 2, 1, 20000, 2};
  ListStorage<std::uint64_t> storage;
  std::vector<ThinList<std::uint64_t>> lists;
  for (int round = 0; round < 8; ++round) {
    for (const std::size_t n : counts) {
      ThinList<std::uint64_t>& list = lists.emplace_back();
      list.reserve_in(storage, n);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(list.data()) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
      for (std::size_t i = 0; i < n; ++i) list.push_back(lists.size() * 1000003 + i);
    }
  }
  // Every list still holds what was written into it: no room overlapped.
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const auto& list = lists[k];
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], (k + 1) * 1000003 + i) << k << " " << i;
  }
}

}  // namespace
}  // namespace velmox_core::model
