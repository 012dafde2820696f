// Every object decoder on seeded random streams of every version: each run
// ends with a record or an error (never a crash, an overlong read or an
// unbounded allocation, which the sanitizer build would catch), and a small
// vertex limit sends the counts into every guard.
#include <gtest/gtest.h>

#include <random>

#include "decoder_fixture.h"

namespace velmox_dwg::testing {
namespace {

using namespace object;

struct Named {
  const char* name;
  Decoder decoder;
  std::uint16_t type_code;
};

const Named kDecoders[] = {
    {"block_control", tables::block_control, 48},
    {"dimstyle_control", tables::dimstyle_control, 68},
    {"control", tables::control, 50},
    {"block_header", tables::block_header, 49},
    {"layer", tables::layer, 51},
    {"ltype", tables::ltype, 57},
    {"style", tables::style, 53},
    {"table_entry_only", tables::table_entry_only, 61},
    {"appid", tables::appid, 67},
    {"dictionary", tables::dictionary, 42},
    {"dictionary_with_default", tables::dictionary_with_default, 500},
    {"layout", tables::layout, 82},
    {"db_color", tables::db_color, 500},
    {"text", entities::text, 1},
    {"attrib", entities::attrib, 2},
    {"attdef", entities::attdef, 3},
    {"block", entities::block, 4},
    {"insert", entities::insert, 7},
    {"minsert", entities::minsert, 8},
    {"arc", entities::arc, 17},
    {"circle", entities::circle, 18},
    {"line", entities::line, 19},
    {"point", entities::point, 27},
    {"lwpolyline", entities::lwpolyline, 77},
    {"vertex_2d", curves::vertex_2d, 10},
    {"vertex_3d", curves::vertex_3d, 11},
    {"pface_face", curves::pface_face, 14},
    {"polyline_2d", curves::polyline_2d, 15},
    {"polyline_3d", curves::polyline_3d, 16},
    {"face_3d", curves::face_3d, 28},
    {"polyline_pface", curves::polyline_pface, 29},
    {"polyline_mesh", curves::polyline_mesh, 30},
    {"solid", curves::solid, 31},
    {"trace", curves::trace, 32},
    {"ellipse", curves::ellipse, 35},
    {"spline", curves::spline, 36},
    {"hatch", hatch::hatch, 78},
    {"dim_ordinate", annotation::dim_ordinate, 20},
    {"dim_linear", annotation::dim_linear, 21},
    {"dim_aligned", annotation::dim_aligned, 22},
    {"dim_angular_3pt", annotation::dim_angular_3pt, 23},
    {"dim_angular_2line", annotation::dim_angular_2line, 24},
    {"dim_radius", annotation::dim_radius, 25},
    {"dim_diameter", annotation::dim_diameter, 26},
    {"mtext", annotation::mtext, 44},
    {"leader", annotation::leader, 45},
    {"tolerance", annotation::tolerance, 46},
    {"shape", misc::shape, 33},
    {"viewport", misc::viewport, 34},
    {"acis", misc::acis, 38},
    {"ray_line", misc::ray_line, 40},
    {"mline", misc::mline, 47},
    {"ole2frame", misc::ole2frame, 74},
    {"image", misc::image, 500},
    {"imagedef", misc::imagedef, 500},
};

void random_bits(BitWriter& w, std::mt19937_64& rng, std::uint64_t max_bytes) {
  const std::uint64_t n = rng() % (max_bytes + 1);
  // Mostly small bytes, so that counts and prefixes take short forms and
  // decoders get past their first fields.
  for (std::uint64_t i = 0; i < n; ++i) w.rc(static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8));
}

TEST(DecodersHostile, RandomStreamsEndInARecordOrAnError) {
  std::mt19937_64 rng(0x5EED);
  int decoders_that_decoded = 0;
  for (const auto& d : kDecoders) {
    SCOPED_TRACE(d.name);
    int decoded = 0;
    for (std::uint8_t version = kR13; version <= kR2018; ++version) {
      for (int run = 0; run < 60; ++run) {
        ObjectBits o(version);
        o.max_vertices = 64;
        o.max_string_bytes = 256;
        random_bits(o.data, rng, 400);
        random_bits(o.handles, rng, 64);
        random_bits(o.strings, rng, 64);
        auto r = o.run(d.decoder, d.type_code);
        if (r) {
          ++decoded;
          EXPECT_NE(r->index(), 0u);
        } else {
          EXPECT_FALSE(r.error().display().empty());
        }
      }
    }
    if (decoded > 0) ++decoders_that_decoded;
  }
  // The streams are not all refused at their first field: most decoders
  // build whole records from some of them.
  EXPECT_GE(decoders_that_decoded, 30);
}

// A read that runs out reports the byte of the current bit position and the
// bytes missing from the step: raw bytes and single bits read in place need
// one byte.
TEST(DecodersHostile, EndOfDataAtTheFirstFieldNamesThePosition) {
  struct Case {
    const char* name;
    Decoder decoder;
    std::uint8_t version;
    void (*write)(BitWriter&);  // the fields before the one that runs out
    const char* message;
  };
  const Case cases[] = {
      {"vertex flags", curves::vertex_2d, kR2000, [](BitWriter& w) { w.bits(0, 7); },
       "unexpected end of data at offset 0: needed 1 more bytes"},
      {"3D polyline closed flags", curves::polyline_3d, kR2000, [](BitWriter& w) { w.rc(0).bits(0, 4); },
       "unexpected end of data at offset 1: needed 1 more bytes"},
      {"3DFACE z-is-zero bit", curves::face_3d, kR2000, [](BitWriter& w) { w.b(false); },
       "unexpected end of data at offset 0: needed 1 more bytes"},
      {"SOLID thickness bit", curves::solid, kR2000, [](BitWriter&) {},
       "unexpected end of data at offset 0: needed 1 more bytes"},
      {"dimension class version", annotation::dim_linear, kR2010, [](BitWriter& w) { w.bits(0, 4); },
       "unexpected end of data at offset 0: needed 1 more bytes"},
      {"LEADER lead bit", annotation::leader, kR2000, [](BitWriter&) {},
       "unexpected end of data at offset 0: needed 1 more bytes"},
      {"ACIS second bit", misc::acis, kR2000, [](BitWriter& w) { w.b(false); },
       "unexpected end of data at offset 0: needed 1 more bytes"},
      {"MLINE justification", misc::mline, kR2000, [](BitWriter& w) { w.bd(1).bits(0, 3); },
       "unexpected end of data at offset 0: needed 1 more bytes"},
      {"ordinate flags", annotation::dim_ordinate, kR14,
       [](BitWriter& w) {
         w.bd3(0, 0, 1).rd2(0, 0).bd(0).rc(0).tv("").bd(0).bd(0).bd3(1, 1, 1).bd(0).rd2(0, 0);
         w.bd3(0, 0, 0).bd3(0, 0, 0).bd3(0, 0, 0).bits(0, 7);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectBits o(c.version);
    c.write(o.data);
    auto r = o.run(c.decoder);
    if (c.message != nullptr) {
      EXPECT_EQ(failure(r), c.message);
    } else {
      const auto end = o.data.size_bits();
      EXPECT_EQ(failure(r), "unexpected end of data at offset " + std::to_string((end - 7) / 8) +
                                ": needed 1 more bytes");
    }
  }
}

// Counts at the vertex limit with data that holds them at their least size:
// the lists come out complete, and one more item is refused before any
// reading.
TEST(DecodersHostile, CountsAtTheVertexLimit) {
  for (std::uint32_t count : {1000u, 1001u}) {
    ObjectBits o(kR2000);
    o.max_vertices = 1000;
    o.data.bl(1).bl(3).b(false).b(false).b(false).bd(0).bd(0).bl(count).bl(0).b(false);
    for (std::uint32_t i = 0; i < count; ++i) o.data.bd(0);
    auto r = o.run(curves::spline);
    if (count == 1000) {
      EXPECT_EQ(payload<native::entities::Spline>(r).knots.size(), 1000u);
      EXPECT_TRUE(o.all_read());
    } else {
      EXPECT_EQ(failure(r), "limit exceeded: 1001 items in one object");
    }
  }
}

}  // namespace
}  // namespace velmox_dwg::testing
