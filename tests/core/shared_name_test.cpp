// Shared names (an entity's layer) and the cache readers make them with;
// the eight-byte lineweight.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/model_budget.h"
#include "core/name_cache.h"
#include "core/shared_name.h"

namespace {

namespace sn_m = velmox_core::model;
using sn_m::SharedName;

// Copies and copy-assignments share the block; a name made again from the
// same text does not. Moves hand the block over and leave none behind.
TEST(SharedNameHold, CopiesShareOneBlockAndMovesHandItOver) {
  const SharedName a = "Walls";
  const SharedName copied(a);
  SharedName assigned = "other";
  assigned = a;
  const SharedName again = "Walls";
  EXPECT_TRUE(copied.shares_with(a));
  EXPECT_TRUE(assigned.shares_with(a));
  EXPECT_EQ((*copied).data(), (*a).data());
  EXPECT_FALSE(again.shares_with(a));
  EXPECT_EQ(again, a);

  SharedName from = a;
  SharedName to(std::move(from));
  EXPECT_TRUE(to.shares_with(a));
  EXPECT_FALSE(from.has_value());  // NOLINT: the moved-from state is part of the contract
  SharedName target = "x";
  target = std::move(to);
  EXPECT_TRUE(target.shares_with(a));
  EXPECT_FALSE(to.has_value());  // NOLINT

  // The block lives as long as its last owner, whichever that is.
  SharedName survivor;
  {
    SharedName first = std::string(40, 'q');
    survivor = first;
  }
  EXPECT_EQ(*survivor, std::string(40, 'q'));
}

// Every way a name is set, read back through the optional-like interface.
TEST(SharedNameHold, IsSetFromEachTextKindAndReadsAsAnOptional) {
  const std::string s = "from string";
  const std::optional<std::string> some = "from optional";
  const std::optional<std::string> none;
  struct Row {
    const char* what;
    SharedName name;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"literal", "lit", "lit"},
      {"string", s, s},
      {"view", std::string_view("view!").substr(0, 4), "view"},
      {"empty text", "", ""},
      {"embedded NUL", std::string_view("a\0b", 3), std::string("a\0b", 3)},
      {"optional with text", some, some},
      {"empty optional", none, std::nullopt},
      {"nullopt", std::nullopt, std::nullopt},
      {"default", SharedName(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.name.has_value(), row.want.has_value());
    EXPECT_EQ(static_cast<bool>(row.name), row.want.has_value());
    EXPECT_EQ(row.name.value_or("-"), row.want.value_or("-"));
    EXPECT_EQ(row.name.view(), row.want.value_or(""));
    EXPECT_EQ(row.name.heap_bytes(), row.want ? SharedName::block_bytes(row.want->size()) : 0u);
    if (row.want) {
      EXPECT_EQ(*row.name, *row.want);
      EXPECT_EQ(row.name.value(), *row.want);
      EXPECT_EQ(row.name.as_optional(), std::optional<std::string_view>(*row.want));
    } else {
      EXPECT_THROW((void)row.name.value(), std::bad_optional_access);
      EXPECT_EQ(row.name.as_optional(), std::nullopt);
    }
  }

  SharedName n = "set";
  n = std::nullopt;
  EXPECT_FALSE(n);
  n = std::string("again");
  EXPECT_EQ(n, "again");
  n.reset();
  EXPECT_EQ(n, std::nullopt);
}

// Comparison follows std::optional<std::string>: none equals only none, a
// name equals a text of the same bytes (not a prefix, not the empty text).
TEST(SharedNameCompare, AgreesWithOptionalStringOnEveryPair) {
  const std::optional<std::string> texts[] = {
      std::nullopt, "", "a", "ab", "b", std::string("a\0", 2), "Level 1", "level 1",
  };
  for (const auto& x : texts) {
    for (const auto& y : texts) {
      SCOPED_TRACE(x.value_or("<none>") + " vs " + y.value_or("<none>"));
      const bool want = x == y;
      const SharedName a = x;
      const SharedName b = y;
      EXPECT_EQ(a == b, want);
      EXPECT_EQ(a != b, !want);
      EXPECT_EQ(a == y, want);
      EXPECT_EQ(y == a, want);
      if (y) {
        EXPECT_EQ(a == *y, want);
        EXPECT_EQ(a == std::string_view(*y), want);
        EXPECT_EQ(*y == a, want);
      } else {
        EXPECT_EQ(a == std::nullopt, want);
        EXPECT_EQ(std::nullopt == a, want);
      }
    }
  }
  EXPECT_TRUE(SharedName("abc") == "abc");
  EXPECT_FALSE(SharedName("abc") == "ab");
  EXPECT_FALSE(SharedName() == "");
}

TEST(SharedNameCompare, PrintsQuotedOrNullopt) {
  std::ostringstream out;
  out << SharedName("L1") << ' ' << SharedName();
  EXPECT_EQ(out.str(), "\"L1\" nullopt");
}

// Owners on several threads copy and drop one name at once: the count
// stays right, so the block outlives them all and is freed once (the
// sanitizer build reports a double free or a use after free).
TEST(SharedNameHold, CountsOwnersAcrossThreads) {
  const SharedName shared = std::string(64, 'm');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      std::vector<SharedName> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(shared);
        if (held.size() == 64) held.clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*shared, std::string(64, 'm'));
}

// ---- the cache ----

