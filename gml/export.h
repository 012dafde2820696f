// Export of a document as CityGML 2.0 generic city objects. (`export` is a
// C++ keyword, so the namespace is spelt `export_`.)
//
// Stages (gml/export/):
//   builders.h   the new tree, city objects, polygons, generic attributes
//   geometry.cpp one entity kind to GML geometry, or a refusal; the walk over
//                groups with the metadata-only fallback (`Exporter`)
//   driver.cpp   every top-level entity as a gen:GenericCityObject with its
//                metadata; validation and XML writing (`write_document`)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::export_ {

struct ExportOptions {
  std::string srs_name;  ///< written as the geometry's srsName
  velmox_core::Limits limits;
  std::uint8_t lod = 1;
};

/// One entity that went out as metadata only.
struct ExportIssue {
  std::string code;  ///< always "gml.metadata_only"
  std::uint64_t model = 0;  ///< index of the entity's model
  std::vector<std::uint64_t> path;  ///< entity index, then member indices of groups, outermost first
  std::string entity_type;  ///< "point" ... "mtext" ... "unknown"

  friend bool operator==(const ExportIssue&, const ExportIssue&) = default;

  /// Appends {"code":..,"model":..,"path":[..],"entity_type":..} to `out`.
  void serialize(std::string& out) const;
};

/// Counters and issues of one export.
struct ExportReport {
  std::uint64_t entities = 0;  ///< visited, group members included
  std::uint64_t geometry_entities = 0;  ///< with a geometry element, groups included
  std::uint64_t metadata_only_entities = 0;  ///< fallen back to metadata only
  std::vector<ExportIssue> issues;

  friend bool operator==(const ExportReport&, const ExportReport&) = default;

  /// Appends the compact JSON object of the report to `out`.
  void serialize(std::string& out) const;
};

/// The GML geometry of one entity kind: gml:Point, gml:LineString,
/// gml:Curve (circles), gml:Polygon (faces, polygons) or gml:MultiSurface
/// (meshes). Other kinds, groups included, are unsupported "CityGML export
/// for {type} requires explicit geometry/semantic mapping".
[[nodiscard]] velmox_core::Result<native::Element> geometry(const velmox_core::model::EntityKind& kind);

class Room;

/// As above, the lists and texts in `room` (gml/export/builders.h).
[[nodiscard]] velmox_core::Result<native::Element> geometry(const velmox_core::model::EntityKind& kind,
                                                            const Room& room);

/// The state of one export walk.
class Exporter {
 public:
  Exporter(std::uint32_t max_depth, bool metadata_only) noexcept : max_depth_(max_depth), metadata_only_(metadata_only) {}
  /// Builds the geometry in the storage of the tree it is for (null: the
  /// heap), which must outlive it.
  Exporter(std::uint32_t max_depth, bool metadata_only, native::TreeStorage* storage) noexcept
      : max_depth_(max_depth), metadata_only_(metadata_only), storage_(storage) {}

  /// The geometry of `entity` (a gml:MultiGeometry for a group, member by
  /// member), or none when it was refused and the metadata-only fallback
  /// recorded an issue. `path` is the entity path; it is restored on return.
  [[nodiscard]] velmox_core::Result<std::optional<native::Element>> geometry(const velmox_core::model::Entity& entity,
                                                                             std::uint64_t model,
                                                                             std::vector<std::uint64_t>& path);

  /// Position texts made beforehand for the next entity's geometry (null:
  /// none), taken in order; `held` when they outlive the tree.
  void use_positions(std::string_view* positions, bool held) noexcept {
    positions_ = positions;
    positions_held_ = held;
  }

  const ExportReport& report() const noexcept { return report_; }
  ExportReport take_report() noexcept { return std::move(report_); }

 private:
  ExportReport report_;
  std::uint32_t max_depth_;
  bool metadata_only_;
  native::TreeStorage* storage_ = nullptr;
  std::string_view* positions_ = nullptr;
  bool positions_held_ = false;
};

/// The export tree and report of `document`; nothing on an error.
[[nodiscard]] velmox_core::Result<std::pair<native::CityGmlDocument, ExportReport>> from_document_with_report(
    const velmox_core::model::Document& document, const ExportOptions& options, bool metadata_only);

}  // namespace velmox_gml::export_
