// TKGM building-profile preflight of a native CityGML tree.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::tkgm {

enum class TkgmProfile : std::uint8_t { CityModelTender = 0, DigitalBuildingRegistration = 1 };

/// The findings of one preflight.
struct ProfileReport {
  /// Appends the compact JSON object of the report to `out`.
  void serialize(std::string& out) const;
};

/// Validates the tree, then runs the checks of `profile`.
[[nodiscard]] velmox_core::Result<ProfileReport> preflight(const native::CityGmlDocument& document,
                                                           TkgmProfile profile, const velmox_core::Limits& limits);

}  // namespace velmox_gml::tkgm
