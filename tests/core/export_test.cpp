// The export limit check: each limit at the limit and one past it, the
// order in which entities are examined, and the byte counter against the
// compact text it measures.
#include "core/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonform/writer.h"
#include "front/front.h"
#include "tests/numbers.h"

namespace velmox_core::export_ {
namespace {

namespace m = model;

// An entity of `kind`, nothing else set.
template <class Kind>
m::Entity entity_of(Kind kind) {
  m::Entity e;
  e.kind = std::move(kind);
  return e;
}

// A document of one model holding `entities`.
m::Document one_model(std::vector<m::Entity> entities) {
  m::Document d;
  d.models.resize(1);
  d.models[0].entities = std::move(entities);
  return d;
}

m::Entity point() { return entity_of(m::Point{{1, 2, 3}}); }

m::Entity polyline(std::size_t n) {
  m::Polyline p;
  p.vertices.resize(n);
  return entity_of(std::move(p));
}

m::Entity group_of(std::vector<m::Entity> children) {
  m::Group g;
  g.children = std::move(children);
  return entity_of(std::move(g));
}

// Two models and one block: 2 + 1 containers, 3 + 1 + 2 entities.
m::Document sample() {
  m::Document d;
  d.models.resize(2);
  d.models[0].entities = {point(), polyline(3), point()};
  d.models[1].entities = {point()};
  d.blocks.resize(1);
  d.blocks[0].entities = {point(), point()};
  return d;
}

std::string outcome(const Status& s) { return s ? "<ok>" : s.error().display(); }

TEST(ExportLimitsTest, ObjectsAreCountedBeforeAnyEntityIsExamined) {
  m::Document d = sample();
  Limits l;
  l.max_objects = 3 + 6;
  EXPECT_EQ(outcome(validate_limits(d, l)), "<ok>");
  l.max_objects = 3 + 6 - 1;
  EXPECT_EQ(outcome(validate_limits(d, l)), "limit exceeded: export objects");
  // Even with an entity that would fail its own check.
  d.models[0].entities[0] = polyline(100);
  l.max_vertices = 10;
  EXPECT_EQ(outcome(validate_limits(d, l)), "limit exceeded: export objects");
}

TEST(ExportLimitsTest, EntityLimitsAtTheLimitAndOnePast) {
  struct Row {
    const char* name;
    m::Document doc;
    Limits limits;
    std::string_view want;
  };
  std::vector<Row> rows;
  auto with = [](auto change) {
    Limits l;
    change(l);
    return l;
  };
  // The largest entity in the sample is the 3-vertex polyline, so a per-entity limit of 3 is
  // exactly at the limit and 2 is one past it.
  rows.push_back({"vertices at limit", sample(), with([](Limits& l) { l.max_vertices = 3; }), "<ok>"});
  rows.push_back({"vertices past", sample(), with([](Limits& l) { l.max_vertices = 2; }),
                  "limit exceeded: export entity vertices"});
  // 6 entities: 5 points (1 each) and 3 polyline vertices = 8.
  rows.push_back({"total at limit", sample(), with([](Limits& l) { l.max_total_vertices = 8; }), "<ok>"});
  rows.push_back({"total past", sample(), with([](Limits& l) { l.max_total_vertices = 7; }),
                  "limit exceeded: export total vertices"});
  // A limit of zero rejects the sample even though its entities sit directly in their models and
  // block, with no group around them.
  rows.push_back({"depth 0", sample(), with([](Limits& l) { l.max_depth = 0; }), "limit exceeded: export depth"});
  {
    // This document has no entities, only one document property, so the depth error it gives comes
    // from the property check and names property depth.
    m::Document d;
    d.props.set("p", m::Value::integer(1));
    rows.push_back({"depth 0, property only", d, with([](Limits& l) { l.max_depth = 0; }),
                    "limit exceeded: export property depth"});
  }
  {
    // With four interior rings, the ring check reads max_objects: a limit of 4 passes and 3 fails.
    // The 1 model and 1 entity stay under both limits.
    m::Polygon p;
    p.interiors.resize(4);
    const m::Document d = one_model({entity_of(std::move(p))});
    rows.push_back({"rings past", d, with([](Limits& l) { l.max_objects = 3; }), "limit exceeded: export rings"});
    rows.push_back({"rings at", d, with([](Limits& l) { l.max_objects = 4; }), "<ok>"});
  }
  {
    // A mesh counts its vertices plus its face indices toward the per-entity limit: 2 + 3 + 3 = 8,
    // so 8 passes and 7 fails.
    m::Mesh mesh;
    mesh.vertices.resize(2);
    mesh.faces = {{0, 1, 0}, {1, 0, 1}};
    m::Document d = one_model({entity_of(std::move(mesh))});
    rows.push_back({"mesh counts vertices and indices", d, with([](Limits& l) { l.max_vertices = 8; }), "<ok>"});
    rows.push_back({"mesh one less", d, with([](Limits& l) { l.max_vertices = 7; }),
                    "limit exceeded: export entity vertices"});
    // Two faces pass max_objects 2, which also exactly covers 1 model plus 1 entity. The third
    // face added next fails on faces, not on objects.
    rows.push_back({"faces at", d, with([](Limits& l) { l.max_objects = 2; }), "<ok>"});
    d.models[0].entities[0].kind.get<m::Mesh>().faces.push_back({0});
    rows.push_back({"faces past", d, with([](Limits& l) { l.max_objects = 2; }), "limit exceeded: export faces"});
  }
  {
    // A spline counts one vertex however many points it has.
    m::Spline s;
    s.control_points.resize(50);
    const m::Document d = one_model({entity_of(std::move(s))});
    // The 50 control points count as one vertex, so a per-entity limit of 1 still passes.
    rows.push_back({"spline", d, with([](Limits& l) { l.max_vertices = 1; }), "<ok>"});
  }
  {
    // A group counts no vertices; its attributes count to the total and its
    // children to the objects.
    m::Entity g = group_of({point(), point()});
    // Totals traced: the per-entity count is 1 for each child point, so a limit of 0 fails. The
    // total is 2 points + 3 attributes = 5. Objects are 1 model + 1 group + 2 children = 4.
    g.attributes.resize(3);
    const m::Document d = one_model({g});
    rows.push_back({"group vertices", d, with([](Limits& l) { l.max_vertices = 0; l.max_total_vertices = 5; }),
                    "limit exceeded: export entity vertices"});
    rows.push_back({"group total", d, with([](Limits& l) { l.max_vertices = 1; l.max_total_vertices = 5; }), "<ok>"});
    rows.push_back({"group total past", d,
                    with([](Limits& l) { l.max_vertices = 1; l.max_total_vertices = 4; }),
                    "limit exceeded: export total vertices"});
    rows.push_back({"group children at", d, with([](Limits& l) { l.max_objects = 4; }), "<ok>"});
    rows.push_back({"group children past", d, with([](Limits& l) { l.max_objects = 3; }),
                    "limit exceeded: export objects"});
  }
  // SCOPED_TRACE adds the row's name to any failure inside the loop.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(validate_limits(row.doc, row.limits)), row.want);
  }
}

TEST(ExportLimitsTest, GroupDepthIsCappedAt256WhateverTheLimit) {
  for (std::uint32_t depth : {255u, 256u}) {
    SCOPED_TRACE(depth);
    m::Entity e = point();
    // Each pass wraps the entity in one more group, so the point ends `depth` groups down.
    for (std::uint32_t i = 0; i < depth; ++i) e = group_of({std::move(e)});
    m::Document d;
    d.models.resize(1);
    d.models[0].entities.push_back(std::move(e));
    Limits l;
    // A max_depth far above 256 leaves the fixed cap as the only thing that can fail.
    l.max_depth = 1000;
    // Depth 256 puts the point at level 256, past the cap.
    EXPECT_EQ(outcome(validate_limits(d, l)), depth == 255 ? "<ok>" : "limit exceeded: export depth");
  }
}

TEST(ExportLimitsTest, PropertyValues) {
  // Tight limits: 4-byte strings, 5 list elements in all, depth 3. Two nested lists around an
  // integer pass the depth limit and three fail.
  Limits l;
  l.max_string_bytes = 4;
  l.max_objects = 5;
  l.max_depth = 3;
  struct Row {
    const char* name;
    m::Value value;
    std::string_view want;
  };
  auto list = [](m::ValueList v) { return m::Value::list(std::move(v)); };
  // The last three rows show that elements are taken last first and that a nested list is opened
  // when it is reached, so the error from whichever element is examined first is the one reported.
  const Row rows[] = {
      {"text at limit", m::Value::text("abcd"), "<ok>"},
      {"text past", m::Value::text("abcde"), "limit exceeded: export string"},
      {"bytes are not limited", m::Value::bytes(std::vector<std::uint8_t>(100)), "<ok>"},
      {"NaN", m::Value::real(kNaN), "invalid data at offset 0: non-finite metadata value"},
      {"infinity in a list", list({m::Value::real(-INFINITY)}), "invalid data at offset 0: non-finite metadata value"},
      // 1 + 2 + 2 = 5 elements in all.
      {"elements at limit", list({list({m::Value::null(), m::Value::null()}), m::Value::null()}), "<ok>"},
      {"elements past", list({list({m::Value::null(), m::Value::null(), m::Value::null()}), m::Value::null()}),
       "limit exceeded: export property objects"},
      {"depth at limit", list({list({m::Value::integer(1)})}), "<ok>"},
      {"depth past", list({list({list({m::Value::integer(1)})})}), "limit exceeded: export property depth"},
      // Elements are examined last first.
      {"last element first", list({m::Value::real(kNaN), m::Value::text("abcdef")}), "limit exceeded: export string"},
      {"a nested list before its earlier siblings", list({m::Value::text("abcdef"), list({m::Value::real(kNaN)})}),
       "invalid data at offset 0: non-finite metadata value"},
      {"a later list's count before an earlier list's depth",
       list({list({list({m::Value::integer(1)})}), list({m::Value::null(), m::Value::null(), m::Value::null()})}),
       "limit exceeded: export property objects"},
  };
  // Each value goes through value_limit directly and also as the only property of a linetype
  // through validate_limits; both must give the same outcome, so linetype properties are examined
  // too.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(outcome(value_limit(row.value, l)), row.want);
    m::Document d;
    d.linetypes.resize(1);
    d.linetypes[0].props.set("k", row.value);
    EXPECT_EQ(outcome(validate_limits(d, l)), row.want);
  }
}

