// The object map and the object loop on built sections and files: map
// warnings and fatal overflows, framing failures, names and decoders by type
// code and class, raw bytes, the driver's required sections, and a map whose
// entries overlap one large object.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "container_fixtures.h"
#include "dwg/object/eed.h"
#include "dwg/object/fields.h"
#include "dwg/object/common.h"
#include "dwg/object_loop.h"
#include "dwg/object_types.h"
#include "dwg/read_file.h"
#include "tests/dwg/bit_writer.h"
#include "tests/child_run.h"

namespace {

using velmox_core::Error;
using velmox_dwg::testing::BitWriter;
using velmox_dwg::testing::put_mc;
using velmox_dwg::testing::put_signed_mc;
namespace native = velmox_dwg::native;
namespace reader = velmox_dwg::reader;
namespace container = velmox_dwg::container;
using Bytes = std::vector<std::uint8_t>;

// --- object map sections ----------------------------------------------------------

struct Entry {
  std::uint64_t handle_delta;
  std::int64_t offset_delta;
};

/// One chunk: big-endian size, the entries, big-endian CRC.
void add_chunk(Bytes& out, const std::vector<Entry>& entries, bool good_crc = true) {
  Bytes body;
  for (const Entry& e : entries) {
    put_mc(body, e.handle_delta);
    put_signed_mc(body, e.offset_delta);
  }
  const std::size_t at = out.size();
  const auto size = static_cast<std::uint16_t>(body.size() + 2);
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size));
  out.insert(out.end(), body.begin(), body.end());
  std::uint16_t crc = velmox_dwg::testing::crc16(out.data() + at, size, 0xC0C1);
  if (!good_crc) crc ^= 1;
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc));
}

void add_end(Bytes& out) { add_chunk(out, {}); }

struct MapResult {
  velmox_core::Result<reader::ObjectMap> map;
  std::vector<velmox_core::model::Warning> warnings;
};

MapResult parse_map(const Bytes& bytes, std::uint64_t object_bytes = 1 << 20, std::uint64_t max_objects = 1000,
                    std::uint64_t base = 0x1000) {
  container::Section section{std::span<const std::uint8_t>(bytes), "object map", base};
  reader::Warnings sink;
  MapResult r{reader::parse_object_map(section, object_bytes, max_objects, sink), {}};
  r.warnings = std::move(sink).finish();
  return r;
}

