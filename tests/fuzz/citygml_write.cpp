// Fuzz entry point: the CityGML write side on arbitrary bytes. The input is
// read both as CityGML XML and as the tree's JSON form; every tree that
// reads is written as XML, written as JSON and read back, imported at two
// levels of detail and run through both TKGM profiles. A crash, hang or
// leak is a finding, and so is a broken promise: a tree read from XML
// always writes back (same names on reading) and its JSON form reads back to
// the same JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gml/gml.h"
#include "gml/mapping.h"
#include "gml/tkgm.h"
#include "gml/xml/writer.h"

namespace {

void exercise(const velmox_gml::native::CityGmlDocument& tree, bool from_xml) {
  auto xml = velmox_gml::xml::serialize(tree, {});
  if (from_xml && !xml) std::abort();
  std::string json;
  tree.serialize(json);
  auto back = velmox_gml::read_native_json(json, {});
  if (from_xml && !back) std::abort();  // a tree read from XML nests at most as deep as the JSON budget allows
  if (back) {
    std::string again;
    back->serialize(again);
    if (again != json) std::abort();
  }
  (void)velmox_gml::mapping::to_document(tree, std::nullopt, {});
  (void)velmox_gml::mapping::to_document(tree, 2, {});
  (void)velmox_gml::tkgm::preflight(tree, velmox_gml::tkgm::TkgmProfile::CityModelTender, {});
  velmox_core::Limits few;
  few.max_objects = 5;
  (void)velmox_gml::tkgm::preflight(tree, velmox_gml::tkgm::TkgmProfile::DigitalBuildingRegistration, few);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  velmox_core::ReadOptions options;
  // A nesting depth the JSON form reads back whole (elements down to 40
  // levels below the root).
  options.limits.max_depth = 40;
  if (auto tree = velmox_gml::read_native(bytes, options)) exercise(*tree, true);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tree = velmox_gml::read_native_json(text, {})) exercise(*tree, false);
  return 0;
}
