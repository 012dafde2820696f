// DXF writer throughput: bytes of DXF text written per second, in R2018 and
// R12, on a drawing built in code with the entity mix of bench/gen_dxf.py
// (lines, circles, arcs, lightweight polylines and texts on 100 layers), plus
// the real-number text that dominates the output.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "dxf/writer.h"
#include "dxf/writer/out.h"

namespace {

namespace m = velmox_core::model;

m::Document generated_drawing(int n) {
  m::Document doc;
  for (int i = 0; i < 100; ++i) {
    m::Layer l;
    // Names run from L00 to L99, always two digits.
    l.name = "L" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    l.color = m::Color::aci(static_cast<std::uint8_t>(1 + i));
    doc.layers.push_back(std::move(l));
  }
  m::Model model;
  model.name = "Model";
  model.entities.reserve(static_cast<std::size_t>(n));
  // The fixed seed makes the drawing the same on every run.
  std::mt19937_64 rnd(7);
  std::uniform_real_distribution<double> pos(0.0, 10000.0), off(-50.0, 50.0), rad(1.0, 20.0), ang(0.0, 6.283);
  for (int i = 0; i < n; ++i) {
    m::Entity e;
    e.layer = doc.layers[static_cast<std::size_t>(i % 100)].name;
    const double x = pos(rnd), y = pos(rnd);
    switch (i % 5) {
      case 0: e.kind = m::Line{{x, y, 0}, {x + off(rnd), y + off(rnd), 0}}; break;
      case 1: e.kind = m::Circle{{x, y, 0}, rad(rnd)}; break;
      case 2: e.kind = m::Arc{{x, y, 0}, rad(rnd), ang(rnd), ang(rnd)}; break;
      case 3: {
        m::Polyline p;
        // This case runs only when i % 5 == 3, so 4 + i % 5 is always 7 vertices; odd i, such as 3
        // and 13, gives a closed polyline.
        for (int k = 0; k < 4 + i % 5; ++k) p.vertices.push_back({{x + k * 3.5, y + (k % 2) * 2.25, 0}});
        p.closed = i % 2 == 1;
        e.kind = std::move(p);
        break;
      }
      default: {
        m::Text t;
        t.position = {x, y, 0};
        t.height = 2.5;
        t.value = "Label " + std::to_string(i);
        e.kind = std::move(t);
        break;
      }
    }
    model.entities.push_back(std::move(e));
  }
  doc.models.push_back(std::move(model));
  return doc;
}

// The document is built outside the timed loop, so only the writer is measured.
void write_bench(benchmark::State& state, std::uint8_t version) {
  const m::Document doc = generated_drawing(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = velmox_dxf::writer::write(doc, version);
    // The document does not change, so every iteration writes the same size and the last value
    // stands for all.
    bytes = r->text.size();
    benchmark::DoNotOptimize(r->text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["dxf_bytes"] = static_cast<double>(bytes);
}

// The R2018 run passes version 6 and the R12 run passes 0.
void BM_WriteR2018(benchmark::State& state) { write_bench(state, 6); }
void BM_WriteR12(benchmark::State& state) { write_bench(state, 0); }
// 300000 entities with at least 3 seconds of measuring each.
BENCHMARK(BM_WriteR2018)->Arg(300000)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_WriteR12)->Arg(300000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_RealText(benchmark::State& state) {
  std::string out;
  std::mt19937_64 rnd(3);
  std::uniform_real_distribution<double> pos(0.0, 10000.0);
  std::vector<double> values(4096);
  for (auto& v : values) v = pos(rnd);
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so after the first pass the loop appends without
    // reallocating.
    out.clear();
    for (const double v : values) velmox_dxf::writer::out::append_f64(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  // out.size() is the text of the last pass, the same on every pass since the values are fixed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_RealText);

}  // namespace
