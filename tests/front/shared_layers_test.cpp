// Every reader gives the entities of one layer one shared name: a drawing
// holds one layer string per layer, not one per entity.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonform/document.h"
#include "core/jsonform/writer.h"
#include "core/options.h"
#include "front/front.h"
#include "tests/file_bytes.h"

namespace {

namespace sl_m = velmox_core::model;

struct LayerSharing {
  std::size_t entities = 0;     ///< entities with a layer, group children included
  std::size_t names = 0;        ///< distinct layer texts among them
  std::size_t unshared = 0;     ///< entities whose layer is not the first block of its text
};

// Walks every entity of the models and blocks (children of groups too,
// without recursion) and checks each layer against the first block seen
// for its text.
LayerSharing layer_sharing(const sl_m::Document& doc) {
  LayerSharing out;
  std::map<std::string, const sl_m::SharedName*, std::less<>> first;
  std::vector<const sl_m::Entity*> todo;
  for (const auto& m : doc.models)
    for (const auto& e : m.entities) todo.push_back(&e);
  for (const auto& b : doc.blocks)
    for (const auto& e : b.entities) todo.push_back(&e);
  while (!todo.empty()) {
    const sl_m::Entity& e = *todo.back();
    todo.pop_back();
    if (const auto* g = e.kind.get_if<sl_m::Group>()) {
      for (const auto& c : g->children) todo.push_back(&c);
    }
    if (!e.layer) continue;
    ++out.entities;
    const auto [it, added] = first.try_emplace(std::string(*e.layer), &e.layer);
    if (!added && !e.layer.shares_with(*it->second)) ++out.unshared;
  }
  out.names = first.size();
  return out;
}

// Files with many entities on few layers, one or two per reader.
TEST(SharedLayers, EachReaderMakesOneNamePerLayer) {
  const char* files[] = {
      "dxf/ascii/AC1014/libredwg_example_r14.dxf",
      "dxf/ascii/AC1015/libredwg_sample_2000.dxf",
      "dwg/AC1015/libredwg_example_2000.dwg",
      "dwg/AC1012/libredwg_example_r13.dwg",
      "dgn/v7/gdal_smalltest.dgn",
      "dgn/v7/tika_testDGN7.dgn",
      "dgn/v8/msp_Complex_Element_Sample_dataset.dgn",
      "dgn/v8/gdal_test_dgnv8.dgn",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::filesystem::path path = std::filesystem::path(VELMOX_TESTDATA_DIR) / file;
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "sample corpus missing: " << path;
    const auto bytes = velmox_test::file_bytes(path);
    auto doc = velmox::read_with(bytes, velmox_core::ReadOptions{});
    ASSERT_TRUE(doc) << doc.error().display();
    const LayerSharing read = layer_sharing(*doc);
    // The premise: several entities per layer, so sharing shows.
    ASSERT_GT(read.entities, read.names);
    EXPECT_EQ(read.unshared, 0u) << read.entities << " entities on " << read.names << " layers";

    // The document form read back shares the same way.
    auto back = velmox_core::export_::document_from_json(velmox_core::json::to_json_text(*doc), {});
    ASSERT_TRUE(back) << back.error().display();
    const LayerSharing again = layer_sharing(*back);
    EXPECT_EQ(again.entities, read.entities);
    EXPECT_EQ(again.names, read.names);
    EXPECT_EQ(again.unshared, 0u);
  }
}

}  // namespace
