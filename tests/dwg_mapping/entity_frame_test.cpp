// The frame around every entity: colour, linetype and lineweight rules,
// colour objects, extended data, unknown objects and child collection.
#include <gtest/gtest.h>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

using model::Color;
using model::Value;

// In entity_color, a negative index maps to the ACI of its absolute value, 256 and 257 map to
// ByLayer, and 0 maps to ByBlock. When an rgb word is present, its top byte picks the method. 0xC2
// reads the low 24 bits as red, green and blue, so 0xFF8000 gives 255,128,0. 0xC3 reads the low
// byte as an ACI, with 0 meaning ByBlock. 0xC0 and 0xC8 give ByLayer, and 0xC1 gives ByBlock.
TEST(DwgEntityFrame, EntityColourRule) {
  struct Case {
    std::int16_t index;
    std::optional<std::uint32_t> rgb;
    Color expected;
  };
  // For any other top byte, the outcome depends on the index. With index 0, the low three bytes
  // are the colour. A non-zero index wins. A zero word with index 0 is ByBlock.
  const Case cases[] = {
      {-5, std::nullopt, Color::aci(5)},
      {257, std::nullopt, Color::by_layer()},
      {256, std::nullopt, Color::by_layer()},
      {0, std::nullopt, Color::by_block()},
      {7, 0xC2FF8000u, Color::rgb(255, 128, 0)},
      {7, 0xC3000000u, Color::by_block()},
      {7, 0xC3000005u, Color::aci(5)},
      {7, 0xC0000000u, Color::by_layer()},
      {7, 0xC8000000u, Color::by_layer()},
      {7, 0xC1000000u, Color::by_block()},
      {0, 0x00102030u, Color::rgb(0x10, 0x20, 0x30)},  // other method, index 0
      {3, 0x00102030u, Color::aci(3)},                 // other method, index set
      {0, 0u, Color::by_block()},                      // other method, value 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    native::CmColor color;
    color.index = c.index;
    color.rgb = c.rgb;
    EXPECT_EQ(mapping::entity_color(color), c.expected);
  }
}

// Every case builds on the same tables: the application ACAD at 0x12, the linetypes BYLAYER at
// 0x14 and DASHED at 0x15, and the layer WALLS at 0x10.
class DwgEntityFrameMap : public ::testing::Test {
 protected:
  void SetUp() override {
    d.spaces({0x51});
    native::TableEntry app;
    app.name = "ACAD";
    d.object(0x12, 67, "APPID", app);
    native::LinetypeRecord lt;
    lt.entry.name = "BYLAYER";
    d.object(0x14, 57, "LTYPE", lt);
    lt.entry.name = "DASHED";
    d.object(0x15, 57, "LTYPE", lt);
    native::LayerRecord layer;
    layer.entry.name = "WALLS";
    d.object(0x10, 51, "LAYER", layer);
  }
  // Adds a LINE at handle 0x51 in model space and returns its common entity data, so a case can
  // edit it before mapping.
  native::EntityCommon& line() { return *d.line(0x51, kModelSpace).common.entity; }
  // Maps the whole drawing and returns the first entity of the first model.
  model::Entity mapped() {
    auto doc = map(d.file());
    EXPECT_TRUE(doc);
    return doc->models.at(0).entities.at(0);
  }
  Drawing d;
};

