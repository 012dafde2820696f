// DGN V8 reading on the corpus: the compound file and page walk alone
// (read_with, MB/s of input), and zlib inflation alone over every page,
// model header and model index stream of the corpus (MB/s of output).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/encoding/encoding.h"
#include "dgn/cfb.h"
#include "dgn/v8/file.h"
#include "dgn/zlib.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> corpus() {
  std::vector<Bytes> out;
  // Reads every .dgn and .cel file in the V8 test data folder, in whatever order the directory
  // iterator returns them.
  for (const auto& e : std::filesystem::directory_iterator(std::string(VELMOX_TESTDATA_DIR) + "/dgn/v8")) {
    const auto ext = e.path().extension();
    if (ext != ".dgn" && ext != ".cel") continue;
    std::ifstream f(e.path(), std::ios::binary);
    // A file that fails to open leaves an empty byte vector in the list.
    out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return out;
}

// Every zlib stream of the corpus with the offset its data starts at.
std::vector<Bytes> zlib_streams(const std::vector<Bytes>& files) {
  std::vector<Bytes> out;
  for (const auto& file : files) {
    auto cf = velmox_dgn::cfb::CompoundFile::parse(file, true);
    // Files that do not parse as compound files add no streams.
    if (!cf) continue;
    for (const auto& p : cf->paths) {
      const std::string path = cf->path(p);
      // Only stream entries count, and any path beginning with "." is skipped.
      if (p.kind != velmox_dgn::cfb::EntryKind::Stream || path.starts_with(".")) continue;
      // A page stream is one whose path contains "/$"; a whole stream is a model header (Dgn~Mh)
      // or model index (Dgn~Mix).
      const bool page = path.find("/$") != std::string::npos;
      const bool whole = path.ends_with("Dgn~Mh") || path.ends_with("Dgn~Mix");
      if (!page && !whole) continue;
      auto bytes = cf->read_stream(p.index);
      if (!bytes || (page && bytes->size() <= 16)) continue;
      out.emplace_back(bytes->begin() + (page ? 16 : 0), bytes->end());
    }
  }
  return out;
}

void BM_ReadWith(benchmark::State& state) {
  const auto files = corpus();
  std::size_t total = 0;
  for (const auto& f : files) total += f.size();
  for (auto _ : state) {
    for (const auto& f : files) {
      // Each file gets a fresh budget, so what one file uses up cannot cut short the next.
      velmox_dgn::v8::ReadBudget budget;
      auto r = velmox_dgn::v8::read_with(f, budget, velmox_core::encoding::windows_1252());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_ReadWith);

void BM_InflateOnly(benchmark::State& state) {
  const auto streams = zlib_streams(corpus());
  std::size_t out = 0, in = 0;
  // One untimed inflate of each stream adds up the output size, because throughput is reported in
  // bytes of output, not input.
  for (const auto& s : streams) {
    out += velmox_dgn::zlib::inflate(s, UINT64_MAX).data.size();
    in += s.size();
  }
  for (auto _ : state) {
    for (const auto& s : streams) benchmark::DoNotOptimize(velmox_dgn::zlib::inflate(s, UINT64_MAX));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out));
  state.counters["streams"] = static_cast<double>(streams.size());
  state.counters["in_bytes"] = static_cast<double>(in);
  state.counters["out_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_InflateOnly);

}  // namespace
