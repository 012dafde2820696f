// TEXT, MTEXT, INSERT with attributes, ATTDEF and extended data.
#include <gtest/gtest.h>

#include <cmath>

#include "groups.h"

namespace {

using namespace velmox_test;
namespace m = velmox_core::model;

// Writes a document holding only this entity in the given version and returns its one record. The
// EXPECT reports any other count, and an empty result gives an empty vector so callers never index
// recs[0] out of range.
std::vector<Group> only(const m::Entity& e, std::uint8_t version) {
  const auto recs = entity_records(doc_with({e}), version);
  EXPECT_EQ(recs.size(), 1u);
  return recs.empty() ? std::vector<Group>{} : recs[0];
}

// Returns the groups from the first one equal to first through the end of the record. When first
// is absent, std::find yields end, the tail is empty and the comparison that uses it fails instead
// of reading past the record.
std::vector<Group> tail_from(const std::vector<Group>& r, Group first) {
  auto it = std::find(r.begin(), r.end(), first);
  return {it, r.end()};
}

// A fixed TEXT used by the alignment and width tests: insertion (1, 2, 0), height 2 and the four
// characters "abcd", so estimated widths work out as 1 + 4 * height * 0.6. Only the two alignments
// vary.
m::Text text_at(m::HAlign h, m::VAlign v) {
  m::Text t;
  t.position = {1, 2, 0};
  t.height = 2;
  t.value = "abcd";
  t.halign = h;
  t.valign = v;
  return t;
}

TEST(DxfText, AlignmentGroupsByVersion) {
  // Left baseline: no 72, 73 or second point.
  auto r = only(entity(text_at(m::HAlign::Left, m::VAlign::Baseline)), 6);
  EXPECT_FALSE(has_code(r, 72));
  EXPECT_FALSE(has_code(r, 73));
  EXPECT_FALSE(has_code(r, 11));
  // Centred: 72 1, second point = first, then the second marker, no 73.
  r = only(entity(text_at(m::HAlign::Center, m::VAlign::Baseline)), 6);
  // The second point (11/21/31) repeats the insertion point (1, 2, 0), and 72 comes before the
  // AcDbText marker that closes the record.
  EXPECT_EQ(tail_from(r, {72, "1"}), (std::vector<Group>{
                                         {72, "1"}, {11, "1.0"}, {21, "2.0"}, {31, "0.0"}, {100, "AcDbText"}}));
  // Top left: no 72, the second point, 73 3 after the second marker.
  r = only(entity(text_at(m::HAlign::Left, m::VAlign::Top)), 6);
  EXPECT_FALSE(has_code(r, 72));
  // A vertical alignment alone still writes the second point. Its 73, here 3 for Top, goes after
  // the second AcDbText marker.
  EXPECT_EQ(tail_from(r, {11, "1.0"}),
            (std::vector<Group>{{11, "1.0"}, {21, "2.0"}, {31, "0.0"}, {100, "AcDbText"}, {73, "3"}}));
  // R12: 72 and 73 together before the second point.
  r = only(entity(text_at(m::HAlign::Right, m::VAlign::Middle)), 0);
  // Version 0 is R12, which has no subclass markers, so Right gives 72 2 and Middle gives 73 2,
  // both directly ahead of the second point.
  EXPECT_EQ(tail_from(r, {72, "2"}),
            (std::vector<Group>{{72, "2"}, {73, "2"}, {11, "1.0"}, {21, "2.0"}, {31, "0.0"}}));
}

TEST(DxfText, FitAndAlignedTextWithoutEndPoint) {
  m::Text t = text_at(m::HAlign::Fit, m::VAlign::Baseline);
  t.position = {1, 1, 0};
  // Fit needs an end point; with none set, the writer estimates its x from the character count and
  // the height.
  EXPECT_EQ(value_of(only(entity(t), 6), 11), "5.8");  // 1 + 4 * 2 * 0.6
  t.height = 0.5;
  // The same formula with the height lifted to 1: 1 + 4 * 1 * 0.6 = 3.4.
  EXPECT_EQ(value_of(only(entity(t), 6), 11), "3.4");  // height below 1 counts as 1
  t.value = "\xC3\xA9\xC3\xA9";                         // two characters, four bytes
  t.halign = m::HAlign::Aligned;
  // Aligned uses the same estimate and counts UTF-8 characters, not bytes: 1 + 2 * 1 * 0.6 = 2.2,
  // where four bytes would have given 3.4.
  EXPECT_EQ(value_of(only(entity(t), 6), 11), "2.2");
  t.end_point = m::Point3{9, 1, 0};
  // An explicit end point replaces the estimate and is written as given.
  EXPECT_EQ(value_of(only(entity(t), 6), 11), "9.0");
}

TEST(DxfText, TextInAnOcsAndItsOptionalGroups) {
  m::Text t = text_at(m::HAlign::Center, m::VAlign::Baseline);
  t.normal = {0, 0, -1};
  t.rotation = 1.5707963267948966;
  t.width_factor = 0.8;
  t.oblique = std::nan("");
  // The normal (0, 0, -1) mirrors x, so the insertion point (1, 2, 0) becomes -1.0 in the entity's
  // own coordinates, and so does the centred second point, which equals it.
  auto r = only(entity(t), 6);
  EXPECT_EQ(value_of(r, 10), "-1.0");
  EXPECT_EQ(value_of(r, 11), "-1.0");
  // Rotation is held in radians and written in degrees: pi/2 gives 90.0.
  EXPECT_EQ(value_of(r, 50), "90.0");
  EXPECT_EQ(value_of(r, 41), "0.8");
  // A NaN oblique angle is written as 0.0 rather than left out.
  EXPECT_EQ(value_of(r, 51), "0.0");
  EXPECT_EQ(value_of(r, 230), "-1.0");
  // A style is written only when registered; a blank one never is.
  t.style = "Notes";
  EXPECT_EQ(value_of(only(entity(t), 6), 7), "Notes");
  t.style = "   ";
  // A name of only spaces counts as blank, so no group 7 is written.
  EXPECT_FALSE(has_code(only(entity(t), 6), 7));
}

TEST(DxfText, MTextChunksBreaksRotationAndSpacing) {
  m::MText t;
  t.height = 2.5;
  t.value = std::string(600, 'x');
  // 600 characters do not fit one group. The writer splits them into 250-character groups 3 and
  // puts the rest in the closing group 1.
  auto r = only(entity(t), 6);
  std::vector<std::pair<int, std::size_t>> pieces;
  for (const auto& g : r) {
    if (g.code == 3 || g.code == 1) pieces.emplace_back(g.code, g.value.size());
  }
  // 600 = 250 + 250 + 100, and the code order 3, 3, 1 is part of what is checked.
  EXPECT_EQ(pieces, (std::vector<std::pair<int, std::size_t>>{{3, 250}, {3, 250}, {1, 100}}));
  // With nothing set, attachment 71 and drawing direction 72 are both 1, and neither the direction
  // vector 11 nor the spacing factor 44 appears.
  EXPECT_EQ(value_of(r, 71), "1");
  EXPECT_EQ(value_of(r, 72), "1");
  EXPECT_FALSE(has_code(r, 11));
  EXPECT_FALSE(has_code(r, 44));

  // Both CRLF and a bare LF become the paragraph break \P, so "a\r\nb\nc" yields three paragraphs.
  t.value = "a\r\nb\nc";
  t.rotation = 1.5707963267948966;
  t.line_spacing = 1.5;
  t.attachment = m::Attachment::BottomRight;
  r = only(entity(t), 6);
  EXPECT_EQ(value_of(r, 1), "a\\Pb\\Pc");
  // BottomRight is written as attachment 9.
  EXPECT_EQ(value_of(r, 71), "9");
  // The rotation is written as a direction vector (cos, sin). In doubles, cos(pi/2) is
  // 6.123233995736766e-17 rather than 0. Groups 73 1 and 44 1.5 follow the vector.
  EXPECT_EQ(tail_from(r, {11, "6.123233995736766e-17"}),
            (std::vector<Group>{{11, "6.123233995736766e-17"}, {21, "1.0"}, {31, "0.0"}, {73, "1"}, {44, "1.5"}}));
  // With value cleared, the writer falls back to plain and applies the same line-break conversion.
  t.value.clear();
  t.plain = "p\r\nq";
  EXPECT_EQ(value_of(only(entity(t), 6), 1), "p\\Pq");
  // A NaN spacing factor leaves group 44 out instead of writing NaN.
  t.line_spacing = std::nan("");
  EXPECT_FALSE(has_code(only(entity(t), 6), 44));
}

TEST(DxfText, MTextInR12IsOneTextPerLine) {
  m::MText t;
  t.position = {0, 10, 0};
  t.height = 3;
  t.plain = "one\ntwo";
  t.attachment = m::Attachment::BottomCenter;
  // R12 has no MTEXT, so each line of the text becomes its own TEXT record.
  const auto recs = entity_records(doc_with({entity(t)}), 0);
  ASSERT_EQ(recs.size(), 2u);
  // BottomCenter maps to horizontal 1 and vertical 1, with the second point equal to the first
  // line's insertion point (0, 10, 0). R12 records carry no handle or subclass markers.
  EXPECT_EQ(recs[0], (std::vector<Group>{{0, "TEXT"}, {8, "0"}, {10, "0.0"}, {20, "10.0"}, {30, "0.0"}, {40, "3.0"},
                                         {1, "one"}, {72, "1"}, {73, "1"}, {11, "0.0"}, {21, "10.0"}, {31, "0.0"}}));
  // The second line sits below the first: its y falls from 10.0 to 5.0 at height 3.
  EXPECT_EQ(value_of(recs[1], 20), "5.0");
  EXPECT_EQ(value_of(recs[1], 1), "two");
  // Without a plain text the formatting codes are removed.
  t.plain.clear();
  // The font switch and the braces are dropped, and \P still splits the lines.
  t.value = "{\\fArial|b1;Hello}\\PWorld";
  const auto r2 = entity_records(doc_with({entity(t)}), 0);
  ASSERT_EQ(r2.size(), 2u);
  EXPECT_EQ(value_of(r2[0], 1), "Hello");
  EXPECT_EQ(value_of(r2[1], 1), "World");
  // Extended data follow the last TEXT only.
  m::Entity e = entity(t);
  // Extended data is a list of [code, value] pairs under a dxf.xdata.<app> property.
  e.props.set("dxf.xdata.APP", m::Value::list({m::Value::list({m::Value::integer(1000), m::Value::text("x")})}));
  const auto r3 = entity_records(doc_with({e}), 0);
  // The xdata lands only on the last of the split TEXT records.
  EXPECT_FALSE(has_code(r3[0], 1001));
  EXPECT_EQ(value_of(r3[1], 1001), "APP");
}

// Adds an empty block, named "Door" by default, to a one-model document so that inserts have
// something to name.
m::Document with_block(std::vector<m::Entity> entities, std::string block = "Door") {
  m::Document doc = doc_with(std::move(entities));
  m::Block b;
  b.name = std::move(block);
  doc.blocks.push_back(std::move(b));
  return doc;
}

TEST(DxfText, InsertsWithAttributes) {
  m::Insert ins;
  // The lookup ignores case, and group 2 below is written with the block's own spelling "Door".
  ins.block = "DOOR";  // found without regard to case
  ins.position = {1, 2, 3};
  m::Entity e = entity(ins);
  e.layer = "Doors";
  e.color = m::Color::aci(3);
  m::Attribute a;
  a.tag = "NUM";
  a.value = m::Value::integer(7);
  e.attributes.push_back(a);
  a.tag = "FLAG";
  a.value = m::Value::boolean(true);
  a.invisible = true;
  a.position = m::Point3{5, 5, 0};
  e.attributes.push_back(a);
  // The third attribute reuses a, so it keeps invisible and the position (5, 5, 0); only its tag
  // and value change.
  a.tag = "NONE";
  a.value = m::Value::null();
  e.attributes.push_back(a);
  e.props.set("dxf.xdata.APP", m::Value::list({m::Value::list({m::Value::integer(1000), m::Value::text("x")})}));
  // The whole file is parsed so that the ATTRIB and SEQEND records following the INSERT are
  // counted: INSERT, three ATTRIB, SEQEND.
  const auto recs = records(section(parse_groups(write_text(with_block({e}), 6)), "ENTITIES"));
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(value_of(recs[0], 0), "INSERT");
  // 66 1 marks that attribute records follow the insert.
  EXPECT_EQ(value_of(recs[0], 66), "1");
  EXPECT_EQ(value_of(recs[0], 2), "Door");
  EXPECT_EQ(recs[0].back(), (Group{1000, "x"}));  // extended data before the attributes
  const std::string h = value_of(recs[0], 5);
  std::vector<std::string> values, tags, flags;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(value_of(recs[i], 0), "ATTRIB");
    // Each ATTRIB is owned by the INSERT's handle and takes the insert's layer and colour, with
    // the default height 2.5.
    EXPECT_EQ(value_of(recs[i], 330), h);
    EXPECT_EQ(value_of(recs[i], 8), "Doors");
    EXPECT_EQ(value_of(recs[i], 62), "3");
    EXPECT_EQ(value_of(recs[i], 40), "2.5");
    values.push_back(value_of(recs[i], 1));
    tags.push_back(value_of(recs[i], 2));
    flags.push_back(value_of(recs[i], 70));
  }
  // Integer 7 prints as "7", true as "1", and null as an empty value.
  EXPECT_EQ(values, (std::vector<std::string>{"7", "1", ""}));
  EXPECT_EQ(tags, (std::vector<std::string>{"NUM", "FLAG", "NONE"}));
  // Flag 1 is invisible. NONE shows 1 because it still carries invisible from FLAG.
  EXPECT_EQ(flags, (std::vector<std::string>{"0", "1", "1"}));
  // The first attribute has no position of its own and takes the insert's x of 1. The second uses
  // its own (5, 5, 0).
  EXPECT_EQ(value_of(recs[1], 10), "1.0");
  EXPECT_EQ(value_of(recs[2], 10), "5.0");
  EXPECT_EQ(value_of(recs[4], 0), "SEQEND");
  // SEQEND closes the attribute list and is owned by the insert as well.
  EXPECT_EQ(value_of(recs[4], 330), h);
  // Handles in order: INSERT, each ATTRIB, SEQEND.
  EXPECT_EQ(std::stoull(value_of(recs[4], 5), nullptr, 16), std::stoull(h, nullptr, 16) + 4);
}

