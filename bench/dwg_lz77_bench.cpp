// Throughput of the two DWG LZ77 decoders (bytes of output per second) on
// the compressed pages of the largest object sections in the corpus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/options.h"
#include "dwg/container/budget.h"
#include "dwg/container/container.h"
#include "dwg/container/lz77_r2004.h"
#include "dwg/container/lz77_r2007.h"
#include "dwg/container/paged.h"
#include "dwg/container/r2004.h"
#include "dwg/container/r2007.h"
#include "dwg/container/reed_solomon.h"

namespace {

namespace fs = std::filesystem;
namespace dc = velmox_dwg::container;
using Bytes = std::vector<std::uint8_t>;

// One compressed page and the decompressed size handed to the decoder with it.
struct Page {
  Bytes compressed;
  std::uint64_t declared;
};

struct Corpus {
  std::string file;
  std::vector<Page> pages;
  // Total decoded bytes from one untimed pass. It starts at 0, so the first file with any output
  // replaces the empty default in largest().
  std::uint64_t output = 0;
};

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_of(std::initializer_list<const char*> versions) {
  std::vector<fs::path> out;
  for (const char* v : versions) {
    const fs::path dir = fs::path(VELMOX_TESTDATA_DIR) / "dwg" / v;
    // Version folders that do not exist are skipped, so a partial corpus still gives files.
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".dwg") out.push_back(e.path());
    }
  }
  return out;
}

// The compressed data pages of AcDb:AcDbObjects of one R2004-style file.
std::vector<Page> r2004_pages(const Bytes& f) {
  dc::Container c;
  dc::Budget budget(~0ull);
  auto h = dc::r2004::read_file_header(f, c);
  if (!h) return {};
  auto pm = dc::r2004::read_system_page(f, h->page_map_address, dc::r2004::kPageMapType, budget, c);
  if (!pm) return {};
  auto pages = dc::r2004::parse_page_map(*pm);
  // The section map's page id must be in the page map before its address can be looked up.
  if (!pages || !pages->contains(static_cast<std::int32_t>(h->section_map_id))) return {};
  auto sm = dc::r2004::read_system_page(f, pages->at(static_cast<std::int32_t>(h->section_map_id)).address,
                                        dc::r2004::kSectionMapType, budget, c);
  if (!sm) return {};
  auto map = dc::r2004::parse_section_map(*sm, f.size());
  if (!map || !map->contains("AcDb:AcDbObjects")) return {};
  const auto& info = map->at("AcDb:AcDbObjects");
  std::vector<Page> out;
  for (const auto& placed : dc::unique_pages("AcDb:AcDbObjects", info.pages, *pages, &dc::r2004::PageRef::page_number,
                                             &dc::r2004::PageLocation::address, c)) {
    const std::uint64_t address = placed.where.address;
    std::uint32_t words[8];
    // The 32-byte page header is copied into eight 32-bit words; memcpy avoids an unaligned read
    // from the byte buffer.
    std::memcpy(words, f.data() + address, 32);
    // The data size comes from header word 2, XORed with a fixed mask and the low 32 bits of the
    // page address; the data follows directly after the 32-byte header.
    const std::uint32_t size = words[2] ^ 0x4164536B ^ static_cast<std::uint32_t>(address);
    // Every page of the section is given the section's maximum page size as its declared output.
    out.push_back(Page{Bytes(f.begin() + address + 32, f.begin() + address + 32 + size), info.max_page_size});
  }
  return out;
}

