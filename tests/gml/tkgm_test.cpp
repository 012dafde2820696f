// The TKGM preflight: the document findings, the finding sequence of a bare
// building, the attribute rules of both profiles as a table, storeys and
// sections, the findings cap, and validation errors.
#include "gml/tkgm.h"

#include <gtest/gtest.h>

#include <string>

#include "gml/gml.h"
#include "write_fixtures.h"

namespace velmox_gml::tkgm {
namespace {

using namespace velmox_gml::testing;

// The row names call kTender profile 0 and kRegistration profile 1.
constexpr auto kTender = TkgmProfile::CityModelTender;
constexpr auto kRegistration = TkgmProfile::DigitalBuildingRegistration;

// The read always uses default options, so `limits` reaches only preflight's validation
// (FindingsCap relies on this). A read error is passed through unchanged, so callers see either a
// read failure, a refusal by preflight, or a report.
velmox_core::Result<ProfileReport> run(std::string_view body, TkgmProfile profile,
                                       velmox_core::Limits limits = {}) {
  auto tree = read_native(as_bytes(citygml(body)), {});
  if (!tree) return std::unexpected(std::move(tree).error());
  return preflight(*tree, profile, limits);
}

// "code field" per finding, the element index left out.
std::vector<std::string> findings(const ProfileReport& r) {
  std::vector<std::string> out;
  // A finding becomes its code, followed by a space and its field when it has one. Dropping the
  // element index lets whole sequences be compared.
  for (const auto& i : r.issues) out.push_back(i.code + (i.field ? " " + *i.field : ""));
  return out;
}

std::string json(const ProfileReport& r) {
  std::string out;
  // The empty-model test compares this string exactly, which fixes key order and the order of the
  // unchecked rules.
  r.serialize(out);
  return out;
}

TEST(Tkgm, EmptyModelGivesTheTwoDocumentFindings) {
  // With no members, exactly two error findings are reported, both on element 0 (the root), and
  // `acceptance_verified` stays false.
  auto r = run("", kTender);
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(json(*r),
            R"x({"profile":"TKGM production guide v2.50 (architectural common subset)",)x"
            R"("workflow":"city_model_tender_architectural","acceptance_verified":false,"buildings":0,"storeys":0,)"
            R"("independent_sections":0,"issues":[{"code":"tkgm.missing_building","severity":"error","element":0,)"
            R"("field":null},{"code":"tkgm.missing_envelope","severity":"error","element":0,"field":null}],)"
            R"("truncated":false,"unchecked_rules":["all_code_lists","naming_rules","geometry_property_contents",)"
            R"("room_opening_installation_rules","architectural_group_membership","external_identity_values",)"
            R"("geometric_topology","online_validation","maks_rules_by_tender_year",)"
            R"("sustainability_extensions_by_contract"]})");
  // Profile 1 differs in workflow, profile text and the last unchecked rule.
  auto reg = run("", kRegistration);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->workflow, "digital_building_registration");
  EXPECT_EQ(reg->profile, "TKGMCityGML 3.0.3 (local subset)");
  EXPECT_EQ(reg->unchecked_rules.back(), "building_height_type_ambiguity");
}

TEST(Tkgm, BareBuildingFindingSequence) {
  // A building with no attributes and no children, so every per-building rule reports something.
  const std::string body = "<core:cityObjectMember><bldg:Building/></core:cityObjectMember>";
  // Expected order under profile 1: name, id, the 16 attributes in the listed order, class, the 8
  // properties, and then the document-level envelope finding, 28 in all. There is no
  // missing_building finding because one building was read.
  std::vector<std::string> expected = {"tkgm.missing_property name", "tkgm.missing_id gml:id"};
  for (auto name : {"constructionID", "maksIdentityNumber", "maksIntegrationState", "takbisPropertyIdentityNumber",
                    "blockNumber", "parcelNumber", "tenderRegistrationNumber", "buildingType", "geometrySuitability",
                    "architecturalPlanID", "takbisNeighbourhoodReference", "totalIndependentSectionCount",
                    "elevatorCount", "roofProjectionArea", "architecturalProjectConfirmationDate", "buildingHeight"}) {
    expected.push_back(std::string("tkgm.missing_attribute ") + name);
  }
  expected.push_back("tkgm.building_class class");
  for (auto p : {"storeysAboveGround", "storeysBelowGround", "lod0FootPrint", "lod0RoofEdge", "lod1Solid",
                 "lod2MultiSurface", "lod2TerrainIntersection", "boundedBy"}) {
    expected.push_back(std::string("tkgm.missing_property ") + p);
  }
  expected.push_back("tkgm.missing_envelope");
  auto r = run(body, kRegistration);
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(findings(*r), expected);
  EXPECT_EQ(r->buildings, 1u);
  // Element indices count elements in document order from the root at 0.
  EXPECT_EQ(r->issues[0].element, 2u);  // root, member, building
  // Profile 0 lets the two MAKS attributes of a building be missing.
  auto tender = run(body, kTender);
  ASSERT_TRUE(tender);
  // `std::erase` removes by value and keeps the order of the rest, so under profile 0 the sequence
  // is the same minus 2, leaving 26.
  std::erase(expected, "tkgm.missing_attribute maksIdentityNumber");
  std::erase(expected, "tkgm.missing_attribute maksIntegrationState");
  EXPECT_EQ(findings(*tender), expected);
}

std::string generic(std::string_view element, std::string_view name, std::string_view value) {
  // Builds a generic attribute such as `<gen:intAttribute
  // name="n"><gen:value>v</gen:value></gen:intAttribute>`.
  return "<gen:" + std::string(element) + " name=\"" + std::string(name) + "\"><gen:value>" + std::string(value) +
         "</gen:value></gen:" + std::string(element) + ">";
}

// Findings about one attribute name of one object (everything else dropped).
std::vector<std::string> about(const ProfileReport& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& f : findings(r)) {
    // Only findings whose field equals `name` after a space are kept. Findings without a field
    // never match.
    if (f.ends_with(" " + std::string(name))) out.push_back(f);
  }
  return out;
}