TEST(DxfText, InsertArraysAndUndefinedBlocks) {
  m::Insert ins;
  ins.block = "Door";
  ins.columns = 3;
  auto r = records(section(parse_groups(write_text(with_block({entity(ins)}), 6)), "ENTITIES"))[0];
  // An array of 3 columns writes the column count 70, the row count 71 as 1 and the column spacing
  // 44 as 0.0.
  EXPECT_EQ(value_of(r, 70), "3");
  EXPECT_EQ(value_of(r, 71), "1");
  EXPECT_EQ(value_of(r, 44), "0.0");
  ins.columns = 1;
  r = records(section(parse_groups(write_text(with_block({entity(ins)}), 6)), "ENTITIES"))[0];
  // A single column writes none of the array groups.
  EXPECT_FALSE(has_code(r, 70));
  EXPECT_FALSE(has_code(r, 44));

  // Counts go to 16-bit groups: 32767 is written, one more skips the insert.
  struct Count {
    std::uint32_t columns, rows;
    bool written;
  };
  // 32767 is the largest signed 16-bit count. 32768 columns or 70000 rows drop the whole insert
  // and give exactly one warning.
  for (const Count c : {Count{32767, 2, true}, Count{32768, 2, false}, Count{2, 70000, false}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    ins.block = "Door";
    ins.columns = c.columns;
    ins.rows = c.rows;
    std::vector<m::Warning> w;
    const auto recs = records(section(parse_groups(write_text(with_block({entity(ins)}), 6, &w)), "ENTITIES"));
    if (c.written) {
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(value_of(recs[0], 70), std::to_string(c.columns));
      EXPECT_TRUE(w.empty());
    } else {
      EXPECT_TRUE(recs.empty());
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].message, "INSERT: more than 32767 columns or rows");
    }
  }
  ins.rows = 1;
  ins.columns = 1;

  // "*Model_Space" is defined as a block here, yet it is still reported as undefined, just like
  // the unknown "Window".
  for (const std::string name : {"Window", "*Model_Space"}) {
    SCOPED_TRACE(name);
    ins.block = name;
    m::Entity e = entity(ins);
    // The attached attribute must not leave a stray ATTRIB or SEQEND once its insert is dropped.
    e.attributes.push_back(m::Attribute{});
    std::vector<m::Warning> w;
    EXPECT_TRUE(records(section(parse_groups(write_text(with_block({e}, "*Model_Space"), 6, &w)), "ENTITIES")).empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "INSERT: block `" + name + "` is not defined");
  }
}

