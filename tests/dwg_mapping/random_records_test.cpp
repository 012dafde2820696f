// Seeded random native records: cross-linked owners, chains, child lists and
// block tables that point anywhere. The mapping ends with a document in which
// no entity is placed twice (run under the sanitizers, it also shows that no
// walk reads out of bounds).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "native_fixtures.h"

namespace dwg_test {
namespace {

// Builds a native file of 400 objects at handles 0x10 to 0x19F, each of a kind drawn at random.
// Every handle field comes from handle(), so it may name an existing object, a handle past the
// last object, or 0. All draws come from one mt19937, so a seed always rebuilds the same drawing.
class RandomDrawing {
 public:
  explicit RandomDrawing(std::uint32_t seed) : rng_(seed) {}

  native::DwgFile build(std::uint8_t version) {
    Drawing d(version);
    std::vector<std::uint64_t> records;
    for (std::uint64_t h = 0x10; h < 0x10 + kObjects; ++h) {
      // Values 8 to 11 fall to the default, so LINEs make up about a third of the objects, and
      // each listed kind about a twelfth.
      switch (pick(12)) {
        case 0: {
          // A third of the records get an empty name and the rest "*U". The anonymous flag is
          // drawn on its own, so name and flag can disagree.
          auto& rec = d.record(h, pick(3) == 0 ? "" : "*U");
          rec.anonymous = pick(2) == 0;
          rec.owned = handles(pick(8));
          if (pick(2) == 0) rec.first_entity = handle();
          if (pick(2) == 0) rec.last_entity = handle();
          if (pick(3) == 0) rec.block_entity = handle();
          if (pick(3) == 0) rec.layout = handle();
          records.push_back(h);
          break;
        }
        case 1: {
          native::Polyline pl;
          pl.kind = static_cast<native::PolylineKind>(pick(4));
          pl.vertex_handles = handles(pick(6));
          pl.handle_range = pick(2) == 0;
          pl.m_count = static_cast<std::uint16_t>(pick(5));
          pl.n_count = static_cast<std::uint16_t>(pick(5));
          pl.flags = static_cast<std::uint16_t>(pick(0x100));
          // Type code 15 or 16 is chosen independently of the "POLYLINE_2D" name passed in.
          link(d.entity(h, static_cast<std::uint16_t>(15 + pick(2)), "POLYLINE_2D", pl, handle()));
          break;
        }
        case 2: {
          native::InsertData ins;
          ins.block = handle();
          ins.attribs = handles(pick(4));
          ins.attrib_range = pick(2) == 0;
          link(d.entity(h, 7, "INSERT", ins, handle()));
          break;
        }
        case 3: {
          native::entities::PolylineVertex v;
          v.flags = static_cast<std::uint8_t>(pick(0x20));
          link(d.entity(h, static_cast<std::uint16_t>(10 + pick(4)), "VERTEX", v, handle()));
          break;
        }
        case 4:
          // pick(9) - 4 is unsigned and wraps below 4, but the cast to int16_t brings it back into
          // -4 to 4; for example pick 1 gives -3.
          link(d.entity(h, 14, "VERTEX_PFACE_FACE",
                        native::PfaceFace{{static_cast<std::int16_t>(pick(9) - 4), static_cast<std::int16_t>(pick(9) - 4),
                                           static_cast<std::int16_t>(pick(9) - 4), 0}},
                        handle()));
          break;
        case 5: {
          native::Attrib a;
          a.tag = "T";
          link(d.entity(h, 2, "ATTRIB", a, handle()));
          break;
        }
        case 6:
          link(d.entity(h, 6, "SEQEND", native::SeqEnd{}, handle()));
          break;
        case 7: {
          native::Control c;
          c.entries = handles(pick(10));
          // A control object is not an entity, so link() is not applied to it.
          d.object(h, 48, "BLOCK_CONTROL", c);
          break;
        }
        default:
          link(d.line(h, handle()));
          break;
      }
    }
    // The header names are random too, so model space, paper space and the block control can each
    // be any object, a missing handle or 0.
    d.file().header.handles["BLOCK_CONTROL_OBJECT"] = handle();
    d.file().header.handles["BLOCK_RECORD_MODEL_SPACE"] = handle();
    d.file().header.handles["BLOCK_RECORD_PAPER_SPACE"] = handle();
    return d.file();
  }

 private:
  static constexpr std::uint64_t kObjects = 400;

  // Uniform in [0, n-1]; every caller passes n of at least 1.
  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  // Mostly existing handles, some missing ones, now and then 0.
  std::uint64_t handle() { return pick(20) == 0 ? 0 : 0x10 + pick(kObjects + 40); }
  std::vector<std::uint64_t> handles(std::uint64_t n) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(handle());
    return out;
  }
  // Dereferences common.entity, which Drawing::entity sets, so only objects made through entity()
  // or line() are passed here. The entity mode is 0 three times in four, nolinks is set a third of
  // the time, and next_entity is set three times in four.
  void link(native::DwgObject& o) {
    auto& e = *o.common.entity;
    e.entity_mode = static_cast<std::uint8_t>(pick(4) == 0 ? pick(4) : 0);
    e.nolinks = pick(3) == 0;
    if (pick(4) != 0) e.next_entity = handle();
  }

  std::mt19937 rng_;
};

// An entity without an id counts as 0, so two id-less entities would also show up as a repeat.
void collect(const std::vector<model::Entity>& entities, std::multiset<std::uint64_t>& ids) {
  for (const auto& e : entities) ids.insert(e.id.value_or(0));
}

TEST(DwgRandomRecords, MappingEndsAndPlacesEveryEntityOnce) {
  std::uint64_t placed = 0, warned = 0;
  // 200 seeds with two versions each give 400 drawings. The trace seed * 10 + version makes, for
  // example, seed 7 at AC1018 read as 73.
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    for (const std::uint8_t version : {kAC1015, kAC1018}) {
      SCOPED_TRACE(seed * 10 + version);
      const auto file = RandomDrawing(seed).build(version);
      auto doc = map(file);
      ASSERT_TRUE(doc) << doc.error().display();
      std::multiset<std::uint64_t> ids;
      for (const auto& m : doc->models) collect(m.entities, ids);
      for (const auto& b : doc->blocks) collect(b.entities, ids);
      // Counts over models and blocks together, so an entity placed both in a model and in a block
      // fails here as well.
      for (const auto id : ids) ASSERT_EQ(ids.count(id), 1u) << std::hex << id;
      placed += ids.size();
      warned += doc->warnings.size();
    }
  }
  // The drawings are not degenerate: entities get placed, and mismatches,
  // duplicates and missing handles get reported.
  EXPECT_GT(placed, 1000u);
  EXPECT_GT(warned, 1000u);
}

}  // namespace
}  // namespace dwg_test
