// Throughput of the core services on documents and curves built in code:
// the walk behind bounding boxes and drawing, NURBS flattening, the plain
// text of formatting codes and the polygon check.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/bbox.h"
#include "core/geom.h"
#include "core/polygon.h"
#include "core/text.h"
#include "core/walker.h"

namespace {

using namespace velmox_core::model;

// A model of `n` lines, arcs and texts plus one 10 x 10 array of a block of
// 100 bulged polylines: about 4 * n + 10000 entities to walk.
Document drawing(int n) {
  Document doc;
  // Eight layers named L0 to L7, so the layer name set on each line below by i % 8 always matches
  // one of them.
  doc.layers.resize(8);
  for (int i = 0; i < 8; ++i) doc.layers[i].name = "L" + std::to_string(i);
  Block b;
  b.name = "B";
  // Each of the 100 polylines has four vertices with bulge 0.5; polyline i has x running from i to
  // i + 3 and y alternating 0, 1, 0, 1.
  for (int i = 0; i < 100; ++i) {
    Polyline p;
    for (int k = 0; k < 4; ++k) p.vertices.push_back(Vertex{{double(i + k), double(k % 2), 0}, 0.5});
    Entity e;
    e.kind = std::move(p);
    b.entities.push_back(std::move(e));
  }
  doc.blocks.push_back(std::move(b));
  Model m;
  // Each pass adds four entities (line, arc, text and point), so n = 1000 gives 4000 model
  // entities before the insert.
  for (int i = 0; i < n; ++i) {
    Entity line;
    line.layer = "L" + std::to_string(i % 8);
    line.kind = Line{{double(i), 0, 0}, {double(i), 1, 0}};
    m.entities.push_back(line);
    Entity arc;
    arc.kind = Arc{{double(i), 5, 0}, 2.0, 0.1, 2.0, kZAxis};
    m.entities.push_back(arc);
    Entity text;
    Text t;
    t.value = "label " + std::to_string(i);
    t.height = 2.5;
    text.kind = std::move(t);
    m.entities.push_back(text);
    Entity point;
    point.kind = Point{{double(i), double(-i), 0}};
    m.entities.push_back(point);
  }
  // A 10 x 10 array gives 100 placements of block B, and each holds 100 polylines, so the walk
  // reaches 10000 entities through this one insert.
  Insert ins;
  ins.block = "B";
  ins.rows = 10;
  ins.columns = 10;
  ins.column_spacing = 200;
  ins.row_spacing = 5;
  Entity e;
  e.kind = ins;
  m.entities.push_back(e);
  doc.models.push_back(std::move(m));
  return doc;
}

void BM_BboxWith(benchmark::State& state) {
  // The document is built once, outside the timed loop, so only the bounding box call is measured.
  const Document doc = drawing(static_cast<int>(state.range(0)));
  std::uint64_t entities = 0;
  // Counts the entities once, before timing, with the same walk the bounding box relies on; the
  // count turns iterations into items per second at the end.
  velmox_core::model::walk_with(doc, 0, {UINT64_MAX, 32, true},
                                [&](const Entity&, const velmox_core::ops::WalkContext&) { ++entities; });
  for (auto _ : state) {
    auto box = velmox_core::model::bbox_with(doc, 0, {20000000, true});
    benchmark::DoNotOptimize(box);
  }
  // Items are iterations times the count from the walk above; for n = 1000 that is about 4000 +
  // 10000 = 14000 per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entities));
}
BENCHMARK(BM_BboxWith)->Arg(1000)->Arg(100000);

void BM_WalkOnly(benchmark::State& state) {
  const Document doc = drawing(static_cast<int>(state.range(0)));
  std::uint64_t seen = 0;
  for (auto _ : state) {
    seen = 0;
    velmox_core::model::walk_with(doc, 0, {UINT64_MAX, 32, true},
                                  [&](const Entity&, const velmox_core::ops::WalkContext&) { ++seen; });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * seen));
}
BENCHMARK(BM_WalkOnly)->Arg(100000);

