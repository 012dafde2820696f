// Table records, control objects, dictionaries, layouts and colour objects
// decoded from bit-built objects.
#include <gtest/gtest.h>

#include "decoder_fixture.h"

namespace velmox_dwg::testing {
namespace {

using namespace object;

// --- table entry head ---------------------------------------------------------

struct EntryCase {
  std::uint8_t version;
  bool flag64;       // written before R2007
  std::uint16_t bs;  // the stored BS
  bool xdep;         // written before R2007
  // The want_ fields hold the decoded values. They differ from the written ones only in the R2007
  // rows, where one BS supplies both the index and xdep.
  std::uint16_t want_index;
  bool want_flag64;
  bool want_xdep;
};

TEST(TableEntry, HeadFollowsTheVersionLayout) {
  // 0x100 gives index 0x100 and xdep true, so bit 8 is tested but not masked out of the index.
  // 0x0FF has bit 8 clear and decodes xdep false. flag64 is not stored from R2007 and reads false.
  const EntryCase cases[] = {
      {kR2000, true, 3, true, 3, true, true},
      {kR14, false, 0, false, 0, false, false},
      // From R2007 one BS carries the index and, in bit 8, the xdep flag.
      {kR2007, false, 0x100, false, 0x100, false, true},
      {kR2018, false, 0x0FF, false, 0x0FF, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(version_name(c.version));
    ObjectBits o(c.version);
    o.text("NAME");
    if (c.version < kR2007) {
      o.data.b(c.flag64).bs(c.bs).b(c.xdep);
    } else {
      o.data.bs(c.bs);
    }
    auto r = o.run(tables::table_entry_only);
    const auto& e = payload<native::TableEntry>(r);
    EXPECT_EQ(e.name, "NAME");
    EXPECT_EQ(e.xref_index, c.want_index);
    EXPECT_EQ(e.flag64, c.want_flag64);
    EXPECT_EQ(e.xdep, c.want_xdep);
    // table_entry_only reads no handles. No xref block appears, and the empty handle stream still
    // satisfies reads_exactly.
    EXPECT_FALSE(e.xref_block.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(TableEntry, AppidSkipsOneByteAndReadsItsXrefBlock) {
  ObjectBits o(kR2000);
  o.text("ACAD");
  // The byte 0x7F after the head is read and dropped. The one handle that follows becomes
  // xref_block, which table_entry_only leaves empty.
  o.data.b(false).bs(0).b(false).rc(0x7F);
  o.handle(0x44);
  auto r = o.run(tables::appid);
  const auto& e = payload<native::TableEntry>(r);
  EXPECT_EQ(e.name, "ACAD");
  EXPECT_EQ(e.xref_block, 0x44u);
  EXPECT_TRUE(o.reads_exactly());
}

// --- control objects ------------------------------------------------------------

TEST(Control, EntriesKeepZeroHandlesAndTheBlockControlReadsTwoMore) {
  ObjectBits o(kR2000);
  o.data.bl(3);
  // The zero handle in the middle is kept, so entries has the count's length of 3. The two handles
  // after it are read only by block_control and land in extra.
  o.handle(0x10).handle(0).handle(0x12);
  o.handle(0x1F).handle(0x20);
  auto r = o.run(tables::block_control);
  const auto& c = payload<native::Control>(r);
  EXPECT_EQ(c.entries, (std::vector<native::Handle>{0x10, 0, 0x12}));
  EXPECT_EQ(c.extra, (std::vector<native::Handle>{0x1F, 0x20}));
  EXPECT_TRUE(o.reads_exactly());
}

TEST(Control, DimstyleControlExtrasFromR2000Only) {
  for (std::uint8_t v : {kR14, kR2000}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    o.data.bl(1);
    o.handle(0x30);
    if (v >= kR2000) {
      // From R2000 an RC after the entries gives the number of extra handles. R14 writes neither
      // the RC nor the handles and gets an empty extra list.
      o.data.rc(2);
      o.handle(0x31).handle(0x32);
    }
    auto r = o.run(tables::dimstyle_control);
    const auto& c = payload<native::Control>(r);
    EXPECT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.extra.size(), v >= kR2000 ? 2u : 0u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Control, MoreEntriesThanTheHandleStreamHoldsFail) {
  ObjectBits o(kR2000);
  o.data.bl(5);
  o.handle(0x10);
  auto r = o.run(tables::control);
  // The count is checked against the handle stream before any handle is read, so one handle for
  // five entries fails at once. The 10-bit BL 5 ends in byte 1, the reported offset.
  EXPECT_EQ(failure(r), "invalid data at offset 1: 5 table entry handles exceed the handle stream");
}

// --- block records -----------------------------------------------------------------

// The head and flags of a block record; returns nothing, writes into `o`.
void block_head(ObjectBits& o, bool xref) {
  o.text("*U1");
  if (o.version < kR2007) {
    o.data.b(false).bs(0).b(false);
  } else {
    o.data.bs(0);
  }
  // Four flag bits follow the entry head. The first makes the block anonymous and the third marks
  // it an xref, which the xref test reads back as is_xref.
  o.data.b(true).b(false).b(xref).b(false);
}

TEST(BlockHeader, R2000InsertCountBytesGiveTwoInsertsAfterTheEndblk) {
  ObjectBits o(kR2000);
  block_head(o, false);
  o.data.b(true);  // loaded
  o.data.bd3(1, 2, 3);
  o.text("");
  // Insert count bytes run up to a zero byte, and each nonzero byte stands for one insert whatever
  // its value. Here 0x01 and 0x05 give the two insert handles read after the endblk.
  o.data.raw({0x01, 0x05, 0x00});
  o.text("desc");
  // The BL preview size 2 is followed by exactly two raw bytes, which are kept as written.
  o.data.bl(2).raw({0xAA, 0xBB});
  o.handle(0).handle(0x21).handle(0x22).handle(0x23).handle(0x24);  // null, block, first, last, endblk
  o.handle(0x50).handle(0x51).handle(0x60);                          // two inserts, layout
  auto r = o.run(tables::block_header);
  const auto& b = payload<native::BlockHeader>(r);
  EXPECT_TRUE(b.anonymous);
  EXPECT_TRUE(b.loaded);
  EXPECT_EQ(b.base_point, (native::Xyz{1, 2, 3}));
  EXPECT_EQ(b.description, "desc");
  EXPECT_EQ(b.preview, (std::vector<std::uint8_t>{0xAA, 0xBB}));
  EXPECT_FALSE(b.entry.xref_block.has_value());
  EXPECT_EQ(b.block_entity, 0x21u);
  EXPECT_EQ(b.first_entity, 0x22u);
  EXPECT_EQ(b.last_entity, 0x23u);
  EXPECT_EQ(b.endblk, 0x24u);
  EXPECT_EQ(b.inserts, (std::vector<native::Handle>{0x50, 0x51}));
  EXPECT_EQ(b.layout, 0x60u);
  EXPECT_TRUE(o.reads_exactly());
}

TEST(BlockHeader, R2004XrefReadsNoOwnedCountNorEntityRange) {
  ObjectBits o(kR2004);
  block_head(o, true);
  o.data.b(false);  // loaded; no owned count for an xref
  o.data.bd3(0, 0, 0);
  o.text("plan.dwg");
  o.data.raw({0x00});
  o.text("");
  o.data.bl(0);
  // An xref writes no owned count and no first or last entity handles, so the endblk directly
  // follows the block entity. The lone zero insert byte leaves inserts empty.
  o.handle(0x5).handle(0x21).handle(0x24);  // xref block, block, endblk
  o.handle(0x60);                           // layout
  auto r = o.run(tables::block_header);
  const auto& b = payload<native::BlockHeader>(r);
  EXPECT_TRUE(b.is_xref);
  EXPECT_EQ(b.xref_path, "plan.dwg");
  EXPECT_EQ(b.entry.xref_block, 0x5u);
  EXPECT_FALSE(b.first_entity.has_value());
  EXPECT_TRUE(b.owned.empty());
  EXPECT_EQ(b.endblk, 0x24u);
  EXPECT_TRUE(b.inserts.empty());
  EXPECT_TRUE(o.reads_exactly());
}

TEST(BlockHeader, R2004OwnedEntitiesComeBeforeTheEndblk) {
  ObjectBits o(kR2004);
  block_head(o, false);
  o.data.b(true).bl(2);
  o.data.bd3(0, 0, 0);
  o.text("");
  o.data.raw({0x00});
  o.text("");
  o.data.bl(0);
  // From R2004 the owned count takes the place of the first and last pair. The two owned handles
  // sit between the block entity and the endblk, with the layout after them.
  o.handle(0).handle(0x21).handle(0x30).handle(0x31).handle(0x24).handle(0x60);
  auto r = o.run(tables::block_header);
  const auto& b = payload<native::BlockHeader>(r);
  EXPECT_EQ(b.owned, (std::vector<native::Handle>{0x30, 0x31}));
  EXPECT_EQ(b.endblk, 0x24u);
  EXPECT_TRUE(o.reads_exactly());
}

TEST(BlockHeader, R13StopsAfterTheEndblk) {
  ObjectBits o(kR13);
  block_head(o, false);
  // R13 writes no loaded bit, insert bytes, description or preview. After the base point and xref
  // path only the five handles follow, so the decoder must stop at the endblk.
  o.data.bd3(0, 0, 0);
  o.text("");
  o.handle(0).handle(0x21).handle(0x22).handle(0x23).handle(0x24);
  auto r = o.run(tables::block_header);
  const auto& b = payload<native::BlockHeader>(r);
  EXPECT_TRUE(b.description.empty());
  EXPECT_TRUE(b.preview.empty());
  EXPECT_TRUE(b.inserts.empty());
  EXPECT_FALSE(b.layout.has_value());
  EXPECT_FALSE(b.loaded);
  EXPECT_TRUE(o.reads_exactly());
}

TEST(BlockHeader, R2007TrailingFieldsAndNegativePreview) {
  {
    ObjectBits o(kR2007);
    block_head(o, false);
    o.data.b(true).bl(0).bd3(0, 0, 0);
    o.text("");
    o.data.raw({0x00});
    o.text("");
    // After the zero preview size, R2007 adds insert units 4, the explodable bit and block scaling
    // 1. With an owned count of 0 the handles are just null, block, endblk and layout.
    o.data.bl(0).bs(4).b(true).rc(1);
    o.handle(0).handle(0x21).handle(0x24).handle(0x60);
    auto r = o.run(tables::block_header);
    const auto& b = payload<native::BlockHeader>(r);
    EXPECT_EQ(b.insert_units, 4);
    EXPECT_EQ(b.explodable, true);
    EXPECT_EQ(b.block_scaling, 1);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2000);
    block_head(o, false);
    o.data.b(true).bd3(0, 0, 0);
    o.text("");
    o.data.raw({0x00});
    o.text("");
    // As a signed BL, 0xFFFFFFFF is -1. Nothing follows it, so the failure comes from the sign
    // check and not from reading preview bytes.
    o.data.bl(0xFFFFFFFF);
    auto r = o.run(tables::block_header);
    EXPECT_NE(failure(r).find(": negative preview size"), std::string::npos) << failure(r);
  }
}

// --- layers -------------------------------------------------------------------------

TEST(Layer, R2000FlagsWord) {
  ObjectBits o(kR2000);
  o.text("0");
  o.data.b(false).bs(0).b(false);
  // 0x3F2 sets bit 1, which decodes as not on, and bit 4, which makes the layer plottable. Bits 5
  // to 9 give the lineweight, 0x3E0 >> 5 = 31. Bits 0, 2 and 3 are clear, so the layer is not
  // frozen, frozen in new or locked.
  o.data.bs(0x3F2);
  o.data.bs(7);  // CMC before R2004: the index only
  o.handle(0).handle(0x0F).handle(0x16);  // xref block, plot style, linetype
  auto r = o.run(tables::layer);
  const auto& l = payload<native::LayerRecord>(r);
  EXPECT_FALSE(l.frozen);
  EXPECT_FALSE(l.on);
  EXPECT_FALSE(l.frozen_in_new);
  EXPECT_FALSE(l.locked);
  EXPECT_TRUE(l.plottable);
  EXPECT_EQ(l.lineweight, 31);
  EXPECT_EQ(l.color.index, 7);
  EXPECT_EQ(l.plotstyle, 0x0Fu);
  EXPECT_EQ(l.linetype, 0x16u);
  EXPECT_TRUE(o.reads_exactly());
}

struct LayerHandlesCase {
  std::uint8_t version;
  int handles;  // written after the xref block
  // plotstyle and material give whether each optional handle should be present in the decoded
  // record.
  bool plotstyle, material;
};

TEST(Layer, HandleTailByVersion) {
  const LayerHandlesCase cases[] = {
      {kR14, 1, false, false},   // linetype
      {kR2000, 2, true, false},  // plot style, linetype
      {kR2007, 3, true, true},   // plot style, material, linetype
      {kR2013, 4, true, true},   // ... and one more, dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(version_name(c.version));
    ObjectBits o(c.version);
    o.text("L");
    if (c.version < kR2007) {
      o.data.b(false).bs(0).b(false);
    } else {
      o.data.bs(0);
    }
    if (c.version >= kR2000) {
      o.data.bs(0);
    } else {
      o.data.b(true).b(false).b(false).b(true);  // frozen, on (bit 0), not frozen in new, locked
    }
    o.data.bs(1);
    // From R2004 the colour adds a BL RGB value and a zero flag byte, and no colour names are
    // written after it.
    if (c.version >= kR2004) o.data.bl(0xC2000001).rc(0);
    o.handle(0);
    for (int i = 0; i < c.handles; ++i) o.handle(0x40 + i);
    auto r = o.run(tables::layer);
    const auto& l = payload<native::LayerRecord>(r);
    EXPECT_EQ(l.plotstyle.has_value(), c.plotstyle);
    EXPECT_EQ(l.material.has_value(), c.material);
    // With handles numbered from 0x40, the linetype is the last handle up to R2007: 0x40, 0x41,
    // 0x42. In R2013 a fourth handle, 0x43, follows the linetype and is read and dropped, so the
    // linetype stays 0x42.
    EXPECT_EQ(l.linetype, c.version == kR13 || c.version == kR14 ? 0x40u
                          : c.version == kR2000                  ? 0x41u
                                                                 : 0x42u);
    // Before R2000 the four bits carry the flags, and the clear bit written for on decodes as on
    // true. No lineweight is stored.
    if (c.version < kR2000) {
      EXPECT_TRUE(l.frozen);
      EXPECT_TRUE(l.on);
      EXPECT_TRUE(l.locked);
      EXPECT_TRUE(l.plottable);
      EXPECT_FALSE(l.lineweight.has_value());
    }
    EXPECT_TRUE(o.reads_exactly());
  }
}

// --- linetypes ----------------------------------------------------------------------

TEST(Linetype, TextAreaByVersionAndDashText) {
  struct Case {
    std::uint8_t version;
    std::uint16_t shape_flag;
    std::size_t area;
  };
  // R2004 always stores a 256-byte text area. From R2007 the area is present, at 512 bytes, only
  // when a dash's shape flag has the 0x2 bit set, so flags 0 and 4 give none.
  const Case cases[] = {
      {kR2004, 0, 256},
      {kR2007, 0, 0},
      {kR2007, 2, 512},  // a dash with text asks for the area
      {kR2018, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(version_name(c.version)) + " flag " + std::to_string(c.shape_flag));
    ObjectBits o(c.version);
    o.text("DASHED");
    if (c.version < kR2007) {
      o.data.b(false).bs(0).b(false);
    } else {
      o.data.bs(0);
    }
    o.text("__ __");
    // Pattern length 0.75, alignment byte 65 and a dash count byte of 1, so one dash record
    // follows.
    o.data.bd(0.75).rc(65).rc(1);
    // The dash holds a length, shape number 3, x and y offsets as raw doubles, scale 2 and
    // rotation 0. The shape flag that decides the text area from R2007 comes last.
    o.data.bd(0.5).bs(3).rd(0.1).rd(-0.2).bd(2).bd(0).bs(c.shape_flag);
    for (std::size_t i = 0; i < c.area; ++i) o.data.rc(static_cast<std::uint8_t>(i));
    // The null xref block handle comes first, then one shape file handle per dash, here 0x77.
    o.handle(0).handle(0x77);
    auto r = o.run(tables::ltype);
    const auto& l = payload<native::LinetypeRecord>(r);
    EXPECT_EQ(l.description, "__ __");
    EXPECT_EQ(l.pattern_length, 0.75);
    EXPECT_EQ(l.alignment, 65);
    ASSERT_EQ(l.dashes.size(), 1u);
    EXPECT_EQ(l.dashes[0].length, 0.5);
    EXPECT_EQ(l.dashes[0].shape_number, 3);
    EXPECT_EQ(l.dashes[0].y_offset, -0.2);
    EXPECT_EQ(l.dashes[0].scale, 2.0);
    EXPECT_EQ(l.dashes[0].shape_file, 0x77u);
    EXPECT_EQ(l.text_area.size(), c.area);
    EXPECT_TRUE(o.reads_exactly());
  }
}

// --- text styles ------------------------------------------------------------------------

TEST(TextStyle, FieldsInStoredOrder) {
  ObjectBits o(kR2010);
  o.text("Standard");
  o.data.bs(0);
  // The fields run in stored order: vertical bit, shape-file bit, fixed height, width factor,
  // oblique angle, generation byte and last height. The two font names follow as strings.
  o.data.b(true).b(false).bd(2.5).bd(1).bd(0.25).rc(4).bd(3.5);
  o.text("txt.shx");
  o.text("big.shx");
  o.handle(0);
  auto r = o.run(tables::style);
  const auto& t = payload<native::TextStyleRecord>(r);
  EXPECT_TRUE(t.vertical);
  EXPECT_FALSE(t.shape_file);
  EXPECT_EQ(t.fixed_height, 2.5);
  EXPECT_EQ(t.width_factor, 1.0);
  EXPECT_EQ(t.oblique_angle, 0.25);
  EXPECT_EQ(t.generation, 4);
  EXPECT_EQ(t.last_height, 3.5);
  EXPECT_EQ(t.font, "txt.shx");
  EXPECT_EQ(t.big_font, "big.shx");
  EXPECT_TRUE(o.reads_exactly());
}

// --- dictionaries -------------------------------------------------------------------------

TEST(Dictionary, EntriesAndVersionFields) {
  for (std::uint8_t v : {kR13, kR14, kR2000, kR2018}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    o.data.bl(2);
    // Only R14 has one unused byte here. From R2000 a cloning BS and a hard-owner RC take its
    // place, which is why cloning and hard_owner exist only from R2000.
    if (v == kR14) o.data.rc(0);
    if (v >= kR2000) o.data.bs(1).rc(1);
    o.text("ACAD_GROUP");
    o.handle(0xD);
    o.text("ACAD_GROUP");  // duplicates are kept
    // Names and handles pair up by position across the two streams, so the second name goes with
    // 0xE.
    o.handle(0xE);
    auto r = o.run(tables::dictionary);
    const auto& d = payload<native::Dictionary>(r);
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_EQ(d.entries[1].first, "ACAD_GROUP");
    EXPECT_EQ(d.entries[1].second, 0xEu);
    EXPECT_EQ(d.cloning.has_value(), v >= kR2000);
    EXPECT_EQ(d.hard_owner.has_value(), v >= kR2000);
    EXPECT_FALSE(d.default_entry.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Dictionary, CountErrors) {
  {
    ObjectBits o(kR2000);
    o.data.bl(0xFFFFFFFF).bs(0).rc(0);
    auto r = o.run(tables::dictionary);
    // The size is checked after the cloning and hard-owner fields. A 34-bit BL, a 2-bit zero BS
    // and an 8-bit RC end at bit 44, so the reported offset is byte 5.
    EXPECT_EQ(failure(r), "invalid data at offset 5: negative dictionary size");
  }
  {
    ObjectBits o(kR2000);
    o.data.bl(3).bs(0).rc(0);
    // Twenty bits cannot carry three handles, so the count is refused before any entry is read.
    // The 10-bit BL 3, the 2-bit zero BS and the RC end at bit 20, which is byte 2.
    o.handles.bits(0, 20);
    auto r = o.run(tables::dictionary);
    EXPECT_EQ(failure(r), "invalid data at offset 2: 3 dictionary entries exceed the handle stream");
  }
}

TEST(Dictionary, WithDefaultReadsTheDefaultLast) {
  for (std::uint64_t def : {std::uint64_t{0}, std::uint64_t{0x99}}) {
    ObjectBits o(kR2004);
    o.data.bl(1).bs(0).rc(0);
    o.text("Normal");
    // The entry handle comes first and the default handle last. A zero default decodes as no
    // default_entry, not as handle 0.
    o.handle(0x42).handle(def);
    auto r = o.run(tables::dictionary_with_default);
    const auto& d = payload<native::Dictionary>(r);
    EXPECT_EQ(d.entries.size(), 1u);
    if (def == 0) {
      EXPECT_FALSE(d.default_entry.has_value());
    } else {
      EXPECT_EQ(d.default_entry, def);
    }
    EXPECT_TRUE(o.reads_exactly());
  }
}

// R13 and R14 files store the cloning flag and hard-owner byte of a
// dictionary with a default as R2000 does (the plain dictionary of R14 has
// one unused byte instead); the sample drawings' "Normal" entry shows it.
TEST(Dictionary, WithDefaultCarriesCloningAndHardOwnerFromR13) {
  struct Case {
    std::uint8_t version;
    Decoder decoder;
    bool with_default;
  };
  const Case cases[] = {
      {kR13, tables::dictionary_with_default, true},
      {kR14, tables::dictionary_with_default, true},
      {kR2000, tables::dictionary_with_default, true},
      {kR13, tables::dictionary, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(version_name(c.version)) + (c.with_default ? " with default" : ""));
    ObjectBits o(c.version);
    o.data.bl(1);
    // With a default, R13 and R14 still write the cloning BS and the hard-owner RC. A second
    // handle, the default, follows the entry.
    if (c.with_default) o.data.bs(1).rc(0);
    o.text("Normal");
    o.handle(0xF);
    if (c.with_default) o.handle(0xF);
    auto r = o.run(c.decoder);
    const auto& d = payload<native::Dictionary>(r);
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].first, "Normal");
    EXPECT_EQ(d.cloning.has_value(), c.with_default);
    EXPECT_EQ(d.default_entry.has_value(), c.with_default);
    EXPECT_TRUE(o.reads_exactly());
  }
}

// --- layouts ----------------------------------------------------------------------------------

void layout_bits(ObjectBits& o, std::uint32_t viewports) {
  const auto v = o.version;
  o.text("Setup");
  o.text("printer");
  o.data.bs(0).bd(1).bd(2).bd(3).bd(4).bd(297).bd(210);
  o.text("A4");
  o.data.bd2(0, 0).bs(1).bs(0).bs(5).bd2(0, 0).bd2(10, 10);
  // Up to R2000 a plot view name string sits here. From R2004 it is gone and a plot view handle
  // appears in the handle stream instead.
  if (v <= kR2000) o.text("view");
  o.data.bd(1).bd(1);
  o.text("monochrome.ctb");
  o.data.bs(0).bd(1).bd2(0, 0);
  if (v >= kR2004) o.data.bs(0).bs(0).bs(300);
  o.text("Layout1");
  o.data.bl(1).bs(2).bd3(0, 0, 0).rd2(-1, -2).rd2(420, 297);
  o.data.bd3(0, 0, 0).bd3(1, 0, 0).bd3(0, 1, 0).bd(0).bs(0);
  o.data.bd3(1, 2, 3).bd3(4, 5, 6);
  // The viewport count is stored only from R2004. R2000 has none, which is why the test passes 0
  // for it and expects an empty list.
  if (v >= kR2004) o.data.bl(viewports);
  if (v >= kR2004) o.handle(0x70);  // plot view
  if (v >= kR2007) o.handle(0x71);  // visual style
  // Block 0x1E and last viewport 0x80 come first, then two null handles. The viewport handles come
  // last, one per counted viewport.
  o.handle(0x1E).handle(0x80).handle(0).handle(0);
  for (std::uint32_t i = 0; i < viewports; ++i) o.handle(0x90 + i);
}

TEST(Layout, PlotViewNameBeforeR2004AndViewportsFromR2004) {
  for (std::uint8_t v : {kR2000, kR2004, kR2007}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    layout_bits(o, v >= kR2004 ? 2 : 0);
    auto r = o.run(tables::layout);
    const auto& l = payload<native::LayoutData>(r);
    EXPECT_EQ(l.page_setup_name, "Setup");
    EXPECT_EQ(l.name, "Layout1");
    EXPECT_EQ(l.paper_width, 297);
    EXPECT_EQ(l.paper_height, 210);
    EXPECT_EQ(l.tab_order, 1);
    EXPECT_EQ(l.flags, 2);
    EXPECT_EQ(l.limits_min, (native::Xy{-1, -2}));
    EXPECT_EQ(l.limits_max, (native::Xy{420, 297}));
    EXPECT_EQ(l.ext_max, (native::Xyz{4, 5, 6}));
    EXPECT_EQ(l.block, 0x1Eu);
    EXPECT_EQ(l.last_viewport, 0x80u);
    EXPECT_EQ(l.viewports.size(), v >= kR2004 ? 2u : 0u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(DbColor, ReadsOneCmc) {
  ObjectBits o(kR2004);
  // Index 0, the RGB word and the flag byte 3. Both strings follow and are taken in order as the
  // colour name and the book name.
  o.data.bs(0).bl(0xC2FF8000).rc(3);
  o.text("RED 1");
  o.text("BOOK");
  auto r = o.run(tables::db_color);
  const auto& c = payload<native::DbColor>(r);
  EXPECT_EQ(c.color.rgb, 0xC2FF8000u);
  ASSERT_TRUE(c.color.name && c.color.book_name);
  EXPECT_EQ(*c.color.name, "RED 1");
  EXPECT_EQ(*c.color.book_name, "BOOK");
  EXPECT_TRUE(o.reads_exactly());
}

}  // namespace
}  // namespace velmox_dwg::testing
