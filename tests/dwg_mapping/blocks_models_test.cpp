// Block names, model and block classification, model order, and the
// document properties of the header.
#include <gtest/gtest.h>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

using model::Value;

// Adds the block-begin entity of type 4, carrying the name that a record can point to through
// block_entity.
native::DwgObject& block_begin(Drawing& d, std::uint64_t h, std::string name) {
  return d.entity(h, 4, "BLOCK", native::Block{std::move(name)}, 0);
}

TEST(DwgBlocks, DocumentNamesOfBlockRecords) {
  struct Case {
    const char* own;
    bool anonymous;
    bool listed;                     // at position 7 of the block control list
    std::optional<std::string> begin;  // name of the block-begin entity
    const char* expected;
  };
  // A two-byte anonymous listed name gets its list position appended. A longer, non-anonymous or
  // unlisted own name stays as it is. An empty own name with no usable begin name becomes *BLOCK_
  // plus the handle in upper-case hex, so 0x2A gives *BLOCK_2A. A non-empty begin name replaces
  // the own name, except that an anonymous listed *D with begin FRAME is still numbered *D7, while
  // begin *D3 is kept.
  const Case cases[] = {
      {"*U", true, true, std::nullopt, "*U7"},
      {"*U", true, false, std::nullopt, "*U"},     // not listed: not numbered
      {"*U", false, true, std::nullopt, "*U"},     // not anonymous: not numbered
      {"*U12", true, true, std::nullopt, "*U12"},  // longer than two bytes
      {"", false, true, std::nullopt, "*BLOCK_2A"},
      {"", false, true, std::string(""), "*BLOCK_2A"},
      {"*D", true, true, std::string("FRAME"), "*D7"},
      {"*D", true, true, std::string("*D3"), "*D3"},
      {"DOOR", false, true, std::string("DOOR2"), "DOOR2"},
      {"", false, true, std::string("NAMED"), "NAMED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " -> " + c.expected);
    Drawing d;
    auto& rec = d.record(0x2A, c.own);
    rec.anonymous = c.anonymous;
    if (c.begin) {
      rec.block_entity = 0x2B;
      block_begin(d, 0x2B, *c.begin);
    }
    // These are eight filler entries of handle 0x70, which names no record here, so only slot 7
    // can hold the record and give it the number 7.
    std::vector<std::uint64_t> entries(8, 0x70);
    if (c.listed) entries[7] = 0x2A;
    d.block_control(entries);
    const auto m = mapper(d.file());
    EXPECT_EQ(m.names.blocks.at(0x2A), c.expected);
  }
}

// Both records are still found and split by name: *Model_Space becomes the one model, and the
// anonymous *U becomes a block that keeps its bare name because it has no list position.
TEST(DwgBlocks, WithoutBlockControlEveryRecordIsVisitedAndNoneNumbered) {
  Drawing d;
  d.record(kModelSpace, "*Model_Space", {0x51});
  d.record(0x2A, "*U", {0x52}).anonymous = true;
  d.line(0x51, kModelSpace);
  d.line(0x52, 0x2A);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->models.size(), 1u);
  EXPECT_EQ(ids(doc->models[0]), (std::vector<std::uint64_t>{0x51}));
  ASSERT_EQ(doc->blocks.size(), 1u);
  EXPECT_EQ(doc->blocks[0].name, "*U");
  EXPECT_EQ(ids(doc->blocks[0]), (std::vector<std::uint64_t>{0x52}));
}

