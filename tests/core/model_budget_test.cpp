// The model budget: its floor and multiple, what inflated bytes add, the
// error and that it stays; and what an entity is charged.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/model_budget.h"

namespace {

using velmox_core::ModelBudget;
namespace model = velmox_core::model;

constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;

TEST(ModelBudget, AllowsTheMultipleOfWhatIsReadAndAtLeast64MiB) {
  struct Row {
    std::uint64_t input;
    std::uint64_t times;
    std::uint64_t inflated;
    std::uint64_t limit;
  };
  const Row rows[] = {
      {0, 8, 0, kFloor},
      {1000, 8, 0, kFloor},
      {kFloor / 8, 8, 0, kFloor},
      {kFloor / 8 + 1, 8, 0, kFloor + 8},
      {10 << 20, 16, 0, std::uint64_t{160} << 20},
      {1 << 20, 16, 7 << 20, std::uint64_t{128} << 20},
      {UINT64_MAX / 2, 64, 0, UINT64_MAX},
      {UINT64_MAX, 1, UINT64_MAX, UINT64_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    ModelBudget b(row.input, row.times);
    b.add_source(row.inflated);
    EXPECT_EQ(b.limit(), row.limit);
  }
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
  poly.props.set("b", model::Value::list({model::Value::integer(1), model::Value::list({model::Value::null()})}));
  model::Attribute attr;
  attr.props.set("c", model::Value::boolean(true));
  poly.attributes.push_back(attr);
  EXPECT_EQ(velmox_core::entity_cost(poly), sizeof(model::Entity) + 3 * sizeof(model::Vertex) +
                                                 3 * sizeof(model::PropertyMap::Entry) + 3 * sizeof(model::Value) +
                                                 sizeof(model::Attribute) + sizeof(std::vector<model::Attribute>));

  model::Entity group;
  model::Group g;
  g.children.resize(5);
  group.kind = std::move(g);
  EXPECT_EQ(velmox_core::entity_cost(group), sizeof(model::Entity) + sizeof(model::Group));
}

}  // namespace
