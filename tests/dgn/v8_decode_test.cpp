/*
 * Decodes single V8 element records that the `El` fixture builds by writing numbers at byte
 * offsets into a zeroed element, and checks the decoded header, the body variant or the `problem`
 * text that `velmox_dgn::v8::decode` leaves. The rows and worked offsets show where each field is
 * read: 2D points take 16 bytes and 3D points 24, bodies start at 104 or 112, and the body length,
 * not the 3D flag alone, picks a layout. Limits, a shortened attribute offset and counted linkage
 * bytes are checked against the same decoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/encoding/encoding.h"
#include "dgn/v8/decode.h"
#include "v8_fixtures.h"

namespace {

using namespace v8_test;
namespace el = velmox_dgn::element;

// Each test decodes with windows-1252 text, and with default limits unless a test narrows one.
el::Element decode(const Bytes& b, velmox_core::Limits limits = {}) {
  return velmox_dgn::v8::decode(std::span<const std::uint8_t>(b), velmox_core::encoding::windows_1252(), limits);
}

// Returning "(none)" for a clean decode lets the rows compare every outcome as a plain string.
std::string problem(const el::Element& e) { return e.problem.value_or("(none)"); }

TEST(V8Decode, HeaderFields) {
  // The `El` arguments are the element word, the element size, the level and the id. Type 3 with
  // the complex bit 0x20000000 set is expected to decode as complex and not as a component.
  El e(3u | 0x20000000u | 0x00C00000u, 136, 7, 0x1122334455667788ull);
  e.f64(24, 1234.5).u32(32, 9).u32(40, 0x800).u32(44, 2).u32(48, 3).u32(52, 4);
  // The range's low corner is stored as signed 64-bit values, so -10 written as its two's
  // complement reads back as -10.0. The high corner is low plus the stored extent: x = -10 + 5 =
  // -5 and z = 30 + 7 = 37, which the checks below expect.
  e.u64(56, static_cast<std::uint64_t>(-10)).u64(64, 20).u64(72, 30).u64(80, 5).u64(88, 6).u64(96, 7);
  e.link(text_linkage(5, "five"));
  const auto d = decode(e.bytes());
  EXPECT_EQ(d.type(), 3);
  EXPECT_EQ(d.element_word, 3u | 0x20000000u | 0x00C00000u);
  EXPECT_TRUE(d.complex);
  EXPECT_FALSE(d.component);
  EXPECT_EQ(d.level, 7u);
  EXPECT_EQ(d.id(), 0x1122334455667788ull);
  EXPECT_EQ(d.modified, 1234.5);
  EXPECT_TRUE(d.has_display_header);
  EXPECT_TRUE(d.is_3d);
  EXPECT_EQ(d.graphic_group, 9u);
  EXPECT_EQ(d.style, 2u);
  EXPECT_EQ(d.weight, 3u);
  EXPECT_EQ(d.color, 4u);
  ASSERT_TRUE(d.range);
  EXPECT_EQ(d.range->first.x, -10.0);
  EXPECT_EQ(d.range->second.x, -5.0);
  EXPECT_EQ(d.range->second.z, 37.0);
  ASSERT_EQ(d.linkages.size(), 1u);
  // The linkage is appended after the 136 declared bytes, so its offset equals the element size.
  EXPECT_EQ(d.linkages[0].offset, 136u);
}

// Each row is one element and what its decoding must say.
struct Row {
  const char* what;
  Bytes element;
  const char* problem;  // "(none)" when decoded
};

// The modification time is kept only when it is a finite number; an
// absent one reads as absent, never as the NaN that marks it.
TEST(V8Decode, ModificationTimeOnlyWhenFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double stored;
    bool kept;
  } cases[] = {{0.0, true}, {-1.5e12, true}, {inf, false}, {-inf, false}, {nan, false}};
  for (const auto& c : cases) {
    // A 2D line of 136 bytes with only the double at offset 24 set, which is where the
    // modification time is read.
    El e(3u, 136);
    e.f64(24, c.stored);
    const auto d = decode(e.bytes());
    EXPECT_EQ(d.modified.has_value(), c.kept) << c.stored;
    if (c.kept) {
      EXPECT_EQ(*d.modified, c.stored);
    }
  }
}

TEST(V8Decode, ProblemTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Worked offsets behind the texts: a 3D line string of 3 points needs 112 + 3 × 24 = 184 bytes,
  // exactly its size. A 2D line's end point starts at 120 (0x78). The third 2D point starts at 112
  // + 2 × 16 = 144 (0x90), and the second 3D point at 112 + 24 = 136 (0x88): a bad coordinate
  // reports where its point starts. A text count of 20 at 110 runs from 0xaa (170) to 190, past
  // the 180-byte element.
  const Row rows[] = {
      {"type 4 of 100 bytes: no display header, too short", El(4, 100, 3, 77).bytes(), "element body is too short"},
      {"2D arc with a NaN sweep", El(16, 160).f64(104, 0).f64(112, nan).bytes(), "value at 0x70 missing or not finite"},
      {"3D line string of 3 points in 184 bytes", El(4, 184).graphic3d().u32(104, 3).bytes(), "(none)"},
      {"line string of 1 point", El(4, 140).u32(104, 1).bytes(), "1 points, at least 2 required"},
      {"point string of 0 points", El(22, 140).u32(104, 0).bytes(), "0 points, at least 1 required"},
      {"2D line with a NaN end", El(3, 136).f64(120, nan).bytes(), "point at 0x78 missing or not finite"},
      {"2D line string with a NaN y in its third point", El(4, 160).u32(104, 3).f64(152, nan).bytes(),
       "point at 0x90 missing or not finite"},
      {"3D shape with an infinite z in its second point",
       El(6, 184).graphic3d().u32(104, 3).f64(152, std::numeric_limits<double>::infinity()).bytes(),
       "point at 0x88 missing or not finite"},
      {"2D curve with a NaN x in its first point", El(11, 160).u32(104, 3).f64(112, nan).bytes(),
       "point at 0x70 missing or not finite"},
      {"text count past the element", El(17, 180).f64(112, 1).f64(120, 1).u16(110, 20).bytes(),
       "text of 20 bytes at 0xaa exceeds the element"},
      {"raster frame of 200 bytes", El(94, 200).bytes(), "element body is too short"},
      {"tag value of 300 bytes", El(37, 300).bytes(), "element body is too short"},
      {"type 95 level word 3", El(95, 60, 3).bytes(), "(none)"},
      {"type 5 level word 0", El(5, 60, 0).bytes(), "(none)"},
      {"colour table too short", El(5, 800, 1).bytes(), "element body is too short"},
      {"cell of 190 bytes", El(2, 190).bytes(), "element body is too short"},
      {"complex chain of 106 bytes", El(12, 106).bytes(), "element body is too short"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // `problem` reports the first fault found, so each row builds an element with exactly one
    // fault.
    EXPECT_EQ(problem(decode(row.element)), row.problem);
  }
  // Graphic type shorter than 104 bytes: no display header, header read as stored.
  const auto d = decode(El(4, 100, 3, 77).bytes());
  EXPECT_FALSE(d.has_display_header);
  EXPECT_EQ(d.level, 3u);
  EXPECT_EQ(d.id(), 77u);
  // With no body to decode, the data stays in the fallback `Other` alternative.
  EXPECT_TRUE(std::holds_alternative<el::Other>(d.data));
}

TEST(V8Decode, PointListsReadEachPointAtItsStep) {
  struct PointsRow {
    const char* what;
    El element;
    std::vector<velmox_dgn::Point3> want;
  };
  // Six doubles from 112 make three 2D points of two coordinates, with z read as 0; nine doubles
  // from 112 make three 3D points at a step of 24 bytes.
  const PointsRow rows[] = {
      {"2D line string", El(4, 160).u32(104, 3).f64(112, 1).f64(120, 2).f64(128, 3).f64(136, 4).f64(144, 5).f64(152, -6),
       {{1, 2, 0}, {3, 4, 0}, {5, -6, 0}}},
      {"3D line string",
       El(4, 184).graphic3d().u32(104, 3).f64(112, 1).f64(120, 2).f64(128, 3).f64(136, 4).f64(144, 5).f64(152, 6)
           .f64(160, 7).f64(168, 8).f64(176, 9),
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto d = decode(row.element.bytes());
    const auto* ls = std::get_if<el::LineString>(&d.data);
    ASSERT_TRUE(ls) << problem(d);
    ASSERT_EQ(ls->points.size(), row.want.size());
    for (std::size_t i = 0; i < row.want.size(); ++i) {
      EXPECT_EQ(ls->points[i].x, row.want[i].x);
      EXPECT_EQ(ls->points[i].y, row.want[i].y);
      EXPECT_EQ(ls->points[i].z, row.want[i].z);
    }
  }
}

TEST(V8Decode, BodyLengthComesFromTheAttributeOffset) {
  // 3 points of a 3D line string need 184 bytes of body; the attribute offset says 183 (rounded to 182).
  El e(4, 184);
  e.graphic3d().u32(104, 3);
  Bytes b = e.bytes();
  cfb_test::put_u32(b, 8, 91);  // body of 182 bytes, the rest is linkage area
  // The offset word counts 16-bit words: 91 words are 182 bytes, while 3 points of 24 bytes from
  // 112 need 184.
  EXPECT_EQ(problem(decode(b)), "3 points do not fit in 182 bytes");
  // An attribute offset of 0: empty body, header still read, linkage area the whole element.
  cfb_test::put_u32(b, 8, 0);
  const auto d = decode(b);
  EXPECT_EQ(problem(d), "element body is too short");
  // Even with an empty body the display header is still decoded, so 3D is still reported.
  EXPECT_TRUE(d.has_display_header);
  EXPECT_TRUE(d.is_3d);
}

TEST(V8Decode, VertexLimit) {
  velmox_core::Limits limits;
  limits.max_vertices = 2;
  // The limit is inclusive: a count equal to `max_vertices` decodes, one more is rejected. The
  // 200-byte body has room for both counts, so only the limit can fail.
  EXPECT_EQ(problem(decode(El(4, 200).u32(104, 3).bytes(), limits)), "3 points exceed the vertex limit");
  EXPECT_EQ(problem(decode(El(4, 200).u32(104, 2).bytes(), limits)), "(none)");
}

TEST(V8Decode, PointStringOrientationsStopAtTheFirstIncompleteOne) {
  // 2D, 3 points (48 bytes from 112), then two whole quaternions and half a third.
  El e(22, 112 + 48 + 32 * 2 + 16);
  e.u32(104, 3);
  for (int i = 0; i < 6; ++i) e.f64(112 + 8 * i, i);
  // Ten doubles from 160 fill two whole quaternions and half of the next. The half is dropped
  // without raising a problem.
  for (int i = 0; i < 10; ++i) e.f64(160 + 8 * i, 0.5);
  const auto d = decode(e.bytes());
  ASSERT_EQ(problem(d), "(none)");
  const auto& ps = std::get<el::PointString>(d.data);
  EXPECT_EQ(ps.points.size(), 3u);
  EXPECT_EQ(ps.orientations.size(), 2u);
}

TEST(V8Decode, CellLayoutFollowsTheBodyLength) {
  // Exactly 256 bytes in a 2D element: the 3D layout.
  El e(2, 256);
  // Every double holds its own offset, so each expected value names the offset a field was read
  // from: origin.z at 248, the last matrix entry at 224, the range's high z at 152.
  for (std::size_t o = 112; o < 256; o += 8) e.f64(o, static_cast<double>(o));
  e.u32(104, 5);
  auto d = decode(e.bytes());
  ASSERT_EQ(problem(d), "(none)");
  el::Cell c = std::get<el::CellHeader>(d.data).cell;
  EXPECT_EQ(c.class_word, 5u);
  EXPECT_EQ(c.origin.z, 248.0);
  EXPECT_EQ(c.matrix[8], 224.0);
  EXPECT_EQ(c.range->second.z, 152.0);
  // 200 bytes: the 2D layout.
  El f(34, 200);
  // In the 2D layout the origin x comes from 176 and the 2×2 matrix from 144 to 168. It is widened
  // to 3×3 with zero z terms and 1 in the last place, and origin z stays 0.
  for (std::size_t o = 112; o < 200; o += 8) f.f64(o, static_cast<double>(o));
  d = decode(f.bytes());
  ASSERT_EQ(problem(d), "(none)");
  c = std::get<el::SharedCellDefinition>(d.data).cell;
  EXPECT_EQ(c.origin.x, 176.0);
  EXPECT_EQ(c.origin.z, 0.0);
  EXPECT_EQ(c.matrix, (velmox_dgn::Matrix3{144, 152, 0, 160, 168, 0, 0, 0, 1}));
}

TEST(V8Decode, TextsArcsAndLevels) {
  El t(17, 200);
  // Font 3 at 104, justification 7 at 108, a byte count of 5 at 110, length and height multipliers
  // at 112 and 120, width at 128 and origin from 152. The text bytes start at 170.
  t.u32(104, 3).u16(108, 7).u16(110, 5).f64(112, 10).f64(120, 20).f64(128, 4).f64(144, std::numbers::pi / 2);
  t.f64(152, 1).f64(160, 2).raw(170, "Hello");
  auto d = decode(t.bytes());
  ASSERT_EQ(problem(d), "(none)");
  const auto& text = std::get<el::Text>(d.data);
  EXPECT_EQ(text.text, "Hello");
  EXPECT_EQ(text.font, 3u);
  EXPECT_EQ(text.justification, 7);
  // The stored multipliers scale by 0.006: 10 gives 0.06 and 20 gives 0.12.
  EXPECT_DOUBLE_EQ(text.length_mult, 0.06);
  EXPECT_DOUBLE_EQ(text.height_mult, 0.12);
  EXPECT_EQ(text.width, 4.0);
  EXPECT_EQ(text.origin.y, 2.0);

  El a(16, 200);
  // In 3D the primary axis is read from 120 and the origin from 168 to 184, and the rotation is
  // held as a quaternion.
  a.graphic3d().f64(104, 0.5).f64(112, 1).f64(120, 3).f64(128, 2).f64(136, 1).f64(168, 7).f64(176, 8).f64(184, 9);
  d = decode(a.bytes());
  ASSERT_EQ(problem(d), "(none)");
  const auto& arc = std::get<el::Arc>(d.data);
  EXPECT_EQ(arc.primary, 3.0);
  EXPECT_EQ(arc.origin.z, 9.0);
  EXPECT_TRUE(std::holds_alternative<el::Rotation::Quaternion>(arc.rotation.value));

  // A type-95 element with level word 1 decodes as a level: id at 32, parent at 36, and its name
  // from the text linkage with string id 1.
  El lv(95, 40, 1);
  lv.u32(32, 12).u32(36, 4).link(text_linkage(1, "Walls"));
  d = decode(lv.bytes());
  const auto& level = std::get<el::Level>(d.data).level;
  EXPECT_EQ(level.id, 12u);
  EXPECT_EQ(level.name, "Walls");
  EXPECT_EQ(level.parent, 4u);
  EXPECT_EQ(level.flags, 0u);  // body of 40 bytes: no flags word

  El font(95, 60, 2);
  // Level word 2 makes the element a font: number at 40, name byte count at 44. The name is read
  // as 16-bit little-endian units, so six bytes give the three characters "Ari".
  font.u32(40, 9).u16(44, 6).raw(46, std::string("A\0r\0i", 5));
  d = decode(font.bytes());
  EXPECT_EQ(std::get<el::Font>(d.data).number, 9u);
  EXPECT_EQ(std::get<el::Font>(d.data).name, "Ari");
}

TEST(V8Decode, RasterFramesAndTags) {
  El f(94, 290);
  // Sixteen transform values are read from 120 onward, and the pair at 264 and 272 forms the
  // optional extra.
  for (int i = 0; i < 16; ++i) f.f64(120 + 8 * i, i);
  f.f64(264, 100).f64(272, 50);
  auto d = decode(f.bytes());
  ASSERT_EQ(problem(d), "(none)");
  const el::RasterFrameData& frame = *std::get<el::RasterFrame>(d.data).frame;
  EXPECT_EQ(frame.values[15], 15.0);
  ASSERT_TRUE(frame.extra);
  EXPECT_EQ(frame.extra->first, 100.0);

  El tag(37, 330);
  // Tag id at 208, value byte count 4 at 312, and the integer value at 320 read as signed, so the
  // stored bits of -5 give -5. The origin comes from 160 to 176.
  tag.u16(208, 2).u16(210, 3).u32(312, 4).u32(320, static_cast<std::uint32_t>(-5)).f64(160, 1).f64(168, 2).f64(176, 3);
  // The dependency with key 10000 supplies the tag's target element and the one with key 10007
  // supplies its set. The size double 100 at 240 becomes 100 × 0.006 = 0.6.
  tag.f64(240, 100).link(dependency_linkage(10000, {55})).link(dependency_linkage(10007, {66}));
  d = decode(tag.bytes());
  ASSERT_EQ(problem(d), "(none)");
  const el::TagElement& t = std::get<el::TagValueElement>(d.data).tag;
  EXPECT_EQ(t.tag_id, 2);
  EXPECT_EQ(t.target_element, 55u);
  EXPECT_EQ(t.set_element, 66u);
  EXPECT_EQ(std::get<el::TagValue::Integer>(t.value.value).value, -5);
  EXPECT_EQ(t.origin.z, 3.0);
  EXPECT_DOUBLE_EQ(t.size[0], 0.6);

  El big(37, 330);
  big.u32(312, 100);
  // A value count that runs past the 330-byte element becomes a problem instead of being read
  // short.
  EXPECT_EQ(problem(decode(big.bytes())), "tag value of 100 bytes exceeds the element");
}

// The read decodes its elements with long linkage bytes only counted: each
// linkage decodes to the same payload, the bytes up to the in-place room
// are held as before, and the element charges the same heap, so that the
// model budget does not change with what the linkages keep.
TEST(V8Decode, CountedLinkageBytesDecodeAndChargeAsHeldOnes) {
  struct Row {
    const char* name;
    Bytes element;
  };
  // A 40-character text is longer than the in-place room, so the counted decode keeps only its
  // count.
  const std::string long_text(40, 'n');
  const std::vector<Row> rows = {
      {"no linkage", El(3, 200).bytes()},
      {"short text", El(3, 200).link(text_linkage(1, "ab")).bytes()},
      {"long text", El(3, 200).link(text_linkage(1, long_text)).bytes()},
      {"one dependency", El(3, 200).link(dependency_linkage(10000, {7})).bytes()},
      {"long dependency", El(3, 200).link(dependency_linkage(10011, {1, 2, 3, 4})).bytes()},
      {"mixed", El(3, 200).link(text_linkage(2, "x")).link(dependency_linkage(10007, {5, 6})).link(text_linkage(1, long_text)).bytes()},
      {"unreadable rest", [] {
         Bytes b = El(3, 200).link(text_linkage(1, "ab")).bytes();
         Bytes rest(40, 0x11);
         // Without that zero first word the random bytes would be parsed as linkages with
         // arbitrary lengths.
         rest[0] = 0;  // a zero word count: the rest is one raw linkage
         b.insert(b.end(), rest.begin(), rest.end());
         // The size word at 4 counts 16-bit words, so it is rewritten to cover the appended 40
         // bytes.
         cfb_test::put_u32(b, 4, static_cast<std::uint32_t>(b.size() / 2));
         return b;
       }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto held = decode(row.element);
    el::Element counted;
    // The same element decoded a second time with long linkage bytes only counted, to compare with
    // the held decode above.
    velmox_dgn::v8::decode_into(row.element, velmox_core::encoding::windows_1252(), {}, counted,
                                velmox_dgn::linkage::LongBytes::Counted);
    ASSERT_EQ(counted.linkages.size(), held.linkages.size());
    for (std::size_t i = 0; i < held.linkages.size(); ++i) {
      const auto& h = held.linkages[i];
      const auto& c = counted.linkages[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(c.id, h.id);
      EXPECT_EQ(c.offset, h.offset);
      EXPECT_EQ(c.flags, h.flags);
      ASSERT_EQ(c.data.index(), h.data.index());
      if (const auto* t = std::get_if<velmox_dgn::linkage::TextData>(&h.data)) {
        const auto& ct = std::get<velmox_dgn::linkage::TextData>(c.data);
        EXPECT_EQ(ct.string_id, t->string_id);
        EXPECT_EQ(ct.text, t->text);
        EXPECT_EQ(ct.form, t->form);
      }
      if (const auto* d = std::get_if<velmox_dgn::linkage::Dependency>(&h.data)) {
        const auto& cd = std::get<velmox_dgn::linkage::Dependency>(c.data);
        EXPECT_EQ(cd.key, d->key);
        EXPECT_EQ(cd.values, d->values);
      }
      EXPECT_EQ(c.bytes.size(), h.bytes.size());
      EXPECT_EQ(c.bytes.list_bytes(), h.bytes.list_bytes());
      EXPECT_TRUE(h.bytes.held());
      // Lists no longer than `kInPlace` stay held when counted and must match byte for byte;
      // longer ones keep only their size.
      const bool in_place = h.bytes.size() <= velmox_dgn::linkage::LinkageBytes::kInPlace;
      EXPECT_EQ(c.bytes.held(), in_place);
      if (in_place) {
        EXPECT_TRUE(c.bytes == std::span<const std::uint8_t>(h.bytes.begin(), h.bytes.end()));
      }
      // A counted list stays counted when copied or moved.
      velmox_dgn::linkage::LinkageBytes copy(c.bytes);
      EXPECT_EQ(copy.size(), c.bytes.size());
      EXPECT_EQ(copy.held(), in_place);
      velmox_dgn::linkage::LinkageBytes moved(std::move(copy));
      EXPECT_EQ(moved.size(), c.bytes.size());
      EXPECT_EQ(moved.held(), in_place);
      // A counted-only list has no bytes to iterate, so begin and end coincide even though size()
      // is non-zero.
      EXPECT_EQ(moved.end() - moved.begin(), in_place ? static_cast<std::ptrdiff_t>(c.bytes.size()) : 0);
    }
    // Equal heap charges keep the model budget independent of how the linkage bytes were kept.
    EXPECT_EQ(velmox_dgn::v8::heap_bytes(counted), velmox_dgn::v8::heap_bytes(held));
  }
}

}  // namespace
