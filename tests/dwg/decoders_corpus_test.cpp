// The object decoders on every DWG of the sample corpus: no object of a
// decoded type fails, and each reads its data stream to the end (up to the
// R2007+ string-stream flag bit), which a misread field would not.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "dwg/native.h"
#include "dwg/reader.h"

namespace velmox_dwg::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(VELMOX_TESTDATA_DIR);

std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> corpus_dwgs() {
  std::vector<fs::path> out;
  if (!fs::exists(kCorpus / "dwg")) return out;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus / "dwg")) {
    if (e.is_regular_file() && e.path().extension() == ".dwg") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

native::DwgFile read_corpus_file(const fs::path& p) {
  const auto bytes = slurp(p);
  auto file = reader::read_file(bytes, velmox_core::ReadOptions{}, false);
  if (!file) {
    ADD_FAILURE() << p << ": " << file.error().display();
    return {};
  }
  return std::move(*file);
}

// Types whose decoders stop before the end of the record on purpose: the
// table entries kept by their head only, and ACIS bodies (the modeller data
// of later versions and the wireframe data are not read).
bool reads_to_the_end(const native::DwgObject& o) {
  if (std::holds_alternative<native::Acis>(o.data)) return false;
  if (std::holds_alternative<native::TableEntry>(o.data)) return o.type_code == 67;  // APPID
  return true;
}

TEST(DecodersCorpus, EveryDecodedTypeSucceedsAndReadsItsWholeRecord) {
  const auto files = corpus_dwgs();
  ASSERT_GE(files.size(), 30U) << "the DWG corpus is missing under " << kCorpus;
  std::map<std::size_t, int> decoded_kinds;  // ObjectData alternative -> objects
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const auto file = read_corpus_file(path);
    ASSERT_FALSE(file.objects.empty());
    for (const auto& w : file.warnings) {
      EXPECT_NE(w.code, "dwg.decode_error") << w.message;
    }
    int misread = 0;
    for (const auto& [handle, o] : file.objects) {
      if (o.decode_error) ADD_FAILURE() << o.type_name << " " << std::hex << handle << ": " << *o.decode_error;
      if (!o.decoded) continue;
      ++decoded_kinds[o.data.index()];
      if (!reads_to_the_end(o)) continue;
      // An R2007+ object without a string stream keeps its flag bit.
      const std::uint64_t slack = file.version >= 4 && !o.string_stream ? 1 : 0;
      if (o.data_bits_left > slack || o.string_bits_left.value_or(0) != 0) {
        if (++misread <= 5) {
          ADD_FAILURE() << o.type_name << " " << std::hex << handle << std::dec << " left " << o.data_bits_left
                        << " data bits and " << o.string_bits_left.value_or(0) << " string bits unread";
        }
      }
    }
    EXPECT_EQ(misread, 0);
  }
  // The corpus exercises most decoders; a kind that disappears from this
  // list means its type no longer reaches its decoder.
  for (std::size_t kind : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27,
                           28, 29, 30, 31, 32, 33, 34, 35, 38, 40}) {
    EXPECT_GT(decoded_kinds[kind], 0) << "no object decoded as alternative " << kind;
  }
}

// From R2013 a spline names its fit-point form in its flags: the sample
// drawings store scenario 1 with flag 8 set, and their fit data must come
// out as the R2000 save of the same drawing has it.
TEST(DecodersCorpus, R2013SplineFlagsChooseTheFitPointForm) {
  const auto r2000 = read_corpus_file(kCorpus / "dwg/AC1015/libredwg_2000_Spline.dwg");
  const auto r2013 = read_corpus_file(kCorpus / "dwg/AC1027/libredwg_2013_Spline.dwg");
  ASSERT_TRUE(r2000.objects.contains(0x1BE));
  ASSERT_TRUE(r2013.objects.contains(0x1BE));
  const auto& old_data = r2000.objects.at(0x1BE).data;
  const auto& new_data = r2013.objects.at(0x1BE).data;
  ASSERT_TRUE(std::holds_alternative<native::entities::Spline>(old_data));
  ASSERT_TRUE(std::holds_alternative<native::entities::Spline>(new_data));
  const auto& a = std::get<native::entities::Spline>(old_data);
  const auto& b = std::get<native::entities::Spline>(new_data);
  EXPECT_EQ(a.scenario, 2);
  EXPECT_EQ(b.scenario, 2);
  EXPECT_EQ(b.flags, 9u);
  EXPECT_EQ(b.knot_parameter, 0u);
  ASSERT_EQ(a.fit_points.size(), 3u);
  EXPECT_EQ(b.fit_points, a.fit_points);
  EXPECT_EQ(b.start_tangent, a.start_tangent);
  EXPECT_EQ(b.end_tangent, a.end_tangent);
  EXPECT_TRUE(b.knots.empty());
  EXPECT_TRUE(b.control_points.empty());

  // Knot parameter 15 keeps the control-point form.
  const auto civil = read_corpus_file(kCorpus / "dwg/AC1027/tika_testDWG-AC1027.dwg");
  int splines = 0;
  for (const auto& [handle, o] : civil.objects) {
    if (const auto* s = std::get_if<native::entities::Spline>(&o.data)) {
      ++splines;
      EXPECT_EQ(s->knot_parameter, 15u);
      EXPECT_EQ(s->scenario, 1);
      EXPECT_EQ(s->knots.size(), s->control_points.size() + static_cast<std::size_t>(s->degree) + 1);
    }
  }
  EXPECT_EQ(splines, 4);
}

}  // namespace
}  // namespace velmox_dwg::testing