TEST(ExportLimitsTest, WhatIsAndIsNotAMetadataValue) {
  m::Document d = sample();
  // A NaN coordinate is written as null and is no error.
  d.models[0].entities[0].kind = m::Point{{kNaN, 0, 0}};
  // A NaN in an attribute's props is not examined value by value.
  m::Attribute a;
  a.props.set("x", m::Value::real(kNaN));
  d.models[0].entities[1].attributes.push_back(a);
  // With default Limits, neither the NaN coordinate nor the NaN inside the attribute's props is
  // reported.
  EXPECT_EQ(outcome(validate_limits(d, Limits{})), "<ok>");
  // An attribute's value is.
  d.models[0].entities[1].attributes[0].value = m::Value::real(kNaN);
  EXPECT_EQ(outcome(validate_limits(d, Limits{})), "invalid data at offset 0: non-finite metadata value");
}

TEST(ExportLimitsTest, TheLastOffendingEntityWins) {
  // The polyline breaks max_vertices 5 and the third entity has a NaN property. The NaN error is
  // reported, so the later entity decides.
  m::Document d = one_model({polyline(10), point(), point()});
  d.models[0].entities[2].props.set("x", m::Value::real(kNaN));
  Limits l;
  l.max_vertices = 5;
  EXPECT_EQ(outcome(validate_limits(d, l)), "invalid data at offset 0: non-finite metadata value");
  // Blocks come after models, so a block's entity is examined first.
  d.blocks.resize(1);
  d.blocks[0].entities = {polyline(10)};
  EXPECT_EQ(outcome(validate_limits(d, l)), "limit exceeded: export entity vertices");
  // A group's children are examined right after the group, before earlier entities.
  m::Document g;
  g.models.resize(1);
  m::Entity bad_child = point();
  bad_child.props.set("s", m::Value::text(std::string(20, 'x')));
  g.models[0].entities = {polyline(10), group_of({bad_child, point()})};
  // The polyline still breaks max_vertices 5, but the group comes last and its child's 20-byte
  // string is examined right after it, so the string error is reported.
  l.max_string_bytes = 10;
  EXPECT_EQ(outcome(validate_limits(g, l)), "limit exceeded: export string");
}