TEST(ObjectMap, EntriesAndTheirWarnings) {
  struct Row {
    const char* name;
    Bytes bytes;
    std::map<std::uint64_t, std::uint64_t> entries;
    std::vector<std::string> messages;
  };
  auto build = [](std::initializer_list<std::vector<Entry>> chunks, bool end = true, bool bad_crc = false) {
    Bytes b;
    for (const auto& c : chunks) add_chunk(b, c, !bad_crc);
    if (end) add_end(b);
    return b;
  };
  // A last chunk whose CRC the section cuts: the next chunk would start one
  // or two bytes past the end (a chunk of 7 bytes).
  auto crc_cut = [&](std::size_t cut) {
    Bytes b = build({{{1, 100}}}, false);
    b.resize(b.size() - cut);
    return b;
  };
  const Row rows[] = {
      {"plain", build({{{1, 100}, {1, 20}, {3, -10}}}), {{1, 100}, {2, 120}, {5, 110}}, {}},
      {"running sums restart per chunk", build({{{1, 100}}, {{2, 200}}}), {{1, 100}, {2, 200}}, {}},
      {"repeated offset", build({{{1, 100}, {1, 0}}}), {{1, 100}},
       {"1 object map entries repeat a handle or an offset; dropped"}},
      {"repeated handle", build({{{5, 100}}, {{5, 300}}}), {{5, 100}},
       {"1 object map entries repeat a handle or an offset; dropped"}},
      // Chunks whose handles go back: the map still lists them in handle
      // order, and repeats found after the turn are dropped all the same.
      {"handles going back", build({{{8, 100}, {1, 10}}, {{3, 300}, {1, 10}}, {{4, 500}}}),
       {{3, 300}, {4, 310}, {8, 100}, {9, 110}}, {"1 object map entries repeat a handle or an offset; dropped"}},
      {"offsets going back, one of them repeated", build({{{1, 100}, {1, 100}, {1, -100}, {1, 50}}}),
       {{1, 100}, {2, 200}, {4, 150}}, {"1 object map entries repeat a handle or an offset; dropped"}},
      {"repeat of an earlier handle after the turn", build({{{8, 100}}, {{3, 300}}, {{8, 500}}, {{5, 600}}}),
       {{3, 300}, {5, 600}, {8, 100}}, {"1 object map entries repeat a handle or an offset; dropped"}},
      {"handle delta 0 first in a chunk", build({{{0, 100}, {1, 10}}}), {{1, 110}},
       {"1 invalid object map entries dropped"}},
      {"negative offset", build({{{1, -5}, {1, 10}}}), {{2, 5}}, {"1 invalid object map entries dropped"}},
      {"bad chunk CRC", build({{{1, 100}}}, true, true), {{1, 100}}, {"1 object map chunks with CRC mismatch"}},
      {"no final chunk", build({{{1, 100}}}, false), {{1, 100}},
       {"object map ends early at 0x1007; 1 entries read"}},
      {"last CRC cut by one byte", crc_cut(1), {{1, 100}}, {"object map ends early at 0x1006; 1 entries read"}},
      {"last CRC cut off", crc_cut(2), {{1, 100}}, {"object map ends early at 0x1005; 1 entries read"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = parse_map(row.bytes);
    ASSERT_TRUE(r.map.has_value()) << r.map.error().display();
    EXPECT_EQ(*r.map, reader::ObjectMap(row.entries.begin(), row.entries.end()));
    std::vector<std::string> messages;
    for (const auto& w : r.warnings) messages.push_back(w.message);
    EXPECT_EQ(messages, row.messages);
  }
}

TEST(ObjectMap, TruncationOffsetAndCodes) {
  Bytes b;
  add_chunk(b, {{1, 100}});
  const auto r = parse_map(b);
  ASSERT_EQ(r.warnings.size(), 1U);
  EXPECT_EQ(r.warnings[0].code, "dwg.object_map_truncated");
  EXPECT_EQ(r.warnings[0].offset, std::optional<std::uint64_t>(0x1000 + b.size()));
  // An assembled section names itself.
  container::Section owned{Bytes(b), "AcDb:Handles", 0};
  reader::Warnings sink;
  ASSERT_TRUE(reader::parse_object_map(owned, 1 << 20, 100, sink));
  const auto ws = std::move(sink).finish();
  ASSERT_EQ(ws.size(), 1U);
  EXPECT_EQ(ws[0].message, "object map ends early at AcDb:Handles+0x7; 1 entries read");
  EXPECT_EQ(ws[0].offset, std::nullopt);
}

// Handle and offset deltas of every length a modular char takes, at the
// edges of each length, in their shortest forms and in longer ones.
TEST(ObjectMap, ModularCharsOfEveryLength) {
  // One chunk of raw entry bytes, then the closing chunk.
  auto raw_chunk = [](const Bytes& body) {
    Bytes out;
    const auto size = static_cast<std::uint16_t>(body.size() + 2);
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), body.begin(), body.end());
    const std::uint16_t crc = velmox_dwg::testing::crc16(out.data(), size, 0xC0C1);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
    add_end(out);
    return out;
  };
  struct Row {
    const char* name;
    Bytes bytes;
    reader::ObjectMap entries;
    std::vector<std::string> messages;
    std::uint64_t object_bytes = 1 << 20;
  };
  // Entries written in their shortest forms; what the map holds is summed
  // here from the deltas.
  auto written = [](const char* name, const std::vector<Entry>& entries) {
    Bytes b;
    add_chunk(b, entries);
    add_end(b);
    reader::ObjectMap sums;
    std::uint64_t h = 0;
    std::int64_t off = 0;
    for (const Entry& e : entries) {
      h += e.handle_delta;
      off += e.offset_delta;
      sums.emplace_back(h, static_cast<std::uint64_t>(off));
    }
    std::sort(sums.begin(), sums.end());
    return Row{name, b, sums, {}};
  };
  const Row rows[] = {
      written("one and two bytes at their edges",
              {{1, 1}, {127, 63}, {128, 64}, {16383, 8191}, {16384, 8192}, {1, 1}}),
      [&] {
        // Offsets past the object data ascend here, as they must to be kept.
        Row r = written("three to nine bytes", {{(1ULL << 21) - 1, (1LL << 20) - 1},
                                                {1ULL << 21, 1LL << 20},
                                                {1ULL << 28, 1LL << 27},
                                                {1ULL << 35, 1LL << 34},
                                                {1ULL << 42, 1},
                                                {1ULL << 49, 2},
                                                {1ULL << 56, 3},
                                                {1, 4}});
        r.object_bytes = 1ULL << 40;
        return r;
      }(),
      written("offsets going back by one and two bytes",
              {{1, 20000}, {1, -1}, {1, -63}, {1, -64}, {1, -8191}, {1, -8192}, {1, 8192 + 100}}),
      // Longer forms of the same values: a byte of more bits that are zero.
      {"longer forms", raw_chunk({0x81, 0x00, 0x80, 0x01, 0x81, 0x80, 0x00, 0x80, 0x80, 0x01}),
       {{1, 128}, {2, 16512}}, {}},
      // The sign bit stands in the last byte only: 0x40 there, and a value
      // of 0 with it is -0.
      {"negative in the second byte, and -0", raw_chunk({0x01, 0xE4, 0x00, 0x01, 0x81, 0x40, 0x01, 0x40}),
       {{1, 100}, {2, 99}}, {"1 object map entries repeat a handle or an offset; dropped"}},
      // Forms padded with zero groups, as some writers store every handle
      // delta (four bytes), each with eight bytes or more after it, then
      // nearer the end: the sign stays that of the last byte.
      {"padded forms within the chunk",
       raw_chunk({0x81, 0x80, 0x80, 0x00, 0xE4, 0x80, 0x00, 0x81, 0x80, 0x80, 0x00, 0x8A, 0x80, 0x40, 0x81, 0x80,
                  0x80, 0x00, 0x85, 0x00, 0x01, 0x0A}),
       {{1, 100}, {2, 90}, {3, 95}, {4, 105}}, {}},
      {"two bytes ending the chunk", raw_chunk({0x01, 0x05, 0x01, 0x85, 0x01}), {{1, 5}, {2, 138}}, {}},
      // A single byte left over ends the chunk; a value cut by the chunk's
      // end ends the map there.
      {"one byte left over", raw_chunk({0x01, 0x05, 0x81}), {{1, 5}}, {}},
      {"handle cut in its second byte", raw_chunk({0x01, 0x05, 0x81, 0x81}), {{1, 5}},
       {"object map ends early at 0x1000; 1 entries read"}},
      {"offset cut after its first byte", raw_chunk({0x01, 0x05, 0x01, 0x81}), {{1, 5}},
       {"object map ends early at 0x1000; 1 entries read"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = parse_map(row.bytes, row.object_bytes);
    ASSERT_TRUE(r.map.has_value()) << r.map.error().display();
    EXPECT_EQ(*r.map, row.entries);
    std::vector<std::string> messages;
    for (const auto& w : r.warnings) messages.push_back(w.message);
    EXPECT_EQ(messages, row.messages);
  }
}

TEST(ObjectMap, FatalOverflowsAndLimits) {
  Bytes overflow;
  add_chunk(overflow, {{1ULL << 63, 10}, {1ULL << 63, 10}});
  add_end(overflow);
  const auto h = parse_map(overflow);
  ASSERT_FALSE(h.map);
  EXPECT_EQ(h.map.error().kind(), velmox_core::error::ErrorKind::InvalidData);
  EXPECT_EQ(h.map.error().text(), "handle overflow");

  Bytes three;
  add_chunk(three, {{1, 10}, {1, 10}, {1, 10}});
  add_end(three);
  const auto limit = parse_map(three, 1 << 20, 2);
  ASSERT_FALSE(limit.map);
  EXPECT_EQ(limit.map.error(), Error::limit("more than 2 objects"));

  // 8 bytes of object data hold at most 8 / 4 = 2 entries (the map may reach 3).
  const auto excess = parse_map(three, 8);
  ASSERT_TRUE(excess.map);
  EXPECT_EQ(excess.map->size(), 3U);
  Bytes five;
  add_chunk(five, {{1, 10}, {1, 10}, {1, 10}, {1, 10}, {1, 10}});
  add_end(five);
  const auto five_excess = parse_map(five, 8);
  ASSERT_TRUE(five_excess.map);
  EXPECT_EQ(five_excess.map->size(), 3U);
  ASSERT_EQ(five_excess.warnings.size(), 1U);
  EXPECT_EQ(five_excess.warnings[0].message,
            "object map lists 2 more entries than 8 bytes of object data can hold; ignored");
}

// --- objects -------------------------------------------------------------------------

constexpr std::uint8_t kR2000 = 2, kR2004 = 3, kR2010 = 5;

/// One non-entity object of R2000 (or R2010 with `r2010`): type, own handle,
/// no extended data, no reactors, owner and extended dictionary handles.
/// With `entity`: proxy flag 0, model space, colour 7, no linetype or plot
/// style handles; the handle stream then holds the xdictionary and layer 0x1F.
/// With `eed`, one block of extended data before the common data.
Bytes object_bytes(std::uint16_t type, std::uint64_t own, std::uint8_t version = kR2000,
                   std::optional<std::uint64_t> handle_bits_override = std::nullopt, bool entity = false,
                   std::size_t extra_data_bytes = 0, bool eed = false) {
  const bool r2010 = version >= kR2010;
  auto data = [&](std::uint32_t data_bits) {
    BitWriter w;
    w.ot(type, r2010);
    if (!r2010) w.rl(data_bits);
    w.handle(0, own);
    if (eed) w.bs(3).handle(5, 0x12).raw({0x02, 0x00, 0x02});
    w.bs(0);
    if (entity) {
      w.b(false).bb(2).bl(0);
      if (version >= 3) w.b(false);
      if (version == kR2000) w.b(true);  // no links
      w.bs(7).bd(1.0).bb(0).bb(0);
      if (version >= kR2010) w.b(false).b(false).b(false);
      w.bs(0).rc(0);
    } else {
      w.bl(0);
      if (version >= 3) w.b(false);
    }
    w.raw(Bytes(extra_data_bytes, 0));
    return w;
  };
  const std::uint64_t data_bits = data(0).size_bits();
  BitWriter body = data(static_cast<std::uint32_t>(data_bits));
  if (entity) {
    body.handle(3, 0).handle(5, 0x1F);
  } else {
    body.handle(4, 0x1F).handle(3, 0);
  }
  body.align();
  const std::uint64_t handle_bits = body.size_bits() - data_bits;
  Bytes out;
  BitWriter size;
  size.ms(body.bytes().size());
  out = size.bytes();
  if (r2010) put_mc(out, handle_bits_override.value_or(handle_bits));
  out.insert(out.end(), body.bytes().begin(), body.bytes().end());
  const std::uint16_t crc = velmox_dwg::testing::crc16(out.data(), out.size(), 0xC0C1);
  out.push_back(static_cast<std::uint8_t>(crc));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  return out;
}

struct Loop {
  Bytes section;
  reader::ObjectMap map;
  native::ClassTable classes;
};

velmox_core::Result<reader::LoopOutcome> run(const Loop& l, std::vector<velmox_core::model::Warning>& warnings,
                                             std::uint8_t version = kR2000, bool keep_raw = false) {
  container::Section section{std::span<const std::uint8_t>(l.section), "objects", 0};
  reader::LoopInput in;
  in.objects = &section;
  in.version = version;
  in.classes = &l.classes;
  in.encoding = &velmox_core::encoding::windows_1252();
  in.max_string_bytes = 1000;
  in.max_vertices = 1000;
  in.budget = 1 << 30;
  in.keep_raw = keep_raw;
  reader::Warnings sink;
  auto out = reader::run_object_loop(l.map, in, sink);
  warnings = std::move(sink).finish();
  return out;
}

TEST(ObjectLoop, UnnamedTypeIsStoredUndecodedWithItsFrame) {
  Loop l;
  l.section = Bytes(16, 0xEE);
  const Bytes obj = object_bytes(9, 0x2A);
  const std::uint64_t at = l.section.size();
  l.section.insert(l.section.end(), obj.begin(), obj.end());
  l.map = {{0x2A, at}};
  std::vector<velmox_core::model::Warning> ws;
  auto out = run(l, ws, kR2000, true);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(ws.empty()) << ws[0].message;
  const native::DwgObject& o = out->objects.at(0x2A);
  EXPECT_EQ(o.type_code, 9);
  EXPECT_EQ(o.type_name(), "TYPE_9");
  EXPECT_FALSE(o.is_entity);
  EXPECT_FALSE(o.decoded);
  EXPECT_EQ(o.decode_error, std::nullopt);
  EXPECT_EQ(o.data.index(), 0U);
  EXPECT_EQ(o.crc_ok, std::optional<bool>(true));
  EXPECT_EQ(o.common.owner, std::optional<std::uint64_t>(0x1F));
  EXPECT_EQ(o.common.xdictionary, std::nullopt);
  // keep_raw: exactly the `size` bytes from the type code on.
  ASSERT_TRUE(o.raw);
  ASSERT_EQ(o.raw->size(), o.size);
  EXPECT_TRUE(std::equal(o.raw->begin(), o.raw->end(), obj.begin() + 2));  // after the MS word
}

TEST(ObjectLoop, FramingFailuresSkipTheObject) {
  Loop l;
  const Bytes good = object_bytes(9, 0x10);
  l.section = good;
  Bytes bad_crc = object_bytes(9, 0x11);
  bad_crc.back() ^= 0xFF;
  const std::uint64_t crc_at = l.section.size();
  l.section.insert(l.section.end(), bad_crc.begin(), bad_crc.end());
  const Bytes mismatch = object_bytes(9, 0x99);
  const std::uint64_t mismatch_at = l.section.size();
  l.section.insert(l.section.end(), mismatch.begin(), mismatch.end());
  l.map = {{0x10, 0}, {0x11, crc_at}, {0x12, mismatch_at}, {0x13, l.section.size() + 5}};
  std::vector<velmox_core::model::Warning> ws;
  auto out = run(l, ws);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->objects.size(), 3U);
  EXPECT_EQ(out->crc_mismatches, 1U);
  EXPECT_EQ(out->objects.at(0x11).crc_ok, std::optional<bool>(false));
  ASSERT_EQ(ws.size(), 2U);  // in handle order: 0x12, then 0x13
  EXPECT_EQ(ws[1].code, "dwg.object_error");
  EXPECT_EQ(ws[1].message, "object 13 at 0x" + [&] {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", l.section.size() + 5);
    return std::string(buf);
  }() + ": unexpected end of data at offset " + std::to_string(l.section.size()) + ": needed 5 more bytes");
  EXPECT_EQ(ws[1].object, std::optional<std::uint64_t>(0x13));
  EXPECT_EQ(ws[0].code, "dwg.handle_mismatch");
  EXPECT_EQ(ws[0].message, "object at 0x" + [&] {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(mismatch_at));
    return std::string(buf);
  }() + " has handle 99, map says 12");
}

