// A lean read keeps, in the slot of an entity it only frames, what the
// mapping reads of the entity's common data and where its payload begins;
// the mapping's decode then starts there. Each row gives one entity a
// different common part: the decode from the slot must give the payload and
// the common fields the mapping reads exactly as the decode from the frame
// does, and an entity whose common data does not fit the slot must be
// decoded from its frame. The slot, as large as before, holds the place of
// the payload where it holds the next entity of the links otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dwg/object_source.h"
#include "dwg/read_file.h"
#include "tests/dwg/bit_writer.h"
#include "tests/dwg/object_files.h"

namespace {

using velmox_dwg::testing::BitWriter;
using velmox_dwg::testing::r2000_file;
using velmox_dwg::testing::r2000_object;
namespace native = velmox_dwg::native;

struct ResumeRow {
  const char* name;
  unsigned mode = 1;  // 0: the owner follows in the handle stream
  std::uint64_t next = 0;  // links to this next entity (and to 0x40 before), when not 0
  std::uint16_t color = 256;
  double linetype_scale = 1.0;
  unsigned linetype_flags = 0;
  unsigned plotstyle_flags = 0;
  bool invisible = false;
  std::uint8_t lineweight = 29;
  std::uint32_t reactors = 0;
  bool eed = false;
  bool graphics = false;
  std::uint64_t xdictionary = 0;
  std::uint64_t layer = 0x10;
  std::uint64_t own = 1;  // the map's handle of the only object
  bool resumable = true;
  // The data stream ends inside the payload, after the insertion point: the
  // decode fails there, the same from the slot as from the frame.
  bool cut_payload = false;
};

// An INSERT of block 0x33 at (1, 2, 3) with the common part of `row`: its
// payload reads both streams after the common data.
std::vector<std::uint8_t> resume_insert(const ResumeRow& row) {
  return r2000_object(
      7,
      [&row](BitWriter& w) {
        if (row.eed) w.bs(3).handle(5, 0x12).raw({0x02, 0x00, 0x02});
        w.bs(0);
        w.b(row.graphics);
        if (row.graphics) w.rl(3).raw({0xAA, 0xBB, 0xCC});
        w.bb(row.mode).bl(row.reactors).b(row.next == 0);
        w.bs(row.color).bd(row.linetype_scale).bb(row.linetype_flags).bb(row.plotstyle_flags);
        w.bs(row.invisible ? 1 : 0).rc(row.lineweight);
        w.bd3(1, 2, 3);
        if (!row.cut_payload) w.bb(3).bd(0.5).bd3(0, 0, 1).b(false);
      },
      [&row](BitWriter& h) {
        if (row.mode == 0) h.handle(4, 0x1F);
        for (std::uint32_t i = 0; i < row.reactors; ++i) h.handle(4, 0x20 + i);
        h.handle(3, row.xdictionary);
        if (row.next != 0) h.handle(4, 0x40).handle(4, row.next);
        h.handle(5, row.layer);
        if (row.linetype_flags == 3) h.handle(5, 0x15);
        if (row.plotstyle_flags == 3) h.handle(5, 0x16);
        h.handle(5, 0x33);
      },
      row.own);
}

TEST(DwgResumedEntities, DecodeFromTheSlotGivesWhatTheFrameGives) {
  const ResumeRow rows[] = {
      {.name = "by layer, model space"},
      {.name = "owner in the handle stream", .mode = 0},
      {.name = "links naming the following handle", .next = 2},
      {.name = "colour index, invisible, lineweight", .color = 5, .invisible = true, .lineweight = 13},
      {.name = "linetype by block", .linetype_flags = 1},
      {.name = "linetype continuous", .linetype_flags = 2},
      {.name = "graphics before the mode", .graphics = true},
      {.name = "extension dictionary", .xdictionary = 0x77},
      {.name = "data stream ends in the payload", .cut_payload = true},
      {.name = "data stream ends in the payload, links naming the following handle", .next = 2, .cut_payload = true},
      // Not kept in the slot: decoded from the frame.
      {.name = "linetype by handle", .linetype_flags = 3, .resumable = false},
      {.name = "linetype scale", .linetype_scale = 2.5, .resumable = false},
      {.name = "plot style by handle", .plotstyle_flags = 3, .resumable = false},
      {.name = "reactors", .reactors = 2, .resumable = false},
      {.name = "extended data", .eed = true, .resumable = false},
      {.name = "layer handle above 32 bits", .layer = 0x100000010, .resumable = false},
      {.name = "own handle not the map's", .own = 0x2A, .resumable = false},
      {.name = "links naming another handle", .next = 0x41, .resumable = false},
  };
  for (const ResumeRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bytes = r2000_file({resume_insert(row)});
    auto file = velmox_dwg::reader::read_file(bytes, velmox_core::ReadOptions{}, false, nullptr, true);
    ASSERT_TRUE(file) << file.error().display();
    ASSERT_TRUE(file->source);
    const auto it = file->slots.find(1);
    ASSERT_NE(it, file->slots.end());
    const native::ObjectSlot& slot = it->second;
    ASSERT_TRUE(slot.deferred);
    EXPECT_EQ(slot.resumable, row.resumable);

    native::DwgObject framed, resumed;
    std::vector<velmox_core::model::Warning> framed_warnings, resumed_warnings;
    ASSERT_TRUE(file->source->decode_into(1, slot.offset, nullptr, framed, &framed_warnings));
    ASSERT_TRUE(file->source->resume_into(1, slot, nullptr, resumed, &resumed_warnings));
    EXPECT_EQ(resumed_warnings, framed_warnings);
    EXPECT_EQ(resumed.type_name(), "INSERT");
    EXPECT_EQ(resumed.type_code, framed.type_code);
    EXPECT_EQ(resumed.size, framed.size);
    EXPECT_EQ(resumed.decode_error, framed.decode_error);

    if (row.cut_payload) {
      // Read past the data stream's end, into the handle stream, the
      // decode would not fail.
      EXPECT_TRUE(static_cast<bool>(framed.decode_error));
      EXPECT_EQ(resumed.decode_error, framed.decode_error);
      EXPECT_FALSE(resumed.data.get_if<native::InsertData>());
      EXPECT_EQ(resumed_warnings.size(), 1u);
      continue;
    }
    // The payload: data after the common data, and a handle after its references.
    const auto* a = resumed.data.get_if<native::InsertData>();
    const auto* b = framed.data.get_if<native::InsertData>();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_EQ(a->insertion, (native::Xyz{1, 2, 3}));
    EXPECT_EQ(a->rotation, 0.5);
    EXPECT_EQ(a->block, native::OptHandle{0x33});
    EXPECT_EQ(a->insertion, b->insertion);
    EXPECT_EQ(a->scale, b->scale);
    EXPECT_EQ(a->block, b->block);

    // The common data the mapping reads.
    EXPECT_EQ(resumed.common.owner, framed.common.owner);
    EXPECT_EQ(resumed.common.eed().size(), framed.common.eed().size());
    ASSERT_TRUE(resumed.common.entity && framed.common.entity);
    const native::EntityCommon& r = *resumed.common.entity;
    const native::EntityCommon& f = *framed.common.entity;
    EXPECT_EQ(r.entity_mode, f.entity_mode);
    // The entity after this one on its block's chain, as the mapping walks it.
    const std::uint64_t walked = !slot.nolinks && slot.next_entity() ? *slot.next_entity() : 2;
    EXPECT_EQ(walked, !f.nolinks && f.next_entity ? *f.next_entity : 2);
    EXPECT_EQ(walked, row.next == 0 ? 2 : row.next);
    EXPECT_EQ(r.layer, f.layer);
    EXPECT_EQ(r.color, f.color);
    EXPECT_EQ(r.color_handle(), f.color_handle());
    EXPECT_EQ(r.linetype_flags, f.linetype_flags);
    EXPECT_EQ(r.linetype, f.linetype);
    EXPECT_EQ(r.linetype_scale, f.linetype_scale);
    EXPECT_EQ(r.plotstyle(), f.plotstyle());
    EXPECT_EQ(r.material(), f.material());
    EXPECT_EQ(r.lineweight, f.lineweight);
    EXPECT_EQ(r.invisible, f.invisible);
    // Not vacuous: the row's values are the decoded ones.
    EXPECT_EQ(f.layer, native::OptHandle{row.layer});
    EXPECT_EQ(f.invisible, row.invisible);
    EXPECT_EQ(f.lineweight, std::optional<std::uint8_t>{row.lineweight});
  }
}

// The extended data and reactors of the common data are held out of line,
// only when the entity stores some; a read in full and a lean read's decode
// give the same lists. Without keep_raw no record bytes are held either.
TEST(DwgResumedEntities, ExtendedDataAndReactorsAreHeldOnlyWhenStored) {
  struct Row {
    const char* name;
    std::uint32_t reactors;
    bool eed;
  };
  const Row rows[] = {{"neither", 0, false}, {"reactors", 2, false}, {"extended data", 0, true}, {"both", 3, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bytes = r2000_file({resume_insert({.name = row.name, .reactors = row.reactors, .eed = row.eed})});
    std::vector<native::Handle> reactors;
    for (std::uint32_t i = 0; i < row.reactors; ++i) reactors.push_back(0x20 + i);
    for (const bool lean : {false, true}) {
      SCOPED_TRACE(lean ? "lean" : "full");
      auto file = velmox_dwg::reader::read_file(bytes, velmox_core::ReadOptions{}, false, nullptr, lean);
      ASSERT_TRUE(file) << file.error().display();
      native::DwgObject decoded;
      const native::DwgObject* obj = nullptr;
      if (lean) {
        ASSERT_TRUE(file->source);
        ASSERT_TRUE(file->source->decode_into(1, file->slots.at(1).offset, nullptr, decoded));
        obj = &decoded;
      } else {
        obj = &file->objects.at(1);
      }
      EXPECT_FALSE(obj->raw);
      const native::CommonData& c = obj->common;
      EXPECT_EQ(c.lists.has_value(), row.reactors != 0 || row.eed);
      EXPECT_EQ(std::vector<native::Handle>(c.reactors().begin(), c.reactors().end()), reactors);
      ASSERT_EQ(c.eed().size(), row.eed ? 1u : 0u);
      if (row.eed) {
        EXPECT_EQ(c.eed()[0].application, 0x12u);
        EXPECT_EQ(c.eed()[0].data, (std::vector<std::uint8_t>{0x02, 0x00, 0x02}));
      }
      ASSERT_TRUE(obj->data.get_if<native::InsertData>());
      EXPECT_EQ(obj->data.get_if<native::InsertData>()->block, native::OptHandle{0x33});
    }
  }
}

}  // namespace
