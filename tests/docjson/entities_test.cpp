// Entities over the three inputs: the record, its forms and messages,
// groups and their children, depth bounds, and every kind written by the
// JSON writer reading back equal.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tree_writer.h"
#include "core/jsonform/writer.h"
#include "core/jsonform/document.h"
#include "core/jsonform/entities.h"
#include "tests/docjson/read_helpers.h"

namespace velmox_core::json {
namespace {

namespace m = velmox_core::model;
using testing::check_roads;
using testing::from_held;
using testing::from_text;
using testing::from_tree;
using testing::held_of;
using testing::outcome;
using testing::RoadRow;
using testing::tree_of;

// One entity of every kind, every optional field filled somewhere.
std::vector<m::Entity> every_kind() {
  std::vector<m::EntityKind> kinds;
  kinds.push_back(m::Point{{1, 2, 3}});
  kinds.push_back(m::Line{{0, 0, 0}, {1.5, -2.25, 1e-7}});
  kinds.push_back(m::Polyline{{{{0, 0, 0}, 0.5, 1, 2}, {{1, 1, 0}, 0, 0, 0}}, true, {0, 0, -1}});
  kinds.push_back(m::Circle{{5, 5, 0}, 2.5, {0, 0, 1}});
  kinds.push_back(m::Arc{{0, 0, 0}, 1, 0.1, 3.0, {0, 1, 0}});
  kinds.push_back(m::Ellipse{{0, 0, 0}, {2, 0, 0}, 0.5, 0, 6.283185307179586, {0, 0, 1}});
  kinds.push_back(m::Spline{3, {0, 0, 0, 0, 1, 1, 1, 1}, {{0, 0, 0}, {1, 2, 0}, {3, 2, 0}, {4, 0, 0}}, {1, 0.5, 0.5, 1},
                            {{0, 0, 0}}, false});
  kinds.push_back(m::Text{{1, 1, 0}, m::Point3{2, 1, 0}, 2.5, 0.3, 0.8, 0.2, "A\"\\\n\u00e9", "Standard",
                          m::HAlign::Fit, m::VAlign::Top, {0, 0, 1}});
  kinds.push_back(m::MText{{0, 0, 0}, 1, 10, 0, "{\\fArial;X}", "X", std::nullopt, m::Attachment::BottomRight, 1.5,
                           {0, 0, 1}});
  kinds.push_back(m::Insert{"BLK", {1, 2, 3}, {1, -1, 2}, 0.5, {0, 0, 1}, 3, 2, 10, 20});
  m::Hatch hatch;
  hatch.loops.push_back({{m::HatchEdge{m::LineEdge{{0, 0, 0}, {1, 0, 0}}},
                          m::HatchEdge{m::ArcEdge{{0, 0, 0}, 1, 0, 1.5, false}},
                          m::HatchEdge{m::EllipseEdge{{0, 0, 0}, {1, 0, 0}, 0.5, 0, 1, true}},
                          m::HatchEdge{m::SplineEdge{3, {0, 1}, {{0, 0, 0}}, {1}}},
                          m::HatchEdge{m::PolylineEdge{{{{0, 0, 0}, 0.25, 0, 0}}, true}}},
                         true});
  hatch.solid = false;
  hatch.pattern = "ANSI31";
  hatch.pattern_scale = 2;
  hatch.pattern_angle = 45;
  kinds.push_back(hatch);
  kinds.push_back(m::Dimension{m::DimensionType::Angular3Point, {{0, 0, 0}, {1, 0, 0}}, m::Point3{0.5, 0.5, 0}, 1.25,
                               "<>", "*D1", "ISO-25"});
  kinds.push_back(m::Face{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true});
  kinds.push_back(m::Polygon{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, {{{1, 1, 0}, {2, 1, 0}, {2, 2, 0}}, {}}});
  kinds.push_back(m::Leader{{{0, 0, 0}, {1, 1, 0}}, true});
  kinds.push_back(m::Image{"img.png", {0, 0, 0}, {640, 0, 0}, {0, 480, 0}, std::array<std::uint32_t, 2>{640, 480}});
  kinds.push_back(m::Viewport{{10, 10, 0}, 20, 15, {5, 5, 0}, 30});
  kinds.push_back(m::Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {}}});
  m::Group group;
  group.group_kind = m::GroupKind::Cell;
  group.name = "CELL";
  group.origin = m::Point3{1, 1, 1};
  m::Entity child;
  child.color = m::Color::rgb(1, 2, 3);
  child.lineweight = m::Lineweight::millimeters(0.35);
  child.kind = m::Point{{9, 9, 9}};
  m::Attribute child_attr;
  child_attr.tag = "T";
  child_attr.value = m::Value::real(2.5);
  child_attr.display = m::AttributeDisplay{1, 2, "S", m::HAlign::Right, m::VAlign::Bottom, 0.5};
  child.attributes.push_back(child_attr);
  group.children.push_back(child);
  group.children.push_back(m::Entity{});
  kinds.push_back(group);
  kinds.push_back(m::Unknown{"ACAD_PROXY_ENTITY"});