// The frame of an object reads alike whether or not bytes follow it in the
// section: whole, or with a size word that never ends or an own handle of
// more than eight bytes, the loop keeps the same object, or skips it with the
// same warning; cut at any byte before its CRC, it is skipped with a warning.
// A loop of many objects, some with a wrong CRC, the others in between of
// an object kind and an entity kind that a lean loop drops.
struct CrcManyLoop {
  Loop loop;
  std::uint64_t bad = 0;
  std::uint64_t framed = 0;  // the framed bytes of the objects before `stop_at`
};

CrcManyLoop crc_many_loop(std::size_t n, std::size_t stop_at) {
  CrcManyLoop m;
  for (std::size_t i = 0; i < n; ++i) {
    const bool entity = i % 3 == 0;
    Bytes obj = object_bytes(entity ? 43 : 9, 0x10 + i, kR2000, std::nullopt, entity, i % 7);
    if (i % 1009 == 5 || i + 1 == n) {
      obj.back() ^= 0x5A;
      ++m.bad;
    }
    if (i < stop_at) m.framed += obj.size() - 4;  // without the MS word and the CRC
    m.loop.map.emplace_back(0x10 + i, m.loop.section.size());
    m.loop.section.insert(m.loop.section.end(), obj.begin(), obj.end());
  }
  return m;
}

TEST(ObjectLoop, CrcMismatchesCountedAlikeInEveryLoop) {
  // 40000 objects: lean loops drop most objects after their CRC check; the
  // count, the budget spent and a failure part-way are those of a loop that
  // keeps every object.
  const std::size_t n = 40000;
  const CrcManyLoop m = crc_many_loop(n, 30000);
  ASSERT_GT(m.bad, 30U);
  container::Section section{std::span<const std::uint8_t>(m.loop.section), "objects", 0};
  auto run_many = [&](bool lean, std::uint64_t framed_budget, velmox_core::ModelBudget* model, const reader::ObjectMap& map) {
    reader::LoopInput in;
    in.objects = &section;
    in.version = kR2000;
    in.classes = &m.loop.classes;
    in.encoding = &velmox_core::encoding::windows_1252();
    in.max_string_bytes = 1000;
    in.max_vertices = 1000;
    in.budget = framed_budget;
    in.lean = lean;
    in.defer_entities = lean;
    in.model = model;
    reader::Warnings sink;
    auto out = reader::run_object_loop(map, in, sink);
    EXPECT_TRUE(std::move(sink).finish().empty());
    return out;
  };
  const reader::ObjectMap one(m.loop.map.begin(), m.loop.map.begin() + 1);
  velmox_core::ModelBudget model_one(1 << 30, 8);
  ASSERT_TRUE(run_many(true, 1 << 30, &model_one, one));
  for (const bool lean : {false, true}) {
    for (const bool with_model : {false, true}) {
      SCOPED_TRACE(std::string(lean ? "lean" : "whole") + (with_model ? ", model budget" : ""));
      velmox_core::ModelBudget model(1 << 30, 8);
      auto out = run_many(lean, 1 << 30, with_model ? &model : nullptr, m.loop.map);
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(out->crc_mismatches, m.bad);
      if (lean) {
        EXPECT_EQ(out->slots.size(), n);
        // The budget spent is that of the slots alone.
        if (with_model) {
          EXPECT_EQ(model.spent(), n * model_one.spent());
        }
      } else {
        std::uint64_t bad = 0;
        for (const auto& [h, o] : out->objects) bad += o.crc_ok == false ? 1 : 0;
        EXPECT_EQ(bad, m.bad);
      }
      // The framed bytes run out at object 30000, with checks still
      // handed over: the failure of the loop that checks each itself.
      auto cut = run_many(lean, m.framed, with_model ? &model : nullptr, m.loop.map);
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error(), Error::limit("decompressed data above 0 bytes"));
    }
  }
}