// The linetype flags decide the result. Flags 0 give no name whatever the handle, 1 gives ByBlock,
// and 2 gives Continuous. Flags 3 take the name of the handle's record, such as DASHED for 0x15. A
// handle to the BYLAYER record, a handle naming nothing, no handle at all, or flags 7 all leave
// the linetype absent.
TEST_F(DwgEntityFrameMap, LinetypeRule) {
  struct Case {
    std::uint8_t flags;
    std::optional<std::uint64_t> handle;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {0, 0x15, std::nullopt},          {1, std::nullopt, "ByBlock"}, {2, std::nullopt, "Continuous"},
      {3, 0x15, "DASHED"},              {3, 0x14, std::nullopt},      {3, 0x99, std::nullopt},
      {3, std::nullopt, std::nullopt},  {7, 0x15, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    auto& e = line();
    e.linetype_flags = c.flags;
    e.linetype = c.handle;
    EXPECT_EQ(mapped().linetype, c.expected);
  }
}

// Layer handle 0x10 resolves to WALLS, the invisible flag clears visible, and lineweight code 5
// becomes 0.18 mm. Transparency, plot style and material are copied as raw integers; the last two
// are the handles themselves.
TEST_F(DwgEntityFrameMap, CommonFieldsAndProperties) {
  auto& e = line();
  e.layer = 0x10;
  e.invisible = true;
  e.linetype_scale = 2.0;
  e.color.transparency = 0x020000FF;
  e.rare_refs().plotstyle = 0x33;
  e.rare_refs().material = 0x34;
  e.lineweight = 5;
  const auto m = mapped();
  EXPECT_EQ(m.id, 0x51u);
  EXPECT_EQ(m.layer, "WALLS");
  EXPECT_FALSE(m.visible);
  EXPECT_EQ(m.lineweight, model::Lineweight::millimeters(0.18));
  EXPECT_EQ(*prop(m, "dwg.linetype_scale"), Value::real(2.0));
  EXPECT_EQ(*prop(m, "dwg.transparency"), Value::integer(0x020000FF));
  EXPECT_EQ(*prop(m, "dwg.plotstyle"), Value::integer(0x33));
  EXPECT_EQ(*prop(m, "dwg.material"), Value::integer(0x34));
}

// The linked colour object at 0x70 supplies both colour and book name. Its rgb 0xC2010203
// overrides the entity's index 3 with rgb(1,2,3). The entity's own name, MINE, is kept over
// BOOK-RED, and the handle is recorded as dwg.color_book.
TEST_F(DwgEntityFrameMap, ColourObjectGivesColourAndBookNameWhileOwnNameWins) {
  native::CmColor book;
  book.rgb = 0xC2010203;
  book.name = std::string("BOOK-RED");
  book.book_name = std::string("RAL");
  d.object(0x70, 500, "DBCOLOR", native::DbColor{book});
  auto& e = line();
  e.color.index = 3;
  e.color.name = std::string("MINE");
  e.rare_refs().color_handle = 0x70;
  const auto m = mapped();
  EXPECT_EQ(m.color, Color::rgb(1, 2, 3));
  EXPECT_EQ(*prop(m, "dwg.color_name"), Value::text("MINE"));
  EXPECT_EQ(*prop(m, "dwg.color_book_name"), Value::text("RAL"));
  EXPECT_EQ(*prop(m, "dwg.color_book"), Value::integer(0x70));
}

// Handle 0x71 names no object. The entity's index colour stays, the handle is still recorded, and
// no book name appears.
TEST_F(DwgEntityFrameMap, MissingColourObjectKeepsTheEntityColour) {
  auto& e = line();
  e.color.index = 3;
  e.rare_refs().color_handle = 0x71;
  const auto m = mapped();
  EXPECT_EQ(m.color, Color::aci(3));
  EXPECT_EQ(*prop(m, "dwg.color_book"), Value::integer(0x71));
  EXPECT_FALSE(prop(m, "dwg.color_book_name"));
}

// EED blocks are keyed by application. 0x12 resolves to ACAD, and its items become a list. 0x3A
// has no APPID record, so it is keyed by its handle in upper-case hex and keeps its raw data
// bytes.
TEST_F(DwgEntityFrameMap, ExtendedDataByApplicationName) {
  namespace Item = native::eed;
  line();
  auto& obj = d.file().objects[0x51];
  native::EedBlock known;
  known.application = 0x12;
  // Each item is converted: Brace{false} becomes "{" and Brace{true} becomes "}". Layer and entity
  // handles become integers, and binary data becomes bytes. A point becomes a three-element list,
  // and reals and shorts keep their values.
  known.items = {Item::String{"a"},       Item::Brace{false},           Item::Brace{true},
                 Item::LayerHandle{0x10}, Item::Binary{{9, 8}},         Item::EntityHandle{0x51},
                 Item::Point{1011, {1, 2, 3}}, Item::Real{1040, 0.5}, Item::Short{-2},
                 Item::Long{70000}};
  native::EedBlock unknown;
  unknown.application = 0x3A;
  unknown.data = {1, 2, 3};
  obj.common.set_eed({known, unknown});
  const auto m = mapped();
  EXPECT_EQ(*prop(m, "dwg.eed.ACAD"),
            Value::list({Value::text("a"), Value::text("{"), Value::text("}"), Value::integer(0x10),
                         Value::bytes({9, 8}), Value::integer(0x51), list3(1, 2, 3), Value::real(0.5),
                         Value::integer(-2), Value::integer(70000)}));
  EXPECT_EQ(*prop(m, "dwg.eed.3A"), Value::bytes({1, 2, 3}));
}

// Each block of another application becomes a property of its own; taken
// in descending key order, one sorted insertion each would move every key
// already there: 300,000 blocks would take minutes. A repeated application
// keeps its last block.
TEST_F(DwgEntityFrameMap, ManyExtendedDataBlocksMergeOnceAndTheLastOfAnApplicationWins) {
  line();
  auto& obj = d.file().objects[0x51];
  // There are 300000 applications running down from 0x900000, none with an APPID record. A repeat
  // of 0x900000 follows, and its data {2} must win.
  constexpr std::uint64_t kBlocks = 300000;
  std::vector<native::EedBlock>& blocks = obj.common.lists_to_set().eed;
  blocks.reserve(kBlocks + 1);
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(native::EedBlock{.application = 0x900000 - i, .data = {1}, .items = {}});
  }
  blocks.push_back(native::EedBlock{.application = 0x900000, .data = {2}, .items = {}});
  const auto m = mapped();
  std::size_t eed = 0;
  for (const auto& [key, value] : m.props) eed += key.starts_with("dwg.eed.") ? 1 : 0;
  // The repeated application merges into its earlier key, so exactly kBlocks EED properties
  // remain.
  EXPECT_EQ(eed, kBlocks);
  EXPECT_EQ(*prop(m, "dwg.eed.900000"), Value::bytes({2}));
  // The last key of the descending run is 0x900000 - 299999 = 0x8B6C21.
  EXPECT_EQ(*prop(m, "dwg.eed.8B6C21"), Value::bytes({1}));
}

