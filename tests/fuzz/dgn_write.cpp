// Fuzz entry point: the DGN V8 writer. The first byte of the input picks a
// seed file of the sample corpus's V8 folder (its low seven bits, modulo the
// number of seeds) and whether the seed's model may be cleared (its high
// bit); the rest is a document in its JSON form, the road of
// `Document.from_json(...).to_dgn(seed)`. Any input must give a file or an
// error; a crash, hang or leak is a finding, and so is a written file that
// the DGN reader refuses.
//
// The seeds are the .dgn files of ../shared/testdata/dgn/v8 (or of the folder
// named by VELMOX_DGN_SEEDS); without any the target stops at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonform/document.h"
#include "dgn/reader.h"
#include "dgn/writer.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_dgn_write: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::vector<std::vector<std::uint8_t>> load_seeds() {
  const char* env = std::getenv("VELMOX_DGN_SEEDS");
  const fs::path dir = env != nullptr ? fs::path(env) : fs::path(VELMOX_TESTDATA_DIR) / "dgn" / "v8";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".dgn") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) fail("no V8 seed files in", dir.string());
  return seeds;
}

const std::vector<std::vector<std::uint8_t>>& seeds() {
  static const auto loaded = load_seeds();
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& all = seeds();
  if (size == 0) return 0;
  const auto& seed = all[(data[0] & 0x7F) % all.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto doc = velmox_core::export_::document_from_json(text, velmox_core::Limits{});
  if (!doc) return 0;
  velmox_dgn::writer::WriteOptions options;
  options.clear_seed_model = (data[0] & 0x80) != 0;
  auto written = velmox_dgn::writer::write_v8(*doc, seed, options);
  if (!written) return 0;
  auto back = velmox_dgn::read(*written, velmox_core::ReadOptions{});
  if (!back) fail("written file does not read back", back.error().display());
  return 0;
}