  std::vector<m::Entity> out;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    m::Entity e;
    e.id = i == 0 ? 18446744073709551615ull : i;
    if (i % 2 == 0) e.layer = "L" + std::to_string(i);
    e.color = i % 3 == 0 ? m::Color::aci(static_cast<std::uint8_t>(i)) : m::Color::by_block();
    if (i % 4 == 0) e.linetype = "DASHED";
    e.lineweight = i % 2 ? m::Lineweight::default_width() : m::Lineweight::millimeters(0.13);
    e.visible = i % 5 != 0;
    e.kind = std::move(kinds[i]);
    if (i % 3 == 1) {
      m::Attribute a;
      a.tag = "TAG";
      a.value = m::Value::list({m::Value::integer(-3), m::Value::text("x"), m::Value::null()});
      a.set = "S";
      a.position = m::Point3{1, 2, 3};
      a.invisible = true;
      a.layer = "AL";
      a.props.set("p", m::Value::boolean(false));
      e.attributes.push_back(a);
    }
    e.props.set("dxf.handle", m::Value::text("1F"));
    e.props.set("n", m::Value::integer(-9223372036854775807 - 1));
    e.props.set("f", m::Value::real(-0.0));
    if (i % 7 == 0) e.raw = m::Raw{17, {0, 1, 255}};
    out.push_back(std::move(e));
  }
  return out;
}

TEST(EntityReaderTest, EveryKindWrittenByTheWriterReadsBackEqualOnEachRoad) {
  for (const auto& e : every_kind()) {
    const std::string text = to_json_text(e);
    SCOPED_TRACE(text);
    auto from_t = from_text<m::Entity>(text);
    ASSERT_TRUE(from_t) << from_t.error().display();
    EXPECT_TRUE(*from_t == e);
    auto from_h = from_held<m::Entity>(text);
    ASSERT_TRUE(from_h) << from_h.error().display();
    EXPECT_TRUE(*from_h == e);
    auto from_v = from_tree<m::Entity>(text);
    ASSERT_TRUE(from_v) << from_v.error().display();
    EXPECT_TRUE(*from_v == e);
    EXPECT_EQ(to_json_text(*from_t), text);
  }
}

TEST(EntityReaderTest, EveryKindWrittenByTheTreeWriterReadsBackEqual) {
  for (const auto& e : every_kind()) {
    SCOPED_TRACE(to_json_text(e));
    JsonTreeWriter w;
    ASSERT_TRUE(serialize(e, w));
    auto tree = w.take();
    ASSERT_TRUE(tree) << tree.error().display();
    auto back = read_as<m::Entity>(TreeSource{&*tree});
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == e);
  }
}

constexpr std::string_view kPointKind = R"({"type":"point","position":[0,0,0]})";

std::string entity_with(std::string_view members) {
  return std::string(R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"kind":)") +
         std::string(kPointKind) + R"(,"attributes":[],"props":{})" + std::string(members) + "}";
}

