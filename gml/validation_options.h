// The options record of the CityGML validation. Read from JSON text by
// velmox_core::options::validation_options_from_json (core/options_json.h).
#pragma once

#include <cstdint>

#include "core/options.h"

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
