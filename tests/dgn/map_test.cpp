// The element mapper: entity shells, folded warnings, kinds, cells, texts,
// tags, trees, units and level names.
#include <gtest/gtest.h>

#include "core/group_depth.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "dgn/map/map.h"

namespace {

namespace el = velmox_dgn::element;
namespace model = velmox_core::model;
using velmox_dgn::Point3;
using velmox_dgn::map::Item;
using velmox_dgn::map::Mapper;
using velmox_dgn::map::Node;
using velmox_dgn::map::UorTransform;

// Builds an Item from element data and a type word; the mapper reads the element type from the low
// 16 bits of that word, and the tests below place flag bits above bit 16. Passing display false
// gives a header-less element, which the shell test shows maps with only its type property, no
// layer and a by-layer colour.
Item item(el::ElementData data, std::uint32_t type, bool display = true) {
  Item it;
  it.element.element_word = type;
  it.element.has_display_header = display;
  it.element.data = std::move(data);
  return it;
}

// Maps one item as a childless leaf, Node(0), in a one-item list. When the mapper gives nothing,
// the EXPECT records a failure but a default Entity is still returned, so the calling test goes on
// to its own checks.
model::Entity map_one(Mapper& m, const Item& it, UorTransform tr = {}) {
  std::vector<Item> items{it};
  auto e = m.entity(items, Node(0), tr);
  EXPECT_TRUE(e);
  return e ? std::move(*e) : model::Entity{};
}

// When the key is missing, the failure names the key and -1 is returned, so a test never
// dereferences a null value.
std::int64_t int_prop(const model::Entity& e, std::string_view key) {
  const model::Value* v = e.props.find(key);
  EXPECT_TRUE(v) << key;
  return v ? v->as_int() : -1;
}

// Colour index, weight and style each map on their own. Index 256 and 0xFFFFFFFF give a by-layer
// colour, and weight 32 gives a by-layer lineweight. Any other weight w gives (2w + 1) × 0.1 mm;
// for example weight 2 gives 5 × 0.1 = 0.5 mm. Styles 0, 1 and 7 have fixed names, and other
// styles up to 0x7FFFFEFF are named DGN_STYLE_n.
TEST(DgnMapBase, ColoursWeightsStyles) {
  struct Case {
    std::uint32_t color, weight, style;
    model::Color expect_color;
    model::Lineweight expect_weight;
    std::optional<std::string> linetype;
  };
  // The fourth row sits past every range: colour and weight fall back to by-layer, and style
  // 0x7FFFFFFF gives no linetype at all.
  const Case cases[] = {
      {0, 0, 0, model::Color::rgb(255, 255, 255), model::Lineweight::millimeters(0.1), "DGN_SOLID"},
      {255, 1, 7, model::Color::rgb(28, 0, 100), model::Lineweight::millimeters(3 * 0.1), "DGN_LONG_DASH_SHORT_DASH"},
      {256, 31, 8, model::Color::by_layer(), model::Lineweight::millimeters(63 * 0.1), "DGN_STYLE_8"},
      {0xFFFFFFFF, 32, 0x7FFFFFFF, model::Color::by_layer(), model::Lineweight::by_layer(), std::nullopt},
      {22, 2, 0x7FFFFEFF, model::Color::rgb(0xF0, 0x7A, 0x00), model::Lineweight::millimeters(0.5),
       "DGN_STYLE_2147483391"},
      {100, 0, 1, model::Color::rgb(0xA5, 0xA5, 0x00), model::Lineweight::millimeters(0.1), "DGN_DOTTED"},
      {127, 0, 1, model::Color::rgb(0x00, 0x87, 0x87), model::Lineweight::millimeters(0.1), "DGN_DOTTED"},
      {247, 0, 1, model::Color::rgb(0x00, 0x1E, 0x1E), model::Lineweight::millimeters(0.1), "DGN_DOTTED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    // A new mapper for each case, so used_styles reflects only this one element.
    Mapper m(false, 64);
    Item it = item(el::Line{{0, 0, 0}, {1, 0, 0}}, 3);
    it.element.color = c.color;
    it.element.weight = c.weight;
    it.element.style = c.style;
    it.element.level = 5;
    const auto e = map_one(m, it);
    EXPECT_EQ(e.color, c.expect_color);
    EXPECT_EQ(e.lineweight, c.expect_weight);
    EXPECT_EQ(e.linetype, c.linetype);
    // The raw index and weight are kept as properties even when the colour or weight maps to
    // by-layer.
    EXPECT_EQ(int_prop(e, "dgn.color_index"), c.color);
    EXPECT_EQ(int_prop(e, "dgn.weight"), c.weight);
    EXPECT_EQ(e.layer, "Level 5");
    // A style is recorded as used only up to 0x7FFFFEFF, the same bound that decides whether the
    // entity gets a linetype.
    EXPECT_EQ(m.used_styles.contains(c.style), c.style <= 0x7FFFFEFF);
  }
  // The default colour table is checked directly, apart from any element. Index 253 and index 31
  // are read from it.
  EXPECT_EQ(velmox_dgn::map::default_color_table()[253], (el::Rgb{30, 0, 30}));
  EXPECT_EQ(velmox_dgn::map::default_color_table()[31], (el::Rgb{0, 225, 225}));
}

// One mapper names many entities: a level or style met again keeps its
// name, a level named in the table takes that name wherever it is met, and
// every level and style met is recorded once.
TEST(DgnMapBase, LevelAndStyleNamesAcrossEntities) {
  struct Step {
    std::uint32_t level, style;
    const char* layer;
    const char* linetype;
  };
  // Nine steps reuse levels 5, 63 and 9 and styles 0, 7 and 64, so a second meeting must give the
  // same name as the first.
  const Step steps[] = {
      {5, 0, "Level 5", "DGN_SOLID"},          {63, 7, "Level 63", "DGN_LONG_DASH_SHORT_DASH"},
      {5, 0, "Level 5", "DGN_SOLID"},          {0, 63, "Level 0", "DGN_STYLE_63"},
      {64, 64, "Level 64", "DGN_STYLE_64"},    {9, 1, "Nine", "DGN_DOTTED"},
      {63, 64, "Level 63", "DGN_STYLE_64"},    {1000, 4096, "Thousand", "DGN_STYLE_4096"},
      {9, 7, "Nine", "DGN_LONG_DASH_SHORT_DASH"},
  };
  Mapper m(false, 64);
  // Names are put into the table before any mapping. Levels 9 and 1000 then take those names, and
  // every other level gets "Level n".
  m.level_names[9] = "Nine";
  m.level_names[1000] = "Thousand";
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.level) + "/" + std::to_string(s.style));
    Item it = item(el::Line{{0, 0, 0}, {1, 0, 0}}, 3);
    it.element.level = s.level;
    it.element.style = s.style;
    const auto e = map_one(m, it);
    EXPECT_EQ(e.layer, s.layer);
    EXPECT_EQ(e.linetype, s.linetype);
  }
  // Duplicates fold: nine steps give six distinct levels and six distinct styles.
  EXPECT_EQ(m.used_levels, (std::set<std::uint32_t>{0, 5, 9, 63, 64, 1000}));
  EXPECT_EQ(m.used_styles, (std::set<std::uint32_t>{0, 1, 7, 63, 64, 4096}));
  // level_name gives the same result as mapping: the default form for an unnamed level, and the
  // table name for a named one.
  EXPECT_EQ(m.level_name(63), "Level 63");
  EXPECT_EQ(m.level_name(9), "Nine");
}

