#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/jsonform/writer.h"
#include "core/model.h"
#include "core/options.h"
#include "core/property_maps.h"

namespace {

using namespace velmox_core;
namespace m = velmox_core::model;

TEST(Units, MetersPerUnit) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const double sub = std::numeric_limits<double>::denorm_min();
  struct Row {
    m::LengthUnit unit;
    std::optional<double> override_value;
    std::optional<double> want;
  };
  const Row rows[] = {
      {m::LengthUnit::Custom, std::nullopt, std::nullopt},
      {m::LengthUnit::Unitless, std::nullopt, std::nullopt},
      {m::LengthUnit::Unitless, 0.5, 0.5},
      {m::LengthUnit::Meter, -1.0, 1.0},
      {m::LengthUnit::Meter, 0.0, 1.0},
      {m::LengthUnit::Meter, nan, 1.0},
      {m::LengthUnit::Meter, inf, 1.0},
      {m::LengthUnit::Inch, sub, sub},
      {m::LengthUnit::Parsec, std::nullopt, 30856775814913672.0},
      {m::LengthUnit::UsSurveyFoot, std::nullopt, 0.3048006096012192},
      {m::LengthUnit::Millimeter, std::nullopt, 0.001},
      {m::LengthUnit::AstronomicalUnit, std::nullopt, 149597870700.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(m::name_of(r.unit)));
    auto got = m::meters_per_unit(m::Units{r.unit, r.override_value});
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *r.want);
    }
  }
  EXPECT_EQ(m::meters_per_unit(m::Units{m::LengthUnit::Parsec, {}}), 3.085677581491367e16);
}

TEST(PropertyMap, IteratesInByteOrderAndKeepsOneEntryPerKey) {
  m::PropertyMap p;
  for (const char* k : {"b", "a", "B", "dxf.b", "dxf.a.b", "dxf.a"}) p.set(k, m::Value::null());
  std::vector<std::string> keys;
  for (const auto& [k, v] : p) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "dxf.a", "dxf.a.b", "dxf.b"}));
  p.set("a", m::Value::integer(2));
  EXPECT_EQ(p.size(), 6u);
  EXPECT_EQ(*p.find("a"), m::Value::integer(2));
  // Bytes at and above 0x80 sort after ASCII.
  p.set("\xc3\xa9", m::Value::null());
  EXPECT_EQ(p.entries().back().first, "\xc3\xa9");
}

// Built once from entries in any order, a map equals the one built by
// setting each entry in turn: the last value of a key wins.
TEST(PropertyMap, FromEntriesMatchesSettingEachInTurn) {
  std::vector<m::PropertyMap::Entry> entries;
  m::PropertyMap one_by_one;
  for (int i = 0; i < 500; ++i) {
    std::string key = "k" + std::to_string((i * 7919) % 97);
    entries.emplace_back(key, m::Value::integer(i));
    one_by_one.set(key, m::Value::integer(i));
  }
  const m::PropertyMap built = m::PropertyMap::from_entries(entries);
  EXPECT_EQ(built, one_by_one);
  EXPECT_EQ(built.size(), 97u);

  // Lists short and long (sorted by insertion or by merging) kept by the
  // caller and reused, with keys repeated: the same map as set in turn.
  std::vector<m::PropertyMap::Entry> kept;
  for (const int n : {0, 1, 2, 5, 31, 32, 33, 40}) {
    SCOPED_TRACE(n);
    kept.clear();
    m::PropertyMap expected;
    for (int i = 0; i < n; ++i) {
      std::string key = "k" + std::to_string((i * 7) % 11);
      kept.emplace_back(key, m::Value::integer(i));
      expected.set(key, m::Value::integer(i));
    }
    EXPECT_EQ(m::PropertyMap::from_entries_in(kept), expected);
  }

  m::PropertyMap merged;
  merged.set("b", m::Value::integer(1));
  merged.set("z", m::Value::integer(1));
  merged.set_all({{"z", m::Value::integer(2)}, {"a", m::Value::integer(3)}, {"a", m::Value::integer(4)}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : merged) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "z"}));
  EXPECT_EQ(*merged.find("a"), m::Value::integer(4));
  EXPECT_EQ(*merged.find("z"), m::Value::integer(2));
}

m::Entity point(double x) {
  m::Entity e;
  e.kind = m::Point{{x, 0, 0}};
  return e;
}

// Each kind reads back through its own accessor only; copies are deep and a
// moved-from value is null, whatever the kind.
TEST(Value, EachKindReadsThroughItsOwnAccessorAndCopiesDeep) {
  struct Row {
    m::Value value;
    std::size_t index;
    std::string seen;  // what visit saw
  };
  const std::vector<Row> rows = {
      {m::Value::null(), m::Value::kNull, "null"},
      {m::Value::boolean(true), m::Value::kBool, "bool 1"},
      {m::Value::integer(-(std::int64_t{1} << 62)), m::Value::kInt, "int -4611686018427387904"},
      {m::Value::real(-0.5), m::Value::kFloat, "real -0.5"},
      {m::Value::text(std::string(100, 'x')), m::Value::kText, "text 100"},
      {m::Value::shared_text(std::string(40, 's')), m::Value::kText, "text 40"},
      {m::Value::list({m::Value::integer(1), m::Value::text("a")}), m::Value::kList, "list 2"},
      {m::Value::bytes({0, 255, 7}), m::Value::kBytes, "bytes 3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seen);
    const m::Value& v = r.value;
    EXPECT_EQ(v.index(), r.index);
    EXPECT_EQ(v.is_null(), r.index == m::Value::kNull);
    EXPECT_EQ(v.if_bool().has_value(), r.index == m::Value::kBool);
    EXPECT_EQ(v.if_int().has_value(), r.index == m::Value::kInt);
    EXPECT_EQ(v.if_real().has_value(), r.index == m::Value::kFloat);
    EXPECT_EQ(v.if_text().has_value(), r.index == m::Value::kText);
    EXPECT_EQ(v.if_list() != nullptr, r.index == m::Value::kList);
    EXPECT_EQ(v.if_bytes() != nullptr, r.index == m::Value::kBytes);
    const std::string seen = v.visit([](const auto& x) -> std::string {
      using T = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<T, std::monostate>) return "null";
      else if constexpr (std::is_same_v<T, bool>) return "bool " + std::to_string(x);
      else if constexpr (std::is_same_v<T, std::int64_t>) return "int " + std::to_string(x);
      else if constexpr (std::is_same_v<T, double>) return "real " + std::to_string(x).substr(0, 4);
      else if constexpr (std::is_same_v<T, std::string_view>) return "text " + std::to_string(x.size());
      else if constexpr (std::is_same_v<T, m::ValueList>) return "list " + std::to_string(x.size());
      else return "bytes " + std::to_string(x.size());
    });
    EXPECT_EQ(seen, r.seen);

    // A copy equals the original and shares nothing with it.
    m::Value copy = v;
    EXPECT_EQ(copy, v);
    if (auto* t = copy.if_text()) t->push_back('y');
    if (auto* l = copy.if_list()) (*l)[0] = m::Value::integer(2);
    if (auto* b = copy.if_bytes()) (*b)[0] = 1;
    EXPECT_EQ(copy == v, r.index < m::Value::kText);
    // Assigning over a value of another kind, then moving it away.
    m::Value target = m::Value::list({m::Value::text("old")});
    target = copy;
    EXPECT_EQ(target, copy);
    m::Value moved = std::move(target);
    EXPECT_EQ(moved, copy);
    EXPECT_TRUE(target.is_null());  // NOLINT: a moved-from value is null
  }
}

