// Element encoding and the graphic header with symbology: the worked
// examples of the format rules, field by field.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dgn/writer/encode.h"
#include "dgn/writer/state.h"
#include "seeds.h"
#include "tests/dgn_writer/record_fields.h"

namespace {

namespace encode = velmox_dgn::writer::encode;
namespace model = velmox_core::model;
using velmox_core::error::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

using dgn_writer_test::f64;
// The eight bytes at `at` taken as a signed value, since the low corners of a range can be
// negative (the range test reads -1 at 64 this way).
std::int64_t i64(const Bytes& r, std::size_t at) { return static_cast<std::int64_t>(encode::get_u64(r, at)); }

// Only dimension, UOR per master unit and global origin are set; everything else in the header
// keeps its default.
velmox_dgn::v8::ModelHeader header(bool is_3d, double scale = 1000, model::Point3 origin = {}) {
  velmox_dgn::v8::ModelHeader h;
  h.is_3d = is_3d;
  h.uor_per_master = scale;
  h.global_origin = origin;
  return h;
}

TEST(Encode, CoordinatesAndTheTwoDimensionalRule) {
  // The expected x of 1000.5 is 1 × 1000 plus the origin's 0.5, so the origin is added in UOR as
  // it stands, not scaled by 1000.
  auto c = encode::coordinate({1, 2, 0}, header(false, 1000, {0.5, 0, 0}));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (encode::Uor{1000.5, 2000, 0}));
  // 9.3e15 master units at 1000 a unit is 9.3e18 UOR, past the largest signed 64-bit value, so it
  // is refused even in 3D, where z is no issue.
  auto far = encode::coordinate({9.3e15, 0, 0}, header(true, 1000));
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().text(), "DGN coordinate outside UOR range");
  // In a 2D header a nonzero z is Unsupported rather than InvalidData; the same point in a 3D
  // header below is accepted.
  auto z2 = encode::coordinate({0, 0, 3}, header(false));
  ASSERT_FALSE(z2.has_value());
  EXPECT_EQ(z2.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(z2.error().text(), "nonzero Z cannot be written into a 2D seed");
  EXPECT_TRUE(encode::coordinate({0, 0, 3}, header(true)).has_value());
}

TEST(Encode, RangeRoundsOutwardAndReadsBack) {
  // 104 bytes: the range occupies 56 up to 104, six 8-byte fields of low x, y, z then the x, y, z
  // extents.
  Bytes r(104, 0);
  const encode::Uor pts[] = {{0.2, 0.7, 0}, {1.5, -0.5, 0}};
  // Low corners round down and high corners round up: x 0.2 and 1.5 give 0 and 2, y 0.7 and -0.5
  // give -1 and 1, so the extents written at 80 and 88 are 2 - 0 and 1 - (-1), both 2.
  ASSERT_TRUE(encode::range(r, pts));
  EXPECT_EQ(i64(r, 56), 0);
  EXPECT_EQ(i64(r, 64), -1);
  EXPECT_EQ(i64(r, 80), 2);
  EXPECT_EQ(i64(r, 88), 2);
  EXPECT_EQ(i64(r, 96), 0);
  // Reading back adds each extent to its low corner: y -1 + 2 gives the high 1.
  auto back = encode::absolute_range(r);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first, (encode::Corner{0, -1, 0}));
  EXPECT_EQ(back->second, (encode::Corner{2, 1, 0}));
  // No points still writes the six fields, as zeros over the 0xFF fill.
  Bytes z(104, 0xFF);
  ASSERT_TRUE(encode::range(z, {}));
  for (std::size_t at = 56; at < 104; at += 8) EXPECT_EQ(i64(z, at), 0);
  // In 90 bytes the fields at 56 through 80 fit; the y extent at 88 would need bytes up to 96, so
  // 88 is the offset the error reports.
  Bytes short_record(90, 0);
  auto e = encode::range(short_record, pts);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(), "DGN output field outside record");
  EXPECT_EQ(e.error().offset(), 88u);
  // Reading needs the whole range, so 87 bytes are refused with a read-side error.
  EXPECT_EQ(encode::absolute_range(Bytes(87, 0)).error().text(), "short DGN record range");
}

