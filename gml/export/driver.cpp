// The export driver: every top-level entity of every model becomes one
// gen:GenericCityObject carrying the entity's layer, handle and attributes as
// typed generic attributes, its JSON form and properties as metadata, and
// its geometry where the entity kind has a mapping.
#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/export.h"
#include "core/memory.h"
#include "core/parallel.h"
#include "core/json/record.h"
#include "core/json/tree_writer.h"
#include "core/json/writer.h"
#include "core/jsonform/writer.h"
#include "core/jsonform/entities.h"
#include "gml/export.h"
#include "gml/export/builders.h"
#include "gml/gml.h"
#include "gml/import/values.h"
#include "gml/validate.h"
#include "gml/xml/writer.h"

namespace velmox_gml {
namespace {

namespace m = velmox_core::model;
namespace ns = native::ns;
using native::Element;
using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;

// A gen:stringAttribute; the text is moved into its gen:value.
Element string_attribute(std::string_view name, std::string text) {
  Element value = Element::create(ns::kGenerics, "gen:value");
  value.children.push_back(native::Node{native::Text{std::move(text)}});
  Element e = Element::create(ns::kGenerics, "gen:stringAttribute");
  e.set_attribute("", "name", name);
  e.push(std::move(value));
  return e;
}

const Error kNotPreserved = Error::invalid(0, "entity cannot be preserved as JSON metadata");

// The entity survives its value tree: written, read back, equal.
Status preserved(const m::Entity& entity) {
  auto tree = velmox_core::json::to_tree(entity);
  if (!tree) return std::unexpected(Error::invalid(0, tree.error().text()));
  auto back = velmox_core::json::read_as<m::Entity>(velmox_core::json::TreeSource{&*tree});
  if (!back || !(*back == entity)) return std::unexpected(kNotPreserved);
  return {};
}

// What a city object takes from its entity alone: whether the entity
// survives its value tree and, when it does, its JSON texts. Made ahead for a
// block of entities on several threads and taken in entity order, so that
// the tree, the report and the first error are those of one thread.
struct EntityTexts {
  Status preserved;
  std::string entity;
  std::string props;  ///< left empty when the entity has no properties
  std::exception_ptr failure;  ///< thrown while making them, rethrown where taken
};

void make_texts(const m::Entity& entity, std::uint64_t max_string, EntityTexts& out) noexcept {
  try {
    out.preserved = preserved(entity);
    if (!out.preserved) return;
    out.entity = velmox_core::json::to_json_text(entity);
    // An entity text past the limit ends the export before its properties.
    if (out.entity.size() <= max_string && !entity.props.empty()) {
      out.props = velmox_core::json::to_json_text(entity.props);
    }
  } catch (...) {
    out.failure = std::current_exception();
  }
}

// Entities whose texts are made ahead at once: enough to share among the
// threads, few enough that an early error wastes little.
constexpr std::size_t kTextBlock = 1024;
// Below this many entities in a block one thread makes them all.
constexpr std::size_t kThreadedBlock = 64;

// Fills `out` (one per entity of `entities`), on up to `threads` threads.
void make_block_texts(std::span<const m::Entity> entities, std::uint64_t max_string, unsigned threads,
                      std::vector<EntityTexts>& out) {
  out.clear();
  out.resize(entities.size());
  velmox_core::parallel::for_each_index(entities.size(), entities.size() < kThreadedBlock ? 1 : threads,
                                        [&](unsigned, std::size_t i) { make_texts(entities[i], max_string, out[i]); });
}

Result<native::CityObject> city_object(const m::Entity& entity, std::uint64_t model, std::uint64_t index,
                                       std::uint64_t number, const export_::ExportOptions& options,
                                       export_::Exporter& exporter, EntityTexts& texts) {
  native::CityObject obj;
  obj.id = "velmox_" + std::to_string(number);
  obj.object_class = native::CityObjectClass::GenericCityObject;
  obj.children.reserve(entity.attributes.size() + 6);
  if (entity.layer) obj.children.push_back(string_attribute("velmox.layer", std::string(*entity.layer)));
  if (entity.id) obj.children.push_back(string_attribute("velmox.id", std::to_string(*entity.id)));
  for (const auto& a : entity.attributes) {
    auto e = export_::generic_attribute(a.tag, a.value);
    if (!e) return std::unexpected(std::move(e).error());
    obj.children.push_back(std::move(*e));
  }
  if (texts.failure) std::rethrow_exception(texts.failure);
  VELMOX_TRY(texts.preserved);
  if (texts.entity.size() > options.limits.max_string_bytes) {
    return std::unexpected(Error::limit("CityGML entity metadata bytes"));
  }
  obj.children.push_back(string_attribute("velmox.entity", std::move(texts.entity)));
  if (!entity.props.empty()) obj.children.push_back(string_attribute("velmox.props", std::move(texts.props)));
  const std::size_t noted = exporter.report().issues.size();
  std::vector<std::uint64_t> path{index};
  auto geometry = exporter.geometry(entity, model, path);
  if (!geometry) return std::unexpected(std::move(geometry).error());
  const auto& issues = exporter.report().issues;
  if (issues.size() > noted) {
    obj.children.push_back(string_attribute("velmox.geometry_status", *geometry ? "partial" : "metadata_only"));
    std::string text = "[";
    for (std::size_t i = noted; i < issues.size(); ++i) {
      if (i > noted) text += ',';
      issues[i].serialize(text);
    }
    text += ']';
    obj.children.push_back(string_attribute("velmox.export_issues", std::move(text)));
  }
  if (*geometry) {
    Element g = std::move(**geometry);
    g.set_attribute("", "srsName", options.srs_name);
    g.set_attribute("", "srsDimension", "3");
    Element lod = Element::create(ns::kGenerics, "gen:lod" + std::to_string(options.lod) + "Geometry");
    lod.push(std::move(g));
    obj.children.push_back(std::move(lod));
  }
  return obj;
}

Result<std::pair<native::CityGmlDocument, export_::ExportReport>> build_checked(const m::Document& document,
                                                                                const export_::ExportOptions& options,
                                                                                bool metadata_only) {
  auto built = export_::from_document_with_report(document, options, metadata_only);
  if (!built) return built;
  validate::ValidationOptions v;
  v.limits = options.limits;
  v.geometry = true;
  VELMOX_TRY(validate::validate(built->first, v));
  return built;
}

Result<std::vector<std::uint8_t>> write_tree(const native::CityGmlDocument& tree,
                                             const export_::ExportOptions& options) {
  velmox_core::ReadOptions read;
  read.limits = options.limits;
  // build_checked has validated the tree under these limits, characters
  // included.
  return xml::serialize(tree, read, validate::Strings::Walked);
}

Status write_tree_into(const native::CityGmlDocument& tree, const export_::ExportOptions& options,
                       xml::Destination& to) {
  velmox_core::ReadOptions read;
  read.limits = options.limits;
  return xml::serialize_into(tree, read, validate::Strings::Walked, to);
}

}  // namespace

void export_::ExportIssue::serialize(std::string& out) const {
  out += R"({"code":)";
  velmox_core::json::write_json_string(out, code);
  out += R"(,"model":)";
  velmox_core::json::write_json_integer(out, model);
  out += R"(,"path":[)";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ',';
    velmox_core::json::write_json_integer(out, path[i]);
  }
  out += R"(],"entity_type":)";
  velmox_core::json::write_json_string(out, entity_type);
  out += '}';
}

