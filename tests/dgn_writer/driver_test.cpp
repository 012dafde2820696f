// The writer driver on seeds built in code: empty models, element IDs above
// the seed's, the checks of the input and the seed, control records kept or
// dropped, records on the page, outputs as seeds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "dgn/cfb.h"
#include "dgn/reader.h"
#include "dgn/writer.h"
#include "dgn/writer/encode.h"
#include "seeds.h"

namespace {

namespace encode = velmox_dgn::writer::encode;
namespace model = velmox_core::model;
using velmox_core::error::ErrorKind;
using velmox_dgn::writer::write_v8;
using velmox_dgn::writer::WriteOptions;
using Bytes = std::vector<std::uint8_t>;

model::Document document(std::vector<model::Entity> entities, bool is_3d = false) {
  model::Document d;
  d.units.unit = model::LengthUnit::Unitless;
  model::Layer l;
  l.name = "A";
  l.color = model::Color::by_layer();
  l.lineweight = model::Lineweight::by_layer();
  d.layers.push_back(l);
  model::Model m;
  m.is_3d = is_3d;
  m.entities = std::move(entities);
  d.models.push_back(std::move(m));
  return d;
}

model::Entity entity(model::EntityKind kind) {
  model::Entity e;
  e.layer = "A";
  e.kind = std::move(kind);
  return e;
}

// `n` lines of unit length side by side.
std::vector<model::Entity> unit_lines(std::size_t n) {
  std::vector<model::Entity> lines;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    lines.push_back(entity(model::Line{{x, 0, 0}, {x, 1, 0}}));
  }
  return lines;
}

Bytes stream(const Bytes& file, const std::string& path) {
  auto cf = velmox_dgn::cfb::CompoundFile::parse(file, true);
  const auto* p = cf->find(path);
  return p ? *cf->read_stream(p->index) : Bytes{};
}

std::vector<Bytes> graphic(const Bytes& file) { return seed_test::page_records(stream(file, "Dgn-Md/#0/Dgn^G/$1")); }

seed_test::Seed seed2d() {
  seed_test::Seed s;
  s.header.is_2d = true;
  s.header.uor = 1000;
  return s;
}

TEST(Driver, AnEmptyModelGivesOneEmptyPageAndAZeroRange) {
  auto s = seed2d();
  s.named = {v8_test::El(95, 48, 1, 3).u32(32, 1).link(v8_test::text_linkage(1, "Seed")).bytes()};
  auto out = write_v8(document({}), s.bytes(), {});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  const Bytes page = stream(*out, "Dgn-Md/#0/Dgn^G/$1");
  EXPECT_EQ(cfb_test::get_u32(page, 0), 0u);
  EXPECT_TRUE(seed_test::inflate(page, 16).empty());
  const Bytes mh = seed_test::inflate(stream(*out, "Dgn-Md/#0/Dgn~Mh"), 0);
  for (std::size_t at = 144; at < 192; at += 8) EXPECT_EQ(encode::get_u64(mh, 4 + at), 0u);
  auto back = velmox_dgn::read(*out, {});
  ASSERT_TRUE(back.has_value());
  std::vector<std::string> names;
  for (const auto& l : back->layers) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Seed", "A"}));
  const auto [rc, text] = seed_test::olefile(*out, "print(len(o.listdir()))\n");
  EXPECT_EQ(rc, 0) << text;
}

