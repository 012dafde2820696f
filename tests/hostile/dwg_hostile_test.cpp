// Crafted DWG files, each the worst of its kind found so far: what it holds
// at its peak on the counting heap, and how the read ends. What a read
// builds is charged to its model budget (34 times the input, at least
// 64 MiB) as it is decoded, so no row may hold much more than that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "front/front.h"
#include "tests/dwg/bit_writer.h"
#include "tests/dwg/container_fixtures.h"
#include "tests/dwg/object_files.h"
#include "tests/hostile/heap_watch.h"

namespace {

using velmox_dwg::testing::BitWriter;
using velmox_dwg::testing::entity_handles;
using velmox_dwg::testing::entity_start;
using velmox_dwg::testing::r2000_file;
using velmox_dwg::testing::r2000_object;
using velmox_hostile::HeapWatch;
using velmox_hostile::kLittleMemory;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kFloor = std::int64_t{64} << 20;
constexpr std::int64_t kTimes = 34;

// `objects` copies of one LWPOLYLINE of `vertices` vertices, each after the
// first four bits (both coordinates "unchanged"), 16 bytes once decoded.
Bytes long_polylines(std::size_t objects, std::uint32_t vertices) {
  const Bytes one = r2000_object(
      77,
      [&](BitWriter& w) {
        entity_start(w);
        w.bs(0).bl(vertices).rd2(1, 2);
        for (std::uint32_t i = 1; i < vertices; ++i) w.bb(0).bb(0);
      },
      entity_handles);
  return r2000_file(std::vector<Bytes>(objects, one));
}

// One HATCH of `paths` boundary paths of 6 bits each (no flags, no edges, no
// boundary objects): a decoded path record is over a hundred bytes.
Bytes hatch_of_paths(std::uint32_t paths) {
  return r2000_file({r2000_object(
      78,
      [&](BitWriter& w) {
        entity_start(w);
        w.bd(0).bd3(0, 0, 1).bs(0).b(true).b(false).bl(paths);
        for (std::uint32_t i = 0; i < paths; ++i) w.bl(0).bl(0).bl(0);
        w.bs(0).bs(1).bl(0);  // style, pattern type, no seed points
      },
      entity_handles)});
}

// One LINE carrying `blocks` extended-data blocks of one brace each, every
// block naming another application.
Bytes line_with_eed(std::uint32_t blocks) {
  return r2000_file({r2000_object(
      19,
      [&](BitWriter& w) {
        for (std::uint32_t i = 0; i < blocks; ++i) w.bs(2).handle(5, 0x100 + i).rc(2).rc(0);
        entity_start(w);  // its "no extended data" ends the blocks
        w.b(true).rd(0).dd(1, 0).rd(0).dd(1, 0).bt(0, true).be(0, 0, 1, true);
      },
      entity_handles)});
}

// One LEADER of `points` points of 6 bits each (every coordinate 0.0),
// 24 bytes once decoded.
Bytes leader_of_points(std::uint32_t points) {
  return r2000_file({r2000_object(
      45,
      [&](BitWriter& w) {
        entity_start(w);
        w.b(false).bs(0).bs(0).bl(points);
        for (std::uint32_t i = 0; i < points; ++i) w.bd3(0, 0, 0);
      },
      entity_handles)});
}

// A length of LZ77: `base` plus 255 for each zero byte, then the rest.
void lz77_length(Bytes& out, std::uint64_t n, std::uint64_t base) {
  std::uint64_t left = n - base;
  for (; left > 255; left -= 255) out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(left));
}

// An LZ77 stream of `literal` bytes (at least 19) and one match repeating
// the last: `size` bytes out of literal + (size - literal) / 255 in.
Bytes lz77_page(std::uint32_t size, std::uint32_t literal) {
  Bytes out = {0x00};
  lz77_length(out, literal, 18);
  out.insert(out.end(), literal, 0xAB);
  out.push_back(0x20);
  lz77_length(out, size - literal, 33);
  out.insert(out.end(), {0x00, 0x00, 0x11});  // distance 1, no trailing literal; the end
  return out;
}