// Every integer reads back exactly, in place up to 48 bits signed and in a
// heap block beyond; the edges on both sides of each boundary.
TEST(Value, IntegersRoundTripAtAndPastTheInPlaceRange) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kEdge = std::int64_t{1} << 47;
  struct Row {
    std::int64_t i;
    bool boxed;
  };
  const Row rows[] = {
      {0, false},         {1, false},          {-1, false},       {kEdge - 1, false}, {-kEdge, false},
      {kEdge, true},      {-kEdge - 1, true},  {kEdge * 2, true}, {-kEdge * 2, true}, {kMax, true},
      {kMin, true},       {kMin + 1, true},    {kMax - 1, true},  {0x7ff8'0000'0000'0000, true},
      {-0x7ff8'0000'0000'0000 - 1, true},      {0xffff'ffff, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.i);
    const m::Value v = m::Value::integer(r.i);
    EXPECT_EQ(v.index(), m::Value::kInt);
    EXPECT_EQ(v.is_boxed_int(), r.boxed);
    EXPECT_EQ(v.as_int(), r.i);
    EXPECT_EQ(v.if_int(), std::optional<std::int64_t>(r.i));
    EXPECT_FALSE(v.if_real());
    EXPECT_FALSE(v.if_bool());
    EXPECT_EQ(v.visit([](auto x) -> std::int64_t {
      if constexpr (std::is_same_v<decltype(x), std::int64_t>) return x;
      return 0;
    }),
              r.i);
    // Copies own their own block: the original dies first.
    auto original = std::make_unique<m::Value>(v);
    m::Value copy = *original;
    m::Value assigned = m::Value::text("x");
    assigned = *original;
    original.reset();
    EXPECT_EQ(copy.as_int(), r.i);
    EXPECT_EQ(assigned.as_int(), r.i);
    // Equal by number only: neighbours and the same number as a real differ.
    EXPECT_EQ(copy, m::Value::integer(r.i));
    if (r.i != kMax) {
      EXPECT_NE(copy, m::Value::integer(r.i + 1));
    }
    if (r.i != kMin) {
      EXPECT_NE(copy, m::Value::integer(r.i - 1));
    }
    EXPECT_NE(copy, m::Value::real(static_cast<double>(r.i)));
    m::Value moved = std::move(copy);
    EXPECT_EQ(moved.as_int(), r.i);
    EXPECT_TRUE(copy.is_null());  // NOLINT: a moved-from value is null
  }
}

// Every double but a NaN is held with its exact bits; a NaN stays a NaN of
// its sign, and the bits of every NaN a reader or the platform makes are kept.
TEST(Value, DoublesKeepTheirBits) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    std::uint64_t bits;
    std::uint64_t held;  // the bits read back
  };
  const Row rows[] = {
      {0x0000'0000'0000'0000, 0x0000'0000'0000'0000},  // 0.0
      {0x8000'0000'0000'0000, 0x8000'0000'0000'0000},  // -0.0
      {std::bit_cast<std::uint64_t>(kInf), std::bit_cast<std::uint64_t>(kInf)},
      {std::bit_cast<std::uint64_t>(-kInf), std::bit_cast<std::uint64_t>(-kInf)},
      {0x0000'0000'0000'0001, 0x0000'0000'0000'0001},  // smallest denormal
      {0x800f'ffff'ffff'ffff, 0x800f'ffff'ffff'ffff},  // largest negative denormal
      {0x7fef'ffff'ffff'ffff, 0x7fef'ffff'ffff'ffff},  // largest finite
      {0xffef'ffff'ffff'ffff, 0xffef'ffff'ffff'ffff},  // lowest finite
      {std::bit_cast<std::uint64_t>(1.0 / 3), std::bit_cast<std::uint64_t>(1.0 / 3)},
      // NaNs: positive ones of any payload, signalling too, and the negative
      // quiet NaN that x86 makes of 0/0 are held as they are.
      {0x7ff8'0000'0000'0000, 0x7ff8'0000'0000'0000},
      {0x7ff0'0000'0000'0001, 0x7ff0'0000'0000'0001},
      {0x7fff'ffff'ffff'ffff, 0x7fff'ffff'ffff'ffff},
      {0xfff8'0000'0000'0000, 0xfff8'0000'0000'0000},
      {0xfff0'0000'0000'0001, 0xfff0'0000'0000'0001},
      {0xfff8'ffff'ffff'ffff, 0xfff8'ffff'ffff'ffff},
      // Negative NaNs in the words of the other kinds: the negative quiet NaN.
      {0xfff9'0000'0000'0000, 0xfff8'0000'0000'0000},
      {0xfffa'0000'0000'0001, 0xfff8'0000'0000'0000},
      {0xfffd'1234'5678'9abc, 0xfff8'0000'0000'0000},
      {0xffff'ffff'ffff'ffff, 0xfff8'0000'0000'0000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.bits);
    const double d = std::bit_cast<double>(r.bits);
    const m::Value v = m::Value::real(d);
    EXPECT_EQ(v.index(), m::Value::kFloat);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_real()), r.held);
    ASSERT_TRUE(v.if_real());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v.if_real()), r.held);
    EXPECT_FALSE(v.if_int());
    EXPECT_FALSE(v.if_text());
    const double seen = v.visit([](auto x) -> double {
      if constexpr (std::is_same_v<decltype(x), double>) return x;
      return 0.5;
    });
    EXPECT_EQ(std::bit_cast<std::uint64_t>(seen), r.held);
    const m::Value copy = v;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(copy.as_real()), r.held);
    // IEEE equality: a NaN equals nothing, -0.0 equals 0.0.
    EXPECT_EQ(copy == v, !std::isnan(d));
  }
  EXPECT_EQ(m::Value::real(-0.0), m::Value::real(0.0));
}

