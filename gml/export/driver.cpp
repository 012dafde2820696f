// The export driver: every top-level entity of every model becomes one
// gen:GenericCityObject carrying the entity's layer, handle and attributes as
// typed generic attributes, its JSON form and properties as metadata, and
// its geometry where the entity kind has a mapping.
#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/export.h"
#include "core/json/writer.h"
#include "core/jsonform/writer.h"
#include "gml/export.h"
#include "gml/export/builders.h"
#include "gml/export/preserve.h"
#include "gml/gml.h"
#include "gml/import/values.h"
#include "gml/validate.h"
#include "gml/xml/serialize.h"

namespace velmox_gml {
namespace {

namespace m = velmox_core::model;
namespace ns = native::ns;
using native::Element;
using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;

// What a city object takes from its entity alone: whether the entity
// survives its value tree and, when it does, its JSON texts and the texts of
// its positions. Made just before the city object; a failure while making
// them is rethrown where the city object reaches them, after the errors of
// its attributes.
struct EntityTexts {
  Status preserved;
  std::string entity;
  std::string props;  ///< left empty when the entity has no properties
  std::string positions;  ///< see export_::position_texts
  std::exception_ptr failure;  ///< thrown while making them, rethrown where taken
};

void make_texts(const m::Entity& entity, std::uint64_t max_string, EntityTexts& out) noexcept {
  try {
    out.preserved = export_::preserved(entity);
    if (!out.preserved) return;
    out.entity = velmox_core::json::to_json_text(entity);
    // An entity text past the limit ends the export before its properties.
    if (out.entity.size() <= max_string && !entity.props.empty()) {
      out.props = velmox_core::json::to_json_text(entity.props);
    }
    export_::position_texts(entity.kind, out.positions);
  } catch (...) {
    out.failure = std::current_exception();
  }
}

// A gen:stringAttribute named `name` whose gen:value holds `text`: a long
// text that outlives the tree (`kept`) is referred to rather than copied.
Element metadata_attribute(const export_::Room& room, std::string_view name, const std::string& text, bool kept) {
  if (!kept || text.size() < native::CharStorage::kInPlace) return room.string_attribute(name, text);
  const export_::Names& names = export_::names();
  Element e = room.element(names.string_attribute, 1, 1);
  room.attribute(e, names.name, name);
  Element value = room.element(names.value, 0, 1);
  value.children.emplace_back(native::Node{native::Text{native::Chars::held(text.data(), text.size())}});
  export_::Room::push(e, std::move(value));
  return e;
}

// The core:cityObjectMember of one entity, its lists and texts in `room`.
// `children` is room this export keeps for the object's child elements,
// which are counted before the object's list is made.
Result<Element> city_object(const m::Entity& entity, std::uint64_t model, std::uint64_t index, std::uint64_t number,
                            const export_::ExportOptions& options, export_::Exporter& exporter, EntityTexts& texts,
                            bool kept, const export_::Room& room, std::vector<Element>& children) {
  const export_::Names& names = export_::names();
  children.clear();
  if (entity.layer) children.push_back(room.string_attribute("velmox.layer", *entity.layer));
  if (entity.id) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *entity.id).ptr;
    children.push_back(room.string_attribute("velmox.id", std::string_view(digits, end)));
  }
  for (const auto& a : entity.attributes) {
    auto e = room.generic_attribute(a.tag, a.value);
    if (!e) return std::unexpected(std::move(e).error());
    children.push_back(std::move(*e));
  }
  if (texts.failure) std::rethrow_exception(texts.failure);
  VELMOX_TRY(texts.preserved);
  if (texts.entity.size() > options.limits.max_string_bytes) {
    return std::unexpected(Error::limit("CityGML entity metadata bytes"));
  }
  children.push_back(metadata_attribute(room, "velmox.entity", texts.entity, kept));
  if (!entity.props.empty()) children.push_back(metadata_attribute(room, "velmox.props", texts.props, kept));
  const std::size_t noted = exporter.report().issues.size();
  std::vector<std::uint64_t> path{index};
  std::string_view positions = texts.positions;
  exporter.use_positions(positions.empty() ? nullptr : &positions, kept);
  auto geometry = exporter.geometry(entity, model, path);
  exporter.use_positions(nullptr, false);
  if (!geometry) return std::unexpected(std::move(geometry).error());
  const auto& issues = exporter.report().issues;
  if (issues.size() > noted) {
    children.push_back(room.string_attribute("velmox.geometry_status", *geometry ? "partial" : "metadata_only"));
    std::string text = "[";
    for (std::size_t i = noted; i < issues.size(); ++i) {
      if (i > noted) text += ',';
      issues[i].serialize(text);
    }
    text += ']';
    children.push_back(room.string_attribute("velmox.export_issues", text));
  }
  if (*geometry) {
    Element& g = **geometry;
    // The geometry's own attributes (a polygon's gml:id) come first.
    Element placed = room.element(g.name, g.attributes.size() + 2, 0);
    for (auto& a : g.attributes) placed.attributes.emplace_back(std::move(a));
    room.attribute(placed, names.srs_name, options.srs_name);
    room.attribute(placed, names.srs_dimension, "3");
    placed.children = std::move(g.children);
    Element lod = room.element(names.lod[options.lod], 0, 1);
    export_::Room::push(lod, std::move(placed));
    children.push_back(std::move(lod));
  }
  Element obj = room.element(names.classes[static_cast<std::size_t>(native::CityObjectClass::GenericCityObject)], 1,
                             children.size());
  char id[32] = "velmox_";
  const auto end = std::to_chars(id + 7, id + sizeof id, number).ptr;
  room.attribute(obj, names.gml_id, std::string_view(id, end));
  for (Element& child : children) export_::Room::push(obj, std::move(child));
  children.clear();
  Element member = room.element(names.city_object_member, 0, 1);
  export_::Room::push(member, std::move(obj));
  return member;
}