void BM_NurbsFlatten(benchmark::State& state) {
  std::vector<velmox_core::geom::Point3> control;
  // range(0) control points on the curve (i, sin(0.3 i), 0): 100 or 10000 of them.
  for (int i = 0; i < state.range(0); ++i) control.push_back({double(i), std::sin(i * 0.3), 0});
  std::size_t points = 0;
  for (auto _ : state) {
    auto pts = velmox_core::geom_ops::nurbs_flatten(3, {}, control, {}, 16);
    // The input never changes, so each iteration yields the same number of points and keeping the
    // last size is enough.
    points = pts.size();
    benchmark::DoNotOptimize(pts);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points));
}
BENCHMARK(BM_NurbsFlatten)->Arg(100)->Arg(10000);

void BM_PlainTextIn(benchmark::State& state) {
  std::string text;
  while (text.size() < 65536) text += "{\\fArial|b1|i0;Room \\C1;%%c12}\\P\\S1/2;\\H2.5x;caf\xc3\xa9 %%d ";
  for (auto _ : state) {
    auto plain = velmox_core::text::plain_text_in(text);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainTextIn);

// Many short texts as a drawing holds them: most have a few line breaks or
// one font group and some non-ASCII characters; a third have no code.
void BM_PlainTextInShort(benchmark::State& state) {
  const std::vector<std::string> kinds{
      "wall \xc3\x98" "25 slab wall grid room east pipe",
      "beam beam main west grid pipe\\P\xc3\x98" "25 grid 30\xc2\xb0 sub\\Peast stair level",
      "{\\fArial|b1;duct axis west room Stra\xc3\x9f" "e \xc2\xb1" "0.00 duct pipe}\\Pslab north",
      "pipe wall",
      "Room 101",
      "50%%d slope \\S1/2; in",
  };
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (int i = 0; i < 1200; ++i) {
    // Text i is kind i % 6 followed by i, giving 200 texts of each kind; the trailing number makes
    // every text distinct.
    texts.push_back(kinds[static_cast<std::size_t>(i) % kinds.size()] + std::to_string(i));
    bytes += texts.back().size();
  }
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto plain = velmox_core::text::plain_text_in(t);
      benchmark::DoNotOptimize(plain);
    }
  }
  // Both rates are reported: items are the 1200 texts per iteration, and bytes are their total
  // size, summed once during setup.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlainTextInShort);

void BM_DecodeEscapes(benchmark::State& state) {
  std::string text;
  while (text.size() < 65536) text += "Stra\\U+00DFe \\U+D83D\\U+DE00 plain run of text ";
  for (auto _ : state) {
    auto decoded = velmox_core::text::decode_escapes(text);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeEscapes);

void BM_PolygonValidate(benchmark::State& state) {
  // A circle of n edges with one square hole: n(n-3)/2 + 4 * n pairs.
  const auto n = static_cast<int>(state.range(0));
  std::vector<velmox_core::geom::Point3> ring;
  // n points evenly spaced on a circle of radius 10; 6.283185307179586 is 2π.
  for (int i = 0; i < n; ++i) ring.push_back({10 * std::cos(6.283185307179586 * i / n), 10 * std::sin(6.283185307179586 * i / n), 0});
  // Repeating the first point closes the ring, so it has n + 1 points and n edges.
  ring.push_back(ring.front());
  // A 2 x 2 square around the origin, well inside the circle, closed the same way, which gives
  // four edges.
  const std::vector<std::vector<velmox_core::geom::Point3>> holes{
      {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}}};
  for (auto _ : state) {
    // Declared inside the loop so that every call to validate starts with the full 20000000.
    std::uint64_t budget = 20000000;
    auto r = velmox_core::polygon::validate(ring, holes, 0.01, 1e-6, budget);
    benchmark::DoNotOptimize(r);
  }
  // Items per iteration match the pair count in the comment above: n = 100 gives 4850 + 400 =
  // 5250, and n = 1000 gives 498500 + 4000 = 502500. The cast to int64 comes before the multiply.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t(n) * (n - 3) / 2 + 4 * n));
}
BENCHMARK(BM_PolygonValidate)->Arg(100)->Arg(1000);

}  // namespace
