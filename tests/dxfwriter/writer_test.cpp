// The frame of a DXF file: sections, handles, spaces, blocks, objects and
// the header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "groups.h"

namespace {

using namespace velmox_test;
namespace m = velmox_core::model;

// Collects the group following each (0, SECTION) group, which holds the section name. The bound i
// + 1 < size keeps the look-ahead inside the vector and also covers an empty input.
std::vector<std::string> section_names(const std::vector<Group>& all) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i].code == 0 && all[i].value == "SECTION") names.push_back(all[i + 1].value);
  }
  return names;
}

// Parses a handle from its hexadecimal text.
std::uint64_t hex(const std::string& s) { return std::stoull(s, nullptr, 16); }

m::Entity line(m::Point3 a, m::Point3 b) { return entity(m::Line{a, b}); }

// Version 6 is R2018 (AC1032 in the $ACADVER test).
TEST(DxfWriter, EmptyDocumentInR2018HasEverySectionAndTheFixedHandles) {
  const m::Document doc;
  const std::string text = write_text(doc, 6);
  // Group codes are right-aligned to three columns and lines end in CRLF, so the file closes with
  // "  0\r\nEOF\r\n".
  ASSERT_TRUE(text.ends_with("  0\r\nEOF\r\n"));
  const auto all = parse_groups(text);
  EXPECT_EQ(section_names(all),
            (std::vector<std::string>{"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"}));
  EXPECT_TRUE(section(all, "ENTITIES").empty());

  const auto blocks = records_of(section(all, "BLOCKS"), "BLOCK");
  // Even an empty document has the two space blocks, owned by block records 1 and 3.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(value_of(blocks[0], 2), "*Model_Space");
  EXPECT_EQ(value_of(blocks[0], 330), "1");
  EXPECT_EQ(value_of(blocks[1], 2), "*Paper_Space");
  EXPECT_EQ(value_of(blocks[1], 330), "3");
  EXPECT_EQ(records_of(section(all, "BLOCKS"), "ENDBLK").size(), 2u);

  const auto objects = records(section(all, "OBJECTS"));
  std::vector<std::string> types;
  for (const auto& r : objects) types.push_back(r[0].value);
  // Object order differs from handle order: the placeholder (8) comes before ACAD_LAYOUT (7).
  EXPECT_EQ(types, (std::vector<std::string>{"DICTIONARY", "DICTIONARY", "DICTIONARY", "ACDBDICTIONARYWDFLT",
                                             "ACDBPLACEHOLDER", "DICTIONARY", "LAYOUT", "LAYOUT"}));
  // Handles 1 to 8 are fixed, and the root dictionary's owner is 0.
  EXPECT_EQ(value_of(objects[0], 5), "5");   // root
  EXPECT_EQ(value_of(objects[0], 330), "0");
  EXPECT_EQ(value_of(objects[1], 5), "6");   // ACAD_GROUP
  EXPECT_EQ(value_of(objects[4], 5), "8");   // placeholder
  EXPECT_EQ(value_of(objects[5], 5), "7");   // ACAD_LAYOUT
  std::vector<std::string> root_entries;
  for (const auto& g : objects[0]) {
    if (g.code == 3) root_entries.push_back(g.value);
  }
  EXPECT_EQ(root_entries,
            (std::vector<std::string>{"ACAD_GROUP", "ACAD_LAYOUT", "ACAD_PLOTSETTINGS", "ACAD_PLOTSTYLENAME"}));
  // The plot-settings and plot-style dictionaries follow every TABLES handle.
  std::uint64_t max_table = 0;
  // Group 105 is the DIMSTYLE handle. An empty group 5 is skipped because hex cannot parse it.
  for (const auto& g : section(all, "TABLES")) {
    if ((g.code == 5 && !g.value.empty()) || g.code == 105) max_table = std::max(max_table, hex(g.value));
  }
  // The plot-settings and plot-style dictionaries take the next two handles after the highest
  // TABLES handle.
  EXPECT_EQ(hex(value_of(objects[2], 5)), max_table + 1);
  EXPECT_EQ(hex(value_of(objects[3], 5)), max_table + 2);
  // LAYOUT objects: Model 2 owning record 1, Layout1 4 owning record 3.
  EXPECT_EQ(value_of(objects[6], 5), "2");
  EXPECT_EQ(objects[6].back(), (Group{330, "1"}));
  EXPECT_EQ(objects[7][1], (Group{5, "4"}));
  EXPECT_EQ(objects[7].back(), (Group{330, "3"}));
  std::vector<std::string> layout_names, tabs;
  // Only groups after the AcDbLayout marker are read; there, 1 is the layout name and 71 the tab
  // order.
  for (const auto& r : {objects[6], objects[7]}) {
    bool after = false;
    for (const auto& g : r) {
      if (g.code == 100 && g.value == "AcDbLayout") after = true;
      if (after && g.code == 1) layout_names.push_back(g.value);
      if (after && g.code == 71) tabs.push_back(g.value);
    }
  }
  EXPECT_EQ(layout_names, (std::vector<std::string>{"Model", "Layout1"}));
  EXPECT_EQ(tabs, (std::vector<std::string>{"0", "1"}));

  // Every handle is unique and below $HANDSEED.
  const auto header = section(all, "HEADER");
  auto seed_at = std::find(header.begin(), header.end(), Group{9, "$HANDSEED"});
  ASSERT_NE(seed_at, header.end());
  const std::uint64_t seed = hex((seed_at + 1)->value);
  std::set<std::uint64_t> handles;
  // Starts just past the header. section() returns only the groups inside it, so + 2 steps over
  // the SECTION and HEADER-name groups. The header is skipped because the seed itself is stored
  // there.
  for (const auto& g : std::vector<Group>(all.begin() + static_cast<std::ptrdiff_t>(header.size()) + 2, all.end())) {
    if ((g.code == 5 && !g.value.empty()) || g.code == 105) {  // an empty 5 is DIMBLK
      EXPECT_TRUE(handles.insert(hex(g.value)).second) << g.value;
      EXPECT_LT(hex(g.value), seed);
    }
  }
  // The seed is exactly one past the largest handle used.
  EXPECT_EQ(*handles.rbegin() + 1, seed);
}