// Equal texts give one block, however they alternate; each new text is
// charged once, when it is made, and a repeat costs nothing.
TEST(NameCacheShare, OneBlockPerDistinctTextChargedOnce) {
  velmox_core::ModelBudget budget(0, 8);
  velmox_core::NameCache cache;
  const char* sequence[] = {"A", "A", "B", "A", "C", "B", "B", "A", "", ""};
  std::vector<SharedName> got;
  for (const char* text : sequence) {
    auto name = cache.get(text, &budget);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, text);
    got.push_back(std::move(*name));
  }
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(budget.spent(), 3 * velmox_core::NameCache::cost_of(1) + velmox_core::NameCache::cost_of(0));
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (std::size_t j = 0; j < got.size(); ++j) {
      EXPECT_EQ(got[i].shares_with(got[j]), std::string_view(sequence[i]) == sequence[j]) << i << ' ' << j;
    }
  }
}

// A new name that does not fit makes nothing and fails with the budget's
// error; names made before are still handed out without a charge.
TEST(NameCacheShare, RefusesANewNameOverTheBudgetButKeepsTheKnownOnes) {
  velmox_core::ModelBudget budget(0, 8);
  ASSERT_TRUE(budget.charge(budget.limit() - velmox_core::NameCache::cost_of(5)));
  velmox_core::NameCache cache;
  auto first = cache.get("Walls", &budget);
  ASSERT_TRUE(first);
  EXPECT_EQ(budget.remaining(), 0u);
  auto refused = cache.get("Doors", &budget);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("more objects than 0 bytes of input can hold"), std::string::npos)
      << refused.error().display();
  EXPECT_EQ(cache.size(), 1u);
  auto known = cache.get("Walls", &budget);
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->shares_with(*first));
}

// ---- lineweight ----

TEST(LineweightBits, EveryKindRoundTripsAndOnlyMillimetresHaveAWidth) {
  using K = sn_m::Lineweight::Kind;
  struct Row {
    sn_m::Lineweight w;
    K kind;
  };
  const Row rows[] = {
      {sn_m::Lineweight(), K::ByLayer},
      {sn_m::Lineweight::by_layer(), K::ByLayer},
      {sn_m::Lineweight::by_block(), K::ByBlock},
      {sn_m::Lineweight::default_width(), K::Default},
      {sn_m::Lineweight::millimeters(0.25), K::Millimeters},
      {sn_m::Lineweight::of(K::ByLayer), K::ByLayer},
      {sn_m::Lineweight::of(K::ByBlock), K::ByBlock},
      {sn_m::Lineweight::of(K::Default), K::Default},
      {sn_m::Lineweight::of(K::Millimeters), K::Millimeters},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    EXPECT_EQ(row.w.kind(), row.kind);
    if (row.kind != K::Millimeters) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(row.w.mm()), 0u);
    }
    for (const Row& other : rows) {
      EXPECT_EQ(row.w == other.w, row.kind == other.kind && row.w.mm() == other.w.mm());
    }
  }
  EXPECT_NE(sn_m::Lineweight::by_layer(), sn_m::Lineweight::millimeters(0.0));
  EXPECT_NE(sn_m::Lineweight::default_width(), sn_m::Lineweight::millimeters(0.0));
  EXPECT_EQ(sn_m::Lineweight::of(K::Millimeters), sn_m::Lineweight::millimeters(0.0));
}

// Every width comes back with its own bits: zero of either sign, the
// smallest subnormal, the extremes, infinities, NaNs - even a NaN with the
// very bits that mark a kind stays a width (a NaN one).
TEST(LineweightBits, KeepsEveryMillimetreValueExactly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double widths[] = {
      0.0,
      -0.0,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(),
      1e-300,
      0.05,
      0.35,
      2.11,
      1e300,
      std::numeric_limits<double>::max(),
      -1.0,
      -std::numeric_limits<double>::max(),
      kInf,
      -kInf,
  };
  for (const double w : widths) {
    SCOPED_TRACE(w);
    const auto lw = sn_m::Lineweight::millimeters(w);
    EXPECT_EQ(lw.kind(), sn_m::Lineweight::Kind::Millimeters);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(lw.mm()), std::bit_cast<std::uint64_t>(w));
    EXPECT_EQ(lw, sn_m::Lineweight::millimeters(w));
  }
  EXPECT_EQ(sn_m::Lineweight::millimeters(0.0), sn_m::Lineweight::millimeters(-0.0));

  // NaN widths, including the bit patterns next to and on the kind marks.
  const std::uint64_t nans[] = {
      0x7FF8'0000'0000'0000, 0xFFF8'0000'0000'0000, 0x7FF0'0000'0000'0001, 0x7FFC'1DFF'FFFF'FFFF,
      0x7FFC'1E00'0000'0000, 0x7FFC'1E00'0000'0001, 0x7FFC'1E00'0000'0002, 0x7FFC'1E00'0000'0003,
  };
  for (const std::uint64_t bits : nans) {
    SCOPED_TRACE(bits);
    const auto lw = sn_m::Lineweight::millimeters(std::bit_cast<double>(bits));
    EXPECT_EQ(lw.kind(), sn_m::Lineweight::Kind::Millimeters);
    EXPECT_TRUE(std::isnan(lw.mm()));
    EXPECT_NE(lw, lw);  // a NaN width equals nothing, as the double does
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(sn_m::Lineweight::millimeters(std::bit_cast<double>(
                                             std::uint64_t{0x7FF0'0000'0000'0001}))
                                             .mm()),
            0x7FF0'0000'0000'0001u);
}

TEST(EntityLayout, HoldsLayerAndLineweightInOneWordEach) {
  EXPECT_EQ(sizeof(sn_m::Entity::layer), 8u);
  EXPECT_EQ(sizeof(sn_m::Entity::lineweight), 8u);
  EXPECT_LE(sizeof(sn_m::Entity), 152u);
  // Copies of an entity share its layer.
  sn_m::Entity e;
  e.layer = "L";
  const sn_m::Entity copy = e;
  EXPECT_TRUE(copy.layer.shares_with(e.layer));
}

}  // namespace
