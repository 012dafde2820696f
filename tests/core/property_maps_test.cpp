// Property maps that share one block between copies, and the table readers
// make equal maps through so that they are held once.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/property_maps.h"

namespace {

namespace pms_m = velmox_core::model;
using pms_m::PropertyMap;
using pms_m::Value;
using PmsEntries = std::vector<PropertyMap::Entry>;

// The nine properties every element of a plain V7 file carries.
PmsEntries pms_shell_entries(std::int64_t level = 1) {
  PmsEntries e;
  e.emplace_back("dgn.type", Value::integer(3));
  e.emplace_back("dgn.color_index", Value::integer(0));
  e.emplace_back("dgn.level_id", Value::integer(level));
  e.emplace_back("dgn.linkage_ids", Value::list({Value::integer(24162)}));
  e.emplace_back("dgn.properties", Value::integer(0));
  e.emplace_back("dgn.style", Value::integer(0));
  e.emplace_back("dgn.weight", Value::integer(0));
  e.emplace_back("dgn.note", Value::text("a text longer than any small-string buffer"));
  e.emplace_back("dgn.scale", Value::real(0.5));
  return e;
}

// ---- copy on write ----

// Every change to a copy leaves the map it was copied from as it was, and
// gives the copy a block of its own; a change to a map that alone holds its
// block keeps that block.
TEST(PropertyMapShare, ChangingACopyLeavesTheOriginal) {
  struct Row {
    const char* name;
    void (*change)(PropertyMap&);
    std::size_t size_after;
  };
  const Row rows[] = {
      {"set appended", [](PropertyMap& p) { p.set("zzz", Value::integer(1)); }, 10},
      {"set inserted", [](PropertyMap& p) { p.set("aaa", Value::integer(1)); }, 10},
      {"set replaced", [](PropertyMap& p) { p.set("dgn.level_id", Value::integer(9)); }, 9},
      {"set_all", [](PropertyMap& p) { p.set_all({{"dgn.style", Value::integer(4)}, {"b", Value::null()}}); }, 10},
      {"erase", [](PropertyMap& p) { EXPECT_TRUE(p.erase("dgn.note")); }, 8},
      {"reserve", [](PropertyMap& p) { p.reserve(40); }, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PropertyMap original = PropertyMap::from_entries(pms_shell_entries());
    const PropertyMap snapshot = PropertyMap::from_entries(pms_shell_entries());
    PropertyMap copy = original;
    ASSERT_TRUE(copy.shares_with(original));
    row.change(copy);
    EXPECT_FALSE(copy.shares_with(original));
    EXPECT_EQ(original, snapshot);
    EXPECT_EQ(original.find("dgn.level_id")->as_int(), 1);
    EXPECT_EQ(original.find("dgn.linkage_ids")->as_list().front().as_int(), 24162);
    EXPECT_EQ(copy.size(), row.size_after);
    EXPECT_TRUE(std::ranges::is_sorted(copy, {}, [](const auto& e) { return std::string_view(e.first); }));

    // The copy now holds its block alone: a second change keeps it.
    const PropertyMap::Entry* before = copy.begin();
    copy.set("dgn.level_id", Value::integer(7));
    EXPECT_EQ(copy.begin(), before);
    EXPECT_EQ(original.find("dgn.level_id")->as_int(), 1);
  }
}

// Emptying a map drops its block, so an empty map compares and iterates as
// a new one; copies of an empty map hold nothing.
TEST(PropertyMapShare, EmptyMapsHoldNoBlock) {
  PropertyMap p;
  p.set("k", Value::integer(1));
  const PropertyMap kept = p;
  EXPECT_TRUE(p.erase("k"));
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.begin(), nullptr);
  EXPECT_TRUE(p.shares_with(PropertyMap()));
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(PropertyMap::from_entries({}).begin(), nullptr);
}

// Copies assigned over maps that share a block, self-assignment and moves
// keep every owner counted (the sanitizer build reports a leak, double free
// or use after free).
TEST(PropertyMapShare, AssignmentsKeepTheCount) {
  PropertyMap a = PropertyMap::from_entries(pms_shell_entries());
  PropertyMap b = a;
  PropertyMap c = PropertyMap::from_entries(pms_shell_entries(2));
  b = c;
  c = std::move(a);
  const PropertyMap& self = c;
  c = self;
  EXPECT_TRUE(a.empty());  // NOLINT: moved from on purpose
  EXPECT_EQ(b.find("dgn.level_id")->as_int(), 2);
  EXPECT_EQ(c.find("dgn.level_id")->as_int(), 1);
  b.set("x", Value::text(std::string(100, 'x')));
  EXPECT_EQ(c.size(), 9u);
}

// Owners on several threads copy and drop one map at once, each reading
// it: the count stays right, so the block is freed once, after them all.
TEST(PropertyMapShare, CountsOwnersAcrossThreads) {
  const PropertyMap shared = PropertyMap::from_entries(pms_shell_entries());
  std::vector<std::thread> threads;
  std::vector<std::int64_t> sums(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, &sums, t] {
      std::vector<PropertyMap> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(shared);
        sums[t] += held.back().find("dgn.linkage_ids")->as_list().front().as_int();
        if (i % 97 == 0) held.back().set("dgn.level_id", Value::integer(i));
        if (held.size() == 64) held.clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::int64_t s : sums) EXPECT_EQ(s, 20000 * 24162);
  EXPECT_EQ(shared.find("dgn.level_id")->as_int(), 1);
}

// ---- the table ----

// The map of `entries` made twice through `maps`, which keeps a map from its
// second sighting on: the second one, which later equal maps share.
PropertyMap pms_kept(velmox_core::PropertyMaps& maps, const PmsEntries& entries) {
  PmsEntries once = entries;
  PmsEntries twice = entries;
  const PropertyMap first = maps.make(once);
  PropertyMap second = maps.make(twice);
  EXPECT_FALSE(second.shares_with(first));
  return second;
}

// A map met once is not kept, so maps that never repeat do not push out
// those that do; met twice in a row of its slot, it is.
TEST(PropertyMapsTable, KeepsAMapFromItsSecondSighting) {
  velmox_core::PropertyMaps maps;
  const PropertyMap kept = pms_kept(maps, pms_shell_entries());
  for (std::int64_t level = 100; level < 100 + 3 * std::int64_t{velmox_core::PropertyMaps::kSlots}; ++level) {
    PmsEntries other = pms_shell_entries(level);
    (void)maps.make(other);
  }
  PmsEntries again = pms_shell_entries();
  EXPECT_TRUE(maps.make(again).shares_with(kept));
}

// A table of fewer slots (any count asked for, rounded and bounded) keeps
// and shares maps by the same rules, every map made with its own content.
TEST(PropertyMapsTable, SmallerTablesKeepAndShareAlike) {
  for (const std::size_t slots : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{5000}, SIZE_MAX}) {
    SCOPED_TRACE(slots);
    velmox_core::PropertyMaps maps(slots);
    const PropertyMap kept = pms_kept(maps, pms_shell_entries());
    for (std::int64_t level = 100; level < 100 + 3 * std::int64_t{velmox_core::PropertyMaps::kSlots}; ++level) {
      PmsEntries other = pms_shell_entries(level);
      const PropertyMap made = maps.make(other);
      ASSERT_EQ(made.find("dgn.level_id")->as_int(), level);
    }
    PmsEntries again = pms_shell_entries();
    const PropertyMap shared = maps.make(again);
    EXPECT_TRUE(shared.shares_with(kept));
    EXPECT_EQ(shared, kept);
  }
}

