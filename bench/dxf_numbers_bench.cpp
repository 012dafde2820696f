// Decimal group values as DXF writers put them, read by the DXF number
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

// The kinds of texts: shortest round-trip texts of coordinates with "0.0"
// between them (Python and ezdxf write these), 16 significant digits (as
// AutoCAD writes), and short values such as "0.0", "1.0", "0.5" or "90.0".
enum Kind { kShortest = 0, kSixteen = 1, kShort = 2 };

// The texts lie back to back in one buffer, as in a file.
const std::vector<std::string_view>& texts(int kind) {
  static std::string buffers[3];
  static std::vector<std::string_view> all[3];
  if (!all[kind].empty()) return all[kind];
  std::string& buffer = buffers[kind];
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-10000.0, 10000.0);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  char buf[64];
  for (int i = 0; i < 10000; ++i) {
    std::string_view text = "0.0";
    if (kind == kShortest && i % 6 != 0) {
      text = {buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, coord(rng)).ptr - buf)};
    } else if (kind == kSixteen) {
      text = {buf, static_cast<std::size_t>(
                       std::to_chars(buf, buf + sizeof buf, coord(rng), std::chars_format::general, 16).ptr - buf)};
    } else if (kind == kShort) {
      static constexpr const char* kShortTexts[] = {"0.0", "1.0", "0.5", "90.0", "-1.0", "10000.0", "2.5", "0.0"};
      text = kShortTexts[rng() % 8];
    }
    spans.emplace_back(buffer.size(), text.size());
    buffer += text;
  }
  for (const auto& [at, n] : spans) all[kind].emplace_back(buffer.data() + at, n);
  return all[kind];
}

void BM_ParseF64(benchmark::State& state) {
  const auto& in = texts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string_view s : in) sum += *velmox_dxf::native::parse_f64(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_ParseF64)->ArgName("kind")->Arg(kShortest)->Arg(kSixteen)->Arg(kShort);

void BM_FromChars(benchmark::State& state) {
  const auto& in = texts(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_FromChars)->ArgName("kind")->Arg(kShortest)->Arg(kSixteen)->Arg(kShort);

}  // namespace
