// Dimensions, multi-line text, leaders and tolerances decoded from
// bit-built objects.
#include <gtest/gtest.h>

#include "decoder_fixture.h"

namespace velmox_dwg::testing {
namespace {

using namespace object;
using native::entities::MText;

// --- dimensions -------------------------------------------------------------------

void dimension_head(ObjectBits& o) {
  const auto v = o.version;
  // The class version byte is written only for R2010 and later, so the test can check that
  // class_version is present exactly from R2010.
  if (v >= kR2010) o.data.rc(1);
  // The text midpoint (5, 6) and the flags byte 0x20 sit here, between the leading 3BD and the
  // user text. CommonDataByVersion checks both.
  o.data.bd3(0, 0, 1).rd2(5, 6).bd(0).rc(0x20);
  o.text("<>");
  o.data.bd(0).bd(0).bd3(1, 1, 1).bd(0);
  // From R2000 two BS and two BD follow the fixed head; attachment and actual_measurement must be
  // absent for R14.
  if (v >= kR2000) o.data.bs(5).bs(1).bd(1).bd(12.5);
  // Of these three R2007+ bits the decoder reports only the last two as flip_arrows, which gives
  // {true, false}.
  if (v >= kR2007) o.data.b(true).b(true).b(false);
  // The 2RD (7, 8) closes the common head and becomes insertion_point.
  o.data.rd2(7, 8);
}

// Builds a linear dimension for each version from R14 to R2010, so every version gate in
// dimension_head is exercised in both directions.
TEST(Dimension, CommonDataByVersion) {
  for (std::uint8_t v : {kR14, kR2000, kR2007, kR2010}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    dimension_head(o);
    // The linear tail has three 3BD points, stored in order as point_13, point_14 and
    // definition_point. Two BD follow: extension line rotation 0 and dimension rotation 0.5.
    o.data.bd3(1, 0, 0).bd3(2, 0, 0).bd3(3, 0, 0).bd(0).bd(0.5);
    // The dimstyle handle is 0x27. The block handle is 0, and the decoder turns it into an absent
    // block (see the last assertion).
    o.handle(0x27).handle(0);
    auto r = o.run(annotation::dim_linear);
    const auto& d = payload<native::Dimension>(r);
    // dim_type is 21 because the linear decoder was chosen; no type code is written into the
    // record.
    EXPECT_EQ(d.dim_type, 21);
    EXPECT_EQ(d.class_version.has_value(), v >= kR2010);
    EXPECT_EQ(d.text_midpoint, (native::Xy{5, 6}));
    EXPECT_EQ(d.flags, 0x20);
    EXPECT_EQ(d.user_text, "<>");
    EXPECT_EQ(d.attachment.has_value(), v >= kR2000);
    EXPECT_EQ(d.actual_measurement.has_value(), v >= kR2000);
    EXPECT_EQ(d.flip_arrows.has_value(), v >= kR2007);
    if (v >= kR2007) {
      EXPECT_EQ(*d.flip_arrows, (std::pair<bool, bool>{true, false}));
    }
    EXPECT_EQ(d.insertion_point, (native::Xy{7, 8}));
    EXPECT_EQ(d.point_13, (native::Xyz{1, 0, 0}));
    EXPECT_EQ(d.point_14, (native::Xyz{2, 0, 0}));
    EXPECT_EQ(d.definition_point, (native::Xyz{3, 0, 0}));
    EXPECT_EQ(d.ext_line_rotation, 0.0);
    EXPECT_EQ(d.dim_rotation, 0.5);
    EXPECT_EQ(d.dimstyle, 0x27u);
    EXPECT_FALSE(d.block.has_value());
    // Every written bit must be consumed. Any field order or version gate that differs from the
    // writer leaves bits unread and fails here.
    EXPECT_TRUE(o.reads_exactly());
  }
}

// Describes the tail that each dimension type adds after the common head, in writing order:
// optional 2RD, then the 3BD points, then the BD values, then an optional RC.
struct DimCase {
  const char* name;
  Decoder decoder;
  // The dim_type the decoder is expected to report.
  std::uint16_t type;
  int points3;   // 3BD points after the head
  bool point16;  // a 2RD point first
  int doubles;   // BD after the points
  // One RC written after the BD values, as the ordinate type needs.
  bool ordinate_flags;
};

// Written at R2000 only. The x coordinate of the i-th 3BD point is 10 + i, so each assertion can
// tell which written point landed in which field.
TEST(Dimension, TypeSpecificFields) {
  const DimCase cases[] = {
      {"ordinate", annotation::dim_ordinate, 20, 3, false, 0, true},
      {"aligned", annotation::dim_aligned, 22, 3, false, 1, false},
      {"angular 3pt", annotation::dim_angular_3pt, 23, 4, false, 0, false},
      {"angular 2ln", annotation::dim_angular_2line, 24, 4, true, 0, false},
      {"radius", annotation::dim_radius, 25, 2, false, 1, false},
      {"diameter", annotation::dim_diameter, 26, 2, false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectBits o(kR2000);
    dimension_head(o);
    // For the two-line angular type the 2RD comes before all 3BD points.
    if (c.point16) o.data.rd2(16, 16);
    for (int i = 0; i < c.points3; ++i) o.data.bd3(10 + i, 0, 0);
    for (int i = 0; i < c.doubles; ++i) o.data.bd(0.25);
    if (c.ordinate_flags) o.data.rc(1);
    // A non-zero block handle 0x28 makes block present for every type, unlike the null handle in
    // CommonDataByVersion.
    o.handle(0x27).handle(0x28);
    auto r = o.run(c.decoder);
    const auto& d = payload<native::Dimension>(r);
    EXPECT_EQ(d.dim_type, c.type);
    EXPECT_EQ(d.block, 0x28u);
    EXPECT_TRUE(o.reads_exactly());
    switch (c.type) {
      // Ordinate: the first point (x 10) is the definition point and the third (x 12) is point_14.
      // The trailing byte is the ordinate flag.
      case 20:
        EXPECT_EQ(d.definition_point, (native::Xyz{10, 0, 0}));
        EXPECT_EQ(d.point_14, (native::Xyz{12, 0, 0}));
        EXPECT_EQ(d.ordinate_flags, 1);
        break;
      // Aligned: the third point is the definition point. Its single BD is the extension line
      // rotation, and only the linear type carries dim_rotation.
      case 22:
        EXPECT_EQ(d.definition_point, (native::Xyz{12, 0, 0}));
        EXPECT_EQ(d.ext_line_rotation, 0.25);
        EXPECT_FALSE(d.dim_rotation.has_value());
        break;
      // Three-point angular: the first of four points is the definition point and the fourth (x
      // 13) is point_15.
      case 23:
        EXPECT_EQ(d.definition_point, (native::Xyz{10, 0, 0}));
        EXPECT_EQ(d.point_15, (native::Xyz{13, 0, 0}));
        break;
      case 24:
        // point 16 first, the definition point last.
        EXPECT_EQ(d.point_16, (native::Xy{16, 16}));
        // The first 3BD (x 10) is point_13 and the fourth (x 13) is the definition point.
        EXPECT_EQ(d.point_13, (native::Xyz{10, 0, 0}));
        EXPECT_EQ(d.definition_point, (native::Xyz{13, 0, 0}));
        break;
      // Radius and diameter: two points, the definition point then point_15. The one BD is
      // leader_length, and neither type has point_13 or point_14.
      default:
        EXPECT_EQ(d.definition_point, (native::Xyz{10, 0, 0}));
        EXPECT_EQ(d.point_15, (native::Xyz{11, 0, 0}));
        EXPECT_EQ(d.leader_length, 0.25);
        EXPECT_FALSE(d.point_13.has_value());
        EXPECT_FALSE(d.point_14.has_value());
        break;
    }
  }
}

// A BD with the unused code 11 fails a dimension wherever it stands, before
// the text, after it or among the fields of the type, also where the
// record is whole and longer than the field: the k-th BD of the record is
// written with that code, for every k.
TEST(Dimension, UnusedBdCodeFailsWhereverItIs) {
  // Same table as TypeSpecificFields plus the linear type, whose tail ends with two BD (extension
  // line and dimension rotation).
  const DimCase cases[] = {
      {"ordinate", annotation::dim_ordinate, 20, 3, false, 0, true},
      {"linear", annotation::dim_linear, 21, 3, false, 2, false},
      {"aligned", annotation::dim_aligned, 22, 3, false, 1, false},
      {"angular 3pt", annotation::dim_angular_3pt, 23, 4, false, 0, false},
      {"angular 2ln", annotation::dim_angular_2line, 24, 4, true, 0, false},
      {"radius", annotation::dim_radius, 25, 2, false, 1, false},
      {"diameter", annotation::dim_diameter, 26, 2, false, 1, false},
  };
  // kR2007 is left out of the loop, but its three-bit gate is still taken for kR2010.
  for (std::uint8_t v : {kR14, kR2000, kR2010}) {
    for (const auto& c : cases) {
      // k has no upper bound; the loop ends at the break below once the record has no k-th BD.
      for (int k = 0;; ++k) {
        SCOPED_TRACE(std::string(version_name(v)) + " " + c.name + " BD " + std::to_string(k));
        ObjectBits o(v);
        // Counts the BD written so far. The lambda writes the k-th one as the two bits 11 with no
        // payload and every other one as a normal BD.
        int at = 0;
        auto bd = [&](double x) {
          if (at++ == k) {
            o.data.bits(3, 2);
          } else {
            o.data.bd(x);
          }
        };
        // The comma operator sequences its operands, so x, y and z keep their order; function
        // arguments would not guarantee that.
        auto bd3 = [&](double x, double y, double z) { bd(x), bd(y), bd(z); };
        // The next lines rebuild dimension_head field for field with every BD routed through the
        // lambda. They must stay in step with dimension_head.
        if (v >= kR2010) o.data.rc(1);
        bd3(0, 0, 1);
        o.data.rd2(5, 6);
        bd(0);
        o.data.rc(0x20);
        o.text("<>");
        bd(0), bd(0), bd3(1, 1, 1), bd(0);
        // The BS fields go straight to the writer; only the two BD count towards k.
        if (v >= kR2000) o.data.bs(5).bs(1), bd(1), bd(12.5);
        if (v >= kR2007) o.data.b(true).b(true).b(false);
        o.data.rd2(7, 8);
        if (c.point16) o.data.rd2(16, 16);
        for (int i = 0; i < c.points3; ++i) bd3(10 + i, 0, 0);
        for (int i = 0; i < c.doubles; ++i) bd(0.25);
        if (c.ordinate_flags) o.data.rc(1);
        // at <= k means fewer than k + 1 BD were written, so no bad code was placed and every
        // position of this record has already been tried.
        if (at <= k) break;  // the record holds fewer BD
        // The padding makes the record longer than any field it could hold, so the failure must
        // come from the code itself and not from running out of data.
        for (int i = 0; i < 40; ++i) o.data.bd(1);  // more than the rest of any record
        o.handle(0x27).handle(0x28);
        auto r = o.run(c.decoder);
        EXPECT_TRUE(failure(r).ends_with("BD with unused code 11")) << failure(r);
      }
    }
  }
}

// --- multi-line text ---------------------------------------------------------------------

void mtext_head(ObjectBits& o) {
  // Writes the multi-line text fields shared by the MText tests. A 3BD point, two 3BD vectors and
  // the rectangle width 100 come first. The rectangle height appears only from R2007, then text
  // height, attachment, drawing direction and the two extents.
  o.data.bd3(1, 2, 0).bd3(0, 0, 1).bd3(1, 0, 0).bd(100);
  if (o.version >= kR2007) o.data.bd(50);
  o.data.bd(2.5).bs(1).bs(5).bd(10).bd(90);
  o.text("\\Ptext");
  // The style handle 0x11 is expected as style.
  o.handle(0x11);
  // The R2000+ BS, BD and bit give line_spacing_style its value; for R14 it must stay absent.
  if (o.version >= kR2000) o.data.bs(1).bd(1).b(false);
}

TEST(MText, FieldsByVersion) {
  for (std::uint8_t v : {kR14, kR2000, kR2004, kR2007}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    mtext_head(o);
    // From R2004 a background-flags BL follows. A value of 0 makes the decoder read no background
    // fields, so background_color stays empty.
    if (v >= kR2004) o.data.bl(0);
    auto r = o.run(annotation::mtext);
    const auto& m = payload<MText>(r);
    EXPECT_EQ(m.insertion_point, (native::Xyz{1, 2, 0}));
    EXPECT_EQ(m.x_axis_direction, (native::Xyz{1, 0, 0}));
    EXPECT_EQ(m.rect_width, 100);
    EXPECT_EQ(m.rect_height, v >= kR2007 ? std::optional<double>(50) : std::nullopt);
    EXPECT_EQ(m.text_height, 2.5);
    EXPECT_EQ(m.attachment, 1);
    EXPECT_EQ(m.drawing_direction, 5);
    EXPECT_EQ(m.extents_height, 10);
    EXPECT_EQ(m.extents_width, 90);
    EXPECT_EQ(m.text, "\\Ptext");
    EXPECT_EQ(m.style, 0x11u);
    EXPECT_EQ(m.line_spacing_style.has_value(), v >= kR2000);
    EXPECT_EQ(m.background_flags.has_value(), v >= kR2004);
    EXPECT_FALSE(m.background_color.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
}

// The same flags value 16 is written for R2004 and R2018. Only R2018 reads the background fields
// after it, so at R2004 reads_exactly shows nothing more is taken.
TEST(MText, BackgroundFlag16OnlyCountsForR2018) {
  for (std::uint8_t v : {kR2004, kR2018}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    mtext_head(o);
    o.data.bl(16);
    if (v >= kR2018) {
      // Scale 1.5, then the fill colour fields and the transparency BL that the R2018 decoder
      // reads when flag 16 is set.
      o.data.bd(1.5).bs(0).bl(0xC3000001).rc(0).bl(0);
      o.data.b(false);  // annotative
    }
    auto r = o.run(annotation::mtext);
    const auto& m = payload<MText>(r);
    EXPECT_EQ(m.background_scale.has_value(), v >= kR2018);
    EXPECT_EQ(m.background_color.has_value(), v >= kR2018);
    EXPECT_EQ(m.background_transparency.has_value(), v >= kR2018);
    EXPECT_TRUE(o.reads_exactly());
  }
}

// The R2018 non-annotative tail up to and with the column type.
void r2018_frame(ObjectBits& o, std::uint16_t column_type) {
  // The bit is inverted: true here makes the decoder report annotative as false and go on with the
  // column data.
  o.data.b(true);  // not annotative
  o.data.bs(4).b(false);
  o.handle(0x99);
  // The column type BS comes last. Its value decides whether column data follows (see
  // R2018Columns).
  o.data.bl(1).bd3(1, 0, 0).bd3(1, 2, 0).bd(1).bd(2).bd(3).bd(4).bs(column_type);
}

TEST(MText, R2018Columns) {
  struct Case {
    std::uint16_t column_type;
    bool auto_height;
    std::size_t heights;
  };
  // Type 0 has no column data. Type 1 has column data but no heights. Type 2 reads heights only
  // when auto height is off, taking the count from the BL (3).
  const Case cases[] = {{0, false, 0}, {1, false, 0}, {2, false, 3}, {2, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.column_type) + (c.auto_height ? " auto" : ""));
    ObjectBits o(kR2018);
    mtext_head(o);
    o.data.bl(0);
    r2018_frame(o, c.column_type);
    if (c.column_type != 0) {
      // The column count BL 3, two BD, the auto-height bit and one more bit; for type 2 without
      // auto height the count BL sets how many heights follow.
      o.data.bl(3).bd(30).bd(2).b(c.auto_height).b(false);
      // Heights 10, 11 and 12 are written only for the case that expects them, so reads_exactly
      // fails if the decoder reads heights in any other case.
      for (std::size_t i = 0; i < c.heights; ++i) o.data.bd(10 + i);
    }
    auto r = o.run(annotation::mtext);
    const auto& m = payload<MText>(r);
    EXPECT_EQ(m.annotative, false);
    EXPECT_EQ(m.column_type, c.column_type);
    EXPECT_EQ(m.column_heights.size(), c.heights);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(MText, R2018AnnotativeEndsAfterTheBit) {
  ObjectBits o(kR2018);
  mtext_head(o);
  // Background flags 0, then the inverted annotative bit as false. The decoder must stop here,
  // leaving column_type empty.
  o.data.bl(0).b(false);
  auto r = o.run(annotation::mtext);
  const auto& m = payload<MText>(r);
  EXPECT_EQ(m.annotative, true);
  EXPECT_FALSE(m.column_type.has_value());
  EXPECT_TRUE(o.reads_exactly());
}

// With attribute type 2 at R2018, the embedded multi-line text is decoded between the TEXT part
// and the tag.
TEST(Attrib, R2018MultiLineReadsTheEmbeddedTextBeforeTheTag) {
  ObjectBits o(kR2018);
  // TEXT part with every optional field left out.
  o.data.rc(0xFF).rd(0).rd(0);
  o.be(0, 0, 1).bt(0);
  o.data.rd(1);
  o.text("first line");
  o.handle(0x11);
  // A version byte 0, then the attribute type 2 that selects the multi-line layout.
  o.data.rc(0).rc(2);
  // Embedded common entity data (entity mode 2: no owner; no reactors; no
  // colour handle; linetype and plot style by layer).
  o.data.bb(2).bl(0).b(true).b(false);
  o.data.bs(0).bd(1).bb(0).bb(0).bb(0).rc(0).b(false).b(false).b(false).bs(0).rc(0);
  o.handle(0x10);  // layer of the embedded text
  mtext_head(o);
  o.data.bl(0).b(false);  // no background, annotative
  // A BS of 2 followed by exactly two raw bytes; reads_exactly shows the decoder takes both bytes.
  o.data.bs(2).raw({0xAB, 0xCD});
  o.handle(0x55);
  o.data.bs(7);
  o.text("TAG");
  // Field length BS, flags RC and lock-position bit, in the same order as the single-line R2018
  // attribute.
  o.data.bs(0).rc(0).b(false);
  auto r = o.run(entities::attrib);
  const auto& a = payload<native::Attrib>(r);
  EXPECT_EQ(a.attribute_type, 2);
  ASSERT_TRUE(a.mtext.has_value());
  EXPECT_EQ(a.mtext->text, "\\Ptext");
  EXPECT_EQ(a.tag, "TAG");
  EXPECT_TRUE(o.reads_exactly());
}

// --- leaders ----------------------------------------------------------------------------------

void leader_bits(ObjectBits& o, std::uint32_t points) {
  // Writes a leader with the given number of vertices. The endpoint projection appears only from
  // R14 on, the box sizes only up to R2007, and the extra R13/R14 fields only up to R14.
  const auto v = o.version;
  // The first BS (3) is the annotation type; the BL is the vertex count the decoder checks against
  // max_vertices.
  o.data.b(false).bs(3).bs(1).bl(points);
  // Vertex i is (i, i, 0), so the count alone decides how many 3BD follow.
  for (std::uint32_t i = 0; i < points; ++i) o.data.bd3(i, i, 0);
  // Four 3BD after the vertices; the fourth (0.5, 0, 0) is expected as block_offset.
  o.data.bd3(0, 0, 0).bd3(0, 0, 1).bd3(1, 0, 0).bd3(0.5, 0, 0);
  if (v >= kR14) o.data.bd3(9, 9, 0);
  if (v <= kR14) o.data.bd(0.09);
  if (v <= kR2007) o.data.bd(3).bd(4);
  // The two bits read as hookline_on_x_dir and arrowhead_on.
  o.data.b(true).b(true);
  if (v <= kR14) o.data.bs(0).bd(0.18).b(false).b(false).bs(0);
  o.data.bs(0).b(false).b(false);
  // The annotation handle 0x60 comes before the dimstyle handle 0x27.
  o.handle(0x60).handle(0x27);
}

TEST(Leader, FieldsByVersion) {
  for (std::uint8_t v : {kR13, kR14, kR2000, kR2007, kR2010}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    leader_bits(o, 3);
    auto r = o.run(annotation::leader);
    const auto& l = payload<native::Leader>(r);
    EXPECT_EQ(l.annotation_type, 3);
    EXPECT_EQ(l.points.size(), 3u);
    EXPECT_EQ(l.block_offset, (native::Xyz{0.5, 0, 0}));
    EXPECT_EQ(l.endpoint_projection.has_value(), v >= kR14);
    EXPECT_EQ(l.box_height.has_value(), v <= kR2007);
    EXPECT_EQ(l.box_width.has_value(), v <= kR2007);
    EXPECT_TRUE(l.hookline_on_x_dir);
    EXPECT_TRUE(l.arrowhead_on);
    EXPECT_EQ(l.annotation, 0x60u);
    EXPECT_EQ(l.dimstyle, 0x27u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

// With a vertex limit of 2, the count 3 must be refused with the limit message before any vertex
// is read.
TEST(Leader, PointCountChecked) {
  ObjectBits o(kR2000);
  o.max_vertices = 2;
  leader_bits(o, 3);
  auto r = o.run(annotation::leader);
  EXPECT_EQ(failure(r), "limit exceeded: 3 items in one object");
}

// --- tolerances ---------------------------------------------------------------------------------

TEST(Tolerance, R14SkipsThreeValues) {
  for (std::uint8_t v : {kR14, kR2000, kR2007}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    // R14 and earlier carry a BS and two BD before the point. The decoder has to consume them for
    // reads_exactly to hold, though no field reports them.
    if (v <= kR14) o.data.bs(1).bd(2).bd(3);
    o.data.bd3(1, 2, 3).bd3(1, 0, 0).bd3(0, 0, 1);
    // The text is compared as stored; the test expects no interpretation of its contents.
    o.text("{\\Fgdt;j}%%v0.1");
    o.handle(0x27);
    auto r = o.run(annotation::tolerance);
    const auto& t = payload<native::Tolerance>(r);
    EXPECT_EQ(t.insertion_point, (native::Xyz{1, 2, 3}));
    EXPECT_EQ(t.text, "{\\Fgdt;j}%%v0.1");
    EXPECT_EQ(t.dimstyle, 0x27u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

}  // namespace
}  // namespace velmox_dwg::testing
