// Document.from_json's peak heap against the text it reads, watched on the
// counting heap of heap_watch.h: what the document holds, and little more.
// A group's children, the dense lists inside them and a hatch's loops are
// read straight from the text, never held a second time as parsed values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/jsonform/document.h"
#include "core/jsonform/writer.h"
#include "tests/hostile/heap_watch.h"

namespace {

namespace m = velmox_core::model;
using velmox_hostile::HeapWatch;

m::Entity entity_of(m::EntityKind kind) {
  m::Entity e;
  e.layer = "0";
  e.kind = std::move(kind);
  return e;
}

// A document whose one model holds `top`.
m::Document document_of(m::Entity top) {
  m::Document d;
  m::Model model;
  model.name = "Model";
  model.entities.push_back(std::move(top));
  d.models.push_back(std::move(model));
  return d;
}

m::Entity group_of(std::vector<m::Entity> children) {
  m::Group g;
  g.group_kind = m::GroupKind::Other;
  g.children = std::move(children);
  return entity_of(std::move(g));
}

// Many lines in a group inside a group, as a city object's faces are.
m::Document grouped_lines() {
  std::vector<m::Entity> lines;
  for (int i = 0; i < 40000; ++i) {
    lines.push_back(entity_of(m::Line{{i * 0.5, 1, 2}, {i * 0.5 + 1, 3, 4}}));
  }
  std::vector<m::Entity> inner;
  inner.push_back(group_of(std::move(lines)));
  return document_of(group_of(std::move(inner)));
}

// A grouped entity whose property is a long list of one-digit integers: two
// bytes of text a value.
m::Document grouped_dense_list() {
  m::ValueList values;
  for (int i = 0; i < 400000; ++i) values.push_back(m::Value::integer(i % 10));
  m::Entity point = entity_of(m::Point{{0, 0, 0}});
  point.props.set("list", m::Value::list(std::move(values)));
  std::vector<m::Entity> children;
  children.push_back(std::move(point));
  return document_of(group_of(std::move(children)));
}

// A property that is a long list of empty lists: three bytes of text an
// item, each of which holds no block of its own.
m::Document empty_lists() {
  m::ValueList values;
  for (int i = 0; i < 400000; ++i) values.push_back(m::Value::list({}));
  m::Entity point = entity_of(m::Point{{0, 0, 0}});
  point.props.set("lists", m::Value::list(std::move(values)));
  return document_of(std::move(point));
}
// A property that is a long list of copies of `item`, the shapes of list
// items that cost the most against their text.
std::function<m::Document()> list_of(m::Value item, std::size_t count = 200000) {
  return [item, count] {
    m::ValueList values(count, item);
    m::Entity point = entity_of(m::Point{{0, 0, 0}});
    point.props.set("k", m::Value::list(std::move(values)));
    return document_of(std::move(point));
  };
}

// `depth` lists of one item each around a small integer, as many as make
// some 2 MB of text: two bytes of text a level.
std::function<m::Document()> nested_lists(std::size_t depth) {
  m::Value item = m::Value::integer(0);
  for (std::size_t i = 0; i < depth; ++i) item = m::Value::list({item});
  return list_of(item, 2000000 / (2 * depth + 2));
}

// A hatch whose one loop is a polyline of many vertices.
m::Document long_hatch_loop() {
  m::PolylineEdge edge;
  for (int i = 0; i < 100000; ++i) edge.vertices.push_back({{i * 0.25, 1, 0}, 0, 0, 0});
  edge.closed = true;
  m::Hatch hatch;
  hatch.loops.push_back({{m::HatchEdge{std::move(edge)}}, true});
  return document_of(entity_of(std::move(hatch)));
}

TEST(FromJsonMemory, GroupsAndHatchesAreReadWithoutHoldingTheirJson) {
  struct Case {
    const char* name;
    std::function<m::Document()> make;
    // The document's own size against its text, and the bound of the peak
    // against the text: a little above what the document holds.
    double bound;
  };
  const Case cases[] = {
      {"grouped lines", grouped_lines, 1.5},
      {"grouped dense list", grouped_dense_list, 8.5},  // 16 bytes a value
      {"long hatch loop", long_hatch_loop, 1.5},
      {"list of empty lists", empty_lists, 6.0},  // 8 bytes an item, 16 while the list doubles
      // Each inner list one block of exactly its items: "[0.5]," is 6 bytes
      // of text against a 32-byte block and the outer 8-byte item.
      {"lists of a float", list_of(m::Value::list({m::Value::real(0.5)})), 8.0},
      {"lists of two", list_of(m::Value::list({m::Value::integer(0), m::Value::integer(0)})), 8.0},
      // One small integer: "[0]," is 4 bytes of text against the outer
      // 8-byte item, the list shared.
      {"lists of a small integer", list_of(m::Value::list({m::Value::integer(7)})), 8.0},
      {"lists of five", list_of(m::Value::list(m::ValueList(5, m::Value::integer(0)))), 8.0},
      // Texts of up to five bytes lie in the item; the one-item lists of
      // the empty text and of the empty list are shared as well.
      {"empty texts", list_of(m::Value::text("")), 8.0},
      {"texts of one byte", list_of(m::Value::text("a")), 8.0},
      {"lists of the empty text", list_of(m::Value::list({m::Value::text("")})), 8.0},
      {"lists of an empty list", list_of(m::Value::list({m::Value::list({})})), 8.0},
      {"lists of a list of a small integer", list_of(m::Value::list({m::Value::list({m::Value::integer(3)})})), 8.0},
      // The levels of one-item lists in one another take one block, 8 bytes
      // a level against 2 bytes of text; a box of 16 bytes a level would go
      // past the bound.
      {"3 nested one-item lists", nested_lists(3), 5.0},
      {"5 nested one-item lists", nested_lists(5), 5.0},
      {"8 nested one-item lists", nested_lists(8), 5.0},
      {"64 nested one-item lists", nested_lists(64), 5.0},
      {"120 nested one-item lists", nested_lists(120), 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const m::Document doc = c.make();
    const std::string text = velmox_core::json::to_json_text(doc);
    const HeapWatch watch;
    // Deep enough for the deepest lists here.
    velmox_core::Limits limits;
    limits.max_depth = 256;
    auto back = velmox_core::export_::document_from_json(text, limits);
    const std::int64_t peak = watch.peak_bytes();
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == doc);
    EXPECT_LE(static_cast<double>(peak), c.bound * static_cast<double>(text.size()))
        << "peak " << peak << " bytes for " << text.size() << " bytes of text";
  }
}

}  // namespace
