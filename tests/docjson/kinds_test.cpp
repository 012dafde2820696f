// The entity kind union (tag and dispatch) and its twenty variants.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/jsonform/entities.h"
#include "core/jsonform/kinds.h"
#include "tests/docjson/read_helpers.h"

namespace velmox_core::json {
namespace {

namespace m = velmox_core::model;
using testing::check_roads;
using testing::from_held;
using testing::from_text;
using testing::from_tree;
using testing::outcome;
using testing::RoadRow;

// The tags are listed in variant order, so a tag's place in this list is its integer tag: point is
// 0, polygon 13, unknown 19. That is why 20 falls outside "0 <= i < 20".
constexpr std::string_view kAllTags =
    "expected one of `point`, `line`, `polyline`, `circle`, `arc`, `ellipse`, `spline`, `text`, `m_text`, "
    "`insert`, `hatch`, `dimension`, `face`, `polygon`, `leader`, `image`, `viewport`, `mesh`, `group`, "
    "`unknown`";

// On failure, EXPECT records the error and a default kind is returned. Comparisons then fail
// instead of dereferencing an empty result.
m::EntityKind held_ok(std::string_view input) {
  auto k = from_held<m::EntityKind>(input);
  EXPECT_TRUE(k) << input << ": " << k.error().display();
  return k ? std::move(*k) : m::EntityKind{};
}

TEST(EntityKindReaderTest, TagAnywhereInEitherForm) {
  const m::EntityKind point = m::Point{{1, 2, 3}};
  for (std::string_view input : {R"({"type":"point","position":[1,2,3]})", R"({"position":[1,2,3],"type":"point"})",
                                 R"(["point",{"x":1,"y":2,"z":3}])", R"({"\u0074ype":"\u0070oint","position":[1,2,3]})"}) {
    SCOPED_TRACE(std::string(input));
    // The three readers share one signature, so each input goes through all of them in a single
    // loop.
    for (auto read : {from_text<m::EntityKind>, from_held<m::EntityKind>, from_tree<m::EntityKind>}) {
      auto k = read(input);
      ASSERT_TRUE(k) << k.error().display();
      EXPECT_TRUE(*k == point);
    }
  }
  const m::EntityKind line = m::Line{{0, 0, 0}, {1, 1, 0}};
  // Array-form slots accept either point form, object or array.
  EXPECT_TRUE(held_ok(R"(["line",{"x":0,"y":0,"z":0},[1,1,0]])") == line);
  const m::EntityKind circle = m::Circle{{0, 0, 0}, 1, {0, 0, 1}};
  // The unknown key "layer" inside the kind is skipped, and the circle reads as if it were absent.
  EXPECT_TRUE(held_ok(R"({"type":"circle","center":[0,0,0],"radius":1,"normal":[0,0,1],"layer":"A"})") == circle);
}

TEST(EntityKindReaderTest, UnionMessagesByInput) {
  const std::string unknown_point = "unknown variant `Point`, " + std::string(kAllTags);
  const std::string unknown_mtext = "unknown variant `mtext`, " + std::string(kAllTags);
  // In the duplicate-tag row, column 41 is the closing quote of the second "type" key. The tree
  // road has only one such key and reads it.
  const std::vector<RoadRow<>> rows = {
      {R"({"type":"point","position":[0,0,0],"type":"point"})", "duplicate field `type` at line 1 column 41",
       "duplicate field `type`", "ok"},
      {R"({"position":[0,0,0]})", "missing field `type` at line 1 column 20", "missing field `type`",
       "missing field `type`"},
      {"[]", "missing field `type` at line 1 column 2", "missing field `type`", "missing field `type`"},
      {R"({"type":"Point"})", unknown_point + " at line 1 column 15", unknown_point, unknown_point},
      {R"({"type":"mtext"})", unknown_mtext + " at line 1 column 15", unknown_mtext, unknown_mtext},
      // Integer tags select a variant only in held content.
      {R"({"type":0,"position":[0,0,0]})", "invalid type: integer `0`, expected variant identifier at line 1 column 9",
       "ok", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type":19,"type_name":"X"})",
       "invalid type: integer `19`, expected variant identifier at line 1 column 10", "ok",
       "invalid type: integer `19`, expected variant identifier"},
      {R"({"type":20})", "invalid type: integer `20`, expected variant identifier at line 1 column 10",
       "invalid value: integer `20`, expected variant index 0 <= i < 20",
       "invalid type: integer `20`, expected variant identifier"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 10",
       "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier at line 1 column 11",
       "invalid type: floating point `1.0`, expected variant identifier",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {R"(["line",[0,0,0],[1,1,1],5])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected 2 elements in sequence", "invalid length 3, expected 2 elements in sequence"},
      {R"(["line",[0,0,0]])", "invalid length 1, expected struct variant EntityKind::Line with 2 elements",
       "invalid length 1, expected struct variant EntityKind::Line with 2 elements",
       "invalid length 1, expected struct variant EntityKind::Line with 2 elements"},
      {R"("point")", "invalid type: string \"point\", expected internally tagged enum EntityKind at line 1 column 7",
       "invalid type: string \"point\", expected internally tagged enum EntityKind",
       "invalid type: string \"point\", expected internally tagged enum EntityKind"},
      {"null", "invalid type: null, expected internally tagged enum EntityKind at line 1 column 4",
       "invalid type: null, expected internally tagged enum EntityKind",
       "invalid type: null, expected internally tagged enum EntityKind"},
      {"5", "invalid type: integer `5`, expected internally tagged enum EntityKind at line 1 column 1",
       "invalid type: integer `5`, expected internally tagged enum EntityKind",
       "invalid type: integer `5`, expected internally tagged enum EntityKind"},
  };
  check_roads<m::EntityKind>(rows);
  // Integer tag 19 selects Unknown, and its type_name field is read as usual.
  EXPECT_TRUE(held_ok(R"({"type":19,"type_name":"X"})") == m::EntityKind{m::Unknown{"X"}});
}

TEST(EntityKindReaderTest, FromTextTheWholeKindIsTakenInFirst) {
  // A syntax error anywhere in the kind wins over its fields' errors.
  EXPECT_EQ(outcome(from_text<m::EntityKind>(R"({"type": "arc", "radius": "2", "x": 1 "y": 2})")),
            "expected `,` or `}` at line 1 column 39");
  // A bad tag fails when it is read, before a later broken key.
  EXPECT_EQ(outcome(from_text<m::EntityKind>(R"({"type":null,"x":[})")),
            "invalid type: null, expected variant identifier at line 1 column 12");
  // Unknown keys are held too, so their depth spends the nesting budget.
  std::string deep = R"({"type":"point","position":[0,0,0],"x":)";
  // The 200 open brackets under an unknown key exceed the budget, and the error is reported where
  // the limit is hit, not at the key.
  deep += std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(outcome(from_text<m::EntityKind>(deep)), "recursion limit exceeded at line 1 column 166");
  // So do unknown keys inside a field's record, although the kind is in the
  // writer's own shape.
  const std::string in_field = R"({"type":"point","position":{"x":0,"y":0,"z":0,"w":)";
  EXPECT_EQ(outcome(from_text<m::EntityKind>(in_field + std::string(200, '[') + std::string(200, ']') + "}}")),
            "recursion limit exceeded at line 1 column 176");
  // Halving the nesting to 100 stays within the budget, so the unknown key is skipped and the
  // point reads.
  EXPECT_EQ(outcome(from_text<m::EntityKind>(in_field + std::string(100, '[') + std::string(100, ']') + "}}")), "ok");
}

TEST(EntityKindReaderTest, WritersShapeAndOtherShapesReadAlikeFromText) {
  // The writer's shape ("type" first, known keys once each) is read straight
  // from the text; every other shape, and every fault, as held content. Both
  // must give the same kind, or the same message at the same place (the
  // variant's own messages are placed by the entity that holds the kind).
  const std::string_view same_as_held[] = {
      R"({"type":"line","start":{"x":0,"y":0,"z":0},"end":[1,2,3]})",
      R"({"start":{"x":0,"y":0,"z":0},"type":"line","end":[1,2,3]})",
      R"({"t\u0079pe":"line","st\u0061rt":[0,0,0],"end":[1,2,3]})",
      R"({"type":"circle","center":[0,0,0],"radius":2,"normal":[0,0,1],"extra":{"a":[1]}})",
      R"({"type":"point","position":{"x":0,"y":0,"z":0,"w":1}})",
      R"({"type":"text","position":[1,2,3],"end_point":null,"height":2.5,"rotation":0.0,"width_factor":1.0,)"
      R"("oblique":0.0,"value":"A\"b\u00e9","style":null,"halign":{"center":null},"valign":"top","normal":[0,0,1]})",
      // an empty object as a name's value is taken only from held content
      R"({"type":"text","position":[1,2,3],"end_point":null,"height":2.5,"rotation":0.0,"width_factor":1.0,)"
      R"("oblique":0.0,"value":"A","style":null,"halign":{"center":{}},"valign":"top","normal":[0,0,1]})",
      R"({"type":"mesh","vertices":[[0,0,0]],"faces":[[0,1],[]]})",
      R"({"type":"polygon","exterior":[[0,0,0]],"interiors":[[[1,1,1]],[]]})",
      R"({"type":"spline","degree":3,"knots":[0,0.1,1e2],"control_points":[],"weights":[],"fit_points":[],)"
      R"("closed":false})",
  };
  // Every input in the list must read on both the text road and the held road, to equal kinds.
  for (std::string_view input : same_as_held) {
    SCOPED_TRACE(std::string(input));
    auto text = from_text<m::EntityKind>(input);
    auto held = from_held<m::EntityKind>(input);
    ASSERT_TRUE(text) << text.error().display();
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_TRUE(*text == *held);
  }
  // Messages are given as the text road reports them. Variant-level faults carry no position,
  // while faults in the tag, the syntax or the number literal do.
  struct Failing {
    std::string_view input;
    std::string_view message;
  };
  const Failing failing[] = {
      {R"({"type":"point","position":[0,0,0],"position":[1,1,1]})", "duplicate field `position`"},
      {R"({"type":"circle","center":[0,0,0],"radius":"2","normal":[0,0,1]})",
       "invalid type: string \"2\", expected f64"},
      {R"({"type":"circle","center":[0,0,0],"normal":[0,0,1]})", "missing field `radius`"},
      {R"({"type":"polyline","vertices":[[[0,0,0],0.5,0,0,9]],"closed":true,"normal":[0,0,1]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"unknown","type_name":"X","type":"unknown"})", "duplicate field `type` at line 1 column 40"},
      {R"({"type":"line","start":[0,0,0],"end":[1,2,3],})", "trailing comma at line 1 column 46"},
      {R"({"type":"viewport","center":[0,0,0],"width":1,"height":2,"view_center":[0,0,0],"view_height":1e400})",
       "number out of range at line 1 column 98"},
  };
  for (const auto& row : failing) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(outcome(from_text<m::EntityKind>(row.input)), row.message);
  }
}

