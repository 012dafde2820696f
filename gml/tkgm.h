// TKGM building-profile preflight of a native CityGML tree: the local
// subset of the TKGM rules that one file can decide, for the city-model
// tender and the digital building registration workflows. Findings are data
// in the report; only a tree that fails validation is an error.
//
//   auto report = tkgm::preflight(tree, tkgm::TkgmProfile::CityModelTender, velmox_core::Limits{});
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::tkgm {

enum class TkgmProfile : std::uint8_t { CityModelTender = 0, DigitalBuildingRegistration = 1 };

/// One finding.
struct ProfileIssue {
  std::string code;      ///< "tkgm." and a name
  std::string severity;  ///< "error", or "review"
  std::uint64_t element = 0;  ///< index in the walk list; 0 for the whole document
  std::optional<std::string> field;

  friend bool operator==(const ProfileIssue&, const ProfileIssue&) = default;
};

/// A required generic attribute: its name and the expected element local
/// name (empty: any generic attribute element).
struct AttributeRule {
  std::string_view name;
  std::string_view expected;
};

/// The findings of one preflight.
struct ProfileReport {
  std::string profile;
  std::string workflow;
  bool acceptance_verified = false;
  std::uint64_t buildings = 0;
  std::uint64_t storeys = 0;
  std::uint64_t independent_sections = 0;
  std::vector<ProfileIssue> issues;
  bool truncated = false;
  std::vector<std::string> unchecked_rules;
  std::uint64_t issue_cap = 0;  ///< not part of the JSON form

  /// Records a finding while fewer than `issue_cap` are held; otherwise
  /// sets `truncated`.
  void finding(std::string_view code, std::string_view severity, std::uint64_t element,
               std::optional<std::string_view> field);
  /// "tkgm.missing_property" (field: `local`) when no child element of
  /// `children` has the expanded name (`namespace_uri`, `local`).
  void required(const native::Element& object, std::uint64_t element, std::string_view namespace_uri,
                std::string_view local);
  /// The findings of the required generic attributes of `object`.
  void fields(const native::Element& object, std::uint64_t element, std::span<const AttributeRule> table,
              std::span<const std::string_view> missing_allowed);

  /// Appends the compact JSON object of the report to `out`.
  void serialize(std::string& out) const;
};

/// The class of an object: the text of its first child element named
/// `class` in `namespace_uri`, or none.
std::optional<std::string> class_of(const native::Element& object, std::string_view namespace_uri);

/// Validates the tree (geometry off), then runs the checks of `profile`.
[[nodiscard]] velmox_core::Result<ProfileReport> preflight(const native::CityGmlDocument& document,
                                                           TkgmProfile profile, const velmox_core::Limits& limits);

}  // namespace velmox_gml::tkgm
