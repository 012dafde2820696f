// Symbol tables: table order, layers, linetypes, text styles and the
// layer colour and lineweight rules.
#include <gtest/gtest.h>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

using model::Color;
using model::Lineweight;

// Makes a layer record with type code 51 and colour index 7 by default. It returns the object so
// that a test can attach extended data to it.
native::DwgObject& layer(Drawing& d, std::uint64_t h, std::string name, std::int16_t index = 7) {
  native::LayerRecord rec;
  rec.entry.name = std::move(name);
  rec.color.index = index;
  return d.object(h, 51, "LAYER", rec);
}

// Only valid after layer() has stored a record at h, since it dereferences the record that get_if
// finds there.
native::LayerRecord& layer_rec(Drawing& d, std::uint64_t h) {
  return *d.file().objects[h].data.get_if<mapping::kLayer>();
}

// With no LAYER_CONTROL_OBJECT in the header, layers come out in ascending handle order. The
// handles are added 0x22 first, so insertion order is shown not to count.
TEST(DwgTables, WithoutControlObjectEveryLayerRecordIsTakenInHandleOrder) {
  Drawing d;
  layer(d, 0x22, "B");
  layer(d, 0x21, "A");
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->layers.size(), 2u);
  EXPECT_EQ(doc->layers[0].name, "A");
  EXPECT_EQ(doc->layers[0].id, 0x21u);
  EXPECT_EQ(doc->layers[1].name, "B");
}

TEST(DwgTables, ControlObjectOrderWinsAndRepeatsAndZerosAreDropped) {
  Drawing d;
  layer(d, 0x21, "A");
  layer(d, 0x22, "B");
  native::Control c;
  // table_entries drops the 0 and the second 0x22 but keeps the missing 0x99; to_document then
  // skips 0x99, leaving B before A.
  c.entries = {0x22, 0, 0x21, 0x22, 0x99};
  d.object(0x3, 50, "LAYER_CONTROL", c);
  d.file().header.handles["LAYER_CONTROL_OBJECT"] = 0x3;
  EXPECT_EQ(mapping::Mapper::table_entries(d.file(), "LAYER_CONTROL_OBJECT", 51),
            (std::vector<std::uint64_t>{0x22, 0x21, 0x99}));
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->layers.size(), 2u);  // the missing 0x99 is skipped
  EXPECT_EQ(doc->layers[0].name, "B");
  EXPECT_EQ(doc->layers[1].name, "A");
}

TEST(DwgTables, EntityLayersAmongManyLayers) {
  // More layers than the mapper keeps at hand by handle, so that layers
  // take each other's places there: each lookup still names its own layer.
  Drawing d;
  std::vector<std::uint64_t> handles;
  // Handles step by 7 from 0x1000, so 0x1001 falls between two layers.
  for (std::uint64_t k = 0; k < 600; ++k) {
    handles.push_back(0x1000 + 7 * k);
    layer(d, handles.back(), "L" + std::to_string(k));
  }
  auto m = mapper(d.file());
  for (std::size_t pass = 0; pass < 3; ++pass) {
    for (std::size_t k = 0; k < handles.size(); ++k) {
      // gcd(389, 600) is 1, so each pass visits every index exactly once. The pass only shifts the
      // order: with pass 0, k = 1 gives 389 and k = 2 gives 778 % 600 = 178.
      const std::size_t j = (k * 389 + pass * 17) % handles.size();
      SCOPED_TRACE(j);
      EXPECT_EQ(m.layer_name(handles[j]).view(), "L" + std::to_string(j));
      // The repeated lookup checks that a second call for the same handle still gives its own
      // name.
      EXPECT_EQ(m.layer_name(handles[j]).view(), "L" + std::to_string(j));
    }
  }
  EXPECT_EQ(m.layer_name(0x1001).view(), "");  // no layer there
  EXPECT_EQ(m.layer_name(std::nullopt).view(), "");
  // Three passes of two lookups each still leave exactly 600 names.
  EXPECT_EQ(m.layer_names.size(), handles.size());  // each made once
}