TEST(ObjectLoop, FrameReadsAlikeWithOrWithoutBytesAfterIt) {
  const std::pair<std::uint8_t, bool> forms[] = {
      {kR2000, false}, {kR2000, true}, {kR2004, false}, {kR2004, true}, {kR2010, false}};
  for (const auto& [version, entity] : forms) {
    {
      SCOPED_TRACE(std::to_string(version) + (entity ? " entity" : " object"));
      // Data past the common fields: the fields of the frame have room to be
      // read in one step each.
      const Bytes whole = object_bytes(entity ? 43 : 9, 0x2A, version, std::nullopt, entity, 12);
      for (std::size_t cut = 1; cut + 2 < whole.size(); ++cut) {  // the CRC after the object is not needed
        Loop l;
        l.section = Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        l.map = {{0x2A, 0}};
        std::vector<velmox_core::model::Warning> ws;
        auto out = run(l, ws, version);
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_TRUE(out->objects.empty()) << cut;
        ASSERT_EQ(ws.size(), 1U) << cut;
        EXPECT_EQ(ws[0].code, "dwg.object_error") << cut;
      }
      Bytes endless = whole;
      endless.insert(endless.begin(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      Bytes long_handle = whole;
      // The own handle's code byte (0x01): after the size word, the type
      // (ten bits) and the RL of the data size, or from R2010 the MC of the
      // handle stream size and the type; made 0x09.
      const std::size_t code_bit = version >= kR2010 ? 16 + 8 + 10 : 16 + 10 + 32;
      const std::size_t nine = code_bit + 4;  // the top bit of the byte count
      long_handle[nine / 8] = static_cast<std::uint8_t>(long_handle[nine / 8] | (0x80 >> (nine % 8)));
      // Before R2010 the RL of the data size follows the type: all ones.
      Bytes long_data = whole;
      if (version < kR2010) {
        for (std::size_t bit = 16 + 10; bit < 16 + 10 + 32; ++bit) {
          long_data[bit / 8] = static_cast<std::uint8_t>(long_data[bit / 8] | (0x80 >> (bit % 8)));
        }
      }
      const std::pair<const char*, Bytes> cases[] = {{"whole", whole},
                                                     {"endless size", endless},
                                                     {"handle of nine bytes", long_handle},
                                                     {"data size past the object", long_data}};
      const std::pair<std::string_view, std::string_view> refusals[] = {
          {"endless size", "modular short longer than 64 bits"},
          {"handle of nine bytes", "handle with 9 value bytes"},
          {"data size past the object", "bits exceeds the object"}};
      for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        if (version >= kR2010 && std::string_view(what) == "data size past the object") continue;
        std::vector<velmox_core::model::Warning> seen[2];
        std::size_t kept[2] = {};
        std::optional<std::uint64_t> owners[2];
        for (const bool padded : {false, true}) {
          Loop l;
          l.section = bytes;
          if (padded) l.section.insert(l.section.end(), 32, 0x00);
          l.map = {{0x2A, 0}};
          auto out = run(l, seen[padded], version);
          ASSERT_TRUE(out) << out.error().display();
          kept[padded] = out->objects.size();
          if (out->objects.contains(0x2A)) owners[padded] = out->objects.at(0x2A).common.owner;
        }
        EXPECT_EQ(kept[0], kept[1]);
        EXPECT_EQ(owners[0], owners[1]);
        ASSERT_EQ(seen[0].size(), seen[1].size());
        for (std::size_t i = 0; i < seen[0].size(); ++i) {
          EXPECT_EQ(seen[0][i].code, seen[1][i].code);
          EXPECT_EQ(seen[0][i].message, seen[1][i].message);
        }
        if (std::string_view(what) == "whole") {
          EXPECT_EQ(kept[1], 1U);
          EXPECT_TRUE(seen[1].empty()) << seen[1][0].message;
        } else {
          EXPECT_EQ(kept[1], 0U);
          ASSERT_EQ(seen[1].size(), 1U);
          EXPECT_EQ(seen[1][0].code, "dwg.object_error") << seen[1][0].message;
          for (const auto& [name, refusal] : refusals) {
            if (name == what) {
              EXPECT_NE(seen[1][0].message.find(refusal), std::string::npos) << seen[1][0].message;
            }
          }
        }
      }
    }
  }
}

TEST(ObjectLoop, R2010HandleStreamLargerThanTheObject) {
  Loop l;
  l.section = object_bytes(9, 0x20, kR2010, 100000);
  l.map = {{0x20, 0}};
  std::vector<velmox_core::model::Warning> ws;
  auto out = run(l, ws, kR2010);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->objects.empty());
  ASSERT_EQ(ws.size(), 1U);
  EXPECT_EQ(ws[0].code, "dwg.object_error");
  EXPECT_NE(ws[0].message.find("handle stream of 100000 bits exceeds the object"), std::string::npos) << ws[0].message;
  // The same object with its true handle-stream size frames.
  Loop ok;
  ok.section = object_bytes(9, 0x20, kR2010);
  ok.map = {{0x20, 0}};
  auto framed = run(ok, ws, kR2010);
  ASSERT_TRUE(framed);
  for (const auto& w : ws) ADD_FAILURE() << w.message;
  ASSERT_TRUE(framed->objects.contains(0x20));
  EXPECT_EQ(framed->objects.at(0x20).common.owner, std::optional<std::uint64_t>(0x1F));
}

TEST(ObjectLoop, NamesAndDecodersByCodeAndClass) {
  std::vector<native::DwgClass> classes(3);
  classes[0].number = 500;
  classes[0].dxf_name = "WIPEOUT";
  classes[0].item_class_id = 0x1F2;
  classes[1].number = 501;
  classes[1].dxf_name = "Wipeout";
  classes[1].item_class_id = 0x1F2;
  classes[2].number = 500;  // a second class of one number: the first wins
  classes[2].dxf_name = "IMAGEDEF";
  const native::ClassTable table(std::move(classes));
  const auto wipeout = reader::type_info(500, table);
  EXPECT_EQ(wipeout.name, "WIPEOUT");
  EXPECT_TRUE(wipeout.is_entity);
  EXPECT_EQ(wipeout.decoder, &velmox_dwg::object::misc::image);
  const auto mixed = reader::type_info(501, table);
  EXPECT_EQ(mixed.name, "Wipeout");
  EXPECT_EQ(mixed.decoder, nullptr);
  const auto unknown = reader::type_info(502, table);
  EXPECT_EQ(unknown.name, "TYPE_502");
  EXPECT_FALSE(unknown.is_entity);
  EXPECT_EQ(reader::type_info(9, table).name, "TYPE_9");
  EXPECT_EQ(reader::type_info(19, table).decoder, &velmox_dwg::object::entities::line);
  EXPECT_EQ(reader::type_info(12, table).decoder, &velmox_dwg::object::curves::vertex_3d);
  EXPECT_EQ(reader::type_info(43, table).name, "OLEFRAME");
  EXPECT_EQ(reader::type_info(43, table).decoder, nullptr);
  EXPECT_EQ(reader::type_info(82, table).decoder, &velmox_dwg::object::tables::layout);

  // Through the loop: type 500 reaches the image decoder.
  Loop l;
  l.section = object_bytes(500, 0x30, kR2000, std::nullopt, true);
  l.map = {{0x30, 0}};
  l.classes = table;
  std::vector<velmox_core::model::Warning> ws;
  auto out = run(l, ws);
  ASSERT_TRUE(out);
  for (const auto& w : ws) {
    if (w.code != "dwg.decode_error") ADD_FAILURE() << w.message;
  }
  ASSERT_TRUE(out->objects.contains(0x30));
  const auto& o = out->objects.at(0x30);
  EXPECT_EQ(o.type_name(), "WIPEOUT");
  EXPECT_TRUE(o.is_entity);
  ASSERT_TRUE(o.common.entity.has_value());
  EXPECT_EQ(o.common.entity->layer, std::optional<std::uint64_t>(0x1F));
  EXPECT_EQ(o.common.entity->color.index, 7);
  // The image decoder ran: it either decoded or left its own error.
  EXPECT_TRUE(o.decoded || o.decode_error.has_value());
}

