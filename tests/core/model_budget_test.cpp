// The model budget: its floor and multiple, bytes held and released, the
// inflation check, the error and that it stays; and what an entity is charged.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/model_budget.h"

namespace {

using velmox_core::ModelBudget;
namespace model = velmox_core::model;

constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;

TEST(ModelBudget, AllowsTheMultipleOfTheInputAndAtLeast64MiB) {
  struct Row {
    std::uint64_t input;
    std::uint64_t times;
    std::uint64_t limit;
  };
  const Row rows[] = {
      {0, 8, kFloor},
      {1000, 8, kFloor},
      {kFloor / 8, 8, kFloor},
      {kFloor / 8 + 1, 8, kFloor + 8},
      {10 << 20, 16, std::uint64_t{160} << 20},
      {UINT64_MAX / 2, 64, UINT64_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(ModelBudget(row.input, row.times).limit(), row.limit);
  }
}

// Inflated bytes are held, not read: they take from the budget while held
// and never raise it, however far a crafted page claims to inflate.
TEST(ModelBudget, HeldBytesTakeFromTheBudgetUntilReleased) {
  ModelBudget b(1 << 20, 8);
  for (int page = 0; page < 1000; ++page) {
    ASSERT_TRUE(b.charge(16 << 20)) << page;
    b.release(16 << 20);
  }
  EXPECT_EQ(b.spent(), 0u);
  ASSERT_TRUE(b.charge(kFloor - 10));
  EXPECT_FALSE(b.charge(11));
  // Once refused, releasing does not make the read go on.
  b.release(kFloor);
  EXPECT_FALSE(b.charge(1));
  // Releasing more than was charged stops at zero.
  ModelBudget c(1000, 8);
  c.release(5);
  EXPECT_EQ(c.spent(), 0u);
}

TEST(ModelBudget, InflationPassesUpToItsRatioAndTheSmallAllowance) {
  struct Row {
    std::uint64_t packed, unpacked, ratio;
    bool ok;
  };
  const Row rows[] = {
      {10, 64 * 1024, 4, true},  // small pages of zeros
      {10, 64 * 1024 + 1, 4, false},
      {1000, 200000, 200, true},
      {1000, 200001, 200, false},
      {0, 1 << 20, 1000, false},
      {UINT64_MAX, UINT64_MAX, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.unpacked);
    const auto s = velmox_core::check_inflation("page 3", row.packed, row.unpacked, row.ratio);
    EXPECT_EQ(s.has_value(), row.ok);
  }
  EXPECT_EQ(velmox_core::check_inflation("page 3", 1000, 300000, 200).error().display(),
            "limit exceeded: page 3 inflates 1000 bytes to 300000, more than 200 times");
}

TEST(ModelBudget, RefusesWhatPassesTheLimitAndEveryChargeAfter) {
  ModelBudget b(1000, 8);
  ASSERT_TRUE(b.charge(kFloor - 1));
  ASSERT_TRUE(b.charge(1));
  EXPECT_EQ(b.remaining(), 0u);
  const auto over = b.charge(1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "limit exceeded: more objects than 1000 bytes of input can hold");
  EXPECT_FALSE(b.charge(0));
  // Charges saturate rather than wrap.
  ModelBudget wrap(1000, 8);
  EXPECT_FALSE(wrap.charge(UINT64_MAX));
  EXPECT_FALSE(wrap.charge(UINT64_MAX));
  EXPECT_EQ(wrap.spent(), UINT64_MAX);
}

// An integer beyond what a value holds in place takes a heap block of its
// own, charged as a text's box is: at the top level and inside lists.
TEST(ModelBudget, PropertyCostChargesTheBlockOfEveryWideInteger) {
  constexpr std::int64_t kEdge = std::int64_t{1} << 47;
  constexpr std::uint64_t kEntry = sizeof(model::PropertyMap::Entry);
  constexpr std::uint64_t kItem = sizeof(model::Value);
  constexpr std::uint64_t kList = sizeof(model::ValueList);
  constexpr std::uint64_t kWide = sizeof(std::int64_t);
  struct Row {
    const char* name;
    model::Value value;
    std::uint64_t cost;
  };
  const Row rows[] = {
      {"in place, top", model::Value::integer(kEdge - 1), kEntry},
      {"in place, bottom", model::Value::integer(-kEdge), kEntry},
      {"past the top", model::Value::integer(kEdge), kEntry + kWide},
      {"past the bottom", model::Value::integer(-kEdge - 1), kEntry + kWide},
      {"largest", model::Value::integer(INT64_MAX), kEntry + kWide},
      {"smallest", model::Value::integer(INT64_MIN), kEntry + kWide},
      {"a real as wide", model::Value::real(static_cast<double>(INT64_MAX)), kEntry},
      {"in a list", model::Value::list({model::Value::integer(1), model::Value::integer(INT64_MIN)}),
       kEntry + kList + 2 * kItem + kWide},
      {"nested", model::Value::list({model::Value::list({model::Value::integer(kEdge), model::Value::integer(kEdge)})}),
       kEntry + 2 * kList + 3 * kItem + 2 * kWide},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    model::PropertyMap props;
    props.set("k", row.value);
    EXPECT_EQ(velmox_core::property_cost(props), row.cost);
  }
}

TEST(ModelBudget, EntityCostCountsItsOwnPartsButNotAGroupsChildren) {
  model::Entity line;
  line.kind = model::Line{};
  EXPECT_EQ(velmox_core::entity_cost(line), sizeof(model::Entity));
  line.linetype = "DASHED";  // held out of line
  EXPECT_EQ(velmox_core::entity_cost(line), sizeof(model::Entity) + sizeof(std::string));

  model::Entity poly;
  model::Polyline p;
  p.vertices.resize(3);
  poly.kind = std::move(p);
  poly.props.set("a", model::Value::integer(1));
  // Texts, lists and byte strings are held in a box of their own.
  poly.props.set("b", model::Value::list({model::Value::integer(1), model::Value::list({model::Value::text("a text in a box")})}));
  poly.props.set("d", model::Value::bytes({1, 2}));
  model::Attribute attr;
  attr.props.set("c", model::Value::boolean(true));
  poly.attributes.push_back(attr);
  // Bare vertices are a position each.
  EXPECT_EQ(velmox_core::entity_cost(poly), sizeof(model::Entity) + 3 * 24 +
                                                 4 * sizeof(model::PropertyMap::Entry) + 3 * sizeof(model::Value) +
                                                 2 * sizeof(model::ValueList) + sizeof(std::string) +
                                                 sizeof(model::Bytes) + sizeof(model::Attribute) +
                                                 sizeof(std::vector<model::Attribute>));

  // One bulge gives every vertex of the list its bulge and widths, held in a
  // box of their own; the same for a hatch's polyline edge.
  const std::uint64_t bare = velmox_core::entity_cost(poly);
  poly.kind.get<model::Polyline>().vertices.set_bulge(2, 0.5);
  EXPECT_EQ(velmox_core::entity_cost(poly), bare + 3 * 24 + sizeof(std::vector<model::VertexList::Extra>));

  model::Entity hatch;
  model::Hatch h;
  model::PolylineEdge edge;
  edge.vertices.resize(4);
  h.loops.push_back({{model::HatchEdge{edge}}, true});
  edge.vertices.set_widths(0, 1.0, 0.0);
  h.loops.push_back({{model::HatchEdge{edge}}, false});
  hatch.kind = std::move(h);
  EXPECT_EQ(velmox_core::entity_cost(hatch),
            sizeof(model::Entity) + sizeof(model::Hatch) + 2 * (sizeof(model::HatchLoop) + sizeof(model::HatchEdge)) +
                4 * 24 + 4 * 48 + sizeof(std::vector<model::VertexList::Extra>));

  model::Entity group;
  model::Group g;
  g.children.resize(5);
  group.kind = std::move(g);
  EXPECT_EQ(velmox_core::entity_cost(group), sizeof(model::Entity) + sizeof(model::Group));
}

}  // namespace