TEST(Encode, FieldsWrittenAtOnceFailAsFieldByField) {
  // Points and ranges are written whole where they fit; where they do not,
  // or a value is not finite or an extent not whole, the error is the one
  // of the field-by-field writes.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A record of `size` bytes filled with 0xEE, a point written at `at`, and the expected error
  // text.
  struct PointCase {
    const char* what;
    std::size_t size, at;
    encode::Uor p;
    bool is_3d;
    const char* want;  // nullptr: written
  };
  // In 2D only x and y are checked and written, so a NaN z passes; when a field overruns the
  // record, that error is reported ahead of a non-finite value.
  const PointCase points[] = {
      {"2D fits", 120, 104, {1, 2, nan}, false, nullptr},  // a 2D point leaves z alone
      {"3D fits", 128, 104, {1, 2, 3}, true, nullptr},
      {"3D z not finite", 128, 104, {1, 2, nan}, true, "non-finite DGN output value"},
      {"x infinite", 120, 104, {inf, 2, 0}, false, "non-finite DGN output value"},
      {"y past the end", 115, 104, {1, 2, 0}, false, "DGN output field outside record"},
      {"past the end and not finite", 110, 104, {1, nan, 0}, false, "DGN output field outside record"},
      {"at the end", 104, 104, {1, 2, 0}, false, "DGN output field outside record"},
  };
  for (const auto& c : points) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill shows which bytes the write left untouched.
    Bytes r(c.size, 0xEE);
    auto s = encode::point(r, c.at, c.p, c.is_3d);
    if (!c.want) {
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(f64(r, c.at), c.p[0]);
      EXPECT_EQ(f64(r, c.at + 8), c.p[1]);
      if (c.is_3d) {
        EXPECT_EQ(f64(r, c.at + 16), c.p[2]);
      }
      // Checked only when the record has a byte after the 2D point's y.
      if (!c.is_3d && c.size > c.at + 16) {
        EXPECT_EQ(r[c.at + 16], 0xEE);
      }
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().text(), c.want);
    }
  }

  struct RangeCase {
    const char* what;
    std::size_t size;
    std::vector<encode::Uor> pts;
    const char* want;
  };
  // NaN coordinates are passed over per axis: with {NaN, 1, 1} and {2, 3, 4}, x spans only 2, y 1
  // to 3 and z 1 to 4, the corners checked below; a lone NaN leaves x without a value, which
  // counts as overflow.
  const RangeCase ranges[] = {
      {"a NaN among finite points is passed over", 104, {{nan, 1, 1}, {2, 3, 4}}, nullptr},
      {"only NaN", 104, {{nan, 0, 0}}, "DGN range overflow"},
      {"beyond 64 bits", 104, {{1e19, 0, 0}}, "DGN range overflow"},
      {"extent past 64 bits", 104, {{-9e18, 0, 0}, {9e18, 0, 0}}, "DGN range extent is negative or overflows"},
      {"short record", 100, {{0, 0, 0}, {1, 1, 1}}, "DGN output field outside record"},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.what);
    Bytes r(c.size, 0);
    auto s = encode::range(r, c.pts);
    if (!c.want) {
      ASSERT_TRUE(s.has_value());
      auto back = encode::absolute_range(r);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->first, (encode::Corner{2, 1, 1}));
      EXPECT_EQ(back->second, (encode::Corner{2, 3, 4}));
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().text(), c.want);
    }
  }

  // Only the z low at 72 and the z extent at 96 are set, to test the read-back of absolute_range
  // in isolation.
  struct BoxCase {
    const char* what;
    std::size_t size;
    std::int64_t low2, extent2;
    const char* want;
  };
  // A negative extent is refused, INT64_MAX - 1 plus 2 overflows the high corner, and 103 bytes
  // are one short of the range.
  const BoxCase boxes[] = {
      {"whole", 104, -5, 7, nullptr},
      {"negative extent", 104, 0, -1, "negative DGN range extent"},
      {"high past 64 bits", 104, INT64_MAX - 1, 2, "DGN range high overflow"},
      {"one byte short", 103, 0, 1, "short DGN record range"},
  };
  for (const auto& c : boxes) {
    SCOPED_TRACE(c.what);
    Bytes r(c.size, 0);
    // The fields are written only when the record holds them; the short case is read as it is.
    if (c.size >= 104) {
      ASSERT_TRUE(encode::u64_at(r, 72, static_cast<std::uint64_t>(c.low2)));
      ASSERT_TRUE(encode::u64_at(r, 96, static_cast<std::uint64_t>(c.extent2)));
    }
    auto back = encode::absolute_range(r);
    if (!c.want) {
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->first, (encode::Corner{0, 0, c.low2}));
      EXPECT_EQ(back->second, (encode::Corner{0, 0, c.low2 + c.extent2}));
    } else {
      ASSERT_FALSE(back.has_value());
      EXPECT_EQ(back.error().text(), c.want);
    }
  }
}

