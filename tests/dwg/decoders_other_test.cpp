// ACIS bodies, images and wipeouts, image definitions, multilines, shapes,
// rays, viewports and OLE frames decoded from bit-built objects.
#include <gtest/gtest.h>

#include "decoder_fixture.h"

namespace velmox_dwg::testing {
namespace {

using namespace object;
using native::entities::Viewport;

// --- ACIS ----------------------------------------------------------------------------

TEST(Acis, EmptyAndVersions) {
  {
    // A set first bit marks an empty body and the decoder stops there. So version keeps 0,
    // sat_bytes stays unset, and reads_exactly shows that the single bit was the whole object.
    ObjectBits o(kR2000);
    o.data.b(true);
    auto r = o.run(misc::acis, 38);
    const auto& a = payload<native::Acis>(r);
    EXPECT_TRUE(a.empty);
    EXPECT_EQ(a.version, 0);
    EXPECT_FALSE(a.sat_bytes.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
  for (std::uint32_t end : {std::uint32_t{0}, std::uint32_t{0xFFFFFFFF}}) {
    // Version 1: blocks of 100 and 20 bytes; a size below 1 ends the list.
    ObjectBits o(kR2000);
    // Two clear bits come first, then version 1 as a BS. Each block follows as a BL size and that
    // many raw bytes, and sat_bytes adds the sizes: 100 + 20 = 120.
    o.data.b(false).b(false).bs(1);
    o.data.bl(100);
    for (int i = 0; i < 100; ++i) o.data.rc(0x41);
    o.data.bl(20);
    for (int i = 0; i < 20; ++i) o.data.rc(0x42);
    // Read as a signed BL, 0xFFFFFFFF is -1. Both values in the loop therefore fall below 1 and
    // must end the block list instead of being taken as a block size.
    o.data.bl(end);
    auto r = o.run(misc::acis, 37);
    const auto& a = payload<native::Acis>(r);
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.sat_bytes, 120u);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2004);
    o.data.b(false).b(true).bs(2);
    o.data.bits(0xFFFF, 16);  // not read
    auto r = o.run(misc::acis, 39);
    const auto& a = payload<native::Acis>(r);
    EXPECT_EQ(a.version, 2);
    EXPECT_FALSE(a.sat_bytes.has_value());
    // Version 2 reads no blocks, so the 16 bits written after the BS are left over. remaining()
    // counting exactly 16 shows the decoder returned right after the version, without skipping or
    // failing.
    EXPECT_EQ(o.s.data.remaining(), 16u);
  }
  {
    // A block past the data end names the missing bytes.
    ObjectBits o(kR2000);
    // Two bits, a 10-bit BS 1 and a 10-bit BL 50 end at bit 22, which is byte 2. Only the ten
    // bytes written after the align follow, so 40 of the 50 announced bytes are missing.
    o.data.b(false).b(false).bs(1).bl(50).align();
    for (int i = 0; i < 10; ++i) o.data.rc(0);
    auto r = o.run(misc::acis, 37);
    EXPECT_EQ(failure(r), "unexpected end of data at offset 2: needed 40 more bytes");
  }
}

// --- images ----------------------------------------------------------------------------

void image_bits(ObjectBits& o, std::uint16_t clip_type, std::uint32_t count) {
  // Writes one image: a zero BL, a point, two unit vectors, the 640 by 480 size, display flags 7,
  // a set bit, brightness 50, contrast 60 and a zero byte. The two closing handles become imagedef
  // and imagedef_reactor.
  o.data.bl(0).bd3(1, 2, 0).bd3(1, 0, 0).bd3(0, 1, 0).rd2(640, 480);
  o.data.bs(7).b(true).rc(50).rc(60).rc(0);
  if (o.version >= kR2010) o.data.b(true);
  o.data.bs(clip_type);
  // Clip type 1 stores two corners with no count, and type 2 stores a BL count and that many
  // points. Any other type writes no boundary, which the cases for types 0 and 3 rely on.
  if (clip_type == 1) o.data.rd2(0, 0).rd2(640, 480);
  if (clip_type == 2) {
    o.data.bl(count);
    for (std::uint32_t i = 0; i < count; ++i) o.data.rd2(i, i);
  }
  o.handle(0x70).handle(0x71);
}

TEST(Image, ClipBoundaryByType) {
  struct Case {
    std::uint16_t clip_type;
    std::uint32_t count;
    std::size_t vertices;
  };
  const Case cases[] = {{1, 0, 2}, {2, 5, 5}, {0, 0, 0}, {3, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip_type);
    ObjectBits o(kR2004);
    image_bits(o, c.clip_type, c.count);
    auto r = o.run(misc::image);
    const auto& im = payload<native::Image>(r);
    EXPECT_EQ(im.size, (native::Xy{640, 480}));
    EXPECT_EQ(im.display_flags, 7);
    EXPECT_EQ(im.brightness, 50);
    EXPECT_EQ(im.contrast, 60);
    EXPECT_EQ(im.clip_type, c.clip_type);
    EXPECT_EQ(im.clip_vertices.size(), c.vertices);
    EXPECT_EQ(im.imagedef, 0x70u);
    EXPECT_EQ(im.imagedef_reactor, 0x71u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Image, ClipModeFromR2010) {
  for (std::uint8_t v : {kR2007, kR2010}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    image_bits(o, 1, 0);
    auto r = o.run(misc::image);
    // The same image bits decode exactly in both versions only because the bit written from R2010
    // is read into clip_mode from R2010 onward and not before.
    EXPECT_EQ(payload<native::Image>(r).clip_mode.has_value(), v >= kR2010);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(ImageDef, Fields) {
  ObjectBits o(kR2007);
  o.data.bl(0).rd2(800, 600);
  o.text("C:\\img\\photo.png");
  o.data.b(true).rc(2).rd2(0.5, 0.5);
  auto r = o.run(misc::imagedef);
  const auto& d = payload<native::ImageDef>(r);
  EXPECT_EQ(d.file_path, "C:\\img\\photo.png");
  EXPECT_TRUE(d.loaded);
  EXPECT_EQ(d.resolution_units, 2);
  EXPECT_EQ(d.pixel_size, (native::Xy{0.5, 0.5}));
  EXPECT_TRUE(o.reads_exactly());
}

// --- multilines, shapes, rays -----------------------------------------------------------

TEST(MLine, KeepsPositionsOnlyAndSkipsEveryParameterList) {
  ObjectBits o(kR2000);
  // The head is a BD, a justification byte, two points and a BS, then the RC 2 for lines in the
  // style and the BS 3 for vertices. The vertex loop must match both counts, or the skipped
  // parameter lists would drift.
  o.data.bd(1).rc(1).bd3(0, 0, 0).bd3(0, 0, 1).bs(3).rc(2).bs(3);
  for (int v = 0; v < 3; ++v) {
    o.data.bd3(v, 0, 0).bd3(1, 0, 0).bd3(0, 1, 0);
    for (int line = 0; line < 2; ++line) {
      o.data.bs(2).bd(0).bd(1);  // segment parameters
      o.data.bs(1).bd(0.5);      // area fill parameters
    }
  }
  // The one handle is the style, read after every parameter list has been skipped.
  o.handle(0x44);
  auto r = o.run(misc::mline);
  const auto& m = payload<native::MLine>(r);
  EXPECT_EQ(m.lines_in_style, 2);
  EXPECT_EQ(m.vertices, (std::vector<native::Xyz>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(m.style, 0x44u);
  EXPECT_TRUE(o.reads_exactly());
}

TEST(MLine, NegativeParameterCountFails) {
  ObjectBits o(kR2000);
  o.data.bd(1).rc(1).bd3(0, 0, 0).bd3(0, 0, 1).bs(0).rc(1).bs(1);
  // As a signed BS, the count 0xFFFF is -1. The 32 zero bits behind it keep data in reach, so the
  // failure comes from the sign check and not from running out of data.
  o.data.bd3(0, 0, 0).bd3(1, 0, 0).bd3(0, 1, 0).bs(0xFFFF).bits(0, 32);
  auto r = o.run(misc::mline);
  EXPECT_NE(failure(r).find(": negative count -1"), std::string::npos) << failure(r);
}

TEST(Shape, PlainThicknessAndExtrusionInEveryVersion) {
  for (std::uint8_t v : {kR14, kR2018}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    // Thickness is the sixth BD, 0.25, and the extrusion is a full BD3. The layout is the same in
    // R14 and R2018, so one bit sequence serves both versions.
    o.data.bd3(1, 2, 3).bd(2).bd(0.5).bd(1).bd(0).bd(0.25).bs(132).bd3(0, 0, 1);
    o.handle(0x12);
    auto r = o.run(misc::shape);
    const auto& sh = payload<native::Shape>(r);
    EXPECT_EQ(sh.thickness, 0.25);
    EXPECT_EQ(sh.shape_number, 132);
    EXPECT_EQ(sh.style, 0x12u);
    EXPECT_TRUE(o.reads_exactly());
  }
}

TEST(Ray, PointAndDirection) {
  for (std::uint16_t type : {40, 41}) {
    ObjectBits o(kR2000);
    o.data.bd3(1, 2, 3).bd3(0, 1, 0);
    auto r = o.run(misc::ray_line, type);
    const auto& ray = payload<native::Ray>(r);
    EXPECT_EQ(ray.point, (native::Xyz{1, 2, 3}));
    EXPECT_EQ(ray.direction, (native::Xyz{0, 1, 0}));
    EXPECT_TRUE(o.reads_exactly());
  }
}

// --- viewports ------------------------------------------------------------------------------

void viewport_bits(ObjectBits& o, std::uint32_t frozen) {
  const auto v = o.version;
  o.data.bd3(5, 5, 0).bd(10).bd(8);
  // Before R2000 the object holds only the center, width and height plus one handle. Every later
  // field keeps its default, as FieldsByVersion checks.
  if (v < kR2000) {
    o.handle(0x90);
    return;
  }
  o.data.bd3(0, 0, 0).bd3(0, 0, 1).bd(0).bd(8).bd(50).bd(0).bd(0).bd(0).rd2(5, 5);
  o.data.rd2(0, 0).rd2(1, 1).rd2(1, 1).bs(1000);
  if (v >= kR2007) o.data.bs(5);
  // The frozen count sits in the data stream, but the frozen layer handles come first in the
  // handle stream, after all data fields.
  o.data.bl(frozen).bl(0x8000);
  o.text("acad.ctb");
  o.data.rc(0).b(false).b(true).bd3(0, 0, 0).bd3(1, 0, 0).bd3(0, 1, 0).bd(0).bs(0);
  if (v >= kR2004) o.data.bs(0);
  if (v >= kR2007) o.data.b(true).rc(1).bd(0).bd(0).bs(250).bl(0xC3000000).rc(0);
  for (std::uint32_t i = 0; i < frozen; ++i) o.handle(0xA0 + i);
  o.handle(0);                    // clip boundary
  if (v == kR2000) o.handle(0x90);  // viewport entity header
  o.handle(0).handle(0);          // named UCS, base UCS
  // From R2007 four more null handles close the object, and reads_exactly fails if the decoder
  // reads fewer or more.
  if (v >= kR2007) o.handle(0).handle(0).handle(0).handle(0);
}

TEST(Viewport, FieldsByVersion) {
  for (std::uint8_t v : {kR14, kR2000, kR2004, kR2007, kR2018}) {
    SCOPED_TRACE(version_name(v));
    ObjectBits o(v);
    viewport_bits(o, 2);
    auto r = o.run(misc::viewport);
    const auto& vp = payload<Viewport>(r);
    EXPECT_EQ(vp.center, (native::Xyz{5, 5, 0}));
    EXPECT_EQ(vp.width, 10);
    EXPECT_EQ(vp.height, 8);
    if (v < kR2000) {
      EXPECT_EQ(vp.view_height, 0);
      EXPECT_EQ(vp.status_flags, 0u);
      EXPECT_TRUE(vp.style_sheet.empty());
      EXPECT_TRUE(vp.frozen_layers.empty());
    } else {
      EXPECT_EQ(vp.view_direction, (native::Xyz{0, 0, 1}));
      EXPECT_EQ(vp.view_height, 8);
      EXPECT_EQ(vp.lens_length, 50);
      EXPECT_EQ(vp.view_center, (native::Xy{5, 5}));
      EXPECT_EQ(vp.status_flags, 0x8000u);
      EXPECT_EQ(vp.style_sheet, "acad.ctb");
      EXPECT_EQ(vp.frozen_layers, (std::vector<native::Handle>{0xA0, 0xA1}));
    }
    EXPECT_TRUE(o.reads_exactly());
  }
}

// --- OLE frames -------------------------------------------------------------------------------

TEST(Ole2Frame, DataSkippedAndSizeChecked) {
  {
    ObjectBits o(kR2000);
    // The BL size 4 counts the raw bytes, which are skipped and reported only as data_size. The
    // byte after them must also be consumed for reads_exactly to hold.
    o.data.bs(1).bs(2).bl(4).raw({1, 2, 3, 4}).rc(0);
    auto r = o.run(misc::ole2frame);
    const auto& f = payload<native::Ole2Frame>(r);
    EXPECT_EQ(f.flags, 1);
    EXPECT_EQ(f.mode, 2);
    EXPECT_EQ(f.data_size, 4u);
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR14);
    // R14 has no mode BS, only flags and then a zero size, so mode stays empty.
    o.data.bs(1).bl(0);
    auto r = o.run(misc::ole2frame);
    EXPECT_FALSE(payload<native::Ole2Frame>(r).mode.has_value());
    EXPECT_TRUE(o.reads_exactly());
  }
  {
    ObjectBits o(kR2000);
    // BS 1 and BS 2 take 10 bits each and BL 1000 takes 34, so the size ends at bit 54, which is
    // byte 6. Ten bytes follow, so 990 are missing.
    o.data.bs(1).bs(2).bl(1000).align();
    for (int i = 0; i < 10; ++i) o.data.rc(0);
    auto r = o.run(misc::ole2frame);
    EXPECT_EQ(failure(r), "unexpected end of data at offset 6: needed 990 more bytes");
  }
  {
    ObjectBits o(kR2000);
    // As a signed BL, 0xFFFFFFFF is -1, and it is refused by name before any skip is tried.
    o.data.bs(1).bs(2).bl(0xFFFFFFFF);
    auto r = o.run(misc::ole2frame);
    EXPECT_EQ(failure(r), "invalid data at offset 6: negative OLE data size");
  }
}

}  // namespace
}  // namespace velmox_dwg::testing