TEST(DgnMapBase, ShellProperties) {
  // The first constructor argument is set to true here, unlike the other tests. The second
  // argument, 64, is the depth limit the cell test varies.
  Mapper m(true, 64);
  // A type 44 element with no display header and no problem carries exactly one property,
  // dgn.type.
  Item bare = item(el::Other{}, 44, false);
  bare.element.problem = std::nullopt;
  const auto b = map_one(m, bare);
  EXPECT_EQ(b.props.size(), 1u);
  EXPECT_EQ(int_prop(b, "dgn.type"), 44);
  EXPECT_FALSE(b.layer);
  EXPECT_EQ(b.color, model::Color::by_layer());
  EXPECT_FALSE(b.linetype);

  Item shape = item(el::Shape{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}, 6);
  // The 0x8000 properties bit gives dgn.hole only on a shape (type 6). The same bit on a line
  // string is ignored, as checked further down.
  shape.element.properties = 0x8000;
  shape.element.graphic_group = 9;
  // The low half of the element word is the type, so the raw copy reports 6. The bits from 16 up
  // are reported as dgn.type_flags 0x40.
  shape.element.element_word = 6 | (0x40u << 16);
  std::uint8_t raw[4] = {1, 2, 3, 4};
  shape.raw = raw;
  // Of two string linkages, only string number 3 becomes a property here. The database linkage
  // adds its two numbers: entity 4 becomes db_entity and occurrence 5 becomes mslink.
  el::Linkage text3{{}, velmox_dgn::linkage::TextData{3, velmox_dgn::TextForm::Codepage, "three"}, 0, 22226, 0};
  el::Linkage text2{{}, velmox_dgn::linkage::TextData{2, velmox_dgn::TextForm::Codepage, "two"}, 0, 22226, 0};
  el::Linkage db{{}, velmox_dgn::linkage::Database{4, 5}, 0, 0, 0};
  shape.element.linkages = {text3, text2, db};
  const auto s = map_one(m, shape);
  EXPECT_EQ(*s.props.find("dgn.hole"), model::Value::boolean(true));
  EXPECT_EQ(int_prop(s, "dgn.graphic_group"), 9);
  EXPECT_EQ(int_prop(s, "dgn.type_flags"), 0x40);
  EXPECT_EQ(int_prop(s, "dgn.mslink"), 5);
  EXPECT_EQ(int_prop(s, "dgn.db_entity"), 4);
  EXPECT_EQ(s.props.find("dgn.string_3")->as_text(), "three");
  EXPECT_FALSE(s.props.contains("dgn.string_2"));
  ASSERT_TRUE(s.raw);
  EXPECT_EQ(s.raw->bytes, (model::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(s.raw->type_code, 6u);

  Item ls = item(el::LineString{{{0, 0, 0}, {1, 0, 0}}}, 4);
  ls.element.properties = 0x8000;
  EXPECT_FALSE(map_one(m, ls).props.contains("dgn.hole"));

  Item xa = item(el::Line{{0, 0, 0}, {1, 0, 0}}, 3);
  xa.element.set_id(77);
  // Seventy xattribute kinds are registered for element id 77. The count property reports all 70,
  // but the kinds list is cut to 64.
  m.xattribute_kinds[77] = std::vector<std::uint32_t>(70, 5);
  const auto x = map_one(m, xa);
  EXPECT_EQ(int_prop(x, "dgn.xattribute_count"), 70);
  EXPECT_EQ(x.props.find("dgn.xattribute_kinds")->as_list().size(), 64u);
  // The xattribute entry is consumed by the first map, so mapping the same element again shows no
  // count.
  EXPECT_FALSE(map_one(m, xa).props.contains("dgn.xattribute_count"));  // used once

  EXPECT_EQ(m.level_name(5), "Level 5");
  EXPECT_TRUE(m.used_levels.contains(5));
  // Asking for a font's style name does not mark the font as used. Only mapping a text does that,
  // as the justification test shows.
  EXPECT_EQ(m.font_style_name(3), "DGN_FONT_3");
  EXPECT_FALSE(m.used_fonts.contains(3));
}

// Elements met in a row that differ in one thing their properties show: a
// mapper that takes an earlier element's map again must give each its own
// content, as a fresh mapper does, and equal elements one block.
TEST(DgnMapBase, ShellMapsTakenAgainOnlyForEqualElements) {
  namespace lk = velmox_dgn::linkage;
  // Wraps linkage data as an element linkage with the given id; the other fields are zero or
  // empty.
  const auto link = [](lk::LinkageData data, std::uint16_t id) { return el::Linkage{{}, std::move(data), 0, id, 0}; };
  // Builds the shared base line, with level 2, properties 0x800 and one database linkage (entity
  // 1, occurrence 7), then applies the one change a variant makes.
  const auto line = [&](auto change) {
    Item it = item(el::Line{{0, 0, 0}, {1, 0, 0}}, 3);
    it.element.level = 2;
    it.element.properties = 0x800;
    it.element.linkages = {link(lk::Database{1, 7}, 0)};
    change(it.element);
    return it;
  };
  using E = el::Element;
  // Each variant differs from the base in one thing its properties show. Some pairs differ only in
  // order or value, such as the two fills and their swap, or string 3 "a" and "b".
  const std::vector<std::pair<const char*, Item>> variants = {
      {"base", line([](E&) {})},
      {"colour", line([&](E& e) { e.color = 3; })},
      {"weight", line([&](E& e) { e.weight = 4; })},
      {"style", line([&](E& e) { e.style = 2; })},
      {"level", line([&](E& e) { e.level = 3; })},
      {"graphic group", line([&](E& e) { e.graphic_group = 1; })},
      {"properties", line([&](E& e) { e.properties = 0x8800; })},
      {"hole on a shape", line([&](E& e) { e.properties = 0x8800, e.element_word = 6; })},
      {"type", line([&](E& e) { e.element_word = 4; })},
      {"type flags", line([&](E& e) { e.element_word = 3 | (0x80u << 16); })},
      {"other flags", line([&](E& e) { e.element_word = 3 | (0x01u << 16); })},
      {"no header", line([&](E& e) { e.has_display_header = false; })},
      {"mslink", line([&](E& e) { e.linkages = {link(lk::Database{1, 8}, 0)}; })},
      {"db entity", line([&](E& e) { e.linkages = {link(lk::Database{2, 7}, 0)}; })},
      {"linkage id", line([&](E& e) { e.linkages = {link(lk::Database{1, 7}, 5)}; })},
      {"raw linkage", line([&](E& e) { e.linkages = {link(lk::RawData{}, 0)}; })},
      {"fill", line([&](E& e) { e.linkages = {link(lk::Word65{9}, 65)}; })},
      {"fill 10", line([&](E& e) { e.linkages = {link(lk::Word65{10}, 65)}; })},
      {"assoc", line([&](E& e) { e.linkages = {link(lk::Word32{9}, 65)}; })},
      {"two fills", line([&](E& e) { e.linkages = {link(lk::Word65{9}, 65), link(lk::Word65{10}, 65)}; })},
      {"two fills swapped", line([&](E& e) { e.linkages = {link(lk::Word65{10}, 65), link(lk::Word65{9}, 65)}; })},
      {"string 3", line([&](E& e) { e.linkages = {link(lk::TextData{3, velmox_dgn::TextForm::Codepage, "a"}, 22226)}; })},
      {"string 3 b", line([&](E& e) { e.linkages = {link(lk::TextData{3, velmox_dgn::TextForm::Codepage, "b"}, 22226)}; })},
      {"string 2", line([&](E& e) { e.linkages = {link(lk::TextData{2, velmox_dgn::TextForm::Codepage, "c"}, 22226)}; })},
      {"five linkages", line([&](E& e) { e.linkages.assign(5, link(lk::Word32{1}, 3)); })},
      {"problem", line([&](E& e) { e.problem = "odd"; })},
      {"no linkages", line([&](E& e) { e.linkages.clear(); })},
  };
  // Maps that hang on a text, on many linkages or on a problem are made
  // anew each time; the others are taken again for an equal element.
  const std::set<std::string> made_anew = {"string 3", "string 3 b", "five linkages", "problem"};
  // One mapper is kept across both rounds. In the second round every variant is met after all the
  // others, so any map held from round one must still fit its own element.
  Mapper m(false, 64);
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, it] : variants) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      // A fresh mapper per variant gives the reference result, with nothing held from earlier
      // elements.
      Mapper fresh(false, 64);
      const auto want = map_one(fresh, it);
      const auto got = map_one(m, it);
      EXPECT_EQ(got.props, want.props);
      EXPECT_EQ(got.linetype, want.linetype);
      EXPECT_EQ(got.color, want.color);
      EXPECT_EQ(got.layer, want.layer);
      // In round one, mapping the same item twice must share the property storage, except for the
      // variants listed as made anew.
      if (round == 0 && !made_anew.contains(name)) {
        EXPECT_TRUE(map_one(m, it).props.shares_with(got.props));
      }
    }
  }
}