TEST(DxfWriter, EmptyDocumentInR12HasNoClassesObjectsOrHandles) {
  const m::Document doc;
  const std::string text = write_text(doc, 0);
  ASSERT_TRUE(text.ends_with("  0\r\nEOF\r\n"));
  const auto all = parse_groups(text);
  EXPECT_EQ(section_names(all), (std::vector<std::string>{"HEADER", "TABLES", "BLOCKS", "ENTITIES"}));
  // R12 records carry no handles (5, 105), owners (330) or subclass markers (100).
  for (const auto& g : all) {
    // The only group 5 left is the DIMBLK variable of the DIMSTYLE record.
    EXPECT_TRUE((g.code != 5 || g.value.empty()) && g.code != 105 && g.code != 330 && g.code != 100) << g;
  }
  // R12 writes no space blocks, so an empty document has an empty BLOCKS section.
  EXPECT_TRUE(section(all, "BLOCKS").empty());
  std::vector<std::string> variables;
  for (const auto& g : section(all, "HEADER")) {
    if (g.code == 9) variables.push_back(g.value);
  }
  EXPECT_EQ(variables, (std::vector<std::string>{"$ACADVER", "$INSBASE", "$EXTMIN", "$EXTMAX", "$LIMMIN", "$LIMMAX",
                                                 "$LTSCALE", "$TEXTSTYLE", "$CLAYER", "$CELTYPE", "$CECOLOR",
                                                 "$LUNITS", "$LUPREC"}));
  const auto header = section(all, "HEADER");
  auto ext = std::find(header.begin(), header.end(), Group{9, "$EXTMIN"});
  ASSERT_NE(ext, header.end());
  // With nothing drawn, the extents are inverted: the minimum is 1e20 and the maximum is -1e20.
  EXPECT_EQ(*(ext + 1), (Group{10, "1e20"}));
  ext = std::find(header.begin(), header.end(), Group{9, "$EXTMAX"});
  EXPECT_EQ(*(ext + 3), (Group{30, "-1e20"}));
}

TEST(DxfWriter, VersionNumbersSelectTheAcadVersion) {
  const char* expected[] = {"AC1009", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027", "AC1032"};
  const m::Document doc;
  // Version numbers 0 to 6 index the table of $ACADVER strings.
  for (std::uint8_t v = 0; v < 7; ++v) {
    SCOPED_TRACE(v);
    const auto header = section(parse_groups(write_text(doc, v)), "HEADER");
    EXPECT_EQ(header[0], (Group{9, "$ACADVER"}));
    EXPECT_EQ(header[1], (Group{1, expected[v]}));
  }
  // Version 7 lies past that table: write returns an error of kind Unsupported instead of a file.
  const auto r = velmox_dxf::writer::write(doc, 7);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), velmox_core::error::ErrorKind::Unsupported);
}

