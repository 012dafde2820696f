// XML writer of the native CityGML tree.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::xml {

/// The tree as UTF-8 XML with a declaration, checked against the limits and
/// read back to confirm the names.
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> serialize(const native::CityGmlDocument& document,
                                                                       const velmox_core::ReadOptions& options);

}  // namespace velmox_gml::xml
