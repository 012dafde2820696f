// Leaf records of the document form over the three inputs: points,
// vectors and vertices, the closed name lists, colours, lineweights,
// property values and maps, attributes and hatch boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "core/jsonform/attributes.h"
#include "core/jsonform/geometry.h"
#include "core/jsonform/hatch.h"
#include "core/jsonform/style.h"
#include "core/jsonform/values.h"
#include "core/jsonform/writer.h"
#include "tests/docjson/read_helpers.h"

namespace velmox_core::json {
namespace {

namespace m = velmox_core::model;
using testing::check_roads;
using testing::from_held;
using testing::from_text;
using testing::from_tree;
using testing::outcome;

using Row = testing::RoadRow<std::string_view>;

// A value that every road reads alike.
template <class T>
void check_reads(std::string_view input, const T& expected) {
  // Each failure below is tagged with the input, so a bad road can be traced to the exact string.
  // The ASSERTs return from this helper only, not from the calling test. The first road that fails
  // to read stops the later roads from being tried for this input.
  SCOPED_TRACE(std::string(input));
  // Text road: the reader works straight from the characters, and its messages carry a line and
  // column.
  auto text = from_text<T>(input);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_TRUE(*text == expected);
  // Held road: the same input is compared with the same expected value, so all three roads must
  // agree on the value and not only on success.
  auto held = from_held<T>(input);
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_TRUE(*held == expected);
  auto tree = from_tree<T>(input);
  ASSERT_TRUE(tree) << tree.error().display();
  EXPECT_TRUE(*tree == expected);
}

// ---- points, vectors, vertices ----

TEST(PointReaderTest, ObjectArrayAndAnyKeyOrderReadAlike) {
  // Every input in the list below must read as this one point.
  const m::Point3 p{1, 2, 3};
  // Object form, array form, reversed key order, an unknown key whose nested value is skipped, and
  // a key spelled with a JSON unicode escape that decodes to "x".
  for (std::string_view input : {R"({"x": 1, "y": 2, "z": 3})", "[1, 2, 3]", R"({"z": 3, "y": 2, "x": 1})",
                                 R"({"x":1,"y":2,"z":3,"w":{"deep":[1,2]}})", R"({"\u0078":1,"y":2,"z":3})"}) {
    check_reads(input, p);
  }
  // The exponent form is accepted for a double: 1e2 reads as 100.
  check_reads(R"({"x": 1e2, "y": -4, "z": 0.5})", m::Point3{100, -4, 0.5});
  // 9007199254740993 is 2^53+1, which a double cannot hold. It lies halfway between 2^53 and
  // 2^53+2 and rounds to even, giving 9007199254740992. The -0 here compares equal to 0.0, so this
  // line cannot show that the sign is kept.
  check_reads("[9007199254740993, -0, 0]", m::Point3{9007199254740992.0, -0.0, 0});
  // Only a signbit check can tell -0.0 from 0.0, so the sign is checked on its own, on the text
  // road.
  auto neg = from_text<m::Point3>("[-0, 0, 0]");
  ASSERT_TRUE(neg);
  EXPECT_TRUE(std::signbit(neg->x));
}

// Each row gives the input, then the expected outcome on the text, held and tree roads, where "ok"
// means success. Only text messages carry a position. For [1,2] column 5 is the closing bracket.
// For four elements, the text road stops after three and reports trailing characters, while the
// other roads count the whole array. Keys match case-sensitively, so "X" leaves x missing. The
// tree road accepts a repeated key.
constexpr Row kPointRows[] = {
    {"[1,2]", "invalid length 2, expected struct Point3 with 3 elements at line 1 column 5",
     "invalid length 2, expected struct Point3 with 3 elements",
     "invalid length 2, expected struct Point3 with 3 elements"},
    {"[]", "invalid length 0, expected struct Point3 with 3 elements at line 1 column 2",
     "invalid length 0, expected struct Point3 with 3 elements",
     "invalid length 0, expected struct Point3 with 3 elements"},
    {"[1,2,3,4]", "trailing characters at line 1 column 8", "invalid length 4, expected 3 elements in sequence",
     "invalid length 4, expected fewer elements in array"},
    {R"({"x":1,"y":2})", "missing field `z` at line 1 column 13", "missing field `z`", "missing field `z`"},
    {R"({"y":2})", "missing field `x` at line 1 column 7", "missing field `x`", "missing field `x`"},
    {R"({"X":1,"y":2,"z":3})", "missing field `x` at line 1 column 19", "missing field `x`", "missing field `x`"},
    {R"({"x":1,"x":2,"y":0,"z":0})", "duplicate field `x` at line 1 column 10", "duplicate field `x`", "ok"},
    {R"({"x":null,"y":0,"z":0})", "invalid type: null, expected f64 at line 1 column 9",
     "invalid type: null, expected f64", "invalid type: null, expected f64"},
    {R"({"x":"1","y":0,"z":0})", "invalid type: string \"1\", expected f64 at line 1 column 8",
     "invalid type: string \"1\", expected f64", "invalid type: string \"1\", expected f64"},
    {"5", "invalid type: integer `5`, expected struct Point3 at line 1 column 1",
     "invalid type: integer `5`, expected struct Point3", "invalid type: integer `5`, expected struct Point3"},
    {R"("a\tb")", "invalid type: string \"a\\tb\", expected struct Point3 at line 1 column 6",
     "invalid type: string \"a\\tb\", expected struct Point3",
     "invalid type: string \"a\\tb\", expected struct Point3"},
};

// check_roads runs every row through the three readers and compares each outcome with that row's
// column.
TEST(PointReaderTest, MessagesByInput) { check_roads<m::Point3>(kPointRows); }

// Vec3 follows the same rules as Point3 under its own type name. For null, column 4 is the last
// character of the token.
constexpr Row kVecRows[] = {
    {"[1,2]", "invalid length 2, expected struct Vec3 with 3 elements at line 1 column 5",
     "invalid length 2, expected struct Vec3 with 3 elements", "invalid length 2, expected struct Vec3 with 3 elements"},
    {"[1,2,3,4]", "trailing characters at line 1 column 8", "invalid length 4, expected 3 elements in sequence",
     "invalid length 4, expected fewer elements in array"},
    {"null", "invalid type: null, expected struct Vec3 at line 1 column 4", "invalid type: null, expected struct Vec3",
     "invalid type: null, expected struct Vec3"},
};

TEST(VectorReaderTest, MessagesByInput) { check_roads<m::Vec3>(kVecRows); }

TEST(PointReaderTest, WritersShapeReadsAsAnyOtherAlsoWhenItBreaks) {
  // {"x":1.0,"y":2.0,"z":3.0} without blanks is read straight from the text;
  // a break anywhere in it, or too small a nesting budget, gives the general
  // way's message at the general way's place.
  struct Case {
    // Text handed to the reader.
    std::string_view input;
    // Nesting budget given to JsonTextReader. A budget of N allows N-1 levels: the flat point
    // below needs 2, and budget 1 fails at the opening brace.
    std::uint8_t budget;
    // "ok" when both the read and finish() succeed, otherwise the first message produced.
    std::string_view outcome;
  };
  const Case cases[] = {
      {R"({"x":1.0,"y":2.0,"z":3.0})", 2, "ok"},
      {R"({"x":1.0,"y":2.0,"z":3.0})", 1, "recursion limit exceeded at line 1 column 1"},
      {R"({"x":1.0,"y":2.0,"z":"3"})", 128, "invalid type: string \"3\", expected f64 at line 1 column 24"},
      {R"({"x":1.0,"y":2.0,"z":3.0)", 128, "EOF while parsing an object at line 1 column 24"},
      {R"({"x":1.0,"y":2.0,"z":01})", 128, "invalid number at line 1 column 23"},
      {R"({"x":1.0,"y":2.0,"z":3.0}x)", 128, "trailing characters at line 1 column 26"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    // Each case gets a fresh reader, so no budget or position carries over from the one before.
    JsonTextReader r(c.input, c.budget);
    // The reader is lent to TextSource by pointer, so it must outlive the read. That is why
    // finish() can still be called on it afterwards.
    auto p = JsonRead<m::Point3>::read(TextSource{&r});
    // A successful read has only consumed the point. Text after the closing brace is caught by
    // finish(), which is how the "}x" case reports trailing characters at column 26.
    if (p) {
      auto end = r.finish();
      // finish() gives the outcome for the whole text, so a point read successfully can still end
      // in a message here.
      EXPECT_EQ(end ? std::string("ok") : end.error().display(), c.outcome);
      if (end) {
        // The value is checked only when the whole text was accepted.
        EXPECT_TRUE(*p == (m::Point3{1, 2, 3}));
      }
    } else {
      EXPECT_EQ(p.error().display(), c.outcome);
    }
  }
  // A vertex holds its position as a nested object, so the text is two levels deep.
  const std::string_view vertex =
      R"({"position":{"x":1.0,"y":2.0,"z":3.0},"bulge":0.5,"start_width":0.0,"end_width":0.25})";
  // Budget 2 allows one level, and the inner object at column 13, after {"position":, exceeds it.
  // Budget 3 allows both levels.
  for (std::uint8_t budget : {2, 3}) {
    JsonTextReader r(vertex, budget);
    auto v = JsonRead<m::Vertex>::read(TextSource{&r});
    if (budget == 2) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().display(), "recursion limit exceeded at line 1 column 13");
    } else {
      ASSERT_TRUE(v) << v.error().display();
      EXPECT_TRUE(*v == (m::Vertex{{1, 2, 3}, 0.5, 0.0, 0.25}));
    }
  }
}

TEST(VertexReaderTest, PositionInEitherFormAndMissingFields) {
  // The array form is positional: position, bulge, start_width, end_width. The position may itself
  // be an array.
  check_reads("[[1, 2, 0], 0.5, 0, 0]", m::Vertex{{1, 2, 0}, 0.5, 0, 0});
  check_reads(R"({"position": {"x":0,"y":0,"z":0}, "bulge": 1, "start_width": 0, "end_width": 0})",
              m::Vertex{{0, 0, 0}, 1, 0, 0});
  // A missing key is reported by name in the object form. A short array is reported as a length
  // against the four fields.
  constexpr Row rows[] = {
      {R"({"position":[0,0,0],"bulge":1,"start_width":0})", "missing field `end_width` at line 1 column 46",
       "missing field `end_width`", "missing field `end_width`"},
      {"[[0,0,0],0.5,0]", "invalid length 3, expected struct Vertex with 4 elements at line 1 column 15",
       "invalid length 3, expected struct Vertex with 4 elements",
       "invalid length 3, expected struct Vertex with 4 elements"},
  };
  // These cases go through all three roads with their own messages.
  check_roads<m::Vertex>(rows);
}

TEST(PointListReaderTest, ElementsInOrderAndTheFirstBadElementFailsTheList) {
  // Held road only. Elements keep their order and may mix the array and object forms of a point.
  auto list = from_held<std::vector<m::Point3>>("[[1,2,3],{\"x\":4,\"y\":5,\"z\":6}]");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<m::Point3>{{1, 2, 3}, {4, 5, 6}}));
  // One bad element fails the whole list, with that element's message and no partial result.
  EXPECT_EQ(outcome(from_held<std::vector<m::Point3>>("[[1,2,3],null]")), "invalid type: null, expected struct Point3");
  // An object where a list is expected is rejected before any element is looked at.
  EXPECT_EQ(outcome(from_held<std::vector<m::Point3>>("{}")), "invalid type: map, expected a sequence");
  // The fault is found in the inner list, and the message is the same as for an outer one.
  EXPECT_EQ(outcome(from_held<std::vector<std::vector<m::Point3>>>("[{}]")), "invalid type: map, expected a sequence");
}