void export_::ExportReport::serialize(std::string& out) const {
  out += R"({"entities":)";
  velmox_core::json::write_json_integer(out, entities);
  out += R"(,"geometry_entities":)";
  velmox_core::json::write_json_integer(out, geometry_entities);
  out += R"(,"metadata_only_entities":)";
  velmox_core::json::write_json_integer(out, metadata_only_entities);
  out += R"(,"issues":[)";
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) out += ',';
    issues[i].serialize(out);
  }
  out += "]}";
}

Result<std::pair<native::CityGmlDocument, export_::ExportReport>> export_::from_document_with_report(
    const m::Document& document, const ExportOptions& options, bool metadata_only) {
  if (values::trim(options.srs_name).empty() || options.lod > 4) {
    return std::unexpected(Error::invalid(0, "CityGML export requires an explicit CRS and LoD 0..4"));
  }
  VELMOX_TRY(velmox_core::export_::validate_limits(document, options.limits));
  native::CityGmlDocument tree = new_document();
  Exporter exporter(options.limits.max_depth, metadata_only);
  std::uint64_t number = 0;
  const unsigned threads = velmox_core::parallel::usable_threads();
  velmox_core::memory::HeapGrowth heap;
  std::vector<EntityTexts> texts;
  for (std::size_t mi = 0; mi < document.models.size(); ++mi) {
    const std::span<const m::Entity> entities = document.models[mi].entities;
    for (std::size_t from = 0; from < entities.size(); from += kTextBlock) {
      const auto block = entities.subspan(from, std::min(kTextBlock, entities.size() - from));
      make_block_texts(block, options.limits.max_string_bytes, threads, texts);
      for (std::size_t k = 0; k < block.size(); ++k) {
        // The city objects take the heap's new room in order.
        if ((k & 15) == 0) heap.fault_in();
        auto obj = city_object(block[k], mi, from + k, ++number, options, exporter, texts[k]);
        if (!obj) return std::unexpected(std::move(obj).error());
        add_object(tree, std::move(*obj));
      }
    }
  }
  return std::pair{std::move(tree), exporter.take_report()};
}

Result<std::vector<std::uint8_t>> write_document(const m::Document& document, const export_::ExportOptions& options) {
  auto built = build_checked(document, options, false);
  if (!built) return std::unexpected(std::move(built).error());
  return write_tree(built->first, options);
}

Result<std::pair<std::vector<std::uint8_t>, export_::ExportReport>> write_document_with_report(
    const m::Document& document, const export_::ExportOptions& options, bool metadata_only) {
  auto built = build_checked(document, options, metadata_only);
  if (!built) return std::unexpected(std::move(built).error());
  auto bytes = write_tree(built->first, options);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return std::pair{std::move(*bytes), std::move(built->second)};
}

Status write_document_into(const m::Document& document, const export_::ExportOptions& options,
                           xml::Destination& to) {
  auto built = build_checked(document, options, false);
  if (!built) return std::unexpected(std::move(built).error());
  return write_tree_into(built->first, options, to);
}

Result<export_::ExportReport> write_document_with_report_into(const m::Document& document,
                                                              const export_::ExportOptions& options,
                                                              bool metadata_only, xml::Destination& to) {
  auto built = build_checked(document, options, metadata_only);
  if (!built) return std::unexpected(std::move(built).error());
  VELMOX_TRY(write_tree_into(built->first, options, to));
  return std::move(built->second);
}

}  // namespace velmox_gml