std::string at(std::string_view message, std::size_t column) {
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

TEST(EntityReaderTest, RecordMessagesByInput) {
  const std::string nine = R"([null,null,{"type":"by_layer"},null,{"type":"by_layer"},true,["point",[0,0,0]],[],{}])";
  const std::string ten = nine.substr(0, nine.size() - 1) + ",null]";
  const std::string eight = R"([null,null,{"type":"by_layer"},null,{"type":"by_layer"},true,["point",[0,0,0]],[]])";
  // eleven has one element past the ten slots; each road words the excess in its own way: the text
  // road reports trailing characters at the extra 0, which is eleven.size() - 1.
  const std::string eleven = ten.substr(0, ten.size() - 1) + ",0]";
  // The record lacks only `kind`. From text, a missing field is reported at the object's closing
  // brace, which is why the column is no_kind.size().
  const std::string no_kind =
      R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"attributes":[],"props":{}})";
  const std::vector<RoadRow<>> rows = {
      {nine, "ok", "ok", "ok"},
      {ten, "ok", "ok", "ok"},
      {entity_with(R"(,"raw":null)"), "ok", "ok", "ok"},
      {eight, at("invalid length 8, expected struct Entity with 10 elements", eight.size()),
       "invalid length 8, expected struct Entity with 10 elements",
       "invalid length 8, expected struct Entity with 10 elements"},
      {"[]", at("invalid length 0, expected struct Entity with 10 elements", 2),
       "invalid length 0, expected struct Entity with 10 elements",
       "invalid length 0, expected struct Entity with 10 elements"},
      {eleven, at("trailing characters", eleven.size() - 1), "invalid length 11, expected 10 elements in sequence",
       "invalid length 11, expected fewer elements in array"},
      {no_kind, at("missing field `kind`", no_kind.size()), "missing field `kind`", "missing field `kind`"},
      {R"({"visible":true})", at("missing field `color`", 16), "missing field `color`", "missing field `color`"},
      {entity_with(R"(,"id":-1)"), at("invalid value: integer `-1`, expected u64", entity_with("").size() + 7),
       "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u64"},
      {entity_with(R"(,"id":1.5)"), at("invalid type: floating point `1.5`, expected u64", entity_with("").size() + 8),
       "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected u64"},
      {entity_with(R"(,"id":18446744073709551615)"), "ok", "ok", "ok"},
      {entity_with(R"(,"layer":null,"layer":"0")"), at("duplicate field `layer`", entity_with("").size() + 20), "duplicate field `layer`",
       "ok"},
      {entity_with(R"(,"handle":"1F","Layer":{"deep":[[[]]]})"), "ok", "ok", "ok"},
      // The kind's integer tag is taken only where the entity itself is held.
      {R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"kind":{"type":0,"position":[0,0,0]},"attributes":[],"props":{}})",
       at("invalid type: integer `0`, expected variant identifier", 93), "ok",
       "invalid type: integer `0`, expected variant identifier"},
      // A variant's error is positioned behind the kind, where the entity reader stands.
      {R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"kind":{"type":"point"} ,"attributes":[],"props":{}})",
       at("missing field `position`", 101), "missing field `position`", "missing field `position`"},
  };
  // Each row gives its input and then the expected outcome on the text road, the held road and the
  // tree road, in that order.
  check_roads<m::Entity>(rows);
  // The largest u64 id reads back exactly. An entity written without `raw` reads with an empty
  // raw.
  auto e = from_text<m::Entity>(entity_with(R"(,"id":18446744073709551615)"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 18446744073709551615ull);
  EXPECT_FALSE(e->raw);
}

// A document holding one model entity; `entity` is its JSON text.
std::string document_with(std::string_view entity) {
  // The entity goes into the `entities` array of the single model named M. All other document
  // sections stay empty, so a read fails only because of the entity.
  return std::string(
             R"({"source":{"format":"dxf","version":"AC1032"},"units":{"unit":"meter"},"layers":[],"linetypes":[],)"
             R"("text_styles":[],"blocks":[],"models":[{"name":"M","kind":"model","is_3d":false,"entities":[)") +
         std::string(entity) + R"(],"props":{}}],"props":{},"warnings":[]})";
}

