// SVG rendering throughput: bytes of SVG written per second, on a mixed
// drawing built in code, plus the number text that dominates the output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "core/svg.h"
#include "core/svg/path.h"

namespace {

namespace m = velmox_core::model;

// A drawing of `n` entities cycling through lines, circles, arcs, bulged
// polylines, texts and solid hatches on 16 layers, spread over a square.
m::Document mixed_drawing(int n) {
  // Built on every call; BM_RenderMixed calls it before its timed loop.
  m::Document doc;
  m::Model model;
  model.name = "Model";
  model.entities.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Entities lie on a grid of 1000 columns, 1.37 apart, with a new row, 2.11 higher, every 1000
    // entities; 100000 entities give 100 rows.
    const double x = (i % 1000) * 1.37, y = (i / 1000) * 2.11;
    m::Entity e;
    e.layer = "L" + std::to_string(i % 16);
    // Indices run from 1 to 254 and never reach 0, which resolves as by block.
    e.color = m::Color::aci(static_cast<std::uint8_t>(1 + i % 254));
    switch (i % 6) {
      case 0: e.kind = m::Line{{x, y, 0}, {x + 1.1, y + 0.7, 0}}; break;
      case 1: e.kind = m::Circle{{x, y, 0}, 0.45}; break;
      case 2: e.kind = m::Arc{{x, y, 0}, 0.6, 0.3, 2.1}; break;
      case 3: {
        m::Polyline p;
        // Twenty vertices on a sine curve; every third vertex (k = 0, 3, …, 18) carries bulge 0.3,
        // and the rest carry 0.
        for (int k = 0; k < 20; ++k) p.vertices.push_back({{x + k * 0.05, y + std::sin(k * 0.3), 0}, k % 3 == 0 ? 0.3 : 0.0});
        p.closed = true;
        e.kind = std::move(p);
        break;
      }
      case 4: {
        m::Text t;
        t.position = {x, y, 0};
        t.height = 0.25;
        t.rotation = 0.1 * (i % 7);
        t.value = "Room " + std::to_string(i);
        e.kind = std::move(t);
        break;
      }
      default: {
        m::Hatch h;
        h.solid = true;
        m::HatchLoop loop;
        const double s = 0.8;
        const m::Point3 c[4] = {{x, y, 0}, {x + s, y, 0}, {x + s, y + s, 0}, {x, y + s, 0}};
        // Edge k joins corner k to corner (k + 1) % 4, so the last edge closes back to the first
        // corner.
        for (int k = 0; k < 4; ++k) loop.edges.push_back({m::LineEdge{c[k], c[(k + 1) % 4]}});
        h.loops.push_back(std::move(loop));
        e.kind = std::move(h);
        break;
      }
    }
    model.entities.push_back(std::move(e));
  }
  doc.models.push_back(std::move(model));
  return doc;
}

void BM_RenderMixed(benchmark::State& state) {
  const m::Document doc = mixed_drawing(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string svg = velmox_core::svg::render(doc, {});
    // Overwritten, not summed: the last render's size stands for every iteration in the rate and
    // in svg_bytes.
    bytes = svg.size();
    benchmark::DoNotOptimize(svg.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["svg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMixed)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_NumberText(benchmark::State& state) {
  std::string out;
  double x = 0.123456789;
  std::size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < 1000; ++i) {
      // Appends one number per call, passing 4 as its second argument; the values step by 13.37
      // from 0.123456789, and each is followed by a space.
      velmox_core::svg::append_num(out, 4, x + i * 13.37);
      out += ' ';
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Items are numbers: 1000 per iteration.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NumberText);

}  // namespace