// An R2004 file whose object data section is `pages` copies of `page`
// inflating to 1 MiB.
Bytes r2004_inflating_pages(std::int32_t pages, const Bytes& run) {
  using namespace container_fixtures;
  std::vector<DataPage> stored;
  SectionDesc objects{"AcDb:AcDbObjects", static_cast<std::uint64_t>(pages) << 20, 0x100000, 2, 0, {}};
  for (std::int32_t i = 0; i < pages; ++i) {
    stored.push_back(DataPage{3 + i, run, std::uint64_t(i) << 20});
    objects.refs.push_back(PageRef{3 + i, static_cast<std::uint32_t>(run.size()), std::uint64_t(i) << 20});
  }
  return r2004_file({objects}, stored);
}

// An R2004 file whose five sections each claim 2^40 bytes and hold one
// stored page of 4 bytes.
Bytes r2004_claiming_sections() {
  using namespace container_fixtures;
  const char* names[5] = {"AcDb:Header", "AcDb:Classes", "AcDb:Handles", "AcDb:AcDbObjects", "AcDb:Template"};
  std::vector<DataPage> stored;
  std::vector<SectionDesc> sections;
  for (int i = 0; i < 5; ++i) {
    stored.push_back(DataPage{3 + i, Bytes{0, 2, 0, 0}, 0});
    sections.push_back(SectionDesc{names[i], std::uint64_t{1} << 40, 0x100000, 1, 0, {PageRef{3 + i, 4, 0}}});
  }
  return r2004_file(sections, stored);
}

// Every row: the peak allowed is the model budget of its size plus what a
// read holds besides (the input's own copies, the unfilled room of a list
// the refusal leaves), and the outcome: read, or the error's text.
TEST(DwgHostile, EveryCraftedFileIsHeldToItsBudget) {
  struct Row {
    const char* what;
    Bytes bytes;
    std::string error;  ///< empty: the read succeeds
  };
  auto budget_error = [](const Bytes& b) {
    return "limit exceeded: more objects than " + std::to_string(b.size()) + " bytes of input can hold";
  };
  std::vector<Row> rows;
  rows.push_back({"polylines of 4-bit vertices", long_polylines(8, 1000000), ""});
  rows.push_back({"hatch of 6-bit paths", hatch_of_paths(2000000), ""});
  rows.push_back({"extended data: 200,000 blocks", line_with_eed(200000), ""});
  rows.push_back({"leader of 6-bit points", leader_of_points(4000000), ""});
  const Bytes page_256 = lz77_page(0x100000, 19);
  rows.push_back({"480 LZ77 pages of 256 times", r2004_inflating_pages(480, page_256),
                  "limit exceeded: LZ77 page inflates " + std::to_string(page_256.size()) +
                      " bytes to 1048576, more than 128 times"});
  rows.push_back({"200 LZ77 pages of 100 times", r2004_inflating_pages(200, lz77_page(0x100000, 6400)), ""});
  rows.push_back({"sections claiming 2^40 bytes", r2004_claiming_sections(), ""});
  for (const std::size_t refused : {1, 5}) rows[refused].error = budget_error(rows[refused].bytes);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::int64_t size = static_cast<std::int64_t>(row.bytes.size());
    HeapWatch watch;
    auto doc = velmox::read_with(row.bytes, velmox_core::ReadOptions{});
    const std::int64_t peak = watch.peak_bytes();
    std::printf("%-36s %9lld bytes, peak %10lld (%.1fx)\n", row.what, static_cast<long long>(size),
                static_cast<long long>(peak), static_cast<double>(peak) / static_cast<double>(size));
    EXPECT_LT(peak, std::max(kFloor, kTimes * size) + 2 * size + kLittleMemory);
    if (row.error.empty()) {
      EXPECT_TRUE(doc.has_value()) << doc.error().display();
    } else {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().display(), row.error);
    }
  }
}

}  // namespace
