#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.h"
#include "core/model_budget.h"
#include "core/property_key.h"

namespace {

namespace pk_m = velmox_core::model;

// A key of `n` bytes whose last byte is `last`, so that keys of one length
// differ at the end, past where an inline key stops.
std::string pk_text(std::size_t n, char last = 'z') {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 23));
  if (n != 0) s.back() = last;
  return s;
}

// Every length around the inline limit and far past it: the key holds the
// same bytes as the string it was made from, in place only up to 15 bytes,
// and copies and moves keep them (a moved-from key is empty).
TEST(PropertyKeyHold, KeepsBytesAcrossTheInlineLimit) {
  struct Row {
    std::string text;
    bool on_heap;
  };
  const Row rows[] = {
      {"", false},
      {"a", false},
      {pk_text(14), false},
      {pk_text(15), false},
      {pk_text(16), true},
      {pk_text(17), true},
      {pk_text(300), true},
      {std::string("a\0b", 3), false},  // an embedded NUL is a byte like any other
      {std::string(20, '\0'), true},
      {"\xff\xfe\x80", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.size());
    const pk_m::PropertyKey key(r.text);
    EXPECT_EQ(key.size(), r.text.size());
    EXPECT_EQ(key.empty(), r.text.empty());
    EXPECT_EQ(std::string_view(key), r.text);
    EXPECT_EQ(std::string(key.data(), key.size()), r.text);
    EXPECT_EQ(key.heap_bytes(), r.on_heap ? r.text.size() : 0u);

    pk_m::PropertyKey copy(key);
    EXPECT_EQ(copy, key);
    if (r.on_heap) {
      EXPECT_NE(copy.data(), key.data());  // a deep copy, not a shared block
    }

    pk_m::PropertyKey moved(std::move(copy));
    EXPECT_EQ(moved.view(), r.text);
    EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from state is part of the contract

    // Assignment over keys of both kinds frees what was held (checked by the
    // sanitizer build) and takes the new bytes.
    pk_m::PropertyKey target(pk_text(40));
    target = key;
    EXPECT_EQ(target.view(), r.text);
    pk_m::PropertyKey short_target("s");
    short_target = std::move(moved);
    EXPECT_EQ(short_target.view(), r.text);
    short_target = short_target;  // NOLINT: self-assignment keeps the bytes
    EXPECT_EQ(short_target.view(), r.text);

    // Made from the other string forms and from two halves.
    EXPECT_EQ(pk_m::PropertyKey(std::string_view(r.text)), r.text);
    const std::size_t half = r.text.size() / 2;
    EXPECT_EQ(pk_m::PropertyKey::concat(std::string_view(r.text).substr(0, half), std::string_view(r.text).substr(half)),
              r.text);

    // Made over bytes that outlive it: a long key points to them, and is
    // otherwise the same key (charged alike); its copies and assignments
    // neither free nor copy the bytes it points to.
    const pk_m::PropertyKey fixed = pk_m::PropertyKey::of_static(r.text);
    EXPECT_EQ(fixed.view(), r.text);
    EXPECT_EQ(fixed, key);
    EXPECT_EQ(fixed.heap_bytes(), key.heap_bytes());
    EXPECT_EQ(fixed.in_place(), !r.on_heap);
    if (r.on_heap) {
      EXPECT_EQ(fixed.data(), r.text.data());
    }
    pk_m::PropertyKey fixed_copy(fixed);
    EXPECT_EQ(fixed_copy, key);
    fixed_copy = pk_m::PropertyKey(pk_text(40));
    fixed_copy = fixed;
    EXPECT_EQ(fixed_copy.view(), r.text);
  }
  EXPECT_EQ(pk_m::PropertyKey("dgn.level_id"), "dgn.level_id");
  EXPECT_EQ(pk_m::PropertyKey(), "");
}

