// Crafted V7 design files, the worst of each element family: every read
// ends with its documented result, within its allowed peak on the counting
// heap. Work that grew with the square of a record (the linkage scan, the
// properties sorted by insertion) would take minutes on the rows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/group_depth.h"
#include "front/front.h"
#include "tests/dgn/v7_fixture.h"
#include "tests/hostile/heap_watch.h"

namespace {

using namespace dgn_fixture;
using velmox_hostile::HeapWatch;
using velmox_hostile::kLittleMemory;
namespace model = velmox_core::model;

constexpr std::size_t kLongest = 131072;  // the longest record: 65534 words after its header

// `n` copies of `record` in a design file.
Bytes repeated(const Rec& record, std::size_t n) {
  Bytes out = design();
  append(out, record, n);
  return end(out);
}

// A complex element of `type` around as many copies of `component` as fill
// a 16-bit word count, `n` times over.
Bytes complexes(unsigned type, const Rec& component, std::size_t n) {
  const std::size_t each = component.bytes().size();
  const std::size_t count = (kLongest - 2 * 1024) / each;
  Rec header = complex_header(type, count * each, false);
  if (type == 12 || type == 7) header.w16(38, static_cast<std::uint16_t>(count));
  Bytes out = design();
  for (std::size_t i = 0; i < n; ++i) {
    append(out, header);
    append(out, component, count);
  }
  return end(out);
}

// One type-24 header (a 32-bit word count) around `n` copies of `component`.
Bytes one_wide_complex(const Rec& component, std::size_t n) {
  Bytes out = design();
  append(out, complex_header(24, n * component.bytes().size(), false));
  append(out, component, n);
  return end(out);
}

// `n` type-24 roots, each claiming a gigabyte of components, with deleted
// records between them: what a root may hold is counted up to the next
// root, never to the end it claims (which would take minutes here).
Bytes wide_roots(std::size_t n) {
  Bytes out = design();
  for (std::size_t i = 0; i < n; ++i) {
    append(out, complex_header(24, std::uint64_t{1} << 30, false));
    append(out, Rec(60, 0, 4).deleted(), 20);
  }
  return end(out);
}

// A tag set record numbered `number` defining `defs` integer tags of
// 15 bytes each, its number in a Word32 linkage after them.
Rec tag_set(std::uint16_t number, std::size_t defs) {
  const std::size_t linkage_at = (51 + 15 * defs + 1) & ~std::size_t{1};
  Rec r(66, 24, linkage_at + 8);
  r.w16(30, static_cast<std::uint16_t>((linkage_at - 32) / 2)).w16(32, 0x800).w16(44, static_cast<std::uint16_t>(defs));
  r.text(48, "S");
  for (std::size_t i = 0; i < defs; ++i) {
    const std::size_t p = 51 + 15 * i;
    r.byte(p, 'T').w16(p + 2, static_cast<std::uint16_t>(i + 1)).w16(p + 5, 3);  // name "T", id, "", integer
  }
  r.byte(linkage_at, 3).byte(linkage_at + 1, 0x10).w16(linkage_at + 2, 32047).le32(linkage_at + 4, number);
  return r;
}

Bytes tag_sets(std::size_t n) {
  Bytes out = design();
  for (std::size_t i = 0; i < n; ++i) append(out, tag_set(static_cast<std::uint16_t>(i + 1), 4096));
  return end(out);
}

TEST(DgnV7Hostile, EveryElementFamilyIsHeldToItsInput) {
  // A line of the longest size whose linkage area is all 8-byte database
  // linkages (two repeated properties each) or all 4-byte raw ones.
  const Rec database_linkages = line_with_linkages(kLongest, {0, 0, 1, 0, 2, 0, 0, 0});
  const Rec raw_linkages = line_with_linkages(kLongest, {1, 0x10, 9, 0});
  // The smallest kept element: a line cut to its display header.
  Rec cut(3, 3, 36);
  cut.display(0, 0, 10, 10);
  cut.component();
  Rec short_line = line2d(0, 0, 1, 1);
  short_line.component();
  // A shape of the longest size: 16379 points; a component shape of 1500.
  std::vector<std::pair<std::int32_t, std::int32_t>> points((kLongest - 40) / 8, {1, 2});
  Rec shape = points2d(6, points);
  points.resize(1500);
  Rec shape_part = points2d(6, points);
  shape_part.component();
  // A 2D text of one character.
  Rec text(17, 1, 62);
  text.display(0, 0, 10, 10).byte(58, 1).byte(60, 'A').component();
  // A tag value of set 1.
  Rec tag(37, 2, 160);
  tag.display(0, 0, 0, 0).le32(68, 1).w16(72, 1).w16(74, 3).w16(150, 4).le32(154, 42);

  // A read may hold 8 times its input (at least 64 MiB) in model records,
  // the room of the entity list and decoded records waiting to be mapped,
  // each with its tree node; a refused read peaks a little above that. No
  // record list is held. Lines cut to their display header are each a root
  // of their own, an entity of some 13 times their 36 bytes: refused, with
  // enough of them that the multiple rather than the floor decides. A
  // complex element whose components cannot all wait in the budget is
  // refused before one is decoded.
  struct Row {
    const char* what;
    Bytes bytes;
    std::uint32_t max_depth;
    bool read;          ///< read, or refused at the model budget
    std::int64_t times;  ///< the allowed peak: times the input, plus a little
  };
  const Row rows[] = {
      {"database linkages filling 40 records", repeated(database_linkages, 40), 64, true, 8},
      {"raw linkages filling 40 records", repeated(raw_linkages, 40), 64, true, 12},
      {"cells nested 1400 deep", nested(2, 1400), 100000, true, 8},
      {"type 24 headers nested 100000 deep", nested(24, 100000), 100000, false, 16},
      {"one header around 150000 cut lines", one_wide_complex(cut, 150000), 64, false, 1},
      {"type 24 roots each claiming a gigabyte", wide_roots(100000), 64, true, 8},
      {"complex chains of two-point lines", complexes(12, short_line, 100), 64, true, 12},
      {"complex shapes of the longest shapes", complexes(14, shape_part, 40), 64, true, 8},
      {"shapes of the longest size", repeated(shape, 40), 64, true, 8},
      {"text nodes of one-character texts", complexes(7, text, 60), 64, false, 12},
      {"tag sets of 4096 definitions", tag_sets(80), 64, false, 9},
      {"tag values", [&] {
         Bytes out = design();
         append(out, tag_set(1, 1));
         append(out, tag, 40000);
         return end(out);
       }(), 64, true, 11},
      {"lines cut to their display header", repeated(cut, 300000), 64, false, 12},
      {"records of four bytes", repeated(Rec(60, 0, 4).deleted(), 1500000), 64, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    velmox_core::ReadOptions options;
    options.limits.max_depth = row.max_depth;
    const std::int64_t size = static_cast<std::int64_t>(row.bytes.size());
    std::int64_t peak = 0;
    {
      const HeapWatch watch;
      auto doc = velmox::read_with(row.bytes, options);
      peak = watch.peak_bytes();
      velmox_hostile::expect_read_or_over_budget(doc, row.read, row.bytes.size());
      if (doc) {
        EXPECT_LE(deepest_group(*doc), velmox_core::kMaxGroupDepth);
      }
    }
    std::printf("%-40s %9lld bytes  peak %10lld  %.1fx\n", row.what, static_cast<long long>(size),
                static_cast<long long>(peak), static_cast<double>(peak) / static_cast<double>(size));
    EXPECT_LT(peak, row.times * size + kLittleMemory);
  }
}

}  // namespace
