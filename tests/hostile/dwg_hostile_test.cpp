// Crafted DWG files, each the worst of its kind found so far: what it holds
// at its peak on the counting heap, and how the read ends. What a read
// builds is charged to its model budget (8 times the input, at least
// 64 MiB) as it is decoded, so no row may hold much more than that. Each
// family of objects comes twice: alone (decoded, then dropped, as no block
// takes it) and behind a paper-space block record (decoded and mapped).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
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
constexpr std::int64_t kTimes = 8;

using Objects = std::vector<Bytes>;

// A block record named *Paper_Space with no entity list: before R2004 the
// entities in paper space (as `entity_start` puts them) are its entities,
// so that they are mapped, not only decoded.
Bytes paper_space_record() {
  return r2000_object(
      49,
      [](BitWriter& w) {
        w.bs(0).bl(0);                                   // no extended data, no reactors
        w.tv("*Paper_Space").b(false).bs(0).b(false);    // name, flag 64, xref index, xref-dependent
        w.b(false).b(false).b(false).b(false).b(true);   // anonymous, attdefs, xref, overlay, loaded
        w.bd3(0, 0, 0).tv("").rc(0).tv("").bl(0);        // base, xref path, no inserts, description, no preview
      },
      [](BitWriter& h) {
        // Owner, extension dictionary, xref block, block entity, first and
        // last entity, end of block, layout: all absent.
        for (int i = 0; i < 8; ++i) h.handle(5, 0);
      });
}

// The file of `objects` after a paper-space record (`mapped`), or alone.
Bytes file_of(const Objects& objects, bool mapped) {
  if (!mapped) return r2000_file(objects);
  Objects all{paper_space_record()};
  all.insert(all.end(), objects.begin(), objects.end());
  return r2000_file(all);
}

// `objects` copies of one LWPOLYLINE of `vertices` vertices, each after the
// first four bits (both coordinates "unchanged"), 16 bytes once decoded.
Objects long_polylines(std::size_t objects, std::uint32_t vertices) {
  const Bytes one = r2000_object(
      77,
      [&](BitWriter& w) {
        entity_start(w);
        w.bs(0).bl(vertices).rd2(1, 2);
        for (std::uint32_t i = 1; i < vertices; ++i) w.bb(0).bb(0);
      },
      entity_handles);
  return Objects(objects, one);
}

// One HATCH of `paths` boundary paths of 6 bits each (no flags, no edges, no
// boundary objects): a decoded path record is over a hundred bytes.
Objects hatch_of_paths(std::uint32_t paths) {
  return {r2000_object(
      78,
      [&](BitWriter& w) {
        entity_start(w);
        w.bd(0).bd3(0, 0, 1).bs(0).b(true).b(false).bl(paths);
        for (std::uint32_t i = 0; i < paths; ++i) w.bl(0).bl(0).bl(0);
        w.bs(0).bs(1).bl(0);  // style, pattern type, no seed points
      },
      entity_handles)};
}

// One LINE carrying `blocks` extended-data blocks of one brace each, every
// block naming another application.
Objects line_with_eed(std::uint32_t blocks) {
  return {r2000_object(
      19,
      [&](BitWriter& w) {
        for (std::uint32_t i = 0; i < blocks; ++i) w.bs(2).handle(5, 0x100 + i).rc(2).rc(0);
        entity_start(w);  // its "no extended data" ends the blocks
        w.b(true).rd(0).dd(1, 0).rd(0).dd(1, 0).bt(0, true).be(0, 0, 1, true);
      },
      entity_handles)};
}

// One LEADER of `points` points of 6 bits each (every coordinate 0.0),
// 24 bytes once decoded.
Objects leader_of_points(std::uint32_t points) {
  return {r2000_object(
      45,
      [&](BitWriter& w) {
        entity_start(w);
        w.b(false).bs(0).bs(0).bl(points);
        for (std::uint32_t i = 0; i < points; ++i) w.bd3(0, 0, 0);
      },
      entity_handles)};
}

// One SPLINE of `knots` knots of 2 bits and `controls` control points of
// 6 bits (every value 0.0): 8 and 24 bytes once decoded.
Objects spline_of(std::uint32_t knots, std::uint32_t controls) {
  return {r2000_object(
      36,
      [&](BitWriter& w) {
        entity_start(w);
        w.bl(1).bl(3).b(false).b(false).b(false).bd(0).bd(0);  // control points, degree 3, flags, tolerances
        w.bl(knots).bl(controls).b(false);
        for (std::uint32_t i = 0; i < knots; ++i) w.bd(0);
        for (std::uint32_t i = 0; i < controls; ++i) w.bd3(0, 0, 0);
      },
      entity_handles)};
}