// The compressed (de-interleaved) data pages of AcDb:AcDbObjects of an
// R2007 file.
std::vector<Page> r2007_pages(const Bytes& f) {
  dc::Container c;
  dc::Budget budget(~0ull);
  auto record = dc::r2007::read_file_header(f);
  if (!record) return {};
  // The header record is viewed as a span of exactly 272 bytes, the fixed extent
  // parse_header_record takes.
  const auto h = dc::r2007::parse_header_record(std::span<const std::uint8_t, 272>(record->data(), 272));
  auto pm = dc::r2007::read_system_page(f, h.page_map_offset, h.page_map_compressed, h.page_map_uncompressed,
                                        h.page_map_correction, budget);
  if (!pm) return {};
  auto pages = dc::r2007::parse_page_map(*pm, h.max_page_id, c);
  if (!pages || !pages->contains(h.section_map_page_id)) return {};
  auto sm = dc::r2007::read_system_page(f, pages->at(h.section_map_page_id).offset, h.section_map_compressed,
                                        h.section_map_uncompressed, h.section_map_correction, budget);
  if (!sm) return {};
  auto map = dc::r2007::parse_section_map(*sm, f.size());
  if (!map || !map->contains("AcDb:AcDbObjects")) return {};
  const auto& info = map->at("AcDb:AcDbObjects");
  std::vector<Page> out;
  for (const auto& ref : info.pages) {
    // Skips pages the page map does not place, and pages whose compressed size is not below the
    // uncompressed size, since those are not LZ77 data.
    if (!pages->contains(ref.page_id) || ref.compressed_size >= ref.uncompressed_size) continue;
    const auto& loc = pages->at(ref.page_id);
    const auto raw = std::span<const std::uint8_t>(f).subspan(loc.offset + dc::r2007::kPageBase, loc.size);
    Bytes data(raw.begin(), raw.end());
    if (info.encoding == 4) {
      // The compressed size is rounded up to a multiple of 8, then divided by 251 rounding up. For
      // example, 1000 bytes gives (1000 + 250) / 251 = 4 blocks, and deinterleaving yields 4 * 251
      // = 1004 bytes.
      const std::uint64_t blocks = ((ref.compressed_size + 7) / 8 * 8 + 250) / 251;
      data = dc::reed_solomon::deinterleave(raw, blocks, 251, blocks * 251);
    }
    // Trims the page to its compressed size, since the raw span and the deinterleaved blocks can
    // be longer; the page is never grown.
    data.resize(std::min<std::size_t>(data.size(), ref.compressed_size));
    out.push_back(Page{std::move(data), ref.uncompressed_size});
  }
  return out;
}

template <class Decode, class Extract>
Corpus largest(std::initializer_list<const char*> versions, Extract extract, Decode decode) {
  Corpus best;
  for (const fs::path& p : files_of(versions)) {
    auto pages = extract(slurp(p));
    std::uint64_t out = 0;
    for (const Page& pg : pages) {
      auto r = decode(pg);
      if (r) out += r->size();
    }
    if (out > best.output) best = Corpus{p.filename().string(), std::move(pages), out};
  }
  return best;
}

// Both decoders get the page bytes, the declared size and a third argument of 0.
auto decode_2004 = [](const Page& p) { return dc::lz77_r2004::decompress(p.compressed, p.declared, 0); };
auto decode_2007 = [](const Page& p) { return dc::lz77_r2007::decompress(p.compressed, p.declared, 0); };

template <class Decode>
void run(benchmark::State& state, const Corpus& corpus, Decode decode) {
  // The pages are empty only when no file of those versions decoded to any output, for example
  // when the corpus is missing.
  if (corpus.pages.empty()) {
    state.SkipWithError("DWG corpus missing");
    return;
  }
  for (auto _ : state) {
    for (const Page& p : corpus.pages) {
      auto r = decode(p);
      benchmark::DoNotOptimize(r);
    }
  }
  // The output byte count comes from the pass in largest(); it is not recounted while timing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.output));
  state.SetLabel(corpus.file + ", " + std::to_string(corpus.pages.size()) + " pages, " +
                 std::to_string(corpus.output) + " bytes out");
}

void BM_Lz77R2004(benchmark::State& state) {
  // Static, so the corpus is chosen once and reused on every call of the benchmark function. These
  // versions go through the R2004 page reader.
  static const Corpus corpus = largest({"AC1018", "AC1024", "AC1027", "AC1032"}, r2004_pages, decode_2004);
  run(state, corpus, decode_2004);
}
BENCHMARK(BM_Lz77R2004);

void BM_Lz77R2007(benchmark::State& state) {
  // Only AC1021 files go through the R2007 page reader.
  static const Corpus corpus = largest({"AC1021"}, r2007_pages, decode_2007);
  run(state, corpus, decode_2007);
}
BENCHMARK(BM_Lz77R2007);

}  // namespace