// A fixed type code is named by the table, the object keeping no name of its
// own; a class number or an unknown code keeps its name with the object.
TEST(ObjectLoop, OnlyObjectsOfUnfixedTypesKeepTheirName) {
  std::vector<native::DwgClass> classes(1);
  classes[0].number = 500;
  classes[0].dxf_name = "WIPEOUT";
  classes[0].item_class_id = 0x1F2;
  const native::ClassTable table(std::move(classes));
  for (std::uint16_t code = 0; code < 600; ++code) {
    const std::string_view fixed = native::fixed_type_name(code);
    const std::string name = reader::type_info(code, table).name;
    EXPECT_EQ(fixed.empty() ? name : std::string(fixed), name) << code;
    if (fixed.empty()) {
      EXPECT_TRUE(code == 500 ? name == "WIPEOUT" : name == "TYPE_" + std::to_string(code)) << code;
    }
  }
  Loop l;
  l.classes = table;
  const struct {
    std::uint16_t type;
    std::uint64_t handle;
    std::string_view name;
    bool named;
  } rows[] = {{19, 0x30, "LINE", false}, {51, 0x31, "LAYER", false}, {500, 0x32, "WIPEOUT", true},
              {9, 0x33, "TYPE_9", true}};
  for (const auto& row : rows) {
    const Bytes obj = object_bytes(row.type, row.handle, kR2000, std::nullopt, row.type == 19 || row.type == 500);
    l.map.push_back({row.handle, l.section.size()});
    l.section.insert(l.section.end(), obj.begin(), obj.end());
  }
  std::vector<velmox_core::model::Warning> ws;
  auto out = run(l, ws);
  ASSERT_TRUE(out) << out.error().display();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(out->objects.contains(row.handle));
    const native::DwgObject& o = out->objects.at(row.handle);
    EXPECT_EQ(o.type_name(), row.name);
    EXPECT_EQ(o.named.has_value(), row.named);
  }
}

TEST(ObjectLoop, EndblkAndSeqendDecodeToTheirKinds) {
  auto out = reader::type_info(5, native::ClassTable{});
  velmox_dwg::object::Streams s;
  native::CommonData common;
  auto d = out.decoder(s, {5, &common});
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->holds<native::EndBlk>());
  auto q = reader::type_info(6, native::ClassTable{}).decoder(s, {6, &common});
  EXPECT_TRUE(q->holds<native::SeqEnd>());
}

// --- extended data and common data -----------------------------------------------

velmox_dwg::object::Streams streams_over(const Bytes& bytes, std::uint8_t version) {
  velmox_dwg::object::Streams s;
  s.version = version;
  s.encoding = &velmox_core::encoding::windows_1252();
  s.data = velmox_dwg::bits::BitReader::over(bytes);
  return s;
}

TEST(ExtendedData, BlocksAndItems) {
  namespace eed = native::eed;
  BitWriter w;
  w.bs(3).handle(5, 0x12).raw({0x02, 0x00, 0x02});  // "{" then a code 2 without its byte: no items
  w.bs(9).handle(5, 0x13).raw({0x03, 0, 0, 0, 0, 0, 0, 0x01, 0x2A});
  w.bs(10).handle(5, 0x14).raw({0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // 72: unknown, kept without items
  w.bs(7).handle(5, 0x15).raw({0x00, 0x03, 0xE4, 0x04, 'A', 'B', 'C'});
  w.bs(0);
  const Bytes bytes = w.bytes();
  auto s = streams_over(bytes, 3);
  auto blocks = velmox_dwg::object::read_eed(s);
  ASSERT_TRUE(blocks) << blocks.error().display();
  ASSERT_EQ(blocks->size(), 4U);
  EXPECT_EQ((*blocks)[0].application, 0x12U);
  EXPECT_EQ((*blocks)[0].data.size(), 3U);
  EXPECT_TRUE((*blocks)[0].items.empty());
  ASSERT_EQ((*blocks)[1].items.size(), 1U);
  EXPECT_EQ(std::get<eed::LayerHandle>((*blocks)[1].items[0]).value, 0x12AU);
  EXPECT_TRUE((*blocks)[2].items.empty());
  ASSERT_EQ((*blocks)[3].items.size(), 1U);
  EXPECT_EQ(std::get<eed::String>((*blocks)[3].items[0]).text, "ABC");

  // R2007: RS length and UTF-16 units.
  auto s7 = streams_over(bytes, 4);
  const Bytes r2007 = {0x00, 0x02, 0x00, 0x41, 0x00, 0x42, 0x00};
  auto items = velmox_dwg::object::eed_items(r2007, s7);
  ASSERT_TRUE(items);
  EXPECT_EQ(std::get<eed::String>((*items)[0]).text, "AB");
  const Bytes point = {11, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0x08, 0x40};
  auto p = velmox_dwg::object::eed_items(point, s7);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<eed::Point>((*p)[0]).code, 1011);
  EXPECT_EQ(std::get<eed::Point>((*p)[0]).xyz, (native::Xyz{1, 2, 3}));

  const Bytes negative = BitWriter().bits(0, 2).rs(0x8001).bytes();
  auto sn = streams_over(negative, 3);
  EXPECT_EQ(velmox_dwg::object::read_eed(sn).error().text(), "negative EED size");
}

TEST(CommonData, EntityColourForms) {
  // R2004 entity: mode 2, no reactors, xdic missing, colour 0x80FF + BL, ltscale 1,
  // flags 0/0, invisibility 0, lineweight 5; handles: layer.
  BitWriter w;
  w.bb(2).bl(0).b(true).bs(0x80FF).bl(0xC2FF0000).bd(1.0).bb(0).bb(0).bs(0).rc(5);
  w.handle(5, 0x10);
  const Bytes bytes = w.bytes();
  auto s = streams_over(bytes, 3);
  native::CommonData common;
  auto e = velmox_dwg::object::read_entity_mode(s, common);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->color.index, 0xFF);
  EXPECT_EQ(e->color.rgb, std::optional<std::uint32_t>(0xC2FF0000));
  EXPECT_TRUE(e->nolinks);
  EXPECT_EQ(e->layer, std::optional<std::uint64_t>(0x10));
  EXPECT_EQ(e->lineweight, std::optional<std::uint8_t>(5));

  // 0xC000: a colour-book handle before the layer, no BL.
  BitWriter c;
  c.bb(2).bl(0).b(true).bs(0xC000).bd(1.0).bb(0).bb(0).bs(1).rc(0);
  c.handle(5, 0x77).handle(5, 0x10);
  const Bytes cb = c.bytes();
  auto sc = streams_over(cb, 3);
  auto ec = velmox_dwg::object::read_entity_mode(sc, common);
  ASSERT_TRUE(ec);
  EXPECT_TRUE(ec->color.has_color_handle);
  EXPECT_EQ(ec->color_handle(), std::optional<std::uint64_t>(0x77));
  EXPECT_EQ(ec->layer, std::optional<std::uint64_t>(0x10));
  EXPECT_TRUE(ec->invisible);

  // A reactor count that cannot fit the handle stream.
  BitWriter r;
  r.bb(2).bl(3);
  const Bytes rb = r.bytes();
  auto sr = streams_over(rb, 3);
  velmox_dwg::bits::BitReader hs = velmox_dwg::bits::BitReader::over(rb);
  hs.pos = 0;
  hs.end = 20;
  sr.handles = hs;
  EXPECT_EQ(velmox_dwg::object::read_entity_mode(sr, common).error().text(), "reactor count 3");
}

