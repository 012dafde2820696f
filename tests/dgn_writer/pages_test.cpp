// Page streams: empty lists, the 262144-byte budget, oversized records alone,
// the byte limit; inflated content is compared with the records,
// a page's stream is that of its whole body, pages cut with one reused
// compressor equal the pages made alone, as do pages of records given bit
// by bit to a sink; every stream is a zlib stream at level 6 that zlib
// inflates to its input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "dgn/writer/encode.h"
#include "dgn/writer/pages.h"
#include "seeds.h"

namespace {

using velmox_dgn::writer::put_pages;
using velmox_dgn::writer::StreamMap;
using Bytes = std::vector<std::uint8_t>;

Bytes record(std::size_t n, std::uint64_t id = 0) {
  Bytes r(n, 0xAB);
  if (n >= 24) cfb_test::put_u64(r, 16, id);
  return r;
}

TEST(Pages, AnEmptyListIsOneEmptyPage) {
  StreamMap map;
  auto numbers = put_pages(map, "Dgn^Nm", {}, 3, 1000);
  ASSERT_TRUE(numbers.has_value());
  EXPECT_TRUE(numbers->empty());
  ASSERT_EQ(map.size(), 1u);
  const Bytes& page = *map.at("Dgn^Nm/$1");
  EXPECT_EQ(cfb_test::get_u32(page, 0), 0u);
  EXPECT_EQ(cfb_test::get_u32(page, 4), 3u);
  EXPECT_EQ(cfb_test::get_u32(page, 8), 1u);
  EXPECT_EQ(cfb_test::get_u32(page, 12), 0u);
  EXPECT_TRUE(seed_test::inflate(page, 16).empty());
  EXPECT_GT(page.size(), 16u);  // a complete zlib stream of nothing
}

TEST(Pages, TheBudgetSplitsPages) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<std::uint32_t> pages;
  };
  const Case cases[] = {
      {"exactly 262144", {131068, 131068}, {1, 1}},
      {"one byte more", {131068, 131069}, {1, 2}},
      {"300000 alone on page 2", {100, 300000, 100}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> records;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) records.push_back(record(c.sizes[i], i + 1));
    StreamMap map;
    auto numbers = put_pages(map, "P", records, 2, UINT64_MAX);
    ASSERT_TRUE(numbers.has_value());
    EXPECT_EQ(*numbers, c.pages);
    // Every record is on its page, in order, after a u32 0 prefix.
    std::vector<Bytes> seen;
    for (std::uint32_t p = 1; p <= c.pages.back(); ++p) {
      const Bytes& page = *map.at("P/$" + std::to_string(p));
      const Bytes body = seed_test::inflate(page, 16);
      std::size_t at = 0, count = 0;
      for (std::size_t i = 0; i < records.size(); ++i)
        if (c.pages[i] == p) {
          EXPECT_EQ(cfb_test::get_u32(body, at), 0u);
          EXPECT_TRUE(std::equal(records[i].begin(), records[i].end(), body.begin() + at + 4));
          at += 4 + records[i].size();
          ++count;
        }
      EXPECT_EQ(at, body.size());
      EXPECT_EQ(cfb_test::get_u32(page, 0), count);
      EXPECT_EQ(cfb_test::get_u32(page, 8), p);
    }
  }
}

TEST(Pages, ManyPagesAreThoseMadeOneByOne) {
  // Pages are compressed by one compressor, reused from page to page: each
  // stream must be the one page() makes alone for the same records and
  // number, entered under its own number.
  std::vector<Bytes> records;
  for (std::size_t i = 0; i < 600; ++i) {
    Bytes r = record(8000 + 8 * (i % 7), i + 1);
    for (std::size_t k = 24; k < r.size(); k += 97) r[k] = static_cast<std::uint8_t>(i * 31 + k);
    records.push_back(std::move(r));
  }
  StreamMap map;
  auto numbers = put_pages(map, "Dgn-Md/#0/Dgn^G", records, 3, UINT64_MAX);
  ASSERT_TRUE(numbers.has_value());
  ASSERT_GT(numbers->back(), 8u);
  EXPECT_EQ(map.size(), numbers->back());
  std::size_t first = 0;
  for (std::uint32_t p = 1; p <= numbers->back(); ++p) {
    std::size_t end = first;
    while (end < records.size() && (*numbers)[end] == p) ++end;
    auto alone = velmox_dgn::writer::page(std::span(records).subspan(first, end - first), 3, p);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(*map.at("Dgn-Md/#0/Dgn^G/$" + std::to_string(p)), *alone) << p;
    first = end;
  }
  EXPECT_EQ(first, records.size());
}

