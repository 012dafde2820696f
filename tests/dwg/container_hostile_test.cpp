// Hostile containers end at once with their documented error and little
// memory. Each read runs in a child process whose peak resident size is
// compared before and after, so the figure is the read's alone.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "container_fixtures.h"
#include "core/error.h"
#include "dwg/container/container.h"
#include "tests/child_run.h"

namespace {

using namespace container_fixtures;
using velmox_core::Error;
using velmox_core::Limits;

// Far below what any claim of these inputs would cost, far above a read.
constexpr long kLittleMemoryKb = 16 * 1024;

using velmox_test::run_in_child;

void expect_cheap_failure(const Bytes& file, const Limits& limits, const Error& expected) {
  // The error itself, checked in this process for a readable message.
  auto c = velmox_dwg::container::read(file, limits);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().display(), expected.display());
  const velmox_test::ChildOutcome o = run_in_child([&] {
    auto r = velmox_dwg::container::read(file, limits);
    return !r.has_value() && r.error() == expected;
  });
  EXPECT_TRUE(o.matched);
  EXPECT_GE(o.peak_growth_kb, 0);
  EXPECT_LT(o.peak_growth_kb, kLittleMemoryKb);
}

// The instrument itself: a touched 64 MiB buffer shows in the peak.
TEST(DwgContainerHostile, InstrumentSeesALargeAllocation) {
  const velmox_test::ChildOutcome o = run_in_child([] {
    std::vector<std::uint8_t> big(64 << 20, 1);
    return big[12345] == 1;
  });
  EXPECT_TRUE(o.matched);
  EXPECT_GT(o.peak_growth_kb, kLittleMemoryKb);
}

TEST(DwgContainerHostile, SystemPageClaimingTheWholeBudget) {
  std::vector<DataPage> pages;
  const auto sections = five_sections(pages);
  Bytes f = r2004_file(sections, pages);
  // The page map page claims 8 MiB of output from a 3-byte LZ77 stream
  // under a budget of 4 MiB: refused before anything is decompressed.
  const Bytes pm = system_page(0x41630E3B, {0x20, 0x00, 0x11}, 2, 0x800000);
  std::copy(pm.begin(), pm.end(), f.begin() + 0x100);
  Limits limits;
  limits.max_decompressed_bytes = 4 << 20;
  expect_cheap_failure(f, limits, Error::limit("decompressed data above 4194304 bytes"));
}

TEST(DwgContainerHostile, DataPageChargedBeforeItIsRead) {
  // Each page of the section may produce up to 1 MiB; under a budget of
  // 512 KiB the first page is refused before its bytes exist.
  std::vector<DataPage> pages;
  std::vector<PageRef> refs;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(DataPage{3 + i, {0x11}, static_cast<std::uint64_t>(i) << 20});
    refs.push_back(PageRef{3 + i, 1, static_cast<std::uint64_t>(i) << 20});
  }
  const std::vector<SectionDesc> sections = {SectionDesc{"AcDb:Header", ~0ull, 0x100000, 2, 0, refs}};
  const Bytes f = r2004_file(sections, pages);
  const std::uint64_t system_pages = 8 * 5 + section_map_data(sections, 0xFFFFFFFF).size();
  Limits limits;
  limits.max_decompressed_bytes = 512 << 10;
  expect_cheap_failure(f, limits,
                       Error::limit("decompressed data above " + std::to_string((512 << 10) - system_pages) + " bytes"));
}

TEST(DwgContainerHostile, MapsPointingAtEachOtherOrPastTheEnd) {
  std::vector<DataPage> pages;
  const auto sections = five_sections(pages);
  R2004Options o;
  o.section_map_id = o.page_map_id;
  expect_cheap_failure(r2004_file(sections, pages, o), Limits{},
                       Error::invalid(0x100, "section map: system page type 0x41630e3b, expected 0x4163003b"));
  o = {};
  o.page_map_address = 0x7FFFFFFFFFFFull;
  expect_cheap_failure(r2004_file(sections, pages, o), Limits{},
                       Error::invalid(0x7FFFFFFFFFFFull + 0x100, "page map: data ends early (needed 20 more bytes)"));
}

TEST(DwgContainerHostile, SectionMapWithABillionPages) {
  std::vector<DataPage> pages;
  auto sections = five_sections(pages);
  Bytes f = r2004_file(sections, pages);
  // Rewrite the first description's page count inside the stored section
  // map page, and its checksum stays wrong (a warning only).
  const std::size_t sm_at = 0x100 + 20 + 8 * 7;
  put32(f, sm_at + 20 + 20 + 8, 1000000000);
  expect_cheap_failure(f, Limits{},
                       Error::invalid(20 + 96, "section map: section \"AcDb:Header\" claims 1000000000 pages"));
}

TEST(DwgContainerHostile, R2007SystemPageSizes) {
  std::vector<R2007Page> pages;
  std::vector<R2007Section> sections = {{"AcDb:Header", 8, 1, 0, {{0, 10, 8, 8}}}};
  pages.push_back(R2007Page{10, Bytes(8, 'h')});
  R2007Options o;
  o.page_map_compressed_override = 0xFFFFFFFFFFFFFFF0ull;  // the block count overflows
  expect_cheap_failure(r2007_file(sections, pages, o), Limits{}, Error::invalid(0x480, "page map: page size"));
  o.page_map_compressed_override = 1ull << 36;  // 64 GiB on disk: past the end
  const std::uint64_t k = ((1ull << 36) + 238) / 239;
  expect_cheap_failure(r2007_file(sections, pages, o), Limits{},
                       Error::invalid(0x480, "page map: data ends early (needed " + std::to_string(k * 255) +
                                                 " more bytes)"));
}

}  // namespace

namespace {

// Corpus files with bytes changed at random (fixed seed): every read ends
// with a section list or an error, never a crash, and an assembled section
// never exceeds its layout's bounds.
TEST(DwgContainerHostile, MutatedCorpusFilesFailCleanly) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(VELMOX_TESTDATA_DIR) / "dwg";
  ASSERT_TRUE(fs::is_directory(root)) << "DWG corpus missing under " << VELMOX_TESTDATA_DIR;
  std::mt19937 rng(12345);
  int files = 0;
  for (const char* version : {"AC1012", "AC1015", "AC1018", "AC1021", "AC1024", "AC1032"}) {
    fs::path first;
    for (const auto& e : fs::directory_iterator(root / version)) {
      if (e.path().extension() == ".dwg" && (first.empty() || e.path() < first)) first = e.path();
    }
    ASSERT_FALSE(first.empty()) << version;
    std::ifstream in(first, std::ios::binary);
    const Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    for (int round = 0; round < 150; ++round) {
      Bytes f = original;
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < changes; ++i) {
        // Half of the changes land in the first 4 KiB, where headers and
        // maps live.
        const std::size_t span = (rng() & 1) ? std::min<std::size_t>(f.size(), 4096) : f.size();
        f[rng() % span] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      if (round % 10 == 0) f.resize(rng() % f.size());  // and cut short
      Limits limits;
      limits.max_decompressed_bytes = 256 << 20;
      auto c = velmox_dwg::container::read(f, limits);
      if (!c) continue;
      for (int r = 0; r < 5; ++r) {
        const auto& s = *c->role(r);
        if (s && s->owned()) {
          EXPECT_LE(s->bytes().size(), 256u << 20);
        }
      }
    }
  }
  EXPECT_EQ(files, 6);
}

}  // namespace
