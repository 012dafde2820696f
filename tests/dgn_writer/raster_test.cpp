// Raster templates: the built-in data, hex runs, resolutions, placement
// settings, and capture from a file written with the built-in template.
#include <gtest/gtest.h>

#include <bit>
#include <numbers>

#include "dgn/v8/file.h"
#include "dgn/writer.h"
#include "dgn/writer/encode.h"
#include "dgn/writer/raster_template.h"
#include "seeds.h"
#include "tests/dgn_writer/record_fields.h"

namespace {

namespace rt = velmox_dgn::writer::raster_template;
namespace encode = velmox_dgn::writer::encode;
namespace model = velmox_core::model;
using Bytes = std::vector<std::uint8_t>;

using dgn_writer_test::f64;

// The built-in template for argument 2 is checked field by field: a 1024-byte frame, the doubles
// at frame offsets 280 and 288 both 200.0, and copies between records that must stay in step.
TEST(RasterTemplate, BuiltInDataReadsAsRecords) {
  auto t = rt::Template::builtin(2);
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(t->frame.size(), 1024u);
  // Only the low 16 bits of the first frame word are compared, so the upper half is left free by
  // this test.
  EXPECT_EQ(encode::get_u32(t->frame, 0) & 0xFFFF, 94u);
  EXPECT_EQ(encode::get_u32(t->frame, 4), 512u);
  EXPECT_EQ(f64(t->frame, 280), 200.0);
  EXPECT_EQ(f64(t->frame, 288), 200.0);
  EXPECT_EQ(encode::get_u32(t->record_92, 8), 60u);
  // Bytes 120 to 131 of record_92 must equal the first 12 bytes of dependency_90, so changing one
  // record's data without the other breaks this check.
  EXPECT_EQ(Bytes(t->record_92.begin() + 120, t->record_92.begin() + 132), Bytes(t->dependency_90.begin(), t->dependency_90.begin() + 12));
  EXPECT_EQ(encode::get_u32(t->records_91[0], 32), 0x20007u);
  EXPECT_EQ(t->xattributes[1].payload.size(), 66u);
  // The payload length of 66 is also held in byte 8 of that xattribute's header, so the two must
  // move together.
  EXPECT_EQ(t->xattributes[1].header[8], 66);
  EXPECT_EQ(t->aux_page_kind, 2u);
  EXPECT_EQ(t->root_offset, 132u);
}

TEST(RasterTemplate, HexRuns) {
  struct Case {
    rt::Sparse sparse;
    const char* error;
  };
  // Each run is an offset and hex text written into a zero-filled buffer of the given size. An
  // upper-case digit fails as not hex, three digits are an odd count, and two bytes from offset 3
  // overrun a 4-byte buffer.
  const Case cases[] = {
      {{{{1, "0a 0B"}}, 4}, "built-in raster record is not hex"},
      {{{{0, "abc"}}, 4}, "built-in raster record has an odd digit count"},
      {{{{3, "0a0b"}}, 4}, "built-in raster record run out of range"},
  };
  for (const auto& c : cases) {
    auto b = c.sparse.bytes();
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().text(), c.error);
  }
  // Spaces between digits are skipped: "0 a0 b" gives 0x0a and 0x0b at offsets 1 and 2, and the
  // bytes no run touches stay zero.
  EXPECT_EQ(*rt::Sparse({{{1, "0 a0 b"}}, 4}).bytes(), (Bytes{0, 0x0a, 0x0b, 0}));
}

TEST(RasterTemplate, Resolutions) {
  const Bytes frame = rt::Template::builtin(3)->frame;
  struct Case {
    std::vector<std::pair<const char*, model::Value>> props;
    double x, y;
    const char* error;
  };
  // With no properties both values come from the frame (200, 200). dgn.raster_dpi sets both axes
  // and dgn.raster_dpi_y sets only y. Integers and reals are both taken, while zero, negative or
  // text values fail.
  const Case cases[] = {
      {{}, 200, 200, nullptr},
      {{{"dgn.raster_dpi", model::Value::integer(300)}}, 300, 300, nullptr},
      {{{"dgn.raster_dpi_y", model::Value::real(150)}}, 200, 150, nullptr},
      {{{"dgn.raster_dpi", model::Value::real(0)}}, 0, 0, "dgn.raster_dpi must be positive"},
      {{{"dgn.raster_dpi", model::Value::real(-3)}}, 0, 0, "dgn.raster_dpi must be positive"},
      {{{"dgn.raster_dpi", model::Value::text("x")}}, 0, 0, "dgn.raster_dpi must be a number"},
  };
  for (const auto& c : cases) {
    model::PropertyMap p;
    for (const auto& [k, v] : c.props) p.set(k, v);
    auto d = rt::Template::dpi(frame, p);
    if (c.error) {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().text(), c.error);
    } else {
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(*d, std::pair(c.x, c.y));
    }
  }
}

TEST(RasterTemplate, SettingsRotationIsNeverNegative) {
  rt::Placement pl;
  // The u direction (0, -1) has angle -π/2, and the settings store it as 3π/2 at offset 80, so a
  // negative angle is shifted up by 2π.
  pl.pixel_u = {0, -1, 0};
  pl.pixel_v = {1, 0, 0};
  Bytes r(184, 0);
  ASSERT_TRUE(pl.write_settings(r, 200, 200));
  EXPECT_DOUBLE_EQ(f64(r, 80), 3 * std::numbers::pi / 2);
  // A 100-byte record is refused with an error because it is too short for the fields
  // write_settings writes.
  Bytes short_record(100, 0);
  EXPECT_EQ(pl.write_settings(short_record, 1, 1).error().text(), "DGN output field outside record");
}

// A 2D seed with one 40×20 image entity is written and then read back. Capture finds the raster
// records in model 0, with the file name in xattribute 3 and a file URL built from the path in
// xattribute 4.
TEST(RasterTemplate, AWrittenAttachmentIsCaptured) {
  model::Document d;
  model::Model m;
  model::Entity e;
  model::Image img;
  img.path = "/data/a.png";
  img.u_vector = {4, 0, 0};
  img.v_vector = {0, 2, 0};
  img.size_px = std::array<std::uint32_t, 2>{40, 20};
  e.kind = img;
  m.entities.push_back(e);
  d.models.push_back(m);
  seed_test::Seed s;
  s.header.is_2d = true;
  const Bytes seed = s.bytes();
  auto out = velmox_dgn::writer::write_v8(d, seed, {});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  velmox_dgn::v8::ReadBudget budget{{}};
  auto file = velmox_dgn::v8::read_with(*out, budget, velmox_core::encoding::windows_1252());
  ASSERT_TRUE(file.has_value());
  auto captured = rt::Template::capture(file->models.at(0));
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->settings_index, 0u);
  EXPECT_EQ(captured->root_offset, 132u);
  EXPECT_EQ(captured->xattribute_tail, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(captured->aux_word_24, 8u);
  EXPECT_EQ(rt::utf16z_text(captured->xattributes[3].payload), "a.png");
  EXPECT_EQ(rt::utf16z_text(captured->xattributes[4].payload), "file:///data/a.png");
  // The empty seed had none.
  velmox_dgn::v8::ReadBudget b2{{}};
  // The seed alone has no raster attachment, so capture of its model yields no value.
  EXPECT_FALSE(rt::Template::capture(velmox_dgn::v8::read_with(seed, b2, velmox_core::encoding::windows_1252())->models.at(0)));
}

}  // namespace