TEST(DxfWriter, HeaderUnitsAndExtents) {
  struct Row {
    m::LengthUnit unit;
    std::optional<double> mpu;
    const char* code;
  };
  // Named units map directly. Custom units get 22, 23 or 24 only when meters_per_unit matches one
  // of the three listed factors; any other factor, or none, gives 0.
  const Row rows[] = {
      {m::LengthUnit::Millimeter, std::nullopt, "4"},
      {m::LengthUnit::UsSurveyFoot, std::nullopt, "21"},
      {m::LengthUnit::Custom, 0.0254000508, "22"},
      {m::LengthUnit::Custom, 0.9144018288036576, "23"},
      {m::LengthUnit::Custom, 1609.3472186944373, "24"},
      {m::LengthUnit::Custom, 0.5, "0"},
      {m::LengthUnit::Custom, std::nullopt, "0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    m::Document doc;
    doc.units.unit = row.unit;
    doc.units.meters_per_unit = row.mpu;
    const auto header = section(parse_groups(write_text(doc, 6)), "HEADER");
    auto at = std::find(header.begin(), header.end(), Group{9, "$INSUNITS"});
    ASSERT_NE(at, header.end());
    EXPECT_EQ(*(at + 1), (Group{70, row.code}));
  }
  // A layout-only document takes its extents from that layout.
  m::Document doc;
  // With no model-space model, $EXTMIN and $EXTMAX come from the layout's line: (1, 2) to (3, 5).
  m::Model layout;
  layout.name = "Sheet";
  layout.kind = m::ModelKind::Layout;
  layout.entities.push_back(line({1, 2, 0}, {3, 5, 0}));
  doc.models.push_back(layout);
  const auto header = section(parse_groups(write_text(doc, 6)), "HEADER");
  auto at = std::find(header.begin(), header.end(), Group{9, "$EXTMIN"});
  ASSERT_NE(at, header.end());
  EXPECT_EQ(*(at + 1), (Group{10, "1.0"}));
  EXPECT_EQ(*(at + 2), (Group{20, "2.0"}));
  at = std::find(header.begin(), header.end(), Group{9, "$EXTMAX"});
  EXPECT_EQ(*(at + 1), (Group{10, "3.0"}));
  EXPECT_EQ(*(at + 2), (Group{20, "5.0"}));
}

// Builds a model of the given kind, empty unless entities are passed.
m::Model model_of(std::string name, m::ModelKind kind, std::vector<m::Entity> entities = {}) {
  m::Model md;
  md.name = std::move(name);
  md.kind = kind;
  md.entities = std::move(entities);
  return md;
}

// Takes group 1 after the AcDbLayout marker of each LAYOUT object, which holds the layout name.
std::vector<std::string> layout_names(const std::vector<Group>& all) {
  std::vector<std::string> names;
  for (const auto& r : records_of(section(all, "OBJECTS"), "LAYOUT")) {
    bool after = false;
    for (const auto& g : r) {
      if (g.code == 100 && g.value == "AcDbLayout") after = true;
      if (after && g.code == 1) names.push_back(g.value);
    }
  }
  return names;
}

TEST(DxfWriter, SpacesAndLayoutNames) {
  {
    m::Document doc;
    // No model of kind Model exists, so a "Model" layout is put first. A name clashing with an
    // earlier one, ignoring case, gets _2, and "/" becomes "_".
    doc.models.push_back(model_of("Plan", m::ModelKind::Layout));
    doc.models.push_back(model_of("plan", m::ModelKind::Sheet));
    doc.models.push_back(model_of("Model", m::ModelKind::Layout));
    doc.models.push_back(model_of("A/B", m::ModelKind::Layout));
    const auto all = parse_groups(write_text(doc, 6));
    EXPECT_EQ(layout_names(all), (std::vector<std::string>{"Model", "Plan", "plan_2", "Model_2", "A_B"}));
    std::vector<std::string> blocks;
    for (const auto& r : records_of(section(all, "BLOCKS"), "BLOCK")) blocks.push_back(value_of(r, 2));
    // Model space and the first layout get the fixed blocks; later layouts get *Paper_Space0, 1
    // and 2 in order.
    EXPECT_EQ(blocks, (std::vector<std::string>{"*Model_Space", "*Paper_Space", "*Paper_Space0", "*Paper_Space1",
                                                "*Paper_Space2"}));
  }
  {
    // Two models of kind model: the second becomes a layout named after it.
    m::Document doc;
    // A second model of kind Model is written as a layout named after it.
    doc.models.push_back(model_of("Main", m::ModelKind::Model, {line({0, 0, 0}, {1, 0, 0})}));
    doc.models.push_back(model_of("Other", m::ModelKind::Model, {line({0, 0, 0}, {2, 0, 0})}));
    const auto all = parse_groups(write_text(doc, 6));
    EXPECT_EQ(layout_names(all), (std::vector<std::string>{"Model", "Other"}));
    const auto lines = records_of(section(all, "ENTITIES"), "LINE");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(has_code(lines[0], 67));
    // Its line is in paper space (67 1) and owned by record 3, the first paper-space block record.
    EXPECT_EQ(value_of(lines[1], 67), "1");
    EXPECT_EQ(value_of(lines[1], 330), "3");
  }
}

TEST(DxfWriter, LaterPaperSpacesKeepTheirEntitiesInTheirBlocksExceptInR12) {
  m::Document doc;
  doc.models.push_back(model_of("A", m::ModelKind::Layout, {line({0, 0, 0}, {1, 0, 0})}));
  doc.models.push_back(model_of("B", m::ModelKind::Layout, {line({0, 0, 0}, {2, 0, 0})}));
  doc.models.push_back(model_of("C", m::ModelKind::Layout, {line({0, 0, 0}, {3, 0, 0})}));
  {
    // In R2018 only the first layout's line goes to ENTITIES; later layouts keep theirs in their
    // own blocks.
    const auto all = parse_groups(write_text(doc, 6));
    const auto ents = records_of(section(all, "ENTITIES"), "LINE");
    ASSERT_EQ(ents.size(), 1u);
    EXPECT_EQ(value_of(ents[0], 11), "1.0");
    EXPECT_EQ(value_of(ents[0], 67), "1");
    // In BLOCKS: *Paper_Space empty, *Paper_Space0 and *Paper_Space1 with one line each.
    const auto recs = records(section(all, "BLOCKS"));
    std::vector<std::string> seq;
    for (const auto& r : recs) seq.push_back(r[0].value == "BLOCK" ? value_of(r, 2) : r[0].value);
    EXPECT_EQ(seq, (std::vector<std::string>{"*Model_Space", "ENDBLK", "*Paper_Space", "ENDBLK", "*Paper_Space0",
                                             "LINE", "ENDBLK", "*Paper_Space1", "LINE", "ENDBLK"}));
  }
  {
    // R12 has no paper-space blocks, so all three lines go to ENTITIES, each with 67 1.
    const auto ents = records_of(section(parse_groups(write_text(doc, 0)), "ENTITIES"), "LINE");
    ASSERT_EQ(ents.size(), 3u);
    for (const auto& e : ents) EXPECT_EQ(value_of(e, 67), "1");
  }
}

TEST(DxfWriter, LineGroupsInR12AndR2018) {
  m::Entity e = line({1, 2, 3}, {4, 5, 6});
  e.layer = "Walls";
  e.color = m::Color::aci(1);
  {
    const auto recs = entity_records(doc_with({e}), 0);
    ASSERT_EQ(recs.size(), 1u);
    // In R12 the layer and colour come straight before the points, with no handle or markers.
    EXPECT_EQ(recs[0], (std::vector<Group>{{0, "LINE"}, {8, "Walls"}, {62, "1"}, {10, "1.0"}, {20, "2.0"},
                                           {30, "3.0"}, {11, "4.0"}, {21, "5.0"}, {31, "6.0"}}));
  }
  {
    const auto recs = entity_records(doc_with({e}), 6);
    ASSERT_EQ(recs.size(), 1u);
    // The handle is taken from the record itself, since its number depends on the records written
    // before it.
    EXPECT_EQ(recs[0], (std::vector<Group>{{0, "LINE"}, {5, recs[0][1].value}, {330, "1"}, {100, "AcDbEntity"},
                                           {8, "Walls"}, {62, "1"}, {100, "AcDbLine"}, {10, "1.0"}, {20, "2.0"},
                                           {30, "3.0"}, {11, "4.0"}, {21, "5.0"}, {31, "6.0"}}));
  }
  e.lineweight = m::Lineweight::default_width();
  // A reset layer is written as "0".
  e.layer.reset();
  e.visible = false;
  const auto recs = entity_records(doc_with({e}), 6);
  // Head order from index 4: layer 8, colour 62, lineweight 370 (default is -3), then 60 1 for
  // invisible.
  EXPECT_EQ(recs[0][4], (Group{8, "0"}));
  EXPECT_EQ(recs[0][5], (Group{62, "1"}));
  EXPECT_EQ(recs[0][6], (Group{370, "-3"}));
  EXPECT_EQ(recs[0][7], (Group{60, "1"}));
  const auto r12 = entity_records(doc_with({e}), 0);
  // R12 has neither the visibility nor the lineweight group.
  EXPECT_FALSE(has_code(r12[0], 60));
  EXPECT_FALSE(has_code(r12[0], 370));
}

TEST(DxfWriter, PointGroups) {
  // Version 1 is R2000.
  const auto recs = entity_records(doc_with({entity(m::Point{{1.5, -2, 0}})}), 1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(value_of(recs[0], 0), "POINT");
  // AcDbPoint directly precedes the three coordinates that end the record.
  EXPECT_EQ(recs[0][recs[0].size() - 4], (Group{100, "AcDbPoint"}));
  EXPECT_EQ(value_of(recs[0], 10), "1.5");
  EXPECT_EQ(value_of(recs[0], 20), "-2.0");
}

TEST(DxfWriter, ColourAndLineweightCodes) {
  struct Row {
    const char* name;
    m::Color color;
    std::uint8_t version;
    std::string g62;
    std::string g420;
  };
  // An RGB colour also writes an index in 62 (158 for 10, 20, 30). Group 420 holds r * 65536 + g *
  // 256 + b, here 660510, and appears only from version 2 on. Black gives index 250 and still
  // writes 420 0.
  const Row rows[] = {
      {"by layer", m::Color::by_layer(), 6, "<none>", "<none>"},
      {"by block", m::Color::by_block(), 6, "0", "<none>"},
      {"index 7", m::Color::aci(7), 6, "7", "<none>"},
      {"rgb r2018", m::Color::rgb(10, 20, 30), 6, "158", std::to_string(10 * 65536 + 20 * 256 + 30)},
      {"rgb r2004", m::Color::rgb(10, 20, 30), 2, "158", std::to_string(10 * 65536 + 20 * 256 + 30)},
      {"rgb r2000", m::Color::rgb(10, 20, 30), 1, "158", "<none>"},
      {"rgb r12", m::Color::rgb(10, 20, 30), 0, "158", "<none>"},
      {"pure red", m::Color::rgb(255, 0, 0), 6, "1", "16711680"},
      {"black", m::Color::rgb(0, 0, 0), 6, "250", "0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m::Entity e = line({0, 0, 0}, {1, 1, 0});
    e.color = row.color;
    const auto recs = entity_records(doc_with({e}), row.version);
    EXPECT_EQ(value_of(recs[0], 62), row.g62);
    EXPECT_EQ(value_of(recs[0], 420), row.g420);
  }
  struct LwRow {
    const char* name;
    m::Lineweight lw;
    std::string g370;
  };
  // Millimetres become hundredths and are snapped: 0.22 gives 20 rather than 22, and 0.225 gives
  // 25. 3 mm and 1e300 both give 211, NaN and negative give 0, and by layer writes nothing.
  const LwRow lws[] = {
      {"by layer", m::Lineweight::by_layer(), "<none>"},
      {"by block", m::Lineweight::by_block(), "-2"},
      {"default", m::Lineweight::default_width(), "-3"},
      {"0.25", m::Lineweight::millimeters(0.25), "25"},
      {"0.22", m::Lineweight::millimeters(0.22), "20"},
      {"0.225", m::Lineweight::millimeters(0.225), "25"},
      {"3", m::Lineweight::millimeters(3), "211"},
      {"nan", m::Lineweight::millimeters(std::nan("")), "0"},
      {"negative", m::Lineweight::millimeters(-1), "0"},
      {"huge", m::Lineweight::millimeters(1e300), "211"},
  };
  for (const auto& row : lws) {
    SCOPED_TRACE(row.name);
    m::Entity e = line({0, 0, 0}, {1, 1, 0});
    e.lineweight = row.lw;
    EXPECT_EQ(value_of(entity_records(doc_with({e}), 6)[0], 370), row.g370);
  }
}

TEST(DxfWriter, GroupsNestUpTo64LevelsAndCarryTheirNameAsExtendedData) {
  // 65 nested groups: the innermost (depth 64) is skipped with its line.
  m::Entity inner = line({0, 0, 0}, {1, 0, 0});
  m::Entity node = inner;
  // Each step wraps node in a new group. The group made at i = 0 ends up innermost, and the one
  // made at i = 64, named Walls, ends up outermost.
  for (int i = 0; i < 65; ++i) {
    m::Group g;
    if (i == 64) g.name = "Walls";
    g.children.push_back(std::move(node));
    // At i = 60 a copy of the line sits beside the nested chain, five levels down; it is the only
    // entity shallow enough to be written.
    if (i == 60) g.children.push_back(inner);
    node = entity(std::move(g));
  }
  std::vector<m::Warning> warnings;
  const auto recs = entity_records(doc_with({node}), 6, &warnings);
  ASSERT_EQ(recs.size(), 1u);  // only the sibling at depth 5 is written
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "dxf.write.skipped");
  EXPECT_EQ(warnings[0].message, "GROUP: nesting too deep");
  const auto& r = recs[0];
  // The line carries the name of the outer Walls group; the unnamed groups in between add nothing.
  EXPECT_EQ(r[r.size() - 2], (Group{1001, "VELMOX_GROUP"}));
  EXPECT_EQ(r.back(), (Group{1000, "Walls"}));
  // Writing a group name registers VELMOX_GROUP in the APPID table next to ACAD.
  const auto appids = records_of(section(parse_groups(write_text(doc_with({node}), 6)), "TABLES"), "APPID");
  std::vector<std::string> names;
  for (const auto& a : appids) names.push_back(value_of(a, 2));
  EXPECT_EQ(names, (std::vector<std::string>{"ACAD", "VELMOX_GROUP"}));
}

TEST(DxfWriter, HostileGroupDepthIsWalkedOnly64LevelsDeep) {
  m::Entity node = line({0, 0, 0}, {1, 0, 0});
  // 100000 nested groups. The writer stops at depth 64 instead of walking the whole chain.
  for (int i = 0; i < 100000; ++i) {
    m::Group g;
    g.children.push_back(std::move(node));
    node = entity(std::move(g));
  }
  // The same chain is placed in model space and in a block, so each of the two walks warns once.
  m::Document doc = doc_with({node});
  m::Block b;
  b.name = "Deep";
  b.entities.push_back(node);
  doc.blocks.push_back(std::move(b));
  for (std::uint8_t v : {0, 6}) {
    SCOPED_TRACE(v);
    std::vector<m::Warning> warnings;
    const auto all = parse_groups(write_text(doc, v, &warnings));
    EXPECT_TRUE(section(all, "ENTITIES").empty());
    ASSERT_EQ(warnings.size(), 2u);  // once in model space, once in the block
    EXPECT_EQ(warnings[0].message, "GROUP: nesting too deep");
  }
}

TEST(DxfWriter, UnknownKindsAreSkippedWithTheirTypeName) {
  std::vector<m::Warning> warnings;
  // A type name with no writer is skipped; its xdata does not cause it to be written.
  m::Entity u = entity(m::Unknown{"dgn.TAG"});
  u.props.set("dxf.xdata.APP", m::Value::list({}));
  const auto recs = entity_records(doc_with({u}), 6, &warnings);
  EXPECT_TRUE(recs.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "dgn.TAG: no DXF writer for this record");
  // The warning carries no file offset and no object reference.
  EXPECT_FALSE(warnings[0].offset.has_value());
  EXPECT_FALSE(warnings[0].object.has_value());
}

// Where group 39 sits in each record that has a thickness: the groups just
// before and after it (-1: the record ends), in R12 and R2018, with the
// properties of either reader. The linetype scale (48) ends the entity head
// from R13 on and is never written in R12.
TEST(DxfWriter, ThicknessAndLinetypeScaleGroups) {
  // raised has every vertex at z 2, so its LWPOLYLINE writes the elevation 38 just before 39.
  m::Polyline flat;
  flat.vertices = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}};
  m::Polyline raised;
  raised.vertices = {{{0, 0, 2}}, {{1, 0, 2}}, {{1, 1, 2}}};
  m::Entity attdef = entity(m::Unknown{"dxf.ATTDEF"});
  attdef.props.set("dxf.attdef.tag", m::Value::text("T"));
  m::Text text;
  text.value = "x";
  text.height = 1;
  const m::Face solid{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, true};
  const m::Face face3d{{{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, false};
  struct Row {
    const char* name;
    m::Entity e;
    std::uint8_t version;
    std::string record;
    int before;  // 0: the record has no group 39
    int after;
  };
  const Row rows[] = {
      {"line r2018", line({0, 0, 0}, {1, 0, 0}), 6, "LINE", 100, 10},
      {"line r12", line({0, 0, 0}, {1, 0, 0}), 0, "LINE", 8, 10},
      {"point r2018", entity(m::Point{{1, 2, 3}}), 6, "POINT", 30, -1},
      {"point r12", entity(m::Point{{1, 2, 3}}), 0, "POINT", 30, -1},
      {"circle", entity(m::Circle{{0, 0, 0}, 1, m::kZAxis}), 6, "CIRCLE", 100, 10},
      {"arc r12", entity(m::Arc{{0, 0, 0}, 1, 0, 1, m::kZAxis}), 0, "ARC", 8, 10},
      {"arc r2018", entity(m::Arc{{0, 0, 0}, 1, 0, 1, m::kZAxis}), 6, "ARC", 100, 10},
      {"text r2018", entity(text), 6, "TEXT", 100, 10},
      {"text r12", entity(text), 0, "TEXT", 8, 10},
      {"solid r2018", entity(solid), 6, "SOLID", 33, -1},
      {"solid r12", entity(solid), 0, "SOLID", 33, -1},
      {"lwpolyline", entity(flat), 6, "LWPOLYLINE", 70, 10},
      {"lwpolyline with elevation", entity(raised), 6, "LWPOLYLINE", 38, 10},
      {"2d polyline r12", entity(raised), 0, "POLYLINE", 30, 70},
      {"attdef r2018", attdef, 6, "ATTDEF", 100, 10},
      {"attdef r12", attdef, 0, "ATTDEF", 8, 10},
      {"3dface", entity(face3d), 6, "3DFACE", 0, 0},
      {"ellipse", entity(m::Ellipse{{0, 0, 0}, {2, 0, 0}, 0.5, 0, 1, m::kZAxis}), 6, "ELLIPSE", 0, 0},
      {"ellipse as r12 polyline", entity(m::Ellipse{{0, 0, 0}, {2, 0, 0}, 0.5, 0, 1, m::kZAxis}), 0, "POLYLINE", 0,
       0},
  };
  // Both readers' property prefixes must give the same placement.
  for (const char* reader : {"dxf.", "dwg."}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(reader) + " " + row.name);
      m::Entity e = row.e;
      e.props.set(std::string(reader) + "thickness", m::Value::real(2.5));
      e.props.set(std::string(reader) + "linetype_scale", m::Value::real(0.5));
      const auto recs = entity_records(doc_with({e}), row.version);
      ASSERT_FALSE(recs.empty());
      const auto& r = recs[0];
      EXPECT_EQ(r[0].value, row.record);
      const auto at39 = std::find_if(r.begin(), r.end(), [](const Group& g) { return g.code == 39; });
      if (row.before == 0) {
        // Checks every record, so the VERTEX records of a polyline written for R12 are covered
        // too.
        for (const auto& rec : recs) EXPECT_FALSE(has_code(rec, 39));
      } else {
        ASSERT_NE(at39, r.end());
        EXPECT_EQ(at39->value, "2.5");
        EXPECT_EQ((at39 - 1)->code, row.before);
        // -1 stands for 39 being the last group of the record.
        EXPECT_EQ(at39 + 1 == r.end() ? -1 : (at39 + 1)->code, row.after);
        EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const Group& g) { return g.code == 39; }), 1);
      }
      const auto at48 = std::find_if(r.begin(), r.end(), [](const Group& g) { return g.code == 48; });
      if (row.version == 0) {
        EXPECT_EQ(at48, r.end());
      } else {
        ASSERT_NE(at48, r.end());
        EXPECT_EQ(at48->value, "0.5");
        // 48 sits right after the layer group and before the next subclass marker.
        EXPECT_EQ(*(at48 - 1), (Group{8, "0"}));
        EXPECT_EQ((at48 + 1)->code, 100);
      }
    }
  }
}

