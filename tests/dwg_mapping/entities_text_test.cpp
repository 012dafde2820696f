// Texts, multiline texts, inserts with attributes, attribute definitions.
#include <gtest/gtest.h>

#include <cmath>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

namespace entity = mapping::entity;
using model::HAlign;
using model::Point3;
using model::VAlign;
using model::Value;

// Each case checks which point text_kind uses. For HAlign Center, or for VAlign Top, the alignment
// point (7,8) becomes the position. Fit and Aligned keep the insertion point as the position and
// use the alignment point as the end point. Every other case keeps the insertion point.
TEST(DwgText, AlignmentDecidesPositionAndEndPoint) {
  struct Case {
    std::int16_t halign, valign;
    bool has_alignment;
    HAlign h;
    VAlign v;
    Point3 position;
    std::optional<Point3> end_point;
  };
  // Both expected points take the elevation 2.5 as their z, because the stored insertion and
  // alignment points are only 2D.
  const Point3 ins{1, 2, 2.5}, al{7, 8, 2.5};
  // halign 7 with valign 4 is outside the known codes and falls back to Left and Baseline, and so
  // does -1. Without an alignment point, codes 2 and 1 still give Right and Bottom, but the
  // position stays the insertion point.
  const Case cases[] = {
      {1, 0, true, HAlign::Center, VAlign::Baseline, al, std::nullopt},
      {5, 0, true, HAlign::Fit, VAlign::Baseline, ins, al},
      {3, 2, true, HAlign::Aligned, VAlign::Middle, ins, al},
      {0, 0, true, HAlign::Left, VAlign::Baseline, ins, std::nullopt},
      {0, 3, true, HAlign::Left, VAlign::Top, al, std::nullopt},
      {7, 4, true, HAlign::Left, VAlign::Baseline, ins, std::nullopt},
      {-1, -1, true, HAlign::Left, VAlign::Baseline, ins, std::nullopt},  // stored 0xFFFF
      {2, 1, false, HAlign::Right, VAlign::Bottom, ins, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace value is halign*10+valign. For example, case 5,0 shows as 50, and case -1,-1 shows
    // as -11.
    SCOPED_TRACE(c.halign * 10 + c.valign);
    native::TextData t;
    t.insertion = {1, 2};
    t.elevation = 2.5;
    if (c.has_alignment) t.alignment = native::Xy{7, 8};
    t.halign = c.halign;
    t.valign = c.valign;
    model::PropertyMap props;
    Drawing d;
    const auto k = entity::text_kind(mapper(d.file()), t, props).get<model::Text>();
    EXPECT_EQ(k.halign, c.h);
    EXPECT_EQ(k.valign, c.v);
    EXPECT_EQ(k.position, c.position);
    EXPECT_EQ(k.end_point, c.end_point);
    EXPECT_EQ(*props.find("dwg.insertion_point"), list3(1, 2, 2.5));
    // dwg.alignment_point is written only when the record has an alignment point.
    EXPECT_EQ(props.contains("dwg.alignment_point"), c.has_alignment);
  }
}

// The style handle 0x30 resolves to the style name ROMANS. The string keeps its %%u control code
// as stored. Thickness and the generation flags survive only as properties.
TEST(DwgText, TextFieldsStyleAndProperties) {
  Drawing d;
  native::TextStyleRecord st;
  st.entry.name = "ROMANS";
  d.object(0x30, 53, "STYLE", st);
  native::TextData t;
  t.text = "%%uA";
  t.style = 0x30;
  t.height = 2;
  t.rotation = 0.5;
  t.width_factor = 0.8;
  t.oblique_angle = 0.1;
  t.thickness = 1;
  t.generation = 2;
  // With extrusion (0,0,-1), the insertion (1,0) at elevation 0 becomes world (-1,0,0), while the
  // normal is the extrusion itself.
  t.extrusion = {0, 0, -1};
  t.insertion = {1, 0};
  model::PropertyMap props;
  const auto k = entity::text_kind(mapper(d.file()), t, props).get<model::Text>();
  EXPECT_EQ(k.value, "%%uA");
  EXPECT_EQ(k.style, "ROMANS");
  EXPECT_EQ(k.position, (Point3{-1, 0, 0}));
  EXPECT_EQ(k.normal, (model::Vec3{0, 0, -1}));
  EXPECT_EQ(k.height, 2);
  EXPECT_EQ(k.rotation, 0.5);
  EXPECT_EQ(k.width_factor, 0.8);
  EXPECT_EQ(k.oblique, 0.1);
  EXPECT_EQ(*props.find("dwg.thickness"), Value::real(1));
  EXPECT_EQ(*props.find("dwg.generation"), Value::integer(2));
}

// mtext_kind takes the rotation from the x-axis direction, so (0,1,0) gives pi/2. Attachment code
// 5 gives MiddleCenter and 9 gives BottomRight. Codes 0 and 10 fall back to TopLeft, as does 1.
TEST(DwgText, MultilineTextRotationAttachmentAndSpacing) {
  struct Case {
    native::Xyz direction, extrusion;
    std::uint16_t attachment;
    double rotation;
    model::Attachment expected;
  };
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      {{0, 1, 0}, {0, 0, 1}, 5, pi / 2, model::Attachment::MiddleCenter},
      {{1, 0, 0}, {0, 0, 1}, 0, 0.0, model::Attachment::TopLeft},
      {{1, 0, 0}, {0, 0, 1}, 10, 0.0, model::Attachment::TopLeft},
      {{1, 0, 0}, {0, 0, 1}, 9, 0.0, model::Attachment::BottomRight},
      {{-1, 0, 0}, {0, 0, -1}, 1, 0.0, model::Attachment::TopLeft},  // OCS x of -Z is world -x
  };
  Drawing d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attachment);
    native::entities::MText t;
    t.insertion_point = {1, 2, 3};
    t.x_axis_direction = c.direction;
    t.extrusion = c.extrusion;
    t.attachment = c.attachment;
    // The plain text drops the formatting group {\fArial|b1;...} and turns the paragraph code \P
    // into a newline, which gives "Hello\nWorld".
    t.text = "{\\fArial|b1;Hello}\\PWorld";
    t.text_height = 2.5;
    t.rect_width = 40;
    const auto k = entity::mtext_kind(mapper(d.file()), t).get<model::MText>();
    EXPECT_NEAR(k.rotation, c.rotation, 1e-12);
    EXPECT_EQ(k.attachment, c.expected);
    // No spacing factor is set in these cases, and the mapped line spacing is expected to be 1.0.
    EXPECT_EQ(k.line_spacing, 1.0);
    EXPECT_EQ(k.position, (Point3{1, 2, 3}));
    EXPECT_EQ(k.plain, "Hello\nWorld");
    EXPECT_EQ(k.height, 2.5);
    EXPECT_EQ(k.width, 40);
  }
  // A factor of 1.5 on an otherwise default MText passes through unchanged.
  native::entities::MText spaced;
  spaced.line_spacing_factor = 1.5;
  EXPECT_EQ(entity::mtext_kind(mapper(d.file()), spaced).get<model::MText>().line_spacing, 1.5);
}