TEST(DwgBlocks, BlockFieldsAndProperties) {
  Drawing d;
  d.spaces();
  auto& rec = d.record(0x2A, "*D");
  rec.anonymous = true;
  rec.has_attdefs = true;
  rec.is_overlaid = true;
  rec.entry.xdep = true;
  rec.xref_path = "parts/frame.dwg";
  rec.description = "a frame";
  rec.base_point = {1, 2, 3};
  rec.block_entity = 0x2B;
  block_begin(d, 0x2B, "FRAME");
  // The record is at position 2, so it is named *D2 even though its begin entity is called FRAME;
  // that name survives only as dwg.block_entity_name.
  d.block_control({kModelSpace, kPaperSpace, 0x2A});
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->blocks.size(), 1u);
  const auto& b = doc->blocks[0];
  EXPECT_EQ(b.name, "*D2");
  EXPECT_EQ(b.id, 0x2Au);
  EXPECT_EQ(b.base_point, (model::Point3{1, 2, 3}));
  EXPECT_TRUE(b.is_xref);
  EXPECT_EQ(b.xref_path, "parts/frame.dwg");
  EXPECT_EQ(b.description, "a frame");
  EXPECT_EQ(*b.props.find("dwg.anonymous"), Value::boolean(true));
  EXPECT_EQ(*b.props.find("dwg.block_entity_name"), Value::text("FRAME"));
  EXPECT_EQ(*b.props.find("dwg.has_attdefs"), Value::boolean(true));
  EXPECT_EQ(*b.props.find("dwg.xref_dependent"), Value::boolean(true));
}

// Upper-case *PAPER_SPACE is still a layout, but it is the main paper space only when the header
// names no paper-space record; when the header names another handle, 0x41, it is just a layout.
TEST(DwgBlocks, PaperSpaceByNameOnlyWithoutAHeaderEntry) {
  for (const bool header_names_other : {false, true}) {
    SCOPED_TRACE(header_names_other);
    const auto c = mapping::classify(0x40, "*PAPER_SPACE", std::nullopt,
                                     header_names_other ? std::optional<std::uint64_t>(0x41) : std::nullopt);
    EXPECT_FALSE(c.main_model);
    EXPECT_EQ(c.main_paper, !header_names_other);
    EXPECT_TRUE(c.layout);
  }
  // A *Paper_Space prefix followed by digits is still a layout, while a name one letter short of
  // the prefix is not.
  EXPECT_TRUE(mapping::classify(0x40, "*Paper_Space7", std::nullopt, 0x41).layout);
  EXPECT_FALSE(mapping::classify(0x40, "*Paper_Spac", std::nullopt, 0x41).layout);
  EXPECT_TRUE(mapping::classify(0x40, "*MODEL_SPACE", std::nullopt, std::nullopt).main_model);
}

TEST(DwgBlocks, ModelsAreOrderedByTabOrderLayoutsWithoutLayoutObjectLast) {
  Drawing d;
  d.record(0x60, "*Paper_Space9");  // no layout object
  d.record(0x61, "*Paper_Space0");
  d.record(kPaperSpace, "*Paper_Space");
  d.record(kModelSpace, "*Model_Space");
  d.block_control({0x60, 0x61, kPaperSpace, kModelSpace});
  d.file().header.handles["BLOCK_RECORD_MODEL_SPACE"] = kModelSpace;
  d.file().header.handles["BLOCK_RECORD_PAPER_SPACE"] = kPaperSpace;
  const auto add_layout = [&](std::uint64_t rec, std::uint64_t h, const char* name, std::int32_t tab) {
    native::LayoutData l;
    l.name = name;
    l.tab_order = tab;
    d.object(h, 82, "LAYOUT", l);
    // Links the block record to its layout object; the record must already exist, as each one here
    // is added above.
    d.file().objects[rec].data.get_if<mapping::kBlockHeader>()->layout = h;
  };
  add_layout(kPaperSpace, 0x80, "Layout1", 1);
  add_layout(0x61, 0x81, "Layout2", 2);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  // Model comes first, then the layouts by tab order, then *Paper_Space9 last under its block name
  // because it has no layout object; all four records are models, so no blocks remain.
  ASSERT_EQ(doc->models.size(), 4u);
  EXPECT_EQ(doc->models[0].name, "Model");
  EXPECT_EQ(doc->models[0].kind, model::ModelKind::Model);
  EXPECT_EQ(doc->models[1].name, "Layout1");
  EXPECT_EQ(doc->models[1].kind, model::ModelKind::Layout);
  EXPECT_EQ(doc->models[2].name, "Layout2");
  EXPECT_EQ(doc->models[3].name, "*Paper_Space9");
  EXPECT_EQ(*doc->models[3].props.find("dwg.block"), Value::text("*Paper_Space9"));
  EXPECT_TRUE(doc->blocks.empty());
  EXPECT_TRUE(doc->warnings.empty());
}

