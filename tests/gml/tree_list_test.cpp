// The tree's lists and the storage a reader puts them in: lists in storage
// grow, copy and move like lists of their own, the storage hands out room
// that no two lists share, and a tree read into a storage is the tree read
// without one.
#include "gml/tree_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gml/xml/reader.h"
#include "tests/gml/write_fixtures.h"

namespace velmox_gml::native {
namespace {

// Counts the live objects of its type, to tell that every element is
// destroyed once, whoever destroys it.
struct TreeListCounted {
  static inline int live = 0;
  int value = 0;
  TreeListCounted(int v = 0) : value(v) { ++live; }
  TreeListCounted(const TreeListCounted& o) : value(o.value) { ++live; }
  TreeListCounted(TreeListCounted&& o) noexcept : value(o.value) { ++live; }
  TreeListCounted& operator=(const TreeListCounted&) = default;
  TreeListCounted& operator=(TreeListCounted&&) noexcept = default;
  ~TreeListCounted() { --live; }
};

// Texts past the in-place capacity, so that a lost or doubled destruction
// shows as a leak or a double free under the sanitizers.
std::string tree_list_item(std::size_t i) { return "a text long enough for its own block #" + std::to_string(i); }

TEST(TreeListTest, ListsInStorageGrowCopyAndMoveAsOwnedOnes) {
  std::optional<TreeList<std::string>> copy;
  std::optional<TreeList<std::string>> grown;
  {
    ListStorage<std::string> storage;
    TreeList<std::string> stored;
    stored.reserve_in(storage, 3);
    EXPECT_EQ(stored.capacity(), 3u);
    for (std::size_t i = 0; i < 3; ++i) stored.push_back(tree_list_item(i));
    EXPECT_EQ(stored.capacity(), 3u);  // filled in place
    copy.emplace(stored);
    // Past its room the list moves into a block of its own, which outlives
    // the storage.
    stored.push_back(tree_list_item(3));
    EXPECT_GE(stored.capacity(), 4u);
    grown.emplace(std::move(stored));
    EXPECT_TRUE(stored.empty());

    // A list reserved again in the storage keeps its elements.
    TreeList<std::string> twice;
    twice.reserve_in(storage, 1);
    twice.push_back(tree_list_item(9));
    twice.reserve_in(storage, 5);
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0], tree_list_item(9));
    twice.resize(4);
    EXPECT_EQ(twice.size(), 4u);
    TreeList<std::string> assigned;
    assigned = twice;
    EXPECT_TRUE(assigned == twice);
  }
  ASSERT_EQ(copy->size(), 3u);
  ASSERT_EQ(grown->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    if (i < 3) {
      EXPECT_EQ((*copy)[i], tree_list_item(i));
    }
    EXPECT_EQ((*grown)[i], tree_list_item(i));
  }
}

TEST(TreeListTest, StorageDestroysEveryElementLeftInItOnce) {
  // Lists left as they are, cleared, shrunk, grown out of their room,
  // moved and reserved twice: when the storage is gone, so is every element.
  TreeListCounted::live = 0;
  {
    std::optional<TreeList<TreeListCounted>> grown;
    {
      ListStorage<TreeListCounted> storage;
      std::vector<TreeList<TreeListCounted>> lists(6);
      for (auto& list : lists) {
        list.reserve_in(storage, 3);
        for (int i = 0; i < 3; ++i) list.emplace_back(i);
        EXPECT_TRUE(list.stored());
      }
      lists[1].clear();
      lists[2].resize(1);
      lists[3].push_back(TreeListCounted(7));  // out of its room
      EXPECT_FALSE(lists[3].stored());
      grown.emplace(std::move(lists[3]));
      lists[4] = std::move(lists[5]);
      lists[0].reserve_in(storage, 8);
      // A large list gets a block of its own.
      TreeList<TreeListCounted> large;
      large.reserve_in(storage, ListStorage<TreeListCounted>::kMaxBlock / sizeof(TreeListCounted));
      large.emplace_back(1);
      EXPECT_EQ(TreeListCounted::live, 3 + 3 + 1 + 4 + 3 + 3 + 1);
    }
    EXPECT_EQ(TreeListCounted::live, 4);  // the list that grew out owns its elements
    ASSERT_EQ(grown->size(), 4u);
    EXPECT_EQ((*grown)[3].value, 7);
  }
  EXPECT_EQ(TreeListCounted::live, 0);
}