// Texts, byte strings and lists of any length come back whole, through
// copies, moves and assignments over values of every other kind.
TEST(Value, OwnedKindsSurviveCopiesMovesAndAssignmentOverAnyKind) {
  const std::string long_text(100000, 'q');
  std::vector<std::uint8_t> long_bytes(70000);
  for (std::size_t i = 0; i < long_bytes.size(); ++i) long_bytes[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<m::Value> samples = {
      m::Value::null(),
      m::Value::boolean(false),
      m::Value::boolean(true),
      m::Value::integer(-3),
      m::Value::integer(std::numeric_limits<std::int64_t>::min()),
      m::Value::real(std::numeric_limits<double>::denorm_min()),
      m::Value::text(""),
      m::Value::text("kurz"),
      m::Value::text(long_text),
      m::Value::bytes({}),
      m::Value::bytes(long_bytes),
      m::Value::list({}),
      m::Value::list({m::Value::integer(std::int64_t{1} << 60), m::Value::text(long_text),
                      m::Value::list({m::Value::real(-0.0), m::Value::bytes({1}), m::Value::null()})}),
      m::Value::shared_text("geteilt"),
      m::Value::list({m::Value::shared_text(long_text + "!")}),
  };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t j = 0; j < samples.size(); ++j) {
      SCOPED_TRACE(testing::Message() << i << " over " << j);
      EXPECT_EQ(samples[i] == samples[j], i == j);
      m::Value target = samples[j];
      target = samples[i];
      EXPECT_EQ(target, samples[i]);
      EXPECT_EQ(target.index(), samples[i].index());
      m::Value other = samples[j];
      other = std::move(target);
      EXPECT_EQ(other, samples[i]);
      EXPECT_TRUE(target.is_null());  // NOLINT: a moved-from value is null
      target = other;  // into a moved-from value
      EXPECT_EQ(target, samples[i]);
    }
  }
  EXPECT_EQ(samples[8].as_text(), long_text);
  EXPECT_EQ(samples[10].as_bytes(), long_bytes);
  EXPECT_FALSE(samples[1].as_bool());
  EXPECT_EQ(samples[2].if_bool(), std::optional<bool>(true));
  EXPECT_EQ(samples[1].if_bool(), std::optional<bool>(false));
  EXPECT_FALSE(samples[3].if_bool());
  static_assert(sizeof(m::Value) == 8);
  static_assert(sizeof(m::PropertyMap::Entry) == 24);
}

