// Every DWG of the sample corpus decodes into its native record: header
// complete with a good CRC, one object per map entry, no framing or CRC
// warnings; header values agree with the DXF twin of the same drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dwg/read_file.h"
#include "dxf/reader.h"
#include "tests/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using velmox_core::model::Value;

const fs::path kCorpus = fs::path(VELMOX_TESTDATA_DIR);

using velmox_test::file_bytes;

std::vector<fs::path> corpus_dwgs() { return velmox_test::corpus_files("dwg", ".dwg"); }

std::map<std::string, int> codes_of(const std::vector<velmox_core::model::Warning>& ws) {
  std::map<std::string, int> out;
  for (const auto& w : ws) ++out[w.code];
  return out;
}

TEST(DwgCorpus, EveryFileDecodesCompletely) {
  const auto files = corpus_dwgs();
  ASSERT_GE(files.size(), 30U) << "the DWG corpus is missing under " << kCorpus;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const auto bytes = file_bytes(path);
    auto file = velmox_dwg::reader::read_file(bytes, velmox_core::ReadOptions{}, false);
    ASSERT_TRUE(file.has_value()) << file.error().display();
    EXPECT_TRUE(file->header.complete);
    EXPECT_EQ(file->header.crc_ok, std::optional<bool>(true));
    EXPECT_EQ(file->objects.size(), file->map_entries);
    EXPECT_GT(file->objects.size(), 10U);
    const auto codes = codes_of(file->warnings);
    for (const char* bad : {"dwg.object_error", "dwg.crc_mismatch", "dwg.header_error", "dwg.header_incomplete",
                            "dwg.classes_error", "dwg.classes_incomplete", "dwg.handle_mismatch",
                            "dwg.object_map", "dwg.object_map_truncated"}) {
      EXPECT_EQ(codes.count(bad), 0U) << bad;
    }
    for (const auto& w : file->warnings) ADD_FAILURE() << w.code << ": " << w.message;
    EXPECT_TRUE(file->header.handles.contains("BLOCK_CONTROL_OBJECT"));
    EXPECT_TRUE(file->header.handles.contains("BLOCK_RECORD_MODEL_SPACE"));
  }
}

// --- the DXF twins ------------------------------------------------------------

double as_number(const Value& v) {
  if (v.index() == Value::kFloat) return v.as_real();
  if (v.index() == Value::kInt) return static_cast<double>(v.as_int());
  if (v.index() == Value::kText) return std::stod(std::string(v.as_text()));
  ADD_FAILURE() << "not a number";
  return 0;
}

std::vector<double> numbers(const Value& v) {
  if (v.index() != Value::kList) return {as_number(v)};
  std::vector<double> out;
  for (const auto& x : v.as_list()) out.push_back(as_number(x));
  return out;
}

TEST(DwgCorpus, HeaderAgreesWithTheDxfTwin) {
  int twins = 0;
  for (const auto& path : corpus_dwgs()) {
    const fs::path twin = velmox_test::dxf_twin(path);
    if (twin.empty()) continue;
    ++twins;
    SCOPED_TRACE(path.string());
    const auto bytes = file_bytes(path);
    auto file = velmox_dwg::reader::read_file(bytes, velmox_core::ReadOptions{}, false);
    ASSERT_TRUE(file.has_value()) << file.error().display();
    const auto dxf_bytes = file_bytes(twin);
    auto doc = velmox_dxf::reader::read(dxf_bytes, velmox_core::ReadOptions{});
    ASSERT_TRUE(doc.has_value()) << doc.error().display();

    // The twins are re-saves of the drawing: the DXF producer allocated more
    // handles and recomputed the extents tightly. HANDSEED must lie above
    // every handle of the map and not above the twin's; the extents must
    // agree to 0.1 % of the drawing's size; INSUNITS and LTSCALE exactly.
    const Value* seed = doc->props.find("dxf.$HANDSEED");
    ASSERT_NE(seed, nullptr);
    ASSERT_EQ(seed->index(), Value::kText);
    const std::uint64_t ours_seed = file->header.handles.at("HANDSEED");
    EXPECT_LE(ours_seed, std::stoull(std::string(seed->as_text()), nullptr, 16));
    ASSERT_FALSE(file->objects.empty());
    EXPECT_GT(ours_seed, std::prev(file->objects.end())->first);
    const auto dxf_min = numbers(*doc->props.find("dxf.$EXTMIN"));
    const auto dxf_max = numbers(*doc->props.find("dxf.$EXTMAX"));
    double size = 0;
    for (std::size_t i = 0; i < 3; ++i) size = std::max(size, std::fabs(dxf_max[i] - dxf_min[i]));
    for (const char* name : {"EXTMIN", "EXTMAX", "LTSCALE", "INSUNITS"}) {
      SCOPED_TRACE(name);
      const Value* ours = file->header.find(name);
      const Value* theirs = doc->props.find(std::string("dxf.$") + name);
      if (std::string(name) == "INSUNITS" && file->version < 2) {
        // R13 and R14 have no drawing units, in the DWG header or the DXF twin.
        EXPECT_EQ(ours, nullptr);
        EXPECT_EQ(theirs, nullptr);
        continue;
      }
      ASSERT_NE(ours, nullptr);
      ASSERT_NE(theirs, nullptr);
      const auto a = numbers(*ours);
      const auto b = numbers(*theirs);
      ASSERT_EQ(a.size(), b.size());
      const bool extents = std::string(name).starts_with("EXT");
      for (std::size_t i = 0; i < a.size(); ++i) {
        const double tolerance = extents ? 1e-3 * std::max(1.0, size) : 1e-12 * std::max(1.0, std::fabs(b[i]));
        EXPECT_NEAR(a[i], b[i], tolerance);
      }
    }
  }
  EXPECT_GE(twins, 8);
}

}  // namespace