// An object with no entity data maps to a bare Unknown: it has no layer, a ByLayer colour, and is
// visible. It gets exactly two properties, the type code and the decode error; its EED block is
// not carried over.
TEST(DwgEntityFrame, ObjectWithoutEntityDataBecomesAPlainUnknown) {
  Drawing d;
  auto& obj = d.object(0x40, 42, "DICTIONARY", native::Undecoded{});
  obj.decode_error = std::string("invalid data at offset 3: bad");
  obj.common.lists_to_set().eed.push_back(native::EedBlock{.application = 0x12, .data = {1}, .items = {}});
  auto m = mapper(d.file());
  auto e = m.map_entity(obj);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, model::EntityKind(model::Unknown{"dwg.DICTIONARY"}));
  EXPECT_EQ(e->layer, std::nullopt);
  EXPECT_EQ(e->color, Color::by_layer());
  EXPECT_TRUE(e->visible);
  ASSERT_EQ(e->props.size(), 2u);
  EXPECT_EQ(*prop(*e, "dwg.type_code"), Value::integer(42));
  EXPECT_EQ(*prop(*e, "dwg.decode_error"), Value::text("invalid data at offset 3: bad"));
  // The mapper counts the object among unsupported types under its type name.
  EXPECT_EQ(m.unsupported.at("DICTIONARY"), 1u);
}

// map_entity returns nothing for block and end markers, sequence ends, 2D polyline vertices and
// pface faces. It adds none of them to the unsupported counts.
TEST(DwgEntityFrame, MarkersAndChildrenYieldNoEntity) {
  Drawing d;
  auto m = mapper(d.file());
  EXPECT_FALSE(m.map_entity(d.entity(0x40, 4, "BLOCK", native::Block{"X"}, 1)));
  EXPECT_FALSE(m.map_entity(d.entity(0x41, 5, "ENDBLK", native::EndBlk{}, 1)));
  EXPECT_FALSE(m.map_entity(d.entity(0x42, 6, "SEQEND", native::SeqEnd{}, 1)));
  EXPECT_FALSE(m.map_entity(d.entity(0x43, 10, "VERTEX_2D", native::entities::PolylineVertex{}, 1)));
  EXPECT_FALSE(m.map_entity(d.entity(0x44, 14, "VERTEX_PFACE_FACE", native::PfaceFace{}, 1)));
  EXPECT_TRUE(m.unsupported.empty());
}