// The data fields of the entity part are read in one run and checked at its
// end: cut anywhere before their last bit (the bytes after the cut still
// there), they fail with the end of data; whole, they read; a BL or BD code
// the format does not use fails with its own error, in every version form.
TEST(CommonData, EntityFieldsFailWhereverTheDataStreamIsCut) {
  struct Row {
    std::uint8_t version;
    const char* refusal;  // "" for the whole fields, else the code-11 field
  };
  const Row rows[] = {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {6, ""}, {7, ""},
                      {2, "BL"}, {6, "BL"}, {7, "BL"}, {2, "BD"}, {3, "BD"}, {7, "BD"}};
  for (const Row& row : rows) {
    const std::uint8_t v = row.version;
    SCOPED_TRACE(std::to_string(v) + " " + row.refusal);
    BitWriter w;
    w.bb(2);
    if (std::string_view(row.refusal) == "BL") {
      w.bits(3, 2);  // reactor count with code 11
    } else {
      w.bl(0);
    }
    if (v >= 3) w.b(true);          // no extension dictionary
    if (v >= 6) w.b(false);         // no DS data
    if (v <= 1) w.b(true);          // linetype by layer
    if (v <= 2) w.b(true);          // no links
    w.bs(v >= 3 ? 0xA0FF : 7);
    if (v >= 3) w.bl(0xC2102030).bl(0x020000FF);  // RGB, transparency
    if (std::string_view(row.refusal) == "BD") {
      w.bits(3, 2);  // linetype scale with code 11
    } else {
      w.bd(2.5);
    }
    if (v >= 2) w.bb(0).bb(0);
    if (v >= 4) w.bb(0).rc(0);
    if (v >= 5) w.b(false).b(false).b(false);
    w.bs(1);
    if (v >= 2) w.rc(7);
    const std::uint64_t n = w.size_bits();
    w.raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // bytes past every cut
    const Bytes data = w.bytes();
    BitWriter h;
    if (v <= 2) h.handle(3, 0);  // extension dictionary
    h.handle(5, 0x10);           // layer
    const Bytes handles = h.bytes();
    const std::uint64_t first_cut = std::string_view(row.refusal).empty() ? 0 : n;
    for (std::uint64_t cut = first_cut; cut <= n; ++cut) {
      auto s = streams_over(data, v);
      s.data.end = cut;
      s.handles = velmox_dwg::bits::BitReader::over(handles);
      native::CommonData common;
      auto e = velmox_dwg::object::read_entity_mode(s, common);
      if (!std::string_view(row.refusal).empty()) {
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().text(), std::string(row.refusal) + " with unused code 11");
      } else if (cut < n) {
        ASSERT_FALSE(e) << cut;
        EXPECT_EQ(e.error().kind(), velmox_core::error::ErrorKind::UnexpectedEof) << cut;
      } else {
        ASSERT_TRUE(e) << e.error().display();
        EXPECT_EQ(s.data.pos, n);
        EXPECT_EQ(e->entity_mode, 2);
        EXPECT_EQ(e->linetype_scale, 2.5);
        EXPECT_TRUE(e->invisible);
        EXPECT_EQ(e->layer, std::optional<std::uint64_t>(0x10));
        EXPECT_EQ(e->lineweight, v >= 2 ? std::optional<std::uint8_t>(7) : std::nullopt);
        EXPECT_EQ(e->color.rgb, v >= 3 ? std::optional<std::uint32_t>(0xC2102030) : std::nullopt);
        EXPECT_EQ(e->color.index, v >= 3 ? 0xFF : 7);
      }
    }
  }
}

// The references of the entity part are read in one run and checked at its
// end: with every reference there (relative codes resolved against the own
// handle), cut anywhere in the handle stream, or with a code that does not
// resolve at any one place, in every version form from R2000 on.
TEST(CommonData, EntityReferencesReadWholeCutOrRefused) {
  struct Ref {
    unsigned code;
    std::uint64_t value;
    std::uint64_t resolved;
  };
  constexpr std::uint64_t own = 0x100;
  for (std::uint8_t v = 2; v <= 7; ++v) {
    SCOPED_TRACE(int(v));
    BitWriter d;
    d.bb(0).bl(0);                 // owner follows; no reactors
    if (v >= 3) d.b(false);        // extension dictionary present
    if (v >= 6) d.b(false);        // no DS data
    if (v == 2) d.b(false);        // links follow
    d.bs(v >= 3 ? 0x4007 : 7);     // from R2004 a colour-book handle
    d.bd(1.0).bb(3).bb(3);         // linetype and plot style by handle
    if (v >= 4) d.bb(3).rc(0);     // material by handle
    if (v >= 5) d.b(true).b(true).b(true);
    d.bs(0).rc(0);
    const Bytes data = d.bytes();
    std::vector<Ref> refs = {{4, 0x20, 0x20}, {3, 0x30, 0x30}};
    if (v == 2) refs.insert(refs.end(), {{6, 0, own + 1}, {8, 0, own - 1}});
    if (v >= 3) refs.push_back({0xA, 2, own + 2});
    refs.push_back({0xC, 3, own - 3});  // layer
    refs.push_back({5, 0x40, 0x40});    // linetype
    if (v >= 4) refs.push_back({5, 0x41, 0x41});
    refs.push_back({5, 0x42, 0x42});  // plot style
    if (v >= 5) refs.insert(refs.end(), {{5, 0x43, 0x43}, {5, 0x44, 0x44}, {5, 0x45, 0x45}});
    auto handles_of = [&refs](std::size_t refused) {
      BitWriter h;
      for (std::size_t i = 0; i < refs.size(); ++i) {
        h.handle(i == refused ? 7 : refs[i].code, refs[i].value);
      }
      return h;
    };
    auto read = [&](const Bytes& handles, std::uint64_t end) {
      auto s = streams_over(data, v);
      s.handle = own;
      s.handles = velmox_dwg::bits::BitReader::over(handles);
      s.handles->end = end;
      native::CommonData common;
      auto e = velmox_dwg::object::read_entity_mode(s, common);
      return std::pair{std::move(e), common};
    };
    BitWriter whole = handles_of(refs.size());
    const std::uint64_t n = whole.size_bits();
    whole.raw({0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51});  // bytes past every cut
    const Bytes bytes = whole.bytes();
    auto [e, common] = read(bytes, n);
    ASSERT_TRUE(e) << e.error().display();
    std::vector<std::uint64_t> got = {common.owner.value_or(0), common.xdictionary.value_or(0)};
    if (v == 2) got.insert(got.end(), {e->prev_entity.value_or(0), e->next_entity.value_or(0)});
    if (v >= 3) got.push_back(e->color_handle().value_or(0));
    got.push_back(e->layer.value_or(0));
    got.push_back(e->linetype.value_or(0));
    if (v >= 4) got.push_back(e->material().value_or(0));
    got.push_back(e->plotstyle().value_or(0));
    if (v >= 5) {
      got.insert(got.end(), {e->full_visual_style().value_or(0), e->face_visual_style().value_or(0),
                             e->edge_visual_style().value_or(0)});
    }
    std::vector<std::uint64_t> want;
    for (const Ref& r : refs) want.push_back(r.resolved);
    EXPECT_EQ(got, want);
    for (std::uint64_t cut = 0; cut < n; ++cut) {
      auto [c, unused] = read(bytes, cut);
      ASSERT_FALSE(c) << cut;
      EXPECT_EQ(c.error().kind(), velmox_core::error::ErrorKind::UnexpectedEof) << cut;
    }
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const BitWriter refused = handles_of(i);
      auto [r, unused] = read(refused.bytes(), refused.size_bits());
      ASSERT_FALSE(r) << i;
      EXPECT_EQ(r.error().text(), "invalid handle code 0x7") << i;
    }
  }
}

// --- the driver and hostile maps ----------------------------------------------------

TEST(ReadDriver, NoObjectMapSection) {
  using namespace container_fixtures;
  // Only a header locator: neither object map nor (meaningful) object data.
  Bytes file = r13_file("AC1015", {{0, 60, 8}}, 64);
  auto r = reader::read_file(file, velmox_core::ReadOptions{}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::invalid(0, "no object map section"));
}