TEST(DwgProperties, HeaderCodePageSectionsAndClasses) {
  Drawing d;
  d.spaces();
  auto& f = d.file();
  f.header.values.push_back({"INSUNITS", Value::integer(4)});
  f.header.values.push_back({"EXTMIN", Value::list({Value::real(1), Value::real(2), Value::real(3)})});
  f.maintenance_version = 105;
  f.codepage = 30;
  f.measurement = 1;
  f.section_names = {"AcDb:Header", "AcDb:Classes"};
  native::DwgClass cls;
  cls.number = 500;
  cls.dxf_name = "ACDBDICTIONARYWDFLT";
  f.classes = native::ClassTable({cls});
  auto doc = map(f);
  ASSERT_TRUE(doc);
  const auto& p = doc->props;
  EXPECT_EQ(*p.find("dwg.header.INSUNITS"), Value::integer(4));
  EXPECT_EQ(*p.find("dwg.header.EXTMIN"), Value::list({Value::real(1), Value::real(2), Value::real(3)}));
  EXPECT_EQ(*p.find("dwg.maintenance_version"), Value::integer(105));
  EXPECT_EQ(*p.find("dwg.codepage"), Value::integer(30));
  // Codepage 30 gives the name ANSI_1252 here and the source codepage windows-1252 below, INSUNITS
  // 4 gives millimetres, and each class is listed as number=dxf_name.
  EXPECT_EQ(*p.find("dwg.codepage_name"), Value::text("ANSI_1252"));
  EXPECT_EQ(*p.find("dwg.measurement"), Value::integer(1));
  EXPECT_EQ(*p.find("dwg.sections"), Value::list({Value::text("AcDb:Header"), Value::text("AcDb:Classes")}));
  EXPECT_EQ(*p.find("dwg.classes"), Value::list({Value::text("500=ACDBDICTIONARYWDFLT")}));
  EXPECT_EQ(doc->units.unit, model::LengthUnit::Millimeter);
  EXPECT_EQ(doc->source.codepage, "windows-1252");
}

TEST(DwgProperties, AbsentValuesAddNoKeysButClassesAreAlwaysThere) {
  Drawing d;
  d.spaces();
  auto& f = d.file();
  f.codepage = 0;
  f.measurement.reset();
  auto doc = map(f);
  ASSERT_TRUE(doc);
  // A zero codepage is still stored as an integer but gets no name, and the unset measurement and
  // empty section list add no keys.
  EXPECT_EQ(*doc->props.find("dwg.codepage"), Value::integer(0));
  EXPECT_FALSE(doc->props.contains("dwg.codepage_name"));
  EXPECT_FALSE(doc->props.contains("dwg.measurement"));
  EXPECT_FALSE(doc->props.contains("dwg.sections"));
  EXPECT_EQ(*doc->props.find("dwg.classes"), Value::list({}));
  // The name lookup goes by value: 44 has a name, while 45 has none, so the key is dropped again.
  f.codepage = 44;
  EXPECT_EQ(*map(f)->props.find("dwg.codepage_name"), Value::text("ANSI_1258"));
  f.codepage = 45;
  EXPECT_FALSE(map(f)->props.contains("dwg.codepage_name"));
}

}  // namespace
}  // namespace dwg_test