TEST(DxfText, AttributeDefinitions) {
  // An attribute definition arrives as an Unknown entity. Its type name selects the ATTDEF writer,
  // and its props carry the fields.
  m::Entity ad = entity(m::Unknown{"dxf.ATTDEF"});
  ad.props.set("dxf.attdef.tag", m::Value::text("NUM"));
  auto r = only(ad, 6);
  // Unset fields take defaults: the origin, height 2.5, empty default and prompt, and flags 0.
  EXPECT_EQ(tail_from(r, {100, "AcDbText"}),
            (std::vector<Group>{{100, "AcDbText"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {40, "2.5"}, {1, ""},
                                {100, "AcDbAttributeDefinition"}, {3, ""}, {2, "NUM"}, {70, "0"}}));
  // R12 writes the same fields without handle, owner or subclass markers.
  r = only(ad, 0);
  EXPECT_EQ(r, (std::vector<Group>{{0, "ATTDEF"}, {8, "0"}, {10, "0.0"}, {20, "0.0"}, {30, "0.0"}, {40, "2.5"},
                                   {1, ""}, {3, ""}, {2, "NUM"}, {70, "0"}}));
  // The position accepts a list that mixes integers and reals; integer 4 for the height is written
  // as 4.0.
  ad.props.set("dxf.attdef.position", m::Value::list({m::Value::integer(1), m::Value::real(2.5), m::Value::integer(3)}));
  ad.props.set("dxf.attdef.height", m::Value::integer(4));
  ad.props.set("dxf.attdef.default", m::Value::text("1"));
  // A style name not found in the style table is left out.
  ad.props.set("dxf.attdef.style", m::Value::text("Missing"));
  ad.props.set("dxf.attdef.prompt", m::Value::text("Number?"));
  ad.props.set("dxf.attdef.flags", m::Value::integer(8));
  r = only(ad, 6);
  EXPECT_EQ(value_of(r, 20), "2.5");
  EXPECT_EQ(value_of(r, 40), "4.0");
  EXPECT_EQ(value_of(r, 1), "1");
  EXPECT_FALSE(has_code(r, 7));  // looked up, never registered
  EXPECT_EQ(value_of(r, 3), "Number?");
  EXPECT_EQ(value_of(r, 70), "8");
  // Style lookup ignores case and writes the table's spelling "Standard".
  ad.props.set("dxf.attdef.style", m::Value::text("standard"));
  EXPECT_EQ(value_of(only(ad, 6), 7), "Standard");

  // A tag that is not text leaves the record with no writer: nothing is written and one warning is
  // given.
  ad.props.set("dxf.attdef.tag", m::Value::integer(3));
  std::vector<m::Warning> w;
  EXPECT_TRUE(entity_records(doc_with({ad}), 6, &w).empty());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].message, "dxf.ATTDEF: no DXF writer for this record");
}