// ---- names ----

TEST(NameReaderTest, NamesAreTheModelsNamesInOrder) {
  // Each name table must list its names at the model enum's own index, so a reordered table or
  // enum fails here.
  for (std::size_t i = 0; i < std::size(names::kFormat); ++i) {
    EXPECT_EQ(names::kFormat[i], m::name_of(static_cast<m::Format>(i)));
  }
  for (std::size_t i = 0; i < std::size(names::kLengthUnit); ++i) {
    EXPECT_EQ(names::kLengthUnit[i], m::name_of(static_cast<m::LengthUnit>(i)));
  }
  // The loop only checks the entries the table has, so a short unit table would still pass it.
  // Comparing the size with kLengthUnitCount closes that gap.
  EXPECT_EQ(std::size(names::kLengthUnit), m::kLengthUnitCount);
  for (std::size_t i = 0; i < std::size(names::kModelKind); ++i) {
    EXPECT_EQ(names::kModelKind[i], m::name_of(static_cast<m::ModelKind>(i)));
  }
  for (std::size_t i = 0; i < std::size(names::kHAlign); ++i) {
    EXPECT_EQ(names::kHAlign[i], m::name_of(static_cast<m::HAlign>(i)));
  }
  for (std::size_t i = 0; i < std::size(names::kVAlign); ++i) {
    EXPECT_EQ(names::kVAlign[i], m::name_of(static_cast<m::VAlign>(i)));
  }
  for (std::size_t i = 0; i < std::size(names::kAttachment); ++i) {
    EXPECT_EQ(names::kAttachment[i], m::name_of(static_cast<m::Attachment>(i)));
  }
  for (std::size_t i = 0; i < std::size(names::kDimensionType); ++i) {
    EXPECT_EQ(names::kDimensionType[i], m::name_of(static_cast<m::DimensionType>(i)));
  }
  for (std::size_t i = 0; i < std::size(names::kGroupKind); ++i) {
    EXPECT_EQ(names::kGroupKind[i], m::name_of(static_cast<m::GroupKind>(i)));
  }
}

// Shared by all three roads. The text road adds a position, which the alignment test appends
// itself.
constexpr std::string_view kHAlignUnknown =
    "unknown variant `Center`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit`";