// `inner` (a point entity unless given) inside `groups` nested groups.
std::string nested_groups(std::size_t groups, std::string text = entity_with("")) {
  // Each pass wraps the current text as the only child of a cell group, so the point ends up
  // `groups` levels down. With zero, the text comes back unchanged.
  for (std::size_t i = 0; i < groups; ++i) {
    text = R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"kind":{"type":"group","group_kind":"cell","children":[)" +
           text + R"(]},"attributes":[],"props":{}})";
  }
  return text;
}

struct OutcomeCase {
  std::string input;
  std::string outcome;  // "ok" when it reads as the expected entity
};

// Each case read from text: equal to `expected`, or failing with its outcome.
void expect_outcomes(std::span<const OutcomeCase> cases, const m::Entity& expected) {
  // SCOPED_TRACE attaches the input to every failure. A case whose outcome is not "ok" is matched
  // against the full message, position included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto e = from_text<m::Entity>(c.input);
    if (c.outcome == "ok") {
      ASSERT_TRUE(e) << e.error().display();
      EXPECT_TRUE(*e == expected);
    } else {
      EXPECT_EQ(outcome(e), c.outcome);
    }
  }
}

// head lacks its closing brace and is 181 characters long. That is why EOF is reported at column
// 181 and the trailing comma of head + ",}" at 183, on the brace. In head + `,"id":2}`, the
// duplicate key's closing quote sits at column 186.
TEST(EntityReaderTest, WritersShapeFromTextReadsAsAnyOtherAlsoWhenItBreaks) {
  // An entity in the writer's shape is read from text by its keys as literal
  // text; a shape that departs from it anywhere, or breaks, is read the
  // general way with the general way's outcome.
  const std::string head =
      R"({"id":1,"layer":"L","color":{"type":"by_layer"},"linetype":null,"lineweight":{"type":"by_layer"},)"
      R"("visible":true,"kind":{"type":"point","position":[0,0,0]},"attributes":[],"props":{})";
  const OutcomeCase cases[] = {
      {head + "}", "ok"},
      {head + R"(,"raw":null})", "ok"},
      {head + R"(,"x":[[1]]})", "ok"},
      {" " + head + " }", "ok"},
      {head + R"(,"id":2})", "duplicate field `id` at line 1 column 186"},
      {head + ",}", "trailing comma at line 1 column 183"},
      {head, "EOF while parsing an object at line 1 column 181"},
      {R"({"id":1,"layer":"L","color":{"type":"by_layer"},"linetype":null})",
       "missing field `lineweight` at line 1 column 64"},
  };
  // The expected entity comes from the array form. The object-form cases are therefore measured
  // against a value that no object-key path produced.
  auto expected = from_text<m::Entity>("[1,\"L\",{\"type\":\"by_layer\"},null,{\"type\":\"by_layer\"},true,"
                                       "[\"point\",[0,0,0]],[],{}]");
  ASSERT_TRUE(expected) << expected.error().display();
  expect_outcomes(cases, *expected);
}