TEST(DxfWriter, LinetypeScaleFollowsTheColourAndLineweightGroups) {
  m::Entity e = line({0, 0, 0}, {1, 0, 0});
  e.linetype = "DASHED";
  e.color = m::Color::rgb(10, 20, 30);
  e.lineweight = m::Lineweight::millimeters(0.5);
  e.visible = false;
  e.props.set("dxf.linetype_scale", m::Value::real(4));
  const auto r = entity_records(doc_with({e}), 6)[0];
  std::vector<int> head;
  // Index 4 starts after 0, 5, 330 and the AcDbEntity marker; the loop stops at the next marker.
  for (std::size_t i = 4; i < r.size() && r[i].code != 100; ++i) head.push_back(r[i].code);
  // Order: layer, linetype, colour, lineweight, true colour, linetype scale, visibility.
  EXPECT_EQ(head, (std::vector<int>{8, 6, 62, 370, 420, 48, 60}));
  EXPECT_EQ(value_of(r, 48), "4.0");
}

// Values that mean no thickness or the plain scale, or that no record can
// hold, write nothing; the properties of the DXF reader win over the DWG
// reader's.
TEST(DxfWriter, ThicknessAndLinetypeScaleValuesWrittenOrLeftOut) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, m::Value>> props;
    std::string g39;
    std::string g48;
  };
  // Zero thickness and scale 1 are omitted, and -0.0 counts as zero. A negative thickness is kept,
  // integers print as reals, non-finite values and scales of zero or less are omitted, text values
  // are ignored, and dxf.* wins over dwg.*.
  const Row rows[] = {
      {"none", {}, "<none>", "<none>"},
      {"zero and one", {{"dxf.thickness", m::Value::real(0)}, {"dxf.linetype_scale", m::Value::real(1)}}, "<none>",
       "<none>"},
      {"negative zero", {{"dwg.thickness", m::Value::real(-0.0)}}, "<none>", "<none>"},
      {"negative thickness", {{"dxf.thickness", m::Value::real(-3)}}, "-3.0", "<none>"},
      {"integers", {{"dxf.thickness", m::Value::integer(2)}, {"dxf.linetype_scale", m::Value::integer(3)}}, "2.0",
       "3.0"},
      {"not finite", {{"dwg.thickness", m::Value::real(nan)}, {"dwg.linetype_scale", m::Value::real(inf)}}, "<none>",
       "<none>"},
      {"scale not above zero", {{"dxf.linetype_scale", m::Value::real(0)}}, "<none>", "<none>"},
      {"negative scale", {{"dwg.linetype_scale", m::Value::real(-2)}}, "<none>", "<none>"},
      {"text values", {{"dxf.thickness", m::Value::text("2")}, {"dxf.linetype_scale", m::Value::text("2")}},
       "<none>", "<none>"},
      {"dxf before dwg",
       {{"dxf.thickness", m::Value::real(1.5)},
        {"dwg.thickness", m::Value::real(7)},
        {"dxf.linetype_scale", m::Value::real(2)},
        {"dwg.linetype_scale", m::Value::real(9)}},
       "1.5", "2.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m::Entity e = line({0, 0, 0}, {1, 0, 0});
    for (const auto& [k, v] : row.props) e.props.set(k, v);
    const auto r = entity_records(doc_with({e}), 6)[0];
    EXPECT_EQ(value_of(r, 39), row.g39);
    EXPECT_EQ(value_of(r, 48), row.g48);
  }
}