TEST(Pages, APageIsTheOneStreamOfItsWholeBody) {
  // A page's stream must be the one made of its whole body at once, also
  // where records and matches cross record ends.
  const std::vector<std::vector<std::size_t>> lists = {
      {32764}, {32765, 7}, {1, 70000, 3}, {0, 0, 5}, {16380, 16380, 16384, 100000}, std::vector<std::size_t>(900, 77)};
  std::uint32_t seed = 1;
  for (const auto& sizes : lists) {
    SCOPED_TRACE(sizes.size());
    std::vector<Bytes> records;
    Bytes body;
    for (std::size_t n : sizes) {
      Bytes r(n);
      for (auto& b : r) {  // repeats with noise: long and short matches
        seed = seed * 1103515245u + 12345u;
        b = (seed >> 28) < 3 ? static_cast<std::uint8_t>(seed >> 16) : static_cast<std::uint8_t>(body.size() % 61);
      }
      body.insert(body.end(), 4, 0);
      body.insert(body.end(), r.begin(), r.end());
      records.push_back(std::move(r));
    }
    auto page = velmox_dgn::writer::page(records, 3, 1);
    auto whole = velmox_dgn::writer::compressed(body);
    ASSERT_TRUE(page.has_value());
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(page->size(), 16 + whole->size());
    EXPECT_TRUE(std::equal(whole->begin(), whole->end(), page->begin() + 16));
  }
}

TEST(Pages, TheRecordLimitStopsBeforeAnyPage) {
  const std::vector<Bytes> records{record(96), record(100)};
  StreamMap map;
  EXPECT_TRUE(put_pages(map, "P", records, 3, 204).has_value());
  map.clear();
  auto over = put_pages(map, "P", records, 3, 203);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "DGN output records");
  EXPECT_TRUE(map.empty());
}

// Records given bit by bit, with the list growing (and moving) between the
// calls: the pages are those of the whole list at once, whether a call ends
// inside a page, on a cut, or with nothing new; the range box and highest
// ID are those of every record.
TEST(Pages, ASinkFedBitByBitMakesThePagesOfTheWholeList) {
  std::vector<Bytes> all;
  for (std::size_t i = 0; i < 400; ++i) {
    Bytes r = record(i % 50 == 0 ? 70000 : 3000 + 8 * (i % 5), i + 1);
    for (std::size_t k = 24; k < r.size(); k += 89) r[k] = static_cast<std::uint8_t>(i * 7 + k);
    for (std::size_t k = 0; k < 3; ++k) {  // a range: low, then extent
      cfb_test::put_u64(r, 56 + 8 * k, static_cast<std::uint64_t>(static_cast<std::int64_t>(i * (k + 3) % 401) - 200));
      cfb_test::put_u64(r, 80 + 8 * k, (i * 13 + k) % 97);
    }
    all.push_back(std::move(r));
  }
  velmox_dgn::writer::encode::Corner lo{}, hi{};
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto r = velmox_dgn::writer::encode::absolute_range(all[i]);
    ASSERT_TRUE(r.has_value());
    for (int k = 0; k < 3; ++k) {
      lo[k] = i == 0 ? r->first[k] : std::min(lo[k], r->first[k]);
      hi[k] = i == 0 ? r->second[k] : std::max(hi[k], r->second[k]);
    }
  }
  StreamMap whole;
  auto expected = put_pages(whole, "G", all, 3, UINT64_MAX);
  ASSERT_TRUE(expected.has_value());
  ASSERT_GT(expected->back(), 4u);
  const std::vector<std::size_t> steps[] = {{1}, {7, 0, 13}, {87, 1, 1, 200}};
  // Sealed: the last records given to `seal`, which queues the last page
  // before `finish` is called.
  for (const auto& step : steps)
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(std::to_string(step.front()) + (sealed ? " sealed" : ""));
    std::vector<Bytes> growing;  // no room kept: it moves as it grows
    StreamMap map;
    velmox_dgn::writer::PageSink sink(3, UINT64_MAX);
    for (std::size_t i = 0, k = 0; i < all.size(); ++k) {
      const std::size_t n = std::min(step[k % step.size()], all.size() - i);
      for (std::size_t j = 0; j < n; ++j) growing.push_back(all[i + j]);
      i += n;
      if (sealed && i == all.size()) {
        sink.seal(growing);
      } else {
        sink.take(growing);
      }
      // Every record given has left the window for the pages.
      ASSERT_EQ(sink.taken(), i);
      ASSERT_TRUE(growing.empty());
    }
    auto ends = sink.finish(map, "G", growing);
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(velmox_dgn::writer::page_numbers(*ends), *expected);
    EXPECT_EQ(map, whole);
    // The folds cover every record, also those emptied on the way.
    EXPECT_EQ(sink.highest_id(), velmox_dgn::writer::highest_id(all));
    auto box = sink.box();
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->first, lo);
    EXPECT_EQ(box->second, hi);
  }
  // A record given to `finish` once the sink is sealed has no page left.
  velmox_dgn::writer::PageSink sealed(3, UINT64_MAX);
  std::vector<Bytes> first(all.begin(), all.begin() + 3), late{all[3]};
  sealed.seal(first);
  StreamMap map;
  auto late_ends = sealed.finish(map, "G", late);
  ASSERT_FALSE(late_ends.has_value());
  EXPECT_EQ(late_ends.error().text(), "DGN page records after the last page");
}

