// The TABLES and BLOCKS sections.
#include <gtest/gtest.h>

#include <cmath>

#include "groups.h"

namespace {

using namespace velmox_test;
namespace m = velmox_core::model;

// The entries of one type in the TABLES section. Each entry starts at its own code 0 group.
std::vector<std::vector<Group>> table_records(const m::Document& doc, std::uint8_t version, std::string_view type) {
  return records_of(section(parse_groups(write_text(doc, version)), "TABLES"), type);
}

std::vector<std::string> names_of(const std::vector<std::vector<Group>>& recs) {
  std::vector<std::string> n;
  for (const auto& r : recs) n.push_back(value_of(r, 2));
  return n;
}

std::string table_count(const m::Document& doc, std::uint8_t version, std::string_view name) {
  const auto tables = records_of(section(parse_groups(write_text(doc, version)), "TABLES"), "TABLE");
  for (const auto& t : tables) {
    if (value_of(t, 2) == name) return value_of(t, 70);
  }
  return "<none>";
}

TEST(DxfTables, EmptyDocument) {
  const m::Document doc;
  const auto all = parse_groups(write_text(doc, 6));
  std::vector<std::string> tables;
  for (const auto& t : records_of(section(all, "TABLES"), "TABLE")) tables.push_back(value_of(t, 2) + "=" + value_of(t, 70));
  // Nine tables in a fixed order. Each count matches the default entries checked below, VIEW and
  // UCS are empty, and BLOCK_RECORD holds the model and paper space records.
  EXPECT_EQ(tables, (std::vector<std::string>{"VPORT=1", "LTYPE=3", "LAYER=1", "STYLE=1", "VIEW=0", "UCS=0",
                                              "APPID=1", "DIMSTYLE=1", "BLOCK_RECORD=2"}));
  const auto vport = table_records(doc, 6, "VPORT");
  ASSERT_EQ(vport.size(), 1u);
  EXPECT_EQ(value_of(vport[0], 2), "*Active");
  EXPECT_EQ(value_of(vport[0], 12), "0.0");
  // The default *Active viewport has center 12 at 0.0 and height 40 at 1000.0.
  EXPECT_EQ(value_of(vport[0], 40), "1000.0");
  EXPECT_EQ(names_of(table_records(doc, 6, "LTYPE")), (std::vector<std::string>{"ByBlock", "ByLayer", "Continuous"}));
  const auto layer = table_records(doc, 6, "LAYER");
  ASSERT_EQ(layer.size(), 1u);
  // From the name on, the only layer has color 7, linetype Continuous and lineweight -3.
  EXPECT_EQ(std::vector<Group>(layer[0].begin() + 5, layer[0].end()),
            (std::vector<Group>{{2, "0"}, {70, "0"}, {62, "7"}, {6, "Continuous"}, {370, "-3"}, {390, "8"}}));
  const auto style = table_records(doc, 6, "STYLE");
  ASSERT_EQ(style.size(), 1u);
  EXPECT_EQ(std::vector<Group>(style[0].begin() + 5, style[0].end()),
            (std::vector<Group>{{2, "Standard"}, {70, "0"}, {40, "0.0"}, {41, "1.0"}, {50, "0.0"}, {71, "0"},
                                {42, "2.5"}, {3, "txt"}, {4, ""}}));
  EXPECT_EQ(names_of(table_records(doc, 6, "APPID")), (std::vector<std::string>{"ACAD"}));
  const auto dim = table_records(doc, 6, "DIMSTYLE");
  ASSERT_EQ(dim.size(), 1u);
  // The DIMSTYLE entry carries its handle as code 105, the second group of the record.
  EXPECT_EQ(dim[0][1].code, 105);
  EXPECT_EQ(value_of(dim[0], 371), "-2");
  EXPECT_FALSE(has_code(dim[0], 287));
  EXPECT_EQ(names_of(table_records(doc, 6, "BLOCK_RECORD")), (std::vector<std::string>{"*Model_Space", "*Paper_Space"}));
  EXPECT_EQ(value_of(table_records(doc, 6, "BLOCK_RECORD")[0], 340), "2");
  EXPECT_FALSE(has_code(table_records(doc, 1, "BLOCK_RECORD")[0], 280));
  // Block records carry 280 in version 3 but not in version 1.
  EXPECT_EQ(value_of(table_records(doc, 3, "BLOCK_RECORD")[0], 280), "1");

  // R12: five tables and no handles, owners or subclass markers.
  tables.clear();
  for (const auto& t : records_of(section(parse_groups(write_text(doc, 0)), "TABLES"), "TABLE")) {
    tables.push_back(value_of(t, 2) + "=" + value_of(t, 70));
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"LTYPE=1", "LAYER=1", "STYLE=1", "APPID=1", "DIMSTYLE=1"}));
  // R12 names the linetype CONTINUOUS in capitals and lists no ByBlock or ByLayer entry.
  EXPECT_EQ(names_of(table_records(doc, 0, "LTYPE")), (std::vector<std::string>{"CONTINUOUS"}));
  const auto r12dim = table_records(doc, 0, "DIMSTYLE");
  // The R12 DIMSTYLE ends with 178 0 and has no 79.
  EXPECT_EQ(r12dim[0].back(), (Group{178, "0"}));
  EXPECT_FALSE(has_code(r12dim[0], 79));
}