TEST(DgnMapWarnings, FoldedByCodeInByteOrder) {
  Mapper m(false, 64);
  std::vector<Item> items;
  // Three type 26 elements with no problem are met; the mapper treats them as unknown elements.
  for (int i = 0; i < 3; ++i) {
    Item k = item(el::Other{}, 26);
    items.push_back(k);
  }
  Item bad17 = item(el::Other{}, 17);
  bad17.element.problem = "record is too short";
  Item bad66 = item(el::Other{}, 66);
  bad66.element.problem = "first";
  // The copy keeps type 66 but carries a different message. The folded warning keeps the first
  // message and counts both.
  Item bad66b = bad66;
  bad66b.element.problem = "second";
  items.insert(items.end(), {bad66, bad17, bad66b});
  // Each item is mapped on its own as a leaf at its index.
  for (std::size_t i = 0; i < items.size(); ++i) ASSERT_TRUE(m.entity(items, Node(i), {}));
  // A warning pushed straight onto the list comes out ahead of all folded ones, even though its
  // code sorts after "dgn.decode_failed".
  m.warnings.push_back({"dgn.tag_target_missing", "direct", std::nullopt, std::nullopt});
  // Folded warnings follow in byte order of their codes: type_17 before type_66, and both before
  // dgn.unknown_element.
  const auto w = m.finish_warnings();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].message, "direct");
  EXPECT_EQ(w[1].code, "dgn.decode_failed.type_17");
  EXPECT_EQ(w[1].message, "type 17 element not decoded: record is too short");
  EXPECT_EQ(w[2].code, "dgn.decode_failed.type_66");
  EXPECT_EQ(w[2].message, "type 66 element not decoded: first (2 occurrences)");
  EXPECT_EQ(w[3].code, "dgn.unknown_element.type_26");
  EXPECT_EQ(w[3].message, "type 26 elements are kept as Unknown entities (3 occurrences)");
  // finish_warnings empties the list, so a second call returns nothing.
  EXPECT_TRUE(m.finish_warnings().empty());
}

TEST(DgnMapKinds, LinesShapesCurves) {
  Mapper m(false, 64);
  // Points are shifted by the origin and then scaled. For example, (12, 2, 0) becomes ((12 − 10) ×
  // 0.5, 2 × 0.5, 0) = (1, 1, 0).
  const UorTransform tr{{10, 0, 0}, 0.5};
  // A line whose two ends are equal maps to a Point, not to a Line.
  auto pt = map_one(m, item(el::Line{{12, 2, 0}, {12, 2, 0}}, 3), tr);
  ASSERT_TRUE(pt.kind.holds<model::Point>());
  EXPECT_EQ(pt.kind.get<model::Point>().position, (Point3{1, 1, 0}));
  auto ln = map_one(m, item(el::Line{{10, 0, 0}, {14, 0, 0}}, 3), tr);
  EXPECT_EQ(ln.kind.get<model::Line>().end, (Point3{2, 0, 0}));
  // A line string with a single vertex also maps to a Point.
  auto one = map_one(m, item(el::LineString{{{10, 2, 0}}}, 4), tr);
  EXPECT_TRUE(one.kind.holds<model::Point>());
  // The repeated closing vertex is dropped, leaving a closed polyline of 3 vertices.
  auto sh = map_one(m, item(el::Shape{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}}}, 6));
  const auto& poly = sh.kind.get<model::Polyline>();
  EXPECT_TRUE(poly.closed);
  EXPECT_EQ(poly.vertices.size(), 3u);
  // A shape of two equal points keeps both vertices. The closing vertex is dropped only from the
  // longer shape above.
  auto two = map_one(m, item(el::Shape{{{1, 1, 0}, {1, 1, 0}}}, 6));
  EXPECT_EQ(two.kind.get<model::Polyline>().vertices.size(), 2u);
  // With six curve points, the spline keeps only the middle two as fit points, while all six stay
  // in dgn.curve_points. With four points, all four are kept.
  auto cv = map_one(m, item(el::Curve{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}}, 11));
  EXPECT_EQ(cv.kind.get<model::Spline>().fit_points.size(), 2u);
  EXPECT_EQ(cv.props.find("dgn.curve_points")->as_list().size(), 6u);
  auto cv4 = map_one(m, item(el::Curve{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}, 11));
  EXPECT_EQ(cv4.kind.get<model::Spline>().fit_points.size(), 4u);
  // A point string becomes a group named "point string" with one child per point. The children
  // carry no layer of their own.
  auto ps = map_one(m, item(el::PointString{{{0, 0, 0}, {1, 1, 0}}, {}}, 22));
  const auto& g = ps.kind.get<model::Group>();
  EXPECT_EQ(g.name, "point string");
  ASSERT_EQ(g.children.size(), 2u);
  EXPECT_FALSE(g.children[0].layer);
  // Poles met on their own give a degree-1 spline. Two poles give the clamped knots 0, 0, 1, 1.
  auto poles = map_one(m, item(el::BsplinePoles{{{0, 0, 0}, {1, 0, 0}}}, 21));
  const auto& sp = poles.kind.get<model::Spline>();
  EXPECT_EQ(sp.degree, 1u);
  EXPECT_EQ(sp.knots, (std::vector<double>{0, 0, 1, 1}));
}

