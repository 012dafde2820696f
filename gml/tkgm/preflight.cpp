// The TKGM preflight: one pass over the walk list, each element tested by
// what it is (envelope, building, storey, independent section, geometry
// status attribute), then two document findings.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/json/writer.h"
#include "gml/import/values.h"
#include "gml/tkgm.h"
#include "gml/validate.h"

namespace velmox_gml::tkgm {
namespace {

namespace ns = native::ns;
using native::Element;

// The two labels written into a report's profile and workflow fields.
struct ProfileText {
  std::string_view profile;
  std::string_view workflow;
};

// Indexed 0 for CityModelTender and 1 for any other profile, so the entry order must follow that
// choice in preflight.
constexpr ProfileText kProfiles[] = {
    {"TKGM production guide v2.50 (architectural common subset)", "city_model_tender_architectural"},
    {"TKGMCityGML 3.0.3 (local subset)", "digital_building_registration"},
};

// Listed in every report's unchecked_rules, followed by the two names of the chosen profile, ten
// names in all.
constexpr std::string_view kUncheckedCommon[] = {
    "all_code_lists",         "naming_rules",         "geometry_property_contents",
    "room_opening_installation_rules", "architectural_group_membership", "external_identity_values",
    "geometric_topology",     "online_validation",
};
constexpr std::string_view kUncheckedTender[] = {"maks_rules_by_tender_year", "sustainability_extensions_by_contract"};
constexpr std::string_view kUncheckedRegistration[] = {"property_lot_type_ambiguity", "building_height_type_ambiguity"};

// Generic attributes required on every building in both profiles; `expected` is the element local
// name, and a mismatch is reported as tkgm.attribute_type.
constexpr AttributeRule kBuildingRules[] = {
    {"constructionID", "stringAttribute"},
    {"maksIdentityNumber", "intAttribute"},
    {"maksIntegrationState", "intAttribute"},
    {"takbisPropertyIdentityNumber", "intAttribute"},
    {"blockNumber", "stringAttribute"},
    {"parcelNumber", "stringAttribute"},
    {"tenderRegistrationNumber", "stringAttribute"},
    {"buildingType", "intAttribute"},
    {"geometrySuitability", "intAttribute"},
    {"architecturalPlanID", "stringAttribute"},
    {"takbisNeighbourhoodReference", "intAttribute"},
    {"totalIndependentSectionCount", "intAttribute"},
    {"elevatorCount", "intAttribute"},
    {"roofProjectionArea", "doubleAttribute"},
    {"architecturalProjectConfirmationDate", "dateAttribute"},
};
constexpr AttributeRule kHeightTender[] = {{"buildingHeight", "doubleAttribute"}};
// An empty expected name accepts buildingHeight in any generic attribute element; the tender form
// requires doubleAttribute.
constexpr AttributeRule kHeightRegistration[] = {{"buildingHeight", ""}};

constexpr AttributeRule kStoreyRules[] = {
    {"storeyNumber", "stringAttribute"},
    {"storeyUsage", "intAttribute"},
    {"independentSectionCount", "intAttribute"},
};

// Required on every independent section; in the tender profile the names in kTenderMissingAllowed
// may be absent, but their type and count are still checked.
constexpr AttributeRule kSectionRules[] = {
    {"geometrySuitability", "intAttribute"},
    {"integrationState", "intAttribute"},
    {"independentSectionNumber", "stringAttribute"},
    {"blockName", "stringAttribute"},
    {"entrance", "stringAttribute"},
    {"takbisPropertyIdentityNumber", "intAttribute"},
    {"maksIdentityNumber", "intAttribute"},
    {"maksNumaratajIdentityNumber", "intAttribute"},
    {"maksIntegrationState", "intAttribute"},
    {"independentSectionCardinalDirection", "intAttribute"},
    {"independentSectionUsage", "intAttribute"},
    {"partCount", "intAttribute"},
    {"independentSectionPlanNetArea", "doubleAttribute"},
    {"independentSectionPlanGrossArea", "doubleAttribute"},
    {"independentSectionCalculatedArea", "doubleAttribute"},
};
// Registration profile only; propertyLot may use any generic attribute element.
constexpr AttributeRule kSectionRegistrationRules[] = {
    {"registeredQuality", "stringAttribute"},
    {"registeredInstallation", "stringAttribute"},
    {"registeredFloorDefinition", "stringAttribute"},
    {"propertyLot", ""},
};

struct FixedValue {
  std::string_view name;
  std::int64_t value;
};
// Registration profile only: every section intAttribute with one of these names must parse to
// exactly this integer. Text that does not parse gives no value, never equals the fixed one, and
// is reported.
constexpr FixedValue kFixedValues[] = {
    {"geometrySuitability", 1006},
    {"integrationState", 1004},
    {"maksIntegrationState", 1003},
    {"takbisPropertyIdentityNumber", -1},
};

// Absence of these names is not reported in the tender profile.
constexpr std::string_view kTenderMissingAllowed[] = {"maksIdentityNumber", "maksNumaratajIdentityNumber",
                                                      "maksIntegrationState"};

// Direct children in the building namespace that every building must have; each absent one is a
// separate missing_property.
constexpr std::string_view kBuildingProperties[] = {
    "storeysAboveGround", "storeysBelowGround", "lod0FootPrint", "lod0RoofEdge",
    "lod1Solid",          "lod2MultiSurface",   "lod2TerrainIntersection", "boundedBy",
};

constexpr std::string_view kCrsPrefixes[] = {"EPSG:", "urn:ogc:def:crs:EPSG::", "http://www.opengis.net/def/crs/EPSG/0/"};
constexpr std::string_view kCrsCodes[] = {"5253", "5254", "5255", "5256", "5257", "5258", "5259"};

// An absent srsName is rejected. Otherwise it must be one of the prefixes followed by exactly one
// listed code, for example "EPSG:5254" passes and "EPSG:52540" fails because the remainder must
// equal a whole code.
bool accepted_crs(const native::Chars* srs) {
  if (srs == nullptr) return false;
  for (auto prefix : kCrsPrefixes) {
    if (!srs->view().starts_with(prefix)) continue;
    const std::string_view code = std::string_view(*srs).substr(prefix.size());
    if (std::find(std::begin(kCrsCodes), std::end(kCrsCodes), code) != std::end(kCrsCodes)) return true;
  }
  return false;
}

// The first unprefixed "name" attribute of a generic attribute element.
const native::Chars* generic_name(const Element& e) { return e.attribute("", "name"); }

// The integer of the first gen:value child of `e`, trimmed.
std::optional<std::int64_t> int_value(const Element& e) {
  // Only the first gen:value child is read; without one there is no integer.
  const Element* v = e.elements().find(ns::kGenerics, "value");
  if (v == nullptr) return std::nullopt;
  const std::string text = v->text();
  return values::parse_integer(values::trim(text));
}

// How an element of the walk is checked; None leaves only the envelope and geometry-status tests.
enum class Kind : std::uint8_t { None, Building, Storey, Section };

}  // namespace

void ProfileReport::finding(std::string_view code, std::string_view severity, std::uint64_t element,
                            std::optional<std::string_view> field) {
  // Once issue_cap findings are held, later ones are dropped and only mark the report truncated;
  // with a cap of 0 every finding truncates.
  if (issues.size() >= issue_cap) {
    truncated = true;
    return;
  }
  issues.push_back(ProfileIssue{std::string(code), std::string(severity), element,
                                field ? std::optional<std::string>(std::string(*field)) : std::nullopt});
}

void ProfileReport::required(const Element& object, std::uint64_t element, std::string_view namespace_uri,
                             std::string_view local) {
  // Looks only at direct children, by namespace and local name.
  if (object.elements().find(namespace_uri, local) == nullptr) finding("tkgm.missing_property", "error", element, local);
}

// For each rule, counts the direct children in the generics namespace whose unprefixed name
// attribute equals the rule's name. Each one of the wrong element type gives its own
// attribute_type finding. Zero matches gives missing_attribute unless allowed, and more than one
// gives duplicate_attribute. Example: two geometrySuitability intAttributes on a section are a
// duplicate, but on a building they are accepted.
void ProfileReport::fields(const Element& object, std::uint64_t element, std::span<const AttributeRule> table,
                           std::span<const std::string_view> missing_allowed) {
  for (const auto& rule : table) {
    std::size_t count = 0;
    for (const Element& child : object.elements()) {
      // Same-named attributes outside the generics namespace do not count toward the rule.
      if (child.name.namespace_uri() != ns::kGenerics) continue;
      const native::Chars* name = generic_name(child);
      if (name == nullptr || *name != rule.name) continue;
      ++count;
      if (!rule.expected.empty() && child.name.local() != rule.expected) {
        finding("tkgm.attribute_type", "error", element, rule.name);
      }
    }
    if (count == 0) {
      if (std::find(missing_allowed.begin(), missing_allowed.end(), rule.name) == missing_allowed.end()) {
        finding("tkgm.missing_attribute", "error", element, rule.name);
      }
    } else if (count > 1) {
      const bool may_repeat = rule.name == "storeyUsage" || rule.name == "independentSectionCardinalDirection" ||
                              (rule.name == "geometrySuitability" && object.name.is(ns::kBuilding, "Building"));
      if (!may_repeat) finding("tkgm.duplicate_attribute", "error", element, rule.name);
    }
  }
}

// Fixed key order; issue_cap is not written, a finding's element is its walk index, and an absent
// field is written as null.
void ProfileReport::serialize(std::string& out) const {
  using velmox_core::json::write_json_integer;
  using velmox_core::json::write_json_string;
  out += R"({"profile":)";
  write_json_string(out, profile);
  out += R"(,"workflow":)";
  write_json_string(out, workflow);
  out += R"(,"acceptance_verified":)";
  out += acceptance_verified ? "true" : "false";
  out += R"(,"buildings":)";
  write_json_integer(out, buildings);
  out += R"(,"storeys":)";
  write_json_integer(out, storeys);
  out += R"(,"independent_sections":)";
  write_json_integer(out, independent_sections);
  out += R"(,"issues":[)";
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const auto& issue = issues[i];
    if (i > 0) out += ',';
    out += R"({"code":)";
    write_json_string(out, issue.code);
    out += R"(,"severity":)";
    write_json_string(out, issue.severity);
    out += R"(,"element":)";
    write_json_integer(out, issue.element);
    out += R"(,"field":)";
    if (issue.field) {
      write_json_string(out, *issue.field);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += R"(],"truncated":)";
  out += truncated ? "true" : "false";
  out += R"(,"unchecked_rules":[)";
  for (std::size_t i = 0; i < unchecked_rules.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(out, unchecked_rules[i]);
  }
  out += "]}";
}

// Only the first direct `class` child in that namespace counts. Callers compare its text exactly
// as returned.
std::optional<std::string> class_of(const Element& object, std::string_view namespace_uri) {
  const Element* c = object.elements().find(namespace_uri, "class");
  if (c == nullptr) return std::nullopt;
  return c->text();
}

// Validation with geometry off and the element walk can each fail, and only those failures are
// errors. Every profile finding goes into the report. A finding's element is the position in the
// walk, and 0 also marks document-wide findings.
velmox_core::Result<ProfileReport> preflight(const native::CityGmlDocument& document, TkgmProfile profile,
                                             const velmox_core::Limits& limits) {
  validate::ValidationOptions v;
  v.limits = limits;
  v.geometry = false;
  VELMOX_TRY(validate::validate(document, v));
  auto walk = validate::elements(document.root, limits);
  if (!walk) return std::unexpected(std::move(walk).error());
  // Ids are gathered first so the map can be reserved once. emplace keeps the first element for a
  // repeated id, so a reference resolves to the earliest in walk order.
  std::vector<std::pair<std::string_view, const Element*>> with_id;
  for (const auto& entry : *walk) {
    if (const native::Chars* id = entry.element->attribute(ns::kGml, "id")) with_id.emplace_back(*id, entry.element);
  }
  std::unordered_map<std::string_view, const Element*> ids;
  ids.reserve(with_id.size());
  for (const auto& [id, element] : with_id) ids.emplace(id, element);
  const bool tender = profile == TkgmProfile::CityModelTender;
  ProfileReport report;
  report.profile = kProfiles[tender ? 0 : 1].profile;
  report.workflow = kProfiles[tender ? 0 : 1].workflow;
  for (auto r : kUncheckedCommon) report.unchecked_rules.emplace_back(r);
  for (auto r : tender ? std::span<const std::string_view>(kUncheckedTender)
                       : std::span<const std::string_view>(kUncheckedRegistration)) {
    report.unchecked_rules.emplace_back(r);
  }
  // At most 10000 findings, fewer when max_objects is lower, for example 500 gives a cap of 500.
  report.issue_cap = std::min<std::uint64_t>(limits.max_objects, 10000);
  const std::span<const std::string_view> missing_allowed =
      tender ? std::span<const std::string_view>(kTenderMissingAllowed) : std::span<const std::string_view>();

  // Only a gml:Envelope directly inside the root's direct gml:boundedBy satisfies the
  // document-level envelope test.
  const Element* bounded = document.root.elements().find(ns::kGml, "boundedBy");
  const bool has_envelope = bounded != nullptr && bounded->elements().find(ns::kGml, "Envelope") != nullptr;

  // The element an "#id" reference names, or null.
  auto referenced = [&](const Element& e) -> const Element* {
    // Only local "#id" references resolve, for example "#b1" looks up b1. External, absent or
    // unknown targets give null, which callers report.
    const native::Chars* href = e.attribute(ns::kXlink, "href");
    if (href == nullptr || !href->starts_with('#')) return nullptr;
    const auto it = ids.find(std::string_view(*href).substr(1));
    return it == ids.end() ? nullptr : it->second;
  };
  // Matches the same test the loop uses to classify a Section, so any section can be a storey
  // member.
  auto is_section = [](const Element& e) {
    return e.name.is(ns::kGenerics, "GenericCityObject") && class_of(e, ns::kGenerics) == "BagimsizBolum";
  };
  auto is_common_area = [](const Element& e) {
    return e.name.is(ns::kBuilding, "Room") && class_of(e, ns::kBuilding) == "OrtakAlan";
  };

  for (std::size_t i = 0; i < walk->size(); ++i) {
    const Element& e = *(*walk)[i].element;
    // Tested apart from the kind, so every envelope in the walk is checked. srsDimension must be
    // exactly the text "3".
    if (e.name.is(ns::kGml, "Envelope")) {
      const native::Chars* dim = e.attribute("", "srsDimension");
      if (dim == nullptr || *dim != "3") report.finding("tkgm.envelope_dimension", "error", i, "srsDimension");
      if (!accepted_crs(e.attribute("", "srsName"))) report.finding("tkgm.crs", "error", i, "srsName");
    }
    Kind kind = Kind::None;
    // A group or generic object with no class is reported. With any other class it stays None, and
    // none of the checks below apply to it.
    if (e.name.is(ns::kBuilding, "Building")) {
      kind = Kind::Building;
    } else if (e.name.is(ns::kGroup, "CityObjectGroup")) {
      const auto c = class_of(e, ns::kGroup);
      if (!c) {
        report.finding("tkgm.missing_class", "error", i, "class");
      } else if (*c == "Kat") {
        kind = Kind::Storey;
      }
    } else if (e.name.is(ns::kGenerics, "GenericCityObject")) {
      const auto c = class_of(e, ns::kGenerics);
      if (!c) {
        report.finding("tkgm.missing_class", "error", i, "class");
      } else if (*c == "BagimsizBolum") {
        kind = Kind::Section;
      }
    }
    if (kind != Kind::None) {
      // Buildings, storeys and sections each need a gml:name child and a gml:id attribute.
      report.required(e, i, ns::kGml, "name");
      if (e.attribute(ns::kGml, "id") == nullptr) report.finding("tkgm.missing_id", "error", i, "gml:id");
    }
    if (kind == Kind::Building) {
      ++report.buildings;
      report.fields(e, i, kBuildingRules, missing_allowed);
      // No names are allowed to be missing here, so buildingHeight is required in both profiles.
      report.fields(e, i, tender ? std::span<const AttributeRule>(kHeightTender) : kHeightRegistration, {});
      // A missing class also differs from "MimariBina" and is reported.
      if (class_of(e, ns::kBuilding) != "MimariBina") report.finding("tkgm.building_class", "error", i, "class");
      for (auto property : kBuildingProperties) {
        if (e.elements().find(ns::kBuilding, property) == nullptr) {
          report.finding("tkgm.missing_property", "error", i, property);
        }
      }
    } else if (kind == Kind::Storey) {
      ++report.storeys;
      report.fields(e, i, kStoreyRules, {});
      report.required(e, i, ns::kGroup, "parent");
      report.required(e, i, ns::kGroup, "geometry");
      // A storey with no members gives only a review finding when some independentSectionCount
      // intAttribute parses to 0. Otherwise it is an error.
      if (e.elements().find(ns::kGroup, "groupMember") == nullptr) {
        bool zero = false;
        for (const Element& child : e.elements()) {
          if (!child.name.is(ns::kGenerics, "intAttribute")) continue;
          const native::Chars* name = generic_name(child);
          if (name == nullptr || *name != "independentSectionCount") continue;
          if (int_value(child) == 0) zero = true;
        }
        if (zero) {
          report.finding("tkgm.empty_storey_membership", "review", i, "groupMember");
        } else {
          report.finding("tkgm.missing_property", "error", i, "groupMember");
        }
      }
      // Each parent child is checked on its own, so two bad parents give two findings.
      for (const Element& child : e.elements()) {
        if (child.name.is(ns::kGroup, "parent")) {
          const Element* target = referenced(child);
          if (target == nullptr || !target->name.is(ns::kBuilding, "Building")) {
            report.finding("tkgm.storey_parent", "error", i, "parent");
          }
        }
      }
      for (const Element& child : e.elements()) {
        if (child.name.is(ns::kGroup, "groupMember")) {
          const Element* target = referenced(child);
          // Each member must resolve to an independent section or a Room of class "OrtakAlan".
          if (target == nullptr || !(is_section(*target) || is_common_area(*target))) {
            report.finding("tkgm.storey_member", "error", i, "groupMember");
          }
        }
      }
    } else if (kind == Kind::Section) {
      ++report.independent_sections;
      report.fields(e, i, kSectionRules, missing_allowed);
      report.required(e, i, ns::kGenerics, "lod2Geometry");
      if (!tender) {
        report.fields(e, i, kSectionRegistrationRules, {});
        // Only intAttribute children are compared; a same-named attribute of another type is
        // reported by fields instead.
        for (const auto& fixed : kFixedValues) {
          for (const Element& child : e.elements()) {
            if (!child.name.is(ns::kGenerics, "intAttribute")) continue;
            const native::Chars* name = generic_name(child);
            if (name == nullptr || *name != fixed.name) continue;
            if (int_value(child) != fixed.value) report.finding("tkgm.fixed_value", "error", i, fixed.name);
          }
        }
      }
    }
    // Checked on any element, whatever its kind: this string attribute anywhere in the walk is an
    // error with no field.
    if (e.name.is(ns::kGenerics, "stringAttribute")) {
      const native::Chars* name = generic_name(e);
      if (name != nullptr && *name == "velmox.geometry_status") {
        report.finding("tkgm.metadata_only_geometry", "error", i, std::nullopt);
      }
    }
  }
  // Document findings come after the loop, so they go last and, once the cap is reached, only set
  // truncated.
  if (report.buildings == 0) report.finding("tkgm.missing_building", "error", 0, std::nullopt);
  if (!has_envelope) report.finding("tkgm.missing_envelope", "error", 0, std::nullopt);
  // A report full of error findings is still a successful result.
  return report;
}

}  // namespace velmox_gml::tkgm