// Records made in the room a sink lends at the end of its open page, where it
// lends any, and put or taken otherwise: the pages, the box and the highest ID
// are those of the whole list at once. Room is lent only where the record
// stays on the open page: not for the first record of a page, one that would
// pass the page budget, or one past the byte limit, for which the sink gives
// the limit's error as it would for a record put.
TEST(Pages, ASinkLendingRoomForRecordsMakesThePagesOfTheWholeList) {
  const auto ranged = [](std::size_t n, std::size_t i) {
    Bytes r = record(n, 1000 - i);
    for (std::size_t k = 24; k < r.size(); k += 37) r[k] = static_cast<std::uint8_t>(i * 3 + k);
    if (n >= 104)
      for (std::size_t k = 0; k < 3; ++k) {
        cfb_test::put_u64(r, 56 + 8 * k, static_cast<std::uint64_t>(static_cast<std::int64_t>(i * (k + 5) % 301) - 150));
        cfb_test::put_u64(r, 80 + 8 * k, (i * 11 + k) % 89);
      }
    return r;
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;  // cycled
    std::size_t count;
  };
  const Case cases[] = {
      {"lines", {136}, 5000},
      {"3D lines and a short record", {152, 152, 40, 152}, 4000},
      {"a page filled exactly", {131068 - 4, 4}, 6},
      {"records larger than a page", {100, 300000, 100}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> all;
    for (std::size_t i = 0; i < c.count; ++i) all.push_back(ranged(c.sizes[i % c.sizes.size()], i));
    StreamMap whole;
    auto expected = put_pages(whole, "G", all, 3, UINT64_MAX);
    ASSERT_TRUE(expected.has_value());
    velmox_dgn::writer::PageSink sink(3, UINT64_MAX);
    std::size_t lent = 0;
    std::vector<Bytes> window;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i % 97 == 50) {  // now and then a record through the window
        window.push_back(all[i]);
        sink.take(window);
      } else if (std::uint8_t* at = sink.room(all[i].size())) {
        std::copy(all[i].begin(), all[i].end(), at);
        sink.place({at, all[i].size()});
        ++lent;
      } else {
        sink.put(all[i]);
      }
      ASSERT_EQ(sink.taken(), i + 1);
    }
    EXPECT_GT(lent, 0u);
    StreamMap map;
    auto ends = sink.finish(map, "G", window);
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(velmox_dgn::writer::page_numbers(*ends), *expected);
    EXPECT_EQ(map, whole);
    EXPECT_EQ(sink.highest_id(), velmox_dgn::writer::highest_id(all));
    velmox_dgn::writer::PageSink alone(3, UINT64_MAX);
    std::vector<Bytes> copy = all;
    alone.take(copy);
    const auto box = sink.box(), want = alone.box();
    ASSERT_EQ(box.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*box, *want);
    } else {
      EXPECT_EQ(box.error().text(), want.error().text());
    }
  }
  // No room for the first record, nor for one that takes the sum past the
  // limit: put, that one makes the sink's error.
  velmox_dgn::writer::PageSink sink(3, 3 * 140);
  EXPECT_EQ(sink.room(136), nullptr);
  sink.put(record(136, 1));
  EXPECT_NE(sink.room(136), nullptr);
  EXPECT_NE(sink.room(276), nullptr);
  EXPECT_EQ(sink.room(277), nullptr);
  sink.put(record(277, 2));
  EXPECT_EQ(sink.room(1), nullptr);
  StreamMap map;
  std::vector<Bytes> none;
  auto over = sink.finish(map, "G", none);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "DGN output records");
}