// insert_kind resolves the block handle 0x2A to its record name, DOOR, and reads the grid. A
// column count of 0 and a row count of -3 become 1 and 1, while the column spacing stays 2.0. With
// no grid, the insert is one by one with spacing 0.
TEST(DwgInserts, GridCountsBlockNameAndPlacement) {
  struct Case {
    std::optional<native::InsertGrid> grid;
    std::uint32_t columns, rows;
    double column_spacing;
  };
  const Case cases[] = {
      {native::InsertGrid{0, -3, 2.0, 3.0}, 1, 1, 2.0},
      {native::InsertGrid{4, 2, 2.0, 3.0}, 4, 2, 2.0},
      {std::nullopt, 1, 1, 0.0},
  };
  for (const Case& c : cases) {
    Drawing d;
    d.record(0x2A, "DOOR");
    native::InsertData ins;
    ins.grid = c.grid;
    ins.block = 0x2A;
    ins.insertion = {1, 2, 3};
    ins.extrusion = {0, 0, -1};
    ins.scale = {2, 2, 2};
    ins.rotation = 0.5;
    auto m = mapper(d.file());
    model::ThinList<model::Attribute> attrs;
    const auto k = entity::insert_kind(m, ins, attrs).get<model::Insert>();
    EXPECT_EQ(k.block, "DOOR");
    EXPECT_EQ(k.columns, c.columns);
    EXPECT_EQ(k.rows, c.rows);
    EXPECT_EQ(k.column_spacing, c.column_spacing);
    // The insertion (1,2,3) under extrusion (0,0,-1) becomes world (-1,2,-3). Scale and rotation
    // are copied as they are.
    EXPECT_EQ(k.position, (Point3{-1, 2, -3}));
    EXPECT_EQ(k.scale, (model::Vec3{2, 2, 2}));
    EXPECT_EQ(k.rotation, 0.5);
  }
  // A block handle that names no record gives an empty block name rather than a failure.
  Drawing d;
  native::InsertData unknown_block;
  unknown_block.block = 0x77;
  auto m = mapper(d.file());
  model::ThinList<model::Attribute> attrs;
  EXPECT_EQ(entity::insert_kind(m, unknown_block, attrs).get<model::Insert>().block, "");
}