TEST(DwgTables, LayerColourRule) {
  struct Case {
    std::int16_t index;
    std::optional<std::uint32_t> rgb;
    Color expected;
  };
  // These rows fix the rule by its results. A negative index gives its magnitude, and 0 or 256
  // with no true colour gives ACI 7. With a true colour, the rows with 0xC2, 0xC3 and 0xC1 give
  // RGB, the low byte as an index (0x0B gives ACI 11, 0 gives ACI 7) and ACI 7 respectively.
  const Case cases[] = {
      {-5, std::nullopt, Color::aci(5)},
      {256, std::nullopt, Color::aci(7)},
      {0, std::nullopt, Color::aci(7)},
      {3, 0xC2FF8000u, Color::rgb(255, 128, 0)},
      {3, 0xC3000000u, Color::aci(7)},
      {3, 0xC300000Bu, Color::aci(11)},
      {3, 0xC1000000u, Color::aci(7)},
      {0, 0xC5102030u, Color::rgb(0x10, 0x20, 0x30)},  // other method, index 0: RGB
      {4, 0xC5102030u, Color::aci(4)},                 // other method, index set: index rule
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    native::CmColor color;
    color.index = c.index;
    color.rgb = c.rgb;
    EXPECT_EQ(mapping::layer_color(color), c.expected);
  }
}

TEST(DwgTables, LineweightCodeRule) {
  // Codes 0 to 23 give millimetres (5 gives 0.18, 13 gives 0.6, 23 gives 2.11). nullopt, 28 and 29
  // give by-layer and 30 gives by-block. 24, 25, 31 and 255 give the default width.
  const std::pair<std::optional<std::uint8_t>, Lineweight> cases[] = {
      {std::nullopt, Lineweight::by_layer()},
      {0, Lineweight::millimeters(0.0)},
      {5, Lineweight::millimeters(0.18)},
      {13, Lineweight::millimeters(0.6)},
      {23, Lineweight::millimeters(2.11)},
      {24, Lineweight::default_width()},
      {25, Lineweight::default_width()},
      {28, Lineweight::by_layer()},
      {29, Lineweight::by_layer()},
      {30, Lineweight::by_block()},
      {31, Lineweight::default_width()},
      {255, Lineweight::default_width()},
  };
  for (const auto& [code, expected] : cases) {
    // nullopt is traced as 999 so that the row can still be told apart.
    SCOPED_TRACE(code.value_or(999));
    EXPECT_EQ(mapping::lineweight_of(code), expected);
  }
}

TEST(DwgTables, LayerFieldsAndProperties) {
  Drawing d;
  // Index -5 both hides the layer and gives ACI 5, as the colour rule above states.
  layer(d, 0x21, "OFF", -5);
  auto& rec = layer_rec(d, 0x21);
  rec.frozen = true;
  rec.locked = true;
  rec.plottable = false;
  rec.frozen_in_new = true;
  rec.entry.xdep = true;
  rec.lineweight = 13;
  // An empty colour name still becomes a dwg.color_name property, so its presence does not depend
  // on the text.
  rec.color.name = std::string("");
  rec.color.book_name = std::string("RAL");
  // The layer's linetype handle is mapped to the name of the LTYPE record stored at 0x40.
  rec.linetype = 0x40;
  native::LinetypeRecord lt;
  lt.entry.name = "DASHED";
  d.object(0x40, 57, "LTYPE", lt);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  const auto& l = doc->layers.at(0);
  EXPECT_FALSE(l.visible);
  EXPECT_TRUE(l.frozen);
  EXPECT_TRUE(l.locked);
  EXPECT_FALSE(l.plottable);
  EXPECT_EQ(l.color, Color::aci(5));
  EXPECT_EQ(l.lineweight, Lineweight::millimeters(0.6));
  EXPECT_EQ(l.linetype, "DASHED");
  EXPECT_EQ(*l.props.find("dwg.color_name"), model::Value::text(""));
  EXPECT_EQ(*l.props.find("dwg.color_book"), model::Value::text("RAL"));
  EXPECT_EQ(*l.props.find("dwg.frozen_new_viewports"), model::Value::boolean(true));
  EXPECT_EQ(*l.props.find("dwg.xref_dependent"), model::Value::boolean(true));
}

