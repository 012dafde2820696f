// The options record of the CityGML validation and its JSON text form.
#pragma once

#include <cstdint>

#include "core/options.h"
#include "core/options_json.h"

namespace velmox_gml::validate {

struct ValidationOptions {
  velmox_core::Limits limits;
  /// Whether the geometric inspection runs.
  bool geometry = true;
  /// Used only by the geometric inspection.
  double tolerance = 0.000001;
  /// Used only by the geometric inspection.
  double planarity_tolerance = 0.01;
  /// The work budget of the geometric inspection.
  std::uint64_t max_geometry_work = 20000000;

  friend bool operator==(const ValidationOptions&, const ValidationOptions&) = default;
};

}  // namespace velmox_gml::validate

namespace velmox_gml::validate {

/// Reads a whole `ValidationOptions` text (nesting budget 128): an object of
/// optional keys or an array of the fields in order, as every option record.
[[nodiscard]] velmox_core::json::JsonResult<ValidationOptions> validation_options_from_json(std::string_view text);

}  // namespace velmox_gml::validate

template <>
struct velmox_core::json::JsonRead<velmox_gml::validate::ValidationOptions> {
  static JsonResult<velmox_gml::validate::ValidationOptions> read(TextSource src);
  static JsonResult<velmox_gml::validate::ValidationOptions> read(BufferedSource src);
  static JsonResult<velmox_gml::validate::ValidationOptions> read(TreeSource src);
};