TEST(DgnMapKinds, ArcsAndEllipses) {
  using R = el::Rotation;
  Mapper m(false, 64);
  const double pi = std::numbers::pi;
  // The second value, −π/2, makes the mapped arc start at 3π/2 and end at 0. Equal axes of 10 give
  // a radius of 10.
  auto arc = map_one(m, item(el::Arc{0, -pi / 2, 10, 10, {0, 0, 0}, R{R::Identity{}}}, 16));
  const auto& a = arc.kind.get<model::Arc>();
  EXPECT_NEAR(a.start_angle, 3 * pi / 2, 1e-12);
  EXPECT_NEAR(a.end_angle, 0.0, 1e-12);
  EXPECT_EQ(a.radius, 10.0);
  // A sweep of exactly 2π gives a Circle. A sweep just 1e-11 short of that stays an Arc.
  auto full = map_one(m, item(el::Arc{0, 6.283185307179586, 10, 10, {0, 0, 0}, R{R::Identity{}}}, 16));
  EXPECT_TRUE(full.kind.holds<model::Circle>());
  auto almost = map_one(m, item(el::Arc{0, 6.283185307179586 - 1e-11, 10, 10, {0, 0, 0}, R{R::Identity{}}}, 16));
  EXPECT_TRUE(almost.kind.holds<model::Arc>());
  // Axes 2 and 4 at angle 0, scaled by 2, give a major axis along y of length 8 and a ratio of 2/4
  // = 0.5. The centre becomes (1, 1) × 2 = (2, 2). The x component must be +0, not −0.
  auto tall = map_one(m, item(el::Ellipse{2, 4, {1, 1, 0}, R{R::Angle{0}}}, 15), UorTransform{{0, 0, 0}, 2});
  const auto& e = tall.kind.get<model::Ellipse>();
  EXPECT_NEAR(e.major_axis.x, 0, 1e-12);
  EXPECT_EQ(e.major_axis.y, 8.0);
  EXPECT_EQ(e.ratio, 0.5);
  EXPECT_EQ(e.center, (Point3{2, 2, 0}));
  EXPECT_FALSE(std::signbit(e.major_axis.x));
  // Equal axes give a Circle, whatever the rotation.
  auto round = map_one(m, item(el::Ellipse{3, 3, {0, 0, 0}, R{R::Angle{1}}}, 15));
  EXPECT_TRUE(round.kind.holds<model::Circle>());
}

// A B-spline curve header with its poles and knots as children.
std::vector<Item> bspline_items(std::uint8_t order, bool closed, std::uint32_t knot_count, std::size_t poles,
                                std::vector<double> knots) {
  // Builds a type 27 header, then type 21 poles with pole i at (i, i², 0). A type 26 knot item is
  // added only when knots are given.
  std::vector<Item> items;
  el::BsplineCurve h;
  h.order = order;
  h.closed = closed;
  h.knot_count = knot_count;
  items.push_back(item(h, 27));
  std::vector<Point3> p;
  for (std::size_t i = 0; i < poles; ++i) p.push_back({double(i), double(i * i), 0});
  items.push_back(item(el::BsplinePoles{p}, 21));
  if (!knots.empty()) items.push_back(item(el::BsplineKnots{knots}, 26));
  return items;
}

// Maps the header at index 0 as a root whose children are items 1 onward, and returns the spline
// the mapper built.
model::Spline map_bspline(Mapper& m, const std::vector<Item>& items) {
  std::vector<Node> children;
  for (std::size_t i = 1; i < items.size(); ++i) children.emplace_back(i);
  auto e = m.entity(items, Node(children, 0), {});
  return e->kind.get<model::Spline>();
}

TEST(DgnMapKinds, BsplineCurves) {
  Mapper m(false, 64);
  // Order 4 with 5 poles and one stored interior knot gives four clamped zeros, then 0.5, then
  // four ones: 9 knots, which is 5 poles + order 4.
  EXPECT_EQ(map_bspline(m, bspline_items(4, false, 1, 5, {0.5})).knots,
            (std::vector<double>{0, 0, 0, 0, 0.5, 1, 1, 1, 1}));
  EXPECT_EQ(map_bspline(m, bspline_items(4, false, 2, 5, {0.5})).knots,
            (std::vector<double>{0, 0, 0, 0, 1, 2, 2, 2, 2}));
  EXPECT_TRUE(m.finish_warnings().empty());
  // Six poles with a knot count of 1 are mapped three times. The mismatch folds into one warning
  // that counts three occurrences.
  for (int i = 0; i < 3; ++i) map_bspline(m, bspline_items(4, false, 1, 6, {0.5}));
  const auto w = m.finish_warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "B-spline knot count does not match its poles; uniform knots used (3 occurrences)");
  // A closed order-3 curve with 4 poles gets 6 control points and the uniform knots 0 through 8: 9
  // knots, which is 6 + 3.
  const auto closed = map_bspline(m, bspline_items(3, true, 0, 4, {}));
  EXPECT_EQ(closed.control_points.size(), 6u);
  EXPECT_EQ(closed.knots, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(closed.closed);
  // Three poles are fewer than order 4 needs, so no knots are produced. The degree still reports
  // order − 1 = 3.
  const auto few = map_bspline(m, bspline_items(4, false, 0, 3, {}));
  EXPECT_TRUE(few.knots.empty());
  EXPECT_EQ(few.degree, 3u);
}

// Far more distinct elements than the mapper keeps maps for, met again in
// a scattered order: each entity still gets its own element's map, as a
// fresh mapper gives it, whatever slots the earlier ones took or left.
TEST(DgnMapBase, ShellMapsOfManyElementsEachTheirOwn) {
  // Each n gives a distinct line: level n % 1500, colour n / 1500 and mslink n. For example, n =
  // 2999 gives level 1499, colour 1 and mslink 2999.
  const auto line = [](std::uint32_t n) {
    Item it = item(el::Line{{0, 0, 0}, {1, 0, 0}}, 3);
    it.element.level = n % 1500;
    it.element.color = n / 1500;
    it.element.linkages = {el::Linkage{{}, velmox_dgn::linkage::Database{1, n}, 0, 0, 0}};
    return it;
  };
  constexpr std::uint32_t kDistinct = 3000;
  std::vector<model::PropertyMap> want;
  // The reference maps come from a fresh mapper per element, so nothing is shared between them.
  for (std::uint32_t n = 0; n < kDistinct; ++n) {
    Mapper fresh(false, 64);
    want.push_back(map_one(fresh, line(n)).props);
  }
  // Input size 0 leaves the tables at their default sizing. The other two sizes are passed to
  // fit_tables before any mapping.
  for (const std::uint64_t input_bytes : {std::uint64_t{0}, std::uint64_t{4096}, std::uint64_t{1} << 30}) {
    SCOPED_TRACE(input_bytes);
    Mapper m(false, 64);
    if (input_bytes != 0) m.fit_tables(input_bytes);
    for (std::uint32_t i = 0; i < 4 * kDistinct; ++i) {
      // The first pass meets 0 to 2999 in order. Later indexes jump by 7919 mod 3000; for example,
      // i = 3001 gives 7919 mod 3000 = 1919.
      const std::uint32_t n = i < kDistinct ? i : (i * 7919u) % kDistinct;
      ASSERT_EQ(map_one(m, line(n)).props, want[n]) << i;
    }
  }
}