TEST(Encode, Rotations) {
  Bytes r(200, 0);
  // In 2D a rotation is one angle: an x axis along +y and a y axis along -x is a quarter turn,
  // pi/2.
  ASSERT_TRUE(encode::rotation(r, 0, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, false));
  EXPECT_DOUBLE_EQ(f64(r, 0), std::numbers::pi / 2);
  // A normal of (0, 0, -1) cannot be an angle in the plane, so 2D refuses it.
  auto tilted = encode::rotation(r, 0, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, false);
  ASSERT_FALSE(tilted.has_value());
  EXPECT_EQ(tilted.error().text(), "tilted geometry in 2D seed");
  // In 3D four doubles are written: the identity frame gives 1 then three zeros.
  ASSERT_TRUE(encode::rotation(r, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, true));
  EXPECT_EQ((std::array{f64(r, 0), f64(r, 8), f64(r, 16), f64(r, 24)}), (std::array{1.0, 0.0, 0.0, 0.0}));
  // A half turn about z gives three zeros then -1, the sign the writer picks for it.
  ASSERT_TRUE(encode::rotation(r, 0, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, true));
  EXPECT_EQ((std::array{f64(r, 0), f64(r, 8), f64(r, 16), f64(r, 24)}), (std::array{0.0, 0.0, 0.0, -1.0}));
}

TEST(Encode, HeaderProperties) {
  model::Entity e;
  e.visible = false;
  e.props.set("dgn.properties", model::Value::integer(0xFFFF));
  // Type 3 lands in the low bits of the word at 0 under 0x10000000, and the ID 7 at 16.
  auto r = encode::header(3, 136, 7, 2, e, 0, true, 0);
  ASSERT_TRUE(r.has_value());
  // Of the all-ones dgn.properties value only 0x0E80 reaches the word at 40, together with the
  // invisible entity's flag.
  EXPECT_EQ(encode::get_u32(*r, 40), 0x0E80u);
  EXPECT_EQ(encode::get_u32(*r, 0), 0x10000003u);
  EXPECT_EQ(encode::get_u64(*r, 16), 7u);
  // A dgn.color_index value and either the expected error or the colour word written at 52.
  struct Case {
    model::Value value;
    const char* error;
    std::uint32_t colour;
  };
  // By-level and by-cell are written as they stand; the other values above
  // 255 name extended colour table entries, which the writer refuses.
  const Case cases[] = {{model::Value::integer(300), "extended DGN color table entries", 0},
                        {model::Value::integer(256), "extended DGN color table entries", 0},
                        {model::Value::integer(0xFFFFFFFDLL), "extended DGN color table entries", 0},
                        {model::Value::integer(0xFFFFFFFFLL), nullptr, 0xFFFFFFFFu},
                        {model::Value::integer(0xFFFFFFFELL), nullptr, 0xFFFFFFFEu},
                        {model::Value::integer(255), nullptr, 255},
                        {model::Value::integer(-1), "negative DGN color", 0},
                        {model::Value::text("x"), nullptr, 0},
                        {model::Value::integer(9), nullptr, 9}};
  for (const auto& c : cases) {
    model::Entity f;
    // Each case uses a fresh entity, so only the colour property differs; a text value is ignored
    // and colour 0 is written.
    f.props.set("dgn.color_index", c.value);
    auto h = encode::header(3, 136, 1, 1, f, 0, false, 0);
    if (c.error) {
      ASSERT_FALSE(h.has_value());
      EXPECT_EQ(h.error().text(), c.error);
    } else {
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(encode::get_u32(*h, 52), c.colour);
    }
  }
  // Styles: line codes, custom style numbers and the by-level and by-cell
  // codes all land at 44 as they stand.
  for (std::uint32_t style : {0u, 7u, 8u, 0x7FFFFEFFu, encode::kStyleByLevel, encode::kStyleByCell}) {
    // A style is written unchanged, including the largest custom number shown and the by-level and
    // by-cell codes.
    model::Entity f;
    f.props.set("dgn.style", model::Value::integer(style));
    auto h = encode::header(3, 136, 1, 1, f, 0, false, 0);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(encode::get_u32(*h, 44), style);
  }
}

