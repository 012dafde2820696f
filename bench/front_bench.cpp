// Front end: recognition over the sample corpus, and whole-file intake
// (open, measure, read, recognise) of the largest sample of each format.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "front/front.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> out;
  const fs::path root(VELMOX_TESTDATA_DIR);
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() != "MANIFEST.tsv") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_DetectCorpus(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> files;
  std::size_t total = 0;
  for (const auto& p : corpus_files()) {
    files.push_back(slurp(p));
    total += files.back().size();
  }
  if (files.empty()) {
    state.SkipWithError("sample corpus not found");
    return;
  }
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(velmox::detect(f));
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["corpus_bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_DetectCorpus);

// Reading a file through open_with: the intake cost (open, measure, read into
// one buffer) that every path read pays before a reader starts. The file holds
// no known format, so recognition rejects it at once and the figure is the
// intake alone.
void BM_OpenWithIntake(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const fs::path path = fs::temp_directory_path() / "velmox_front_bench.bin";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (std::size_t done = 0; done < size; done += block.size()) out << block;
  }
  for (auto _ : state) {
    auto doc = velmox::open_with(path.string(), velmox_core::ReadOptions{});
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  fs::remove(path);
}
BENCHMARK(BM_OpenWithIntake)->Arg(1 << 20)->Arg(64 << 20);

}  // namespace
