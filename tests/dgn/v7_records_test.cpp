// V7 numbers, rotations and record decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "dgn/text.h"
#include "dgn/v7/records.h"
#include "tests/dgn/v7_fixture.h"

namespace {

using namespace dgn_fixture;
namespace v7 = velmox_dgn::v7;
namespace el = velmox_dgn::element;
using velmox_dgn::Matrix3;

const auto& cp1252() { return velmox_dgn::text::encoding_for("windows-1252"); }

el::Element decode(const Rec& r, bool is_3d = false, velmox_core::Limits limits = {}) {
  return v7::decode(r.bytes(), is_3d, cp1252(), limits);
}

TEST(DgnV7Numbers, VaxDoubles) {
  struct Case {
    std::uint16_t w[4];
    double value;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0.0},
      {{0x807F, 0xFFFF, 0xFFFF, 0xFFFF}, 0.0},  // exponent 0: zero whatever sign and fraction say
      {{0x4080, 0, 0, 0}, 1.0},
      {{0xC080, 0, 0, 0}, -1.0},
      {{0x4120, 0, 0, 0}, 2.5},
      {{0x3F80, 0, 0, 0}, 0.25},
      // One fraction bit in each word, so that words read in another order
      // give another value; bit 0 of the last word is below a double's
      // precision and dropped.
      {{0x40C0, 0x8000, 0x0001, 0x0009}, 1.5 + 0x1p-8 + 0x1p-39 + 0x1p-52},
  };
  for (const Case& c : cases) {
    Bytes b;
    for (std::uint16_t w : c.w) b.insert(b.end(), {std::uint8_t(w), std::uint8_t(w >> 8)});
    EXPECT_EQ(v7::vax_d(b, 0), c.value) << std::hex << c.w[0];
  }
  // The lowest three fraction bits are dropped, not rounded.
  Rec r(3, 1, 12);
  r.vax(4, 1234.5678);
  EXPECT_NEAR(v7::vax_d(r.bytes(), 4), 1234.5678, 1e-12);
  EXPECT_EQ(v7::middle_i32(Bytes{0xFF, 0xFF, 0xFE, 0xFF}, 0), -2);
  EXPECT_EQ(v7::middle_u32(Bytes{0x01, 0x00, 0x02, 0x00}, 0), 0x00010002u);
  // A value that does not fit reads as 0.
  EXPECT_EQ(v7::middle_u32(Bytes{0x01, 0x00, 0x02}, 0), 0u);
  EXPECT_EQ(v7::vax_d(Bytes{0x80, 0x40, 0, 0, 0, 0, 0}, 0), 0.0);
}

TEST(DgnV7Records, PointCoordinatesIn2DAnd3DAndRecordsCutInsideAPoint) {
  // Line string: count at 36, points from 38, each coordinate a 32-bit
  // value with its high word first.
  const std::vector<std::int32_t> coords = {-70000, 5, 123456789, -2, 0, 65536, -65536, 7, 1};
  struct Row {
    bool is_3d;
    std::size_t cut;  // bytes taken off the end
    std::size_t points;
    bool short_record;
  };
  const Row rows[] = {
      {false, 0, 4, false}, {true, 0, 3, false},
      // Count 4 (or 3) with the last point cut: the points that fit.
      {false, 4, 3, false}, {true, 8, 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "3d " << row.is_3d << " cut " << row.cut);
    const std::size_t dims = row.is_3d ? 3 : 2;
    const std::size_t n = coords.size() / dims;
    Rec r(4, 1, 38 + 4 * dims * n - row.cut);
    r.display(0, 0, 0, 0).w16(36, static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < dims * n && 38 + 4 * i + 4 <= r.bytes().size(); ++i) r.m32(38 + 4 * i, coords[i]);
    const auto e = decode(r, row.is_3d);
    ASSERT_FALSE(e.problem) << *e.problem;
    const auto& pts = std::get<el::LineString>(e.data).points;
    ASSERT_EQ(pts.size(), row.points);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      EXPECT_EQ(pts[i].x, coords[dims * i]) << i;
      EXPECT_EQ(pts[i].y, coords[dims * i + 1]) << i;
      EXPECT_EQ(pts[i].z, row.is_3d ? coords[dims * i + 2] : 0) << i;
    }
  }
  // A line whose end point is cut after its x (or y) is a short record.
  for (const bool is_3d : {false, true}) {
    for (const std::size_t keep : {4u, 8u}) {
      const std::size_t end_at = is_3d ? 48 : 44;
      if (!is_3d && keep == 8) continue;
      Rec r(3, 1, end_at + keep);
      r.display(0, 0, 0, 0);
      EXPECT_EQ(decode(r, is_3d).problem, "record is too short") << is_3d << " " << keep;
    }
  }
}