// Validates `tree` with the geometry checks on, then writes it into room
// taken from `to`.
Status validated_write_into(const native::CityGmlDocument& tree, const export_::ExportOptions& options,
                            xml::Destination& to) {
  validate::ValidationOptions v;
  v.limits = options.limits;
  v.geometry = true;
  return xml::validated_serialize_into(tree, v, to);
}

// Room of the export's own, for the callers that want a vector.
class ExportBytes final : public xml::Destination {
 public:
  std::uint8_t* room(std::size_t n) override {
    bytes.resize(n);
    return bytes.data();
  }
  std::vector<std::uint8_t> bytes;
};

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

namespace {

// The texts made for a tree's city objects, one per entity, when kept for
// as long as the tree refers to them.
using KeptTexts = std::vector<EntityTexts>;

// The export tree and report of `document`. With `kept` the tree refers to
// the long metadata texts there, which must outlive it; without, it holds
// them itself.
Result<std::pair<native::CityGmlDocument, export_::ExportReport>> build(const m::Document& document,
                                                                       const export_::ExportOptions& options,
                                                                       bool metadata_only, KeptTexts* kept) {
  using namespace export_;
  if (values::trim(options.srs_name).empty() || options.lod > 4) {
    return std::unexpected(Error::invalid(0, "CityGML export requires an explicit CRS and LoD 0..4"));
  }
  VELMOX_TRY(velmox_core::export_::validate_limits(document, options.limits));
  native::CityGmlDocument tree = new_document();
  // The tree's lists and texts lie in a storage of its own: a few large
  // blocks rather than a heap block per list and text, freed together.
  tree.storage = std::make_unique<native::TreeStorage>();
  const export_::Room room(*tree.storage);
  std::size_t objects = 0;
  for (const auto& model : document.models) objects += model.entities.size();
  if (objects != 0) tree.root.children.reserve_in(tree.storage->children, objects);
  Exporter exporter(options.limits.max_depth, metadata_only, tree.storage.get());
  std::uint64_t number = 0;
  // Kept texts stay where they are made: the list has its final size before
  // the first. Texts not kept are made anew in one place for each entity.
  EntityTexts own;
  if (kept != nullptr) {
    kept->clear();
    kept->resize(objects);
  }
  std::vector<Element> children;
  std::size_t i = 0;
  for (std::size_t mi = 0; mi < document.models.size(); ++mi) {
    const auto& entities = document.models[mi].entities;
    for (std::size_t k = 0; k < entities.size(); ++k, ++i) {
      EntityTexts& texts = kept != nullptr ? (*kept)[i] : own;
      if (kept == nullptr) texts = EntityTexts{};
      make_texts(entities[k], options.limits.max_string_bytes, texts);
      auto obj = city_object(entities[k], mi, k, ++number, options, exporter, texts, kept != nullptr, room,
                             children);
      if (!obj) return std::unexpected(std::move(obj).error());
      export_::Room::push(tree.root, std::move(*obj));
    }
  }
  return std::pair{std::move(tree), exporter.take_report()};
}

}  // namespace

Result<std::pair<native::CityGmlDocument, export_::ExportReport>> export_::from_document_with_report(
    const m::Document& document, const ExportOptions& options, bool metadata_only) {
  return build(document, options, metadata_only, nullptr);
}

Result<std::vector<std::uint8_t>> write_document(const m::Document& document, const export_::ExportOptions& options) {
  KeptTexts kept;
  auto built = build(document, options, false, &kept);
  if (!built) return std::unexpected(std::move(built).error());
  ExportBytes room;
  VELMOX_TRY(validated_write_into(built->first, options, room));
  return std::move(room.bytes);
}

Result<std::pair<std::vector<std::uint8_t>, export_::ExportReport>> write_document_with_report(
    const m::Document& document, const export_::ExportOptions& options, bool metadata_only) {
  KeptTexts kept;
  auto built = build(document, options, metadata_only, &kept);
  if (!built) return std::unexpected(std::move(built).error());
  ExportBytes room;
  VELMOX_TRY(validated_write_into(built->first, options, room));
  return std::pair{std::move(room.bytes), std::move(built->second)};
}

Status write_document_into(const m::Document& document, const export_::ExportOptions& options,
                           xml::Destination& to) {
  KeptTexts kept;
  auto built = build(document, options, false, &kept);
  if (!built) return std::unexpected(std::move(built).error());
  return validated_write_into(built->first, options, to);
}

Result<export_::ExportReport> write_document_with_report_into(const m::Document& document,
                                                              const export_::ExportOptions& options,
                                                              bool metadata_only, xml::Destination& to) {
  KeptTexts kept;
  auto built = build(document, options, metadata_only, &kept);
  if (!built) return std::unexpected(std::move(built).error());
  VELMOX_TRY(validated_write_into(built->first, options, to));
  return std::move(built->second);
}

}  // namespace velmox_gml