// A text's map joins the header's and linkages' entries with the text's
// own: every key once, in key order, each with its value.
TEST(DgnMapKinds, TextMapsHoldEveryKeyOnceInOrder) {
  namespace lk = velmox_dgn::linkage;
  el::Text t;
  t.rotation = el::Rotation{el::Rotation::Angle{0}};
  t.text = "abc";
  t.length_mult = 1;
  t.height_mult = 1;
  t.font = 4;
  t.justification = 2;
  // The text uses font 4 and justification 2, plus four linkages: fill, database, string 7 and
  // association. Each of them adds keys to the map.
  Item it = item(t, 17);
  it.element.graphic_group = 3;
  it.element.element_word = 17 | (0x80u << 16);
  it.element.linkages = {el::Linkage{{}, lk::Word65{9}, 0, 65, 0}, el::Linkage{{}, lk::Database{4, 5}, 0, 0, 0},
                         el::Linkage{{}, lk::TextData{7, velmox_dgn::TextForm::Codepage, "seven"}, 0, 22226, 0},
                         el::Linkage{{}, lk::Word32{11}, 0, 3, 0}};
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display);
    // Without a display header, the seven header keys added below are left out, and the other keys
    // stay the same.
    it.element.has_display_header = display;
    Mapper m(false, 64);
    const auto e = map_one(m, it);
    std::vector<std::string> keys;
    // Keys are collected in iteration order and compared to the sorted list. This checks both that
    // the order is sorted and that no key repeats.
    for (const auto& [k, v] : e.props) keys.emplace_back(k.view());
    std::vector<std::string> want = {"dgn.assoc_id",     "dgn.db_entity",   "dgn.fill_color",
                                     "dgn.font_number",  "dgn.justification", "dgn.linkage_ids",
                                     "dgn.mslink",       "dgn.origin",      "dgn.string_7",
                                     "dgn.text_encoding", "dgn.text_length", "dgn.text_length_estimated",
                                     "dgn.type"};
    if (display) {
      for (const char* k : {"dgn.color_index", "dgn.graphic_group", "dgn.level_id", "dgn.properties", "dgn.style",
                            "dgn.type_flags", "dgn.weight"})
        want.emplace_back(k);
    }
    std::ranges::sort(want);
    EXPECT_EQ(keys, want);
    EXPECT_EQ(int_prop(e, "dgn.font_number"), 4);
    EXPECT_EQ(int_prop(e, "dgn.justification"), 2);
    // The Word65 linkage with id 65 becomes fill_color, and the Word32 linkage with id 3 becomes
    // assoc_id.
    EXPECT_EQ(int_prop(e, "dgn.fill_color"), 9);
    EXPECT_EQ(int_prop(e, "dgn.assoc_id"), 11);
    EXPECT_EQ(int_prop(e, "dgn.mslink"), 5);
    EXPECT_EQ(e.props.find("dgn.string_7")->as_text(), "seven");
    // dgn.linkage_ids holds one entry per linkage, including the string and database ones.
    EXPECT_EQ(e.props.find("dgn.linkage_ids")->as_list().size(), 4u);
  }
}

TEST(DgnMapKinds, TextJustificationOffsets) {
  using R = el::Rotation;
  struct Case {
    std::uint16_t j;
    std::optional<double> width;
    Point3 expected;
    model::HAlign h;
    model::VAlign v;
  };
  // With width 10, height 2 (from height_mult) and origin (100, 200), left, centre and right add
  // 0, 5 and 10 to x, and top, middle and baseline add 2, 1 and 0 to y. For example, justification
  // 7 gives (105, 201).
  const Case cases[] = {
      {0, 10.0, {100, 202, 0}, model::HAlign::Left, model::VAlign::Top},
      {7, 10.0, {105, 201, 0}, model::HAlign::Center, model::VAlign::Middle},
      {14, 10.0, {110, 200, 0}, model::HAlign::Right, model::VAlign::Baseline},
      {4, 10.0, {100, 201, 0}, model::HAlign::Left, model::VAlign::Middle},
      {10, 10.0, {110, 201, 0}, model::HAlign::Right, model::VAlign::Middle},
      {20, 10.0, {100, 200, 0}, model::HAlign::Left, model::VAlign::Baseline},
      {12, std::nullopt, {104.5, 202, 0}, model::HAlign::Right, model::VAlign::Top},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.j);
    Mapper m(false, 64);
    el::Text t;
    t.width = c.width;
    t.rotation = R{R::Angle{0}};
    // The width estimate counts scalar values, not bytes. For j = 12 with no width, 3 × 1.5 = 4.5,
    // so right alignment lands at x = 104.5.
    t.text = "a\xC3\xA9z";  // three scalar values, four bytes
    t.length_mult = 1.5;
    t.height_mult = 2;
    t.origin = {100, 200, 0};
    t.font = 9;
    t.justification = c.j;
    const auto e = map_one(m, item(t, 17));
    const auto& k = e.kind.get<model::Text>();
    EXPECT_EQ(k.position, c.expected);
    EXPECT_EQ(k.halign, c.h);
    EXPECT_EQ(k.valign, c.v);
    // The width factor is length_mult / height_mult: 1.5 / 2 = 0.75.
    EXPECT_EQ(k.width_factor, 0.75);
    EXPECT_EQ(k.style, "DGN_FONT_9");
    EXPECT_TRUE(m.used_fonts.contains(9));
    // dgn.text_length_estimated appears only when no width is given.
    EXPECT_EQ(e.props.contains("dgn.text_length_estimated"), !c.width);
  }
  Mapper m(false, 64);
  el::Text rot;
  rot.rotation = R{R::Angle{std::numbers::pi / 2}};
  // A negative length multiplier still gives a positive factor: |−3| / 2 = 1.5.
  rot.length_mult = -3;
  rot.height_mult = 2;
  const auto e = map_one(m, item(rot, 17));
  EXPECT_NEAR(e.kind.get<model::Text>().rotation, std::numbers::pi / 2, 1e-12);
  EXPECT_EQ(e.kind.get<model::Text>().width_factor, 1.5);
  el::Text flat;
  // An all-zero matrix gives rotation 0 and a +z normal. Leaving the multipliers unset gives a
  // width factor of 1.
  flat.rotation = R{R::Matrix{{0, 0, 0, 0, 0, 0, 0, 0, 0}}};
  const auto f = map_one(m, item(flat, 17));
  EXPECT_EQ(f.kind.get<model::Text>().rotation, 0.0);
  EXPECT_EQ(f.kind.get<model::Text>().normal, (model::Vec3{0, 0, 1}));
  EXPECT_EQ(f.kind.get<model::Text>().width_factor, 1.0);
}

TEST(DgnMapCells, CellsTextNodesAndDepthLimit) {
  // cell(0) > cell(1) > line(2), then a text node(3) with two texts.
  std::vector<Item> items;
  el::Cell outer;
  outer.name = "OUT";
  outer.origin = {5, 5, 0};
  // Item 0 is the outer cell "OUT" at (5, 5, 0). Item 1 is an unnamed cell, and item 2 is a line
  // inside it.
  items.push_back(item(el::CellHeader{outer}, 2));
  el::Cell inner;
  items.push_back(item(el::CellHeader{inner}, 2));
  // The inner cell has no name of its own, so its group takes the text of this string-1 linkage,
  // "LINKED".
  items.back().element.linkages.push_back(
      {{}, velmox_dgn::linkage::TextData{1, velmox_dgn::TextForm::Codepage, "LINKED"}, 0, 22226, 0});
  items.push_back(item(el::Line{{0, 0, 0}, {1, 0, 0}}, 3));
  const Node leaf(2);
  // Children are given as spans of Nodes. leaf and cell must outlive root, since root refers to
  // them.
  const Node cell(std::span(&leaf, 1), 1);
  const Node root(std::span(&cell, 1), 0);

  Mapper deep(false, 64);
  auto e = deep.entity(items, root, {});
  const auto& g = e->kind.get<model::Group>();
  EXPECT_EQ(g.group_kind, model::GroupKind::Cell);
  EXPECT_EQ(g.name, "OUT");
  EXPECT_EQ(g.origin, (Point3{5, 5, 0}));
  ASSERT_EQ(g.children.size(), 1u);
  const auto& gi = g.children[0].kind.get<model::Group>();
  EXPECT_EQ(gi.name, "LINKED");
  EXPECT_EQ(gi.children.size(), 1u);
  // The outer cell's nine-entry matrix is kept as a property.
  EXPECT_EQ(e->props.find("dgn.matrix")->as_list().size(), 9u);

  // With a depth limit of 1, the inner cell is still mapped but its line is cut, and one
  // depth_limit warning is raised.
  Mapper one(false, 1);
  auto cut = one.entity(items, root, {});
  const auto& cg = cut->kind.get<model::Group>();
  ASSERT_EQ(cg.children.size(), 1u);
  EXPECT_TRUE(cg.children[0].kind.get<model::Group>().children.empty());
  const auto w = one.finish_warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].code, "dgn.depth_limit");
  EXPECT_EQ(w[0].message, "complex nesting deeper than the depth limit was cut");

  // With a limit of 0, even the root's children are dropped.
  Mapper zero(false, 0);
  EXPECT_TRUE(zero.entity(items, root, {})->kind.get<model::Group>().children.empty());

  Mapper skip(false, 64);
  // Skipping item 1 removes the inner cell together with the line under it, so the root has no
  // children.
  skip.skip_items.insert(1);
  EXPECT_TRUE(skip.entity(items, root, {})->kind.get<model::Group>().children.empty());
}

