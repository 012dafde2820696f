// The export driver: every top-level entity of every model becomes one
// gen:GenericCityObject carrying the entity's layer, handle and attributes as
// typed generic attributes, its JSON form and properties as metadata, and
// its geometry where the entity kind has a mapping.
#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/export.h"
#include "core/memory.h"
#include "core/parallel.h"
#include "core/json/writer.h"
#include "core/jsonform/writer.h"
#include "gml/export.h"
#include "gml/export/builders.h"
#include "gml/export/preserve.h"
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

// A gen:stringAttribute whose gen:value holds `text`, made by the tree's
// own text helper (the tree decides how a text is held).
Element string_attribute(std::string_view name, std::string_view text) {
  Element e = Element::create(ns::kGenerics, "gen:stringAttribute");
  e.set_attribute("", "name", name);
  e.push(Element::with_text(ns::kGenerics, "gen:value", text));
  return e;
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
    out.preserved = export_::preserved(entity);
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
// threads, few enough that an early error wastes little. The first block is
// small, as the city objects wait for it; each next one is a quarter larger
// than the last, up to kTextBlock, so that the other threads make it while
// the city objects of the last are built.
constexpr std::size_t kTextBlock = 1024;
constexpr std::size_t kFirstTextBlock = 64;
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

// The texts of the blocks of a document, one block ahead: while the caller
// takes the city objects of one block, the other threads make the texts of
// the next. Every text is made by `make_texts` alone, so where it is made
// changes nothing; the caller takes them in entity order.
class TextsAhead {
 public:
  struct Block {
    std::size_t model;
    std::size_t from;
    std::span<const m::Entity> entities;
  };

  TextsAhead(const m::Document& document, std::uint64_t max_string, unsigned threads)
      : max_string_(max_string), threads_(threads) {
    std::size_t size = kFirstTextBlock;
    for (std::size_t mi = 0; mi < document.models.size(); ++mi) {
      const std::span<const m::Entity> entities = document.models[mi].entities;
      for (std::size_t from = 0; from < entities.size(); from += size, size = std::min(kTextBlock, size + size / 4)) {
        blocks_.push_back({mi, from, entities.subspan(from, std::min(size, entities.size() - from))});
      }
    }
  }
  // Waits for the block being made ahead, if any.
  ~TextsAhead() = default;

  const std::vector<Block>& blocks() const noexcept { return blocks_; }

  // The texts of block `b`, taken in order from 0; the next block is then
  // made on the other threads until `take(b + 1)`.
  std::vector<EntityTexts>& take(std::size_t b) {
    if (ahead_.joinable()) {
      ahead_.join();
      std::swap(current_, next_);
    } else {
      make_block_texts(blocks_[b].entities, max_string_, threads_, current_);
    }
    if (b + 1 < blocks_.size() && threads_ > 1) {
      const auto& block = blocks_[b + 1];
      try {
        ahead_ = std::jthread([this, entities = block.entities] {
          make_block_texts(entities, max_string_, threads_ - 1, next_);
        });
      } catch (const std::system_error&) {
        // Made when taken, on this thread and the others.
      }
    }
    return current_;
  }

 private:
  std::vector<Block> blocks_;
  std::uint64_t max_string_;
  unsigned threads_;
  std::vector<EntityTexts> current_;
  std::vector<EntityTexts> next_;
  std::jthread ahead_;  // declared last: joined before the texts go
};

Result<native::CityObject> city_object(const m::Entity& entity, std::uint64_t model, std::uint64_t index,
                                       std::uint64_t number, const export_::ExportOptions& options,
                                       export_::Exporter& exporter, EntityTexts& texts) {
  native::CityObject obj;
  obj.id = "velmox_" + std::to_string(number);
  obj.object_class = native::CityObjectClass::GenericCityObject;
  obj.children.reserve(entity.attributes.size() + 6);
  if (entity.layer) obj.children.push_back(string_attribute("velmox.layer", *entity.layer));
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
  obj.children.push_back(string_attribute("velmox.entity", texts.entity));
  if (!entity.props.empty()) obj.children.push_back(string_attribute("velmox.props", texts.props));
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
    obj.children.push_back(string_attribute("velmox.export_issues", text));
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

// Validates `tree` with the geometry checks on and writes it into room
// taken from `to`, the validation beside the writing.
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
  TextsAhead ahead(document, options.limits.max_string_bytes, threads);
  for (std::size_t b = 0; b < ahead.blocks().size(); ++b) {
    const auto& block = ahead.blocks()[b];
    std::vector<EntityTexts>& texts = ahead.take(b);
    for (std::size_t k = 0; k < block.entities.size(); ++k) {
      // The city objects take the heap's new room in order.
      if ((k & 15) == 0) heap.fault_in();
      auto obj = city_object(block.entities[k], block.model, block.from + k, ++number, options, exporter, texts[k]);
      if (!obj) return std::unexpected(std::move(obj).error());
      add_object(tree, std::move(*obj));
    }
  }
  return std::pair{std::move(tree), exporter.take_report()};
}

Result<std::vector<std::uint8_t>> write_document(const m::Document& document, const export_::ExportOptions& options) {
  auto built = export_::from_document_with_report(document, options, false);
  if (!built) return std::unexpected(std::move(built).error());
  ExportBytes room;
  VELMOX_TRY(validated_write_into(built->first, options, room));
  return std::move(room.bytes);
}

Result<std::pair<std::vector<std::uint8_t>, export_::ExportReport>> write_document_with_report(
    const m::Document& document, const export_::ExportOptions& options, bool metadata_only) {
  auto built = export_::from_document_with_report(document, options, metadata_only);
  if (!built) return std::unexpected(std::move(built).error());
  ExportBytes room;
  VELMOX_TRY(validated_write_into(built->first, options, room));
  return std::pair{std::move(room.bytes), std::move(built->second)};
}

Status write_document_into(const m::Document& document, const export_::ExportOptions& options,
                           xml::Destination& to) {
  auto built = export_::from_document_with_report(document, options, false);
  if (!built) return std::unexpected(std::move(built).error());
  return validated_write_into(built->first, options, to);
}

Result<export_::ExportReport> write_document_with_report_into(const m::Document& document,
                                                              const export_::ExportOptions& options,
                                                              bool metadata_only, xml::Destination& to) {
  auto built = export_::from_document_with_report(document, options, metadata_only);
  if (!built) return std::unexpected(std::move(built).error());
  VELMOX_TRY(validated_write_into(built->first, options, to));
  return std::move(built->second);
}

}  // namespace velmox_gml
