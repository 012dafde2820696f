// Control tables from seed records: level renumbering and naming, the
// "Default" level, fonts, tag definitions and the level table header.
#include <gtest/gtest.h>

#include "dgn/v8/decode.h"
#include "dgn/writer/encode.h"
#include "dgn/writer/tables.h"
#include "seeds.h"

namespace {

namespace encode = velmox_dgn::writer::encode;
namespace model = velmox_core::model;
using velmox_dgn::writer::tables::Tables;
using Bytes = std::vector<std::uint8_t>;

// Seed level record of type 95, with the level ID at byte 32, 0xFFFFFFFF at 36, the flags at 40
// and the name in a text linkage.
Bytes level(std::uint32_t id, const std::string& name, std::uint64_t eid, std::uint32_t flags = 0) {
  return v8_test::El(95, 48, 1, eid).u32(32, id).u32(36, 0xFFFFFFFF).u32(40, flags).link(v8_test::text_linkage(1, name)).bytes();
}
// Seed font record of type 95. The font number is at byte 40, the name's byte length at 44, and
// the UTF-16 code units follow from byte 46, so the record grows by two bytes per character.
Bytes font(std::uint32_t number, const std::u16string& name, std::uint64_t eid) {
  v8_test::El e(95, 46 + 2 * name.size(), 2, eid);
  e.u32(40, number).u16(44, static_cast<std::uint16_t>(2 * name.size()));
  for (std::size_t i = 0; i < name.size(); ++i) e.u16(46 + 2 * i, name[i]);
  return e.bytes();
}
// Level table header of type 96, with the level count at byte 32.
Bytes level_header(std::uint32_t count, std::uint64_t eid) { return v8_test::El(96, 40, 1, eid).u32(32, count).bytes(); }

// "highest" is the largest element ID already in use, and records the tables make take IDs above
// it, as the 101 and 102 checked below show.
Tables make(const std::vector<Bytes>& seed, std::uint64_t highest = 100) {
  std::vector<velmox_dgn::v8::RawElement> raw;
  for (const auto& b : seed) {
    velmox_dgn::v8::RawElement r;
    r.bytes = b;
    raw.push_back(std::move(r));
  }
  auto t = Tables::make(raw, highest, velmox_core::encoding::windows_1252(), {});
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

// The record type is the little-endian 16-bit value in the first two bytes.
std::uint16_t type_of(const Bytes& r) { return static_cast<std::uint16_t>(r[0] | (r[1] << 8)); }

TEST(Tables, SeedLevelsAreRenumberedAndNamedUniquely) {
  // A and B share ID 5, and the name A appears twice. The first holder keeps 5, the later
  // duplicate ID moves to 12, and the later duplicate name gains its ID in brackets.
  auto t = make({level(5, "A", 1), level(5, "B", 2), level(9, "C", 3), level(11, "A", 4)});
  EXPECT_EQ(t.levels.at("A"), 5u);
  EXPECT_EQ(t.levels.at("B"), 12u);  // one above the highest seed level ID, 11
  EXPECT_EQ(t.levels.at("C"), 9u);
  EXPECT_EQ(t.levels.at("A (11)"), 11u);
  // The renumbering is also written into B's record at byte 32, not only into the name map.
  EXPECT_EQ(encode::get_u32(t.records[1], 32), 12u);
  EXPECT_EQ(t.last_level_id, 12u);
}

TEST(Tables, NewLevelsDefaultAndTheHeader) {
  // Only the first level table header is kept. Asking with no name then makes "Default" as the new
  // level 2, built from the seed level record.
  auto t = make({level_header(1, 7), level(1, "Seed", 8, 0xABCD), level_header(1, 9)});
  ASSERT_EQ(t.records.size(), 2u);  // the second level table header is dropped
  auto def = t.level(std::nullopt, 0);
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(*def, 2u);
  EXPECT_EQ(*t.level("Default", 0), 2u);
  // Names are matched exactly, so "default" becomes a separate new level, 3.
  EXPECT_EQ(*t.level("default", 0), 3u);  // letter case counts
  ASSERT_EQ(t.records.size(), 4u);
  const Bytes& made = t.records[2];
  EXPECT_EQ(encode::get_u32(made, 40), 0xABCDu);  // template bytes beyond 40 are kept
  // The new level takes element ID 101, the first ID above highest (100).
  EXPECT_EQ(encode::get_u64(made, 16), 101u);
  const auto decoded = velmox_dgn::v8::decode(made, velmox_core::encoding::windows_1252(), {});
  const auto* lv = std::get_if<velmox_dgn::element::Level>(&decoded.data);
  ASSERT_NE(lv, nullptr);
  EXPECT_EQ(lv->level.name, "Default");
  EXPECT_EQ(lv->level.id, 2u);
  auto records = std::move(t).finish(0);
  ASSERT_TRUE(records.has_value());
  // finish puts the header first with its count raised to 3: the seed level plus the two new ones.
  EXPECT_EQ(type_of(records->front()), 96);
  EXPECT_EQ(encode::get_u32(records->front(), 32), 3u);
}

TEST(Tables, WithoutAHeaderOneIsMadeFirst) {
  auto t = make({});
  // With no seed levels no ID is taken, so numbering starts at 1.
  EXPECT_EQ(*t.level("X", 0), 1u);  // the first new level of an empty seed is 1
  auto records = std::move(t).finish(0);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(type_of(records->front()), 96);
  // The new level took 101, so the header made at finish gets 102.
  EXPECT_EQ(encode::get_u64(records->front(), 16), 102u);  // above every ID handed out
  // With nothing asked and no seed records, finish returns no records, so no header is made.
  EXPECT_TRUE(std::move(make({})).finish(0)->empty());
}

TEST(Tables, Fonts) {
  // Font 3 comes from the seed, and font 7 is known only through model_fonts.
  auto t = make({font(3, u"Arial", 1)});
  t.model_fonts.insert(7);
  auto props = [](std::optional<model::Value> v) {
    model::PropertyMap p;
    if (v) p.set("dgn.font_number", *v);
    return p;
  };
  struct Case {
    std::optional<model::Value> number;
    std::optional<std::string> name;
    std::optional<std::uint32_t> font;
    const char* error;
  };
  // A style name resolves as an exact seed font name or as DGN_FONT_ with a known number that fits
  // 32 bits; a leading plus sign is allowed. Number 0 is accepted with no font 0 in the seed. A
  // number and a name given together must name the same font. With neither, the result is 0.
  const Case cases[] = {
      {std::nullopt, "Arial", 3, nullptr},
      {std::nullopt, "DGN_FONT_+7", 7, nullptr},
      {std::nullopt, "DGN_FONT_3", 3, nullptr},
      {std::nullopt, "DGN_FONT_", std::nullopt, "text font style is absent from seed"},
      {std::nullopt, "DGN_FONT_-1", std::nullopt, "text font style is absent from seed"},
      {std::nullopt, "DGN_FONT_1a", std::nullopt, "text font style is absent from seed"},
      {std::nullopt, "DGN_FONT_4294967296", std::nullopt, "text font style is absent from seed"},
      {std::nullopt, "Times", std::nullopt, "text font style is absent from seed"},
      {model::Value::integer(0), std::nullopt, 0, nullptr},
      {model::Value::integer(8), std::nullopt, std::nullopt, "text font number is absent from seed"},
      {model::Value::integer(7), "Arial", std::nullopt, "DGN font number and style name disagree"},
      {model::Value::real(1), std::nullopt, std::nullopt, "DGN font number must be an integer"},
      {model::Value::integer(-1), std::nullopt, std::nullopt, "invalid DGN font number"},
      {std::nullopt, std::nullopt, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("-"));
    auto f = t.font(props(c.number), c.name);
    if (c.error) {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(f.error().text(), c.error);
    } else {
      ASSERT_TRUE(f.has_value()) << f.error().display();
      EXPECT_EQ(*f, *c.font);
    }
  }
}

TEST(Tables, TagDefinitionsOfANewSet) {
  auto t = make({level(1, "L", 1)});
  auto attr = [](std::string tag, model::Value v, std::optional<std::string> set) {
    model::Attribute a;
    a.tag = std::move(tag);
    a.value = std::move(v);
    a.set = std::move(set);
    return a;
  };
  // Tags of set S get IDs in first-use order, 1 then 2, and a repeated tag name returns its
  // existing ID in the same set.
  auto a = t.tag(attr("first", model::Value::text("x"), "S"));
  auto b = t.tag(attr("second", model::Value::integer(3), "S"));
  auto c = t.tag(attr("first", model::Value::text("y"), "S"));
  auto u = t.tag(attr("free", model::Value::real(1.5), std::nullopt));
  ASSERT_TRUE(a && b && c && u);
  EXPECT_EQ(a->tag_id, 1);
  EXPECT_EQ(b->tag_id, 2);
  EXPECT_EQ(c->tag_id, 1);
  EXPECT_EQ(a->set_id, c->set_id);
  // The value type follows the value: text is 1, integer 3 and real 4.
  EXPECT_EQ((std::array{a->value_type, b->value_type, u->value_type}), (std::array<std::uint16_t, 3>{1, 3, 4}));
  // A known tag cannot change type, and a boolean value maps to no tag type.
  EXPECT_EQ(t.tag(attr("first", model::Value::integer(1), "S")).error().text(), "DGN tag definition type mismatch");
  EXPECT_EQ(t.tag(attr("b", model::Value::boolean(true), "S")).error().text(), "DGN tag value type");
  auto records = std::move(t).finish(0);
  ASSERT_TRUE(records.has_value());
  // Header first, the seed level, then the unnamed set and "S".
  ASSERT_EQ(records->size(), 4u);
  const auto& unnamed = (*records)[2];
  // The word count at byte 8 times two equals the record size, so the unnamed set carries nothing
  // after its fixed part.
  EXPECT_EQ(2 * encode::get_u32(unnamed, 8), unnamed.size());  // no linkage
  const auto decoded = velmox_dgn::v8::decode((*records)[3], velmox_core::encoding::windows_1252(), {});
  const auto* set = std::get_if<velmox_dgn::element::TagSet>(&decoded.data);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->set.name, "S");
  ASSERT_EQ(set->set.defs.size(), 2u);
  EXPECT_EQ(set->set.defs[0].name, "first");
  EXPECT_EQ(set->set.defs[1].id, 2);
  EXPECT_EQ(set->set.defs[1].value_type, 3);
  // The set's element ID at byte 16 is the set_id that tag handed back.
  EXPECT_EQ(encode::get_u64((*records)[3], 16), a->set_id);
}

}  // namespace
