// Decimal group values as DXF writers put them (shortest round-trip texts of
// coordinates, 17 significant digits, and "0.0"), read by the DXF number
// parser and by std::from_chars for comparison.
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dxf/scan.h"

namespace {

// The texts lie back to back in one buffer, as in a file.
const std::vector<std::string_view>& texts() {
  static std::string buffer;
  static const std::vector<std::string_view> all = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coord(-10000.0, 10000.0);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    char buf[64];
    for (int i = 0; i < 10000; ++i) {
      std::string_view text = "0.0";
      if (i % 6 != 0) text = {buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, coord(rng)).ptr - buf)};
      spans.emplace_back(buffer.size(), text.size());
      buffer += text;
    }
    std::vector<std::string_view> out;
    for (const auto& [at, n] : spans) out.emplace_back(buffer.data() + at, n);
    return out;
  }();
  return all;
}

void BM_ParseF64(benchmark::State& state) {
  const auto& in = texts();
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string_view s : in) sum += *velmox_dxf::native::parse_f64(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ParseF64);

void BM_FromChars(benchmark::State& state) {
  const auto& in = texts();
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string_view s : in) {
      double v = 0.0;
      std::from_chars(s.data(), s.data() + s.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_FromChars);

}  // namespace
