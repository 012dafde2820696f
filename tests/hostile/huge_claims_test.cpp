// Inputs that claim huge counts, sizes or depths: each must end with its
// documented result while holding little memory, watched on the counting
// heap of heap_watch.h.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "core/jsonform/document.h"
#include "core/options_json.h"
#include "front/front.h"
#include "tests/dgn/v7_fixture.h"
#include "tests/dgn/v8_fixtures.h"
#include "tests/dwg/bit_writer.h"
#include "tests/dwg/container_fixtures.h"
#include "tests/dwg/object_files.h"
#include "tests/hostile/heap_watch.h"
#include "tests/temp_file.h"

namespace {

using velmox_hostile::expect_read_or_over_budget;
using velmox_hostile::HeapWatch;
using velmox_hostile::kLittleMemory;
using velmox_core::Limits;
using velmox_core::ReadOptions;

std::string pairs_text(const std::vector<std::pair<int, std::string>>& pairs) {
  std::string out;
  for (const auto& [code, value] : pairs) out += std::to_string(code) + "\n" + value + "\n";
  return out;
}

// One ENTITIES section holding `body`.
std::string dxf_entities(const std::vector<std::pair<int, std::string>>& body) {
  return pairs_text({{0, "SECTION"}, {2, "ENTITIES"}}) + pairs_text(body) + pairs_text({{0, "ENDSEC"}, {0, "EOF"}});
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The instrument itself: a claim-sized allocation shows in the peak, and a
// freed one no longer counts as live.
TEST(HeapWatch, SeesAnAllocationSizedByAClaim) {
  const HeapWatch watch;
  {
    std::vector<std::uint8_t> claimed;
    claimed.reserve(std::size_t{kLittleMemory} * 2);
  }
  EXPECT_GE(watch.peak_bytes(), kLittleMemory * 2);
  EXPECT_LT(velmox_hostile::live_bytes() - (velmox_hostile::peak_bytes() - watch.peak_bytes()), kLittleMemory);
}

// ---- a DXF with a 2-billion count ----

constexpr const char* kTwoBillion = "2000000000";

struct CountRow {
  const char* name;
  std::vector<std::pair<int, std::string>> body;
  const char* error;  ///< the whole display text, or nullptr for a read that succeeds
  std::size_t items;  ///< on success: vertices, points or knots actually read
};

TEST(HugeCount, DxfTwoBillionCountsEndWithTheLimitErrorOrTheItemsPresent) {
  const std::string B = kTwoBillion;
  const CountRow rows[] = {
      // Declared hatch counts are checked against max_vertices before anything is read.
      {"hatch paths",
       {{0, "HATCH"}, {8, "0"}, {2, "SOLID"}, {70, "1"}, {91, B}},
       "limit exceeded: hatch path count 2000000000 exceeds 10000000", 0},
      {"hatch polyline vertices",
       {{0, "HATCH"}, {8, "0"}, {2, "SOLID"}, {70, "1"}, {91, "1"}, {92, "2"}, {72, "0"}, {73, "1"}, {93, B},
        {10, "0"}, {20, "0"}},
       "limit exceeded: hatch vertex count 2000000000 exceeds 10000000", 0},
      {"hatch edges",
       {{0, "HATCH"}, {8, "0"}, {2, "SOLID"}, {70, "1"}, {91, "1"}, {92, "1"}, {93, B}, {72, "1"}, {10, "0"},
        {20, "0"}, {11, "1"}, {21, "1"}},
       "limit exceeded: hatch edge count 2000000000 exceeds 10000000", 0},
      {"hatch spline knots",
       {{0, "HATCH"}, {8, "0"}, {2, "SOLID"}, {70, "1"}, {91, "1"}, {92, "1"}, {93, "1"}, {72, "4"}, {94, "3"},
        {73, "0"}, {74, "0"}, {95, B}, {96, "3"}},
       "limit exceeded: hatch knot count 2000000000 exceeds 10000000", 0},
      {"hatch pattern lines",
       {{0, "HATCH"}, {8, "0"}, {2, "ANSI31"}, {70, "0"}, {91, "0"}, {75, "0"}, {76, "1"}, {52, "0"}, {41, "1"},
        {77, "0"}, {78, B}},
       "limit exceeded: hatch pattern line count 2000000000 exceeds 10000000", 0},
      // Counts that the reader does not use: the items present are read.
      {"lwpolyline vertex count",
       {{0, "LWPOLYLINE"}, {8, "0"}, {90, B}, {70, "0"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "1"}}, nullptr, 2},
      {"spline knot, control and fit counts",
       {{0, "SPLINE"}, {8, "0"}, {70, "8"}, {71, "1"}, {72, B}, {73, B}, {74, B}, {40, "0"}, {40, "0"}, {40, "1"},
        {40, "1"}, {10, "0"}, {20, "0"}, {30, "0"}, {10, "1"}, {20, "1"}, {30, "0"}},
       nullptr, 4},
      {"leader vertex count",
       {{0, "LEADER"}, {8, "0"}, {76, B}, {10, "0"}, {20, "0"}, {30, "0"}, {10, "1"}, {20, "1"}, {30, "0"}}, nullptr,
       2},
      // A polygon mesh of 2e9 x 2e9 over two vertices: no faces.
      {"polygon mesh size",
       {{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {70, "16"}, {71, B}, {72, B}, {0, "VERTEX"}, {8, "0"}, {10, "0"},
        {20, "0"}, {70, "64"}, {0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "0"}, {70, "64"}, {0, "SEQEND"}, {8, "0"}},
       nullptr, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = dxf_entities(row.body);
    const HeapWatch watch;
    auto doc = velmox::read_with(bytes_of(text), ReadOptions{});
    EXPECT_LT(watch.peak_bytes(), kLittleMemory);
    if (row.error != nullptr) {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().display(), row.error);
      continue;
    }
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->models.size(), 1u);
    ASSERT_EQ(doc->models[0].entities.size(), 1u);
    const auto& kind = doc->models[0].entities[0].kind;
    std::size_t items = 0;
    if (const auto* p = kind.get_if<velmox_core::model::Polyline>()) items = p->vertices.size();
    if (const auto* s = kind.get_if<velmox_core::model::Spline>()) items = s->knots.size();
    if (const auto* l = kind.get_if<velmox_core::model::Leader>()) items = l->vertices.size();
    if (const auto* m = kind.get_if<velmox_core::model::Mesh>()) {
      items = m->vertices.size();
      EXPECT_TRUE(m->faces.empty());
    }
    EXPECT_EQ(items, row.items);
  }
}

// ---- JSON nested 100000 deep ----

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

constexpr std::size_t kDeep = 100000;

TEST(HugeDepth, OptionTextsNested100000DeepEndWithTheReaderMessage) {
  const std::string deep = nested_arrays(kDeep);
  struct Row {
    std::string text;
    const char* error;  ///< nullptr: the defaults are read
  };
  const Row rows[] = {
      // The array form's first field is `limits`, whose first field is a u64.
      {deep, "invalid type: sequence, expected u64 at line 1 column 2"},
      {R"({"limits":)" + deep + "}", "invalid type: sequence, expected u64 at line 1 column 11"},
      // An unknown key's value is skipped, however deep, when it is well formed.
      {R"({"extra":)" + deep + "}", nullptr},
      {R"({"extra":)" + std::string(kDeep, '['), "EOF while parsing a list at line 1 column 100009"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 16));
    const HeapWatch watch;
    auto options = velmox_core::options::read_options_from_json(row.text);
    EXPECT_LT(watch.peak_bytes(), kLittleMemory);
    if (row.error == nullptr) {
      ASSERT_TRUE(options) << options.error().display();
      EXPECT_EQ(*options, ReadOptions{});
    } else {
      ASSERT_FALSE(options);
      EXPECT_EQ(options.error().display(), row.error);
    }
  }
}

// Records of a few bytes each, every one a model object of hundreds: the
// read holds what they cost to about eight times the input (at least
// 64 MiB), refusing the rest; bare vertices cost less and are read whole.
TEST(TinyRecords, BareRecordsAreHeldToTheirInput) {
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string head = pairs_text({{0, "SECTION"}, {2, "ENTITIES"}});
  const std::string tail = pairs_text({{0, "ENDSEC"}, {0, "EOF"}});
  const std::string insert = "0\nINSERT\n66\n1\n";
  const std::string polyline = "0\nPOLYLINE\n66\n1\n";
  auto section = [](const std::string& name, const std::string& body) {
    return "0\nSECTION\n2\n" + name + "\n" + body + "0\nENDSEC\n0\nEOF\n";
  };
  struct Row {
    const char* what;
    std::string dxf;
    bool read;
  };
  const Row rows[] = {
      {"200,000 bare lines (under the floor)", head + repeat("0\nLINE\n", 200000) + tail, true},
      {"1,500,000 bare lines", head + repeat("0\nLINE\n", 1500000) + tail, false},
      {"attributes under inserts", head + repeat(insert + repeat("0\nATTRIB\n", 1000) + "0\nSEQEND\n", 600) + tail,
       false},
      {"vertices under polylines",
       head + repeat(polyline + repeat("0\nVERTEX\n", 1000) + "0\nSEQEND\n", 1500) + tail, true},
      {"layers", section("TABLES", "0\nTABLE\n2\nLAYER\n" + repeat("0\nLAYER\n", 1500000) + "0\nENDTAB\n"), false},
      {"blocks", section("BLOCKS", repeat("0\nBLOCK\n0\nENDBLK\n", 700000)), false},
      {"layouts", section("OBJECTS", repeat("0\nLAYOUT\n", 1500000)), false},
      {"other objects, which are dropped", section("OBJECTS", repeat("0\nXRECORD\n", 1500000)), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeapWatch watch;
    auto doc = velmox::read_with(bytes_of(row.dxf), ReadOptions{});
    const std::int64_t allowed = std::max<std::int64_t>(64 << 20, 8 * static_cast<std::int64_t>(row.dxf.size()));
    EXPECT_LT(watch.peak_bytes(), allowed + kLittleMemory);
    expect_read_or_over_budget(doc, row.read, row.dxf.size());
  }
}

// One record of a great many groups of a few bytes each: the read holds
// every group of a record while it reads it, at some 56 bytes a group, so
// past the first 65536 groups they are charged to the read's budget and a
// record that would hold more than it refuses the read. The list of groups
// grows by doubling, which may hold half as much again while it moves: the
// peak stays within three times the budget. A long polyline with the digits
// of real coordinates stays well within it.
TEST(TinyRecords, OneRecordOfManyGroupsIsHeldToItsInput) {
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  // Binary DXF with two-byte codes: a code and a NUL-ended text.
  auto binary = [](std::initializer_list<std::pair<int, std::string>> head, int code, std::size_t n,
                   std::initializer_list<std::pair<int, std::string>> tail) {
    std::string out("AutoCAD Binary DXF\r\n\x1a\0", 22);
    auto put = [&out](int c, const std::string& text) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
      out += text;
      out += '\0';
    };
    for (const auto& [c, t] : head) put(c, t);
    for (std::size_t i = 0; i < n; ++i) put(code, "");
    for (const auto& [c, t] : tail) put(c, t);
    return out;
  };
  const std::string head = pairs_text({{0, "SECTION"}, {2, "ENTITIES"}});
  const std::string tail = pairs_text({{0, "ENDSEC"}, {0, "EOF"}});
  struct Row {
    const char* what;
    std::string dxf;
    std::size_t vertices;  ///< read with this many vertices, or 0: over the budget
  };
  const Row rows[] = {
      {"2,000,000 empty texts in a point", head + "0\nPOINT\n" + repeat("3\n\n", 2000000) + tail, 0},
      {"2,000,000 empty texts in a polyline", head + "0\nLWPOLYLINE\n" + repeat("1\n\n", 2000000) + tail, 0},
      {"3,000,000 binary empty texts",
       binary({{0, "SECTION"}, {2, "ENTITIES"}, {0, "LWPOLYLINE"}}, 1, 3000000, {{0, "ENDSEC"}, {0, "EOF"}}), 0},
      {"a polyline of 400,000 vertices",
       head + "0\nLWPOLYLINE\n" + repeat("10\n1234.5678\n20\n2345.6789\n", 400000) + tail, 400000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeapWatch watch;
    auto doc = velmox::read_with(bytes_of(row.dxf), ReadOptions{});
    const std::int64_t allowed = std::max<std::int64_t>(64 << 20, 8 * static_cast<std::int64_t>(row.dxf.size()));
    EXPECT_LT(watch.peak_bytes(), 3 * allowed + kLittleMemory);
    expect_read_or_over_budget(doc, row.vertices != 0, row.dxf.size());
    if (row.vertices == 0 || !doc) continue;
    ASSERT_EQ(doc->models.size(), 1u);
    ASSERT_EQ(doc->models[0].entities.size(), 1u);
    const auto* pl = doc->models[0].entities[0].kind.get_if<velmox_core::model::Polyline>();
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->vertices.size(), row.vertices);
  }
}

// Records the read drops (objects other than layouts and image
// definitions, table entries other than layers, linetypes, text styles and
// block records, and every record of an unknown section) are read without
// holding their groups: a file of one such record of millions of tiny
// groups reads in a few times its size, with no floor, and so does one of
// many such records. Their extended data groups still count against the
// read's extended data budget.
TEST(TinyRecords, DroppedRecordsHoldNoGroups) {
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  auto section = [](const std::string& name, const std::string& body) {
    return "0\nSECTION\n2\n" + name + "\n" + body + "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nA\n"
           "0\nENDSEC\n0\nEOF\n";
  };
  // Binary DXF with two-byte codes: each group a code and its value bytes.
  auto binary = [](const std::string& before, const std::string& unit, std::size_t n, const std::string& after) {
    std::string out("AutoCAD Binary DXF\r\n\x1a\0", 22);
    out += before;
    out.reserve(out.size() + unit.size() * n + after.size());
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out + after;
  };
  using namespace std::string_literals;
  const std::string b_objects = "\0\0SECTION\0\2\0OBJECTS\0\0\0XRECORD\0"s;
  const std::string b_tail = "\0\0ENDSEC\0\0\0SECTION\0\2\0ENTITIES\0\0\0LINE\0\x08\0A\0\0\0ENDSEC\0\0\0EOF\0"s;
  struct Row {
    const char* what;
    std::string dxf;
    const char* refused = nullptr;  ///< the error, or nullptr: read
  };
  const Row rows[] = {
      {"one extension record of integers",
       section("OBJECTS", "0\nXRECORD\n100\nAcDbXrecord\n" + repeat("70\n1\n", 2000000))},
      {"one extension record of texts, integers and numbers",
       section("OBJECTS", "0\nXRECORD\n" + repeat("1\na\n70\n1\n40\n1.5\n", 600000))},
      {"one unknown object of empty texts", section("OBJECTS", "0\nACME_THING\n" + repeat("3\n\n", 3000000))},
      {"one proxy object of short chunks", section("OBJECTS", "0\nACAD_PROXY_OBJECT\n" + repeat("310\n0A1B\n", 1000000))},
      {"one object of extended data", section("OBJECTS", "0\nDICTIONARY\n1001\nAPP\n" + repeat("1070\n1\n", 1000000)),
       "limit exceeded: DXF extended data values"},
      {"many objects", section("OBJECTS", repeat("0\nXRECORD\n" + repeat("70\n1\n", 300), 5000))},
      {"one application id of empty texts",
       section("TABLES", "0\nTABLE\n2\nAPPID\n0\nAPPID\n" + repeat("3\n\n", 3000000) + "0\nENDTAB\n")},
      {"one record of an unknown section", section("ACME", "0\nTHING\n" + repeat("3\n\n", 3000000))},
      {"binary: one extension record of integers", binary(b_objects, "\x46\0\1\0"s, 3000000, b_tail)},
      {"binary: one extension record of empty texts", binary(b_objects, "\1\0\0"s, 3000000, b_tail)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeapWatch watch;
    auto doc = velmox::read_with(bytes_of(row.dxf), ReadOptions{});
    EXPECT_LT(watch.peak_bytes(), 4 * static_cast<std::int64_t>(row.dxf.size()));
    if (row.refused != nullptr) {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().display(), row.refused);
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << doc.error().display();
    ASSERT_EQ(doc->models.size(), 1u);
    EXPECT_EQ(doc->models[0].entities.size(), 1u);
  }
}

// ---- DGN and DWG records held to what they are read from ----

std::vector<std::uint8_t> repeat_bytes(const std::vector<std::uint8_t>& unit, std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// A V7 design file of `n` copies of `record` after a design header.
std::vector<std::uint8_t> v7_of(const dgn_fixture::Rec& record, std::size_t n) {
  std::vector<std::uint8_t> out = dgn_fixture::file({dgn_fixture::tcb(10, 100, "m", "dm")}, false);
  const auto body = repeat_bytes(record.bytes(), n);
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), {0xFF, 0xFF});
  return out;
}

// A V8 file of one model whose graphic page holds `n` copies of `element`
// (the page inflates to 4 + its size bytes per copy).
std::vector<std::uint8_t> v8_of(const std::vector<std::uint8_t>& element, std::size_t n) {
  v8_test::File f;
  f.model("#0", v8_test::HeaderSpec{}, std::vector<std::vector<std::uint8_t>>(n, element));
  return f.bytes();
}

// An R2000 DWG file whose object map lists `n` copies of one small object
// of an unnamed type: each is kept undecoded as a native object. Its owner
// handle takes two bytes, or one when `owner` is 0.
std::vector<std::uint8_t> dwg_of_small_objects(std::size_t n, std::uint64_t owner = 0x1F) {
  using velmox_dwg::testing::BitWriter;
  // No extended data, no reactors; owner and extension dictionary handles.
  const auto object = velmox_dwg::testing::r2000_object(
      9, [](BitWriter& w) { w.bs(0).bl(0); }, [&](BitWriter& h) { h.handle(4, owner).handle(3, 0); });
  return velmox_dwg::testing::r2000_file(std::vector<std::vector<std::uint8_t>>(n, object));
}

// Records and objects of a few bytes each, every one a model object (and
// for DWG a native object) of hundreds: the read holds what they cost to a
// fixed multiple of what it reads (14 for DGN V7, 20 for V8, 34 for DWG; at
// least 64 MiB) and refuses the rest. Real drawings of the smallest elements
// stay below it: 2D lines cost about 11 times their V7 records, lines cut
// to their header about 13 times. A bare DWG
// object costs its native record and map entry, 488 bytes: objects of 16
// and of 17 bytes both stay just below it.
TEST(TinyRecords, DgnAndDwgRecordsAreHeldToTheirInput) {
  using dgn_fixture::Rec;
  // A V7 line cut to its 36-byte display header, with a graphic group: an
  // entity with eight properties, one of them the decode problem.
  Rec cut(3, 3, 36);
  cut.display(0, 0, 10, 10, 3, 2, 1, 0).w16(28, 7);
  // A 2D line becomes an entity with six properties: real line work.
  const Rec line = dgn_fixture::line2d(0, 0, 100, 100);
  // The smallest V8 element (6 words): an entity with a decode problem.
  const auto tiny_v8 = v8_test::El(3, 12).bytes();
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool read;
    std::int64_t times;  ///< the multiple of the input the budget allows
    const char* refusal = nullptr;  ///< part of another limit error that refuses it
  };
  const Row rows[] = {
      {"V7 lines cut to their header", v7_of(cut, 120000), true, 14},
      {"V7 records that become no entity", v7_of(Rec(60, 0, 4).deleted(), 1000000), true, 14},
      {"V7 two-point lines", v7_of(line, 100000), true, 14},
      // Refused by the inflation ratio before a record is decoded: 2.4 MB of
      // identical records packed into a few KB is no real page.
      {"V8 six-word elements, compressed", v8_of(tiny_v8, 150000), false, 20, "inflates"},
      {"DWG objects of 17 bytes", dwg_of_small_objects(120000), true, 34},
      {"DWG objects of 16 bytes", dwg_of_small_objects(120000, 0), true, 34},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeapWatch watch;
    auto doc = velmox::read_with(row.bytes, ReadOptions{});
    const std::int64_t size = static_cast<std::int64_t>(row.bytes.size());
    // Besides what is charged: the room of the entity list that a refused
    // read leaves unfilled.
    const std::int64_t allowed = std::max<std::int64_t>(64 << 20, row.times * size) + 4 * size;
    EXPECT_LT(watch.peak_bytes(), allowed + kLittleMemory);
    if (row.refusal) {
      ASSERT_FALSE(doc.has_value());
      EXPECT_NE(doc.error().display().find(row.refusal), std::string::npos) << doc.error().display();
      continue;
    }
    expect_read_or_over_budget(doc, row.read, row.bytes.size());
  }
}

