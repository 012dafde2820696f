// Every DWG file of the sample corpus opens into its checked sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "core/signatures.h"
#include "dwg/container/container.h"
#include "tests/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The start sentinels of the header variables and classes sections.
constexpr std::uint8_t kHeaderSentinel[16] = {0xCF, 0x7B, 0x1F, 0x23, 0xFD, 0xDE, 0x38, 0xA9,
                                              0x5F, 0x7C, 0x68, 0xB8, 0x4E, 0x6D, 0x33, 0x5F};
constexpr std::uint8_t kClassesSentinel[16] = {0x8D, 0xA1, 0xC4, 0xB8, 0xC4, 0xA9, 0xF8, 0xC5,
                                               0xC0, 0xDC, 0xF4, 0x5F, 0xE7, 0xCF, 0xB6, 0x8A};

std::vector<fs::path> corpus_files() { return velmox_test::corpus_files("dwg", ".dwg"); }

using velmox_test::file_bytes;

bool starts_with(std::span<const std::uint8_t> b, const std::uint8_t (&s)[16]) {
  return b.size() >= 16 && std::memcmp(b.data(), s, 16) == 0;
}

TEST(DwgContainerCorpus, EveryFileYieldsCheckedSections) {
  const auto files = corpus_files();
  // A missing corpus fails: it is never a pass.
  ASSERT_GE(files.size(), 30u) << "DWG corpus missing under " << VELMOX_TESTDATA_DIR;
  std::set<std::uint8_t> versions;
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    const Bytes bytes = file_bytes(p);
    auto c = velmox_dwg::container::read(bytes, velmox_core::Limits{});
    ASSERT_TRUE(c.has_value()) << c.error().display();
    // The folder is named after the version text.
    const std::string folder = p.parent_path().filename().string();
    EXPECT_EQ(c->version, velmox_core::signature::dwg_version_index(Bytes(folder.begin(), folder.end())));
    versions.insert(c->version);
    for (const auto& w : c->warnings) ADD_FAILURE() << w.code << ": " << w.message;
    ASSERT_TRUE(c->header && c->classes && c->object_map && c->objects && c->template_);
    EXPECT_TRUE(starts_with(c->header->bytes(), kHeaderSentinel));
    EXPECT_TRUE(starts_with(c->classes->bytes(), kClassesSentinel));
    EXPECT_GT(c->object_map->bytes().size(), 2u);
    EXPECT_GT(c->objects->bytes().size(), 1000u);
    EXPECT_EQ(c->objects->owned(), c->version >= 3);
    EXPECT_EQ(c->section_names.empty(), c->version < 3);
  }
  EXPECT_EQ(versions.size(), 8u);  // AC1012 to AC1032 all present
}

}  // namespace