TEST(DgnElement, RotationMatrices) {
  using R = el::Rotation;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Matrix3 id{1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    R rotation;
    Matrix3 m;
  };
  const Case cases[] = {
      {R{R::Quaternion{{0, 0, 0, 0}}}, id},
      {R{R::Quaternion{{nan, 0, 0, 1}}}, id},
      {R{R::Quaternion{{1, 0, 0, 0}}}, id},
      {R{R::Quaternion{{2, 0, 0, 0}}}, id},
      {R{R::Quaternion{{0, 0, 0, 1}}}, {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
      {R{R::Identity{}}, id},
      {R{R::Matrix{{1, 2, 3, 4, 5, 6, 7, 8, 9}}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rotation.matrix(), c.m);
  const Matrix3 zero = R{R::Angle{0.0}}.matrix();
  EXPECT_EQ(zero, id);
  EXPECT_TRUE(std::signbit(zero[1]));  // -sin(0) is -0.0
  const Matrix3 quarter = R{R::Angle{std::numbers::pi / 2}}.matrix();
  EXPECT_NEAR(quarter[0], 0.0, 1e-15);
  EXPECT_EQ(quarter[3], 1.0);
  EXPECT_EQ(quarter[1], -1.0);
}

// An arc record in 2D with a given sweep word.
Rec arc2d(std::uint32_t sweep) {
  Rec r(16, 1, 80);
  r.display(0, 0, 10, 10);
  r.m32(36, 0).m32(40, static_cast<std::int32_t>(sweep)).vax(44, 10).vax(52, 10).m32(60, 0).vax(64, 5).vax(72, 6);
  return r;
}

TEST(DgnV7Records, ArcSweepsAndTheAngleUnit) {
  const double unit = std::numbers::pi / 64800000.0;
  EXPECT_NEAR(v7::kAngleUnit, unit, 1e-22);
  struct Case {
    std::uint32_t word;
    double sweep;
  };
  const Case cases[] = {{0, 6.283185307179586},
                        {0x80000000u, 6.283185307179586},
                        {0x80000001u, -v7::kAngleUnit},
                        {32400000, 32400000 * v7::kAngleUnit},  // 90 degrees
                        {0x80000000u | 32400000, -32400000 * v7::kAngleUnit}};
  for (const Case& c : cases) {
    const auto e = decode(arc2d(c.word));
    ASSERT_FALSE(e.problem) << *e.problem;
    const auto& a = std::get<el::Arc>(e.data);
    EXPECT_EQ(a.sweep, c.sweep);
    EXPECT_EQ(a.primary, 10.0);
    EXPECT_EQ(a.origin.x, 5.0);
    EXPECT_EQ(a.origin.y, 6.0);
  }
  EXPECT_NEAR(32400000 * v7::kAngleUnit, std::numbers::pi / 2, 1e-15);
}

TEST(DgnV7Records, PointLists) {
  // Count 10 with room for 3: three points, no problem.
  auto ten = decode(points2d(4, {{1, 2}, {3, 4}, {5, 6}}, 1, 10));
  ASSERT_FALSE(ten.problem);
  EXPECT_EQ(std::get<el::LineString>(ten.data).points.size(), 3u);
  auto one = decode(points2d(4, {{1, 2}}, 1));
  EXPECT_EQ(one.problem, "1 points, at least 2 required");
  EXPECT_TRUE(std::holds_alternative<el::Other>(one.data));
  velmox_core::Limits limits;
  limits.max_vertices = 2;
  auto many = decode(points2d(6, {{1, 2}, {3, 4}, {5, 6}}, 1), false, limits);
  EXPECT_EQ(many.problem, "3 points exceed the vertex limit");
  auto pole = decode(points2d(21, {{1, 2}}, 1));
  EXPECT_EQ(std::get<el::BsplinePoles>(pole.data).points.size(), 1u);
  Rec shortrec(4, 1, 36);
  shortrec.display(0, 0, 0, 0);
  EXPECT_EQ(decode(shortrec).problem, "record is too short");
}

TEST(DgnV7Records, HeaderFields) {
  Rec r = line2d(-5, 7, 10, 20, 63);
  r.display(-5, 7, 10, 20, 200, 31, 7, 0x0400).component();
  const auto e = decode(r);
  EXPECT_EQ(e.level, 63u);
  EXPECT_EQ(e.color, 200u);
  EXPECT_EQ(e.weight, 31u);
  EXPECT_EQ(e.style, 7u);
  EXPECT_EQ(e.properties, 0x400u);
  EXPECT_TRUE(e.component);
  EXPECT_FALSE(e.complex);
  EXPECT_TRUE(e.has_display_header);
  ASSERT_TRUE(e.range);
  EXPECT_EQ(e.range->first.x, -5.0);
  EXPECT_EQ(e.range->second.y, 20.0);
  const auto& l = std::get<el::Line>(e.data);
  EXPECT_EQ(l.start.x, -5.0);
  EXPECT_EQ(l.end.y, 20.0);

  // Type 9 is never a component; records shorter than 36 bytes have no display header.
  Rec h(9, 0x88, 40);
  EXPECT_FALSE(decode(h).component);
  EXPECT_EQ(decode(h).problem, "record is too short");
  Rec tiny(3, 1, 20);
  const auto t = decode(tiny);
  EXPECT_FALSE(t.has_display_header);
  EXPECT_FALSE(t.range);
  const auto none = v7::decode(Bytes{0x01}, false, cp1252(), {});
  EXPECT_EQ(none.element_word, 0u);
  EXPECT_TRUE(std::holds_alternative<el::Other>(none.data));
}

TEST(DgnV7Records, LinkagesFollowTheAttributeIndex) {
  Rec r(3, 1, 52 + 16);
  r.display(0, 0, 0, 0, 0, 0, 0, 0x0800);
  r.w16(30, 10);  // linkages at 32 + 2 * 10 = 52
  r.byte(52, 7).byte(53, 0x10).w16(54, 1234).w16(58, 5).le32(60, 77);
  const auto e = decode(r);
  ASSERT_EQ(e.linkages.size(), 1u);
  EXPECT_EQ(e.linkages[0].offset, 52u);
  EXPECT_EQ(std::get<velmox_dgn::linkage::Database>(e.linkages[0].data).occurrence, 77u);
}

TEST(DgnV7Records, ColorTablesAndHeaders) {
  Rec other(5, 2, 806);
  auto e = decode(other);
  EXPECT_TRUE(std::holds_alternative<el::Other>(e.data));
  EXPECT_FALSE(e.problem);
  Rec short_table(5, 1, 804);
  EXPECT_EQ(decode(short_table).problem, "record is too short");
  Rec table(5, 1, 806);
  table.byte(38, 1).byte(39, 2).byte(40, 3).byte(41, 9).byte(43, 11);
  const auto colors_e = decode(table);
  const auto& colors = std::get<el::ColorTable>(colors_e.data).colors;
  EXPECT_EQ(colors[255], (el::Rgb{1, 2, 3}));
  EXPECT_EQ(colors[0], (el::Rgb{9, 0, 11}));

  Rec tcb_short(9, 8, 1262);
  EXPECT_FALSE(v7::parse_tcb(tcb_short.bytes(), cp1252()));
  EXPECT_EQ(decode(tcb_short).problem, "record is too short");
  const auto t = v7::parse_tcb(tcb(10, 1000, "m ", "mm", true, 1.5, -2, 0).bytes(), cp1252());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sub_per_master, 10);
  EXPECT_EQ(t->uor_per_sub, 1000);
  EXPECT_EQ(t->master_units, "m");
  EXPECT_EQ(t->sub_units, "mm");
  EXPECT_TRUE(t->is_3d);
  EXPECT_EQ(t->origin.x, 1.5);
  EXPECT_EQ(t->origin.y, -2.0);
}

Rec text2d(std::int32_t range_lx, std::int32_t origin_x, std::int32_t rotation = 0) {
  Rec r(17, 1, 60 + 6);
  r.display(range_lx, 0, origin_x + 50, 10);
  r.byte(36, 3).byte(37, 7).m32(38, 1000).m32(42, 2000).m32(46, rotation).m32(50, origin_x).m32(54, 0);
  r.byte(58, 5).text(60, "Hello");
  return r;
}

TEST(DgnV7Records, TextsAndTheirWidthFromTheRange) {
  const auto near = decode(text2d(99, 100));
  const auto& t = std::get<el::Text>(near.data);
  EXPECT_EQ(t.text, "Hello");
  EXPECT_EQ(t.font, 3u);
  EXPECT_EQ(t.justification, 7);
  EXPECT_DOUBLE_EQ(t.length_mult, 6.0);
  EXPECT_DOUBLE_EQ(t.height_mult, 12.0);
  ASSERT_TRUE(t.width);
  EXPECT_EQ(*t.width, 51.0);
  // Range two units left of the origin, or a rotated text: no width.
  EXPECT_FALSE(std::get<el::Text>(decode(text2d(98, 100)).data).width);
  EXPECT_FALSE(std::get<el::Text>(decode(text2d(100, 100, 1000)).data).width);
  Rec cut = text2d(99, 100);
  cut.byte(58, 9);  // nine characters do not fit
  EXPECT_EQ(decode(cut).problem, "record is too short");
}

TEST(DgnV7Records, CellsAndSharedCells) {
  Rec cell(2, 1, 92);
  cell.display(0, 0, 10, 10).w16(36, 28).w16(38, 1683).w16(40, 1).m32(52, -1).m32(56, -2).m32(60, 3).m32(64, 4);
  cell.m32(68, 214748).m32(72, 0).m32(76, 0).m32(80, 214748).m32(84, 100).m32(88, 200);
  const auto e = decode(cell);
  EXPECT_TRUE(e.complex);
  const el::Cell& c = std::get<el::CellHeader>(e.data).cell;
  EXPECT_EQ(c.name, "ABC  A");
  EXPECT_NEAR(c.matrix[0], 1.0, 1e-5);
  EXPECT_EQ(c.matrix[8], 1.0);
  EXPECT_EQ(c.origin.x, 100.0);
  EXPECT_EQ(c.range->first.y, -2.0);

  Rec inst(35, 1, 180);
  inst.display(0, 0, 10, 10).vax(76, 2).vax(84, 0).vax(92, 0).vax(100, -3).le32(148, -7).le32(152, 9);
  inst.text(164, "DOOR   ");
  const auto s_e = decode(inst);
  const el::Cell& s = std::get<el::SharedCellInstance>(s_e.data).cell;
  EXPECT_EQ(s.name, "DOOR");
  EXPECT_EQ(s.matrix[0], 2.0);
  EXPECT_EQ(s.matrix[4], -3.0);
  EXPECT_EQ(s.origin.x, -7.0);
  EXPECT_EQ(s.origin.y, 9.0);
  Rec unnamed(34, 1, 170);
  unnamed.display(0, 0, 0, 0);
  const auto d_e = decode(unnamed);
  const el::Cell& d = std::get<el::SharedCellDefinition>(d_e.data).cell;
  EXPECT_FALSE(d.name);
  EXPECT_EQ(d.origin.x, 0.0);
}

TEST(DgnV7Records, TagsAndTagSets) {
  Rec tag(37, 1, 160);
  tag.display(0, 0, 0, 0).le32(68, 4).w16(72, 2).w16(74, 1).text(154, "v1");
  const auto t_e = decode(tag);
  const el::TagElement& t = std::get<el::TagValueElement>(t_e.data).tag;
  EXPECT_EQ(t.set_number, 4u);
  EXPECT_EQ(t.tag_id, 2);
  EXPECT_EQ(std::get<el::TagValue::Text>(t.value.value).text, "v1");
  Rec unterminated(37, 1, 156);
  unterminated.display(0, 0, 0, 0).w16(74, 1).text(154, "xy");
  EXPECT_EQ(decode(unterminated).problem, "record is too short");
  Rec integer(37, 1, 160);
  integer.display(0, 0, 0, 0).w16(74, 3).w16(150, 4).le32(154, -9);
  const auto integer_e = decode(integer);
  EXPECT_EQ(std::get<el::TagValue::Integer>(std::get<el::TagValueElement>(integer_e.data).tag->value.value).value, -9);

  // A tag set on level 24: name at 48, definitions after the NUL and a pad byte.
  Rec set(66, 24, 96);
  set.w16(44, 1).text(48, "SET").text(53, "AREA").w16(58, 3).byte(60, 0).w16(61, 3);
  set.le32(68, 0).byte(72, 0);  // value type 3, header word, header byte, default 0
  const auto s_e = decode(set);
  const auto& s = std::get<el::TagSet>(s_e.data).set;
  EXPECT_EQ(s.name, "SET");
  ASSERT_EQ(s.defs.size(), 1u);
  EXPECT_EQ(s.defs[0].name, "AREA");
  EXPECT_EQ(s.defs[0].id, 3);
  Rec elsewhere(66, 23, 96);
  EXPECT_TRUE(std::holds_alternative<el::Other>(decode(elsewhere).data));
}

TEST(DgnV7Records, BsplineHeadersAndKnots) {
  Rec h(27, 1, 48);
  h.display(0, 0, 0, 0).m32(36, 4).byte(40, 0x80 | 0x40 | 2).byte(41, 5).w16(42, 6).w16(44, 2);
  const auto b_e = decode(h);
  const auto& b = std::get<el::BsplineCurve>(b_e.data);
  EXPECT_EQ(b.order, 4);
  EXPECT_EQ(b.flags, 0xC0);
  EXPECT_TRUE(b.closed);
  EXPECT_EQ(b.curve_type, 5);
  EXPECT_EQ(b.pole_count, 6u);
  EXPECT_EQ(b.knot_count, 2u);
  Rec k(26, 1, 44);
  k.display(0, 0, 0, 0).m32(36, 2147483647).m32(40, -1073741824);
  const auto kv_e = decode(k);
  const auto& kv = std::get<el::BsplineKnots>(kv_e.data).values;
  ASSERT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv[0], 1.0);
  EXPECT_NEAR(kv[1], -0.5, 1e-9);
}

}  // namespace