// The outer group uses string tags only, while its child uses integer and array forms: color tag 2
// with index 7, lineweight [3,0.5], kind tag 13 and an array attribute. Children are read as held
// content, so these forms are taken even though the input is text.
TEST(GroupReaderTest, ChildrenAreHeldAndMayUseIntegerTags) {
  const std::string child =
      R"({"color":{"type":2,"index":7},"lineweight":[3,0.5],"visible":true,"kind":{"type":13,"exterior":[],"interiors":[]},"attributes":[["A",1,null,null,false,null,[1,1,null,{"left":{}},"top",0]]],"props":{}})";
  const std::string group =
      R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"kind":{"type":"group","group_kind":"cell","children":[)" +
      child + R"(]},"attributes":[],"props":{}})";
  auto e = from_text<m::Entity>(group);
  ASSERT_TRUE(e) << e.error().display();
  const auto& g = e->kind.get<m::Group>();
  ASSERT_EQ(g.children.size(), 1u);
  // Each check pins one non-text form: index 7 gives aci(7), [3,0.5] gives millimeters(0.5), kind
  // tag 13 gives Polygon, and the {"left":{}} map gives HAlign::Left.
  EXPECT_EQ(g.children[0].color, m::Color::aci(7));
  EXPECT_EQ(g.children[0].lineweight, m::Lineweight::millimeters(0.5));
  EXPECT_TRUE(g.children[0].kind.holds<m::Polygon>());
  EXPECT_EQ(g.children[0].attributes[0].display->halign, m::HAlign::Left);

  // A child's error is positioned behind the top-level group's kind.
  const std::string bad_child =
      R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"kind":{"type":"point","position":[0,0,0]},"attributes":[],"props":{}})";
  const std::string bad =
      R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"kind":{"type":"group","group_kind":"cell","children":[)" +
      bad_child + R"(]},"attributes":[],"props":{}})";
  // rfind returns the 0-based index of the `]` that closes the children. The group's kind `}`
  // follows it, at 1-based column index + 2.
  const std::size_t behind_kind = bad.rfind(R"(]},"attributes")") + 2;
  EXPECT_EQ(outcome(from_text<m::Entity>(bad)), at("missing field `visible`", behind_kind));
  EXPECT_EQ(outcome(from_held<m::Entity>(bad)), "missing field `visible`");
}

// The innermost entity of `doc`'s first model entity, through first children.
const m::Entity& innermost(const m::Document& doc, std::size_t& depth) {
  // The walk follows the first child of each group. It stops at a non-group or a childless group,
  // and depth counts the steps taken.
  const m::Entity* e = &doc.models[0].entities[0];
  depth = 0;
  while (const auto* g = e->kind.get_if<m::Group>()) {
    if (g->children.empty()) break;
    e = &g->children[0];
    ++depth;
  }
  return *e;
}

// The message of a failed document read, or "ok".
std::string read_outcome(const Result<m::Document>& r) { return r ? std::string("ok") : r.error().text(); }

// Text reads a point as deep as its nesting budget admits, past the bound
// of the drawing readers; the 41st group spends the last unit on its
// children and the point's object finds none left. A 41st group without
// children fits and reads: only the budget bounds text.
TEST(GroupReaderTest, GroupsReadFromTextAsDeepAsTheNestingBudgetAdmits) {
  // kMaxGroupDepth + 1 shows that text is not held to the drawing readers' bound.
  // kMaxDocumentGroupDepth is the deepest point the budget admits.
  for (std::size_t groups : {std::size_t{kMaxGroupDepth} + 1, std::size_t{kMaxDocumentGroupDepth}}) {
    SCOPED_TRACE(groups);
    auto doc = export_::document_from_json(document_with(nested_groups(groups)), Limits{});
    ASSERT_TRUE(doc) << doc.error().display();
    std::size_t depth = 0;
    EXPECT_TRUE(innermost(*doc, depth).kind.holds<m::Point>());
    EXPECT_EQ(depth, groups);
    // It is written back the same and reads again as it was.
    auto again = export_::document_from_json(to_json(*doc), Limits{});
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(*again == *doc);
  }
  // find hits the innermost point entity first, because each wrapper's kind starts with "group",
  // not the point kind. The +1 turns the 0-based index into the column of that entity's opening
  // brace.
  const std::string over = document_with(nested_groups(kMaxDocumentGroupDepth + 1));
  const std::size_t point = over.find(entity_with("")) + 1;
  EXPECT_EQ(read_outcome(export_::document_from_json(over, Limits{})), at("recursion limit exceeded", point));

  const std::string empty_group =
      R"({"color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"visible":true,"kind":{"type":"group","group_kind":"cell","children":[]},"attributes":[],"props":{}})";
  // These are kMaxDocumentGroupDepth wrappers around an empty group, one group more than in the
  // failing case. With no point object inside, it still fits the budget.
  auto doc = export_::document_from_json(document_with(nested_groups(kMaxDocumentGroupDepth, empty_group)), Limits{});
  ASSERT_TRUE(doc) << doc.error().display();
  std::size_t depth = 0;
  EXPECT_TRUE(innermost(*doc, depth).kind.holds<m::Group>());
  EXPECT_EQ(depth, kMaxDocumentGroupDepth);
}