// A named layer with color 7 by default, every other field left at its default.
m::Layer layer(std::string name, m::Color c = m::Color::aci(7)) {
  m::Layer l;
  l.name = std::move(name);
  l.color = c;
  return l;
}

TEST(DxfTables, Layers) {
  m::Document doc;
  doc.layers = {layer("Walls", m::Color::aci(3)), layer("WALLS", m::Color::aci(4)), layer("A/B"), layer("A:B")};
  m::Layer hidden = layer("Hidden", m::Color::aci(5));
  hidden.visible = false;
  hidden.frozen = true;
  hidden.locked = true;
  hidden.plottable = false;
  hidden.linetype = "ByBlock";
  hidden.lineweight = m::Lineweight::millimeters(0.5);
  doc.layers.push_back(hidden);
  doc.layers.push_back(layer("Zero", m::Color::aci(0)));
  doc.layers.push_back(layer("True", m::Color::rgb(10, 20, 30)));
  doc.layers.push_back(layer("ByBlock", m::Color::by_block()));
  m::Entity e = entity(m::Point{});
  e.layer = "Extra";
  // The lambda rebuilds doc around doc_with and then copies the layers back, because doc_with
  // starts from an empty document.
  doc = [&] {
    m::Document d = doc_with({e, entity(m::Point{})});
    d.layers = doc.layers;
    return d;
  }();
  const auto recs = table_records(doc, 6, "LAYER");
  // Layer 0 comes first when the document lacks it. Walls and WALLS fold into one entry that keeps
  // color 3, and A/B and A:B into A_B. Extra, named only by an entity, is added at the end.
  EXPECT_EQ(names_of(recs), (std::vector<std::string>{"0", "Walls", "A_B", "Hidden", "Zero", "True", "ByBlock",
                                                      "Extra"}));
  EXPECT_EQ(value_of(recs[1], 62), "3");
  EXPECT_EQ(value_of(recs[3], 70), "5");
  // Frozen 1 plus locked 4 gives flags 5. A layer that is off shows as negative color -5.
  EXPECT_EQ(value_of(recs[3], 62), "-5");
  EXPECT_EQ(value_of(recs[3], 6), "Continuous");
  EXPECT_EQ(value_of(recs[3], 290), "0");
  // 290 0 marks the layer not plottable, and 0.5 mm is written in hundredths as 50. A ByBlock
  // linetype on a layer is written as Continuous.
  EXPECT_EQ(value_of(recs[3], 370), "50");
  // Color 0 cannot be a layer color, so 7 is written. The same holds for the by-block color and
  // for the added layer Extra.
  EXPECT_EQ(value_of(recs[4], 62), "7");
  EXPECT_EQ(value_of(recs[5], 62), "158");
  // An RGB color writes 158 in 62 and the packed value 10·65536 + 20·256 + 30 = 660510 in 420.
  // Version 1 leaves out 420.
  EXPECT_EQ(value_of(recs[5], 420), std::to_string(10 * 65536 + 20 * 256 + 30));
  EXPECT_EQ(value_of(table_records(doc, 1, "LAYER")[5], 420), "<none>");
  EXPECT_EQ(value_of(recs[6], 62), "7");
  EXPECT_EQ(value_of(recs[7], 62), "7");
  EXPECT_EQ(value_of(recs[7], 370), "-3");
  // A document layer "0" stays in document order.
  doc.layers.insert(doc.layers.begin() + 1, layer("0", m::Color::aci(2)));
  const auto with_zero = table_records(doc, 6, "LAYER");
  EXPECT_EQ(names_of(with_zero)[0], "Walls");
  EXPECT_EQ(names_of(with_zero)[1], "0");
  // The document's color 2 replaces the default 7.
  EXPECT_EQ(value_of(with_zero[1], 62), "2");
}

