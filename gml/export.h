// Export of a document as CityGML 2.0 generic city objects. (`export` is a
// C++ keyword, so the namespace is spelt `export_`.)
#pragma once

#include <cstdint>
#include <string>

#include "core/options.h"

namespace velmox_gml::export_ {

struct ExportOptions {
  std::string srs_name;  ///< written as the geometry's srsName
  velmox_core::Limits limits;
  std::uint8_t lod = 1;
};

/// Counters and issues of one export.
struct ExportReport {
  /// Appends the compact JSON object of the report to `out`.
  void serialize(std::string& out) const;
};

}  // namespace velmox_gml::export_
