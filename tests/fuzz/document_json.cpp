// Fuzz entry point: documents read from their JSON form, the road of
// `Document.from_json`, with the default limits and with tight ones. A text
// that reads must survive a round trip: its document written as JSON and
// read again gives the same JSON text, or the reader or writer lost data.
// Its first entities must also survive the value-tree road that the CityGML
// export takes (written into a tree, read back, same compact text).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/tree_writer.h"
#include "core/jsonform/document.h"
#include "core/jsonform/entities.h"
#include "core/jsonform/writer.h"
#include "front/front.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_document_json: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using velmox_core::export_::document_from_json;

  velmox_core::Limits tight;
  tight.max_objects = 200;
  tight.max_depth = 3;
  tight.max_string_bytes = 256;
  tight.max_vertices = 16;
  tight.max_total_vertices = 64;
  (void)document_from_json(text, tight);

  auto doc = document_from_json(text, velmox_core::Limits{});
  if (!doc) return 0;
  auto first = velmox::to_json(*doc, false);
  if (!first) fail("to_json failed", first.error().display());
  auto again = document_from_json(*first, velmox_core::Limits{});
  if (!again) fail("written JSON does not read back", again.error().display());
  auto second = velmox::to_json(*again, false);
  if (!second) fail("to_json failed", second.error().display());
  if (*first != *second) fail("JSON round trip changed the document", *first + "\n" + *second);

  namespace json = velmox_core::json;
  constexpr std::size_t kEntities = 16;
  for (const auto& model : doc->models) {
    for (std::size_t i = 0; i < model.entities.size() && i < kEntities; ++i) {
      const auto& entity = model.entities[i];
      auto tree = json::to_tree(entity);
      if (!tree) fail("to_tree failed", tree.error().display());
      auto back = json::read_as<velmox_core::model::Entity>(json::TreeSource{&*tree});
      const std::string text = json::to_json_text(entity);
      if (!back) fail("entity tree does not read back", back.error().display() + "\n" + text);
      if (json::to_json_text(*back) != text) fail("entity tree road changed the entity", text);
    }
  }
  return 0;
}