// Attribute definitions as the DXF reader and as the DWG mapping keep them
// write the same ATTDEF in every version; a block holding one is flagged.
TEST(DxfText, AttributeDefinitionsOfEitherReader) {
  // The property names under which each reader keeps the same ATTDEF fields.
  struct Source {
    const char* type_name;
    const char* tag;
    const char* prompt;
    const char* default_value;
    const char* position;
    const char* height;
    const char* flags;
  };
  const Source sources[] = {
      {"dxf.ATTDEF", "dxf.attdef.tag", "dxf.attdef.prompt", "dxf.attdef.default", "dxf.attdef.position",
       "dxf.attdef.height", "dxf.attdef.flags"},
      {"dwg.ATTDEF", "dwg.tag", "dwg.prompt", "dwg.default", "dwg.insertion_point", "dwg.height", "dwg.flags"},
  };
  for (const Source& src : sources) {
    m::Entity ad = entity(m::Unknown{src.type_name});
    ad.props.set(src.tag, m::Value::text("ROOM"));
    ad.props.set(src.prompt, m::Value::text("Room number?"));
    ad.props.set(src.default_value, m::Value::text("101"));
    ad.props.set(src.position, m::Value::list({m::Value::real(1.5), m::Value::real(-2.0), m::Value::real(0.0)}));
    ad.props.set(src.height, m::Value::real(0.25));
    ad.props.set(src.flags, m::Value::integer(9));
    // Versions 0, 1 and 6 are R12, R2000 and R2018.
    for (const std::uint8_t version : {0, 1, 6}) {
      SCOPED_TRACE(std::string(src.type_name) + " in version " + std::to_string(version));
      std::vector<Group> want = {{10, "1.5"}, {20, "-2.0"}, {30, "0.0"}, {40, "0.25"}, {1, "101"}};
      // The AcDbAttributeDefinition marker exists from R13 on, so R12 leaves it out.
      if (version != 0) want.push_back({100, "AcDbAttributeDefinition"});
      want.insert(want.end(), {{3, "Room number?"}, {2, "ROOM"}, {70, "9"}});
      EXPECT_EQ(tail_from(only(ad, version), {10, "1.5"}), want);

      m::Document doc;
      m::Block b;
      b.name = "Tagged";
      b.entities.push_back(ad);
      doc.blocks.push_back(std::move(b));
      // The block holding the ATTDEF is the last BLOCK record in each of these versions.
      const auto blocks = records_of(section(parse_groups(write_text(doc, version)), "BLOCKS"), "BLOCK");
      ASSERT_FALSE(blocks.empty());
      // In DXF, block flag 2 marks a block that holds attribute definitions.
      EXPECT_EQ(value_of(blocks.back(), 70), "2");
    }
    // Without a text tag the definition has no writer.
    ad.props.set(src.tag, m::Value::integer(1));
    std::vector<m::Warning> w;
    EXPECT_TRUE(entity_records(doc_with({ad}), 6, &w).empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, std::string(src.type_name) + ": no DXF writer for this record");
  }
}

