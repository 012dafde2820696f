/*
 * Checks the JSON text produced for numbers, strings, layouts and model types against exact
 * expected output. Doubles are checked two ways: against a fixed table, and against
 * `reference_double`, which applies the layout rules to the shortest digits from `std::to_chars`.
 * For strings, the `JsonWriter::string_value` path must match `write_json_string` byte for byte.
 * The model tests pin down key order, which keys are always written (as null when unset), and
 * which keys appear only when present.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "core/json/writer.h"
#include "core/jsonform/writer.h"
#include "core/model.h"

namespace {

using namespace velmox_core;
using json::JsonLayout;
using json::JsonWriter;
namespace m = velmox_core::model;

// Uses a fresh default-layout writer for each value, so the text holds just that one number with
// no separator left over from earlier values.
std::string dbl(double v) {
  JsonWriter w;
  w.double_value(v);
  return w.take();
}

// The table shows the rule: a decimal exponent from -5 to 15 gives plain digits, always with a
// fractional part (".0" for integral values). Outside that range the form is scientific with a
// signed exponent and no ".0". Non-finite values become null. So 1e15 (exponent 15) stays plain,
// 1e16 gives "1e+16", 0.00001 (exponent -5) is plain and 0.000001 gives "1e-6".
TEST(JsonNumbers, DoublesUseShortestDigitsAndFixedLayout) {
  struct Row {
    double value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal rounds to 2^53, hence
  // "9007199254740992.0".
  const Row rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-123.456, "-123.456"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {0.0000001, "1e-7"},
      {-0.000000025, "-2.5e-8"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e23, "1e+23"},
      {-1e300, "-1e+300"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      // integral values on both sides of 2^53, below which they are exact
      {9007199254740991.0, "9007199254740991.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {-4503599627370497.0, "-4503599627370497.0"},
      {999999999999999.0, "999999999999999.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {-7.0, "-7.0"},
      {std::nan(""), "null"},
      {-std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(dbl(r.value), r.text);
  }
}

// The layout rules applied to the scientific form of the shortest digits,
// written out plainly: the reference for the writer's faster paths.
std::string reference_double(double v) {
  // The sign is taken with `signbit` before `fabs`, so -0.0 keeps its minus sign and comes out as
  // "-0.0".
  std::string out = std::signbit(v) ? "-" : "";
  v = std::fabs(v);
  if (v == 0.0) return out + "0.0";
  char sci[32];
  // Scientific format without a precision gives the shortest digits that read back to the same
  // double, such as "1.2345678901234568e+16" or "5e-324". That is at most 24 characters here,
  // since the sign was already removed.
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const std::string text(sci, static_cast<std::size_t>(end - sci));
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  // For example, "1.2345" becomes the digit string "12345", with the point implied after the first
  // digit.
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  // `k` is the decimal exponent; `stoi` accepts both "+16" and "-06".
  const int k = std::stoi(text.substr(e + 1));
  const int n = static_cast<int>(digits.size());
  // Example 1.5e16: digits "15", k = 16, so the result is "1" + ".5" + "e+16". A single digit such
  // as 1e23 gets no point: "1e+23".
  if (k < -5 || k > 15) {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    return out + "e" + (k < 0 ? "-" : "+") + std::to_string(std::abs(k));
  }
  // Example 0.000012345: digits "12345", k = -5, so "0." plus four zeros plus the digits gives
  // "0.000012345".
  if (k < 0) return out + "0." + std::string(static_cast<std::size_t>(-k - 1), '0') + digits;
  // The point falls inside the digits. Example -123.456: digits "123456", k = 2, so "123" + "." +
  // "456".
  if (k < n - 1) return out + digits.substr(0, static_cast<std::size_t>(k + 1)) + "." + digits.substr(k + 1);
  // Every digit lies before the point, so zeros fill out to the exponent. Example 100.0: digits
  // "1", k = 2, n = 1, so "1" + "00" + ".0".
  return out + digits + std::string(static_cast<std::size_t>(k - n + 1), '0') + ".0";
}

// The fixed seed makes failures repeatable. The second generator gives integers up to about 2^64,
// offset by -1e15, so they cross the plain/scientific boundary at 1e16 and the 2^53 edge. The
// third gives up to five digits scaled from 1e-20 to 1e19.
TEST(JsonNumbers, RandomDoublesFollowTheLayoutRules) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300000; ++i) {
    // any bit pattern; an integral value; a value of few digits at any scale
    const double values[] = {
        std::bit_cast<double>(rng()),
        std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 12)) - 1e15,
        static_cast<double>(rng() % 100000) * std::pow(10.0, static_cast<int>(rng() % 40) - 20),
    };
    for (double v : values) {
      // Random bit patterns can be NaN or infinity, which the reference cannot lay out; the table
      // above covers their text.
      if (!std::isfinite(v)) continue;
      SCOPED_TRACE(reference_double(v));
      ASSERT_EQ(dbl(v), reference_double(v));
      // The length function must agree exactly with the text the writer produces, for every value
      // tested.
      ASSERT_EQ(json::json_double_length(v), reference_double(v).size());
    }
  }
}

// The extremes are written in full: the largest `uint64` and the smallest `int64`, whose magnitude
// has no positive `int64`. The writer also places the commas between array elements.
TEST(JsonNumbers, IntegersAreWrittenInFull) {
  JsonWriter w;
  w.begin_array();
  w.uint_value(18446744073709551615ULL);
  w.int_value(std::numeric_limits<std::int64_t>::min());
  w.int_value(-5);
  w.uint_value(0);
  w.end_array();
  EXPECT_EQ(w.take(), "[18446744073709551615,-9223372036854775808,-5,0]");
}

TEST(JsonStrings, OnlyQuotesBackslashAndControlsAreEscaped) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x1b", R"("\u001b")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\"\\", R"("\"\\")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},          // é as its two bytes
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},  // U+2028 unchanged
      {"", R"("")"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.out);
    std::string out;
    json::write_json_string(out, r.in);
    EXPECT_EQ(out, r.out);
    JsonWriter w;
    w.string_value(r.in);
    EXPECT_EQ(w.take(), r.out);
  }
}

// `write_json_string` serves as the reference here. The plain text is longer than eight bytes, so
// each inserted byte lands at every offset within a word as well as in the tail. Every kind of
// plain byte is placed before and after it: ASCII, DEL, UTF-8, space and punctuation.
TEST(JsonStrings, TheWriterFindsAnEscapeAtAnyPlaceInALongText) {
  // The writer looks at eight bytes at once; every byte that needs an escape
  // is found wherever it stands, after and among plain bytes of every kind.
  const std::string plain = "abc\x7f\xc3\xa9 /!~ xyz0123456789";
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      std::string text = plain;
      text.insert(at, 1, static_cast<char>(c));
      std::string want;
      json::write_json_string(want, text);
      JsonWriter w;
      w.string_value(text);
      ASSERT_EQ(w.take(), want) << "byte " << c << " at " << at;
    }
  }
}

// Feeds both layout tests: -2.5 and 1e16 exercise the number forms, and the second face is empty,
// to show how an empty array is written.
m::Entity mesh_example() {
  m::Entity e;
  e.id = 42;
  e.layer = "0";
  e.lineweight = m::Lineweight::millimeters(0.25);
  m::Mesh mesh;
  mesh.vertices = {{0.0, -2.5, 1e16}};
  mesh.faces = {{0, 1}, {}};
  e.kind = mesh;
  return e;
}

// Compact output has no spaces. Entity keys come in a fixed order, and an unset linetype is
// written as null rather than left out.
TEST(JsonLayouts, MeshEntityCompact) {
  EXPECT_EQ(json::to_json_text(mesh_example()),
            R"({"id":42,"layer":"0","color":{"type":"by_layer"},"linetype":null,"lineweight":{"type":"millimeters","value":0.25},"visible":true,"kind":{"type":"mesh","vertices":[{"x":0.0,"y":-2.5,"z":1e+16}],"faces":[[0,1],[]]},"attributes":[],"props":{}})");
}

// Pretty layout indents by two spaces per level and puts ": " after keys. Empty arrays and objects
// stay "[]" and "{}" on one line, and there is no final newline.
TEST(JsonLayouts, MeshEntityPretty) {
  JsonWriter w(JsonLayout::Pretty);
  json::serialize(mesh_example(), w);
  const char* expected =
      "{\n"
      "  \"id\": 42,\n"
      "  \"layer\": \"0\",\n"
      "  \"color\": {\n"
      "    \"type\": \"by_layer\"\n"
      "  },\n"
      "  \"linetype\": null,\n"
      "  \"lineweight\": {\n"
      "    \"type\": \"millimeters\",\n"
      "    \"value\": 0.25\n"
      "  },\n"
      "  \"visible\": true,\n"
      "  \"kind\": {\n"
      "    \"type\": \"mesh\",\n"
      "    \"vertices\": [\n"
      "      {\n"
      "        \"x\": 0.0,\n"
      "        \"y\": -2.5,\n"
      "        \"z\": 1e+16\n"
      "      }\n"
      "    ],\n"
      "    \"faces\": [\n"
      "      [\n"
      "        0,\n"
      "        1\n"
      "      ],\n"
      "      []\n"
      "    ]\n"
      "  },\n"
      "  \"attributes\": [],\n"
      "  \"props\": {}\n"
      "}";
  EXPECT_EQ(w.take(), expected);
}

// An empty document still writes all nine keys, each with an empty or default value. The pretty
// form is checked only at its ends and at one indented key.
TEST(JsonForm, EmptyDocumentHasAllNineKeys) {
  m::Document d;
  EXPECT_EQ(json::to_json(d),
            R"({"source":{"format":"unknown","version":"","application":null,"codepage":null},)"
            R"("units":{"unit":"unitless","meters_per_unit":null},"layers":[],"linetypes":[],"text_styles":[],)"
            R"("blocks":[],"models":[],"props":{},"warnings":[]})");
  std::string pretty = json::to_json(d, JsonLayout::Pretty);
  EXPECT_EQ(pretty.substr(0, 2), "{\n");
  EXPECT_EQ(pretty.back(), '}');
  EXPECT_NE(pretty.find("\n  \"layers\": [],\n"), std::string::npos);
}

// A default entity writes null id and layer and by-layer colour and lineweight. "raw" appears
// after "props" only once it is set, with its bytes written as numbers.
TEST(JsonForm, EntityKeysRawLastOnlyWhenPresent) {
  m::Entity e;
  e.kind = m::Point{{1, 2, 3}};
  EXPECT_EQ(json::to_json_text(e),
            R"({"id":null,"layer":null,"color":{"type":"by_layer"},"linetype":null,"lineweight":{"type":"by_layer"},)"
            R"("visible":true,"kind":{"type":"point","position":{"x":1.0,"y":2.0,"z":3.0}},"attributes":[],"props":{}})");
  e.raw = m::Raw{7, {1, 255}};
  std::string t = json::to_json_text(e);
  EXPECT_TRUE(t.ends_with(R"("props":{},"raw":{"type_code":7,"bytes":[1,255]}})")) << t;
}

// "set" and "position" are written as null when unset. "props" is left out while empty, and
// "layer" and "display" while absent. When present they follow "invisible" in the order layer,
// display, props.
TEST(JsonForm, AttributeLeavesOutAbsentLayerDisplayAndEmptyProps) {
  m::Attribute a;
  a.tag = "T";
  a.value = m::Value::text("v");
  EXPECT_EQ(json::to_json_text(a), R"({"tag":"T","value":"v","set":null,"position":null,"invisible":false})");
  a.props.set("k", m::Value::integer(1));
  EXPECT_EQ(json::to_json_text(a),
            R"({"tag":"T","value":"v","set":null,"position":null,"invisible":false,"props":{"k":1}})");
  a.layer = "L";
  a.display = m::AttributeDisplay{};
  EXPECT_EQ(json::to_json_text(a),
            R"({"tag":"T","value":"v","set":null,"position":null,"invisible":false,"layer":"L",)"
            R"("display":{"height":0.0,"width":0.0,"style":null,"halign":"left","valign":"baseline","rotation":0.0},)"
            R"("props":{"k":1}})");
}

// The "type" tag written to JSON ("m_text") differs from `type_name()` ("mtext"), as the checks
// after the table show. Optional members such as path and style are written as null.
TEST(JsonForm, KindTagsAndMemberOrder) {
  struct Row {
    m::EntityKind kind;
    const char* text;
  };
  m::Insert ins;
  ins.block = "B";
  m::Image img;
  img.size_px = std::array<std::uint32_t, 2>{640, 480};
  m::Hatch hatch;
  hatch.loops.push_back({{m::HatchEdge{m::LineEdge{}}, m::HatchEdge{m::ArcEdge{{}, 1, 0, 1, false}}}, true});
  const Row rows[] = {
      {m::MText{}, R"({"type":"m_text","position":{"x":0.0,"y":0.0,"z":0.0},"height":0.0,"width":0.0,"rotation":0.0,"value":"","plain":"","style":null,"attachment":"top_left","line_spacing":1.0,"normal":{"x":0.0,"y":0.0,"z":1.0}})"},
      {ins, R"({"type":"insert","block":"B","position":{"x":0.0,"y":0.0,"z":0.0},"scale":{"x":1.0,"y":1.0,"z":1.0},"rotation":0.0,"normal":{"x":0.0,"y":0.0,"z":1.0},"columns":1,"rows":1,"column_spacing":0.0,"row_spacing":0.0})"},
      {img, R"({"type":"image","path":null,"position":{"x":0.0,"y":0.0,"z":0.0},"u_vector":{"x":0.0,"y":0.0,"z":0.0},"v_vector":{"x":0.0,"y":0.0,"z":0.0},"size_px":[640,480]})"},
      {m::Dimension{}, R"({"type":"dimension","dimension_type":"linear","points":[],"text_position":null,"measurement":null,"text":null,"block":null,"style":null})"},
      {m::Polygon{}, R"({"type":"polygon","exterior":[],"interiors":[]})"},
      {m::Unknown{"WIPEOUT"}, R"({"type":"unknown","type_name":"WIPEOUT"})"},
      {hatch, R"({"type":"hatch","loops":[{"edges":[{"type":"line","start":{"x":0.0,"y":0.0,"z":0.0},"end":{"x":0.0,"y":0.0,"z":0.0}},{"type":"arc","center":{"x":0.0,"y":0.0,"z":0.0},"radius":1.0,"start_angle":0.0,"end_angle":1.0,"ccw":false}],"external":true}],"solid":false,"pattern":null,"pattern_scale":1.0,"pattern_angle":0.0,"normal":{"x":0.0,"y":0.0,"z":1.0}})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(json::to_json_text(r.kind), r.text);
  }
  EXPECT_EQ(m::EntityKind(m::MText{}).type_name(), "mtext");
  EXPECT_EQ(m::EntityKind(m::Leader{}).type_name(), "leader");
}

// A NaN real, like a NaN unit scale, is written as null, and bytes become an array of numbers.
TEST(JsonForm, ValuesColoursLineweightsUnits) {
  m::ValueList nested{m::Value::integer(1), m::Value::list({m::Value::real(2.0)})};
  struct Row {
    std::string got;
    const char* want;
  };
  const Row rows[] = {
      {json::to_json_text(m::Value::integer(-5)), "-5"},
      {json::to_json_text(m::Value::real(1)), "1.0"},
      {json::to_json_text(m::Value::real(std::nan(""))), "null"},
      {json::to_json_text(m::Value::bytes({1, 2, 255})), "[1,2,255]"},
      {json::to_json_text(m::Value::list({})), "[]"},
      {json::to_json_text(m::Value::list(nested)), "[1,[2.0]]"},
      {json::to_json_text(m::Value::boolean(true)), "true"},
      {json::to_json_text(m::Value::null()), "null"},
      {json::to_json_text(m::Color::aci(7)), R"({"type":"aci","index":7})"},
      {json::to_json_text(m::Color::rgb(255, 128, 0)), R"({"type":"rgb","r":255,"g":128,"b":0})"},
      {json::to_json_text(m::Lineweight::by_layer()), R"({"type":"by_layer"})"},
      {json::to_json_text(m::Lineweight::millimeters(0.25)), R"({"type":"millimeters","value":0.25})"},
      {json::to_json_text(m::Units{m::LengthUnit::Inch, 0.0254}), R"({"unit":"inch","meters_per_unit":0.0254})"},
      {json::to_json_text(m::Units{m::LengthUnit::Meter, std::nan("")}), R"({"unit":"meter","meters_per_unit":null})"},
      {json::to_json_text(m::Warning{"dxf.x", "m", std::nullopt, std::nullopt}),
       R"({"code":"dxf.x","message":"m","offset":null,"object":null})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(r.got, r.want);
  }
  // Keys come out sorted by byte value whatever the insertion order, so "A" (0x41) precedes "a"
  // and "b".
  m::PropertyMap p;
  p.set("b", m::Value::integer(1));
  p.set("A", m::Value::integer(2));
  p.set("a", m::Value::integer(3));
  EXPECT_EQ(json::to_json_text(p), R"({"A":2,"a":3,"b":1})");
}

// Children are written as complete entities. The ending shows an inner entity closing, then the
// children array, then the outer entity's own attributes and props.
TEST(JsonForm, GroupsNestInFull) {
  m::Entity inner;
  inner.kind = m::Point{};
  m::Group g;
  g.children = {inner, inner};
  m::Entity outer;
  outer.kind = g;
  std::string t = json::to_json_text(outer);
  EXPECT_NE(t.find(R"("kind":{"type":"group","group_kind":"other","name":null,"origin":null,"children":[{"id":null)"),
            std::string::npos)
      << t;
  EXPECT_TRUE(t.ends_with(R"("attributes":[],"props":{}}]},"attributes":[],"props":{}})")) << t;
}

}  // namespace