// The sink's range box is that of `absolute_range` over its records, and
// its error that of the first record without a range, wherever it comes.
TEST(Pages, ASinkBoxIsThatOfEveryRecordRange) {
  struct BadRecord {
    const char* what;
    std::size_t size;
    std::int64_t low, extent;  // of the record's second axis
  };
  const BadRecord bad[] = {
      {"negative extent", 104, 0, -1},
      {"high past 64 bits", 104, INT64_MAX - 1, 2},
      {"low at the bottom, extent past it", 104, INT64_MIN, -1},
      {"one byte short", 103, 0, 1},
      {"no range at all", 40, 0, 0},
  };
  auto ranged = [](std::size_t size, std::int64_t low1, std::int64_t extent1, std::size_t i) {
    Bytes r(size, 0);
    for (std::size_t k = 0; k < 3 && 80 + 8 * k + 8 <= size; ++k) {
      const auto low = k == 1 ? low1 : static_cast<std::int64_t>(i * 3) - 40;
      const auto extent = k == 1 ? extent1 : static_cast<std::int64_t>(i % 4);
      cfb_test::put_u64(r, 56 + 8 * k, static_cast<std::uint64_t>(low));
      cfb_test::put_u64(r, 80 + 8 * k, static_cast<std::uint64_t>(extent));
    }
    return r;
  };
  for (const auto& c : bad) {
    for (const std::size_t at : {0, 5}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
      std::vector<Bytes> records;
      for (std::size_t i = 0; i < 8; ++i)
        records.push_back(i == at ? ranged(c.size, c.low, c.extent, i) : ranged(104, -7 - static_cast<std::int64_t>(i), 9, i));
      records.push_back(ranged(c.size, c.low, c.extent, 99));  // a second bad one: the first decides
      const auto want = velmox_dgn::writer::encode::absolute_range(records[at]);
      ASSERT_FALSE(want.has_value());
      velmox_dgn::writer::PageSink sink(3, UINT64_MAX);
      sink.take(records);
      auto box = sink.box();
      ASSERT_FALSE(box.has_value());
      EXPECT_EQ(box.error().text(), want.error().text());
    }
  }
  // Every range whole: the box spans the lowest low and the highest high.
  std::vector<Bytes> good;
  for (std::size_t i = 0; i < 6; ++i) good.push_back(ranged(104, INT64_MAX - 10 - static_cast<std::int64_t>(i), 10, i));
  good.push_back(ranged(104, INT64_MIN, 0, 6));
  velmox_dgn::writer::PageSink sink(3, UINT64_MAX);
  sink.take(good);
  auto box = sink.box();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->first[1], INT64_MIN);
  EXPECT_EQ(box->second[1], INT64_MAX);
  EXPECT_EQ(box->first[0], -40);
  EXPECT_EQ(box->second[0], 3 * 6 - 40 + 6 % 4);

  // A box of one record is its range, on whichever side of zero it lies;
  // a sink that took no record has the zero box.
  const std::int64_t lone_lows[] = {5, -3'000'000'000'000, INT64_MAX - 9, INT64_MIN};
  for (const std::int64_t low : lone_lows) {
    SCOPED_TRACE(low);
    std::vector<Bytes> one{ranged(104, low, 9, 20)};
    velmox_dgn::writer::PageSink lone(3, UINT64_MAX);
    lone.take(one);
    auto b = lone.box();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->first, (velmox_dgn::writer::encode::Corner{20, low, 20}));
    EXPECT_EQ(b->second, (velmox_dgn::writer::encode::Corner{20, low + 9, 20}));
  }
  velmox_dgn::writer::PageSink none(3, UINT64_MAX);
  std::vector<Bytes> nothing;
  none.take(nothing);
  auto zero = none.box();
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->first, (velmox_dgn::writer::encode::Corner{0, 0, 0}));
  EXPECT_EQ(zero->second, (velmox_dgn::writer::encode::Corner{0, 0, 0}));
}

