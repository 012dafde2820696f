// Fuzz entry point: the CityGML write side on arbitrary bytes. The input is
// read both as CityGML XML and as the tree's JSON form; every tree that
// reads is written as XML, written as JSON and read back, imported at two
// levels of detail and run through both TKGM profiles. A crash, hang or
// leak is a finding, and so is a broken promise: a tree read from XML
// always writes back (same names on reading) and its JSON form reads back to
// the same JSON text; validated writing, which runs the checks beside the
// writer, gives the outcome and bytes of validating first; the geometry
// checks gathered from the tree agree with those over the walk list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gml/geometry.h"
#include "gml/gml.h"
#include "gml/mapping.h"
#include "gml/tkgm.h"
#include "gml/xml/writer.h"

namespace {

// The room asked for once, not zeroed: the writer writes all of it.
class Room final : public velmox_gml::xml::Destination {
 public:
  std::uint8_t* room(std::size_t n) override {
    bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    size_ = n;
    return bytes_.get();
  }
  // The same bytes as `other`, compared with one memcmp (a vector's own
  // comparison runs byte by byte, each byte instrumented, in the fuzz build).
  bool holds(const std::vector<std::uint8_t>& other) const {
    return size_ == other.size() && (size_ == 0 || std::memcmp(bytes_.get(), other.data(), size_) == 0);
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

void validated_writing(const velmox_gml::native::CityGmlDocument& tree) {
  velmox_gml::validate::ValidationOptions options;
  options.max_geometry_work = 5000;
  options.limits.max_input_bytes = 1 << 20;
  Room room;
  const auto together = velmox_gml::xml::validated_serialize_into(tree, options, room);
  velmox_core::Status first = {};
  std::vector<std::uint8_t> written;
  if (auto report = velmox_gml::validate::validate(tree, options); !report) {
    first = std::unexpected(std::move(report).error());
  } else {
    velmox_core::ReadOptions read;
    read.limits = options.limits;
    auto out = velmox_gml::xml::serialize(tree, read, velmox_gml::validate::Strings::Walked);
    if (out) {
      written = std::move(*out);
    } else {
      first = std::unexpected(std::move(out).error());
    }
  }
  if (together != first || (together && !room.holds(written))) std::abort();
  if (auto walk = velmox_gml::validate::elements(tree.root, options.limits)) {
    if (velmox_gml::geometry::inspect(*walk, options) != velmox_gml::geometry::inspect_tree(tree.root, options)) {
      std::abort();
    }
  }
}

void exercise(const velmox_gml::native::CityGmlDocument& tree, bool from_xml) {
  auto xml = velmox_gml::xml::serialize(tree, {});
  if (from_xml && !xml) std::abort();
  validated_writing(tree);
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