// ---- the variants (held content, as every variant is read) ----

struct HeldKindRow {
  // The expected message is plain text without position, since held content has none.
  std::string_view input;
  std::string_view message;  // "ok" when it reads
};

// Rows are checked on the held road only. Each expected message is matched whole, so "ok" also
// means no error of any kind.
void check_held(std::span<const HeldKindRow> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(outcome(from_held<m::EntityKind>(row.input)), row.message);
  }
}

TEST(EntityKindVariantTest, ArcWorkedThrough) {
  const m::EntityKind arc = m::Arc{{0, 0, 0}, 2, 0, 1.5, {0, 0, 1}};
  // The three inputs are the object form with spaces and {x,y,z} points, a reordered object with
  // an ill-typed unknown key "bulge", and the array form of five slots. All must give the same
  // arc.
  for (std::string_view input :
       {R"({"type": "arc", "center": {"x": 0, "y": 0, "z": 0}, "radius": 2, "start_angle": 0, "end_angle": 1.5, "normal": {"x": 0, "y": 0, "z": 1}})",
        R"({"type": "arc", "normal": [0,0,1], "end_angle": 1.5, "bulge": [1, "x"], "start_angle": 0, "radius": 2, "center": [0,0,0]})",
        R"(["arc", [0, 0, 0], 2, 0, 1.5, [0, 0, 1]])"}) {
    EXPECT_TRUE(held_ok(input) == arc) << input;
  }
  constexpr HeldKindRow rows[] = {
      {R"(["arc", [0, 0, 0], 2])", "invalid length 2, expected struct variant EntityKind::Arc with 5 elements"},
      {R"(["arc", [0, 0, 0], 2, 0, 1.5, [0, 0, 1], 7])", "invalid length 6, expected 5 elements in sequence"},
      {R"({"type":"arc","radius":1,"radius":2})", "duplicate field `radius`"},
      {R"({"type":"arc","center":[0,0,0],"radius":2,"start_angle":0,"normal":[0,0,1]})",
       "missing field `end_angle`"},
      {R"({"type":"arc","radius":2,"start_angle":0,"normal":[0,0,1]})", "missing field `center`"},
      {R"({"type":"arc","radius":"2"})", "invalid type: string \"2\", expected f64"},
      {R"({"type":"arc","radius":null})", "invalid type: null, expected f64"},
  };
  check_held(rows);
}

