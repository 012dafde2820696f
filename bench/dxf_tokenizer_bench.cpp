// DXF throughput on sample files: the tokenizer alone (pairs per second),
// the record reader on top of it, and the whole read into a document.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/encoding/encoding.h"
#include "dxf/reader.h"
#include "dxf/reader/records.h"
#include "dxf/tokenizer.h"

namespace {

std::vector<std::uint8_t> load(const std::string& relative) {
  // A missing file gives an empty vector, which each benchmark turns into a skip.
  std::ifstream f(std::string(VELMOX_TESTDATA_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

const std::vector<std::uint8_t>& sample(int which) {
  // Both samples load once, on the first call; 0 selects the ASCII sample and any other value the
  // binary one.
  static const std::vector<std::uint8_t> ascii = load("dxf/ascii/AC1012/libredwg_example_r13.dxf");
  static const std::vector<std::uint8_t> binary = load("dxf/binary/libredwg_example_2000.dxfb");
  return which == 0 ? ascii : binary;
}

void label(benchmark::State& state, const std::vector<std::uint8_t>& in) {
  // The label text is fixed and not computed from the loaded sizes.
  state.SetLabel(state.range(0) == 0 ? "ascii r13 1.2 MB" : "binary r2000 0.9 MB");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Tokenizer(benchmark::State& state) {
  const auto& in = sample(static_cast<int>(state.range(0)));
  if (in.empty()) return state.SkipWithError("sample corpus not found");
  std::size_t pairs = 0;
  for (auto _ : state) {
    // A new tokenizer each iteration restarts at byte 0 of the sample, and its setup is included
    // in the timing.
    velmox_dxf::native::Tokenizer t(in, 16777216, velmox_core::encoding::windows_1252(), true);
    for (;;) {
      auto p = t.next_pair();
      // Stops either when next_pair fails or when it returns an empty value, which ends the input.
      if (!p || !*p) break;
      ++pairs;
      benchmark::DoNotOptimize(*p);
    }
  }
  // pairs adds up across all iterations, and kIsRate divides it by the total elapsed time.
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
  label(state, in);
}
BENCHMARK(BM_Tokenizer)->Arg(0)->Arg(1);

void BM_Records(benchmark::State& state) {
  const auto& in = sample(static_cast<int>(state.range(0)));
  if (in.empty()) return state.SkipWithError("sample corpus not found");
  for (auto _ : state) {
    velmox_dxf::reader::records::RecordReader r(
        velmox_dxf::native::Tokenizer(in, 16777216, velmox_core::encoding::windows_1252(), true), 1u << 20);
    for (;;) {
      auto rec = r.next_record();
      if (!rec || !*rec) break;
      benchmark::DoNotOptimize(**rec);
    }
  }
  label(state, in);
}
BENCHMARK(BM_Records)->Arg(0)->Arg(1);

void BM_Read(benchmark::State& state) {
  const auto& in = sample(static_cast<int>(state.range(0)));
  if (in.empty()) return state.SkipWithError("sample corpus not found");
  for (auto _ : state) {
    auto doc = velmox_dxf::reader::read(in, {});
    // A failed read stops the benchmark with the reader's error message.
    if (!doc) return state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(*doc);
  }
  label(state, in);
}
BENCHMARK(BM_Read)->Arg(0)->Arg(1);

}  // namespace