// An insert's attributes hold no thickness or linetype scale of their own:
// the insert's are not copied to them.
TEST(DxfWriter, AttributesDoNotTakeTheInsertsLinetypeScale) {
  // doc_with({}) still gives a document with models[0], which receives the insert below.
  m::Document doc = doc_with({});
  m::Block b;
  b.name = "Door";
  doc.blocks.push_back(std::move(b));
  m::Insert ins;
  ins.block = "Door";
  m::Entity e = entity(std::move(ins));
  m::Attribute a;
  a.tag = "A";
  a.value = m::Value::text("1");
  e.attributes.push_back(std::move(a));
  e.props.set("dxf.linetype_scale", m::Value::real(2));
  e.props.set("dxf.thickness", m::Value::real(3));
  doc.models[0].entities.push_back(std::move(e));
  const auto recs = entity_records(doc, 6);
  // The records are the INSERT, one ATTRIB and the SEQEND.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(value_of(recs[0], 0), "INSERT");
  EXPECT_EQ(value_of(recs[0], 48), "2.0");
  // The insert writes its linetype scale but no 39, even though dxf.thickness is set.
  EXPECT_FALSE(has_code(recs[0], 39));
  EXPECT_EQ(value_of(recs[1], 0), "ATTRIB");
  EXPECT_FALSE(has_code(recs[1], 48));
  EXPECT_FALSE(has_code(recs[1], 39));
}

}  // namespace
