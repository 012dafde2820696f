// DIMENSION, LEADER, IMAGE and VIEWPORT records, and the image objects.
#include <gtest/gtest.h>

#include "groups.h"

namespace {

using namespace velmox_test;
namespace m = velmox_core::model;

// Writes the document at the given version as text, parses it back into groups, and returns the
// single ENTITIES record. The test fails unless there is exactly one, and an empty vector comes
// back when there are none. Warnings are collected into w when it is given.
std::vector<Group> only(const m::Document& doc, std::uint8_t version, std::vector<m::Warning>* w = nullptr) {
  const auto recs = records(section(parse_groups(write_text(doc, version, w)), "ENTITIES"));
  EXPECT_EQ(recs.size(), 1u);
  return recs.empty() ? std::vector<Group>{} : recs[0];
}

// Returns the groups from the first one equal to first through the end, or an empty vector when no
// group matches.
std::vector<Group> from(const std::vector<Group>& r, Group first) {
  auto it = std::find(r.begin(), r.end(), first);
  return {it, r.end()};
}

m::Dimension dim(m::DimensionType t, std::vector<m::Point3> points) {
  m::Dimension d;
  d.dimension_type = t;
  d.points = std::move(points);
  return d;
}

// At version 6, the first point fills both 10 and 11, and the second and third go to 13 and 14.
// The aligned type writes flag 1 and the style "Standard".
TEST(DxfAnnotations, AlignedDimensionDefaults) {
  m::Document doc = doc_with({entity(dim(m::DimensionType::Aligned, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}))});
  auto r = only(doc, 6);
  EXPECT_EQ(from(r, {100, "AcDbDimension"}),
            (std::vector<Group>{{100, "AcDbDimension"}, {10, "1.0"}, {20, "0.0"}, {30, "0.0"}, {11, "1.0"},
                                {21, "0.0"}, {31, "0.0"}, {70, "1"}, {3, "Standard"},
                                {100, "AcDbAlignedDimension"}, {13, "2.0"}, {23, "0.0"}, {33, "0.0"}, {14, "3.0"},
                                {24, "0.0"}, {34, "0.0"}}));
  // With a registered block: group 2 and flag 32, except in R12.
  doc.models[0].entities[0].kind.get<m::Dimension>().block = "*D1";
  m::Block b;
  b.name = "*D1";
  doc.blocks.push_back(b);
  // A block name that is also declared in doc.blocks adds group 2 and sets 32 in the flag: 1 | 32
  // = 33.
  r = only(doc, 6);
  EXPECT_EQ(value_of(r, 2), "*D1");
  EXPECT_EQ(value_of(r, 70), "33");
  // Version 0 is R12. It writes neither the block bit nor subclass markers (code 100), and writes
  // the style in capitals.
  r = only(doc, 0);
  EXPECT_EQ(value_of(r, 70), "1");
  EXPECT_EQ(value_of(r, 3), "STANDARD");
  EXPECT_FALSE(has_code(r, 100));
}

