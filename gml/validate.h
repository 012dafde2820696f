// Structural and geometric validation of a native CityGML tree.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"
#include "gml/validation_options.h"

namespace velmox_gml::validate {

/// Counters of a successful validation.
struct ValidationReport {
  std::uint64_t elements = 0;
  std::uint64_t ids = 0;
  std::uint64_t references = 0;
  std::uint64_t polygons = 0;
  std::uint64_t interiors = 0;
  std::uint64_t positions = 0;
  std::uint64_t attributes = 0;

  /// Appends the compact JSON object of the counters to `out`.
  void serialize(std::string& out) const;
};

/// The counters of `document`, or the first problem found.
[[nodiscard]] velmox_core::Result<ValidationReport> validate(const native::CityGmlDocument& document,
                                                             const ValidationOptions& options);

}  // namespace velmox_gml::validate