TEST(DgnMapCells, SharedCellInstances) {
  Mapper m(false, 64);
  el::Cell c;
  // A shared cell instance with no name linkage gets the block name "DGN_SHARED_CELL_0". A default
  // cell gives unit scale, zero rotation and a +z normal.
  const auto id = map_one(m, item(el::SharedCellInstance{c}, 35));
  const auto& ins = id.kind.get<model::Insert>();
  EXPECT_EQ(ins.block, "DGN_SHARED_CELL_0");
  EXPECT_EQ(ins.scale, (model::Vec3{1, 1, 1}));
  EXPECT_EQ(ins.rotation, 0.0);
  EXPECT_EQ(ins.normal, (model::Vec3{0, 0, 1}));
  el::Cell mirrored;
  // The columns of length 2 become scales of 2 and 2, and −1 in the last entry gives a z scale of
  // −1. The test expects a rotation of π/2 from this matrix.
  mirrored.matrix = {0, -2, 0, 2, 0, 0, 0, 0, -1};
  mirrored.origin = {3, 4, 0};
  Item named = item(el::SharedCellInstance{mirrored}, 35);
  named.element.linkages.push_back(
      {{}, velmox_dgn::linkage::TextData{1, velmox_dgn::TextForm::Codepage, ""}, 0, 22226, 0});
  // The origin (3, 4) is shifted by (1, 1) and scaled by 2, giving (4, 6).
  const auto mi = map_one(m, named, UorTransform{{1, 1, 0}, 2});
  const auto& mins = mi.kind.get<model::Insert>();
  EXPECT_EQ(mins.block, "");
  EXPECT_EQ(mins.position, (Point3{4, 6, 0}));
  EXPECT_EQ(mins.scale, (model::Vec3{2, 2, -1}));
  EXPECT_NEAR(mins.rotation, std::numbers::pi / 2, 1e-12);
}

TEST(DgnMapTags, AttributesAndTagSets) {
  Mapper m(false, 64);
  el::TagSetData set;
  set.name = "DOORS";
  // Set 9, "DOORS", holds one definition, WIDTH. Its header word 0x04030201 and byte 5 appear
  // later, in the tag sets value.
  set.defs.push_back({{el::TagValue::Text{"d"}}, "WIDTH", "Width?", 3, 1, 0x04030201, 5});
  m.tag_sets[9] = set;
  // An empty set 4 still shows up in the tag sets value, ahead of set 9.
  m.tag_sets[4] = el::TagSetData{};

  el::TagElement t;
  t.set_number = 9;
  t.tag_id = 3;
  t.value.value = el::TagValue::Text{"90cm"};
  t.size = {1, 2};
  t.font = 6;
  t.justification = 7;
  // A type 37 tag value maps to an Unknown kind. Its value is carried as one attribute.
  Item it = item(el::TagValueElement{t}, 37);
  it.element.level = 3;
  it.element.color = 3;
  // This properties word makes the attribute invisible. The attribute shares its entity's layer
  // and colour, so it repeats neither of them, but it keeps its font.
  it.element.properties = 0x0480;
  const auto e = map_one(m, it);
  EXPECT_TRUE(e.kind.holds<model::Unknown>());
  ASSERT_EQ(e.attributes.size(), 1u);
  const auto& a = e.attributes[0];
  EXPECT_EQ(a.tag, "WIDTH");
  EXPECT_EQ(a.set, "DOORS");
  EXPECT_FALSE(a.layer);  // same layer as its entity
  EXPECT_FALSE(a.props.contains("dgn.color_index"));
  EXPECT_TRUE(a.props.contains("dgn.font_number"));
  EXPECT_TRUE(a.invisible);
  EXPECT_FALSE(a.position);
  ASSERT_TRUE(a.display);
  // Justification 7 gives centre/middle alignment, as it does for text. The display height comes
  // from the second size value, 2.
  EXPECT_EQ(a.display->halign, model::HAlign::Center);
  EXPECT_EQ(a.display->valign, model::VAlign::Middle);
  EXPECT_EQ(a.display->height, 2.0);
  EXPECT_TRUE(m.used_fonts.contains(6));

  el::TagElement orphan;
  orphan.tag_id = 7;
  orphan.offset = {1, 0, 0};
  // A tag with no set and no header is named "tag_<id>" and has no set name. It has a position
  // from its offset but no display.
  const auto o = m.attribute(orphan, item(el::TagValueElement{orphan}, 37, false), {});
  EXPECT_EQ(o.tag, "tag_7");
  EXPECT_FALSE(o.set);
  EXPECT_TRUE(o.position);
  EXPECT_FALSE(o.display);
  el::TagElement missing = t;
  missing.tag_id = 99;
  // A tag id not found in set 9 also falls back to "tag_<id>".
  EXPECT_EQ(m.attribute(missing, it, {}).tag, "tag_99");

  const auto v = m.tag_sets_value();
  ASSERT_TRUE(v);
  const auto& sets = v->as_list();
  ASSERT_EQ(sets.size(), 2u);
  // Sets are listed by number, so set 4 comes first, and its second entry is its number.
  EXPECT_EQ(sets[0].as_list()[1].as_int(), 4);
  const auto& def = sets[1].as_list()[2].as_list()[0].as_list();
  // In set 9's first definition, entry 5 is the header word in little-endian order followed by the
  // header byte: 1, 2, 3, 4, 5.
  EXPECT_EQ(def[5].as_bytes(), (model::Bytes{1, 2, 3, 4, 5}));
  // A mapper with no tag sets gives no value at all.
  EXPECT_FALSE(Mapper(false, 64).tag_sets_value());
}

TEST(DgnMapTags, RelativeToOwner) {
  model::Entity owner;
  owner.layer = "L";
  owner.props.set("dgn.color_index", model::Value::integer(3));
  owner.props.set("dgn.font_number", model::Value::integer(1));
  owner.props.set("x", model::Value::real(1.0));
  model::Attribute a;
  a.layer = "L";
  a.props.set("dgn.color_index", model::Value::integer(3));
  a.props.set("dgn.font_number", model::Value::integer(1));
  a.props.set("x", model::Value::integer(1));
  // relative_to_owner drops the layer and colour index because they equal the owner's. It keeps
  // the font number even though it is equal. It keeps "x" because integer 1 does not equal real
  // 1.0.
  const auto r = velmox_dgn::map::relative_to_owner(a, owner);
  EXPECT_FALSE(r.layer);
  EXPECT_FALSE(r.props.contains("dgn.color_index"));
  EXPECT_TRUE(r.props.contains("dgn.font_number"));
  EXPECT_TRUE(r.props.contains("x"));
  model::Entity bare;
  // An owner with no layer leaves the attribute's layer in place.
  EXPECT_EQ(velmox_dgn::map::relative_to_owner(a, bare).layer, "L");
}