TEST(DxfText, ExtendedData) {
  m::Entity e = entity(m::Point{});
  // Left out of the output are the 1070 holding a real, the nested 1001, the bare text "y", the
  // 1004 holding text and code 999. The rest keep their order.
  e.props.set("dxf.xdata.MYAPP",
              m::Value::list({m::Value::list({m::Value::integer(1000), m::Value::text("a")}),
                              m::Value::list({m::Value::integer(1040), m::Value::integer(2)}),
                              m::Value::list({m::Value::integer(1070), m::Value::real(2.5)}),
                              m::Value::list({m::Value::integer(1001), m::Value::text("x")}),
                              m::Value::text("y"),
                              m::Value::list({m::Value::integer(1010), m::Value::real(1.5)}),
                              m::Value::list({m::Value::integer(1071), m::Value::integer(-5)}),
                              m::Value::list({m::Value::integer(1004), m::Value::bytes({0xAB, 0x01})}),
                              m::Value::list({m::Value::integer(1004), m::Value::text("AB")}),
                              m::Value::list({m::Value::integer(1005), m::Value::real(0.5)}),
                              m::Value::list({m::Value::integer(999), m::Value::text("no")})}));
  e.props.set("dxf.xdata.ACAD", m::Value::text("not a list"));
  // The "/" in the app name becomes "_", and an empty list still writes its 1001 group.
  e.props.set("dxf.xdata.A/B", m::Value::list({}));
  auto r = only(e, 6);
  // A_B comes before MYAPP. 1040 with integer 2 prints as 2.0, and the 1004 bytes print as hex
  // AB01.
  EXPECT_EQ(tail_from(r, {1001, "A_B"}),
            (std::vector<Group>{{1001, "A_B"}, {1001, "MYAPP"}, {1000, "a"}, {1040, "2.0"}, {1010, "1.5"},
                                {1071, "-5"}, {1004, "AB01"}, {1005, "0.5"}}));
  const auto appids = records_of(section(parse_groups(write_text(doc_with({e}), 6)), "TABLES"), "APPID");
  std::vector<std::string> names;
  for (const auto& a : appids) names.push_back(value_of(a, 2));
  // The APPID table lists ACAD, A_B and MYAPP, in that order.
  EXPECT_EQ(names, (std::vector<std::string>{"ACAD", "A_B", "MYAPP"}));

  // Group membership, unless the entity supplies VELMOX_GROUP itself.
  m::Group g;
  // Children of a named group get a VELMOX_GROUP 1000 holding the group's name. A child that
  // already carries VELMOX_GROUP keeps its own value.
  g.name = "Walls";
  g.children.push_back(entity(m::Point{}));
  m::Entity own = entity(m::Point{});
  own.props.set("dxf.xdata.VELMOX_GROUP", m::Value::list({m::Value::list({m::Value::integer(1000), m::Value::text("Mine")})}));
  g.children.push_back(own);
  // The group itself writes no record; only its two children appear.
  const auto recs = entity_records(doc_with({entity(std::move(g))}), 6);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(tail_from(recs[0], {1001, "VELMOX_GROUP"}), (std::vector<Group>{{1001, "VELMOX_GROUP"}, {1000, "Walls"}}));
  EXPECT_EQ(tail_from(recs[1], {1001, "VELMOX_GROUP"}), (std::vector<Group>{{1001, "VELMOX_GROUP"}, {1000, "Mine"}}));
}

}  // namespace
