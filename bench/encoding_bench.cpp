// Decoding throughput of the code-page converters on 100 MB of text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/encoding/encoding.h"

namespace enc = velmox_core::encoding;

namespace {

constexpr std::size_t k_size = 100u << 20;

// Repeats the encoded form of `sample` up to k_size bytes.
std::vector<std::uint8_t> corpus(const char* label, const char* sample) {
  const enc::Encoding* e = enc::for_label(label);
  const std::optional<std::string> unit = enc::encode(*e, sample);
  std::vector<std::uint8_t> out;
  out.reserve(k_size + unit->size());
  while (out.size() < k_size) out.insert(out.end(), unit->begin(), unit->end());
  out.resize(k_size);
  return out;
}

// The output string is reused, so the figure is the converter's own speed
// once the buffer's pages exist (the warm-up run touches them).
void run(benchmark::State& state, const char* label, const std::vector<std::uint8_t>& in) {
  const enc::Encoding& e = *enc::for_label(label);
  static std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(enc::decode_append(e, in, out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Western European drawing annotations: mostly ASCII, an accented letter
// every few words.
const char* const k_latin =
    "Schnitt A-A: Außenwand 36,5 cm, Dämmung 12 cm; Fenstergröße 1,26 × 1,51 m. "
    "Façade est, élévation à l'échelle 1:50, côte NGF +12,45 m. "
    "Planta baja: salón, cocina, baño; tolerancia ±2 mm, ángulo 45°. ";

// Japanese annotations: mostly two-byte characters, some ASCII and
// half-width katakana.
const char* const k_japanese =
    "平面図 縮尺1/100 外壁：鉄筋コンクリート造 厚さ180mm、開口部寸法W1800×H2000。"
    "ｶﾀｶﾅ表記 設計者：山田太郎 図面番号A-101 改訂履歴 第三版 ";

void BM_DecodeWindows1252(benchmark::State& state) {
  static const std::vector<std::uint8_t> in = corpus("windows-1252", k_latin);
  run(state, "windows-1252", in);
}
BENCHMARK(BM_DecodeWindows1252)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(2.0);

void BM_DecodeWindows1252AllHigh(benchmark::State& state) {
  static const std::vector<std::uint8_t> in = corpus("windows-1252", "äöüßéèàç€™“”");
  run(state, "windows-1252", in);
}
BENCHMARK(BM_DecodeWindows1252AllHigh)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(2.0);

void BM_DecodeShiftJis(benchmark::State& state) {
  static const std::vector<std::uint8_t> in = corpus("shift_jis", k_japanese);
  run(state, "shift_jis", in);
}
BENCHMARK(BM_DecodeShiftJis)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(2.0);

// decode() into a new string each time: includes allocating and first
// touching the output's pages.
void run_fresh(benchmark::State& state, const char* label, const std::vector<std::uint8_t>& in) {
  const enc::Encoding& e = *enc::for_label(label);
  for (auto _ : state) {
    enc::Decoded d = enc::decode(e, in);
    benchmark::DoNotOptimize(d.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_DecodeFreshWindows1252(benchmark::State& state) {
  static const std::vector<std::uint8_t> in = corpus("windows-1252", k_latin);
  run_fresh(state, "windows-1252", in);
}
BENCHMARK(BM_DecodeFreshWindows1252)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(2.0);

void BM_DecodeFreshShiftJis(benchmark::State& state) {
  static const std::vector<std::uint8_t> in = corpus("shift_jis", k_japanese);
  run_fresh(state, "shift_jis", in);
}
BENCHMARK(BM_DecodeFreshShiftJis)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(2.0);

void BM_DecodeUtf8(benchmark::State& state) {
  static const std::vector<std::uint8_t> in = corpus("utf-8", k_japanese);
  run(state, "utf-8", in);
}
BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(2.0);

}  // namespace