// A polygon mesh of `rows` x `cols` vertices, each vertex an object of its
// own of a few bytes, then the sequence end: the polyline is object 2
// (behind the paper-space record), its vertices follow it.
Objects mesh_of(std::uint16_t rows, std::uint16_t cols) {
  const std::uint32_t n = std::uint32_t{rows} * cols;
  Objects out{r2000_object(
      30,
      [&](BitWriter& w) {
        entity_start(w);
        w.bs(0).bs(0).bs(rows).bs(cols).bs(0).bs(0);  // flags, curve type, counts, densities
      },
      [&](BitWriter& h) {
        entity_handles(h);
        h.handle(4, 3).handle(4, 2 + n).handle(4, 3 + n);  // first and last vertex, sequence end
      })};
  const Bytes vertex = r2000_object(
      12,
      [](BitWriter& w) {
        entity_start(w);
        w.rc(0).bd3(0, 0, 0);
      },
      entity_handles);
  out.insert(out.end(), n, vertex);
  out.push_back(r2000_object(6, [](BitWriter& w) { entity_start(w); }, entity_handles));
  return out;
}

// `n` POINT objects at distinct places (x and y stored whole), as a survey
// drawing holds them: not crafted, the smallest real entities there are.
Objects points(std::uint32_t n) {
  Objects out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    out.push_back(r2000_object(
        27,
        [&](BitWriter& w) {
          entity_start(w);
          w.bd3(1000.5 + i, 2000.25 + i, 0).bt(0, true).be(0, 0, 1, true).bd(0);
        },
        entity_handles));
  }
  return out;
}

// One DICTIONARY of `entries` entries with empty names, 18 bits each, a
// 40-byte pair once decoded.
Objects dictionary_of(std::uint32_t entries) {
  return {r2000_object(
      42,
      [&](BitWriter& w) {
        w.bs(0).bl(0);               // no extended data, no reactors
        w.bl(entries).bs(0).rc(0);   // size, cloning, hard owner
        for (std::uint32_t i = 0; i < entries; ++i) w.tv("");
      },
      [&](BitWriter& h) {
        h.handle(4, 0).handle(3, 0);  // owner, extension dictionary
        for (std::uint32_t i = 0; i < entries; ++i) h.handle(2, 0x100 + i % 200);
      })};
}