TEST(Encode, FinishAlignedAndStrings) {
  // Without linkages both word counts are the record's length in 16-bit words: 104 bytes give 52.
  auto a = encode::finish_aligned(Bytes(104, 0), {}, 8);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(encode::get_u32(*a, 8), 52u);
  EXPECT_EQ(encode::get_u32(*a, 4), 52u);
  const Bytes link(8, 0x11);
  // 107 bytes align up to 112, 56 words at 8; with the 8-byte linkage the whole record is 120
  // bytes, 60 words at 4.
  auto b = encode::finish_aligned(Bytes(107, 0), link, 8);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->size(), 120u);
  EXPECT_EQ(encode::get_u32(*b, 8), 56u);
  EXPECT_EQ(encode::get_u32(*b, 4), 60u);
  // Records without linkages, aligned or not, and too short for the word
  // counts: both counts are the aligned length in words.
  struct PlainFinish {
    std::size_t size;
    std::uint64_t alignment;
    std::size_t want;  // 0: the record is too short
  };
  // 8 or 0 bytes cannot hold the count at 8; 137 by 8 and 136 by 16 both pad to 144.
  const PlainFinish plain[] = {{8, 8, 0}, {0, 8, 0}, {16, 8, 16}, {136, 8, 136}, {137, 8, 144}, {136, 16, 144}};
  for (const auto& c : plain) {
    SCOPED_TRACE(std::to_string(c.size) + " by " + std::to_string(c.alignment));
    // The 0xAB fill shows that the body stays as it was (byte 12) and that padding is zeros.
    Bytes r(c.size, 0xAB);
    auto s = encode::finish_aligned_into(r, {}, c.alignment);
    if (c.want == 0) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().text(), "DGN output field outside record");
    } else {
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(r.size(), c.want);
      EXPECT_EQ(encode::get_u32(r, 8), c.want / 2);
      EXPECT_EQ(encode::get_u32(r, 4), c.want / 2);
      EXPECT_EQ(r[12], 0xAB);
      if (c.want > c.size) {
        EXPECT_EQ(r.back(), 0);
      }
    }
  }
  // A 500-byte payload makes a linkage of exactly 512 bytes; one more byte is refused.
  EXPECT_EQ(encode::string_link_bytes(1, Bytes(500, 1))->size(), 512u);
  EXPECT_EQ(encode::string_link_bytes(1, Bytes(501, 1)).error().text(), "DGN string linkage exceeds 512 bytes");
  // The units open with FF FD and then each UTF-16 unit in little-endian order: 'A' as 41 00, the
  // euro sign as AC 20.
  EXPECT_EQ(*encode::utf16_units("A\u20AC"), (Bytes{0xFF, 0xFD, 0x41, 0x00, 0xAC, 0x20}));
  // A NUL inside the string is refused, not written as a terminator.
  EXPECT_EQ(encode::utf16_units(std::string("a\0b", 3)).error().text(), "embedded NUL in DGN string");
  // A name is string link 1; no name, no bytes; a name that cannot be written refuses.
  EXPECT_EQ(*encode::name_link("A\u20AC"), *encode::string_link(1, "A\u20AC"));
  // The string link's number, 1, sits in the word at 4.
  EXPECT_EQ(encode::get_u32(*encode::name_link("A"), 4), 1u);
  EXPECT_TRUE(encode::name_link(std::nullopt)->empty());
  EXPECT_EQ(encode::name_link(std::string("a\0b", 3)).error().text(), "embedded NUL in DGN string");
  // A dependency linkage is 24 bytes; only its first 12 are checked here, as a whole.
  const Bytes dep = encode::dependency(10007, 0x0102030405060708ull);
  EXPECT_EQ(dep.size(), 24u);
  EXPECT_EQ(Bytes(dep.begin(), dep.begin() + 12), (Bytes{11, 0x10, 0xD0, 0x56, 0x17, 0x27, 0, 0, 0, 2, 1, 0}));
  // The 56-byte tag target linkage carries the target's element ID at 20, where the element tests
  // find the text's ID.
  const Bytes tag = encode::tag_target_dependency(5);
  EXPECT_EQ(tag.size(), 56u);
  EXPECT_EQ(encode::get_u64(tag, 20), 5u);
}

