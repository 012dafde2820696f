// Import of a native CityGML tree into the document model.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::mapping {

/// A new document (format city_gml, version "2.0") at level of detail `lod`
/// (none: no level chosen). A level above 4 fails with invalid data.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> to_document(const native::CityGmlDocument& document,
                                                                            std::optional<std::uint8_t> lod,
                                                                            const velmox_core::ReadOptions& options);

}  // namespace velmox_gml::mapping