TEST(DgnMapTrees, V7EndsAndComponents) {
  // chain(0, ends at 30) > comp(10), comp(20); comp(30) after the end; line(40) not a component.
  std::vector<Item> items(5);
  const std::uint64_t offsets[5] = {0, 10, 20, 30, 40};
  for (int i = 0; i < 5; ++i) {
    items[i].offset = offsets[i];
    items[i].element.component = i > 0 && i < 4;
  }
  // Only item 0 has an end. Items at offsets 10 and 20 fall before it and become its children;
  // item 3 at offset 30 does not, so it becomes a root.
  std::vector<std::optional<std::uint64_t>> ends{30, {}, {}, {}, {}};
  const auto roots = velmox_dgn::map::tree_v7(items, ends, 64);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].children.size(), 2u);
  EXPECT_EQ(roots[1].index, 3u);
  EXPECT_EQ(roots[2].index, 4u);
  // A depth limit of 0 makes every item a root.
  EXPECT_EQ(velmox_dgn::map::tree_v7(items, ends, 0).size(), 5u);
}

TEST(DgnMapTrees, V8Counts) {
  std::vector<Item> items;
  // The complex header announces 2 components. It takes the next two, and the third component
  // becomes a root of its own.
  items.push_back(item(el::ComplexHeader{2}, 12));
  items.back().element.complex = true;
  for (int i = 0; i < 3; ++i) {
    items.push_back(item(el::Line{}, 3));
    items.back().element.component = true;
  }
  const auto roots = velmox_dgn::map::tree_v8(items, 64);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].children.size(), 2u);
  EXPECT_EQ(roots[1].index, 3u);
  // The same item as a cell header announces 0 components, so all four items are roots.
  items[0].element.data = el::CellHeader{};
  EXPECT_EQ(velmox_dgn::map::tree_v8(items, 64).size(), 4u);  // a cell announcing 0 components
}

// Child lists share room that is handed out in turn and taken back once
// every list is given back: trees built while others are held, lists too
// long for that room, and trees built after all of them are gone each keep
// their own children.
TEST(DgnMapTrees, V8TreesHeldSideBySideKeepTheirChildren) {
  // `chains` complex chains of `n` components each, their indexes from 0.
  const auto chains = [](std::uint32_t count, std::uint32_t n) {
    std::vector<Item> items;
    for (std::uint32_t c = 0; c < count; ++c) {
      items.push_back(item(el::ComplexHeader{n}, 12));
      items.back().element.complex = true;
      for (std::uint32_t i = 0; i < n; ++i) {
        items.push_back(item(el::Line{}, 3));
        items.back().element.component = true;
      }
    }
    return items;
  };
  // Every root is a chain whose children are the items after it, in order.
  const auto check = [](const velmox_dgn::map::Forest& roots, std::size_t count, std::size_t n) {
    ASSERT_EQ(roots.size(), count);
    for (std::size_t c = 0; c < count; ++c) {
      ASSERT_EQ(roots[c].index, c * (n + 1));
      ASSERT_EQ(roots[c].children.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(roots[c].children[i].index, c * (n + 1) + 1 + i);
        ASSERT_TRUE(roots[c].children[i].children.empty());
      }
    }
  };
  struct Row {
    std::uint32_t count, n;
  };
  // Rows mix many short lists with a few lists of 3000 and 5000 children, to test lists longer
  // than the shared room.
  const Row rows[] = {{40, 3}, {1, 5000}, {300, 7}, {2, 1}, {3, 3000}};
  std::vector<std::vector<Item>> items;
  for (const Row& r : rows) items.push_back(chains(r.count, r.n));
  std::vector<velmox_dgn::map::Forest> held;
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(k);
    // Each new forest is built while all earlier ones are still held. Every held forest is
    // rechecked after each build.
    held.push_back(velmox_dgn::map::tree_v8(items[k], 64));
    for (std::size_t j = 0; j <= k; ++j) check(held[j], rows[j].count, rows[j].n);
  }
  // Some given back out of order, trees built while the rest are held,
  // then built again from nothing held.
  held.erase(held.begin() + 1);
  // Erasing index 1 and then index 0 removes rows 0 and 1. The held forests are then rows 2 to 4,
  // hence j + 2 below.
  held.erase(held.begin());
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(k);
    const auto roots = velmox_dgn::map::tree_v8(items[k], 64);
    check(roots, rows[k].count, rows[k].n);
    for (std::size_t j = 0; j < held.size(); ++j) check(held[j], rows[j + 2].count, rows[j + 2].n);
  }
  // Once nothing is held, every forest is built again from scratch.
  held.clear();
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(k);
    check(velmox_dgn::map::tree_v8(items[k], 64), rows[k].count, rows[k].n);
  }
}

// Trees live in the room of their forest: a forest taken from the builder,
// moved and assigned over keeps every list, deep chains and combs alike
// (every level also holding leaves), and the builder that gave it builds
// the next trees in room of its own.
TEST(DgnMapTrees, ForestsKeepTheirListsWhenMoved) {
  // The chain stops one level short of the group bound, so no level is cut.
  const std::size_t levels = velmox_core::kMaxGroupDepth - 1;
  // A chain of `levels` complex elements, each holding `leaves` leaves
  // before the next level; the innermost holds the leaves alone.
  const auto build = [&](velmox_dgn::map::TreeV7Builder& b, std::size_t leaves) {
    std::uint64_t at = 0;
    const std::uint64_t end = 1000000;
    for (std::size_t level = 0; level < levels; ++level) {
      // Each level's end is 1000000 − level, so every level ends just before its parent and nests
      // inside it. Only levels below the first are marked as components.
      b.push(at, at, level > 0, end - level);
      ++at;
      // Leaves have no end of their own, so they never open a level.
      for (std::size_t k = 0; k < leaves; ++k, ++at) b.push(at, at, true, std::nullopt);
    }
    b.finish();
    // take hands the forest out of the builder. The second build on the same builder must leave
    // the first forest unchanged.
    return b.take();
  };
  const auto check = [&](const velmox_dgn::map::Forest& f, std::size_t leaves) {
    ASSERT_EQ(f.size(), 1u);
    const Node* n = &f[0];
    std::size_t at = 0;
    for (std::size_t level = 0; level < levels; ++level) {
      ASSERT_EQ(n->index, at);
      // Every level but the innermost has its leaves plus one child, the next level, which is
      // always the last child.
      const std::size_t kids = leaves + (level + 1 < levels ? 1 : 0);
      ASSERT_EQ(n->children.size(), kids);
      for (std::size_t k = 0; k < leaves; ++k) {
        ASSERT_EQ(n->children[k].index, at + 1 + k);
        ASSERT_TRUE(n->children[k].children.empty());
      }
      at += leaves + 1;
      if (level + 1 < levels) n = &n->children.back();
    }
  };
  for (const std::size_t leaves : {std::size_t{0}, std::size_t{3}, std::size_t{200}}) {
    SCOPED_TRACE(leaves);
    // The same builder is used for all three forests built below.
    velmox_dgn::map::TreeV7Builder b(200000);
    velmox_dgn::map::Forest first = build(b, leaves);
    velmox_dgn::map::Forest second = build(b, leaves);
    check(first, leaves);
    check(second, leaves);
    velmox_dgn::map::Forest moved = std::move(first);
    check(moved, leaves);
    moved = std::move(second);
    check(moved, leaves);
    // Assigning an empty forest over a moved-to one leaves it empty.
    moved = velmox_dgn::map::Forest{};
    EXPECT_TRUE(moved.empty());
    // A forest made again in its own room keeps no list of before.
    std::vector<Item> items(3);
    items[0].element.complex = true;
    items[0].element.data = el::ComplexHeader{1};
    items[1].element.component = true;
    velmox_dgn::map::Forest again = build(b, leaves);
    // tree_v8 builds into a forest that already holds a chain. The result holds only the new
    // trees: one complex with child 1, and item 2 as a root.
    velmox_dgn::map::tree_v8(items, 64, again);
    ASSERT_EQ(again.size(), 2u);
    ASSERT_EQ(again[0].children.size(), 1u);
    EXPECT_EQ(again[0].children[0].index, 1u);
    EXPECT_EQ(again[1].index, 2u);
  }
}