// Only extended data under the application whose APPID record is named ACAECLAYERSTANDARD is read.
// The description is its second item, and only when that item is a non-empty string.
TEST(DwgTables, LayerDescriptionComesFromTheLayerStandardsApplication) {
  namespace Item = native::eed;
  struct Case {
    const char* name;
    std::vector<native::EedItem> items;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"two texts", {Item::String{"x"}, Item::String{"Walls"}}, "Walls"},
      {"one item", {Item::String{"x"}}, std::nullopt},
      {"empty second text", {Item::String{"x"}, Item::String{""}}, std::nullopt},
      {"second item not text", {Item::String{"x"}, Item::Short{3}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawing d;
    native::TableEntry app;
    app.name = "ACAECLAYERSTANDARD";
    d.object(0x12, 67, "APPID", app);
    auto& obj = layer(d, 0x21, "L");
    native::EedBlock block;
    block.application = 0x12;
    block.items = c.items;
    // lists_to_set gives writable out-of-line lists, so the extended data can be added to a layer
    // that had none.
    obj.common.lists_to_set().eed.push_back(block);
    auto doc = map(d.file());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->layers.at(0).description, c.expected);
  }
}

TEST(DwgTables, LinetypesAndTextStyles) {
  Drawing d;
  native::LinetypeRecord plain;
  plain.entry.name = "DASHED";
  plain.pattern_length = 0.75;
  plain.dashes.resize(2);
  plain.dashes[0].length = 0.5;
  plain.dashes[1].length = -0.25;
  d.object(0x40, 57, "LTYPE", plain);
  native::LinetypeRecord complex = plain;
  complex.entry.name = "FENCE";
  complex.description = "fence ---x---";
  // A non-zero shape flag on one dash is enough to mark the copied linetype dwg.complex. The plain
  // one, without it and without a description, gets neither.
  complex.dashes[1].shape_flag = 4;
  d.object(0x41, 57, "LTYPE", complex);
  native::TextStyleRecord st;
  st.entry.name = "ROMANS";
  st.font = "romans.shx";
  st.big_font = "big.shx";
  st.fixed_height = 2.5;
  st.width_factor = 0.8;
  st.oblique_angle = 0.1;
  st.generation = 2;
  st.vertical = true;
  d.object(0x50, 53, "STYLE", st);
  native::TextStyleRecord bare;
  // A style with an empty name is still listed (two styles come out), with no font and no
  // properties.
  bare.entry.name = "";
  d.object(0x51, 53, "STYLE", bare);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->linetypes.size(), 2u);
  EXPECT_EQ(doc->linetypes[0].pattern, (std::vector<double>{0.5, -0.25}));
  EXPECT_EQ(doc->linetypes[0].description, std::nullopt);
  EXPECT_EQ(*doc->linetypes[0].props.find("dwg.pattern_length"), model::Value::real(0.75));
  EXPECT_FALSE(doc->linetypes[0].props.contains("dwg.complex"));
  EXPECT_EQ(doc->linetypes[1].description, "fence ---x---");
  EXPECT_EQ(*doc->linetypes[1].props.find("dwg.complex"), model::Value::boolean(true));
  ASSERT_EQ(doc->text_styles.size(), 2u);
  const auto& s = doc->text_styles[0];
  EXPECT_EQ(s.font, "romans.shx");
  EXPECT_EQ(s.height, 2.5);
  EXPECT_EQ(s.width_factor, 0.8);
  EXPECT_EQ(s.oblique, 0.1);
  EXPECT_EQ(*s.props.find("dwg.big_font"), model::Value::text("big.shx"));
  EXPECT_EQ(*s.props.find("dwg.generation"), model::Value::integer(2));
  EXPECT_EQ(*s.props.find("dwg.vertical"), model::Value::boolean(true));
  EXPECT_FALSE(s.props.contains("dwg.shape_file"));
  EXPECT_EQ(doc->text_styles[1].font, std::nullopt);
  EXPECT_TRUE(doc->text_styles[1].props.empty());
}

}  // namespace
}  // namespace dwg_test