TEST(TreeListTest, StorageRoomIsAlignedAndNeverShared) {
  // Sizes from one element to past the largest request a block is shared
  // for, in an order that leaves ends of blocks unused.
  constexpr std::size_t kLarge = ListStorage<std::uint64_t>::kMaxBlock / 4 / sizeof(std::uint64_t) + 1;
  const std::size_t counts[] = {kLarge, 1, 2, 7, 500, 1, kLarge, 3, 1000, kLarge * 2, 1, 20000, 2};
  ListStorage<std::uint64_t> storage;
  std::vector<TreeList<std::uint64_t>> lists;
  for (int round = 0; round < 8; ++round) {
    for (const std::size_t n : counts) {
      TreeList<std::uint64_t>& list = lists.emplace_back();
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

TEST(TreeListTest, TreeReadIntoStorageIsTheTreeReadWithout) {
  const auto files = testing::citygml_corpus();
  ASSERT_FALSE(files.empty()) << "corpus missing";
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const auto bytes = testing::read_file(path);
    for (const auto texts : {xml::Texts::All, xml::Texts::Imported}) {
      auto plain = xml::parse(bytes, {}, texts);
      ASSERT_TRUE(plain) << testing::outcome(plain);
      std::string expected;
      plain->serialize(expected);
      TreeStorage storage;
      auto stored = xml::parse(bytes, {}, texts, &storage);
      ASSERT_TRUE(stored) << testing::outcome(stored);
      std::string got;
      stored->serialize(got);
      EXPECT_EQ(got, expected);
      // A copy owns its lists: it stays whole once the tree and the
      // storage are gone.
      std::optional<Element> copy;
      {
        TreeStorage inner;
        auto again = xml::parse(bytes, {}, texts, &inner);
        ASSERT_TRUE(again);
        copy.emplace(again->root);
      }
      CityGmlDocument from_copy{std::move(*copy)};
      std::string copied;
      from_copy.serialize(copied);
      EXPECT_EQ(copied, expected);
    }
  }
}

TEST(TreeListTest, ErrorsAndLimitsAreTheSameWithStorage) {
  struct Case {
    const char* what;
    std::string text;
    velmox_core::Limits limits;
  };
  velmox_core::Limits few_nodes;
  few_nodes.max_objects = 5;
  velmox_core::Limits shallow;
  shallow.max_depth = 3;
  const Case cases[] = {
      {"unclosed", testing::citygml("<gml:a><gml:b>"), {}},
      {"mismatched", testing::citygml("<gml:a></gml:b>"), {}},
      {"nodes", testing::citygml("<gml:a/><gml:a/><gml:a/><gml:a/><gml:a/>"), few_nodes},
      {"depth", testing::citygml("<gml:a><gml:b><gml:c><gml:d/></gml:c></gml:b></gml:a>"), shallow},
      {"unbound prefix", testing::citygml("<q:a/>"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmox_core::ReadOptions options;
    options.limits = c.limits;
    const auto bytes = testing::as_bytes(c.text);
    const auto plain = xml::parse(bytes, options, xml::Texts::Imported);
    TreeStorage storage;
    const auto stored = xml::parse(bytes, options, xml::Texts::Imported, &storage);
    ASSERT_FALSE(plain);
    EXPECT_EQ(testing::outcome(stored), testing::outcome(plain));
  }
}

}  // namespace
}  // namespace velmox_gml::native