TEST(DgnMapTrees, HostileDepthIsMappedWithoutRecursion) {
  // 100000 nested complex chains, each ending one word later than the next.
  constexpr std::size_t kDepth = 100000;
  // There are 100001 items, and item i sits at offset i. The last item is a line; all the others
  // are complex headers of one component each.
  std::vector<Item> items(kDepth + 1);
  std::vector<std::optional<std::uint64_t>> ends(kDepth + 1);
  for (std::size_t i = 0; i <= kDepth; ++i) {
    items[i].offset = i;
    items[i].element.component = i > 0;
    items[i].element.has_display_header = true;
    items[i].element.element_word = i == kDepth ? 3 : 12;
    items[i].element.data = i == kDepth ? el::ElementData{el::Line{{0, 0, 0}, {1, 0, 0}}} : el::ComplexHeader{1};
    // Ends fall by one per level. For example, item 0 ends at 200001 and item 1 at 200000, so each
    // chain lies inside the one before it.
    if (i < kDepth) ends[i] = 2 * kDepth - i + 1;
  }
  // Whatever the limit asks, elements open no deeper than the document-wide
  // group bound; the headers below become childless components of the
  // innermost one, and the mapped groups stop there too.
  const std::size_t open = velmox_core::kMaxGroupDepth - 1;
  // Both a limit far above the group bound and a limit of 64 give the same shape.
  for (std::uint32_t limit : {200000u, 64u}) {
    SCOPED_TRACE(limit);
    const auto roots = velmox_dgn::map::tree_v7(items, ends, limit);
    ASSERT_EQ(roots.size(), 1u);
    const Node* n = &roots[0];
    for (std::size_t level = 0; level + 1 < open; ++level) {
      ASSERT_EQ(n->children.size(), 1u);
      n = &n->children[0];
    }
    // Below the innermost opened level, the remaining headers and the line, kDepth + 1 − open
    // items in all, become its direct children.
    EXPECT_EQ(n->children.size(), kDepth + 1 - open);
    // The mapper walks this tree without recursion. A chain of 100000 levels is mapped to nested
    // groups no deeper than the bound.
    Mapper m(false, limit);
    auto e = m.entity(items, roots[0], {});
    ASSERT_TRUE(e);
    std::size_t depth = 0;
    const model::Entity* at = &*e;
    while (depth + 1 < open) {
      const auto* g = at->kind.get_if<model::Group>();
      ASSERT_TRUE(g);
      ASSERT_EQ(g->children.size(), 1u);
      at = &g->children[0];
      ++depth;
    }
    const auto& innermost = at->kind.get<model::Group>().children;
    ASSERT_EQ(innermost.size(), kDepth + 1 - open);
    // Headers placed below the bound map as childless groups, and the last child is the line.
    EXPECT_TRUE(innermost.front().kind.get<model::Group>().children.empty());
    EXPECT_TRUE(innermost.back().kind.holds<model::Line>());
  }
}

TEST(DgnMapUnits, LabelsMatchesAndLevelNames) {
  using U = model::LengthUnit;
  struct Case {
    const char* label;
    std::optional<U> unit;
  };
  // Labels are trimmed and matched without regard to case, so " MM " and "Mm" both match. "metre"
  // matches but "millimetre" does not. The first two-byte micro sequence matches with either case
  // of m, while the second two-byte sequence does not.
  const Case cases[] = {{" MM ", U::Millimeter}, {"Mm", U::Millimeter},    {"millimetre", std::nullopt},
                        {"centimetre", std::nullopt}, {"metre", U::Meter}, {"\xC2\xB5m", U::Micrometer},
                        {"\xC2\xB5M", U::Micrometer}, {"\xCE\xBCm", std::nullopt}, {"", std::nullopt},
                        {"  ", std::nullopt},   {"meters.", std::nullopt}, {"\"", U::Inch},
                        {"'", U::Foot},         {"ft", U::Foot},           {"miles", U::Mile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto u = velmox_dgn::map::unit_from_label(c.label);
    EXPECT_EQ(u.has_value(), c.unit.has_value());
    if (u && c.unit) {
      EXPECT_EQ(u->unit, *c.unit);
    }
  }
  EXPECT_EQ(velmox_dgn::map::unit_match(0.0254), U::Inch);
  // A relative difference of 5e-10 still counts as inches. A difference of 2e-9 falls back to
  // Custom.
  EXPECT_EQ(velmox_dgn::map::unit_match(0.0254 * (1 + 5e-10)), U::Inch);
  EXPECT_EQ(velmox_dgn::map::unit_match(0.0254 * (1 + 2e-9)), U::Custom);
  EXPECT_EQ(velmox_dgn::map::unit_match(1e-9), U::Nanometer);
  EXPECT_EQ(velmox_dgn::map::unit_match(100), U::Hectometer);
  EXPECT_EQ(velmox_dgn::map::unit_match(0.3048006096012192), U::UsSurveyFoot);

  std::unordered_set<std::string> used{"A", "A (4)"};
  // Both "A" and "A (4)" are taken, so the level number is followed by a counter: "A (4, 1)". The
  // result is added to the used set.
  EXPECT_EQ(velmox_dgn::level_names::assign(std::string("A"), 4, used), "A (4, 1)");
  EXPECT_TRUE(used.contains("A (4, 1)"));
  std::unordered_set<std::string> none;
  EXPECT_EQ(velmox_dgn::level_names::assign(std::nullopt, 4, none), "Level 4");
  std::unordered_set<std::string> l4{"Level 4"};
  // A name already taken gets its level number in brackets: "Level 4 (5)".
  EXPECT_EQ(velmox_dgn::level_names::assign(std::string("Level 4"), 5, l4), "Level 4 (5)");

  Mapper m(false, 64);
  // Linetypes come out one per used style, in ascending style order, each under its mapped name.
  m.used_styles = {0, 7, 8, 4096};
  std::vector<std::string> names;
  for (const auto& lt : m.linetypes()) names.push_back(lt.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DGN_SOLID", "DGN_LONG_DASH_SHORT_DASH", "DGN_STYLE_8", "DGN_STYLE_4096"}));
  m.used_fonts = {3};
  // A named font gives a text style that takes the font's name as both its style name and its
  // font.
  m.font_names[3] = "ENGINEERING";
  const auto ts = m.text_styles();
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].name, "ENGINEERING");
  EXPECT_EQ(ts[0].font, "ENGINEERING");
}

}  // namespace