// A State over a palette whose pure red sits at index 3 and white at 0.
struct StateFixture {
  velmox_dgn::v8::ModelHeader head = header(false);
  velmox_dgn::writer::WriteOptions options;
  std::vector<model::Layer> layers;
  velmox_dgn::writer::raster::Preserved preserved;
  // make reads options, layers, preserved and head when it is called, so tests change them first
  // and call it again for each variant.
  velmox_dgn::writer::State make() {
    velmox_dgn::writer::tables::Tables t;
    // Every other entry is set to a grey that matches neither pure colour, so a lookup can only
    // hit 0 or 3.
    for (auto& p : t.palette) p = {9, 9, 9};
    t.palette[0] = {255, 255, 255};
    t.palette[3] = {255, 0, 0};
    // The tables keep a pointer to the encoding, which is why the global windows-1252 object is
    // used.
    t.enc = &velmox_core::encoding::windows_1252();
    return velmox_dgn::writer::State{std::move(t), {}, {}, {}, {}, head, options, layers, preserved, {}, 0, 0, 0, {}, {}, {}};
  }
};

TEST(Symbology, ColoursWeightsAndLinetypes) {
  StateFixture fx;
  model::Layer weighted;
  weighted.name = "W";
  weighted.lineweight = model::Lineweight::millimeters(0.5);
  weighted.props.set("dgn.weight", model::Value::integer(5));
  model::Layer plain = weighted;
  plain.name = "P";
  plain.props = {};
  model::Layer by_layer;
  by_layer.name = "L";
  by_layer.color = model::Color::by_layer();
  model::Layer level_weight = plain;
  level_weight.name = "V";
  level_weight.props.set("dgn.weight", model::Value::integer(0xFFFFFFFFLL));
  // W has both a weight property and millimetres, P only millimetres, L a by-layer colour, V a
  // by-level weight property.
  fx.layers = {weighted, plain, by_layer, level_weight};
  auto st = fx.make();
  struct Case {
    const char* name;
    model::Entity e;
    const char* error;
    std::uint32_t colour, weight;
  };
  // Each entity starts with the default width so its weight resolves to 0 unless the case sets
  // one.
  auto entity = [](auto set) {
    model::Entity e;
    e.lineweight = model::Lineweight::default_width();
    set(e);
    return e;
  };
  // ACI 1 (red) maps to palette index 3 and ACI 7 (white) to index 0; a weight property beats
  // millimetres, up to 31, plus the by-level and by-cell codes.
  const Case cases[] = {
      {"index 1 is red", entity([](auto& e) { e.color = model::Color::aci(1); }), nullptr, 3, 0},
      {"index 7 is white", entity([](auto& e) { e.color = model::Color::aci(7); }), nullptr, 0, 0},
      {"rgb absent", entity([](auto& e) { e.color = model::Color::rgb(1, 2, 3); }),
       "RGB color is absent from seed palette; provide dgn.color_index explicitly", 0, 0},
      {"by layer on a by-layer layer", entity([](auto& e) { e.layer = "L"; }), nullptr, 0, 0},
      {"by layer without the layer", entity([](auto& e) { e.layer = "none"; }), nullptr, 0, 0},
      {"colour index text wins", entity([](auto& e) {
         e.color = model::Color::aci(1);
         e.props.set("dgn.color_index", model::Value::text("x"));
       }), nullptr, 0, 0},
      {"layer weight property", entity([](auto& e) {
         e.layer = "W";
         e.lineweight = model::Lineweight::by_layer();
       }), nullptr, 0, 5},
      {"layer millimetres", entity([](auto& e) {
         e.layer = "P";
         e.lineweight = model::Lineweight::by_layer();
       }), "DGN lineweight needs an explicit entity/layer dgn.weight index; millimeter mapping is display-dependent", 0, 0},
      {"weight 31", entity([](auto& e) { e.props.set("dgn.weight", model::Value::integer(31)); }), nullptr, 0, 31},
      {"weight 32", entity([](auto& e) { e.props.set("dgn.weight", model::Value::integer(32)); }),
       "DGN lineweight indexes above 31", 0, 0},
      {"weight by level", entity([](auto& e) { e.props.set("dgn.weight", model::Value::integer(0xFFFFFFFFLL)); }),
       nullptr, 0, 0xFFFFFFFFu},
      {"weight by cell", entity([](auto& e) { e.props.set("dgn.weight", model::Value::integer(0xFFFFFFFELL)); }),
       nullptr, 0, 0xFFFFFFFEu},
      {"weight 2^32 - 3", entity([](auto& e) { e.props.set("dgn.weight", model::Value::integer(0xFFFFFFFDLL)); }),
       "DGN lineweight indexes above 31", 0, 0},
      {"layer weight by level", entity([](auto& e) {
         e.layer = "V";
         e.lineweight = model::Lineweight::by_layer();
       }), nullptr, 0, 0xFFFFFFFFu},
      {"colour by level with its RGB", entity([](auto& e) {
         e.color = model::Color::rgb(1, 2, 3);
         e.props.set("dgn.color_index", model::Value::integer(0xFFFFFFFFLL));
       }), nullptr, 0xFFFFFFFFu, 0},
      {"weight -1", entity([](auto& e) { e.props.set("dgn.weight", model::Value::integer(-1)); }),
       "DGN weight must be a nonnegative index", 0, 0},
      {"weight 2^32", entity([](auto& e) { e.props.set("dgn.weight", model::Value::integer(1ll << 32)); }),
       "DGN weight must be a nonnegative index", 0, 0},
      {"weight 2.0", entity([](auto& e) { e.props.set("dgn.weight", model::Value::real(2.0)); }),
       "DGN weight must be an integer index", 0, 0},
      {"by block weight", entity([](auto& e) { e.lineweight = model::Lineweight::by_block(); }),
       "resolve ByBlock lineweight before DGN export", 0, 0},
      {"by block colour", entity([](auto& e) { e.color = model::Color::by_block(); }),
       "resolve ByBlock color before DGN export", 0, 0},
      {"CONTINUOUS", entity([](auto& e) { e.linetype = "CONTINUOUS"; }), nullptr, 0, 0},
      {"ByLayer", entity([](auto& e) { e.linetype = "ByLayer"; }), nullptr, 0, 0},
      {"DASHED", entity([](auto& e) { e.linetype = "DASHED"; }), "custom linetype requires seed dgn.style index", 0, 0},
      {"ByBlock linetype", entity([](auto& e) { e.linetype = "ByBlock"; }),
       "custom linetype requires seed dgn.style index", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // make_header resolves symbology from the entity and layers; colour lands at 52 and weight at
    // 48.
    auto r = st.make_header(3, 136, 1, 1, c.e);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(encode::get_u32(*r, 52), c.colour);
      EXPECT_EQ(encode::get_u32(*r, 48), c.weight);
    }
  }
}