TEST(Driver, NewIdsLieAboveTheSeedsAndTheMarkRises) {
  auto s = seed2d();
  s.high_water = 100;
  s.named = {v8_test::El(95, 48, 1, 250).u32(32, 1).link(v8_test::text_linkage(1, "A")).bytes()};
  auto out = write_v8(document({entity(model::Line{{0, 0, 0}, {1, 1, 0}})}), s.bytes(), {});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  const auto records = graphic(*out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(encode::get_u64(records[0], 16), 251u);
  const Bytes fh = stream(*out, "Dgn~H");
  EXPECT_EQ(Bytes(fh.begin(), fh.begin() + 20), Bytes(20, 7));
  EXPECT_GE(encode::get_u64(seed_test::inflate(fh, 20), 296), 251u);
  // The range of the model header is that of the line: 0..1000 UOR.
  const Bytes mh = seed_test::inflate(stream(*out, "Dgn-Md/#0/Dgn~Mh"), 0);
  EXPECT_EQ(static_cast<std::int64_t>(encode::get_u64(mh, 4 + 168)), 1000);
}

TEST(Driver, ChecksOfTheInputAndTheSeed) {
  auto s = seed2d();
  const Bytes plain = s.bytes();
  auto with_graphic = seed2d();
  with_graphic.graphic = {v8_test::El(0x10000003, 136, 1, 5).bytes()};
  auto header3d = seed2d();
  header3d.header.is_2d = false;
  struct Case {
    const char* name;
    model::Document doc;
    Bytes seed;
    WriteOptions options;
    ErrorKind kind;
    const char* text;
  };
  auto opts = [](auto set) {
    WriteOptions o;
    set(o);
    return o;
  };
  auto two = document({});
  two.models.push_back(two.models[0]);
  auto mpu = document({});
  mpu.units.meters_per_unit = 0.0;
  auto inches = document({});
  inches.units.unit = model::LengthUnit::Inch;
  auto layout = document({});
  layout.models[0].kind = model::ModelKind::Layout;
  std::vector<Case> cases = {
      {"unit scale", mpu, plain, {}, ErrorKind::InvalidData, "invalid source unit scale"},
      {"NaN timestamp", document({}), plain, opts([](auto& o) { o.timestamp_ms = NAN; }), ErrorKind::InvalidData,
       "DGN timestamp must be finite"},
      {"tolerance", document({}), plain, opts([](auto& o) { o.planarity_tolerance = 0; }), ErrorKind::InvalidData,
       "DGN planarity tolerance must be finite and positive"},
      {"two models", two, plain, {}, ErrorKind::Unsupported, "DGN writer requires exactly one source model"},
      {"layout", layout, plain, {}, ErrorKind::Unsupported, "DGN writer accepts design models only"},
      {"3d on 2d", document({}, true), plain, {}, ErrorKind::InvalidData, "source and seed model dimensions differ"},
      {"2d on 3d", document({}), header3d.bytes(), {}, ErrorKind::InvalidData,
       "source and seed model dimensions differ"},
      {"units", inches, plain, {}, ErrorKind::InvalidData,
       "source and seed units differ; convert coordinates explicitly"},
      {"nonempty", document({}), with_graphic.bytes(), {}, ErrorKind::Unsupported,
       "nonempty seed requires clear_seed_model=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = write_v8(c.doc, c.seed, c.options);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), c.kind);
    EXPECT_EQ(out.error().text(), c.text);
  }
  EXPECT_TRUE(write_v8(document({}), plain, opts([](auto& o) { o.timestamp_ms = -5; })).has_value());
  EXPECT_TRUE(write_v8(document({}), with_graphic.bytes(), opts([](auto& o) { o.clear_seed_model = true; })));
}

// The document's limits come first whatever its size: a failed check is the
// error even where the writing fails too, or would succeed; a passed one
// leaves the writer's.
TEST(Driver, TheLimitCheckDecidesFirstForSmallAndLargeDocuments) {
  struct Case {
    const char* name;
    std::size_t lines;
    bool unknown_last;  // the writer refuses the last entity
    bool limited;       // the limits allow one line fewer than there are
    const char* want;
  };
  const std::vector<Case> cases = {
      {"small, limited, writable", 20, false, true, "export total vertices"},
      {"small, limited, refused", 20, true, true, "export total vertices"},
      {"large, limited, writable", 20000, false, true, "export total vertices"},
      {"large, limited, refused", 20000, true, true, "export total vertices"},
      {"large, refused", 20000, true, false, "DGN V8 writer: unknown requires explicit conversion"},
      {"large, writable", 20000, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::Entity> lines = unit_lines(c.lines);
    if (c.unknown_last) lines.back() = entity(model::Unknown{"other"});
    WriteOptions options;
    if (c.limited) options.limits.max_total_vertices = 2 * c.lines - 2;
    auto out = write_v8(document(std::move(lines)), seed2d().bytes(), options);
    if (*c.want == '\0') {
      ASSERT_TRUE(out.has_value()) << out.error().display();
      auto back = velmox_dgn::read(*out, {});
      ASSERT_TRUE(back.has_value()) << back.error().display();
      EXPECT_EQ(back->models.at(0).entities.size(), c.lines);
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().text(), c.want);
    }
  }
}

// The walks over the whole document that come before its elements (the
// images by ID, the tags whose integers are written as doubles): what they
// find counts for a small document and for one of many pages alike.
TEST(Driver, WhatTheFirstWalksFindCountsForSmallAndLargeDocuments) {
  struct Case {
    const char* name;
    std::size_t lines;
    bool twin_images;  // two images with one ID among the lines
    const char* want;  // empty: written
  };
  const Case cases[] = {
      {"small, tags", 20, false, ""},
      {"large, tags", 20000, false, ""},
      {"small, one ID twice", 20, true, "duplicate raster entity ID"},
      {"large, one ID twice", 20000, true, "duplicate raster entity ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::Entity> lines = unit_lines(c.lines);
    // The last line holds an integer beyond 32 bits and a small one of the
    // same tag: both are written as doubles.
    for (const std::int64_t v : {std::int64_t{3000000000}, std::int64_t{5}}) {
      model::Attribute a;
      a.tag = "W";
      a.value = model::Value::integer(v);
      lines.back().attributes.push_back(std::move(a));
    }
    if (c.twin_images) {
      model::Image img;
      img.u_vector = {4, 0, 0};
      img.v_vector = {0, 2, 0};
      for (const std::size_t at : {c.lines / 3, c.lines / 2}) {
        lines[at] = entity(img);
        lines[at].id = 77;
      }
    }
    auto out = write_v8(document(std::move(lines)), seed2d().bytes(), {});
    if (*c.want != '\0') {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().text(), c.want);
    } else {
      ASSERT_TRUE(out.has_value()) << out.error().display();
      auto back = velmox_dgn::read(*out, {});
      ASSERT_TRUE(back.has_value()) << back.error().display();
      const auto& attributes = back->models.at(0).entities.at(c.lines - 1).attributes;
      ASSERT_EQ(attributes.size(), 2u);
      EXPECT_EQ(attributes[0].value.if_real(), std::optional<double>(3000000000.0));
      EXPECT_EQ(attributes[1].value.if_real(), std::optional<double>(5.0));
    }
  }
}

// The file written into a room of the caller's is the one returned as a
// list: one room of its exact size, all of it written; none for a write
// refused before its end.
TEST(Driver, TheFileWrittenIntoARoomIsTheOneReturned) {
  struct Case {
    const char* name;
    std::size_t lines;
    std::size_t models;
  };
  const Case cases[] = {{"empty", 0, 1}, {"a few", 3, 1}, {"many pages", 20000, 1}, {"two models", 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::Entity> lines = unit_lines(c.lines);
    auto doc = document(std::move(lines));
    if (c.models == 2) doc.models.push_back(doc.models[0]);
    const Bytes seed = seed2d().bytes();
    auto whole = write_v8(doc, seed, {});
    std::vector<std::size_t> asked;
    Bytes room;
    auto size = velmox_dgn::writer::write_v8_into(doc, seed, {}, [&](std::size_t n) {
      asked.push_back(n);
      room.assign(n, 0xEE);  // a byte left unwritten shows
      return room.data();
    });
    ASSERT_EQ(size.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(size.error().text(), whole.error().text());
      EXPECT_TRUE(asked.empty());
    } else {
      ASSERT_EQ(asked, std::vector<std::size_t>{whole->size()});
      EXPECT_EQ(*size, whole->size());
      EXPECT_TRUE(room == *whole);
    }
  }
}

TEST(Driver, AnIncompleteSeedPageStopsTheWriteOtherStreamsAreDeleted) {
  auto s = seed2d();
  s.extra = {{"Dgn-Md/#0/Dgn^G/^AH", Bytes(4, 1)}};
  auto out = write_v8(document({}), s.bytes(), {});
  ASSERT_TRUE(out.has_value());
  auto cf = velmox_dgn::cfb::CompoundFile::parse(*out, true);
  EXPECT_EQ(cf->find("Dgn-Md/#0/Dgn^G/^AH"), nullptr);
  // A page whose body does not inflate was not taken apart completely.
  Bytes broken{1, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0x78, 0x9C, 1, 2, 3};
  s.extra = {{"Dgn-Md/#0/Dgn^G/$7", broken}};
  auto bad = write_v8(document({}), s.bytes(), {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "incomplete seed pages cannot be used for writing");
}

TEST(Driver, SeedControlRecordsNamingNoSeedGraphicAreKept) {
  auto s = seed2d();
  s.graphic = {v8_test::El(0x10000003, 136, 1, 40).bytes()};
  const Bytes free_record = v8_test::El(97, 40, 0, 41).u64(32, 12345).bytes();
  const Bytes pointing = v8_test::El(97, 40, 0, 42).u64(32, 40).bytes();
  s.control = {free_record, pointing};
  WriteOptions o;
  o.clear_seed_model = true;
  auto out = write_v8(document({}), s.bytes(), o);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(seed_test::page_records(stream(*out, "Dgn-Md/#0/Dgn^C/$1")), std::vector<Bytes>{free_record});
  o.preserve_seed_controls = false;
  auto none = write_v8(document({}), s.bytes(), o);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(stream(*none, "Dgn-Md/#0/Dgn^C/$1").empty());
  // Without control records the output is an empty seed again.
  EXPECT_TRUE(write_v8(document({}), *none, {}).has_value());
}

TEST(Driver, RecordsOnThePage) {
  model::Text t;
  t.position = {1, 1, 0};
  t.height = 2;
  t.width_factor = 0.5;
  t.value = "AB";
  model::Polyline bulged;
  bulged.vertices = {{{0, 0, 0}, 1.0, 0, 0}, {{2, 0, 0}, 0, 0, 0}};
  model::Polygon holed;
  holed.exterior = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  holed.interiors = {{{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}}};
  auto out = write_v8(document({entity(model::Point{{1, 2, 0}}), entity(t), entity(bulged), entity(holed)}),
                      seed2d().bytes(), {});
  ASSERT_TRUE(out.has_value()) << out.error().display();
  const auto r = graphic(*out);
  ASSERT_EQ(r.size(), 7u);
  // A point is a 136-byte line with equal ends.
  EXPECT_EQ(r[0].size(), 136u);
  EXPECT_EQ(encode::get_u64(r[0], 104), encode::get_u64(r[0], 120));
  // "AB": 176 bytes, code 2, six text bytes, sizes in UOR / 0.006.
  ASSERT_EQ(r[1].size(), 176u);
  EXPECT_EQ(encode::get_u32(r[1], 0) & 0xFFFF, 17u);
  EXPECT_EQ(r[1][108], 2);
  EXPECT_EQ(r[1][110], 6);
  auto f = [](const Bytes& b, std::size_t at) { return std::bit_cast<double>(encode::get_u64(b, at)); };
  EXPECT_DOUBLE_EQ(f(r[1], 112), 1000 / 0.006);
  EXPECT_DOUBLE_EQ(f(r[1], 120), 2000 / 0.006);
  EXPECT_DOUBLE_EQ(f(r[1], 128), 2000);
  EXPECT_DOUBLE_EQ(f(r[1], 136), 2000);
  EXPECT_DOUBLE_EQ(f(r[1], 152), 1000);
  EXPECT_EQ(Bytes(r[1].begin() + 170, r[1].end()), (Bytes{0xFF, 0xFD, 0x41, 0, 0x42, 0}));
  // The bulged polyline: a complex chain header then one arc component with
  // centre (1, 0), radius 1, start angle pi and sweep pi.
  EXPECT_EQ(encode::get_u32(r[2], 0), 0x3000000Cu);
  EXPECT_EQ(encode::get_u32(r[2], 104), 1u);
  EXPECT_EQ(encode::get_u32(r[3], 0), 0x50000010u);
  EXPECT_DOUBLE_EQ(f(r[3], 104), std::numbers::pi);
  EXPECT_DOUBLE_EQ(f(r[3], 112), std::numbers::pi);
  EXPECT_DOUBLE_EQ(f(r[3], 120), 1000);
  EXPECT_DOUBLE_EQ(f(r[3], 144), 1000);
  EXPECT_DOUBLE_EQ(f(r[3], 152), 0);
  // The polygon with a hole: a cell of two shapes, the second marked a hole.
  EXPECT_EQ(encode::get_u32(r[4], 0), 0x30000002u);
  EXPECT_EQ(encode::get_u32(r[4], 104), 2u);
  EXPECT_EQ(encode::get_u32(r[5], 0), 0x50000006u);
  EXPECT_EQ(encode::get_u32(r[5], 40) & 0x8000u, 0u);
  EXPECT_EQ(encode::get_u32(r[6], 40) & 0x8000u, 0x8000u);
  EXPECT_EQ(encode::get_u32(r[6], 104), 5u);
  auto cell_range = encode::absolute_range(r[4]);
  EXPECT_EQ(cell_range->second, (encode::Corner{10000, 10000, 0}));
  EXPECT_EQ(encode::get_u32(r[6], 0), 0x50000006u);
}

}  // namespace