TEST(DxfAnnotations, DimensionTypesRolesFlagsAndMeasurement) {
  m::Entity lin = entity(dim(m::DimensionType::Linear, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
  lin.props.set("dxf.dim.rotation", m::Value::integer(90));
  // A rotation property adds group 50 and the AcDbRotatedDimension subclass, and linear dimensions
  // write type 0 in group 70.
  auto r = only(doc_with({lin}), 6);
  EXPECT_EQ(from(r, {50, "90.0"}), (std::vector<Group>{{50, "90.0"}, {100, "AcDbRotatedDimension"}}));
  EXPECT_EQ(value_of(r, 70), "0");
  r = only(doc_with({lin}), 0);
  EXPECT_FALSE(has_code(r, 100));

  // The one radius point is written as both 10 and 15, with leader length 40 set to 0.0 and type
  // 4.
  r = only(doc_with({entity(dim(m::DimensionType::Radius, {{4, 5, 0}}))}), 6);
  EXPECT_EQ(from(r, {100, "AcDbRadialDimension"}), (std::vector<Group>{{100, "AcDbRadialDimension"}, {15, "4.0"},
                                                                       {25, "5.0"}, {35, "0.0"}, {40, "0.0"}}));
  EXPECT_EQ(value_of(r, 10), "4.0");
  EXPECT_EQ(value_of(r, 70), "4");

  // An angular dimension with no points still writes every point group, as 0.0.
  r = only(doc_with({entity(dim(m::DimensionType::Angular, {}))}), 6);
  for (int c : {10, 13, 14, 15, 16}) EXPECT_EQ(value_of(r, c), "0.0") << c;
  EXPECT_EQ(value_of(r, 70), "2");

  m::Entity roles = entity(dim(m::DimensionType::Aligned, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}));
  roles.props.set("dxf.dim.roles", m::Value::list({m::Value::text("10"), m::Value::text("12"), m::Value::text("13"),
                                                   m::Value::text("14")}));
  // With as many roles as points, each point goes to the code its role names, so the second point
  // lands in 12.
  r = only(doc_with({roles}), 6);
  EXPECT_EQ(value_of(r, 12), "2.0");
  EXPECT_EQ(value_of(r, 13), "3.0");
  // Roles of the wrong length fall back to the defaults.
  m::Entity three = entity(dim(m::DimensionType::Aligned, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
  three.props.set("dxf.dim.roles", m::Value::list({m::Value::text("10"), m::Value::text("12"), m::Value::text("13"),
                                                   m::Value::text("14")}));
  r = only(doc_with({three}), 6);
  EXPECT_FALSE(has_code(r, 12));
  EXPECT_EQ(value_of(r, 13), "2.0");

  struct FlagRow {
    std::int64_t kept;
    const char* written;
  };
  // A kept flag is written as it is when its type part is the aligned 1 (33, 129). The value 2 is
  // written as 1.
  for (const FlagRow row : {FlagRow{33, "33"}, FlagRow{2, "1"}, FlagRow{129, "129"}}) {
    SCOPED_TRACE(row.kept);
    three.props.set("dxf.dim.flags", m::Value::integer(row.kept));
    EXPECT_EQ(value_of(only(doc_with({three}), 6), 70), row.written);
  }

  m::Dimension measured = dim(m::DimensionType::Aligned, {{1, 0, 0}});
  measured.measurement = 12.5;
  measured.text = "<> mm";
  for (std::uint8_t v = 0; v < 7; ++v) {
    SCOPED_TRACE(v);
    r = only(doc_with({entity(measured)}), v);
    EXPECT_EQ(value_of(r, 42), v >= 3 ? "12.5" : "<none>");
    EXPECT_EQ(value_of(r, 1), "<> mm");
  }
  std::vector<m::Warning> w;
  EXPECT_TRUE(entity_records(doc_with({entity(dim(m::DimensionType::ArcLength, {{0, 0, 0}}))}), 6, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "DIMENSION: arc-length and unclassified dimensions have no writer");
}

TEST(DxfAnnotations, DimensionStylesAreDeclared) {
  m::Dimension d = dim(m::DimensionType::Aligned, {{0, 0, 0}});
  d.style = "ISO-25";
  m::Dimension upper = d;
  upper.style = "STANDARD";
  // "STANDARD" is written as "Standard". The DIMSTYLE table declares Standard first, then each
  // other style the entities use.
  const auto all = parse_groups(write_text(doc_with({entity(d), entity(upper)}), 6));
  const auto ents = records(section(all, "ENTITIES"));
  EXPECT_EQ(value_of(ents[0], 3), "ISO-25");
  EXPECT_EQ(value_of(ents[1], 3), "Standard");
  std::vector<std::string> names;
  for (const auto& r : records_of(section(all, "TABLES"), "DIMSTYLE")) names.push_back(value_of(r, 2));
  EXPECT_EQ(names, (std::vector<std::string>{"Standard", "ISO-25"}));
}

TEST(DxfAnnotations, Leaders) {
  m::Leader l;
  l.vertices = {{0, 0, 0}, {2, 2, 0}, {4, 2, 0}};
  l.arrowhead = true;
  m::Entity e = entity(l);
  e.props.set("dxf.leader.path_type", m::Value::integer(1));
  // The arrowhead writes 71 = 1, the path-type property writes 72 = 1, and 76 counts the three
  // vertices.
  auto r = only(doc_with({e}), 6);
  EXPECT_EQ(value_of(r, 3), "Standard");
  EXPECT_EQ(value_of(r, 71), "1");
  EXPECT_EQ(value_of(r, 72), "1");
  EXPECT_EQ(value_of(r, 76), "3");
  // R12 has no LEADER, so the leader becomes five records, the first a POLYLINE with flag 8.
  const auto recs = entity_records(doc_with({e}), 0);
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(value_of(recs[0], 0), "POLYLINE");
  EXPECT_EQ(value_of(recs[0], 70), "8");
  l.vertices.resize(1);
  std::vector<m::Warning> w;
  EXPECT_TRUE(entity_records(doc_with({entity(l)}), 6, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "LEADER: needs at least two vertices");
}

// A leader names the dimension style either reader kept, which the DIMSTYLE
// table then declares; without one it names Standard.
TEST(DxfAnnotations, LeaderDimensionStyles) {
  struct Row {
    const char* name;
    const char* key;
    m::Value value;
    std::string style;
    std::vector<std::string> table;
  };
  // The style name is normalised: "STANDARD" becomes Standard, "/" becomes "_", and blank or
  // non-text values fall back to Standard. Only a name other than Standard adds a DIMSTYLE entry.
  const std::vector<Row> rows = {
      {"none", nullptr, m::Value::null(), "Standard", {"Standard"}},
      {"dxf", "dxf.leader.dimstyle", m::Value::text("Callout"), "Callout", {"Standard", "Callout"}},
      {"dwg", "dwg.dimstyle", m::Value::text("ISO-25"), "ISO-25", {"Standard", "ISO-25"}},
      {"standard in capitals", "dxf.leader.dimstyle", m::Value::text("STANDARD"), "Standard", {"Standard"}},
      {"reserved characters", "dxf.leader.dimstyle", m::Value::text("A/B"), "A_B", {"Standard", "A_B"}},
      {"blank", "dxf.leader.dimstyle", m::Value::text("  "), "Standard", {"Standard"}},
      {"not a text", "dwg.dimstyle", m::Value::integer(3), "Standard", {"Standard"}},
  };
  m::Leader l;
  l.vertices = {{0, 0, 0}, {2, 2, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m::Entity e = entity(l);
    if (row.key) e.props.set(row.key, row.value);
    const auto all = parse_groups(write_text(doc_with({e}), 6));
    const auto ents = records(section(all, "ENTITIES"));
    ASSERT_EQ(ents.size(), 1u);
    EXPECT_EQ(value_of(ents[0], 3), row.style);
    std::vector<std::string> names;
    for (const auto& r : records_of(section(all, "TABLES"), "DIMSTYLE")) names.push_back(value_of(r, 2));
    EXPECT_EQ(names, row.table);
    // R12 writes leaders as polylines, which name no style.
    names.clear();
    for (const auto& r : records_of(section(parse_groups(write_text(doc_with({e}), 0)), "TABLES"), "DIMSTYLE")) {
      names.push_back(value_of(r, 2));
    }
    EXPECT_EQ(names, std::vector<std::string>{"Standard"});
  }
}

// Image helper with a u vector 6.4 long and a v vector 4.8 long. The pixel size and the path are
// optional.
m::Entity image(std::optional<std::string> path, std::optional<std::array<std::uint32_t, 2>> size) {
  m::Image im;
  im.path = std::move(path);
  im.u_vector = {6.4, 0, 0};
  im.v_vector = {0, 4.8, 0};
  im.size_px = size;
  return entity(im);
}

TEST(DxfAnnotations, ImagesShareDefinitionsPerPath) {
  const std::array<std::uint32_t, 2> px{640, 480};
  const m::Document doc = doc_with({image("C:\\img\\site.png", px), image("C:\\img\\site.png", px),
                                    image("photos/site.jpg", std::nullopt)});
  const auto all = parse_groups(write_text(doc, 6));
  const auto imgs = records(section(all, "ENTITIES"));
  ASSERT_EQ(imgs.size(), 3u);
  // Handles are hexadecimal text, so they are parsed in base 16 to compare them as numbers.
  const auto h0 = std::stoull(value_of(imgs[0], 5), nullptr, 16);
  const auto h1 = std::stoull(value_of(imgs[1], 5), nullptr, 16);
  EXPECT_EQ(h1, h0 + 3);  // record, definition, reactor
  EXPECT_EQ(value_of(imgs[0], 340), value_of(imgs[1], 340));
  EXPECT_EQ(std::stoull(value_of(imgs[0], 340), nullptr, 16), h0 + 1);
  // Group 11 is the u vector per pixel, 6.4 / 640 = 0.01, and group 13 is the width in pixels.
  // Without a size the image counts as 1 pixel, so 13 is 1.0 and 11 is the whole 6.4.
  EXPECT_EQ(value_of(imgs[0], 11), "0.01");
  EXPECT_EQ(value_of(imgs[0], 13), "640.0");
  EXPECT_EQ(value_of(imgs[0], 70), "7");
  EXPECT_EQ(value_of(imgs[2], 13), "1.0");
  EXPECT_EQ(value_of(imgs[2], 11), "6.4");

  const auto objects = section(all, "OBJECTS");
  const auto dicts = records_of(objects, "DICTIONARY");
  std::vector<std::string> entries;
  for (const auto& d : dicts) {
    std::vector<std::string> names;
    for (const auto& g : d) {
      if (g.code == 3) names.push_back(g.value);
    }
    if (std::find(names.begin(), names.end(), "ACAD_IMAGE_DICT") != names.end()) {
      EXPECT_EQ(names.size(), 5u);
    }
    // The image dictionary names entries by file stem. The second path also has the stem "site",
    // so it gets "site_2".
    if (names == std::vector<std::string>{"site", "site_2"}) entries = names;
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"site", "site_2"}));
  const auto defs = records_of(objects, "IMAGEDEF");
  // There is one IMAGEDEF per distinct path and one IMAGEDEF_REACTOR per image.
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(std::count_if(defs[0].begin(), defs[0].end(), [](const Group& g) { return g.code == 330; }), 4);
  EXPECT_EQ(value_of(defs[0], 1), "C:\\img\\site.png");
  EXPECT_EQ(value_of(defs[0], 10), "640.0");
  EXPECT_EQ(records_of(objects, "IMAGEDEF_REACTOR").size(), 3u);
  const auto classes = records_of(section(all, "CLASSES"), "CLASS");
  ASSERT_EQ(classes.size(), 6u);
  EXPECT_EQ(classes[3], (std::vector<Group>{{0, "CLASS"}, {1, "IMAGE"}, {2, "AcDbRasterImage"},
                                            {3, "ObjectDBX Classes"}, {90, "127"}, {91, "0"}, {280, "0"},
                                            {281, "1"}}));
  // Version 1 writes its CLASS records without group 91.
  EXPECT_FALSE(has_code(section(parse_groups(write_text(doc, 1)), "CLASSES"), 91));

  // An image is dropped with one warning in R12, or when its path is empty or missing. No IMAGEDEF
  // is written for it.
  for (const auto& [path, reason, version] :
       {std::tuple{std::optional<std::string>("a.png"), "IMAGE: not available in R12", 0},
        std::tuple{std::optional<std::string>(""), "IMAGE: no image path", 6},
        std::tuple{std::optional<std::string>(), "IMAGE: no image path", 6}}) {
    SCOPED_TRACE(reason);
    std::vector<m::Warning> w;
    const auto out = parse_groups(write_text(doc_with({image(path, std::nullopt)}), static_cast<std::uint8_t>(version), &w));
    EXPECT_TRUE(section(out, "ENTITIES").empty());
    EXPECT_TRUE(records_of(section(out, "OBJECTS"), "IMAGEDEF").empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, reason);
  }
}

TEST(DxfAnnotations, ImageDictionaryEntryNames) {
  const m::Document doc = doc_with({image("archive.tar.gz", std::nullopt), image("dir/.png", std::nullopt),
                                    image("README", std::nullopt), image("x\\readme.txt", std::nullopt)});
  const auto objects = section(parse_groups(write_text(doc, 6)), "OBJECTS");
  std::vector<std::string> names;
  for (const auto& d : records_of(objects, "DICTIONARY")) {
    std::vector<std::string> n;
    for (const auto& g : d) {
      if (g.code == 3) n.push_back(g.value);
    }
    if (!n.empty() && n[0] == "archive.tar") names = n;
  }
  // Each name is the file name without its last extension. ".png" leaves nothing, which becomes
  // "_". "readme" meets "README" regardless of case and becomes "readme_2", and the backslash
  // counts as a path separator.
  EXPECT_EQ(names, (std::vector<std::string>{"archive.tar", "_", "README", "readme_2"}));
}

TEST(DxfAnnotations, ViewportsOnlyInPaperSpace) {
  m::Viewport vp;
  vp.center = {100, 100, 0};
  vp.width = 200;
  vp.height = 150;
  vp.view_center = {5, 6, 0};
  vp.view_height = 20;
  m::Document doc;
  m::Model model;
  model.name = "Model";
  model.entities.push_back(entity(vp));
  m::Model layout;
  layout.name = "Sheet";
  layout.kind = m::ModelKind::Layout;
  layout.entities = {entity(vp), entity(vp)};
  doc.models = {model, layout};
  std::vector<m::Warning> w;
  // The model-space viewport is dropped with a warning, and the two layout viewports are written
  // with ids 2 and 3 in group 69.
  const auto recs = records(section(parse_groups(write_text(doc, 6, &w)), "ENTITIES"));
  ASSERT_EQ(recs.size(), 2u);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "VIEWPORT: only valid in paper space");
  EXPECT_EQ(value_of(recs[0], 69), "2");
  EXPECT_EQ(value_of(recs[1], 69), "3");
  EXPECT_EQ(value_of(recs[0], 45), "20.0");
  EXPECT_EQ(value_of(recs[0], 12), "5.0");
  EXPECT_EQ(value_of(recs[0], 36), "1.0");
  // R12: the view in the MVIEW data of ACAD, unless the entity has its own.
  auto r12 = records(section(parse_groups(write_text(doc, 0)), "ENTITIES"));
  ASSERT_EQ(r12.size(), 2u);
  // The R12 viewport carries ACAD extended data of 36 groups from its 1001 group, starting with
  // "MVIEW".
  EXPECT_EQ(from(r12[0], {1001, "ACAD"}).size(), 36u);
  EXPECT_EQ(value_of(r12[0], 1000), "MVIEW");
  // An entity's own dxf.xdata.ACAD property is written in place of the generated MVIEW data.
  doc.models[1].entities[0].props.set(
      "dxf.xdata.ACAD", m::Value::list({m::Value::list({m::Value::integer(1000), m::Value::text("MVIEW")})}));
  r12 = records(section(parse_groups(write_text(doc, 0)), "ENTITIES"));
  EXPECT_EQ(from(r12[0], {1001, "ACAD"}), (std::vector<Group>{{1001, "ACAD"}, {1000, "MVIEW"}}));
}

}  // namespace