TEST(EntityKindVariantTest, GeometryVariants) {
  constexpr HeldKindRow rows[] = {
      {R"({"type":"line"})", "missing field `start`"},
      {R"(["line"])", "invalid length 0, expected struct variant EntityKind::Line with 2 elements"},
      {R"(["point"])", "invalid length 0, expected struct variant EntityKind::Point with 1 element"},
      {R"(["point",[1,2,3],[4,5,6]])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"line","Start":[0,0,0],"end":[1,1,1]})", "missing field `start`"},
      {R"({"type":"line","start":[0,0,0],"end":[1,1,1],"end":[1,1,1]})", "duplicate field `end`"},
      {R"({"type":"line","start":[0,0,0],"end":[1,1,1],"x":1,"x":2})", "ok"},
      {R"({"type":"point","position":[0,0,0],"position":[0,0,0]})", "duplicate field `position`"},
      {R"({"type":"spline","degree":3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"type":"spline","degree":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"spline","degree":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"spline","degree":4294967295,"knots":[],"control_points":[],"weights":[1,2],"fit_points":[],"closed":false})",
       "ok"},
      {R"({"type":"spline","degree":3,"knots":[],"control_points":[],"weights":[],"fit_points":[],"closed":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"mesh","vertices":[],"faces":[[7,8,9],[]]})", "ok"},
      {R"({"type":"mesh","vertices":[],"faces":[[4294967296]]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"mesh","vertices":[],"faces":[[0,1.5]]})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"mesh","vertices":[],"faces":[0,1,2]})", "invalid type: integer `0`, expected a sequence"},
      {R"({"type":"polyline","vertices":[],"closed":false,"normal":[0,0,1]})", "ok"},
      {R"({"type":"polyline","vertices":[{"position":[0,0,0]}],"closed":false,"normal":[0,0,1]})",
       "missing field `bulge`"},
      {R"({"type":"polygon","exterior":[],"interiors":[[]]})", "ok"},
      {R"({"type":"polygon","exterior":[],"interiors":[{"x":0,"y":0,"z":0}]})",
       "invalid type: map, expected a sequence"},
      {R"({"type":"face","points":[],"filled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["face",[],true])", "ok"},
      {R"({"type":"leader","vertices":[],"arrowhead":false,"color":5})", "ok"},
      {R"({"type":"viewport","center":[0,0,0],"width":null})", "invalid type: null, expected f64"},
      {R"({"type":"ellipse","center":[0,0,0],"major_axis":[1,0,0,0]})",
       "invalid length 4, expected 3 elements in sequence"},
  };
  check_held(rows);
  // The faces survive as written, including the indices beyond the vertices and the empty last
  // face.
  auto mesh = held_ok(R"({"type":"mesh","vertices":[[0,0,0]],"faces":[[7,8,9],[]]})");
  ASSERT_TRUE(mesh.holds<m::Mesh>());
  EXPECT_EQ(mesh.get<m::Mesh>().faces, (std::vector<std::vector<std::uint32_t>>{{7, 8, 9}, {}}));
}