TEST(Pages, ASinkOverTheLimitEntersNoPage) {
  std::vector<Bytes> records;
  for (std::size_t i = 0; i < 40; ++i) records.push_back(record(20000, i + 1));
  {
    // Pages already queued are dropped when the sink goes unfinished.
    std::vector<Bytes> copy = records;  // a sink empties records it is done with
    velmox_dgn::writer::PageSink sink(3, UINT64_MAX);
    sink.take(copy);
  }
  velmox_dgn::writer::PageSink sink(3, 30 * 20004);
  std::vector<Bytes> window(records.begin(), records.begin() + 20);
  sink.take(window);
  window.insert(window.end(), records.begin() + 20, records.end());
  sink.take(window);
  StreamMap map;
  auto over = sink.finish(map, "G", window);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "DGN output records");
  EXPECT_TRUE(map.empty());
}

TEST(Pages, HighestIdsIgnoreShortRecords) {
  const std::vector<Bytes> records{record(23), record(24, 9), record(30, 4)};
  EXPECT_EQ(velmox_dgn::writer::highest_id(records), 9u);
  EXPECT_EQ(velmox_dgn::writer::highest_id(std::vector<Bytes>{record(20)}), std::nullopt);
}

// zlib's own inflate of one whole zlib stream; none where zlib refuses it
// or finds bytes after its end.
std::optional<Bytes> zlib_inflate(const Bytes& stream, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  uLong used = static_cast<uLong>(stream.size());
  if (uncompress2(out.data(), &size, stream.data(), &used) != Z_OK || used != stream.size()) return std::nullopt;
  out.resize(size);
  return out;
}

// The two header bytes of a zlib stream name deflate with a 32 KiB window,
// no dictionary, and the level: FLEVEL 2 is level 6.
void expect_level_six_header(const Bytes& stream) {
  ASSERT_GE(stream.size(), 6u);
  EXPECT_EQ(stream[0], 0x78);
  EXPECT_EQ(stream[1] >> 6, 2) << "FLEVEL";
  EXPECT_EQ(stream[1] & 0x20, 0) << "FDICT";
  EXPECT_EQ((stream[0] * 256 + stream[1]) % 31, 0);
}

TEST(Pages, StreamsAreLevelSixAndInflateToTheirInput) {
  // Lengths around the check sum's 16-byte steps and its runs of 4096 and
  // 5552 bytes, long runs of 0xFF (where its sums grow fastest), data that
  // only a stored block holds, matches of 258 and the records of a page:
  // zlib inflates each stream, whole, to its input. A compressor reused
  // from stream to stream makes the streams a fresh one makes.
  struct Case {
    const char* what;
    std::size_t size;
    int fill;  // a byte value, or kNoise, kBytes or kRecords
  };
  constexpr int kNoise = -1;    // noise over a small alphabet
  constexpr int kBytes = -2;    // noise over every byte value
  constexpr int kRecords = -3;  // line records, each a little different
  const Case cases[] = {
      {"empty", 0, 0},          {"one byte", 1, 0x5A},     {"15", 15, -1},           {"16", 16, -1},
      {"17", 17, -1},           {"4095", 4095, -1},        {"4096", 4096, -1},       {"4097", 4097, -1},
      {"5553", 5553, 0xFF},     {"70001 0xFF", 70001, 0xFF}, {"300000 0xFF", 300000, 0xFF},
      {"200003 noise", 200003, -1},
      {"65273 noise", 65273, kNoise},     {"65274 noise", 65274, kNoise},   {"65275 noise", 65275, kNoise},
      {"32506 bytes", 32506, kBytes},     {"65537 bytes", 65537, kBytes},   {"300000 bytes", 300000, kBytes},
      {"258 0x00", 258, 0},               {"259 0x00", 259, 0},             {"261 0x00", 261, 0},
      {"262144 records", 262144, kRecords}, {"1000000 records", 1000000, kRecords},
  };
  std::uint32_t seed = 7;
  velmox_dgn::writer::Compressor reused;  // one compressor for every case in turn
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      switch (c.fill) {
        case kNoise: data[i] = static_cast<std::uint8_t>("DGNv8 page "[(seed >> 16) % 11]); break;
        case kBytes: data[i] = static_cast<std::uint8_t>(seed >> 16); break;
        // 144-byte records: a fixed head, a counter, coordinates that drift.
        case kRecords: {
          const std::size_t at = i % 144, n = i / 144;
          data[i] = at < 40 ? static_cast<std::uint8_t>(at * 7) : at < 48 ? static_cast<std::uint8_t>(n >> (8 * (at - 40)))
                                                            : static_cast<std::uint8_t>((n * 37 + at) % 251 ^ (seed >> 28));
          break;
        }
        default: data[i] = static_cast<std::uint8_t>(c.fill);
      }
    }
    auto got = velmox_dgn::writer::compressed(data);
    ASSERT_TRUE(got.has_value());
    expect_level_six_header(*got);
    EXPECT_EQ(zlib_inflate(*got, data.size()), data);
    auto again = reused.compressed(data);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got);
  }
}