TEST(ExportLimitsTest, ByteBudgetAtTheCompactLengthAndOnePast) {
  m::Document d = sample();
  // The text has a quote, a tab, a control byte and non-ASCII bytes, so escaping makes the compact
  // text longer than the raw characters.
  d.props.set("note", m::Value::text("quote \" tab \t nul \x01 \xc3\xa9"));
  // The most negative 64-bit integer has the longest integer text, which makes the byte count as
  // large as it can be.
  d.models[0].entities[0].props.set("n", m::Value::integer(std::numeric_limits<std::int64_t>::min()));
  const std::string text = json::to_json(d, json::JsonLayout::Compact);
  Limits l;
  l.max_decompressed_bytes = text.size();
  EXPECT_EQ(outcome(validate_limits(d, l)), "<ok>");
  l.max_decompressed_bytes = text.size() - 1;
  EXPECT_EQ(outcome(validate_limits(d, l)), "invalid data at offset 0: export byte limit");
  // A Counter made with the exact text size is used up to zero by serializing the document into
  // it. One byte less makes serialize fail, and the Counter keeps an error whose display lacks the
  // offset prefix that validate_limits adds.
  Counter c(text.size());
  ASSERT_TRUE(json::serialize(d, c));
  EXPECT_EQ(c.remaining(), 0u);
  Counter short_by_one(text.size() - 1);
  EXPECT_FALSE(json::serialize(d, short_by_one));
  ASSERT_NE(short_by_one.error(), nullptr);
  EXPECT_EQ(short_by_one.error()->display(), "export byte limit");
}