// A layer's description is written as the extended data of the
// layer-standards application, which the APPID table declares; R12 has
// neither.
TEST(DxfTables, LayerDescriptions) {
  m::Document doc;
  m::Layer described = layer("Walls");
  described.description = "Outer walls; 30 cm";
  m::Layer blank = layer("Blank");
  blank.description = "";
  doc.layers = {described, blank, layer("Plain")};
  struct Row {
    std::uint8_t version;
    std::vector<Group> xdata;
    bool declared;
  };
  // Version 0 writes no xdata. In versions 1 and 6 only Walls carries 1001, an empty 1000 and then
  // its description. The empty description of Blank writes nothing.
  const std::vector<Row> rows = {
      {0, {}, false},
      {1, {{1001, "AcAecLayerStandard"}, {1000, ""}, {1000, "Outer walls; 30 cm"}}, true},
      {6, {{1001, "AcAecLayerStandard"}, {1000, ""}, {1000, "Outer walls; 30 cm"}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.version));
    const auto recs = table_records(doc, row.version, "LAYER");
    ASSERT_EQ(names_of(recs), (std::vector<std::string>{"0", "Walls", "Blank", "Plain"}));
    for (std::size_t i = 0; i < recs.size(); ++i) {
      // Everything from the first 1001 on counts as xdata. A record without one gives an empty
      // range.
      auto it = std::find_if(recs[i].begin(), recs[i].end(), [](const Group& g) { return g.code == 1001; });
      const std::vector<Group> xdata(it, recs[i].end());
      EXPECT_EQ(xdata, i == 1 ? row.xdata : std::vector<Group>{}) << names_of(recs)[i];
    }
    const auto apps = names_of(table_records(doc, row.version, "APPID"));
    EXPECT_EQ(std::count(apps.begin(), apps.end(), "AcAecLayerStandard"), row.declared ? 1 : 0);
  }
  // Without a description nothing changes, not even the APPID table.
  doc.layers = {layer("Walls")};
  EXPECT_EQ(names_of(table_records(doc, 6, "APPID")), (std::vector<std::string>{"ACAD"}));
}

TEST(DxfTables, LinetypesAndStyles) {
  m::Document doc;
  m::Linetype dashed;
  dashed.name = "Dashed";
  dashed.description = "__ __";
  dashed.pattern = {0.5, -0.25};
  m::Linetype cont;
  cont.name = "  CONTINUOUS ";
  m::Linetype bylayer;
  bylayer.name = "BYLAYER";
  m::Linetype dup;
  dup.name = "DASHED";
  doc.linetypes = {cont, dashed, bylayer, dup};
  m::Entity e = entity(m::Line{});
  e.linetype = "Center";
  m::Entity e2 = entity(m::Line{});
  e2.linetype = "continuous";
  doc = [&] {
    m::Document d = doc_with({e, e2});
    d.linetypes = doc.linetypes;
    return d;
  }();
  const auto recs = table_records(doc, 6, "LTYPE");
  // "  CONTINUOUS " trims to CONTINUOUS, and that spelling takes the place of Continuous. BYLAYER
  // folds onto ByLayer, which keeps its own spelling. DASHED folds onto Dashed. Center comes only
  // from an entity.
  EXPECT_EQ(names_of(recs), (std::vector<std::string>{"ByBlock", "ByLayer", "CONTINUOUS", "Dashed", "Center"}));
  EXPECT_EQ(value_of(recs[3], 3), "__ __");
  // The entry ends with alignment 72 65 and count 73 2, then total length 40 = 0.5 + 0.25 = 0.75,
  // then each dash as 49 with its 74 flag 0.
  EXPECT_EQ(std::vector<Group>(recs[3].end() - 7, recs[3].end()),
            (std::vector<Group>{{72, "65"}, {73, "2"}, {40, "0.75"}, {49, "0.5"}, {74, "0"}, {49, "-0.25"},
                                {74, "0"}}));
  const auto lines = entity_records(doc, 6);
  EXPECT_EQ(value_of(lines[0], 6), "Center");
  // The entity's "continuous" is written with the table's spelling, CONTINUOUS.
  EXPECT_EQ(value_of(lines[1], 6), "CONTINUOUS");
  EXPECT_EQ(names_of(table_records(doc, 0, "LTYPE")), (std::vector<std::string>{"CONTINUOUS", "Dashed", "Center"}));
  // R12 again lists no ByBlock or ByLayer, and its dashes carry no 74 flag.
  EXPECT_FALSE(has_code(table_records(doc, 0, "LTYPE")[1], 74));

  m::Document sdoc;
  m::TextStyle a;
  a.name = "Notes";
  a.width_factor = 0;
  a.height = std::nan("");
  a.oblique = 0.5;
  m::TextStyle std_lower;
  std_lower.name = "standard";
  std_lower.font = "";
  std_lower.height = 3;
  sdoc.text_styles = {a, std_lower};
  m::Text t;
  t.style = "Labels";
  sdoc.models.push_back(m::Model{"Model", {}, m::ModelKind::Model, false, {entity(t)}, {}});
  const auto styles = table_records(sdoc, 6, "STYLE");
  // "Standard" is registered before the document's styles, so its spelling wins.
  EXPECT_EQ(names_of(styles), (std::vector<std::string>{"Standard", "Notes", "Labels"}));
  EXPECT_EQ(value_of(styles[0], 3), "");
  // The document's standard keeps its empty font in 3, and its height 3 appears as 42 3.0.
  EXPECT_EQ(value_of(styles[0], 42), "3.0");
  // For Notes, width 0 becomes 1.0, a NaN height gives 40 0.0 and 42 2.5, and the oblique 0.5
  // radians is written in degrees.
  EXPECT_EQ(value_of(styles[1], 41), "1.0");
  EXPECT_EQ(value_of(styles[1], 40), "0.0");
  EXPECT_EQ(value_of(styles[1], 42), "2.5");
  EXPECT_EQ(value_of(styles[1], 50), "28.64788975654116");
  // Labels is named only by a text entity, so it gets the default font txt.
  EXPECT_EQ(value_of(styles[2], 3), "txt");
}