// The JSON form of a document of one line, whose parts the rows below nest.
const std::string& line_document() {
  static const std::string text = [] {
    const std::string dxf = dxf_entities({{0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});
    auto doc = velmox::read_with(bytes_of(dxf), ReadOptions{});
    return doc ? *velmox::to_json(*doc, false) : std::string();
  }();
  return text;
}

std::string replace_first(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

TEST(HugeDepth, DocumentJsonNested100000DeepEndsWithTheRecursionLimit) {
  const std::string& base = line_document();
  ASSERT_FALSE(base.empty());
  const std::string deep = nested_arrays(kDeep);
  const std::string group_head =
      R"({"id":null,"layer":"0","color":{"type":"by_layer"},"linetype":null,"lineweight":{"type":"by_layer"},)"
      R"("visible":true,"kind":{"type":"group","group_kind":"cell","name":null,"origin":null,"children":[)";
  const std::string group_tail = R"(]},"attributes":[],"props":{}})";
  const auto entities_at = base.find(R"("entities":[)") + 12;
  std::string groups = base;
  {
    std::string heads, tails;
    heads.reserve(group_head.size() * kDeep);
    tails.reserve(group_tail.size() * kDeep);
    for (std::size_t i = 0; i < kDeep; ++i) {
      heads += group_head;
      tails += group_tail;
    }
    const auto entity_end = base.find("]", base.find(R"("props":{})", entities_at) + 10);
    groups = base.substr(0, entities_at) + heads + base.substr(entities_at, entity_end - entities_at) + tails +
             base.substr(entity_end);
  }
  struct Row {
    const char* name;
    std::string text;
    std::string error_start;  ///< the display text up to the position
  };
  const Row rows[] = {
      {"root arrays", deep, "invalid data at offset 0: expected value at line 1 column 3"},
      {"document property list", replace_first(base, R"("props":{})", R"("props":{"a":)" + deep + "}"),
       "invalid data at offset 0: recursion limit exceeded at line 1 column "},
      {"groups in groups", groups, "invalid data at offset 0: recursion limit exceeded at line 1 column "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const HeapWatch watch;
    auto doc = velmox_core::export_::document_from_json(row.text, Limits{});
    EXPECT_LT(watch.peak_bytes(), kLittleMemory);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().display().substr(0, row.error_start.size()), row.error_start);
  }
}

// ---- a 2 GB input limit over a 10-byte file ----

// The watch sees the input buffer the front end reads files into, so a read
// that sized it by the limit rather than by the file would show up.
TEST(HeapWatchTest, SeesLargeInputBuffers) {
  const HeapWatch watch;
  const auto buffer = velmox::allocate_input(std::uint64_t{64} << 20);
  EXPECT_GE(watch.peak_bytes(), std::int64_t{64} << 20);
}

class TenByteFile : public ::testing::Test {
 protected:
  void write(const std::string& content) { file_.write(content); }
  const velmox_test::TempFile file_;
  const std::filesystem::path& path_ = file_.path();
};

TEST_F(TenByteFile, TwoGigabyteLimitReadsOnlyTheTenBytes) {
  struct Row {
    const char* content;  ///< exactly 10 bytes
    const char* error;    ///< nullptr: an empty document
  };
  const Row rows[] = {
      {"ABCDEFGHIJ", "unrecognized file format"},
      {"0\nSECTION\n", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    ASSERT_EQ(std::string(row.content).size(), 10u);
    write(row.content);
    for (const std::uint64_t limit : {std::uint64_t{2147483648}, ~std::uint64_t{0}}) {
      ReadOptions options;
      options.limits.max_input_bytes = limit;
      const HeapWatch watch;
      auto doc = velmox::open_with(path_.string(), options);
      EXPECT_LT(watch.peak_bytes(), kLittleMemory);
      if (row.error == nullptr) {
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_TRUE(doc->models.empty() || doc->models[0].entities.empty());
      } else {
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().display(), row.error);
      }
    }
    ReadOptions nine;
    nine.limits.max_input_bytes = 9;
    auto refused = velmox::open_with(path_.string(), nine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "limit exceeded: input is 10 bytes, limit is 9");
  }
}

}  // namespace

namespace {

std::string entities_section(const std::string& body) {
  return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
}

}  // namespace

// Extended data becomes a two-element value list per group, some 20 times
// the size of a short group: the read charges every such group to a budget
// proportional to the input and stops once it is spent, so a file made of
// them holds only a few times its size.
TEST(HugeCount, ExtendedDataHeldInProportionToTheInput) {
  struct Row {
    const char* name;
    std::string dxf;
    bool refused;
    std::int64_t times_input;  ///< the most heap the read may hold, in input sizes
  };
  std::string many_records;
  for (int i = 0; i < 400; ++i) {
    many_records += "0\nLINE\n8\n0\n1001\nAPP\n";
    for (int j = 0; j < 1000; ++j) many_records += "1070\n1\n";
  }
  std::string many_apps = "0\nLINE\n8\n0\n";
  for (int i = 200000; i > 0; --i) many_apps += "1001\nA" + std::to_string(i) + "\n1070\n1\n";
  std::string real_density;  // one group per 170 bytes, as in the densest real drawings
  for (int i = 0; i < 20000; ++i) {
    real_density += "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n" + std::string(110, ' ').replace(0, 4, "999\n") +
                    "\n1001\nAPP\n1000\nvalue\n";
  }
  const Row rows[] = {
      {"one record of short groups",
       entities_section("0\nLINE\n8\n0\n1001\nAPP\n" + [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "1070\n1\n";
         return s;
       }()),
       // The record's own groups are held while it is read (48 bytes each,
       // a vector that doubles): that, not the extended data, sets the peak.
       true, 16},
      {"many records of short groups", entities_section(many_records), true, 8},
      {"many applications in one record", entities_section(many_apps), true, 16},
      // Reads whole; small entities themselves cost about 9 times their text.
      {"real density", entities_section(real_density), false, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> input(row.dxf.begin(), row.dxf.end());
    const HeapWatch watch;
    auto doc = velmox::read_with(input, ReadOptions{});
    EXPECT_LT(watch.peak_bytes(), row.times_input * static_cast<std::int64_t>(input.size()));
    if (row.refused) {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().display(), "limit exceeded: DXF extended data values");
    } else {
      EXPECT_TRUE(doc) << doc.error().display();
    }
  }
}
