// The V8 samples of the corpus: they read, and damaged copies of them (bytes
// of the file, bytes of the inflated element records, cut files) read or
// fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "core/encoding/encoding.h"
#include "dgn/reader.h"
#include "dgn/v8/assemble.h"
#include "dgn/v8/file.h"
#include "v8_fixtures.h"

namespace {

using v8_test::Bytes;

// Returns the sorted .dgn and .cel files of the V8 sample directory, or none when that directory
// is absent. Without samples the damage tests loop over nothing, while the first two tests fail on
// their size check. Sorting fixes an order that `directory_iterator` leaves unspecified.
std::vector<std::filesystem::path> samples() {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = std::filesystem::path(VELMOX_TESTDATA_DIR) / "dgn" / "v8";
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".dgn" || e.path().extension() == ".cel") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A small deterministic generator, so failures repeat.
struct Lcg {
  std::uint64_t s;
  // The comma operator stores the next state, then yields its top 31 bits (s >> 33), since the low
  // bits of a power-of-two modulus generator cycle quickly.
  std::uint64_t next() { return s = s * 6364136223846793005ull + 1442695040888963407ull, s >> 33; }
};

TEST(V8Corpus, EverySampleReads) {
  const auto files = samples();
  // A failed ASSERT returns from the whole test, so one unreadable sample stops the loop at that
  // sample.
  ASSERT_GE(files.size(), 9u) << "the DGN V8 sample corpus is missing";
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes bytes = v8_test::read_file(path.string());
    EXPECT_TRUE(velmox_dgn::is_v8(bytes));
    auto doc = velmox_dgn::read(bytes, {});
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(doc->source.format, velmox_core::model::Format::DgnV8);
    EXPECT_FALSE(doc->models.empty());
    EXPECT_FALSE(doc->layers.empty());
  }
}

// Nothing of one read shows in the next: each sample is the document that
// reads of all the samples in turn, either way round and with raw bytes
// kept or not, give.
TEST(V8Corpus, ReadsInTurnGiveTheDocumentsOfReadsAlone) {
  const auto files = samples();
  ASSERT_GE(files.size(), 9u) << "the DGN V8 sample corpus is missing";
  std::vector<Bytes> inputs;
  for (const auto& path : files) inputs.push_back(v8_test::read_file(path.string()));
  for (const bool keep_raw : {false, true}) {
    SCOPED_TRACE(keep_raw ? "raw bytes kept" : "raw bytes dropped");
    velmox_core::ReadOptions options;
    options.keep_raw = keep_raw;
    // The reference documents come from one read each. A failed read leaves a default document
    // with no models, which the next assert rejects.
    std::vector<velmox_core::model::Document> alone(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      auto doc = velmox_dgn::read(inputs[i], options);
      if (doc) alone[i] = std::move(*doc);
      ASSERT_FALSE(alone[i].models.empty()) << files[i];
    }
    std::vector<std::size_t> order(inputs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Pass 0 reads in file order and pass 1 in reverse, so each read follows a different
    // predecessor. Any state carried over between reads would then change a document.
    for (int way = 0; way < 2; ++way) {
      for (const std::size_t i : order) {
        SCOPED_TRACE(files[i].filename().string());
        auto doc = velmox_dgn::read(inputs[i], options);
        ASSERT_TRUE(doc) << doc.error().display();
        EXPECT_TRUE(*doc == alone[i]);
      }
      std::reverse(order.begin(), order.end());
    }
  }
}

TEST(V8Corpus, DamagedFilesReadOrFailCleanly) {
  Lcg rng{42};
  for (const auto& path : samples()) {
    SCOPED_TRACE(path.filename().string());
    const Bytes bytes = v8_test::read_file(path.string());
    // There are no expectations: a sample passes when none of its damaged copies crashes or hangs
    // the reader.
    for (int i = 0; i < 60; ++i) {
      Bytes copy = bytes;
      const std::size_t at = rng.next() % copy.size();
      // i % 3 cycles the damage: set the byte to 0xFF, set it to 0x00, or flip its top bit.
      copy[at] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : i % 3 == 1 ? 0x00 : copy[at] ^ 0x80);
      (void)velmox_dgn::read(copy, {});
    }
    // The cuts start at 0, an empty input, and step by 4093 bytes: a 10000-byte file gives
    // prefixes of 0, 4093 and 8186 bytes.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 4093) {
      const Bytes prefix(bytes.begin(), bytes.begin() + cut);
      (void)velmox_dgn::read(prefix, {});
    }
  }
}

TEST(V8Corpus, DamagedElementRecordsDecodeAndMap) {
  Lcg rng{7};
  const auto& enc = velmox_core::encoding::windows_1252();
  for (const auto& path : samples()) {
    SCOPED_TRACE(path.filename().string());
    const Bytes bytes = v8_test::read_file(path.string());
    velmox_dgn::v8::ReadBudget budget;
    // Reading the inflated structure once and damaging its records directly puts odd bytes past
    // the file-level checks, straight into element decoding and mapping.
    auto file = velmox_dgn::v8::read_with(bytes, budget, enc);
    ASSERT_TRUE(file) << file.error().display();
    for (int round = 0; round < 8; ++round) {
      auto copy = *file;
      auto damage = [&](std::vector<velmox_dgn::v8::Page>& pages) {
        for (auto& page : pages)
          for (auto& rec : page.records)
            for (int k = 0; k < 3; ++k)
              rec.bytes[rng.next() % rec.bytes.size()] = static_cast<std::uint8_t>(rng.next());
      };
      damage(copy.named_pages);
      for (auto& m : copy.models) {
        damage(m.graphic_pages);
        damage(m.control_pages);
      }
      velmox_core::ReadOptions options;
      options.keep_raw = round % 2 == 0;
      // A fresh budget each round, sized from the file, keeps what one round spends from limiting
      // the next.
      velmox_core::ModelBudget model(bytes.size(), velmox_dgn::kModelTimes);
      (void)velmox_dgn::v8::map_file(copy, options, enc, model);
    }
  }
}

}  // namespace