// Names read as a string, or as a one-key map whose value is null. An empty object as that value
// is accepted only on the held road. With two keys, the text road reports the first unknown key,
// while the other roads object to the key count. A non-string, non-map input fails on the text
// road with "expected value".
constexpr Row kHAlignRows[] = {
    {"\"center\"", "ok", "ok", "ok"},
    {"\"\\u0063enter\"", "ok", "ok", "ok"},
    {R"({"left":null})", "ok", "ok", "ok"},
    {R"({"left":{}})", "invalid type: map, expected unit at line 1 column 8", "ok", "invalid type: map, expected unit"},
    {R"({"left":5})", "invalid type: integer `5`, expected unit at line 1 column 9",
     "invalid type: integer `5`, expected unit", "invalid type: integer `5`, expected unit"},
    {R"({"Left":5})",
     "unknown variant `Left`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit` at line 1 column 7",
     "unknown variant `Left`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit`",
     "unknown variant `Left`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit`"},
    {R"({"Left":null,"x":null})",
     "unknown variant `Left`, expected one of `left`, `center`, `right`, `aligned`, `middle`, `fit` at line 1 column 7",
     "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
    {R"({"left":null,"right":null})", "expected value at line 1 column 12",
     "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
    {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key",
     "invalid value: map, expected map with a single key"},
    {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map",
     "invalid type: null, expected string or map"},
    {"1", "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map",
     "invalid type: integer `1`, expected string or map"},
    {"\"Center\"", std::string_view(kHAlignUnknown.data(), kHAlignUnknown.size()), kHAlignUnknown, kHAlignUnknown},
};

// Runs the alignment rows, after giving the last row's text column the message with its position.
TEST(NameReaderTest, AlignmentMessagesByInput) {
  // The text road adds the position after the string.
  Row rows[std::size(kHAlignRows)];
  // The rows are constexpr, so they are copied into a local array that can be edited.
  std::copy(std::begin(kHAlignRows), std::end(kHAlignRows), rows);
  // Column 8 is just past the closing quote of "Center", which is 8 characters long. The string
  // must outlive check_roads, because the row only holds a view of it.
  const std::string positioned = std::string(kHAlignUnknown) + " at line 1 column 8";
  rows[std::size(rows) - 1].text = positioned;
  check_roads<m::HAlign>(rows);
  // Confirms that the accepted spelling maps to the enumerator and does not merely read without
  // error.
  auto center = from_text<m::HAlign>("\"center\"");
  ASSERT_TRUE(center);
  EXPECT_EQ(*center, m::HAlign::Center);
}

TEST(NameReaderTest, EachListKnowsOnlyItsOwnNames) {
  // Each name list accepts only its own spellings. "angular3_point" has no underscore before the
  // 3, and "angular_3_point" is unknown.
  EXPECT_EQ(outcome(from_held<m::DimensionType>("\"angular3_point\"")), "ok");
  EXPECT_EQ(*from_held<m::DimensionType>("\"angular3_point\""), m::DimensionType::Angular3Point);
  EXPECT_EQ(outcome(from_held<m::DimensionType>("\"angular_3_point\"")),
            "unknown variant `angular_3_point`, expected one of `linear`, `aligned`, `angular`, `angular3_point`, "
            "`diameter`, `radius`, `ordinate`, `arc_length`, `other`");
  // Unlike the edge and colour tags, a name is never taken as an integer index, even on the held
  // road.
  EXPECT_EQ(outcome(from_held<m::DimensionType>("3")), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(*from_held<m::Attachment>("\"middle_center\""), m::Attachment::MiddleCenter);
  // "center" is a name only for HAlign. Attachment and VAlign reject it and list their own names.
  EXPECT_EQ(outcome(from_held<m::Attachment>("\"center\"")),
            "unknown variant `center`, expected one of `top_left`, `top_center`, `top_right`, `middle_left`, "
            "`middle_center`, `middle_right`, `bottom_left`, `bottom_center`, `bottom_right`");
  // A map holding two known keys still fails, because a name may have only one key.
  EXPECT_EQ(outcome(from_held<m::GroupKind>(R"({"cell":null,"other":null})")),
            "invalid value: map, expected map with a single key");
  // On the held road an empty object counts as the unit value of the name's key.
  EXPECT_EQ(*from_held<m::GroupKind>(R"({"cell":{}})"), m::GroupKind::Cell);
  EXPECT_EQ(outcome(from_held<m::VAlign>("\"center\"")),
            "unknown variant `center`, expected one of `baseline`, `bottom`, `middle`, `top`");
  // The position is column 9, just past the closing quote of the unknown key.
  EXPECT_EQ(outcome(from_text<m::ModelKind>(R"({"Layout":null})")),
            "unknown variant `Layout`, expected one of `model`, `layout`, `sheet` at line 1 column 9");
  // The document's own name types report a wrong value after the closing
  // brace; derived enumerations such as the alignments where the value ends.
  EXPECT_EQ(outcome(from_text<m::ModelKind>(R"({"sheet":1})")),
            "invalid type: integer `1`, expected unit at line 1 column 11");
  // Column 9 is the value itself for HAlign, against column 11 for ModelKind, which is the closing
  // brace.
  EXPECT_EQ(outcome(from_text<m::HAlign>(R"({"left":1})")),
            "invalid type: integer `1`, expected unit at line 1 column 9");
  // A name inside an array is rejected on the text road at the opening bracket.
  EXPECT_EQ(outcome(from_text<m::ModelKind>(R"(["model"])")), "expected value at line 1 column 1");
}

// ---- colours ----

constexpr std::string_view kColorTags = "expected one of `by_layer`, `by_block`, `aci`, `rgb`";

// Colours are read in the object form with a "type" tag at any position, or in the array form with
// the tag first. Unknown keys are skipped, even when they hold nested values.
TEST(ColorReaderTest, TagAnywhereAndBothFormsRead) {
  for (std::string_view input : {R"({"type":"aci","index":7})", R"({"index":7,"type":"aci"})", R"(["aci",7])",
                                 R"({"type":"aci","index":7,"layer":[1,{}]})"}) {
    check_reads(input, m::Color::aci(7));
  }
  // A key that belongs to another variant, such as index on an rgb colour, is skipped as unknown.
  check_reads(R"({"type":"rgb","r":255,"g":128,"b":0,"index":9})", m::Color::rgb(255, 128, 0));
  check_reads(R"(["rgb",1,2,3])", m::Color::rgb(1, 2, 3));
  // by_block has no fields, so a stray r is ignored.
  check_reads(R"({"type":"by_block","r":1})", m::Color::by_block());
  // In the array form a variant with no fields is just the tag.
  check_reads(R"(["by_layer"])", m::Color::by_layer());
}

// Tags order as by_layer, by_block, aci, rgb, so held content takes 0 to 3 and rejects 4. An aci
// index must be an integer from 0 to 255; 256, -1 and 7.0 fail. Some text messages carry no
// position. A variant without fields rejects extra array elements. The tree road accepts repeated
// keys.
constexpr Row kColorRows[] = {
    // An integer tag is a variant index only in held content.
    {R"({"type":2,"index":7})", "invalid type: integer `2`, expected variant identifier at line 1 column 9", "ok",
     "invalid type: integer `2`, expected variant identifier"},
    {R"({"type":4})", "invalid type: integer `4`, expected variant identifier at line 1 column 9",
     "invalid value: integer `4`, expected variant index 0 <= i < 4",
     "invalid type: integer `4`, expected variant identifier"},
    {R"({"type":"ACI","index":7})",
     "unknown variant `ACI`, expected one of `by_layer`, `by_block`, `aci`, `rgb` at line 1 column 13",
     "unknown variant `ACI`, expected one of `by_layer`, `by_block`, `aci`, `rgb`",
     "unknown variant `ACI`, expected one of `by_layer`, `by_block`, `aci`, `rgb`"},
    {R"({"type":{"aci":null},"index":7})", "invalid type: map, expected variant identifier at line 1 column 8",
     "invalid type: map, expected variant identifier", "invalid type: map, expected variant identifier"},
    {R"(["by_block",1])", "invalid length 1, expected 0 elements in sequence",
     "invalid length 1, expected 0 elements in sequence", "invalid length 1, expected 0 elements in sequence"},
    {R"({"type":"aci","index":256})", "invalid value: integer `256`, expected u8",
     "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8"},
    {R"({"type":"aci","index":-1})", "invalid value: integer `-1`, expected u8",
     "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u8"},
    {R"({"type":"aci","index":7.0})", "invalid type: floating point `7.0`, expected u8",
     "invalid type: floating point `7.0`, expected u8", "invalid type: floating point `7.0`, expected u8"},
    {R"({"type":"aci"})", "missing field `index`", "missing field `index`", "missing field `index`"},
    {R"({"type":"rgb","g":1,"b":2})", "missing field `r`", "missing field `r`", "missing field `r`"},
    {R"({"type":"aci","index":1,"index":2})", "duplicate field `index`", "duplicate field `index`", "ok"},
    {R"({"type":"aci","type":"aci","index":1})", "duplicate field `type` at line 1 column 20",
     "duplicate field `type`", "ok"},
    {"{}", "missing field `type` at line 1 column 2", "missing field `type`", "missing field `type`"},
    {"[]", "missing field `type` at line 1 column 2", "missing field `type`", "missing field `type`"},
    {"\"aci\"", "invalid type: string \"aci\", expected internally tagged enum Color at line 1 column 5",
     "invalid type: string \"aci\", expected internally tagged enum Color",
     "invalid type: string \"aci\", expected internally tagged enum Color"},
    {R"(["aci"])", "invalid length 0, expected struct variant Color::Aci with 1 element",
     "invalid length 0, expected struct variant Color::Aci with 1 element",
     "invalid length 0, expected struct variant Color::Aci with 1 element"},
    {R"(["aci",1,2])", "invalid length 2, expected 1 element in sequence",
     "invalid length 2, expected 1 element in sequence", "invalid length 2, expected 1 element in sequence"},
    {R"(["rgb",1,2])", "invalid length 2, expected struct variant Color::Rgb with 3 elements",
     "invalid length 2, expected struct variant Color::Rgb with 3 elements",
     "invalid length 2, expected struct variant Color::Rgb with 3 elements"},
};

TEST(ColorReaderTest, MessagesByInput) {
  check_roads<m::Color>(kColorRows);
  // Integer tag 2 is the third tag, aci, so with index 7 this is aci(7).
  EXPECT_EQ(*from_held<m::Color>(R"({"type":2,"index":7})"), m::Color::aci(7));
  // From text the whole colour is taken in first: its syntax error wins.
  EXPECT_EQ(outcome(from_text<m::Color>(R"({"type": "aci", "index": 300, "layer": [})")),
            "expected value at line 1 column 41");
  (void)kColorTags;
}

// ---- lineweights ----

TEST(LineweightReaderTest, TypeAndValueInEitherOrderAndTheArrayForm) {
  // A lineweight holds a tag under "type" and its data under "value", in either order. The array
  // form is [tag, value], and the tag may also be a one-key map with a null value.
  for (std::string_view input : {R"({"type":"millimeters","value":0.35})", R"({"value":0.35,"type":"millimeters"})",
                                 R"(["millimeters",0.35])", R"({"type":{"millimeters":null},"value":0.35})"}) {
    check_reads(input, m::Lineweight::millimeters(0.35));
  }
  // An integer is accepted where a millimetre width (f64) is expected.
  check_reads(R"({"type":"millimeters","value":1})", m::Lineweight::millimeters(1));
  // A negative width is read as it stands.
  check_reads(R"({"type":"millimeters","value":-1})", m::Lineweight::millimeters(-1));
  // by_layer has no data, so "value" may be left out or be null, in either order. The array form
  // still needs its second element.
  for (std::string_view input : {R"({"type":"by_layer"})", R"({"type":"by_layer","value":null})",
                                 R"({"value":null,"type":"by_layer"})", R"(["by_layer",null])"}) {
    check_reads(input, m::Lineweight::by_layer());
  }
  // Unknown keys are skipped in any position, with whatever they hold.
  check_reads(R"({"type":"by_block","comment":[1,2],"value":null})", m::Lineweight::by_block());
  // "default" reads as default_width().
  check_reads(R"({"note":1,"type":"default","extra":[1]})", m::Lineweight::default_width());
}

// The held and tree roads give this message with no position.
constexpr std::string_view kLwUnknown =
    "unknown variant `Millimeters`, expected one of `by_layer`, `by_block`, `default`, `millimeters`";

// The array form always needs two elements, even for a variant with no data. In the object form an
// integer tag fails on every road, while in the array form the held road accepts 0 to 3. A variant
// with no data rejects any value other than null, whichever key comes first. The tree road accepts
// repeated keys.
constexpr Row kLineweightRows[] = {
    {R"(["by_layer"])", "invalid length 1, expected adjacently tagged enum Lineweight at line 1 column 12",
     "invalid length 1, expected adjacently tagged enum Lineweight",
     "invalid length 1, expected adjacently tagged enum Lineweight"},
    {"[]", "invalid length 0, expected adjacently tagged enum Lineweight at line 1 column 2",
     "invalid length 0, expected adjacently tagged enum Lineweight",
     "invalid length 0, expected adjacently tagged enum Lineweight"},
    {R"(["default",null,0])", "trailing characters at line 1 column 17",
     "invalid length 3, expected 2 elements in sequence", "invalid length 3, expected fewer elements in array"},
    {R"({"type":3,"value":0.5})", "expected value at line 1 column 9",
     "invalid type: integer `3`, expected string or map", "invalid type: integer `3`, expected string or map"},
    {R"([3,0.5])", "invalid type: integer `3`, expected variant identifier at line 1 column 2", "ok",
     "invalid type: integer `3`, expected variant identifier"},
    {R"([4,0.5])", "invalid type: integer `4`, expected variant identifier at line 1 column 2",
     "invalid value: integer `4`, expected variant index 0 <= i < 4",
     "invalid type: integer `4`, expected variant identifier"},
    {R"({"type":{"millimeters":{}},"value":0.5})", "invalid type: map, expected unit at line 1 column 23", "ok",
     "invalid type: map, expected unit"},
    {R"({"type":{"a":null,"b":null}})",
     "unknown variant `a`, expected one of `by_layer`, `by_block`, `default`, `millimeters` at line 1 column 12",
     "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
    {R"({"type":{"default":1}})", "invalid type: integer `1`, expected unit at line 1 column 20",
     "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
    {R"({"type":"default","value":0})", "invalid type: integer `0`, expected unit variant Lineweight::Default at line 1 column 27",
     "invalid type: integer `0`, expected unit variant Lineweight::Default",
     "invalid type: integer `0`, expected unit variant Lineweight::Default"},
    {R"({"value":0,"type":"default"})", "invalid type: integer `0`, expected unit variant Lineweight::Default at line 1 column 28",
     "invalid type: integer `0`, expected unit variant Lineweight::Default",
     "invalid type: integer `0`, expected unit variant Lineweight::Default"},
    {R"({"type":"millimeters"})", "missing field `value` at line 1 column 22", "missing field `value`",
     "missing field `value`"},
    {R"({"type":"millimeters","value":null})", "invalid type: null, expected f64 at line 1 column 34",
     "invalid type: null, expected f64", "invalid type: null, expected f64"},
    {R"({"value":0.35})", "missing field `type` at line 1 column 14", "missing field `type`", "missing field `type`"},
    {R"({"width":1})", "missing field `type` at line 1 column 11", "missing field `type`", "missing field `type`"},
    {R"({"type":"default","type":"default"})", "duplicate field `type` at line 1 column 24",
     "duplicate field `type`", "ok"},
    {R"({"value":1,"value":2,"type":"millimeters"})", "duplicate field `value` at line 1 column 18",
     "duplicate field `value`", "ok"},
    {R"({"type":"millimeters","value":1,"value":2})", "duplicate field `value` at line 1 column 39",
     "duplicate field `value`", "ok"},
    {R"({"type":"Millimeters","value":1})",
     "unknown variant `Millimeters`, expected one of `by_layer`, `by_block`, `default`, `millimeters` at line 1 column 21",
     kLwUnknown, kLwUnknown},
    {"\"default\"", "invalid type: string \"default\", expected adjacently tagged enum Lineweight at line 1 column 9",
     "invalid type: string \"default\", expected adjacently tagged enum Lineweight",
     "invalid type: string \"default\", expected adjacently tagged enum Lineweight"},
};

TEST(LineweightReaderTest, MessagesByInput) {
  check_roads<m::Lineweight>(kLineweightRows);
  // Tags order as by_layer, by_block, default, millimeters, so index 3 with 0.5 is
  // millimeters(0.5).
  EXPECT_EQ(*from_held<m::Lineweight>("[3,0.5]"), m::Lineweight::millimeters(0.5));
  // Index 0 is by_layer, and its null value is allowed.
  EXPECT_EQ(*from_held<m::Lineweight>("[0,null]"), m::Lineweight::by_layer());
  // The map form of the tag with an empty object is accepted on the held road.
  EXPECT_EQ(*from_held<m::Lineweight>(R"({"type":{"by_layer":{}}})"), m::Lineweight::by_layer());
}

TEST(ColorReaderTest, WritersShapeReadsAsAnyOtherAlsoWhenItBreaks) {
  // Colours and lineweights in the writer's shape are read straight from the
  // text; a break in them, or too small a nesting budget, gives the general
  // way's message at its place.
  struct Case {
    // Text handed to the reader.
    std::string_view input;
    // Nesting budget. Budget 1 fails even a flat object at column 1.
    std::uint8_t budget;
    std::string_view outcome;  // the value written back, or the message
  };
  // by_block drops the stray index, so writing the colour back gives only its tag. An out-of-range
  // index or a missing field gives a message without a position.
  const Case colours[] = {
      {R"({"type":"by_block","index":1})", 128, R"({"type":"by_block"})"},
      {R"({"type":"aci","index":256})", 128, "invalid value: integer `256`, expected u8"},
      {R"({"type":"rgb","r":1,"g":2})", 128, "missing field `b`"},
      {R"({"type":"by_layer"})", 1, "recursion limit exceeded at line 1 column 1"},
  };
  // Each case is read on the text road with its own reader and budget.
  for (const auto& c : colours) {
    SCOPED_TRACE(std::string(c.input));
    JsonTextReader r(c.input, c.budget);
    auto v = JsonRead<m::Color>::read(TextSource{&r});
    // A successful read is written back with to_json_text, which shows what was kept. A failure
    // gives its message instead.
    EXPECT_EQ(v ? to_json_text(*v) : v.error().display(), c.outcome);
  }
  // A wrong value type fails at column 33, which is the string "x". An unknown key is dropped when
  // the value is written back.
  const Case lineweights[] = {
      {R"({"type":"millimeters","value":"x"})", 128, "invalid type: string \"x\", expected f64 at line 1 column 33"},
      {R"({"type":"millimeters","value":0.35,"x":1})", 128, R"({"type":"millimeters","value":0.35})"},
      {R"({"type":"millimeters","value":0.35})", 1, "recursion limit exceeded at line 1 column 1"},
  };
  for (const auto& c : lineweights) {
    SCOPED_TRACE(std::string(c.input));
    JsonTextReader r(c.input, c.budget);
    auto v = JsonRead<m::Lineweight>::read(TextSource{&r});
    EXPECT_EQ(v ? to_json_text(*v) : v.error().display(), c.outcome);
  }
}

// ---- property values and maps ----

struct ValueRow {
  // JSON text to read.
  std::string_view input;
  // Value expected from every road.
  m::Value expected;
};

TEST(ValueReaderTest, KindsFollowTheTriedOrder) {
  // A number without a fraction or exponent is an integer if it fits in int64, and a real
  // otherwise. For example 9223372036854775807 stays an integer, one more becomes a real, and
  // INT64_MIN stays an integer while one below it does not. 1e0 is a real even though its value is
  // whole.
  const ValueRow rows[] = {
      {"1", m::Value::integer(1)},
      {"0", m::Value::integer(0)},
      {"1.0", m::Value::real(1.0)},
      {"1e0", m::Value::real(1.0)},
      {"9223372036854775807", m::Value::integer(9223372036854775807)},
      {"9223372036854775808", m::Value::real(9223372036854775808.0)},
      {"18446744073709551616", m::Value::real(18446744073709551616.0)},
      {"-9223372036854775808", m::Value::integer(INT64_MIN)},
      {"-9223372036854775809", m::Value::real(-9223372036854775809.0)},
      {"\"\"", m::Value::text("")},
      {"null", m::Value::null()},
      {"true", m::Value::boolean(true)},
      {"[]", m::Value::list({})},
      // A list of small integers is a list, never bytes.
      {"[1,2,255]", m::Value::list({m::Value::integer(1), m::Value::integer(2), m::Value::integer(255)})},
      {"[256,-1]", m::Value::list({m::Value::integer(256), m::Value::integer(-1)})},
      {"[null,true,\"x\",1.5]",
       m::Value::list({m::Value::null(), m::Value::boolean(true), m::Value::text("x"), m::Value::real(1.5)})},
      {"[[1],[[]]]", m::Value::list({m::Value::list({m::Value::integer(1)}), m::Value::list({m::Value::list({})})})},
  };
  // Each row must read alike on all three roads.
  for (const auto& row : rows) check_reads(row.input, row.expected);
  // "-0" has no fraction, yet it is read as a real rather than the integer 0, so the sign
  // survives, as the checks below confirm.
  auto neg_zero = from_text<m::Value>("-0");
  ASSERT_TRUE(neg_zero);
  ASSERT_EQ(neg_zero->index(), m::Value::kFloat);
  EXPECT_TRUE(std::signbit(neg_zero->as_real()));
}

// Message given when input matches no kind of Value, such as an object.
constexpr std::string_view kNoVariant = "data did not match any variant of untagged enum Value";

TEST(ValueReaderTest, OneItemListsInOneAnotherReadAsOneBlockOnEveryRoad) {
  // Wraps item in depth one-item lists. For example one(x, 2) gives [[x]].
  auto one = [](m::Value item, int depth) {
    for (int i = 0; i < depth; ++i) item = m::Value::list({item});
    return item;
  };
  // Values that get levels of their own: 2000, which is not a small integer, a real, and a long
  // text.
  const m::Value a = m::Value::integer(2000), b = m::Value::real(1.5), t = m::Value::text("a longer text");
  const m::Value empty = m::Value::list({});
  // Expected value and expected block size for one input.
  struct Row {
    std::string_view input;
    m::Value expected;
    int at;  // the element whose lists are counted, or -1 for the whole value
    // The bytes of their block: 8 a level and 8 more; a single level is a
    // box of 16, and a list of a small integer or of the empty list shared.
    std::size_t block;
  };
  // Worked sizes: [[[[1.5]]]] has four levels, giving 4*8+8=40. In [[[0]]] the innermost list of 0
  // is shared, leaving two levels: 24. Eleven levels around the empty list leave ten: 88. In
  // [[[1.5],[2000]]] only the outer list has one item: 16.
  const Row rows[] = {
      {"[[[0]]]", one(m::Value::integer(0), 3), -1, 24},
      {"[[[[1.5]]]]", one(b, 4), -1, 40},
      {"[[[[2000,1.5]]]]", one(m::Value::list({a, b}), 3), -1, 32},
      {"[[[[[[[[[[[2000]]]]]]]]]]]", one(a, 11), -1, 96},
      {"[[[[[[[[[[[[]]]]]]]]]]]]", one(empty, 11), -1, 88},
      // Beside other elements, before and after them.
      {R"([[[["a longer text"]]],[[[]]]])", m::Value::list({one(t, 3), one(empty, 2)}), 0, 32},
      {"[[[2000]],[1,2]]", m::Value::list({one(a, 2), m::Value::list({m::Value::integer(1), m::Value::integer(2)})}), 0,
       24},
      {"[1,[[[1.5]]],[[2000]]]", m::Value::list({m::Value::integer(1), one(b, 3), one(a, 2)}), 1, 32},
      {"[[[1.5],[2000]]]", one(m::Value::list({one(b, 1), one(a, 1)}), 1), -1, 16},
  };
  // Each row is first read on every road for value equality, then for its block size.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    check_reads(row.input, row.expected);
    // The three readers share a signature, so they can be looped over as plain functions.
    for (auto read : {from_text<m::Value>, from_held<m::Value>, from_tree<m::Value>}) {
      auto v = read(row.input);
      ASSERT_TRUE(v);
      // at picks one element of the outer list, while -1 measures the whole value.
      const m::Value& lists = row.at < 0 ? *v : v->as_list()[static_cast<std::size_t>(row.at)];
      // The block size must be the same on every road, not only the value.
      EXPECT_EQ(lists.list_box_bytes(), row.block);
    }
  }
  // Broken while levels wait to be made: they are dropped with the rest.
  for (std::string_view broken : {"[[[2000]],x]", "[[[[1.5]]]", "[[[[1.5]]],{}]", "[[[[[[\"a longer text\"]]]]]"}) {
    // Only the text road is asked here. All it must do is fail without a partial value.
    EXPECT_FALSE(from_text<m::Value>(broken)) << broken;
  }
}

TEST(ValueReaderTest, LongListsReadInFullAndFailWhereTheyBreak) {
  // Lists past a few thousand elements are counted ahead and read into room
  // of their own: nested ones, one beside short ones, and faults after the
  // count, which must surface where the elements break.
  auto numbers = [](int from, int n) {
    std::string text;
    m::ValueList list;
    for (int i = from; i < from + n; ++i) {
      // A comma goes before every element but the first.
      text += (text.empty() ? "" : ",") + std::to_string(i) + ".5";
      list.push_back(m::Value::real(i + 0.5));
    }
    return std::pair{"[" + text + "]", m::Value::list(std::move(list))};
  };
  // 10000 elements, which is well past the few thousand at which a list is counted ahead.
  auto [long_text, long_list] = numbers(0, 10000);
  // Three elements: 7.5, 8.5, 9.5.
  auto [short_text, short_list] = numbers(7, 3);
  check_reads(long_text, long_list);
  // A long list nested in the outer list, once directly and once inside a further list, with short
  // lists before and after it.
  const std::string nested = "[" + short_text + "," + long_text + ",[" + long_text + "]," + short_text + "]";
  check_reads(nested, m::Value::list({short_list, long_list, m::Value::list({long_list}), short_list}));
  // Three long lists open at once: the innermost is past the ones counted.
  auto [text3, list3] = numbers(0, 5000);
  // Both copies of text3 lose their closing bracket, and the two brackets are added at the very
  // end. This gives [e..., [e..., [e...]]] with three long lists open at once.
  std::string deep = text3.substr(0, text3.size() - 1) + "," + text3.substr(0, text3.size() - 1) + "," + text3 + "]]";
  // The expected value is built from the inside out: middle is the elements plus the full list,
  // and outer is the elements plus middle.
  m::ValueList inner = list3.as_list();
  m::ValueList middle = inner;
  middle.push_back(list3);
  m::ValueList outer = inner;
  outer.push_back(m::Value::list(std::move(middle)));
  check_reads(deep, m::Value::list(std::move(outer)));

  std::string broken = long_text;
  // Finds a comma about 30 characters before the end, deep in the list and after it was counted
  // ahead.
  const std::size_t at = broken.rfind(',', broken.size() - 30);  // near the end, well after the count
  // An x is put before that comma, right after a number. Its zero-based index is at, so its
  // one-based column is at+1.
  broken.insert(at, "x");
  EXPECT_EQ(outcome(from_text<m::Value>(broken)), "expected `,` or `]` at line 1 column " + std::to_string(at + 1));
  // Dropping the closing bracket leaves the input ending inside the list. The message points at
  // the last character, whose column equals the length.
  std::string unclosed = long_text.substr(0, long_text.size() - 1);
  EXPECT_EQ(outcome(from_text<m::Value>(unclosed)),
            "EOF while parsing a list at line 1 column " + std::to_string(unclosed.size()));
  // An object after the long elements fails the whole value with no position, like the short cases
  // below.
  EXPECT_EQ(outcome(from_text<m::Value>(long_text.substr(0, long_text.size() - 1) + ",{}]")), kNoVariant);
}


// An object at the top or nested at any depth fails the whole value with kNoVariant on every road.
// Rows with empty held and tree columns are checked on the text road only.
constexpr Row kValueRows[] = {
    {R"({"x":1})", kNoVariant, kNoVariant, kNoVariant},
    {R"([1,[2,{}]])", kNoVariant, kNoVariant, kNoVariant},
    // Holding the value comes first: its syntax error wins over the kind.
    {R"([{}, 1 2])", "expected `,` or `]` at line 1 column 8", "", ""},
    {"1e400", "number out of range at line 1 column 5", "", ""},
};

TEST(ValueReaderTest, ObjectsAnywhereFailTheWholeValue) {
  for (const auto& row : kValueRows) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(outcome(from_text<m::Value>(row.input)), row.text);
    // An empty held column means the row's input is checked on the text road only.
    if (row.held.empty()) continue;
    EXPECT_EQ(outcome(from_held<m::Value>(row.input)), row.held);
    EXPECT_EQ(outcome(from_tree<m::Value>(row.input)), row.tree);
  }
}

// The map keeps one entry per key, with the last value read, and keeps its entries in key order.
TEST(PropertyMapReaderTest, RepeatedKeyKeepsItsLastValueInKeyOrder) {
  m::PropertyMap expected;
  expected.set("a", m::Value::integer(2));
  expected.set("b", m::Value::integer(3));
  // Only the text and held roads are asked about order and duplicates here.
  for (auto read : {from_text<m::PropertyMap>, from_held<m::PropertyMap>}) {
    auto props = read(R"({"b": 1, "a": 2, "b": 3})");
    ASSERT_TRUE(props);
    EXPECT_TRUE(*props == expected);
    // b appears twice in the input but is stored once.
    ASSERT_EQ(props->size(), 2u);
    // "a" comes first even though "b" was read first, because entries are ordered by key and not
    // by arrival.
    EXPECT_EQ(props->entries()[0].first, "a");
  }
  // A map must be a JSON object. On the text road a value that is not a Value kind fails at the
  // end of that value, for example column 13 for {"x":1}.
  constexpr Row rows[] = {
      {"{}", "ok", "ok", "ok"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 0", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map at line 1 column 4", "invalid type: null, expected a map",
       "invalid type: null, expected a map"},
      {R"({"a":{"x":1}})", "data did not match any variant of untagged enum Value at line 1 column 13", kNoVariant,
       kNoVariant},
      // Every value is read, also one that a later key replaces.
      {R"({"a":{},"a":1})", "data did not match any variant of untagged enum Value at line 1 column 7", kNoVariant,
       "ok"},
  };
  check_roads<m::PropertyMap>(rows);
}

// ---- attributes ----

TEST(AttributeReaderTest, DefaultedFieldsAndArrayFormsOfFiveToEight) {
  // An attribute with only its tag set matches input whose optional fields are null or absent.
  m::Attribute a;
  a.tag = "A";
  check_reads(R"({"tag":"A","value":null,"invisible":false})", a);
  // Every optional field given as null reads the same as the fields left out.
  check_reads(R"({"tag":"A","value":null,"set":null,"position":null,"invisible":false,"layer":null,"display":null})",
              a);
  // The array form is positional. The first five elements (tag, value, set, position, invisible)
  // are required.
  check_reads(R"(["A",null,null,null,false])", a);
  a.layer = "L";
  // A sixth element sets the layer.
  check_reads(R"(["A",null,null,null,false,"L"])", a);
  a.display = m::AttributeDisplay{2.5, 10, std::nullopt, m::HAlign::Center, m::VAlign::Top, 0};
  // The seventh element is the display, itself a six-element array whose alignments are read as
  // names.
  check_reads(R"(["A",null,null,null,false,"L",[2.5,10,null,"center","top",0]])", a);
  a.props.set("k", m::Value::integer(2));
  // The eighth element is the property map, where the repeated key k keeps its last value, 2.
  check_reads(R"(["A",null,null,null,false,"L",[2.5,10,null,"center","top",0],{"k":1,"k":2}])", a);
  // A list value, a position and the invisible flag read in the object form.
  m::Attribute b;
  b.tag = "T";
  b.value = m::Value::list({m::Value::integer(1), m::Value::real(2.5)});
  b.position = m::Point3{1, 2, 3};
  b.invisible = true;
  // A list value inside an attribute follows the same kind rules as a Value read alone.
  check_reads(R"({"tag":"T","value":[1,2.5],"position":[1,2,3],"invisible":true})", b);
}

// value is required even though null is allowed for it. An empty display object is reported as
// missing height. An array form must have five to eight elements, and the display array must have
// exactly six. invisible must be a boolean and props must be a map. A null alignment fails on the
// text road with "expected value" and on the other roads with "expected string or map". The tree
// road accepts a repeated key.
constexpr Row kAttributeRows[] = {
    {R"({"tag":"A","invisible":false})", "missing field `value` at line 1 column 29", "missing field `value`",
     "missing field `value`"},
    {R"({"value":1})", "missing field `tag` at line 1 column 11", "missing field `tag`", "missing field `tag`"},
    {R"({"Tag":"A","value":1,"invisible":false})", "missing field `tag` at line 1 column 39", "missing field `tag`",
     "missing field `tag`"},
    {R"({"tag":"A","value":1,"invisible":false,"display":null,"display":null})",
     "duplicate field `display` at line 1 column 63", "duplicate field `display`", "ok"},
    {R"({"tag":"A","value":1,"invisible":false,"display":{}})", "missing field `height` at line 1 column 51",
     "missing field `height`", "missing field `height`"},
    {R"(["A",1,null,null])", "invalid length 4, expected struct Attribute with 8 elements at line 1 column 17",
     "invalid length 4, expected struct Attribute with 8 elements",
     "invalid length 4, expected struct Attribute with 8 elements"},
    {"[]", "invalid length 0, expected struct Attribute with 8 elements at line 1 column 2",
     "invalid length 0, expected struct Attribute with 8 elements",
     "invalid length 0, expected struct Attribute with 8 elements"},
    {R"(["A",1,null,null,false,null,null,{},0])", "trailing characters at line 1 column 37",
     "invalid length 9, expected 8 elements in sequence", "invalid length 9, expected fewer elements in array"},
    {R"(["A",1,null,null,false,null,[1,1,null,"left","baseline"]])",
     "invalid length 5, expected struct AttributeDisplay with 6 elements at line 1 column 56",
     "invalid length 5, expected struct AttributeDisplay with 6 elements",
     "invalid length 5, expected struct AttributeDisplay with 6 elements"},
    {R"({"tag":"A","value":{},"invisible":false})",
     "data did not match any variant of untagged enum Value at line 1 column 21", kNoVariant, kNoVariant},
    {R"({"tag":"A","value":1,"invisible":0})", "invalid type: integer `0`, expected a boolean at line 1 column 34",
     "invalid type: integer `0`, expected a boolean", "invalid type: integer `0`, expected a boolean"},
    {R"({"tag":"A","value":1,"invisible":false,"props":null})",
     "invalid type: null, expected a map at line 1 column 51", "invalid type: null, expected a map",
     "invalid type: null, expected a map"},
    {R"(["A",1,null,0,false])", "invalid type: integer `0`, expected struct Point3 at line 1 column 13",
     "invalid type: integer `0`, expected struct Point3", "invalid type: integer `0`, expected struct Point3"},
    // An empty object as the value of a name's one key: only held content takes it.
    {R"(["A",1,null,null,false,null,[1,1,null,{"left":{}},"top",0]])",
     "invalid type: map, expected unit at line 1 column 46", "ok", "invalid type: map, expected unit"},
    {R"(["A",1,null,null,false,null,[1,1,null,null,"top",0]])", "expected value at line 1 column 39",
     "invalid type: null, expected string or map", "invalid type: null, expected string or map"},
};

TEST(AttributeReaderTest, MessagesByInput) {
  check_roads<m::Attribute>(kAttributeRows);
  // A null where a list of attributes is expected fails on the text road, at the end of the null.
  EXPECT_EQ(outcome(from_text<std::vector<m::Attribute>>("null")),
            "invalid type: null, expected a sequence at line 1 column 4");
  // An empty list is a valid list of attributes.
  EXPECT_EQ(outcome(from_held<std::vector<m::Attribute>>("[]")), "ok");
}

// ---- hatch boundaries (held content only) ----

TEST(HatchReaderTest, LoopsAndEdgesInBothForms) {
  // Expected loop: an external loop with one line edge from the origin to (1,0,0).
  m::HatchLoop loop;
  loop.external = true;
  loop.edges.push_back(m::HatchEdge{m::LineEdge{{0, 0, 0}, {1, 0, 0}}});
  // The loop in array form with an object edge, in object form with an array edge, with its keys
  // out of order, and with integer tag 0 for line.
  for (std::string_view input : {R"([[{"type":"line","start":[0,0,0],"end":[1,0,0]}],true])",
                                 R"({"external":true,"edges":[["line",[0,0,0],[1,0,0]]]})",
                                 R"({"edges":[{"end":[1,0,0],"type":"line","start":[0,0,0],"bulge":"x"}],"external":true})",
                                 R"([[[0,[0,0,0],[1,0,0]]],true])"}) {
    SCOPED_TRACE(std::string(input));
    auto read = from_held<m::HatchLoop>(input);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, loop);
  }
  // Arc fields in order: center, radius, start_angle, end_angle, ccw.
  const m::HatchEdge arc{m::ArcEdge{{0, 0, 0}, 2, 0, 3.14, true}};
  for (std::string_view input :
       {R"({"type":"arc","center":{"x":0,"y":0,"z":0},"radius":2,"start_angle":0,"end_angle":3.14,"ccw":true})",
        R"({"center":[0,0,0],"radius":2,"start_angle":0,"end_angle":3.14,"ccw":true,"type":1})",
        R"(["arc",[0,0,0],2,0,3.14,true])", R"([1,[0,0,0],2,0,3.14,true])"}) {
    SCOPED_TRACE(std::string(input));
    auto read = from_held<m::HatchEdge>(input);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, arc);
  }
  // Tags order as line, arc, ellipse, spline, polyline, so 4 is polyline. Its vertices use the
  // vertex array form.
  auto poly = from_held<m::HatchEdge>(R"({"type":4,"vertices":[[[0,0,0],0.5,0,0]],"closed":true})");
  ASSERT_TRUE(poly);
  EXPECT_EQ(*poly, (m::HatchEdge{m::PolylineEdge{{m::Vertex{{0, 0, 0}, 0.5, 0, 0}}, true}}));
  // The degree is a u32, so the largest u32 is accepted. Empty knot, control point and weight
  // lists are accepted.
  auto spline = from_held<m::HatchEdge>(R"({"type":"spline","degree":4294967295,"knots":[],"control_points":[],"weights":[]})");
  ASSERT_TRUE(spline);
  EXPECT_EQ(std::get<m::SplineEdge>(spline->v).degree, 4294967295u);
}

struct HeldRow {
  // JSON text read on the held road.
  std::string_view input;
  // Expected outcome, or "ok".
  std::string_view message;
};

constexpr std::string_view kEdgeTags = "expected one of `line`, `arc`, `ellipse`, `spline`, `polyline`";

// Loop faults on the held road: a wrong length in the array form, repeated or missing keys, wrong
// field types, a loop that is not an object or array, and an edge that is not tagged content.
TEST(HatchReaderTest, LoopMessages) {
  constexpr HeldRow rows[] = {
      {R"([[]])", "invalid length 1, expected struct HatchLoop with 2 elements"},
      {R"([[],true,0])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"edges":[],"edges":[],"external":true})", "duplicate field `edges`"},
      {R"({})", "missing field `edges`"},
      {R"({"edges":[]})", "missing field `external`"},
      {R"({"edges":[],"external":null})", "invalid type: null, expected a boolean"},
      {R"({"edges":{},"external":true})", "invalid type: map, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct HatchLoop"},
      {R"({"edges":[null],"external":true})", "invalid type: null, expected internally tagged enum HatchEdge"},
      {R"({"edges":["line"],"external":true})",
       "invalid type: string \"line\", expected internally tagged enum HatchEdge"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(outcome(from_held<m::HatchLoop>(row.input)), row.message);
  }
  // A list of loops must be a JSON array. An empty array reads as a list with no loops.
  EXPECT_EQ(outcome(from_held<std::vector<m::HatchLoop>>("{}")), "invalid type: map, expected a sequence");
  EXPECT_EQ(outcome(from_held<std::vector<m::HatchLoop>>("[]")), "ok");
}

// With five tags, only integer tags 0 to 4 are accepted. A negative or floating-point tag is
// rejected outright. Tags and field names are case-sensitive. A wrongly typed value is reported
// even when required fields are missing, as with the arc that has only a string radius.
TEST(HatchReaderTest, EdgeMessages) {
  const std::string unknown_line = "unknown variant `Line`, " + std::string(kEdgeTags);
  const HeldRow rows[] = {
      {R"({"start":[0,0,0],"end":[1,0,0]})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"type":"Line"})", unknown_line},
      {R"({"type":5})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":0.0})", "invalid type: floating point `0.0`, expected variant identifier"},
      {R"({"type":"line","type":"line","start":[0,0,0],"end":[0,0,0]})", "duplicate field `type`"},
      {R"({"type":"line"})", "missing field `start`"},
      {R"(["line"])", "invalid length 0, expected struct variant HatchEdge::Line with 2 elements"},
      {R"(["line",[0,0,0]])", "invalid length 1, expected struct variant HatchEdge::Line with 2 elements"},
      {R"(["line",[0,0,0],[0,0,0],0])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"line","Start":[0,0,0],"end":[0,0,0]})", "missing field `start`"},
      {R"(["arc",[0,0,0],2])", "invalid length 2, expected struct variant HatchEdge::Arc with 5 elements"},
      {R"(["arc",[0,0,0],2,0,3.14,true,0])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"arc","center":[0,0,0],"radius":1,"start_angle":0,"end_angle":1})", "missing field `ccw`"},
      {R"({"type":"arc","center":[0,0,0],"radius":1,"start_angle":0,"end_angle":1,"ccw":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"arc","radius":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"type":"spline","degree":3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"type":"spline","degree":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"spline","degree":3,"knots":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"ellipse","center":[0,0,0],"major_axis":[1,0,0],"ratio":null})",
       "invalid type: null, expected f64"},
      {R"({"type":"polyline","vertices":[],"closed":false,"closed":true})", "duplicate field `closed`"},
      {R"({"type":"polyline","vertices":[{"position":[0,0,0],"start_width":0,"end_width":0}],"closed":false})",
       "missing field `bulge`"},
  };
  // Each edge input is read on the held road only and compared with its message.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(outcome(from_held<m::HatchEdge>(row.input)), row.message);
  }
}

}  // namespace
}  // namespace velmox_core::json