// A map equal to an earlier one shares its block, in whatever order its
// entries came; the caller's list can be reused for the next map.
TEST(PropertyMapsTable, EqualMapsShareOneBlock) {
  velmox_core::PropertyMaps maps;
  const PropertyMap a = pms_kept(maps, pms_shell_entries());
  PmsEntries reversed = pms_shell_entries();
  std::ranges::reverse(reversed);
  const PropertyMap b = maps.make(reversed);
  EXPECT_TRUE(b.shares_with(a));
  EXPECT_EQ(maps.shared(), 1u);
  EXPECT_EQ(a, PropertyMap::from_entries(pms_shell_entries()));

  // A repeated key: the last value wins before the maps are compared.
  PmsEntries repeated = pms_shell_entries();
  repeated.emplace(repeated.begin(), "dgn.level_id", Value::integer(5));
  EXPECT_TRUE(maps.make(repeated).shares_with(a));
  repeated = pms_shell_entries();
  repeated.emplace_back("dgn.level_id", Value::integer(5));
  const PropertyMap c = maps.make(repeated);
  EXPECT_FALSE(c.shares_with(a));
  EXPECT_EQ(c.find("dgn.level_id")->as_int(), 5);
}

// Maps that differ by one value's bits, one list item, a key or a value's
// kind are not shared, though == (IEEE, by value) may hold between them.
TEST(PropertyMapsTable, MapsThatDifferInAnyBitAreNotShared) {
  const double nan_a = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0001});
  const double nan_b = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0002});
  struct Row {
    const char* name;
    Value base;
    Value other;
  };
  const Row rows[] = {
      {"0.0 / -0.0", Value::real(0.0), Value::real(-0.0)},
      {"NaN payloads", Value::real(nan_a), Value::real(nan_b)},
      {"int / double", Value::integer(1), Value::real(1.0)},
      {"big ints", Value::integer(std::numeric_limits<std::int64_t>::max()),
       Value::integer(std::numeric_limits<std::int64_t>::max() - 1)},
      {"bool / int", Value::boolean(true), Value::integer(1)},
      {"null / false", Value::null(), Value::boolean(false)},
      {"text", Value::text("abc"), Value::text("abd")},
      {"text / bytes", Value::text("ab"), Value::bytes({'a', 'b'})},
      {"list item", Value::list({Value::integer(1), Value::integer(2)}),
       Value::list({Value::integer(1), Value::integer(3)})},
      {"list length", Value::list({Value::integer(1)}), Value::list({Value::integer(1), Value::integer(1)})},
      {"nested list item", Value::list({Value::list({Value::real(0.0)})}),
       Value::list({Value::list({Value::real(-0.0)})})},
      {"list / flat", Value::list({Value::integer(1)}), Value::integer(1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    velmox_core::PropertyMaps maps;
    PmsEntries x = pms_shell_entries();
    x.emplace_back("v", row.base);
    PmsEntries y = pms_shell_entries();
    y.emplace_back("v", row.other);
    const PropertyMap a = pms_kept(maps, x);
    const PropertyMap b = pms_kept(maps, y);
    EXPECT_FALSE(b.shares_with(a));
    // Each is still itself: made again, it shares its own block.
    PmsEntries y_again = pms_shell_entries();
    y_again.emplace_back("v", row.other);
    EXPECT_TRUE(maps.make(y_again).shares_with(b));
  }

  velmox_core::PropertyMaps maps;
  PmsEntries renamed = pms_shell_entries();
  renamed.back().first = "dgn.scalf";
  const PropertyMap a = pms_kept(maps, pms_shell_entries());
  EXPECT_FALSE(maps.make(renamed).shares_with(a));
}

// Large maps and heavy values are made on their own, so the table's size
// stays bounded; the map made is still the same as from_entries makes.
TEST(PropertyMapsTable, LargeMapsAreNotKept) {
  struct Row {
    const char* name;
    PmsEntries (*entries)();
  };
  const Row rows[] = {
      {"many entries",
       [] {
         PmsEntries e;
         for (std::size_t i = 0; i <= velmox_core::PropertyMaps::kMaxEntries; ++i) {
           e.emplace_back("k" + std::to_string(i), Value::integer(1));
         }
         return e;
       }},
      {"long text",
       [] {
         PmsEntries e;
         e.emplace_back("t", Value::text(std::string(velmox_core::PropertyMaps::kMaxValueWeight + 1, 't')));
         return e;
       }},
      {"long list",
       [] {
         PmsEntries e;
         e.emplace_back("l", Value::list(pms_m::ValueList(velmox_core::PropertyMaps::kMaxValueWeight, Value())));
         return e;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    velmox_core::PropertyMaps maps;
    PmsEntries first = row.entries();
    PmsEntries second = row.entries();
    PmsEntries third = row.entries();
    const PropertyMap a = maps.make(first);
    const PropertyMap b = maps.make(second);
    const PropertyMap c = maps.make(third);
    EXPECT_FALSE(c.shares_with(b));
    EXPECT_EQ(a, PropertyMap::from_entries(row.entries()));
    EXPECT_EQ(maps.shared(), 0u);
  }
}

// A list nested far deeper than any stack would take is hashed and
// compared without recursion (it is too heavy to keep, so it is made on its
// own) and an empty entry list gives the empty map.
TEST(PropertyMapsTable, DeepListsAndEmptyListsAreMade) {
  Value deep = Value::list({});
  for (int i = 0; i < 100000; ++i) {
    pms_m::ValueList outer;
    outer.push_back(std::move(deep));
    deep = Value::list(std::move(outer));
  }
  velmox_core::PropertyMaps maps;
  PmsEntries e;
  e.emplace_back("deep", std::move(deep));
  const PropertyMap a = maps.make(e);
  EXPECT_EQ(a.size(), 1u);
  PmsEntries none;
  EXPECT_TRUE(maps.make(none).empty());
}

}  // namespace