TEST(ReadDriver, MissingHeaderAndUnsupportedCodePage) {
  using namespace container_fixtures;
  const std::size_t header = 25 + 9 + 2 + 16;
  Bytes map;
  add_end(map);
  Bytes file = r13_file("AC1015", {{2, static_cast<std::uint32_t>(header), static_cast<std::uint32_t>(map.size())}},
                        map.size());
  std::copy(map.begin(), map.end(), file.begin() + header);
  // Code page 11 (DOS437) has no converter; the header CRC covers it.
  put16(file, 19, 11);
  put16(file, 25 + 9, velmox_dwg::container::checksums::crc16(std::span(file).first(25 + 9)));
  auto r = reader::read_file(file, velmox_core::ReadOptions{}, false);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->warnings.size(), 2U);
  EXPECT_EQ(r->warnings[0].code, "dwg.codepage_fallback");
  EXPECT_EQ(r->warnings[0].message, "code page 11 is not supported; decoding 8-bit text as windows-1252");
  EXPECT_EQ(r->warnings[0].offset, std::optional<std::uint64_t>(19));
  EXPECT_EQ(r->warnings[1].code, "dwg.missing_section");
  EXPECT_EQ(r->warnings[1].message, "no header variables section");
  EXPECT_TRUE(r->header.values.empty());
  EXPECT_FALSE(r->header.complete);
  EXPECT_EQ(r->header.crc_ok, std::nullopt);
  EXPECT_EQ(r->measurement, std::nullopt);
  EXPECT_TRUE(r->classes.classes().empty());
  EXPECT_EQ(r->classes_crc_ok, std::nullopt);
  EXPECT_TRUE(r->objects.empty());
  EXPECT_EQ(r->codepage, 11);
  EXPECT_EQ(r->codepage_name, "windows-1252");
  // The caller's fallback label is used instead, with the same warning.
  velmox_core::ReadOptions cyrillic;
  cyrillic.fallback_codepage = "windows-1251";
  auto f = reader::read_file(file, cyrillic, false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->codepage_name, "windows-1251");
  EXPECT_EQ(f->warnings[0].message, "code page 11 is not supported; decoding 8-bit text as windows-1251");
}

using velmox_test::run_in_child;

TEST(ReadDriver, MapEntriesOverlappingOneLargeObjectEndQuickly) {
  using namespace container_fixtures;
  // 100000 map entries, one per byte of a 1 MB region. Every byte pair 40 40
  // reads as an object of 16448 bytes, so each entry frames a large object
  // that overlaps all its neighbours.
  constexpr std::size_t kEntries = 100000;
  constexpr std::size_t kRegion = 1 << 20;
  Bytes map;
  std::vector<Entry> chunk;
  const std::size_t header = 25 + 9 + 2 + 16;
  std::size_t map_size_guess = 0;
  // Chunks of 1000 entries; the first entry of each chunk carries the absolute offset.
  auto build_map = [&](std::size_t region_at) {
    Bytes m;
    for (std::size_t i = 0; i < kEntries; i += 1000) {
      chunk.clear();
      chunk.push_back({i + 1, static_cast<std::int64_t>(region_at + i)});
      for (std::size_t k = 1; k < 1000; ++k) chunk.push_back({1, 1});
      add_chunk(m, chunk);
    }
    add_end(m);
    return m;
  };
  map_size_guess = build_map(0).size();
  for (int pass = 0; pass < 3; ++pass) {  // offsets grow the map a little; settle it
    map = build_map(header + map_size_guess);
    map_size_guess = map.size();
  }
  Bytes file = r13_file("AC1015", {{2, static_cast<std::uint32_t>(header), static_cast<std::uint32_t>(map.size())}},
                        map.size() + kRegion);
  ASSERT_EQ(file.size(), header + map.size() + kRegion);
  std::copy(map.begin(), map.end(), file.begin() + header);
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(header + map.size()), file.end(), 0x40);

  // Measured first, in a child, before this process has read the file once.
  const velmox_test::ChildOutcome o = run_in_child([&] {
    auto again = reader::read_file(file, velmox_core::ReadOptions{}, false);
    return !again && again.error().text().starts_with("objects overlap: more than ");
  });
  EXPECT_TRUE(o.matched);
  std::printf("overlapping map: %ld ms, peak growth %ld KB for a %zu KB file\n", o.millis, o.peak_growth_kb,
              file.size() / 1024);
  // The map itself (100000 sorted entries) is the cost; AddressSanitizer's
  // red zones and quarantine double what the allocator holds.
#if defined(VELMOX_ASAN)
  constexpr long kAllocatorSlack = 2;
#else
  constexpr long kAllocatorSlack = 1;
#endif
  EXPECT_LT(o.peak_growth_kb, kAllocatorSlack * 8 * static_cast<long>(file.size()) / 1024)
      << o.peak_growth_kb << " KB";

  auto r = reader::read_file(file, velmox_core::ReadOptions{}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), velmox_core::error::ErrorKind::LimitExceeded);
  EXPECT_TRUE(r.error().text().starts_with("objects overlap: more than ")) << r.error().display();

  // With a small decompression limit the budget ends it first.
  velmox_core::ReadOptions small;
  small.limits.max_decompressed_bytes = 100000;
  auto budget = reader::read_file(file, small, false);
  ASSERT_FALSE(budget);
  EXPECT_TRUE(budget.error().text().starts_with("decompressed data above ")) << budget.error().display();
}



// --- streams -------------------------------------------------------------------------

namespace streams_tests {

using velmox_dwg::object::Streams;

Streams over(const Bytes& bytes, std::uint8_t version, std::uint64_t own = 0x20) {
  Streams s = streams_over(bytes, version);
  s.handle = own;
  return s;
}

TEST(Streams, RelativeHandleCodes) {
  struct Row {
    std::uint8_t code;
    std::uint64_t value;
    std::uint64_t own;
    std::optional<std::uint64_t> result;  // nothing: "invalid handle code 0x.."
  };
  const Row rows[] = {
      {2, 0x55, 0x20, 0x55}, {6, 0, 0x20, 0x21},       {8, 0, 0x20, 0x1F}, {8, 0, 0, std::nullopt},
      {10, 5, 0x20, 0x25},   {12, 5, 0x20, 0x1B},      {12, 0x21, 0x20, std::nullopt},
      {7, 1, 0x20, std::nullopt}, {13, 1, 0x20, std::nullopt},
      {6, 0, ~std::uint64_t{0}, std::nullopt}, {10, 3, ~std::uint64_t{0} - 3, ~std::uint64_t{0}},
      {10, 4, ~std::uint64_t{0} - 3, std::nullopt}, {12, 0x20, 0x20, 0}, {4, 0x0102030405060708, 0x20, 0x0102030405060708},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.code));
    const Bytes b = BitWriter().handle(row.code, row.value).bytes();
    // A reference of a run of unchecked reads, by the stream and by a run
    // over it, resolves as the checked one does, or is refused alike.
    Bytes padded = b;
    padded.resize(b.size() + 24, 0x77);
    auto unchecked = velmox_dwg::bits::BitReader::over(padded);
    unchecked.end = 8 * b.size();
    ASSERT_TRUE(velmox_dwg::bits::BitRun::fits(unchecked, 72));
    velmox_dwg::bits::BitRun run(unchecked);
    bool bad = false, bad_run = false;
    const std::uint64_t got = velmox_dwg::object::ref_unchecked(unchecked, row.own, bad);
    EXPECT_EQ(velmox_dwg::object::ref_unchecked(run, row.own, bad_run), got);
    EXPECT_EQ(bad_run, bad);
    EXPECT_EQ(run.pos, unchecked.pos);
    EXPECT_EQ(unchecked.pos, 8 * b.size());
    EXPECT_EQ(!bad, row.result.has_value());
    if (row.result) {
      EXPECT_EQ(got, *row.result);
    }
    auto s = over(b, 2, row.own);
    auto h = s.h();
    if (row.result) {
      ASSERT_TRUE(h) << h.error().display();
      EXPECT_EQ(*h, *row.result);
    } else {
      ASSERT_FALSE(h);
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%x", row.code);
      EXPECT_EQ(h.error(), Error::invalid(0, std::string("invalid handle code ") + hex));
    }
  }
}

