// Import of a native CityGML tree into the document model: a lossy
// projection in which the GML geometries become entities and the city
// objects group entities holding the entities of their subtrees.
//
//   auto doc = velmox_gml::mapping::to_document(tree, 2, velmox_core::ReadOptions{});
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::mapping {

/// A new document (format city_gml, version "2.0", one model "CityModel",
/// the warning "gml.neutral_projection") at level of detail `lod` (none: no
/// level chosen, every subtree imported). A level above 4 fails with invalid
/// data "LoD must be between 0 and 4"; the tree is validated (geometry off)
/// before it is walked.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> to_document(const native::CityGmlDocument& document,
                                                                            std::optional<std::uint8_t> lod,
                                                                            const velmox_core::ReadOptions& options);

/// Whether an element of this name is a city object (a building or one of
/// its parts, rooms, openings, installations and surfaces, a generic city
/// object or a city object group).
bool object(const native::Name& name) noexcept;

}  // namespace velmox_gml::mapping