TEST(Symbology, CodePageLinkage) {
  StateFixture fx;
  struct Case {
    std::optional<std::string> label;
    bool ok;
  };
  // Only the windows- prefix in lower case with a number from 1250 to 1258 is accepted; the
  // accepted "+1250" shows a leading plus passes the number parse.
  for (const auto& c : {Case{"windows-1252", true}, Case{"windows-+1250", true}, Case{"windows-1259", false},
                        Case{"Windows-1252", false}, Case{"cp1252", false}, Case{"windows-", false}}) {
    SCOPED_TRACE(*c.label);
    fx.options.codepage = c.label;
    auto st = fx.make();
    auto l = st.codepage_link();
    ASSERT_EQ(l.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(l.error().text(), "DGN writer codepage must be windows-1250..1258");
    }
  }
  fx.options.codepage = "windows-1252";
  // For windows-1252 the linkage is these 16 bytes.
  EXPECT_EQ(*fx.make().codepage_link(),
            (Bytes{0x07, 0x10, 0xD4, 0x80, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0xE4, 0x04, 0, 0}));
  // Without a code page no linkage is written.
  fx.options.codepage.reset();
  EXPECT_TRUE(fx.make().codepage_link()->empty());
}

TEST(Symbology, TheRecordBudgetCountsPreservedRecords) {
  StateFixture fx;
  // Preserved records count toward max_objects: 10 minus 4 leaves room for 6 new records, and the
  // seventh is refused.
  fx.options.limits.max_objects = 10;
  fx.preserved.records = 4;
  auto st = fx.make();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(st.add(Bytes(8, 0), false));
  auto seventh = st.add(Bytes(8, 0), false);
  ASSERT_FALSE(seventh.has_value());
  EXPECT_EQ(seventh.error().text(), "DGN output record budget");
}