// In the linked form, child_handles follows next_entity from the range's first handle and keeps
// only the listed type codes. 0x51 leads to 0x53, then to 0x52. Because 0x52 has nolinks, the next
// handle after it is 0x53, which was already taken, so the chain ends there.
TEST(DwgEntityFrame, LinkedChildChainStopsAtConsumedHandlesAndForeignTypes) {
  Drawing d;
  for (std::uint64_t h : {0x51, 0x52, 0x53}) d.entity(h, 10, "VERTEX_2D", native::entities::PolylineVertex{}, 1);
  d.entity(0x54, 6, "SEQEND", native::SeqEnd{}, 1);
  d.file().objects[0x51].common.entity->next_entity = 0x53;
  d.file().objects[0x53].common.entity->next_entity = 0x52;
  d.file().objects[0x52].common.entity->nolinks = true;  // steps on to 0x53
  auto m = mapper(d.file());
  const std::uint64_t range[] = {0x51, 0x54};
  EXPECT_EQ(m.child_handles(range, true, {10}), (std::vector<std::uint64_t>{0x51, 0x53, 0x52}));
  // Taken once: a second polyline naming the same chain gets nothing.
  EXPECT_TRUE(m.child_handles(range, true, {10}).empty());
  // The owned list form drops only what was taken before.
  const std::uint64_t owned[] = {0x52, 0x54, 0x54};
  // Of 0x52, 0x54 and 0x54, the chain already took 0x52, and 0x54 is returned once. Its SEQEND
  // type is not filtered out in this form.
  EXPECT_EQ(m.child_handles(owned, false, {10}), (std::vector<std::uint64_t>{0x54}));
  const std::uint64_t single[] = {0x51};
  // A range naming only the already taken 0x51 yields nothing.
  EXPECT_TRUE(m.child_handles(single, true, {10}).empty());
}

}  // namespace
}  // namespace dwg_test

namespace dwg_test {
namespace {

// Splines and hatches whose only properties are the same integers hold one
// map between them; any other property, or other integers, give a map of
// their own. Shared or not, each entity reads and is charged the same.
TEST(DwgEntityFrame, EntitiesOfTheSameIntegerPropertiesShareOneMap) {
  native::entities::Spline plain;
  native::entities::Spline fit = plain;
  fit.scenario = 2;
  native::entities::Spline tangent = plain;
  tangent.start_tangent = {{1, 0, 0}};
  native::entities::Hatch hatch;
  hatch.pattern_type = 1;
  hatch.style = 0;
  native::entities::Hatch associative = hatch;
  associative.associative = true;
  struct Row {
    const char* name;
    native::ObjectData data;
    int group;  // rows of one group share their map; 0: a map of its own
    std::vector<std::pair<const char*, Value>> props;
  };
  const Row rows[] = {
      {"spline", plain, 1, {{"dwg.spline_scenario", Value::integer(1)}}},
      {"spline again", plain, 1, {{"dwg.spline_scenario", Value::integer(1)}}},
      {"spline of fit points", fit, 2, {{"dwg.spline_scenario", Value::integer(2)}}},
      {"spline with a tangent", tangent, 0,
       {{"dwg.spline_scenario", Value::integer(1)}, {"dwg.start_tangent", mapping::list3(1, 0, 0)}}},
      {"hatch", hatch, 3, {{"dwg.hatch_pattern_type", Value::integer(1)}, {"dwg.hatch_style", Value::integer(0)}}},
      {"hatch again", hatch, 3,
       {{"dwg.hatch_pattern_type", Value::integer(1)}, {"dwg.hatch_style", Value::integer(0)}}},
      {"associative hatch", associative, 0,
       {{"dwg.hatch_associative", Value::boolean(true)},
        {"dwg.hatch_pattern_type", Value::integer(1)},
        {"dwg.hatch_style", Value::integer(0)}}},
  };
  Drawing d;
  auto m = mapper(d.file());
  std::vector<model::Entity> mapped;
  std::uint64_t h = 0x40;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Hatch rows are recognised by their variant alternative and stored as HATCH with type 78.
    // Spline rows get type 36.
    const std::uint16_t type = r.data.index() == native::ObjectData(native::entities::Hatch{}).index() ? 78 : 36;
    auto e = m.map_entity(d.entity(h++, type, type == 78 ? "HATCH" : "SPLINE", r.data, 1));
    ASSERT_TRUE(e);
    model::PropertyMap want;
    for (const auto& [key, value] : r.props) want.set(key, value);
    // The default spline reports scenario 1, and the fit spline changes it to 2. Each extra field,
    // such as a start tangent or the associative flag, adds a property of its own.
    EXPECT_EQ(e->props, want);
    // The cost must not depend on sharing: a shared map is charged as if the entity held its own
    // copy of the expected map.
    EXPECT_EQ(velmox_core::property_cost(e->props), velmox_core::property_cost(want));
    mapped.push_back(std::move(*e));
  }
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    for (std::size_t j = i + 1; j < mapped.size(); ++j) {
      SCOPED_TRACE(testing::Message() << rows[i].name << " / " << rows[j].name);
      // Two entities should share a map only when their rows are in the same non-zero group. This
      // is checked over every pair i<j.
      EXPECT_EQ(mapped[i].props.shares_with(mapped[j].props), rows[i].group != 0 && rows[i].group == rows[j].group);
    }
  }
}

}  // namespace
}  // namespace dwg_test
