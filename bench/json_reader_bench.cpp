// Throughput of the JSON text reader on a 100 MB array of numbers and
// strings: skipping it whole (no building, no number conversion) and
// reading it into buffered content (every value held, numbers converted).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/json/buffered.h"
#include "core/json/messages.h"
#include "core/json/reader.h"

namespace {

using velmox_core::json::BufferedContent;
using velmox_core::json::JsonTextReader;

// About 100 MB: unsigned and negative integers, full-precision doubles,
// short words and longer strings, some with escapes, two values per line.
const std::string& corpus() {
  static const std::string text = [] {
    constexpr std::size_t kTarget = 100u << 20;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> coord(-1e6, 1e6);
    std::string s = "[\n";
    s.reserve(kTarget + 1024);
    for (std::uint64_t i = 0; s.size() < kTarget; ++i) {
      switch (i % 6) {
        case 0: s += std::to_string(rng() % 100000); break;
        case 1: s += std::to_string(-static_cast<std::int64_t>(rng() % 1000000000)); break;
        case 2:
        case 3: s += velmox_core::json::msg::double_text(coord(rng)); break;
        case 4: s += "\"LAYER_" + std::to_string(rng() % 1000) + "\""; break;
        default: s += "\"a longer text value with \\\"quotes\\\" and \\u00e9 escapes\""; break;
      }
      s += (i % 2) ? ",\n" : ", ";
    }
    s += "0\n]\n";
    return s;
  }();
  return text;
}

void BM_SkipArray(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    JsonTextReader r(text);
    auto ok = r.skip_value();
    if (!ok) state.SkipWithError(ok.error().display().c_str());
    benchmark::DoNotOptimize(r.position());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipArray)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadArrayIntoBufferedContent(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) {
    JsonTextReader r(text);
    auto v = BufferedContent::read(r);
    if (!v) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v->size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadArrayIntoBufferedContent)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace
