// A read through `velmox_dwg::read` frames the entities it does not keep and
// decodes each once, as it is mapped (or, when no block takes it, after the
// blocks): the decode warnings must still come as a read that decodes every
// object in the loop gives them, in place among the loop's own warnings and
// under the same cap of 50 per code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/model_budget.h"
#include "dwg/mapping.h"
#include "dwg/read_file.h"
#include "dwg/reader.h"
#include "tests/dwg/bit_writer.h"
#include "tests/dwg/object_files.h"

namespace {

using velmox_dwg::testing::BitWriter;
using velmox_dwg::testing::entity_handles;
using velmox_dwg::testing::r2000_file;
using velmox_dwg::testing::r2000_object;
using LeanBytes = std::vector<std::uint8_t>;
using LeanObjects = std::vector<LeanBytes>;

// The common data of `entity_start` with entity mode `mode` (1 paper space,
// 2 model space).
void lean_entity_start(BitWriter& w, unsigned mode) {
  w.bs(0);
  w.b(false).bb(mode).bl(0).b(true);
  w.bs(256).bd(1.0).bb(0).bb(0).bs(0).rc(0);
}

// A LINE whose data ends after its first field: its decode fails.
LeanBytes lean_broken_line(unsigned mode) {
  return r2000_object(
      19, [mode](BitWriter& w) { lean_entity_start(w, mode); w.b(false).rd(0); }, entity_handles);
}

// A SPLINE of degree 30 and no points: it decodes, with a clamping warning.
LeanBytes lean_steep_spline(unsigned mode) {
  return r2000_object(
      36,
      [mode](BitWriter& w) {
        lean_entity_start(w, mode);
        w.bl(1).bl(30).b(false).b(false).b(false).bd(0).bd(0);
        w.bl(0).bl(0).b(false);
      },
      entity_handles);
}

std::vector<velmox_core::model::Warning> lean_warnings_of(const LeanBytes& file, bool lean) {
  velmox_core::ReadOptions options;
  if (lean) {
    auto doc = velmox_dwg::read(file, options);
    EXPECT_TRUE(doc) << doc.error().display();
    return doc ? doc->warnings : std::vector<velmox_core::model::Warning>{};
  }
  velmox_core::ModelBudget budget(file.size(), velmox_dwg::kModelTimes);
  auto native = velmox_dwg::reader::read_file(file, options, false, &budget, false);
  EXPECT_TRUE(native) << native.error().display();
  if (!native) return {};
  auto doc = velmox_dwg::mapping::to_document(*native, options, &budget);
  EXPECT_TRUE(doc) << doc.error().display();
  return doc ? doc->warnings : std::vector<velmox_core::model::Warning>{};
}

struct LeanCase {
  const char* name;
  bool paper_space;  // a block record takes the paper-space entities
  // Entity mode of entity i: which are mapped, and which only decoded after
  // the blocks, and in which order their warnings arrive.
  unsigned (*mode)(std::size_t i);
  std::size_t entities;
};

TEST(DwgLeanWarnings, DecodeWarningsKeepTheirPlaceAndCap) {
  const LeanCase cases[] = {
      {"no block takes them", false, [](std::size_t) { return 1u; }, 70},
      {"all mapped", true, [](std::size_t) { return 1u; }, 70},
      {"mapped and not, interleaved", true, [](std::size_t i) { return i % 3 == 0 ? 2u : 1u; }, 90},
      {"the first ones not mapped", true, [](std::size_t i) { return i < 40 ? 2u : 1u; }, 90},
  };
  for (const LeanCase& c : cases) {
    SCOPED_TRACE(c.name);
    LeanObjects objects;
    if (c.paper_space) objects.push_back(velmox_dwg::testing::paper_space_record());
    for (std::size_t i = 0; i < c.entities; ++i) {
      objects.push_back(i % 5 == 4 ? lean_steep_spline(c.mode(i)) : lean_broken_line(c.mode(i)));
    }
    const LeanBytes file = r2000_file(objects);
    const auto full = lean_warnings_of(file, false);
    const auto lean = lean_warnings_of(file, true);
    EXPECT_EQ(lean, full);
    // Not vacuous: both kinds of decode warning are there, capped.
    std::size_t errors = 0, clamped = 0;
    bool summary = false;
    for (const auto& w : lean) {
      errors += w.code == "dwg.decode_error" && w.object ? 1 : 0;
      clamped += w.code == "dwg.spline_degree_clamped" ? 1 : 0;
      summary = summary || w.message.ends_with("more dwg.decode_error warnings suppressed");
    }
    EXPECT_EQ(errors, 50u);
    EXPECT_GE(clamped, 14u);
    EXPECT_TRUE(summary);
  }
}

}  // namespace
