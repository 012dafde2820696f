// Compact JSON of a document with 1,000,000 line entities: MB/s written.
#include <benchmark/benchmark.h>

#include "core/jsonform/writer.h"
#include "core/model.h"

namespace {

namespace m = velmox_core::model;

// Built once on first use and shared by both benchmarks, so construction stays outside the timed
// loops.
const m::Document& line_document() {
  static const m::Document doc = [] {
    m::Document d;
    d.source.format = m::Format::Dxf;
    d.source.version = "AC1032";
    m::Model model;
    model.name = "Model";
    model.entities.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
      m::Entity e;
      // Ids start at 0x100, so entity i has id i + 256.
      e.id = static_cast<std::uint64_t>(i) + 0x100;
      e.layer = "Layer" + std::to_string(i % 100);
      e.color = m::Color::aci(static_cast<std::uint8_t>(i % 256));
      // Coordinates grow with i and, for most i, include fractions such as −i / 3.0 with long
      // decimal forms, so the number text changes from entity to entity.
      e.kind = m::Line{{i * 0.125, i * 1.7320508075688772, 0.0}, {i * 0.5 + 3.25, -i / 3.0, 0.0}};
      model.entities.push_back(std::move(e));
    }
    d.models.push_back(std::move(model));
    return d;
  }();
  return doc;
}

void BM_CompactDocument(benchmark::State& state) {
  const m::Document& doc = line_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = velmox_core::json::to_json(doc);
    // Summed over every iteration, so SetBytesProcessed reports all text written across the five
    // runs.
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CompactDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

// The writer alone, without handing the text over as a std::string.
void BM_CompactWriterOnly(benchmark::State& state) {
  const m::Document& doc = line_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration uses a fresh writer, and its text is read in place through text() instead of
    // being returned.
    velmox_core::json::JsonWriter w(velmox_core::json::JsonLayout::Compact);
    velmox_core::json::serialize(doc, w);
    bytes += w.text().size();
    benchmark::DoNotOptimize(w.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CompactWriterOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
