// Lines, points, circles, arcs, light-weight polylines, text, attributes,
// blocks and inserts decoded from bit-built objects.
#include <gtest/gtest.h>

#include <functional>

#include "decoder_fixture.h"

namespace velmox_dwg::testing {
namespace {

using namespace object;

// --- lines ------------------------------------------------------------------------

TEST(Line, R2000DefaultsAndZeroZ) {
  {
    // z_zero: two RD and two DD only, both z 0; end x DD with prefix 00.
    ObjectBits o(kR2000);
    // With z_zero set, the start x is an RD and the end x a DD with default 5. Writing 5 against 5
    // takes the prefix 00 default, so the end is (5, 7, 0).
    o.data.b(true).rd(5).dd(5, 5).rd(6).dd(7, 6);
    // Compressed thickness 0 and the default extrusion (0, 0, 1), expected back as thickness 0.0
    // and extrusion (0, 0, 1).
    o.bt(0).be(0, 0, 1);
    auto r = o.run(entities::line);
    const auto& l = payload<native::Line>(r);
    EXPECT_EQ(l.start, (native::Xyz{5, 6, 0}));
    EXPECT_EQ(l.end, (native::Xyz{5, 7, 0}));
    EXPECT_EQ(l.thickness, 0.0);
    EXPECT_EQ(l.extrusion, (native::Xyz{0, 0, 1}));
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2000);
    // With z_zero clear, each coordinate is an RD start followed by a DD end that uses the start
    // as its default, for x, y and z in turn.
    o.data.b(false).rd(1).dd(4, 1).rd(2).dd(5, 2).rd(3).dd(6, 3);
    o.bt(2.5).be(0, 1, 0);
    auto r = o.run(entities::line);
    const auto& l = payload<native::Line>(r);
    EXPECT_EQ(l.start, (native::Xyz{1, 2, 3}));
    EXPECT_EQ(l.end, (native::Xyz{4, 5, 6}));
    EXPECT_EQ(l.thickness, 2.5);
    EXPECT_EQ(l.extrusion, (native::Xyz{0, 1, 0}));
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    // R14 lines are two plain 3BD points with no z_zero flag or DD.
    ObjectBits o(kR14);
    o.data.bd3(1, 2, 3).bd3(4, 5, 6);
    o.bt(0).be(0, 0, 1);
    auto r = o.run(entities::line);
    EXPECT_EQ(payload<native::Line>(r).end, (native::Xyz{4, 5, 6}));
    EXPECT_TRUE(o.reads_exactly());
  }
}

// For R14, R2000 and R2018 the thickness is written as 0 through bt. The test expects no double to
// be read for it, so the next BD must be the angle or the end of the record.
TEST(PointCircleArc, CompressedThicknessReadsNoDouble) {
  for (std::uint8_t v : {kR14, kR2000, kR2018}) {
    SCOPED_TRACE(version_name(v));
    {
      ObjectBits o(v);
      o.data.bd3(1, 2, 3);
      o.bt(0).be(0, 0, 1);
      o.data.bd(0.5);
      auto r = o.run(entities::point);
      const auto& p = payload<native::Point>(r);
      EXPECT_EQ(p.position, (native::Xyz{1, 2, 3}));
      EXPECT_EQ(p.x_axis_angle, 0.5);
      EXPECT_TRUE(o.reads_exactly());
    }
    {
      ObjectBits o(v);
      o.data.bd3(1, 2, 3).bd(4);
      // A non-default extrusion (0, 0, -1), expected back unchanged.
      o.bt(0).be(0, 0, -1);
      auto r = o.run(entities::circle);
      const auto& c = payload<native::Circle>(r);
      EXPECT_EQ(c.radius, 4);
      EXPECT_EQ(c.extrusion, (native::Xyz{0, 0, -1}));
      EXPECT_TRUE(o.reads_exactly());
    }
    {
      ObjectBits o(v);
      o.data.bd3(1, 2, 3).bd(4);
      o.bt(3).be(0, 0, 1);
      o.data.bd(0.25).bd(1.5);
      auto r = o.run(entities::arc);
      const auto& a = payload<native::Arc>(r);
      EXPECT_EQ(a.thickness, 3);
      EXPECT_EQ(a.start_angle, 0.25);
      EXPECT_EQ(a.end_angle, 1.5);
      EXPECT_TRUE(o.reads_exactly());
    }
  }
}

// A BD with the unused code 11 fails the record wherever it stands, also
// where the record is whole and longer than the field.
TEST(PointCircleArc, UnusedBdCodeFailsEveryBasicEntity) {
  // Each case writes a record only up to the field under test; the loop then appends the bad BD
  // and padding.
  struct Case {
    const char* name;
    object::Decoder decoder;
    std::function<void(BitWriter&)> fields;  // up to the bad BD
  };
  const Case cases[] = {
      {"line thickness", entities::line, [](BitWriter& w) { w.b(true).rd(1).dd(1, 1).rd(2).dd(2, 2).b(false); }},
      {"line extrusion", entities::line,
       [](BitWriter& w) { w.b(true).rd(1).dd(1, 1).rd(2).dd(2, 2).b(true).b(false).bd(0).bd(0); }},
      {"point position", entities::point, [](BitWriter&) {}},
      {"point angle", entities::point, [](BitWriter& w) { w.bd3(1, 2, 3).b(true).b(true); }},
      {"circle radius", entities::circle, [](BitWriter& w) { w.bd3(1, 2, 3); }},
      {"arc end angle", entities::arc, [](BitWriter& w) { w.bd3(1, 2, 3).bd(4).b(true).b(true).bd(0); }},
      {"lwpolyline first bulge", entities::lwpolyline,
       [](BitWriter& w) { w.bs(0x10).bl(1).bl(3).rd2(1, 2); }},
      {"lwpolyline last bulge", entities::lwpolyline,
       [](BitWriter& w) { w.bs(0x10).bl(2).bl(3).rd2(1, 2).dd(3, 1).dd(2, 2).bd(0.5).bd(-0.5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectBits o(kR2000);
    c.fields(o.data);
    o.data.bits(3, 2);
    // Six padding BD, more than any record here has left, so the failure comes from the code and
    // not from the end of data.
    o.data.bd(1).bd(1).bd(1).bd(1).bd(1).bd(1);  // more than the rest of any record
    auto r = o.run(c.decoder);
    EXPECT_TRUE(failure(r).ends_with("BD with unused code 11")) << failure(r);
  }
}

// --- light-weight polylines ------------------------------------------------------------

TEST(LwPolyline, FlagsZeroReadsOnlyThePoints) {
  // Flags 0 mean only the count and the points follow. The second point's DD use the first point's
  // coordinates as defaults, giving (3, 2).
  ObjectBits o(kR2000);
  o.data.bs(0).bl(2).rd2(1, 2).dd(3, 1).dd(2, 2);
  auto r = o.run(entities::lwpolyline);
  const auto& p = payload<native::LwPolyline>(r);
  EXPECT_EQ(p.points, (std::vector<native::Xy>{{1, 2}, {3, 2}}));
  EXPECT_TRUE(p.bulges.empty());
  EXPECT_TRUE(p.widths.empty());
  // With no flags the normal defaults to (0, 0, 1) and the constant width to 0.
  EXPECT_EQ(p.normal, (native::Xyz{0, 0, 1}));
  EXPECT_EQ(p.const_width, 0);
  EXPECT_TRUE(o.reads_exactly());
}

// Every DD form for the points after the first: each coordinate as the
// bit reader's own DD gives it on the point before.
TEST(LwPolyline, PointsTakeEveryDdForm) {
  const double start[2] = {1.5, -2.25};
  ObjectBits o(kR2000);
  o.data.bs(0).bl(5).rd2(start[0], start[1]);
  // Per coordinate: code 0 (kept), 1 (low four bytes), 2 (low six), 3 (whole).
  const unsigned forms[4][2] = {{1, 2}, {2, 0}, {0, 3}, {3, 1}};
  for (const auto& point : forms) {
    for (const unsigned code : point) {
      o.data.bb(code);
      if (code == 1) o.data.rl(0x89ABCDEF);
      if (code == 2) o.data.rs(0x3FF1).rl(0x01234567);
      if (code == 3) o.data.rd(-7.125);
    }
  }
  // The expected points come from the library's own BitReader over the same bytes, not from hand
  // values. The test thus checks that each point chains its DD defaults from the point before.
  const Bytes bits = o.data.bytes();
  bits::BitReader ref = bits::BitReader::over(bits);
  BitWriter head;  // the flags, the count and the first point
  head.bs(0).bl(5).rd2(start[0], start[1]);
  // The reader is placed after the head by measuring an identically written head, so the two stay
  // in step if the head encoding changes.
  ref.pos = head.size_bits();
  std::vector<native::Xy> expected{{start[0], start[1]}};
  for (int i = 0; i < 4; ++i) {
    auto next = ref.dd2(expected.back());
    ASSERT_TRUE(next);
    expected.push_back(*next);
  }
  auto r = o.run(entities::lwpolyline);
  const auto& p = payload<native::LwPolyline>(r);
  EXPECT_EQ(p.points, expected);
  // Guards against the test passing with unchanged coordinates: code 1 must have replaced the
  // first x.
  EXPECT_NE(expected[1][0], start[0]);
  EXPECT_TRUE(o.reads_exactly());
}

TEST(LwPolyline, OptionalFieldsAndListsAreNotPadded) {
  ObjectBits o(kR2000);
  // Six flags, each enabling one field or list. Their fields follow as constant width, elevation,
  // thickness and the normal (0, 0, -1).
  o.data.bs(0x4 | 0x8 | 0x2 | 0x1 | 0x10 | 0x20);
  o.data.bd(0.5).bd(7).bd(2).bd(0).bd(0).bd(-1);
  // The counts are 3 points, 2 bulges and 1 width pair. Each list holds its own count, not the
  // point count.
  o.data.bl(3).bl(2).bl(1);
  // The points are (0, 0), (1, 0) and (1, 1), each DD taking the previous point's coordinate as
  // its default.
  o.data.rd2(0, 0).dd(1, 0).dd(0, 0).dd(1, 1).dd(1, 0);
  o.data.bd(0.5).bd(-0.5);
  o.data.bd2(0.1, 0.2);
  auto r = o.run(entities::lwpolyline);
  const auto& p = payload<native::LwPolyline>(r);
  EXPECT_EQ(p.const_width, 0.5);
  EXPECT_EQ(p.elevation, 7);
  EXPECT_EQ(p.thickness, 2);
  EXPECT_EQ(p.normal, (native::Xyz{0, 0, -1}));
  EXPECT_EQ(p.points.size(), 3u);
  EXPECT_EQ(p.points[2], (native::Xy{1, 1}));
  EXPECT_EQ(p.bulges, (std::vector<double>{0.5, -0.5}));
  EXPECT_EQ(p.widths, (std::vector<native::Xy>{{0.1, 0.2}}));
  EXPECT_TRUE(o.reads_exactly());
}

TEST(LwPolyline, VertexIdsFromR2010Only) {
  for (std::uint8_t v : {kR2007, kR2010}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    // Flag 0x400 turns on vertex ids. From R2010 their count follows the point count, and the ids
    // follow the points; R2007 reads neither.
    o.data.bs(0x400).bl(1);
    if (v >= kR2010) o.data.bl(1);
    o.data.rd2(4, 5);
    if (v >= kR2010) o.data.bl(9);
    auto r = o.run(entities::lwpolyline);
    const auto& p = payload<native::LwPolyline>(r);
    EXPECT_EQ(p.vertex_ids.size(), v >= kR2010 ? 1u : 0u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(LwPolyline, CountsAreCheckedBeforeTheLists) {
  struct Case {
    std::uint8_t version;
    std::uint32_t count;
    std::uint32_t max_vertices;
    std::string message;
  };
  const Case cases[] = {
      {kR2000, 11, 10, "limit exceeded: 11 items in one object"},
      // 40 bits are left: 10 points of at least 4 bits fit, 11 do not.
      {kR2000, 11, 20, "invalid data at offset 1: count 11 exceeds the object data"},
      // R13 and R14 points take 128 bits each.
      {kR14, 2, 10, "invalid data at offset 1: count 2 exceeds the object data"},
      {kR2000, 0x80000000, 10, "invalid data at offset 4: negative count -2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ObjectBits o(c.version);
    o.max_vertices = c.max_vertices;
    o.data.bs(0).bl(c.count);
    // Forty zero bits form the room that the count checks measure against.
    o.data.bits(0, 40);
    auto r = o.run(entities::lwpolyline);
    EXPECT_EQ(failure(r), c.message);
  }
}

// --- text -------------------------------------------------------------------------------

TEST(Text, R2000AllDataFlagsSet) {
  ObjectBits o(kR2000);
  // Data flags 0xFF omit every optional field, so only the insertion RD pair is written.
  o.data.rc(0xFF).rd(1).rd(2);
  o.be(0, 0, 1).bt(0);
  o.data.rd(2.5);
  o.text("hello");
  o.handle(0x11);
  auto r = o.run(entities::text);
  const auto& t = payload<native::TextData>(r);
  EXPECT_EQ(t.insertion, (native::Xy{1, 2}));
  EXPECT_EQ(t.height, 2.5);
  EXPECT_EQ(t.text, "hello");
  // Omitted fields take defaults: elevation 0, width factor 1 and the remaining angles and codes
  // 0, while alignment stays absent.
  EXPECT_EQ(t.elevation, 0);
  EXPECT_FALSE(t.alignment.has_value());
  EXPECT_EQ(t.width_factor, 1.0);
  EXPECT_EQ(t.oblique_angle, 0);
  EXPECT_EQ(t.rotation, 0);
  EXPECT_EQ(t.generation, 0);
  EXPECT_EQ(t.halign, 0);
  EXPECT_EQ(t.valign, 0);
  EXPECT_EQ(t.style, 0x11u);
  EXPECT_TRUE(o.reads_exactly());
}

TEST(Text, R2000NoDataFlagsReadsEveryField) {
  ObjectBits o(kR2010);
  // Data flags 0 make every field present: elevation 9, insertion (1, 2), then the alignment DD 3
  // against 1 and DD 2 against 2, giving (3, 2).
  o.data.rc(0).rd(9).rd(1).rd(2).dd(3, 1).dd(2, 2);
  o.be(0, 0, 1).bt(0);
  // Oblique angle, rotation, height and width factor, each as an RD.
  o.data.rd(0.1).rd(0.2).rd(2.5).rd(0.8);
  o.text("x");
  // Generation 2, horizontal alignment 1 and vertical alignment 3.
  o.data.bs(2).bs(1).bs(3);
  // A null style handle leaves style absent.
  o.handle(0);
  auto r = o.run(entities::text);
  const auto& t = payload<native::TextData>(r);
  EXPECT_EQ(t.elevation, 9);
  EXPECT_EQ(t.alignment, (native::Xy{3, 2}));
  EXPECT_EQ(t.oblique_angle, 0.1);
  EXPECT_EQ(t.rotation, 0.2);
  EXPECT_EQ(t.width_factor, 0.8);
  EXPECT_EQ(t.generation, 2);
  EXPECT_EQ(t.halign, 1);
  EXPECT_EQ(t.valign, 3);
  EXPECT_FALSE(t.style.has_value());
  EXPECT_TRUE(o.reads_exactly());
}

// The fields before the text are read in one run: a BD code the format does
// not use in the extrusion or the thickness fails the text with its own error.
TEST(Text, R2000RefusesAnUnusedBdCodeInExtrusionOrThickness) {
  // Places 0 to 2 write an explicit extrusion with the bad code in that coordinate; place 3 keeps
  // the default extrusion and makes the thickness BD bad.
  for (int place = 0; place < 4; ++place) {  // extrusion x, y, z; thickness
    SCOPED_TRACE(place);
    ObjectBits o(kR2000);
    o.data.rc(0xFF).rd(1).rd(2);
    if (place < 3) {
      o.data.b(false);
      for (int k = 0; k < 3; ++k) {
        if (k == place) {
          o.data.bits(3, 2);
        } else {
          o.data.bd(k);
        }
      }
      // A default thickness follows the explicit extrusion.
      o.data.b(true);
    } else {
      o.data.b(true).b(false).bits(3, 2);
    }
    o.data.rd(2.5);
    o.text("hello");
    o.handle(0x11);
    auto r = o.run(entities::text);
    // The record must fail; the error only has to contain the BD message.
    ASSERT_FALSE(r);
    EXPECT_NE(failure(r).find("BD with unused code 11"), std::string::npos) << failure(r);
  }
}

void r14_text(ObjectBits& o, std::string_view value) {
  // The R14 TEXT layout has no data flags. The test checks the leading BD as elevation 1 and the
  // second 2RD as the alignment point (4, 5).
  o.data.bd(1).rd2(2, 3).rd2(4, 5).bd3(0, 0, 1).bd(0).bd(0).bd(0).bd(2).bd(1);
  o.text(value);
  o.data.bs(0).bs(0).bs(0);
}

TEST(Text, R14AlwaysHasAnAlignmentPoint) {
  ObjectBits o(kR14);
  r14_text(o, "a");
  o.handle(0x11);
  auto r = o.run(entities::text);
  const auto& t = payload<native::TextData>(r);
  EXPECT_EQ(t.elevation, 1);
  EXPECT_EQ(t.alignment, (native::Xy{4, 5}));
  EXPECT_TRUE(o.reads_exactly());
}

// --- attributes --------------------------------------------------------------------------

// TEXT part of an R2000+ attribute with every optional field left out.
void short_text(ObjectBits& o, std::string_view value) {
  // Data flags 0xFF leave only insertion, extrusion, thickness and height before the value text.
  o.data.rc(0xFF).rd(0).rd(0);
  o.be(0, 0, 1).bt(0);
  o.data.rd(1);
  o.text(value);
}

TEST(Attrib, VersionFieldsAndLockFlag) {
  for (std::uint8_t v : {kR14, kR2000, kR2007, kR2010}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    if (v < kR2000) {
      r14_text(o, "value");
    } else {
      short_text(o, "value");
    }
    // From R2010 a version byte comes before the tag.
    if (v >= kR2010) o.data.rc(0);
    o.text("TAG");
    // Field length 6 and flags 2.
    o.data.bs(6).rc(2);
    // The lock-position bit exists only from R2007, so lock_position reads false before that.
    if (v >= kR2007) o.data.b(true);
    o.handle(0x11);
    auto r = o.run(entities::attrib);
    const auto& a = payload<native::Attrib>(r);
    EXPECT_EQ(a.text.text, "value");
    EXPECT_EQ(a.tag, "TAG");
    EXPECT_EQ(a.field_length, 6);
    EXPECT_EQ(a.flags, 2);
    EXPECT_EQ(a.lock_position, v >= kR2007);
    EXPECT_EQ(a.version.has_value(), v >= kR2010);
    EXPECT_FALSE(a.attribute_type.has_value());
    EXPECT_FALSE(a.prompt.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Attrib, R2018SingleLineReadsNoEmbeddedText) {
  ObjectBits o(kR2018);
  short_text(o, "v");
  // A version byte, then attribute type 1: a single-line attribute, so no embedded text is read.
  o.data.rc(0).rc(1);
  o.text("TAG");
  o.data.bs(0).rc(0).b(false);
  o.handle(0);
  auto r = o.run(entities::attrib);
  const auto& a = payload<native::Attrib>(r);
  EXPECT_EQ(a.attribute_type, 1);
  EXPECT_FALSE(a.mtext.has_value());
  EXPECT_TRUE(o.reads_exactly());
}

TEST(AttDef, R2010SkipsASecondVersionByteBeforeThePrompt) {
  ObjectBits o(kR2010);
  short_text(o, "default");
  o.data.rc(0);
  o.text("TAG");
  // Field length 0, flags 8 and the lock bit, followed at R2010 by the byte the decoder drops.
  o.data.bs(0).rc(8).b(false);
  o.data.rc(0x55);  // second version byte, dropped
  o.text("Enter value");
  o.handle(0);
  auto r = o.run(entities::attdef);
  const auto& d = payload<native::AttDef>(r);
  EXPECT_EQ(d.attrib.tag, "TAG");
  EXPECT_EQ(d.attrib.flags, 8);
  EXPECT_EQ(d.attrib.prompt, "Enter value");
  EXPECT_TRUE(o.reads_exactly());
}

TEST(Block, Name) {
  ObjectBits o(kR2007);
  // The block record holds only its name text.
  o.text("*Model_Space");
  auto r = o.run(entities::block);
  EXPECT_EQ(payload<native::Block>(r).name, "*Model_Space");
  EXPECT_TRUE(o.reads_exactly());
}

// --- inserts -------------------------------------------------------------------------------

struct ScaleCase {
  // Scale code as a BB, the stored values in writing order, and the scale the decoder must
  // produce.
  unsigned code;
  std::vector<double> stored;  // RD then DD values as written
  native::Xyz want;
};

TEST(Insert, R2000ScaleCodes) {
  const ScaleCase cases[] = {
      {3, {}, {1, 1, 1}},
      {2, {2.5}, {2.5, 2.5, 2.5}},
      {1, {2, 3}, {1, 2, 3}},
      {0, {4, 5, 6}, {4, 5, 6}},
      {0, {4, 4, 4}, {4, 4, 4}},  // both DD take the x default (prefix 00)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ObjectBits o(kR2000);
    o.data.bd3(1, 2, 3).bb(c.code);
    // Code 2 stores one RD that serves for x, y and z.
    if (c.code == 2) o.data.rd(c.stored[0]);
    // Code 1 implies x = 1 and stores y and z as DD against 1.0, giving (1, 2, 3).
    if (c.code == 1) o.data.dd(c.stored[0], 1.0).dd(c.stored[1], 1.0);
    // Code 0 stores x as an RD and y and z as DD against x.
    if (c.code == 0) o.data.rd(c.stored[0]).dd(c.stored[1], c.stored[0]).dd(c.stored[2], c.stored[0]);
    // Rotation 0.5, extrusion and the has-attributes bit false, so only the block handle is read.
    o.data.bd(0.5).bd3(0, 0, 1).b(false);
    o.handle(0x33);
    auto r = o.run(entities::insert);
    const auto& d = payload<native::InsertData>(r);
    EXPECT_EQ(d.scale, c.want);
    EXPECT_EQ(d.rotation, 0.5);
    EXPECT_EQ(d.block, 0x33u);
    EXPECT_FALSE(d.seqend.has_value());
    EXPECT_FALSE(d.grid.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Insert, AttributeHandlesByVersion) {
  {
    // Without attributes only the block handle is read, also for R2004+.
    ObjectBits o(kR2004);
    // Has-attributes is false at R2004, so no owned count BL follows.
    o.data.bd3(0, 0, 0).bb(3).bd(0).bd3(0, 0, 1).b(false);
    o.handle(0x33);
    o.handles.handle(5, 0x99);  // never read
    auto r = o.run(entities::insert);
    EXPECT_TRUE(r);
    // The extra handle is still unread after decoding, which shows the decoder stopped after the
    // block handle.
    EXPECT_EQ(o.s.handles->remaining(), 16u);
  }
  {
    ObjectBits o(kR14);
    // R14 with attributes: after the block handle come first and last attribute handles (a range)
    // and the seqend handle.
    o.data.bd3(0, 0, 0).bd3(1, 1, 1).bd(0).bd3(0, 0, 1).b(true);
    o.handle(0x33).handle(0x40).handle(0x45).handle(0x46);
    auto r = o.run(entities::insert);
    const auto& d = payload<native::InsertData>(r);
    EXPECT_TRUE(d.attrib_range);
    EXPECT_EQ(d.attribs, (std::vector<native::Handle>{0x40, 0x45}));
    EXPECT_EQ(d.seqend, 0x46u);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2004);
    // From R2004 an owned count BL (3) follows the bit. Three separate attribute handles follow,
    // with no range.
    o.data.bd3(0, 0, 0).bb(3).bd(0).bd3(0, 0, 1).b(true).bl(3);
    o.handle(0x33).handle(0x40).handle(0x41).handle(0x42).handle(0x46);
    auto r = o.run(entities::insert);
    const auto& d = payload<native::InsertData>(r);
    EXPECT_FALSE(d.attrib_range);
    EXPECT_EQ(d.owned_count, 3);
    EXPECT_EQ(d.attribs.size(), 3u);
    EXPECT_EQ(d.seqend, 0x46u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Insert, OwnedCountErrors) {
  {
    ObjectBits o(kR2004);
    // 0xFFFFFFFF is read as a signed count and refused as negative.
    o.data.bd3(0, 0, 0).bb(3).bd(0).bd3(0, 0, 1).b(true).bl(0xFFFFFFFF);
    o.handle(0x33);
    auto r = o.run(entities::insert);
    EXPECT_NE(failure(r).find(": negative owned object count"), std::string::npos) << failure(r);
  }
  {
    ObjectBits o(kR2004);
    // A count of 4 with only one handle after the block must be refused as too large for the
    // handle stream.
    o.data.bd3(0, 0, 0).bb(3).bd(0).bd3(0, 0, 1).b(true).bl(4);
    o.handle(0x33).handle(0x40);
    auto r = o.run(entities::insert);
    EXPECT_NE(failure(r).find(": 4 owned attributes exceed the handle stream"), std::string::npos) << failure(r);
  }
}

TEST(MInsert, GridBetweenDataAndHandles) {
  ObjectBits o(kR2000);
  o.data.bd3(0, 0, 0).bb(3).bd(0).bd3(0, 0, 1).b(false);
  // MINSERT adds columns 3, rows 2 and the spacings 10 and 5 after the insert data, before the
  // handles.
  o.data.bs(3).bs(2).bd(10).bd(5);
  o.handle(0x33);
  auto r = o.run(entities::minsert);
  const auto& d = payload<native::InsertData>(r);
  ASSERT_TRUE(d.grid.has_value());
  EXPECT_EQ(d.grid->columns, 3);
  EXPECT_EQ(d.grid->rows, 2);
  EXPECT_EQ(d.grid->column_spacing, 10);
  EXPECT_EQ(d.grid->row_spacing, 5);
  EXPECT_TRUE(o.reads_exactly());
}

}  // namespace
}  // namespace velmox_dwg::testing