TEST(Streams, StringStreamLocation) {
  // 64 bits of object; the flag at bit 63, the 16-bit size just before it.
  auto locate = [](std::uint16_t size, std::optional<std::uint16_t> hi, bool flag) {
    BitWriter w;
    const unsigned pad = 63 - 16 - (hi ? 16 : 0);
    w.bits(0, pad);
    if (hi) w.rs(*hi);
    w.rs(size).b(flag);
    static std::deque<Bytes> keep;
    keep.push_back(w.bytes());
    return velmox_dwg::object::locate_string_stream(velmox_dwg::bits::BitReader::over(keep.back()), 0, 63);
  };
  auto none = locate(5, std::nullopt, false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto small = locate(10, std::nullopt, true);
  ASSERT_TRUE(small && small->has_value());
  EXPECT_EQ(**small, (std::pair<std::uint64_t, std::uint64_t>{37, 47}));
  // Size 0x8005 with a high word 2: 0x10005 bits, which cannot fit 64 bits of object.
  auto wide = locate(0x8005, 0x0002, true);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), "string stream size points before the object");
  auto wide_ok = locate(0x8005, 0x0000, true);
  ASSERT_TRUE(wide_ok && wide_ok->has_value());
  EXPECT_EQ(**wide_ok, (std::pair<std::uint64_t, std::uint64_t>{31 - 5, 31}));  // ends 32 bits before the flag
  auto before = locate(48, std::nullopt, true);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), "string stream size points before the object");
}

TEST(Streams, R2007ObjectWithoutStringStreamReadsEmptyText) {
  // Data: a TV-looking BS; the bit before the handle stream is 0.
  BitWriter w;
  w.bs(3).bits(0, 5).b(false).handle(5, 1);
  const Bytes b = w.bytes();
  auto s = over(b, 4);
  velmox_dwg::object::ObjectFrame frame{std::nullopt, std::nullopt, 0, b.size() * 8};
  ASSERT_TRUE(velmox_dwg::object::attach_handle_stream(s, frame, 16));
  EXPECT_FALSE(s.strings.has_value());
  const auto pos = s.data.pos;
  EXPECT_EQ(*s.tv(), "");
  EXPECT_EQ(s.data.pos, pos);
  EXPECT_EQ(*s.h(), 1U);
  EXPECT_EQ(s.data.end, 16U);
  // A data size past the object fails.
  auto t = over(b, 4);
  velmox_dwg::object::ObjectFrame small{std::nullopt, std::nullopt, 0, 8};
  EXPECT_EQ(velmox_dwg::object::attach_handle_stream(t, small, 9).error().text(),
            "object data size of 9 bits exceeds the object");
}

TEST(Streams, CountGuardsAndDegreeClamp) {
  const Bytes b(4, 0);  // 32 bits of data
  auto s = over(b, 2);
  s.max_vertices = 10;
  EXPECT_EQ(*velmox_dwg::object::checked_count(s, 4, 8, 16), 4U);
  EXPECT_EQ(velmox_dwg::object::checked_count(s, 5, 8, 16).error().text(), "count 5 exceeds the object data");
  EXPECT_EQ(velmox_dwg::object::checked_count(s, 11, 0, 16).error(), Error::limit("11 items in one object"));
  EXPECT_EQ(velmox_dwg::object::checked_count(s, -1, 1, 16).error().text(), "negative count -1");
  // With a model budget, what the list will hold is charged before it is
  // allocated: four items of 16 bytes, then four of 1 GiB, refused.
  velmox_core::ModelBudget model(4, 2);
  s.model = &model;
  EXPECT_EQ(*velmox_dwg::object::checked_count(s, 4, 8, 16), 4U);
  EXPECT_EQ(model.spent(), 64U);
  EXPECT_EQ(s.charged, 64U);
  EXPECT_EQ(velmox_dwg::object::checked_count(s, 4, 8, std::uint64_t{1} << 30).error(),
            Error::limit("more objects than 4 bytes of input can hold"));
  s.model = nullptr;
  EXPECT_EQ(velmox_dwg::object::read_handles(s, -2, "insert").error().text(), "negative insert count");
  EXPECT_EQ(velmox_dwg::object::read_handles(s, 1, "insert").error().text(),
            "1 insert handles exceed the handle stream");
  EXPECT_EQ(velmox_dwg::object::spline_degree(s, 0), 1);
  EXPECT_EQ(velmox_dwg::object::spline_degree(s, 30), 25);
  EXPECT_EQ(velmox_dwg::object::spline_degree(s, 3), 3);
  ASSERT_EQ(s.warnings.size(), 2U);
  EXPECT_EQ(s.warnings[1].message, "spline degree 30 clamped to 25");
  EXPECT_EQ(s.warnings[1].object, std::optional<std::uint64_t>(0x20));
}

// A counted list of the decoders: checked, charged and read in order; an
// empty one reads and charges nothing, even from no data; a failing one
// leaves its count unspent.
TEST(Streams, CountedListsAreCheckedChargedAndReadInOrder) {
  using velmox_dwg::object::fields::P2;
  using velmox_dwg::object::fields::rd2;
  using velmox_dwg::object::fields::read_list;
  const Bytes two = BitWriter().rd2(1, 2).rd2(3, 4).bytes();
  struct Row {
    const char* what;
    Bytes data;
    std::int32_t n;
    std::uint64_t min_bits;
    std::vector<P2> items;
    std::uint64_t bits_read;
    const char* error;  // null when the list reads
  };
  const Row rows[] = {
      {"two items", two, 2, 128, {{1, 2}, {3, 4}}, 256, nullptr},
      {"none", two, 0, 128, {}, 0, nullptr},
      {"none from no data", {}, 0, 128, {}, 0, nullptr},
      {"negative", two, -1, 128, {}, 0, "invalid data at offset 0: negative count -1"},
      {"more than the data holds", two, 3, 128, {}, 0, "invalid data at offset 0: count 3 exceeds the object data"},
      {"above the vertex limit", two, 11, 0, {}, 0, "limit exceeded: 11 items in one object"},
      // A least size below the items' own passes the check; the read fails.
      {"second item cut short", Bytes(two.begin(), two.begin() + 24), 2, 64, {{1, 2}}, 192,
       "unexpected end of data at offset 24: needed 8 more bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto s = over(row.data, 2);
    s.max_vertices = 10;
    velmox_core::ModelBudget model(1000, 1);
    s.model = &model;
    std::vector<P2> out;
    const auto r = read_list<rd2>(s, row.n, row.min_bits, out);
    if (row.error == nullptr) {
      EXPECT_TRUE(r) << r.error().display();
      EXPECT_EQ(s.charged, out.size() * sizeof(P2));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), row.error);
    }
    EXPECT_EQ(out, row.items);
    EXPECT_EQ(s.data.pos, row.bits_read);
  }
}

}  // namespace streams_tests

}  // namespace

// Objects by handle: kept in ascending order whatever order they come in,
// a handle already present keeps its first value, lookups of absent
// handles find nothing.
TEST(DwgHandleMap, OrderedLikeAMap) {
  native::HandleMap<std::string> m;
  EXPECT_TRUE(m.emplace(0x20, "b").second);
  EXPECT_TRUE(m.emplace(0x30, "c").second);
  EXPECT_TRUE(m.emplace(0x10, "a").second);  // before the others
  EXPECT_FALSE(m.emplace(0x20, "x").second);
  m[0x25] = "bc";
  std::vector<std::pair<std::uint64_t, std::string>> seen(m.begin(), m.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::string>>{
                      {0x10, "a"}, {0x20, "b"}, {0x25, "bc"}, {0x30, "c"}}));
  EXPECT_EQ(m.at(0x20), "b");
  EXPECT_TRUE(m.contains(0x30));
  for (const std::uint64_t absent : {0x0ULL, 0x11ULL, 0x31ULL}) {
    EXPECT_EQ(m.find(absent), m.end());
    EXPECT_THROW((void)m.at(absent), std::out_of_range);
  }
  EXPECT_EQ(m.size(), 4U);
}