// An R2004 model space record owning `n` references of one byte each
// (code 4, no value), to no object of the file.
Objects model_space_owning_nothing(std::uint32_t n) {
  return {r2000_object(
      49,
      [&](BitWriter& w) {
        w.bs(0).bl(0).b(true);                          // no extended data, reactors or dictionary
        w.tv("*Model_Space").b(false).bs(0).b(false);   // name, flag 64, xref index, xref-dependent
        w.b(false).b(false).b(false).b(false).b(true);  // anonymous, attdefs, xref, overlay, loaded
        w.bl(n);                                        // owned objects
        w.bd3(0, 0, 0).tv("").rc(0).tv("").bl(0);       // base, xref path, no inserts, description, no preview
      },
      [&](BitWriter& h) {
        h.handle(4, 0).handle(5, 0).handle(5, 0);  // owner, xref block, block entity
        for (std::uint32_t i = 0; i < n; ++i) h.handle(4, 0);
        h.handle(5, 0).handle(5, 0);  // end of block, layout
      },
      1)};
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

// A crafted file and how its read ends: read (`error` empty) or with that
// error. Rows are made only when their test runs, so that listing the tests
// builds no file.
struct DwgHostileRow {
  std::string what;
  Bytes bytes;
  std::string error;
};

std::string dwg_budget_error(const Bytes& b) {
  return "limit exceeded: more objects than " + std::to_string(b.size()) + " bytes of input can hold";
}

// One object family, alone or mapped, and whether the model budget refuses it.
DwgHostileRow family_row(const char* what, const Objects& objects, bool mapped, bool refused) {
  Bytes bytes = file_of(objects, mapped);
  std::string error = refused ? dwg_budget_error(bytes) : "";
  return {mapped ? std::string("mapped: ") + what : std::string(what), std::move(bytes), std::move(error)};
}

struct DwgHostileCase {
  const char* name;  ///< the test's name
  DwgHostileRow (*make)();
};

void PrintTo(const DwgHostileCase& c, std::ostream* os) { *os << c.name; }

// Each family twice: alone (refused_alone) and mapped (refused_mapped).
#define VELMOX_DWG_FAMILY(name, what, objects, refused_alone, refused_mapped)                          \
  DwgHostileCase{name, [] { return family_row(what, objects, false, refused_alone); }},               \
      DwgHostileCase {                                                                                  \
    "Mapped" name, [] { return family_row(what, objects, true, refused_mapped); }                      \
  }

const DwgHostileCase kDwgHostileCases[] = {
    VELMOX_DWG_FAMILY("PolylinesOf4BitVertices", "polylines of 4-bit vertices", long_polylines(8, 1000000), false,
                      true),
    // Past the floor: held to 8 times the file, not to 64 MiB.
    VELMOX_DWG_FAMILY("TwentyPolylinesOf4BitVertices", "20 polylines of 4-bit vertices", long_polylines(20, 1000000),
                      false, true),
    VELMOX_DWG_FAMILY("HatchOf6BitPaths", "hatch of 6-bit paths", hatch_of_paths(2000000), true, true),
    VELMOX_DWG_FAMILY("ExtendedDataBlocks", "extended data: 200,000 blocks", line_with_eed(200000), false, true),
    VELMOX_DWG_FAMILY("LeaderOf6BitPoints", "leader of 6-bit points", leader_of_points(4000000), true, true),
    VELMOX_DWG_FAMILY("SplineOfShortKnotsAndPoints", "spline of 2-bit knots and 6-bit points",
                      spline_of(3000000, 3000000), true, true),
    VELMOX_DWG_FAMILY("MeshOfVertexObjects", "mesh of 450 x 450 vertex objects", mesh_of(450, 450), false, false),
    VELMOX_DWG_FAMILY("DictionaryOfAMillionEntries", "dictionary of 1,000,000 entries", dictionary_of(1000000), false,
                      false),
    VELMOX_DWG_FAMILY("PointsInTheirThousands", "300,000 points", points(300000), false, false),
    DwgHostileCase{"Lz77PagesOf256Times",
                   [] {
                     const Bytes page_256 = lz77_page(0x100000, 19);
                     return DwgHostileRow{"480 LZ77 pages of 256 times", r2004_inflating_pages(480, page_256),
                                          "limit exceeded: LZ77 page inflates " + std::to_string(page_256.size()) +
                                              " bytes to 1048576, more than 128 times"};
                   }},
    DwgHostileCase{"Lz77PagesOf100Times",
                   [] {
                     Bytes bytes = r2004_inflating_pages(200, lz77_page(0x100000, 6400));
                     std::string error = dwg_budget_error(bytes);
                     return DwgHostileRow{"200 LZ77 pages of 100 times", std::move(bytes), std::move(error)};
                   }},
    // Each reference to nothing was once a warning of its own.
    DwgHostileCase{"ModelSpaceOwningHalfAMillionReferencesToNothing",
                   [] {
                     return DwgHostileRow{"model space owning 500,000 references to nothing",
                                          velmox_dwg::testing::r2004_objects_file(model_space_owning_nothing(500000)),
                                          ""};
                   }},
    DwgHostileCase{"SectionsClaiming2To40Bytes",
                   [] { return DwgHostileRow{"sections claiming 2^40 bytes", r2004_claiming_sections(), ""}; }},
};

#undef VELMOX_DWG_FAMILY

class DwgHostile : public ::testing::TestWithParam<DwgHostileCase> {};

// The peak allowed is the model budget of the file's size plus what a read
// holds besides (the input's own copies, the unfilled room of a list the
// refusal leaves), and the outcome: read, or the error's text.
TEST_P(DwgHostile, EveryCraftedFileIsHeldToItsBudget) {
  const DwgHostileRow row = GetParam().make();
  SCOPED_TRACE(row.what);
  const std::int64_t size = static_cast<std::int64_t>(row.bytes.size());
  HeapWatch watch;
  auto doc = velmox::read_with(row.bytes, velmox_core::ReadOptions{});
  const std::int64_t peak = watch.peak_bytes();
  std::printf("%-46s %9lld bytes, peak %10lld (%.1fx)\n", row.what.c_str(), static_cast<long long>(size),
              static_cast<long long>(peak), static_cast<double>(peak) / static_cast<double>(size));
  EXPECT_LT(peak, std::max(kFloor, kTimes * size) + 2 * size + kLittleMemory);
  if (row.error.empty()) {
    EXPECT_TRUE(doc.has_value()) << doc.error().display();
  } else {
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().display(), row.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DwgHostile, ::testing::ValuesIn(kDwgHostileCases),
                         [](const ::testing::TestParamInfo<DwgHostileCase>& info) { return info.param.name; });

}  // namespace