// An entity and a group kind with every key the writer writes, in its order.
std::string written_entity(std::string_view kind) {
  // Keys follow the writer's order, with id and linetype null. The props hold an array, so a
  // nested value is passed on the fast path too.
  return R"({"id":null,"layer":"0","color":{"type":"by_layer"},"linetype":null,"lineweight":{"type":"by_layer"},)"
         R"("visible":true,"kind":)" +
         std::string(kind) + R"(,"attributes":[],"props":{"p":[1,2,3]}})";
}
std::string written_group(std::string_view children) {
  return R"({"type":"group","group_kind":"cell","name":"G","origin":null,"children":[)" + std::string(children) +
         "]}";
}
// `inner` inside `levels` groups of the writer's shape, each holding a point before it.
std::string written_groups(std::size_t levels, std::string inner) {
  // Each level becomes an entity whose group holds a point entity and then the previous text. For
  // levels = 3 that is three nested groups of two children each, around `inner`.
  for (std::size_t i = 0; i < levels; ++i) {
    inner = written_entity(written_group(written_entity(kPointKind) + "," + inner));
  }
  return inner;
}

TEST(GroupReaderTest, WritersShapeGroupsFromTextReadAsHeldOnesAndFailAsTheyDo) {
  // Groups in the writer's shape are read straight from the text, children
  // included; a departure or a fault at any depth gives the general way's
  // outcome: the held value, or its message at its position.
  const std::string circle = R"({"type":"circle","center":[0,0,0],"radius":2,"normal":[0,0,1]})";
  const std::string bad_circle = R"({"type":"circle","center":[0,0,0],"radius":"x","normal":[0,0,1]})";
  // The keys of both the entity and its circle kind are permuted. This departs from the writer's
  // order, so the case must take the general way and still read equal.
  const std::string other_order =
      R"({"kind":{"radius":2,"type":"circle","normal":[0,0,1],"center":[0,0,0]},"visible":true,)"
      R"("color":{"type":"by_layer"},"lineweight":{"type":"by_layer"},"layer":"0","props":{"p":[1,2,3]},"attributes":[]})";
  const std::string good = written_groups(3, written_entity(circle));
  const std::string bad = written_groups(3, written_entity(bad_circle));
  // The fourth, innermost group's children end in `,]`. find gives the index of that comma, and +2
  // is the 1-based column of the `]` after it, where the text road reports.
  const std::string comma = written_groups(2, written_entity(written_group(written_entity(circle) + ",")));
  const OutcomeCase cases[] = {
      {good, "ok"},
      {written_groups(3, other_order), "ok"},
      {written_groups(3, written_entity(R"({"type":"circle","center":[0,0,0],"radius":2,"normal":[0,0,1],"x":[[1]]})")),
       "ok"},
      // A content error is placed behind the kind of the top-level group.
      {bad, at("invalid type: string \"x\", expected f64", bad.rfind(R"(]},"attributes")") + 2)},
      // A syntax error is placed where it is.
      {comma, at("trailing comma", comma.find(",]") + 2)},
  };
  // The expected value comes from the held road. Each "ok" case therefore proves that the text
  // road matches held content, not just itself.
  auto expected = from_held<m::Entity>(good);
  ASSERT_TRUE(expected) << expected.error().display();
  expect_outcomes(cases, *expected);
  // The text's nesting budget holds for groups in the writer's shape too:
  // three units a level (entity, kind, children), the same bound and the
  // same message as the general way, at the first child of the 41st group.
  const std::string point = written_entity(kPointKind);
  // Only the innermost group holds two point entities in a row. find on point + "," + point
  // therefore lands on that group's first child, and +1 gives its column.
  const std::string deep = document_with(written_groups(kMaxDocumentGroupDepth + 1, point));
  EXPECT_EQ(read_outcome(export_::document_from_json(deep, Limits{})),
            at("recursion limit exceeded", deep.find(point + "," + point) + 1));
  // One level fewer must still read, so the writer's shape shares both sides of the bound with the
  // general way.
  auto deepest = export_::document_from_json(
      document_with(written_groups(kMaxDocumentGroupDepth, written_entity(kPointKind))), Limits{});
  ASSERT_TRUE(deepest) << deepest.error().display();
}