// Comparisons of keys with keys and with every string form agree with
// std::string's, across the inline/heap boundary, with embedded NULs and
// bytes at and above 0x80 (which sort after ASCII).
TEST(PropertyKeyHold, ComparesAndOrdersAsStdString) {
  std::vector<std::string> texts = {"",
                                    "a",
                                    "A",
                                    "dwg.handle",
                                    std::string("a\0", 2),
                                    std::string("a\0b", 3),
                                    std::string("a\0\0", 3),
                                    std::string(1, '\0'),
                                    "ab",
                                    pk_text(14, 'a') + "\xff",
                                    "\x80",
                                    "\xc3\xa9",
                                    pk_text(15, 'a'),
                                    pk_text(15, 'b'),
                                    pk_text(16, 'a'),
                                    pk_text(16, 'b'),
                                    pk_text(15) + std::string(1, '\0'),
                                    pk_text(300, 'a'),
                                    pk_text(300, 'b'),
                                    pk_text(300).substr(0, 299)};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(testing::Message() << a.size() << " vs " << b.size());
      const pk_m::PropertyKey ka(a);
      const pk_m::PropertyKey kb(b);
      const std::strong_ordering want = a <=> b;
      EXPECT_EQ(ka <=> kb, want);
      EXPECT_EQ(ka <=> std::string_view(b), want);
      EXPECT_EQ(ka <=> b, want);
      EXPECT_EQ(std::string_view(a) <=> kb, want);
      EXPECT_EQ(a <=> kb, want);
      EXPECT_EQ(ka == kb, a == b);
      EXPECT_EQ(ka == b, a == b);
      EXPECT_EQ(a == kb, a == b);
      EXPECT_EQ(std::string_view(a) == kb, a == b);
      EXPECT_EQ(ka < kb, a < b);
      EXPECT_EQ(ka != std::string_view(b), a != b);
      // Keys that point to their bytes compare as copied ones, either way.
      const pk_m::PropertyKey sa = pk_m::PropertyKey::of_static(a);
      const pk_m::PropertyKey sb = pk_m::PropertyKey::of_static(b);
      EXPECT_EQ(sa <=> kb, want);
      EXPECT_EQ(ka <=> sb, want);
      EXPECT_EQ(sa <=> sb, want);
      EXPECT_EQ(sa == kb, a == b);
      EXPECT_EQ(ka == sb, a == b);
      EXPECT_EQ(sa == sb, a == b);
    }
  }
  // String literals compare up to their first NUL, as std::string's do.
  EXPECT_TRUE(pk_m::PropertyKey("dwg.eed.ACAD") == "dwg.eed.ACAD");
  EXPECT_TRUE(pk_m::PropertyKey(pk_text(20)) > "a");
  EXPECT_TRUE("b" > pk_m::PropertyKey(pk_text(20)));

  std::vector<pk_m::PropertyKey> keys(texts.begin(), texts.end());
  std::sort(texts.begin(), texts.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_TRUE(std::equal(texts.begin(), texts.end(), keys.begin(), keys.end()));
}

// Maps of long keys: order, lookup, replacement and erasure work as for
// short ones, copies are deep, and the heap blocks of long keys are charged.
TEST(PropertyKeyMap, LongKeysInAMap) {
  const std::string long_a = "dwg.eed." + pk_text(30, 'a');
  const std::string long_b = "dwg.eed." + pk_text(30, 'b');
  const std::string short_key = "dwg.eed.ACAD";
  const std::string at_limit = pk_text(15);

  pk_m::PropertyMap map;
  map.set(long_b, pk_m::Value::integer(1));
  map.set(short_key, pk_m::Value::integer(2));
  map.set(long_a, pk_m::Value::integer(3));
  map.set(at_limit, pk_m::Value::integer(4));
  map.set(long_b, pk_m::Value::integer(5));  // replaces

  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.emplace_back(k);
  std::vector<std::string> want = {long_a, long_b, short_key, at_limit};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(keys, want);
  ASSERT_NE(map.find(long_b), nullptr);
  EXPECT_EQ(*map.find(long_b), pk_m::Value::integer(5));
  EXPECT_EQ(map.find(long_b.substr(0, 16)), nullptr);

  const pk_m::PropertyMap copy = map;
  EXPECT_EQ(copy, map);
  EXPECT_TRUE(map.erase(long_a));
  EXPECT_FALSE(map.erase(long_a));
  EXPECT_NE(copy, map);
  EXPECT_EQ(*copy.find(long_a), pk_m::Value::integer(3));

  // Built once from entries, with a long key repeated: the last one wins.
  std::vector<pk_m::PropertyMap::Entry> entries;
  entries.emplace_back(long_a, pk_m::Value::integer(1));
  entries.emplace_back(short_key, pk_m::Value::integer(2));
  entries.emplace_back(long_a, pk_m::Value::integer(3));
  const pk_m::PropertyMap built = pk_m::PropertyMap::from_entries(std::move(entries));
  EXPECT_EQ(built.size(), 2u);
  EXPECT_EQ(*built.find(long_a), pk_m::Value::integer(3));

  // Only keys past 15 bytes add their heap block to the cost.
  EXPECT_EQ(velmox_core::property_cost(copy),
            4 * sizeof(pk_m::PropertyMap::Entry) + long_a.size() + long_b.size());
  EXPECT_EQ(velmox_core::property_cost(built), 2 * sizeof(pk_m::PropertyMap::Entry) + long_a.size());
}

}  // namespace