// The size check first takes a cheap count that may only overstate the
// text; each row repeats one kind of piece thousands of times, so that a
// piece the count understated by a byte would let the document one byte
// over its budget through.
m::Document of_many(void (*add)(m::Document&, std::size_t)) {
  m::Document d;
  d.models.resize(1);
  // There are 5000 pieces, so an understatement of one byte per piece would show up as a 5000-byte
  // gap.
  for (std::size_t i = 0; i < 5000; ++i) add(d, i);
  return d;
}

m::Value& prop_list(m::Document& d) {
  // The list is created on the first call only, so every later piece is appended to the same "l"
  // property.
  if (!d.props.contains("l")) d.props.set("l", m::Value::list({}));
  return const_cast<m::Value&>(*d.props.find("l"));
}

TEST(ExportLimitsTest, ByteBudgetHoldsForManyPiecesOfOneKind) {
  struct Case {
    const char* what;
    m::Document doc;
  } cases[] = {
      {"points", of_many([](m::Document& d, std::size_t) { d.models[0].entities.push_back(point()); })},
      {"longest doubles", of_many([](m::Document& d, std::size_t) {
         // This is the negative smallest normal double, whose shortest round-trip text is among
         // the longest a double can take.
         prop_list(d).as_list().push_back(m::Value::real(-2.2250738585072014e-308));
       })},
      {"largest unsigned integers", of_many([](m::Document& d, std::size_t) {
         constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
         // Both numeric fields of each warning hold the largest uint64, the longest unsigned
         // integer text.
         d.warnings.push_back(m::Warning{"", "", kMax, kMax});
       })},
      {"smallest integers", of_many([](m::Document& d, std::size_t) {
         prop_list(d).as_list().push_back(m::Value::integer(std::numeric_limits<std::int64_t>::min()));
       })},
      {"nulls and booleans", of_many([](m::Document& d, std::size_t i) {
         prop_list(d).as_list().push_back(i % 2 == 0 ? m::Value::null() : m::Value::boolean(false));
       })},
      {"empty lists", of_many([](m::Document& d, std::size_t) {
         prop_list(d).as_list().push_back(m::Value::list({}));
       })},
      {"escaped texts", of_many([](m::Document& d, std::size_t) {
         prop_list(d).as_list().push_back(m::Value::text("\x01\"\\\n"));
       })},
      {"escaped keys", of_many([](m::Document& d, std::size_t i) {
         // The index suffix keeps the 5000 keys distinct, so set adds a new entry each time
         // instead of replacing one.
         d.props.set("\x01\"" + std::to_string(i), m::Value::text(""));
       })},
      {"named kinds", of_many([](m::Document& d, std::size_t) {
         m::Entity e = entity_of(m::Text{});
         // The entity is given an empty layer string and its Text kind left default; the
         // empty-groups case below likewise sets visible to false.
         e.layer = "";
         d.models[0].entities.push_back(std::move(e));
       })},
      {"empty groups", of_many([](m::Document& d, std::size_t) {
         m::Entity e = group_of({});
         e.visible = false;
         d.models[0].entities.push_back(std::move(e));
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For each case, the budget equal to the compact length must pass and one byte less must fail.
    const std::string text = json::to_json(c.doc, json::JsonLayout::Compact);
    Limits l;
    l.max_decompressed_bytes = text.size();
    EXPECT_EQ(outcome(validate_limits(c.doc, l)), "<ok>");
    l.max_decompressed_bytes = text.size() - 1;
    EXPECT_EQ(outcome(validate_limits(c.doc, l)), "invalid data at offset 0: export byte limit");
  }
}

TEST(ExportLimitsTest, EmptyDocumentChecksOnlyItsMapsAndSize) {
  m::Document d;
  EXPECT_EQ(outcome(validate_limits(d, Limits{})), "<ok>");
  Limits l;
  // Even an empty document's compact text is longer than 10 bytes, so the size check alone rejects
  // it.
  l.max_decompressed_bytes = 10;
  EXPECT_EQ(outcome(validate_limits(d, l)), "invalid data at offset 0: export byte limit");
}

// The counter measures exactly the compact text of every document of the
// DXF corpus.
TEST(ExportLimitsTest, CounterMatchesTheCompactTextOfCorpusDocuments) {
  namespace fs = std::filesystem;
  // The corpus directory comes from the VELMOX_TESTDATA_DIR build definition.
  const fs::path root = fs::path(VELMOX_TESTDATA_DIR) / "dxf";
  ASSERT_TRUE(fs::exists(root)) << "no DXF corpus under " << root;
  std::size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The whole file is read in binary mode into bytes for the front-end reader.
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().string());
    auto doc = velmox::read_with(bytes, ReadOptions{});
    ASSERT_TRUE(doc) << doc.error().display();
    const std::string text = json::to_json(*doc, json::JsonLayout::Compact);
    // With the largest possible budget nothing runs out, so the amount used, max minus remaining,
    // must equal the compact text's length exactly.
    Counter c(std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(json::serialize(*doc, c));
    EXPECT_EQ(std::numeric_limits<std::uint64_t>::max() - c.remaining(), text.size());
    // Doubles at their longest text bound the count from above, which lets
    // the check skip measuring them when even the bound fits.
    Counter bound(std::numeric_limits<std::uint64_t>::max(), Counter::Doubles::Longest);
    ASSERT_TRUE(json::serialize(*doc, bound));
    // The longest-doubles bound uses at least as many bytes as the exact count, so fewer remain.
    EXPECT_LE(bound.remaining(), c.remaining());
    Limits between;
    // This budget sits halfway between the exact size and the bound. If the exact size fits but
    // the bound does not, the check must measure the doubles exactly rather than reject on the
    // bound.
    between.max_decompressed_bytes = text.size() + (c.remaining() - bound.remaining()) / 2;
    EXPECT_EQ(outcome(validate_limits(*doc, between)), "<ok>");
    between.max_decompressed_bytes = text.size() - 1;
    EXPECT_EQ(outcome(validate_limits(*doc, between)), "invalid data at offset 0: export byte limit");
    ++checked;
  }
  // This fails the test if the corpus holds no regular files, so an empty directory cannot pass
  // silently.
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace velmox_core::export_

namespace velmox_core::export_ {
namespace {

TEST(ExportLimitsTest, HostileGroupDepthStopsAtTheCapWithoutRecursion) {
  m::Entity root = group_of({});
  m::Entity* cur = &root;
  // The chain is built iteratively, 100001 groups deep. cur points into the last child vector,
  // which is not changed again after its one push, so the pointer stays valid.
  for (int i = 0; i < 100000; ++i) {
    auto& children = cur->kind.get<m::Group>().children;
    children.push_back(group_of({}));
    cur = &children.back();
  }
  m::Document d;
  d.models.resize(1);
  d.models[0].entities.push_back(std::move(root));
  // With default Limits, a chain far past the 256-level cap comes back as a depth error.
  EXPECT_EQ(outcome(validate_limits(d, Limits{})), "limit exceeded: export depth");
}

}  // namespace
}  // namespace velmox_core::export_