TEST(DxfTables, ApplicationsAndDimensionStyles) {
  m::Entity e = entity(m::Point{});
  e.props.set("dxf.xdata.ACAD", m::Value::list({}));
  e.props.set("dxf.xdata.ZED", m::Value::list({}));
  e.props.set("dxf.xdata.ALPHA", m::Value::list({}));
  m::Dimension d;
  d.style = "STANDARD";
  m::Dimension d2;
  d2.style = "Arch";
  const m::Document doc = doc_with({e, entity(d), entity(d2)});
  // ACAD, set as an xdata key here, appears only once.
  EXPECT_EQ(names_of(table_records(doc, 6, "APPID")), (std::vector<std::string>{"ACAD", "ALPHA", "ZED"}));
  // STANDARD folds into Standard and Arch is added after it, so the declared count is 2.
  EXPECT_EQ(names_of(table_records(doc, 6, "DIMSTYLE")), (std::vector<std::string>{"Standard", "Arch"}));
  EXPECT_EQ(table_count(doc, 6, "DIMSTYLE"), "2");
}

// A named block holding the given entities, every other field left at its default.
m::Block block(std::string name, std::vector<m::Entity> entities = {}) {
  m::Block b;
  b.name = std::move(name);
  b.entities = std::move(entities);
  return b;
}