// A point entity inside `groups` nested groups, as a value tree and as held content.
JsonValue tree_groups(std::size_t groups) {
  // Each entity carries the same six members as entity_with. The kind is built separately so it
  // can be either the point or a group holding the previous entity.
  auto entity = [](JsonValue kind) {
    JsonValue e = JsonValue::object();
    JsonValue by_layer = JsonValue::object();
    by_layer.insert("type", JsonValue::string("by_layer"));
    JsonValue lw = JsonValue::object();
    lw.insert("type", JsonValue::string("by_layer"));
    e.insert("color", std::move(by_layer));
    e.insert("lineweight", std::move(lw));
    e.insert("visible", JsonValue::boolean(true));
    e.insert("kind", std::move(kind));
    e.insert("attributes", JsonValue::array());
    e.insert("props", JsonValue::object());
    return e;
  };
  JsonValue point = JsonValue::object();
  point.insert("type", JsonValue::string("point"));
  JsonValue::Array xyz;
  // The coordinates are stored as floating values, not integers, so the tree holds them the way a
  // reader of f64 fields takes them.
  for (int i = 0; i < 3; ++i) xyz.push_back(JsonValue::floating(0));
  point.insert("position", JsonValue::array(std::move(xyz)));
  JsonValue cur = entity(std::move(point));
  // The loop only ever owns one subtree: each pass moves cur into a new group's children.
  for (std::size_t i = 0; i < groups; ++i) {
    JsonValue kind = JsonValue::object();
    kind.insert("type", JsonValue::string("group"));
    kind.insert("group_kind", JsonValue::string("other"));
    JsonValue::Array children;
    children.push_back(std::move(cur));
    kind.insert("children", JsonValue::array(std::move(children)));
    cur = entity(std::move(kind));
  }
  return cur;
}

// The held roads have no nesting budget: they refuse what text cannot hold.
TEST(GroupReaderTest, HeldAndTreeRoadsBoundTheGroupDepth) {
  // The three counts are the bound, one past it, and far past it. The last shows that a very deep
  // tree is refused with the same message, not read.
  for (std::size_t groups :
       {std::size_t{kMaxDocumentGroupDepth}, std::size_t{kMaxDocumentGroupDepth} + 1, std::size_t{100000}}) {
    SCOPED_TRACE(groups);
    const JsonValue tree = tree_groups(groups);
    auto from_v = read_as<m::Entity>(TreeSource{&tree});
    // The held content is produced from the very same tree. A difference between the two roads can
    // then come only from how each reads, not from its input.
    BufferedContent held = BufferedContent::from_tree(tree);
    auto from_h = read_as<m::Entity>(BufferedSource{&held});
    if (groups <= kMaxDocumentGroupDepth) {
      ASSERT_TRUE(from_v) << from_v.error().display();
      ASSERT_TRUE(from_h) << from_h.error().display();
      // At or under the bound, the tree road and the held road must build identical entities.
      EXPECT_TRUE(*from_v == *from_h);
    } else {
      // Held and tree messages carry no position, so only the bare text is compared.
      EXPECT_EQ(outcome(from_v), "recursion limit exceeded");
      EXPECT_EQ(outcome(from_h), "recursion limit exceeded");
    }
  }
}

}  // namespace
}  // namespace velmox_core::json