// Copies of a shared text hold its one block, within lists too, on any
// thread; changing one copy gives it a text of its own and leaves the rest.
TEST(Value, SharedTextIsOneBlockForEveryCopyUntilOneChanges) {
  const m::Value a = m::Value::shared_text("WallSurface");
  m::Value b = a;
  m::Value c = m::Value::integer(1);
  c = b;
  const m::Value in_list = m::Value::list({a, m::Value::list({b})});
  const m::Value list_copy = in_list;
  const char* block = a.as_text().data();
  const m::Value* copies[] = {&b, &c, &list_copy.as_list()[0], &list_copy.as_list()[1].as_list()[0]};
  for (const m::Value* v : copies) {
    EXPECT_TRUE(v->is_shared_text());
    EXPECT_EQ(v->as_text().data(), block);
    EXPECT_EQ(*v, m::Value::text("WallSurface"));
  }
  EXPECT_FALSE(m::Value::text("WallSurface").is_shared_text());

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&a] {
      for (int i = 0; i < 10000; ++i) {
        m::Value copy = a;
        EXPECT_EQ(copy.as_text().size(), 11u);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  b.as_text() += "s";
  EXPECT_FALSE(b.is_shared_text());
  EXPECT_EQ(b, m::Value::text("WallSurfaces"));
  EXPECT_EQ(a.as_text(), "WallSurface");
  EXPECT_EQ(std::as_const(c).as_text().data(), block);  // reading does not unshare
  if (std::string* t = c.if_text()) t->clear();
  EXPECT_EQ(c, m::Value::text(""));
  EXPECT_EQ(list_copy.as_list()[0].as_text().data(), block);
  m::Value moved = std::move(b);
  EXPECT_TRUE(b.is_null());  // NOLINT: a moved-from value is null
  EXPECT_EQ(moved.as_text(), "WallSurfaces");
}

// A list standing alone holds one item in place, more in a buffer: each
// size on either side of that edge keeps its items, in order, through
// growth, copies, moves and assignment, and a moved-from list is empty.
TEST(ValueList, ItemsSurviveGrowthCopiesAndMovesOnBothSidesOfTheInPlaceRoom) {
  // Texts own a block each, so a lost or doubly freed item shows.
  auto item = [](std::size_t i) { return m::Value::text("item " + std::to_string(i)); };
  auto expect_items = [&](const m::ValueList& l, std::size_t n) {
    ASSERT_EQ(l.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(l[i], item(i)) << i;
  };
  for (std::size_t n : {0, 1, 3, 4, 5, 8, 9, 100}) {
    SCOPED_TRACE(n);
    m::ValueList l;
    for (std::size_t i = 0; i < n; ++i) l.push_back(item(i));
    expect_items(l, n);
    EXPECT_EQ(l.on_heap(), n > m::ValueList::kInline);

    m::ValueList copy(l);
    expect_items(copy, n);
    if (n != 0) {
      EXPECT_NE(&copy[0].as_text(), &l[0].as_text());
    }

    m::ValueList moved(std::move(copy));
    expect_items(moved, n);
    EXPECT_TRUE(copy.empty());
    copy.push_back(item(0));  // a moved-from list is usable
    expect_items(copy, 1);

    // Assignment over a list of the other kind of room.
    m::ValueList other;
    for (std::size_t i = 0; i < 6 - std::min<std::size_t>(n, 6); ++i) other.push_back(item(7));
    other = moved;
    expect_items(other, n);
    other = std::move(moved);
    expect_items(other, n);
    EXPECT_TRUE(moved.empty());

    // As a value's list: made from the list, copied deep, compared.
    const m::Value v = m::Value::list(std::move(other));
    expect_items(v.as_list(), n);
    const m::Value w = v;
    EXPECT_EQ(w, v);
    expect_items(w.as_list(), n);
  }
}

// Every way a list value holds its items: a box with room for exactly them,
// one grown past that room into a buffer, a long list that kept the buffer
// it was built in. Each reads and compares as the same list, copies into a
// box of exactly its items, moves in and out of standalone lists, and a
// change through a copy, or nested in another list, stays there.
TEST(ValueList, EveryWayOfHoldingItemsReadsCopiesAndChangesAlike) {
  // Texts own a block each, so a lost or doubly freed item shows.
  auto item = [](std::size_t i) { return m::Value::text("item number " + std::to_string(i)); };
  auto built = [&](std::size_t n) {
    m::ValueList l;
    for (std::size_t i = 0; i < n; ++i) l.push_back(item(i));
    return l;
  };
  auto expect_items = [&](const m::ValueList& l, std::size_t n) {
    ASSERT_EQ(l.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(l[i], item(i)) << i;
  };
  const std::size_t header = 8;
  auto exact = [&](std::size_t n) { return header + n * sizeof(m::Value); };
  struct Case {
    const char* name;
    std::size_t n;
    m::Value v;
    std::size_t held;  // bytes of the box and its buffer
  };
  std::vector<Case> cases;
  for (std::size_t n : {1, 2, 5, 63, 65, 200}) {
    // Pushed one by one, the standalone list has slack: the box has none.
    cases.push_back({"from a grown standalone list", n, m::Value::list(built(n)), exact(n)});
  }
  {
    m::ValueList sized;
    sized.reserve(64);
    for (std::size_t i = 0; i < 64; ++i) sized.push_back(item(i));
    cases.push_back({"built to its size, long", 64, m::Value::list(std::move(sized)), 16 + exact(64) - header});
  }
  cases.push_back({"from items", 3, m::Value::list({item(0), item(1), item(2)}), exact(3)});
  {
    std::vector<m::Value> items{item(0), item(1), item(2), item(3), item(4)};
    cases.push_back({"moved from a span", 5, m::Value::list_moved(items), exact(5)});
    for (const m::Value& left : items) EXPECT_TRUE(left.is_null());
  }
  {
    m::Value grown = m::Value::list({item(0), item(1)});
    grown.as_list().push_back(item(2));  // past its room of two
    cases.push_back({"grown past its room", 3, std::move(grown), 16 + 4 * sizeof(m::Value)});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.n));
    const m::Value& v = c.v;
    expect_items(v.as_list(), c.n);
    EXPECT_EQ(v.list_box_bytes(), c.held);
    const m::Value reference = m::Value::list(built(c.n));
    EXPECT_EQ(v, reference);

    m::Value copy = v;
    EXPECT_EQ(copy, v);
    EXPECT_EQ(copy.list_box_bytes(), exact(c.n));
    EXPECT_NE(std::as_const(copy).as_list()[0].as_text().data(), v.as_list()[0].as_text().data());
    copy.as_list()[0] = m::Value::integer(7);
    copy.as_list().push_back(item(99));  // past the copy's room
    EXPECT_EQ(copy.as_list().size(), c.n + 1);
    EXPECT_EQ(copy.as_list()[0], m::Value::integer(7));
    EXPECT_NE(copy, v);
    expect_items(v.as_list(), c.n);

    // Nested: the copy of the outer list is deep, and a change to an inner
    // list of the copy stays there.
    m::Value outer = m::Value::list({v, m::Value::list({v})});
    const m::Value outer_copy = outer;
    EXPECT_EQ(outer_copy, outer);
    outer.as_list()[1].as_list()[0].as_list().pop_back();
    EXPECT_NE(outer_copy, outer);
    expect_items(outer_copy.as_list()[1].as_list()[0].as_list(), c.n);

    // Out of the box into a standalone list and back: the items move, the
    // box is left empty and usable.
    m::Value source = v;
    m::ValueList out(std::move(source.as_list()));
    expect_items(out, c.n);
    EXPECT_TRUE(source.as_list().empty());
    source.as_list().push_back(item(0));
    expect_items(source.as_list(), 1);
    source.as_list() = std::move(out);
    expect_items(source.as_list(), c.n);
    EXPECT_EQ(source, v);
    source.as_list() = built(1);
    expect_items(source.as_list(), 1);
  }
}

// A one-item list of a small integer, of the empty text or of the empty
// list points into a table every value shares, however it is made; its
// neighbours outside the range, and other one-item lists, have boxes. Shared or boxed, equal items compare equal;
// a change through a copy gives that copy a box and leaves the rest.
TEST(ValueList, OneItemListsOfSmallIntegersAndEmptiesShareATable) {
  auto boxed_one = [](m::Value item) {
    m::Value v = m::Value::list({item, item});
    v.as_list().pop_back();  // a box of its own, holding one item
    return v;
  };
  struct Case {
    m::Value item;
    bool shared;
  };
  const Case cases[] = {
      {m::Value::integer(0), true},          {m::Value::integer(m::Value::kSharedIntMin), true},
      {m::Value::integer(m::Value::kSharedIntMax), true}, {m::Value::integer(m::Value::kSharedIntMin - 1), false},
      {m::Value::integer(m::Value::kSharedIntMax + 1), false}, {m::Value::integer(std::int64_t{1} << 60), false},
      {m::Value::real(5.0), false},           {m::Value::text("5"), false},
      {m::Value::boolean(true), false},       {m::Value::text(""), true},
      {m::Value::list({}), true},             {m::Value::list({m::Value::integer(0)}), false},
      {m::Value::list({m::Value::text("")}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    std::vector<m::Value> items{c.item};
    m::ValueList standalone;
    standalone.push_back(c.item);
    const m::Value made[] = {m::Value::list({c.item}), m::Value::list(std::move(standalone)),
                             m::Value::list_moved(items)};
    const m::Value boxed = boxed_one(c.item);
    EXPECT_FALSE(boxed.is_shared_list());
    for (const m::Value& v : made) {
      EXPECT_EQ(v.is_shared_list(), c.shared);
      EXPECT_EQ(v.list_box_bytes(), c.shared ? 0u : 16u);
      ASSERT_EQ(v.as_list().size(), 1u);
      EXPECT_EQ(v.as_list()[0], c.item);
      EXPECT_EQ(v, boxed);
      EXPECT_EQ(boxed, v);
      EXPECT_NE(v, m::Value::list({c.item, c.item}));

      m::Value copy = v;
      EXPECT_EQ(copy.is_shared_list(), c.shared);
      EXPECT_EQ(&std::as_const(copy).as_list() == &v.as_list(), c.shared);
      copy.as_list().push_back(m::Value::integer(1));
      EXPECT_FALSE(copy.is_shared_list());
      EXPECT_EQ(copy.as_list().size(), 2u);
      EXPECT_EQ(v.as_list().size(), 1u);
      EXPECT_EQ(m::Value::list({c.item}).as_list().size(), 1u);  // the table is unchanged

      // Nested, copied deep, changed through the copy.
      m::Value outer = m::Value::list({v, v});
      const m::Value outer_copy = outer;
      EXPECT_EQ(outer_copy, outer);
      if (m::ValueList* inner = outer.as_list()[1].if_list()) inner->front() = m::Value::null();
      EXPECT_EQ(outer_copy.as_list()[1], v);
      EXPECT_EQ(outer.as_list()[0], v);
      EXPECT_TRUE(outer.as_list()[1].as_list()[0].is_null());
    }
  }
}

// Lists of one list of one list ..., made by `nested` as one block of 8 bytes
// a level, read, compare, copy and change as the same lists made a box at a
// time; a change through the outermost value or through a copy stays there.
TEST(ValueList, NestedOneItemListsInOneBlockBehaveAsBoxedOnes) {
  // The same lists, each made on its own.
  auto boxed = [](m::Value item, std::size_t depth) {
    for (std::size_t i = 0; i < depth; ++i) item = m::Value::list({item});
    return item;
  };
  // The innermost item, reached through each level in turn.
  auto innermost = [](const m::Value& v, std::size_t depth) {
    const m::Value* x = &v;
    for (std::size_t i = 0; i < depth; ++i) {
      EXPECT_EQ(x->index(), m::Value::kList) << i;
      EXPECT_EQ(x->as_list().size(), 1u) << i;
      EXPECT_EQ(x->as_list().capacity(), 1u) << i;
      if (i > 0) {
        EXPECT_EQ(x->list_box_bytes(), 0u) << i;
      }
      EXPECT_FALSE(x->is_shared_list() && i + 1 < depth) << i;
      x = &x->as_list()[0];
    }
    return x;
  };
  struct Case {
    m::Value item;
    bool shared;  // its one-item list is one of the table
  };
  const Case items[] = {
      {m::Value::integer(0), true},
      {m::Value::integer(1000), false},
      {m::Value::integer(std::int64_t{1} << 60), false},
      {m::Value::real(0.5), false},
      {m::Value::text("a text longer than five bytes"), false},
      {m::Value::shared_text("shared"), false},
      {m::Value::text(""), true},
      {m::Value::list({}), true},
      {m::Value::list({m::Value::integer(1), m::Value::text("two and more")}), false},
      {m::Value::bytes({1, 2, 3}), false},
  };
  for (const std::size_t depth : {1, 2, 3, 5, 8, 64, 127}) {
    for (const Case& c : items) {
      SCOPED_TRACE(std::to_string(depth) + " deep, item " + std::to_string(&c - items));
      const m::Value v = m::Value::nested(c.item, depth);
      const m::Value reference = boxed(c.item, depth);
      // Read.
      EXPECT_EQ(*innermost(v, depth), c.item);
      const std::size_t levels = depth - (c.shared ? 1 : 0);  // those the block holds
      EXPECT_EQ(v.list_box_bytes(), levels == 0 ? 0 : levels == 1 ? 16 : (levels + 1) * sizeof(m::Value));
      EXPECT_TRUE(v.visit([](const auto& x) { return std::is_same_v<std::decay_t<decltype(x)>, m::ValueList>; }));
      // Compared, both ways, with equal and unequal lists.
      EXPECT_EQ(v, reference);
      EXPECT_EQ(reference, v);
      EXPECT_EQ(v.as_list()[0], reference.as_list()[0]);
      EXPECT_NE(v, m::Value::nested(m::Value::integer(7), depth));
      EXPECT_NE(v, boxed(c.item, depth + 1));
      EXPECT_NE(m::Value::nested(c.item, depth + 1), v);
      m::PropertyMap a, b;
      a.set("k", v);
      b.set("k", reference);
      EXPECT_TRUE(PropertyMaps::same(a.entries(), b.entries()));
      // Copied, of the outermost level and of an inner one, into standalone
      // lists as well.
      m::Value copy = v;
      EXPECT_EQ(copy, v);
      const m::Value inner = v.as_list()[0];
      EXPECT_EQ(inner, reference.as_list()[0]);
      const m::ValueList items_copy = v.as_list();
      EXPECT_EQ(items_copy, reference.as_list());
      // Changed through the copy, at its innermost level: the original keeps
      // its item.
      m::Value* x = &copy;
      for (std::size_t i = 0; i < depth; ++i) x = &x->as_list()[0];
      *x = m::Value::text("changed");
      EXPECT_EQ(copy, boxed(m::Value::text("changed"), depth));
      EXPECT_EQ(*innermost(v, depth), c.item);
      EXPECT_EQ(v, reference);
      // Changed through the outermost value itself, which first takes boxes
      // of its own, and grown past its one item.
      m::Value changed = m::Value::nested(c.item, depth);
      changed.as_list().push_back(m::Value::integer(2));
      ASSERT_EQ(changed.as_list().size(), 2u);
      EXPECT_EQ(changed.as_list()[0], reference.as_list()[0]);
      changed.as_list()[0] = m::Value::null();
      EXPECT_EQ(changed, m::Value::list({m::Value::null(), m::Value::integer(2)}));
      // Moved, nested in other lists, copied deep and freed with them.
      m::Value moved = m::Value::nested(c.item, depth);
      m::Value outer = m::Value::list({std::move(moved), v, m::Value::nested(v, 2)});
      EXPECT_TRUE(moved.is_null());
      const m::Value outer_copy = outer;
      EXPECT_EQ(outer_copy, m::Value::list({reference, reference, boxed(reference, 2)}));
      outer.as_list()[2].as_list()[0].as_list()[0] = m::Value::integer(3);
      EXPECT_EQ(outer_copy.as_list()[2], boxed(reference, 2));
    }
  }
}

// Texts of up to five bytes are held in the value; longer ones, and shared
// ones, in a block. Either way a text reads, compares and copies as itself,
// and a change through the non-const accessors gives that value a block.
TEST(Value, ShortTextsHeldInPlaceReadCompareAndChangeAsAnyText) {
  const std::string texts[] = {"", "a", std::string("\0b", 2), "abcde", "abcdef", "\xff\xfe\x01\x00\x7f"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.size());
    const m::Value v = m::Value::text(t);
    EXPECT_EQ(v.is_inline_text(), t.size() <= m::Value::kInlineTextMax);
    EXPECT_EQ(v.index(), m::Value::kText);
    EXPECT_FALSE(v.is_null());
    EXPECT_EQ(v.as_text(), t);
    ASSERT_TRUE(v.if_text().has_value());
    EXPECT_EQ(*v.if_text(), t);
    EXPECT_EQ(v.visit([](const auto& x) { return std::is_same_v<std::decay_t<decltype(x)>, std::string_view>; }),
              true);
    EXPECT_EQ(v, m::Value::shared_text(t));
    EXPECT_EQ(m::Value::shared_text(t), v);
    EXPECT_NE(v, m::Value::text(t + "x"));
    EXPECT_NE(v, m::Value::null());
    m::Value copy = v;
    EXPECT_EQ(copy, v);
    copy.as_text() += "x";
    EXPECT_FALSE(copy.is_inline_text());
    EXPECT_EQ(copy.as_text(), t + "x");
    EXPECT_EQ(v.as_text(), t);
    const m::Value nested = m::Value::list({v, m::Value::list({v})});
    const m::Value nested_copy = nested;
    EXPECT_EQ(nested_copy.as_list()[1].as_list()[0].as_text(), t);
    EXPECT_EQ(nested_copy, nested);
  }
  EXPECT_TRUE(m::Value::null().is_null());
  EXPECT_FALSE(m::Value::null().is_inline_text());
  const m::Value null;
  EXPECT_FALSE(null.if_text().has_value());
}

// Appending an item of the list itself to a full list: the item is taken
// before the items move to a larger room.
TEST(ValueList, AppendingItsOwnItemWhenFullKeepsIt) {
  for (std::size_t n : {std::size_t{4}, std::size_t{8}}) {
    SCOPED_TRACE(n);
    m::ValueList l;
    for (std::size_t i = 0; i < n; ++i) l.push_back(m::Value::text(std::string(20, static_cast<char>('a' + i))));
    ASSERT_EQ(l.size(), l.capacity());
    l.push_back(l[0]);
    l.push_back(std::move(l[1]));
    ASSERT_EQ(l.size(), n + 2);
    EXPECT_EQ(l[n].as_text(), std::string(20, 'a'));
    EXPECT_EQ(l[n + 1].as_text(), std::string(20, 'b'));
    EXPECT_TRUE(l[1].is_null());
  }
}

// An empty list holds no box until it is changed: every way of making one
// reads, copies and compares as a list, and a change to a copy stays there.
TEST(ValueList, EmptyListsReadAsListsAndTakeABoxOnlyWhenChanged) {
  m::Value emptied = m::Value::list({m::Value::integer(1)});
  emptied.as_list().pop_back();  // boxed, and empty again
  const std::pair<const char*, m::Value> cases[] = {
      {"made empty", m::Value::list({})},
      {"from an empty list", m::Value::list(m::ValueList{})},
      {"emptied", emptied},
  };
  for (const auto& [name, made] : cases) {
    SCOPED_TRACE(name);
    const m::Value& v = made;
    EXPECT_EQ(v.index(), m::Value::kList);
    ASSERT_NE(v.if_list(), nullptr);
    EXPECT_TRUE(v.as_list().empty());
    EXPECT_TRUE(v == m::Value::list({}));
    EXPECT_FALSE(v == m::Value::list({m::Value::null()}));
    m::Value copy = v;
    copy.as_list().push_back(m::Value::text("x"));
    EXPECT_TRUE(v.as_list().empty());
    ASSERT_EQ(copy.as_list().size(), 1u);
    EXPECT_EQ(copy.as_list()[0].as_text(), "x");
    m::Value nested = m::Value::list({v, v});
    const m::Value nested_copy = nested;
    EXPECT_TRUE(nested_copy == nested);
    nested.as_list()[1].as_list().push_back(m::Value::integer(7));
    EXPECT_TRUE(nested_copy.as_list()[1].as_list().empty());
    EXPECT_FALSE(nested_copy == nested);
  }
}

TEST(Equality, DoublesFollowIeeeAndVariantsStayApart) {
  m::Entity nan_entity = point(std::nan(""));
  EXPECT_FALSE(nan_entity == nan_entity);
  EXPECT_TRUE(nan_entity != nan_entity);
  EXPECT_TRUE(point(-0.0) == point(0.0));
  EXPECT_FALSE(point(-0.0) != point(0.0));

  EXPECT_NE(m::Value::bytes({1, 2}), m::Value::list({m::Value::integer(1), m::Value::integer(2)}));
  EXPECT_NE(m::Value::integer(1), m::Value::real(1.0));
  EXPECT_NE(m::Value::text("1"), m::Value::integer(1));
  EXPECT_EQ(m::Value::list({m::Value::list({m::Value::real(1.0)})}),
            m::Value::list({m::Value::list({m::Value::real(1.0)})}));

  m::Entity with_nan_prop = point(1);
  with_nan_prop.props.set("k", m::Value::real(std::nan("")));
  EXPECT_FALSE(with_nan_prop == with_nan_prop);

  m::Entity with_lw = point(1);
  with_lw.lineweight = m::Lineweight::millimeters(std::nan(""));
  EXPECT_FALSE(with_lw == with_lw);
}

TEST(Equality, OrderMattersInGroupsAndRings) {
  m::Group g1;
  g1.children = {point(1), point(2)};
  m::Group g2;
  g2.children = {point(2), point(1)};
  m::Entity a, b;
  a.kind = g1;
  b.kind = g2;
  EXPECT_FALSE(a == b);
  b.kind = g1;
  EXPECT_TRUE(a == b);

  m::Polygon p1{{{0, 0, 0}}, {{{1, 1, 1}}, {{2, 2, 2}}}};
  m::Polygon p2{{{0, 0, 0}}, {{{2, 2, 2}}, {{1, 1, 1}}}};
  EXPECT_FALSE(m::EntityKind(p1) == m::EntityKind(p2));

  m::Text t1;
  m::Text t2;
  t2.end_point = t2.position;
  EXPECT_FALSE(m::EntityKind(t1) == m::EntityKind(t2));

  m::PropertyMap x, y;
  x.set("a", m::Value::integer(1));
  x.set("b", m::Value::integer(2));
  y.set("b", m::Value::integer(2));
  y.set("a", m::Value::integer(1));
  EXPECT_TRUE(x == y);
  y.set("A", m::Value::integer(1));
  y.erase("a");
  EXPECT_FALSE(x == y);

  EXPECT_FALSE((m::Raw{1, {1, 2}}) == (m::Raw{2, {1, 2}}));
}

TEST(EntityKind, BoxedKindsCopyDeepAndReadAsTheirOwnType) {
  m::Text t;
  t.value = "first";
  m::Entity a;
  a.kind = t;
  a.raw = m::Raw{7, {1, 2}};
  m::Entity b = a;
  b.kind.get<m::Text>().value = "second";
  b.raw->bytes.push_back(3);
  EXPECT_EQ(a.kind.get<m::Text>().value, "first");
  EXPECT_EQ(a.raw->bytes, (m::Bytes{1, 2}));
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_TRUE(a == b);

  // Every kind, boxed or not, is found by its own type and by no other.
  EXPECT_TRUE(a.kind.holds<m::Text>());
  EXPECT_EQ(a.kind.get_if<m::MText>(), nullptr);
  EXPECT_EQ(a.kind.get_if<m::Point>(), nullptr);
  EXPECT_THROW((void)a.kind.get<m::Line>(), std::bad_variant_access);
  EXPECT_EQ(a.kind.index(), 7u);
  EXPECT_EQ(a.kind.type_name(), "text");
  const std::string seen = a.kind.visit([](const auto& k) -> std::string {
    if constexpr (std::is_same_v<std::decay_t<decltype(k)>, m::Text>) return k.value;
    return "other";
  });
  EXPECT_EQ(seen, "first");
  m::Insert& ins = b.kind.emplace<m::Insert>();
  ins.block = "Door";
  EXPECT_EQ(b.kind.get<m::Insert>().block, "Door");

  // An absent raw record equals only another absent one.
  m::Entity c = a;
  c.raw.reset();
  EXPECT_FALSE(a == c);
  m::Entity d = c;
  EXPECT_TRUE(c == d);
  EXPECT_FALSE(d.raw.has_value());
}

TEST(Entity, AttributesHeldOutOfLineReadAsAList) {
  m::Attribute door;
  door.tag = "DOOR";
  m::Attribute window;
  window.tag = "WINDOW";

  m::Entity a;
  EXPECT_TRUE(a.attributes.empty());
  EXPECT_EQ(a.attributes.begin(), a.attributes.end());
  a.attributes = {door, window};
  ASSERT_EQ(a.attributes.size(), 2u);
  EXPECT_EQ(a.attributes[1].tag, "WINDOW");
  EXPECT_EQ(a.attributes.back().tag, "WINDOW");
  std::string tags;
  for (const m::Attribute& at : a.attributes) tags += at.tag + ";";
  EXPECT_EQ(tags, "DOOR;WINDOW;");

  // Copies are deep; lists compare by their elements, an empty one equal
  // to one emptied.
  m::Entity b = a;
  b.attributes.front().tag = "GATE";
  EXPECT_EQ(a.attributes.front().tag, "DOOR");
  EXPECT_FALSE(a == b);
  b.attributes.clear();
  m::Entity c;
  c.attributes.push_back(door);
  c.attributes.resize(0);
  EXPECT_TRUE(b == c);
  c.attributes = std::vector<m::Attribute>{door, window};
  EXPECT_TRUE(c == a);
  EXPECT_TRUE(c.attributes == (std::vector<m::Attribute>{door, window}));
}

TEST(Entity, LinetypeSharedReadsAsAnOptionalText) {
  m::Entity a;
  EXPECT_EQ(a.linetype, std::nullopt);
  EXPECT_FALSE(a.linetype == "DASHED");
  EXPECT_EQ(a.linetype.value_or("ByLayer"), "ByLayer");
  a.linetype = "DASHED";
  EXPECT_EQ(a.linetype, "DASHED");
  EXPECT_EQ(a.linetype, std::optional<std::string>("DASHED"));
  EXPECT_FALSE(a.linetype == std::optional<std::string>());
  EXPECT_EQ(a.linetype.value_or("ByLayer"), "DASHED");

  // Copies share the name; a new name for one leaves the other as it was,
  // and an empty one equals only another empty one.
  m::Entity b = a;
  EXPECT_EQ(b.linetype, "DASHED");
  b.linetype = "CENTER";
  EXPECT_EQ(*a.linetype, "DASHED");
  EXPECT_FALSE(a == b);
  b.linetype = std::optional<std::string>();
  EXPECT_FALSE(b.linetype.has_value());
  a.linetype = std::nullopt;
  EXPECT_TRUE(a == b);
}

TEST(Errors, DisplayTexts) {
  struct Row {
    Error e;
    std::string text;
  };
  const Row rows[] = {
      {Error::eof(0, 4), "unexpected end of data at offset 0: needed 4 more bytes"},
      {Error::invalid(0, "polygon exterior is degenerate"),
       "invalid data at offset 0: polygon exterior is degenerate"},
      {Error::unsupported("DWG AC1009"), "unsupported: DWG AC1009"},
      {Error::limit("input is 3000000000 bytes, limit is 2147483648"),
       "limit exceeded: input is 3000000000 bytes, limit is 2147483648"},
      {Error::unknown_format(), "unrecognized file format"},
      {Error::from_errno(ENOENT), "No such file or directory (os error 2)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(r.e.display(), r.text);
  }
  EXPECT_EQ(Error::from_errno(ENOENT).io_kind(), error::IoKind::NotFound);
}

TEST(Options, Defaults) {
  Limits want;
  want.max_input_bytes = 2147483648ULL;
  want.max_decompressed_bytes = 4294967296ULL;
  want.max_objects = 20000000;
  want.max_depth = 64;
  want.max_string_bytes = 16777216;
  want.max_vertices = 10000000;
  want.max_total_vertices = 100000000;
  EXPECT_EQ(Limits{}, want);
  ReadOptions o;
  EXPECT_EQ(o.limits, want);
  EXPECT_FALSE(o.keep_raw);
  EXPECT_FALSE(o.fallback_codepage.has_value());
}

// Writers, equality, copies and destructors must not recurse on the depth of
// groups or value lists: a model built in code can be arbitrarily deep.
constexpr int kHostileDepth = 100000;

m::Entity deep_group(int depth) {
  m::Entity e = point(1);
  for (int i = 0; i < depth; ++i) {
    m::Group g;
    g.children.push_back(std::move(e));
    m::Entity outer;
    outer.kind = std::move(g);
    e = std::move(outer);
  }
  return e;
}

m::Value deep_list(int depth) {
  m::Value v = m::Value::integer(1);
  for (int i = 0; i < depth; ++i) {
    m::ValueList l;
    l.push_back(std::move(v));
    v = m::Value::list(std::move(l));
  }
  return v;
}

TEST(DeepModel, GroupNested100000DeepIsWrittenComparedCopiedAndFreed) {
  m::Entity e = deep_group(kHostileDepth);
  m::Entity copy = e;
  EXPECT_TRUE(copy == e);
  std::string text = json::to_json_text(e);
  EXPECT_EQ(text.size(), json::to_json_text(copy).size());
  EXPECT_GT(text.size(), static_cast<std::size_t>(kHostileDepth) * 100);
  // (The indented layout grows with the square of the depth, so it is not
  // exercised at this depth.)
  // Change the innermost point: the copies must differ.
  m::Entity* cur = &copy;
  while (auto* g = cur->kind.get_if<m::Group>()) cur = &g->children[0];
  cur->kind = m::Point{{2, 0, 0}};
  EXPECT_FALSE(copy == e);
}

TEST(DeepModel, ValueList100000DeepIsWrittenComparedCopiedAndFreed) {
  m::Value v = deep_list(kHostileDepth);
  m::Value copy = v;
  EXPECT_TRUE(copy == v);
  std::string text = json::to_json_text(v);
  EXPECT_EQ(text.size(), static_cast<std::size_t>(kHostileDepth) * 2 + 1);
  m::Entity e = point(0);
  e.props.set("deep", std::move(v));
  m::Entity e2 = e;
  EXPECT_TRUE(e == e2);
}

TEST(DeepModel, NestedOneItemLists100000DeepInOneBlockAreWrittenComparedCopiedAndFreed) {
  const m::Value v = m::Value::nested(m::Value::text("innermost item"), kHostileDepth);
  EXPECT_EQ(v.list_box_bytes(), (kHostileDepth + 1) * sizeof(m::Value));
  m::Value copy = v;
  EXPECT_TRUE(copy == v);
  EXPECT_TRUE(deep_list(kHostileDepth) != v);
  EXPECT_EQ(json::to_json_text(v), std::string(kHostileDepth, '[') + "\"innermost item\"" + std::string(kHostileDepth, ']'));
  copy.as_list().clear();
  EXPECT_TRUE(copy != v);
}

}  // namespace