TEST(EntityKindVariantTest, TextInsertHatchDimensionImageUnknown) {
  constexpr HeldKindRow rows[] = {
      {R"({"type":"text","position":[0,0,0],"height":1,"rotation":0,"width_factor":1,"oblique":0,"value":"A","halign":"left","valign":"baseline","normal":[0,0,1],"plain":"x"})",
       "ok"},
      {R"({"type":"text","position":[0,0,0],"rotation":0,"width_factor":1,"oblique":0,"value":"A","halign":"left","valign":"baseline"})",
       "missing field `height`"},
      {R"({"type":"text","position":[0,0,0],"value":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"text","halign":null})", "invalid type: null, expected string or map"},
      {R"({"type":"text","Position":[0,0,0],"height":1,"rotation":0,"width_factor":1,"oblique":0,"value":"A","halign":"left","valign":"baseline","normal":[0,0,1]})",
       "missing field `position`"},
      {R"(["text",[0,0,0],null,1])", "invalid length 3, expected struct variant EntityKind::Text with 11 elements"},
      {R"(["text",[0,0,0],null,1,0,1,0,"A",null,"left","baseline",[0,0,1],{}])",
       "invalid length 12, expected 11 elements in sequence"},
      {R"(["text",[0,0,0],null,1,0,1,0,"A",null,{"left":{}},"baseline",[0,0,1]])", "ok"},
      {R"({"type":"m_text","style":null,"style":"S"})", "duplicate field `style`"},
      {R"(["m_text",[0,0,0],1,0,0,"v","p",null,"middle_center",1])",
       "invalid length 9, expected struct variant EntityKind::MText with 10 elements"},
      {R"(["m_text",[0,0,0],1,0,0,"v","p",null,"middle_center",-1,[0,0,1]])", "ok"},
      {R"({"type":"insert","columns":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"insert","rows":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"insert","columns":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"(["insert","B",[0,0,0],[1,1,1],0,[0,0,1],0,0,0,0])", "ok"},
      {R"({"type":"hatch","loops":[],"solid":true,"pattern_scale":1,"pattern_angle":0,"normal":[0,0,1]})", "ok"},
      {R"({"type":"hatch","loops":[],"pattern":null,"pattern":"ANSI31"})", "duplicate field `pattern`"},
      {R"({"type":"hatch","loops":[],"pattern_scale":1,"pattern_angle":0})", "missing field `solid`"},
      {R"(["hatch",[],false,null,1,0,[0,0,1]])", "ok"},
      {R"(["hatch",[],false,null,1,0])", "invalid length 5, expected struct variant EntityKind::Hatch with 6 elements"},
      {R"({"type":"hatch","solid":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"dimension","dimension_type":"radius","points":[]})", "ok"},
      {R"(["dimension","radius",[],null,null,null,null,null])", "ok"},
      {R"(["dimension","radius",[]])",
       "invalid length 2, expected struct variant EntityKind::Dimension with 7 elements"},
      {R"(["dimension","radius",[],null,null,null,null,null,1])", "invalid length 8, expected 7 elements in sequence"},
      {R"({"type":"dimension","points":[]})", "missing field `dimension_type`"},
      {R"({"type":"dimension","dimension_type":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"dimension","measurement":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"type":"image","position":[0,0,0],"u_vector":[1,0,0],"v_vector":[0,1,0],"scale":2})", "ok"},
      {R"({"type":"image","size_px":[640]})", "invalid length 1, expected an array of length 2"},
      {R"({"type":"image","size_px":[]})", "invalid length 0, expected an array of length 2"},
      {R"({"type":"image","size_px":[1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"image","size_px":{}})", "invalid type: map, expected an array of length 2"},
      {R"({"type":"image","size_px":[-1,2]})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"unknown"})", "missing field `type_name`"},
      {R"(["unknown"])", "invalid length 0, expected struct variant EntityKind::Unknown with 1 element"},
      {R"(["unknown","X",1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"unknown","type_name":"","position":[0,0,0]})", "ok"},
      {R"({"type":"group","group_kind":"cell","children":[]})", "ok"},
      {R"(["group","cell",null,null,[]])", "ok"},
      {R"(["group","other",null,null])", "invalid length 3, expected struct variant EntityKind::Group with 4 elements"},
      // Three values after the tag: the empty array lands in the origin slot and is read as a point.
      {R"(["group","cell",null,[]])", "invalid length 0, expected struct Point3 with 3 elements"},
      {R"(["group","cell",null,null,[],1])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"group"})", "missing field `group_kind`"},
      {R"({"type":"group","group_kind":"cell"})", "missing field `children`"},
      {R"({"type":"group","group_kind":"cell","children":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"group","group_kind":"Cell","children":[]})",
       "unknown variant `Cell`, expected one of `complex_chain`, `complex_shape`, `text_node`, `cell`, `other`"},
  };
  check_held(rows);

  // An integer literal reads into the f64 measurement as 12.0.
  auto dim = held_ok(R"({"type":"dimension","dimension_type":"radius","points":[],"measurement":12})");
  EXPECT_EQ(dim.get<m::Dimension>().measurement, 12.0);
  auto img = held_ok(R"({"type":"image","position":[0,0,0],"u_vector":[1,0,0],"v_vector":[0,1,0],"size_px":[640,480]})");
  EXPECT_EQ(img.get<m::Image>().size_px, (std::array<std::uint32_t, 2>{640, 480}));
  // Without a path key, the image's path is an empty optional.
  EXPECT_FALSE(img.get<m::Image>().path);
  // Absent and null optional fields read alike.
  EXPECT_TRUE(held_ok(R"({"type":"hatch","loops":[],"solid":true,"pattern_scale":1,"pattern_angle":0,"normal":[0,0,1]})") ==
              held_ok(R"({"type":"hatch","loops":[],"solid":true,"pattern":null,"pattern_scale":1,"pattern_angle":0,"normal":[0,0,1]})"));
}

}  // namespace
}  // namespace velmox_core::json
