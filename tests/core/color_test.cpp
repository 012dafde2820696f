/*
 * Tests colour resolution. The 256-entry palette is checked by sampled entries and a weighted
 * checksum. resolve_color turns an entity colour into RGB from an optional inherited block colour
 * and a layer lookup callback. resolved_color_in does the same during walk_with, where insert and
 * dimension colours, and the layer of an insert, pass down to the contents of their blocks.
 */
#include "core/color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/walker.h"
#include "walk_fixtures.h"

namespace {

using namespace walk_fixtures;
using velmox_core::ops::ACI_PALETTE;
using velmox_core::ops::Rgb;
using velmox_core::ops::WalkContext;

// The result of most fallbacks in these rules, and also what ACI 7 resolves to, though the palette
// entry for 7 is white.
const Rgb kBlack{0, 0, 0};

// Colours are compared as "r,g,b" strings, so a failure prints readable values.
std::string show(const Rgb& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Sampled entries: the plain ones, and those where a run of neighbours breaks its pattern, such as
// 139 and 149, which equal 129.
TEST(Palette, EntriesAsListed) {
  struct Row {
    int index;
    Rgb rgb;
  };
  // Pattern entries and the ones that break the pattern of their neighbours.
  const std::vector<Row> rows{
      {0, {0, 0, 0}},          {1, {255, 0, 0}},        {7, {255, 255, 255}},    {8, {128, 128, 128}},
      {9, {192, 192, 192}},    {10, {255, 0, 0}},       {19, {38, 19, 19}},      {109, {19, 88, 23}},
      {119, {19, 88, 28}},     {129, {19, 88, 88}},     {139, {19, 88, 88}},     {147, {38, 66, 126}},
      {149, {19, 88, 88}},     {157, {38, 57, 126}},    {159, {19, 28, 88}},     {167, {38, 47, 126}},
      {169, {19, 23, 88}},     {177, {38, 38, 126}},    {179, {19, 19, 88}},     {187, {47, 38, 126}},
      {189, {23, 19, 88}},     {197, {57, 38, 126}},    {199, {28, 19, 88}},     {207, {66, 38, 76}},
      {209, {88, 19, 88}},     {219, {88, 19, 88}},     {229, {88, 19, 88}},     {239, {88, 19, 28}},
      {249, {88, 19, 23}},     {250, {0, 0, 0}},        {251, {101, 101, 101}},  {252, {102, 102, 102}},
      {253, {153, 153, 153}},  {254, {204, 204, 204}},  {255, {255, 255, 255}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(show(ACI_PALETTE[row.index]), show(row.rgb));
  }
  // A checksum over all 256 entries catches a slip anywhere in the table.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    // Each entry is weighted by its index plus one, so two swapped entries also change the sum.
    sum += (i + 1) * (ACI_PALETTE[i].r * 65536u + ACI_PALETTE[i].g * 256u + ACI_PALETTE[i].b);
  }
  EXPECT_EQ(sum, 182093826915u);
}

// Adapts a list of layers to the lookup callback. The first layer with the name wins, and an
// unknown name yields nullptr.
Rgb resolve(const Color& c, std::optional<Rgb> block, const std::vector<Layer>& layers, std::string_view name) {
  return velmox_core::ops::resolve_color(c, block, name, [&](std::string_view n) -> const Color* {
    for (const Layer& l : layers) {
      if (l.name == n) return &l.color;
    }
    return nullptr;
  });
}

// The rules in the rows are as follows. RGB ignores the block colour. ACI 0 acts like by-block.
// By-block without a block colour is black. By-layer takes the layer colour, but a layer set to
// by-block, to ACI 0 or missing gives black, even when a block colour is present.
TEST(ResolveColor, Rules) {
  const std::vector<Layer> layers{layer("A", Color::aci(3)), layer("W", Color::aci(7)),
                                  layer("BB", Color::by_block()), layer("R", Color::rgb(9, 8, 7)),
                                  layer("Z", Color::aci(0))};
  const Rgb blue{0, 0, 255};
  struct Row {
    std::string name;
    Color color;
    std::optional<Rgb> block;
    std::string layer;
    Rgb want;
  };
  const std::vector<Row> rows{
      {"aci 1", Color::aci(1), {}, "A", {255, 0, 0}},
      {"aci 7 is black", Color::aci(7), blue, "A", kBlack},
      {"aci 8", Color::aci(8), {}, "A", {128, 128, 128}},
      {"aci 250", Color::aci(250), {}, "A", kBlack},
      {"aci 255", Color::aci(255), {}, "A", {255, 255, 255}},
      {"rgb as is", Color::rgb(1, 2, 3), blue, "A", {1, 2, 3}},
      {"by block at top level", Color::by_block(), {}, "A", kBlack},
      {"by block inside", Color::by_block(), blue, "A", blue},
      {"aci 0 like by block", Color::aci(0), blue, "A", blue},
      {"aci 0 at top level", Color::aci(0), {}, "A", kBlack},
      {"by layer aci 3", Color::by_layer(), {}, "A", {0, 255, 0}},
      {"by layer aci 7", Color::by_layer(), {}, "W", kBlack},
      {"by layer by block ignores block colour", Color::by_layer(), blue, "BB", kBlack},
      {"by layer aci 0", Color::by_layer(), blue, "Z", kBlack},
      {"by layer rgb", Color::by_layer(), {}, "R", {9, 8, 7}},
      {"missing layer", Color::by_layer(), blue, "nope", kBlack},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(show(resolve(row.color, row.block, layers, row.layer)), show(row.want));
  }
}

// The colours the visitor sees through resolved_color_in, in walk order.
std::vector<std::string> colours(const Document& doc) {
  // The walk covers model 0, so the result lists the colour of each visited entity in the order
  // visited, including entities inside expanded blocks.
  std::vector<std::string> out;
  velmox_core::model::walk_with(doc, 0, {1000000, 32, true}, [&](const Entity& e, const WalkContext& ctx) {
    out.push_back(show(velmox_core::model::resolved_color_in(e, ctx, doc)));
  });
  return out;
}

TEST(ResolveColor, DuringAWalk) {
  const std::vector<Layer> layers{layer("0", Color::aci(2)), layer("B", Color::aci(4))};
  Entity by_block = point(0);
  by_block.color = Color::by_block();

  struct Row {
    std::string name;
    Document doc;
    std::vector<std::string> want;
  };
  std::vector<Row> rows;
  // ACI 5 on the insert gives blue to the by-block point inside it.
  rows.push_back({"by block inside an insert of aci 5",
                  doc_with({insert("K", {}, std::nullopt, Color::aci(5))}, {block("K", {by_block})}, layers),
                  {"0,0,255"}});
  // The inner insert is by-block, so it takes red from the outer insert, and its by-block point
  // gets that red.
  rows.push_back({"by block insert inside an aci 1 insert passes red down",
                  doc_with({insert("Outer", {}, std::nullopt, Color::aci(1))},
                           {block("Outer", {insert("Inner", {}, std::nullopt, Color::by_block())}),
                            block("Inner", {by_block})},
                           layers),
                  {"255,0,0"}});
  rows.push_back({"by block insert at top level gives black",
                  doc_with({insert("K", {}, std::nullopt, Color::by_block())}, {block("K", {by_block})}, layers),
                  {"0,0,0"}});
  // A point on layer "0" inside the block takes the layer of the insert, B, whose ACI 4 is cyan,
  // not layer 0's yellow.
  rows.push_back({"layer 0 entity takes the insert's layer colour",
                  doc_with({insert("K", {}, "B")}, {block("K", {point(0, 0, 0, "0")})}, layers), {"0,255,255"}});
  rows.push_back({"layer 0 entity at top level", doc_with({point(0, 0, 0, "0")}, {}, layers), {"255,255,0"}});
  rows.push_back({"by layer insert passes its layer colour",
                  doc_with({insert("K", {}, "B")}, {block("K", {by_block})}, layers), {"0,255,255"}});
  // A dimension's block is walked like an insert, so the by-block point takes the dimension's RGB
  // 1,2,3.
  rows.push_back({"dimension hands down its colour",
                  [&] {
                    Dimension d;
                    d.block = "K";
                    return doc_with({entity(d, std::nullopt, Color::rgb(1, 2, 3))}, {block("K", {by_block})}, layers);
                  }(),
                  {"1,2,3"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(colours(row.doc), row.want);
  }
}

// With a default WalkContext, resolution falls back to the document's layers. Of the two layers
// named "A", the first (ACI 1, red) wins, and the unknown "X" gives black.
TEST(ResolveColor, WithoutLayerMapUsesTheDocumentLayers) {
  const Document doc = doc_with({}, {}, {layer("A", Color::aci(1)), layer("A", Color::aci(3))});
  WalkContext ctx;  // no layer-colour map
  EXPECT_EQ(show(velmox_core::model::resolved_color_in(point(0, 0, 0, "A"), ctx, doc)), "255,0,0");
  EXPECT_EQ(show(velmox_core::model::resolved_color_in(point(0, 0, 0, "X"), ctx, doc)), "0,0,0");
}

}  // namespace