TEST(DwgInserts, AttributesFromOwnedChildrenAndForeignChildrenCounted) {
  Drawing d;
  d.spaces({0x51});
  native::Attrib a;
  a.tag = "NO";
  a.text.text = "12";
  a.text.insertion = {1, 2};
  a.text.elevation = 3;
  a.text.extrusion = {0, 0, -1};
  // Flags 0x09 give an invisible attribute, while the copy below with flags 0 is visible.
  a.flags = 0x09;
  d.entity(0x60, 2, "ATTRIB", a, 0x51);
  native::Attrib multi = a;
  multi.tag = "NOTE";
  multi.flags = 0;
  // For a multiline attribute, the value is the mtext text as stored, \P included, not its plain
  // form.
  multi.mtext = native::entities::MText{};
  multi.mtext->text = "line one\\Pline two";
  d.entity(0x61, 2, "ATTRIB", multi, 0x51);
  d.line(0x62, 0x51);
  native::InsertData ins;
  // The insert owns four handles: two ATTRIBs, a LINE, and 0x63, which names no object.
  ins.attribs = {0x60, 0x61, 0x62, 0x63};
  d.entity(0x51, 7, "INSERT", ins, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  const auto& e = doc->models.at(0).entities.at(0);
  ASSERT_EQ(e.attributes.size(), 2u);
  EXPECT_EQ(e.attributes[0].tag, "NO");
  EXPECT_EQ(e.attributes[0].value, Value::text("12"));
  // The position comes from the insertion (1,2) at elevation 3 under a -Z extrusion, which gives
  // (-1,2,-3).
  EXPECT_EQ(e.attributes[0].position, (Point3{-1, 2, -3}));
  EXPECT_TRUE(e.attributes[0].invisible);
  EXPECT_EQ(e.attributes[1].value, Value::text("line one\\Pline two"));
  EXPECT_FALSE(e.attributes[1].invisible);
  // Attributes are held on the entity itself, not among its properties.
  EXPECT_TRUE(e.props.empty());
  const auto w = warnings(*doc, "dwg.unsupported_entity");
  ASSERT_EQ(w.size(), 1u);
  // The LINE child is counted as an unsupported attribute. The missing 0x63 adds no warning.
  EXPECT_EQ(w[0].message, "1 LINE (attribute) entities mapped to Unknown");
}

// ATTDEF maps to the Unknown "dwg.ATTDEF", with tag, default text, prompt, flags, insertion and
// height as properties. Unlike the other unknowns, it has no dwg.type_code and raises no warning.
TEST(DwgInserts, AttributeDefinitionIsAnUncountedUnknown) {
  Drawing d;
  d.spaces({0x51});
  native::AttDef def;
  def.attrib.tag = "NO";
  def.attrib.text.text = "?";
  def.attrib.text.height = 2.5;
  def.attrib.text.insertion = {1, 2};
  def.attrib.prompt = "Number";
  def.attrib.flags = 8;
  d.entity(0x51, 3, "ATTDEF", def, kModelSpace);
  auto doc = map(d.file());
  ASSERT_TRUE(doc);
  const auto& e = doc->models.at(0).entities.at(0);
  EXPECT_EQ(e.kind, model::EntityKind(model::Unknown{"dwg.ATTDEF"}));
  EXPECT_EQ(*prop(e, "dwg.tag"), Value::text("NO"));
  EXPECT_EQ(*prop(e, "dwg.default"), Value::text("?"));
  EXPECT_EQ(*prop(e, "dwg.prompt"), Value::text("Number"));
  EXPECT_EQ(*prop(e, "dwg.flags"), Value::integer(8));
  // The elevation is left unset, which gives a z of 0.
  EXPECT_EQ(*prop(e, "dwg.insertion_point"), list3(1, 2, 0));
  EXPECT_EQ(*prop(e, "dwg.height"), Value::real(2.5));
  EXPECT_FALSE(prop(e, "dwg.type_code"));
  EXPECT_TRUE(doc->warnings.empty());
}

}  // namespace
}  // namespace dwg_test