TEST(Pages, StreamsOfMixedDataInflateToTheirInput) {
  // Inputs made of segments of different kinds, so that matches of every
  // length and distance, literal runs, block cuts and window moves fall at
  // places no hand-made case names: zlib inflates each stream to its input.
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(seed >> 8) * below) >> 24);
  };
  velmox_dgn::writer::Compressor reused;
  for (int round = 0; round < 160; ++round) {
    SCOPED_TRACE(round);
    Bytes data;
    const std::size_t size = next(4) == 0 ? next(300) : next(180000);
    while (data.size() < size) {
      const std::size_t n = std::min<std::size_t>(size - data.size(), 1 + next(round % 3 == 0 ? 40000 : 600));
      switch (next(5)) {
        case 0:  // a run of one byte
          data.insert(data.end(), n, static_cast<std::uint8_t>(next(256)));
          break;
        case 1:  // noise over every byte value
          for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(next(256)));
          break;
        case 2: {  // noise over a small alphabet
          const std::uint32_t letters = 2 + next(14);
          for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>('a' + next(letters)));
          break;
        }
        default: {  // a copy of earlier bytes, near or as far as the window and beyond, a few changed
          if (data.empty()) {
            data.push_back(0);
            break;
          }
          const std::size_t back = 1 + next(static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), 40000)));
          const std::size_t from = data.size() - back;
          for (std::size_t i = 0; i < n; ++i) {
            data.push_back(next(64) == 0 ? static_cast<std::uint8_t>(next(256)) : data[from + i]);
          }
        }
      }
    }
    auto got = reused.compressed(data);
    ASSERT_TRUE(got.has_value());
    expect_level_six_header(*got);
    ASSERT_EQ(zlib_inflate(*got, data.size()), data);
  }
}

// Every page stream of a sink is a level-6 zlib stream behind the page
// header, which zlib inflates to the page body: the records in order, each
// after a u32 0.
TEST(Pages, PageStreamsAreLevelSixAndInflateToTheirBodies) {
  std::vector<Bytes> records;
  for (std::size_t i = 0; i < 5000; ++i) {
    Bytes r = record(i == 2000 ? 300000 : 136, i + 1);
    for (std::size_t k = 24; k < r.size(); k += 13) r[k] = static_cast<std::uint8_t>(i * 7 + k);
    records.push_back(std::move(r));
  }
  velmox_dgn::writer::Compressor z;
  velmox_dgn::writer::PageSink sink(3, UINT64_MAX, &z);
  std::vector<Bytes> window = records;
  sink.take(window);
  StreamMap map;
  auto ends = sink.finish(map, "G", window);
  ASSERT_TRUE(ends.has_value());
  ASSERT_GT(ends->size(), 3u);
  ASSERT_EQ(map.size(), ends->size());
  std::size_t first = 0;
  for (std::size_t p = 0; p < ends->size(); ++p) {
    SCOPED_TRACE(p + 1);
    const Bytes& page = *map.at("G/$" + std::to_string(p + 1));
    Bytes body;
    for (std::size_t i = first; i < (*ends)[p]; ++i) {
      body.insert(body.end(), 4, 0);
      body.insert(body.end(), records[i].begin(), records[i].end());
    }
    EXPECT_EQ(cfb_test::get_u32(page, 0), (*ends)[p] - first);
    const Bytes stream(page.begin() + 16, page.end());
    expect_level_six_header(stream);
    EXPECT_EQ(zlib_inflate(stream, body.size()), body);
    first = (*ends)[p];
  }
}

}  // namespace
