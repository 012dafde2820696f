// A read through `velmox_dwg::read` frames the entities it does not keep and
// decodes each once, as it is mapped (or, when no block takes it, after the
// blocks): the decode warnings must still come as a read that decodes every
// object in the loop gives them, in place among the loop's own warnings and
// under the same cap of 50 per code.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

// An LWPOLYLINE of `points` points on a line, each after the first kept
// from the one before (two bits a coordinate): its decoded list is 16 bytes
// a point, far more than its bytes.
LeanBytes lean_long_polyline(unsigned mode, std::uint32_t points) {
  return r2000_object(
      77,
      [mode, points](BitWriter& w) {
        lean_entity_start(w, mode);
        w.bs(0).bl(points).rd2(1, 2);
        for (std::uint32_t i = 1; i < points; ++i) w.bb(0).bb(0);
      },
      entity_handles);
}

// A block record named *Paper_Space without an entity list: the entities in
// paper space are its entities (before R2004), so they are mapped.
LeanBytes lean_paper_space() {
  return r2000_object(
      49,
      [](BitWriter& w) {
        w.bs(0).bl(0);
        w.tv("*Paper_Space").b(false).bs(0).b(false);
        w.b(false).b(false).b(false).b(false).b(true);
        w.bd3(0, 0, 0).tv("").rc(0).tv("").bl(0);
      },
      [](BitWriter& h) {
        for (int i = 0; i < 8; ++i) h.handle(5, 0);
      });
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
    if (c.paper_space) objects.push_back(lean_paper_space());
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

// Long block lists have their entities decoded on threads beside the
// mapping: the document, its warnings, the budget spent and the error of a
// spent budget must be those of the mapping alone, whether the entities are
// taken by the block (in paper space) or decoded after the blocks (in model
// space), and when long polylines spend the threads' own budget so that the
// mapping decodes the rest of their chunks itself.
TEST(DwgLeanWarnings, DecodedBesideAsDecodedByTheMapping) {
  struct Case {
    const char* name;
    unsigned (*mode)(std::size_t i);
    std::size_t long_every;  // a polyline of 40000 points every so many entities; 0: none
    bool spend;              // the budget runs out part-way through the mapping
  };
  const Case cases[] = {
      {"all mapped", [](std::size_t) { return 1u; }, 0, false},
      {"mapped and not, interleaved", [](std::size_t i) { return i % 7 == 3 ? 2u : 1u; }, 0, false},
      {"long polylines spend the threads' budget", [](std::size_t) { return 1u; }, 401, false},
      {"the budget runs out", [](std::size_t) { return 1u; }, 401, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeanObjects objects{lean_paper_space()};
    for (std::size_t i = 0; i < 9000; ++i) {
      const unsigned mode = c.mode(i);
      if (c.long_every != 0 && i % c.long_every == 5) {
        objects.push_back(lean_long_polyline(mode, 40000));
      } else {
        objects.push_back(i % 5 == 4 ? lean_steep_spline(mode) : i % 3 == 0 ? lean_broken_line(mode)
                                                                             : lean_long_polyline(mode, 3));
      }
    }
    const LeanBytes file = r2000_file(objects);
    velmox_core::ReadOptions options;
    struct Outcome {
      velmox_core::Result<velmox_core::model::Document> doc;
      std::uint64_t spent = 0;
    };
    // `left`: what the budget has left when the mapping starts, when given.
    auto map = [&](bool beside, std::optional<std::uint64_t> left) {
      velmox_core::ModelBudget budget(file.size(), velmox_dwg::kModelTimes);
      auto native = velmox_dwg::reader::read_file(file, options, false, &budget, /*lean=*/true);
      EXPECT_TRUE(native) << native.error().display();
      if (left) (void)budget.charge(budget.remaining() - *left);
      Outcome o{velmox_dwg::mapping::to_document(*native, options, &budget, nullptr, beside), 0};
      o.spent = budget.spent();
      return o;
    };
    std::optional<std::uint64_t> left;
    if (c.spend) {
      // Half of what the whole mapping charges beyond what it gives back.
      velmox_core::ModelBudget budget(file.size(), velmox_dwg::kModelTimes);
      auto native = velmox_dwg::reader::read_file(file, options, false, &budget, /*lean=*/true);
      ASSERT_TRUE(native);
      const std::uint64_t before = budget.spent();
      ASSERT_TRUE(velmox_dwg::mapping::to_document(*native, options, &budget, nullptr, false));
      left = (budget.spent() - before) / 2;
    }
    const Outcome alone = map(false, left);
    const Outcome beside = map(true, left);
    ASSERT_EQ(alone.doc.has_value(), !c.spend);
    ASSERT_EQ(beside.doc.has_value(), alone.doc.has_value());
    EXPECT_EQ(beside.spent, alone.spent);
    if (!alone.doc) {
      EXPECT_EQ(beside.doc.error(), alone.doc.error());
      continue;
    }
    EXPECT_TRUE(*beside.doc == *alone.doc);
    EXPECT_EQ(beside.doc->warnings, alone.doc->warnings);
    // Not vacuous: the entities and both kinds of decode warning are there.
    std::size_t entities = 0;
    for (const auto& model : alone.doc->models) entities += model.entities.size();
    EXPECT_GE(entities, 7000u);
    std::size_t errors = 0, clamped = 0;
    for (const auto& w : alone.doc->warnings) {
      errors += w.code == "dwg.decode_error" && w.object ? 1 : 0;
      clamped += w.code == "dwg.spline_degree_clamped" ? 1 : 0;
    }
    EXPECT_EQ(errors, 50u);
    EXPECT_GE(clamped, 14u);
  }
}

}  // namespace
