// Every DWG file of the sample corpus decodes and maps into a document with
// its model space first; a tight object limit ends the read with the limit
// error instead of a document.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "dwg/mapping.h"
#include "dwg/read_file.h"
#include "dwg/reader.h"
#include "tests/file_bytes.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus() { return velmox_test::corpus_files("dwg", ".dwg"); }

using velmox_test::file_bytes;

TEST(DwgCorpus, EveryFileMapsWithItsModelSpaceFirst) {
  const auto files = corpus();
  ASSERT_GE(files.size(), 35u) << "DWG sample corpus missing under " << VELMOX_TESTDATA_DIR;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const auto data = file_bytes(path);
    auto doc = velmox_dwg::read(data, {});
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->source.version, path.parent_path().filename().string());
    ASSERT_FALSE(doc->models.empty());
    EXPECT_EQ(doc->models[0].kind, velmox_core::model::ModelKind::Model);
    EXPECT_FALSE(doc->layers.empty());
  }
}

// A lean read keeps only the objects other records refer to and decodes
// each entity again as it maps it: the document must be the one of a read
// that keeps every decoded object, warnings and raw records included.
TEST(DwgCorpus, LeanReadsMapToTheDocumentOfFullReads) {
  const auto files = corpus();
  ASSERT_GE(files.size(), 35u) << "DWG sample corpus missing under " << VELMOX_TESTDATA_DIR;
  for (const bool keep_raw : {false, true}) {
    velmox_core::ReadOptions options;
    options.keep_raw = keep_raw;
    for (const auto& path : files) {
      SCOPED_TRACE(path.string() + (keep_raw ? " (keep_raw)" : ""));
      const auto data = file_bytes(path);
      auto read = [&](bool lean) {
        velmox_core::ModelBudget budget(data.size(), velmox_dwg::kModelTimes);
        auto file = velmox_dwg::reader::read_file(data, options, keep_raw, &budget, lean);
        EXPECT_TRUE(file) << file.error().display();
        if (lean) {
          EXPECT_NE(file->source, nullptr);
          EXPECT_LE(file->objects.size(), file->slots.size());
        } else {
          EXPECT_TRUE(file->slots.empty());
        }
        auto doc = velmox_dwg::mapping::to_document(*file, options, &budget);
        EXPECT_TRUE(doc) << doc.error().display();
        return std::move(*doc);
      };
      const auto full = read(false);
      const auto lean = read(true);
      EXPECT_EQ(lean.warnings, full.warnings);
      EXPECT_TRUE(lean == full);
    }
  }
}

TEST(DwgCorpus, TightObjectLimitEndsTheReadWithTheLimitError) {
  const auto files = corpus();
  ASSERT_FALSE(files.empty());
  const fs::path path = fs::path(VELMOX_TESTDATA_DIR) / "dwg" / "AC1015" / "libredwg_sample_2000.dwg";
  velmox_core::ReadOptions options;
  options.limits.max_objects = 2;  // the drawing has six model-space entities
  auto doc = velmox_dwg::read(file_bytes(path), options);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind(), velmox_core::error::ErrorKind::LimitExceeded);
}

}  // namespace