TEST(DxfBlocks, FlagsDuplicatesAndSpaceNames) {
  m::Document doc;
  m::Entity attdef = entity(m::Unknown{"dxf.ATTDEF"});
  attdef.props.set("dxf.attdef.tag", m::Value::text("T"));
  m::Group g;
  g.children.push_back(attdef);
  m::Block xref = block("*X", {entity(m::Point{})});
  xref.is_xref = true;
  xref.xref_path = "other.dwg";
  m::Block xref_nopath = block("Ext");
  xref_nopath.is_xref = true;
  doc.blocks = {block("*U1"),       xref,           xref_nopath,         block("Tags", {entity(std::move(g))}),
                block("Door", {entity(m::Line{})}), block("DOOR"), block("A/B"), block("A:B"),
                block("*Paper_Space7"), block("*MODEL_SPACE")};
  std::vector<m::Warning> w;
  const auto all = parse_groups(write_text(doc, 6, &w));
  const auto blocks = records_of(section(all, "BLOCKS"), "BLOCK");
  std::vector<std::string> seen;
  for (const auto& b : blocks) seen.push_back(value_of(b, 2) + ":" + value_of(b, 70) + ":" + value_of(b, 1));
  // The two space blocks come first. *Paper_Space7 and *MODEL_SPACE get no entry of their own.
  // Flags: *U1 is 1, the star-named xref *X is 1 + 4 = 5 with its path in 1, Ext is 4, and Tags is
  // 2 because an attribute definition sits inside its group.
  EXPECT_EQ(seen, (std::vector<std::string>{"*Model_Space:0:", "*Paper_Space:0:", "*U1:1:", "*X:5:other.dwg",
                                            "Ext:4:", "Tags:2:", "Door:0:", "A_B:0:"}));
  // Only the two case-folded duplicates warn. The space-named blocks vanish without a warning.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].code, "dxf.write.duplicate_block");
  EXPECT_EQ(w[0].message, "block Door defined twice; the first definition is kept");
  EXPECT_EQ(w[1].message, "block A_B defined twice; the first definition is kept");
  // The external reference's entities are not written; Door's line is.
  const auto recs = records(section(all, "BLOCKS"));
  std::vector<std::string> seq;
  for (const auto& r : recs) seq.push_back(r[0].value);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "POINT"), 0);
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "LINE"), 1);
  // The ATTDEF nested in a group still reaches the block's records.
  EXPECT_EQ(std::count(seq.begin(), seq.end(), "ATTDEF"), 1);
  EXPECT_EQ(names_of(table_records(doc, 6, "BLOCK_RECORD")),
            (std::vector<std::string>{"*Model_Space", "*Paper_Space", "*U1", "*X", "Ext", "Tags", "Door", "A_B"}));
  // R12: only the document blocks, without handles.
  const auto r12 = records_of(section(parse_groups(write_text(doc, 0)), "BLOCKS"), "BLOCK");
  // *U1, *X, Ext, Tags, Door and A_B, with no space blocks.
  ASSERT_EQ(r12.size(), 6u);
  // The name appears both as 2 and as 3, and the path 1 is empty.
  EXPECT_EQ(r12[0], (std::vector<Group>{{0, "BLOCK"}, {8, "0"}, {2, "*U1"}, {70, "1"}, {10, "0.0"}, {20, "0.0"},
                                        {30, "0.0"}, {3, "*U1"}, {1, ""}}));
}

// A block's description follows its path as group 4 from R2000 on.
TEST(DxfBlocks, Descriptions) {
  m::Document doc;
  m::Block described = block("Door");
  described.description = "Single door, 90 cm";
  m::Block blank = block("Blank");
  blank.description = "";
  doc.blocks = {described, blank, block("Plain")};
  // Version 0 never writes 4, so every block ends with the empty path 1. From version 1 on only a
  // non-empty description adds 4.
  for (const std::uint8_t version : {0, 1, 6}) {
    SCOPED_TRACE(static_cast<int>(version));
    const auto blocks = records_of(section(parse_groups(write_text(doc, version)), "BLOCKS"), "BLOCK");
    std::vector<std::string> seen;
    for (const auto& b : blocks) {
      const auto& last = b.back();
      seen.push_back(value_of(b, 2) + ":" + std::to_string(last.code) + ":" + last.value);
    }
    std::vector<std::string> want = {"Door:1:", "Blank:1:", "Plain:1:"};
    if (version != 0) {
      want = {"*Model_Space:1:", "*Paper_Space:1:", "Door:4:Single door, 90 cm", "Blank:1:", "Plain:1:"};
    }
    EXPECT_EQ(seen, want);
  }
}

TEST(DxfBlocks, BlockEntitiesOwnedByTheirRecordAndHandlesAfterEntities) {
  m::Document doc = doc_with({entity(m::Point{})});
  doc.blocks = {block("Door", {entity(m::Line{})})};
  const auto all = parse_groups(write_text(doc, 6));
  // Index 2 is Door, the first block record after the two space records.
  const auto rec = table_records(doc, 6, "BLOCK_RECORD")[2];
  const auto block_recs = records(section(all, "BLOCKS"));
  const auto line = std::find_if(block_recs.begin(), block_recs.end(), [](const auto& r) { return r[0].value == "LINE"; });
  ASSERT_NE(line, block_recs.end());
  EXPECT_EQ(value_of(*line, 330), value_of(rec, 5));
  const auto point = records(section(all, "ENTITIES"))[0];
  const auto hp = std::stoull(value_of(point, 5), nullptr, 16);
  for (const auto& r : block_recs) EXPECT_GT(std::stoull(value_of(r, 5), nullptr, 16), hp);
}

}  // namespace