// Class texts that make a generic object count as a section and a group count as a storey in these
// rows.
const std::string kSection = "<gen:class>BagimsizBolum</gen:class>";
const std::string kStorey = "<grp:class>Kat</grp:class>";

TEST(Tkgm, AttributeRulesOfBothProfiles) {
  struct Row {
    const char* what;
    std::string object;  // the element's start, its children follow
    std::string end;
    std::string children;
    TkgmProfile profile;
    std::string name;
    std::vector<std::string> expected;
  };
  const std::string bldg = "<bldg:Building>", bldg_end = "</bldg:Building>";
  const std::string sect = "<gen:GenericCityObject>", sect_end = "</gen:GenericCityObject>";
  const std::string grp = "<grp:CityObjectGroup>", grp_end = "</grp:CityObjectGroup>";
  // The rows pin the following behaviour. A repeated suitability is allowed on a building but not
  // on a section, and a repeated storeyUsage is allowed. A mistyped repeat gives the type finding
  // before the duplicate. The fixed identity is checked only in profile 1, where -1 passes and 0
  // fails. A trailing space still passes the fixed value. A storey with no members gets the
  // empty-membership finding when its declared count reads as zero, even padded with spaces, and
  // missing_property when it declares 2.
  const Row rows[] = {
      {"building type as string", bldg, bldg_end, generic("stringAttribute", "buildingType", "1"), kTender,
       "buildingType", {"tkgm.attribute_type buildingType"}},
      {"height as int in profile 0", bldg, bldg_end, generic("intAttribute", "buildingHeight", "1"), kTender,
       "buildingHeight", {"tkgm.attribute_type buildingHeight"}},
      {"height as int in profile 1", bldg, bldg_end, generic("intAttribute", "buildingHeight", "1"), kRegistration,
       "buildingHeight", {}},
      {"repeated suitability on a building", bldg, bldg_end,
       generic("intAttribute", "geometrySuitability", "1") + generic("intAttribute", "geometrySuitability", "2"),
       kTender, "geometrySuitability", {}},
      {"repeated suitability on a section", sect, sect_end,
       kSection + generic("intAttribute", "geometrySuitability", "1") +
           generic("intAttribute", "geometrySuitability", "2"),
       kTender, "geometrySuitability", {"tkgm.duplicate_attribute geometrySuitability"}},
      {"repeated storey usage", grp, grp_end,
       kStorey + generic("intAttribute", "storeyUsage", "1") + generic("intAttribute", "storeyUsage", "2"), kTender,
       "storeyUsage", {}},
      {"repeated and mistyped", sect, sect_end,
       kSection + generic("stringAttribute", "blockName", "a") + generic("intAttribute", "blockName", "2"), kTender,
       "blockName", {"tkgm.attribute_type blockName", "tkgm.duplicate_attribute blockName"}},
      {"section MAKS number missing in profile 0", sect, sect_end, kSection, kTender, "maksNumaratajIdentityNumber",
       {}},
      {"section MAKS number missing in profile 1", sect, sect_end, kSection, kRegistration,
       "maksNumaratajIdentityNumber", {"tkgm.missing_attribute maksNumaratajIdentityNumber"}},
      {"property lot of any type, profile 1", sect, sect_end, kSection + generic("dateAttribute", "propertyLot", "x"),
       kRegistration, "propertyLot", {}},
      {"fixed identity -1 passes", sect, sect_end,
       kSection + generic("intAttribute", "takbisPropertyIdentityNumber", "-1"), kRegistration,
       "takbisPropertyIdentityNumber", {}},
      {"fixed identity 0 fails", sect, sect_end,
       kSection + generic("intAttribute", "takbisPropertyIdentityNumber", "0"), kRegistration,
       "takbisPropertyIdentityNumber", {"tkgm.fixed_value takbisPropertyIdentityNumber"}},
      {"fixed identity not tested in profile 0", sect, sect_end,
       kSection + generic("intAttribute", "takbisPropertyIdentityNumber", "0"), kTender,
       "takbisPropertyIdentityNumber", {}},
      {"fixed suitability with a trailing space", sect, sect_end,
       kSection + generic("intAttribute", "geometrySuitability", "1006 "), kRegistration, "geometrySuitability", {}},
      {"storey without members declaring zero sections", grp, grp_end,
       kStorey + generic("intAttribute", "independentSectionCount", " 0 "), kTender, "groupMember",
       {"tkgm.empty_storey_membership groupMember"}},
      {"storey without members declaring two sections", grp, grp_end,
       kStorey + generic("intAttribute", "independentSectionCount", "2"), kTender, "groupMember",
       {"tkgm.missing_property groupMember"}},
      {"group of another class", grp, grp_end, "<grp:class>Other</grp:class>", kTender, "groupMember", {}},
      {"group without class", grp, grp_end, "", kTender, "class", {"tkgm.missing_class class"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row is one object in its own member, with its children placed between its start and end
    // tags.
    auto r = run("<core:cityObjectMember>" + row.object + row.children + row.end + "</core:cityObjectMember>",
                 row.profile);
    ASSERT_TRUE(r) << outcome(r);
    EXPECT_EQ(about(*r, row.name), row.expected);
  }
}

TEST(Tkgm, StoreyReferences) {
  // The four members are a reference to a room of class OrtakAlan, a reference to a room of class
  // Oda, a reference to the building and an inline room. The two parents are the building and the
  // Oda room. Three of the members and one of the parents are reported.
  const std::string body =
      "<core:cityObjectMember><bldg:Building gml:id=\"b\"/></core:cityObjectMember>"
      "<core:cityObjectMember><bldg:Room gml:id=\"common\"><bldg:class>OrtakAlan</bldg:class></bldg:Room>"
      "</core:cityObjectMember>"
      "<core:cityObjectMember><bldg:Room gml:id=\"room\"><bldg:class>Oda</bldg:class></bldg:Room>"
      "</core:cityObjectMember>"
      "<core:cityObjectMember><grp:CityObjectGroup gml:id=\"s\">" +
      kStorey +
      "<grp:groupMember xlink:href=\"#common\"/><grp:groupMember xlink:href=\"#room\"/>"
      "<grp:groupMember xlink:href=\"#b\"/><grp:groupMember><bldg:Room/></grp:groupMember>"
      "<grp:parent xlink:href=\"#b\"/><grp:parent xlink:href=\"#room\"/>"
      "</grp:CityObjectGroup></core:cityObjectMember>";
  auto r = run(body, kTender);
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(about(*r, "groupMember"),
            (std::vector<std::string>{"tkgm.storey_member groupMember", "tkgm.storey_member groupMember",
                                      "tkgm.storey_member groupMember"}));
  EXPECT_EQ(about(*r, "parent"), (std::vector<std::string>{"tkgm.storey_parent parent"}));
  // Only the group of class Kat is counted as a storey.
  EXPECT_EQ(r->storeys, 1u);
}

TEST(Tkgm, EnvelopeCrs) {
  struct Row {
    const char* srs;
    const char* dimension;
    std::vector<std::string> expected;
  };
  // Codes are accepted as `EPSG:n`, as the OGC URN and as the OGC http URI. A lowercase prefix, a
  // trailing space, a longer code, another code or a missing srsName all fail. A dimension of 2
  // gives its own finding.
  const Row rows[] = {
      {"EPSG:5254", "3", {}},
      {"urn:ogc:def:crs:EPSG::5259", "3", {}},
      {"http://www.opengis.net/def/crs/EPSG/0/5253", "3", {}},
      {"EPSG:4326", "3", {"tkgm.crs srsName"}},
      {"EPSG:52540", "3", {"tkgm.crs srsName"}},
      {"epsg:5254", "3", {"tkgm.crs srsName"}},
      {"EPSG:5254 ", "3", {"tkgm.crs srsName"}},
      {nullptr, "3", {"tkgm.crs srsName"}},
      {"EPSG:5254", "2", {"tkgm.envelope_dimension srsDimension"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.srs ? row.srs : "none");
    std::string env = "<gml:boundedBy><gml:Envelope srsDimension=\"" + std::string(row.dimension) + "\"";
    // A null srs leaves the srsName attribute out altogether.
    if (row.srs) env += " srsName=\"" + std::string(row.srs) + "\"";
    env += "/></gml:boundedBy>";
    auto r = run(env, kTender);
    ASSERT_TRUE(r) << outcome(r);
    auto f = findings(*r);
    // No building is ever present, so that finding is dropped. The envelope is present, so only
    // CRS and dimension findings remain.
    std::erase(f, "tkgm.missing_building");
    EXPECT_EQ(f, row.expected);
  }
}

TEST(Tkgm, GeometryStatusAttributeIsReported) {
  auto r = run("<core:cityObjectMember><gen:GenericCityObject><gen:class>x</gen:class>" +
                   generic("stringAttribute", "velmox.geometry_status", "metadata_only") +
                   "</gen:GenericCityObject></core:cityObjectMember>",
               kTender);
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_FALSE(r->issues.empty());
  // The metadata_only status value is reported as its own finding with no field, and it comes
  // first among this object's findings.
  EXPECT_EQ(r->issues[0].code, "tkgm.metadata_only_geometry");
  EXPECT_FALSE(r->issues[0].field);
  EXPECT_EQ(r->issues[0].element, 3u);  // root, member, object, then its children from the last
}

TEST(Tkgm, FindingsCap) {
  std::string body;
  // Under profile 0 each bare building gives 25 findings. 400 × 25 = 10000, and the envelope
  // finding makes 10001, one over. So 10000 are kept and truncated is set, while all 400 buildings
  // are still counted.
  for (int i = 0; i < 400; ++i) body += "<core:cityObjectMember><bldg:Building/></core:cityObjectMember>";
  auto r = run(body, kTender);
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(r->issues.size(), 10000u);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->buildings, 400u);
  velmox_core::Limits small;
  // This refuses even the empty model, in preflight's validation rather than in the read.
  small.max_objects = 0;
  auto none = run("", kTender, small);
  // max_objects 0 refuses the tree itself in validation.
  EXPECT_FALSE(none);
}

TEST(Tkgm, HostileDepthIsRefusedByValidation) {
  native::CityGmlDocument doc;
  doc.root = native::Element::create(ns::kCore, "core:CityModel");
  native::Element* at = &doc.root;
  // The tree is built by hand, so the reader's own depth limit never applies. `at` is taken from
  // the children after each push, because a push can move the earlier children.
  for (int i = 0; i < 100000; ++i) {
    at->push(native::Element::create(ns::kBuilding, "bldg:Building"));
    at = &native::get<native::Element>(at->children.back().v);
  }
  EXPECT_EQ(outcome(preflight(doc, kTender, {})), "limit exceeded: CityGML elements/depth");
}

TEST(Tkgm, ValidationErrorsComeFirst) {
  // Two points share the gml:id "a", and the whole run fails instead of producing a report of
  // findings.
  auto r = run("<gml:Point gml:id=\"a\"><gml:pos>1 2 3</gml:pos></gml:Point>"
               "<gml:Point gml:id=\"a\"><gml:pos>1 2 3</gml:pos></gml:Point>",
               kTender);
  EXPECT_FALSE(r);
}

TEST(Tkgm, CorpusFindingsArePlausible) {
  std::size_t buildings = 0;
  // Each corpus tree is checked under both profiles, and buildings are summed over both runs.
  each_corpus_tree([&](std::span<const std::uint8_t>, const native::CityGmlDocument& tree) {
    for (auto profile : {kTender, kRegistration}) {
      auto r = preflight(tree, profile, {});
      ASSERT_TRUE(r) << outcome(r);
      buildings += r->buildings;
      // None of these files was made for TKGM: each has some finding.
      EXPECT_FALSE(r->issues.empty());
      EXPECT_FALSE(r->acceptance_verified);
    }
  });
  // The corpus must contain at least one building, so the building rules were actually exercised.
  EXPECT_GT(buildings, 0u);
}

}  // namespace
}  // namespace velmox_gml::tkgm