TEST(Builder, GroupsNestedHundredThousandDeep) {
  // The builder keeps its open groups on the heap: a hundred thousand levels
  // are written when the limits allow them, in the same order as shallow ones.
  StateFixture fx;
  // Lifts the depth limit so that only the builder's own handling of depth is tested.
  fx.options.limits.max_depth = UINT32_MAX;
  auto st = fx.make();
  constexpr int kDepth = 100000;
  model::Attribute tag;
  tag.tag = "T";
  tag.value = model::Value::integer(1);
  model::Entity e;
  e.kind = model::Point{{2, 3, 0}};
  // The point's tag is -1 and the outermost group's tag is kDepth, so the order of deferred tags
  // can be told apart.
  tag.value = model::Value::integer(-1);
  e.attributes = {tag};
  for (int i = 0; i < kDepth; ++i) {
    model::Group g;
    // Cells and complex chains alternate, so both group kinds are nested deeply.
    g.group_kind = i % 2 ? model::GroupKind::Cell : model::GroupKind::ComplexChain;
    g.children.push_back(std::move(e));
    e = model::Entity{};
    e.kind = std::move(g);
  }
  tag.value = model::Value::integer(kDepth);
  e.attributes = {tag};
  auto r = st.entity(e, 0, false);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // One header for each group plus the point itself.
  ASSERT_EQ(st.graphic.size(), std::size_t{kDepth} + 1);
  // Headers outermost first, then the point; IDs rise in that order.
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Each group header carries 1 at 104, matching its one child, and its ID at 16 is below the
    // next record's.
    ASSERT_EQ(encode::get_u32(st.graphic[i], 104), 1u) << i;
    ASSERT_LT(encode::get_u64(st.graphic[i], 16), encode::get_u64(st.graphic[i + 1], 16)) << i;
  }
  // The last record is the point, type 3 in the low byte.
  EXPECT_EQ(encode::get_u32(st.graphic.back(), 0) & 0xFF, 3u);
  // Every group's range is the point's.
  const auto point = encode::absolute_range(st.graphic.back());
  // Three sample depths stand for every level.
  for (const std::size_t i : {std::size_t{0}, std::size_t{kDepth / 2}, std::size_t{kDepth - 1}})
    EXPECT_EQ(encode::absolute_range(st.graphic[i]), point) << i;
  // The point's tag comes before the outermost group's: children first.
  ASSERT_EQ(st.deferred.size(), 2u);
  // The tag value is read as a signed 32-bit number at 320.
  EXPECT_EQ(static_cast<std::int32_t>(encode::get_u32(st.deferred[0], 320)), -1);
  EXPECT_EQ(static_cast<std::int32_t>(encode::get_u32(st.deferred[1], 320)), kDepth);
  // The outermost group's tag targets graphic[0], through the target linkage that follows the
  // record body.
  const std::size_t links = 2 * std::size_t{encode::get_u32(st.deferred[1], 8)};
  EXPECT_EQ(encode::get_u64(st.deferred[1], links + 24 + 20), encode::get_u64(st.graphic[0], 16));
}

}  // namespace
