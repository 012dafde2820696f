// The CityGML export: the builders and the plain decimal form, the geometry
// of each entity kind and its refusals, the metadata-only fallback and its
// report, the driver's rows, limits and errors, and round trips through the
// reader and the import.
#include "gml/export.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/jsonform/writer.h"
#include "front/front.h"
#include "gml/export/builders.h"
#include "gml/export/preserve.h"
#include "gml/gml.h"
#include "gml/mapping.h"
#include "gml/tkgm.h"
#include "gml/validate.h"
#include "gml/xml/writer.h"
#include "write_fixtures.h"
#include "tests/numbers.h"

namespace velmox_gml::export_ {
namespace {

using namespace velmox_gml::testing;
namespace m = velmox_core::model;
using native::Element;
using velmox_core::geom::Point3;


// Builds an attribute with only its tag and value set; every other field keeps its default.
m::Attribute attribute(std::string tag, m::Value value) {
  m::Attribute a;
  a.tag = std::move(tag);
  a.value = std::move(value);
  return a;
}

// Wraps a kind in an otherwise default entity with no layer, id, properties or attributes, so no
// velmox.layer row is written for it (see RowsOfAnObject).
m::Entity entity_of(m::EntityKind kind) {
  m::Entity e;
  e.kind = std::move(kind);
  return e;
}

// The default position 1 2 3 is the one the expected XML texts below spell out as "1 2 3".
m::Entity point(Point3 p = {1, 2, 3}) { return entity_of(m::Point{p}); }
// An arc about the origin in the XY plane; the export has no CityGML mapping for arcs, so it is
// the entity that takes the metadata-only fallback or, without it, the refusal.
m::Entity arc() { return entity_of(m::Arc{{0, 0, 0}, 1.0, 0.0, 1.0, m::kZAxis}); }
m::Entity group_of(std::vector<m::Entity> children) {
  m::Group g;
  g.children = std::move(children);
  return entity_of(std::move(g));
}

// A document with exactly one model holding the entities and no blocks, so issues report model 0
// unless a test builds its own document.
m::Document document_of(std::vector<m::Entity> entities) {
  m::Document d;
  d.models.resize(1);
  d.models[0].entities = std::move(entities);
  return d;
}

// The driver refuses a blank CRS or a LoD above 4, so the defaults are a real CRS and LoD 1; the
// expected texts take srsName="EPSG:5254" and lod1Geometry from here.
ExportOptions options(std::string srs = "EPSG:5254", std::uint8_t lod = 1) {
  ExportOptions o;
  o.srs_name = std::move(srs);
  o.lod = lod;
  return o;
}

// Writes one element as a document root and returns its text, so a builder's output can be
// compared as XML.
std::string xml_of(const Element& e) {
  native::CityGmlDocument doc;
  doc.root = e;
  // An all-ones byte budget, so no element in these tests meets the output limit.
  xml::Output out(~std::uint64_t{0});
  EXPECT_TRUE(xml::write_tree(doc, out));
  std::string s = as_text(out.bytes());
  // The declaration is taken as exactly 38 characters; any change to it shifts every expected text
  // here.
  return s.substr(38);  // without the declaration
}

// The written text on success, otherwise "error: " and the error's display, so either outcome
// compares against one string.
std::string written(const m::Document& d, const ExportOptions& o = options()) {
  auto out = write_document(d, o);
  return out ? as_text(*out) : "error: " + out.error().display();
}

// The report's JSON form, the same text the velmox.export_issues row carries escaped.
std::string report_json(const ExportReport& r) {
  std::string out;
  r.serialize(out);
  return out;
}

// The text a JSON text becomes inside an XML element.
std::string xml_escaped(std::string_view s) {
  // Escapes the five characters the writer escapes, in the same entity forms, so a JSON text such
  // as the velmox.entity value can be matched inside the written XML.
  std::string out;
  for (char c : s) {
    if (c == '"') {
      out += "&quot;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '\'') {
      out += "&apos;";
    } else {
      out += c;
    }
  }
  return out;
}

// ---- builders ----

TEST(ExportBuilders, PlainDecimalForm) {
  // Rows with nullptr have too many digits to spell out (the smallest subnormal and the largest
  // double) and take only the general checks below.
  const std::pair<double, const char*> rows[] = {
      {2.5e6, "2500000"}, {1.5e-6, "0.0000015"}, {1e21, "1000000000000000000000"}, {123.25, "123.25"},
      {2.0, "2"},         {-300.0, "-300"},       {0.0, "0"},                      {-0.0, "-0"},
      {0.1, "0.1"},       {100, "100"},           {-2.5, "-2.5"},                  {5e-324, nullptr},
      {kNaN, "NaN"},      {INFINITY, "inf"},      {-INFINITY, "-inf"},             {1.7976931348623157e308, nullptr},
  };
  for (const auto& [d, text] : rows) {
    SCOPED_TRACE(d);
    const std::string got = plain_decimal(d);
    if (text) {
      EXPECT_EQ(got, text);
    }
    // No exponent and no plus sign for any value, even 1e21 or the smallest subnormal: the form is
    // always positional.
    EXPECT_EQ(got.find_first_of("eE+"), std::string::npos);
    // NaN and the infinities cannot compare equal after strtod, so only finite values are held to
    // the exact read-back.
    if (std::isfinite(d)) {
      EXPECT_EQ(std::strtod(got.c_str(), nullptr), d);  // reads back exactly
    }
  }
  // Coordinates are joined by single spaces, each in the same plain form, and -0 keeps its sign.
  EXPECT_EQ(position_text({2.5e6, -0.0, 1.5e-6}), "2500000 -0 0.0000015");
  EXPECT_EQ(position_text({100, 0.1, -2.5}), "100 0.1 -2.5");
}

// The positional form of the library's shortest scientific digits, made
// here the long way: the digits of "d.ddde+XX", the point moved by XX.
std::string positional_of_scientific(double d) {
  // Forty bytes hold any shortest scientific double; the longest, such as
  // -2.2250738585072014e-308, is 24 characters.
  char buf[40];
  const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string s(static_cast<const char*>(buf), end);
  std::string sign;
  // The sign is set aside so the digit handling sees only the magnitude; -0.0 prints as "-0e+00"
  // and so comes back as "-0".
  if (s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const std::size_t e = s.find('e');
  // stoi reads the exponent with its sign, "+06" as 6 and "-308" as -308.
  const int exponent = std::stoi(s.substr(e + 1));
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // Worked: 1.5e-06 has digits 15 and point -5, giving "0." plus five zeros plus 15, that is
  // 0.0000015; 2.5e+06 has digits 25 and point 7, padded to 2500000; 1.2325e+02 splits 12325 after
  // three digits into 123.25.
  const int point = exponent + 1;  // digits before the point
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // Equal counts take this branch as well, so "2e+00" gives "2" with no trailing point.
  if (static_cast<std::size_t>(point) >= digits.size()) {
    return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

// Every finite double is written with the library's shortest digits: edge
// values of each digit count and exponent, and doubles of random bits.
TEST(ExportBuilders, PlainDecimalHasTheShortestDigitsOfEveryDouble) {
  // Doubles awkward for shortest digits: neighbours of 1e23 and of 2^53, sums that do not equal
  // their decimal look, the smallest subnormal and normal, and the largest double.
  std::vector<double> values = {0.30000000000000004, 1e23, 9.999999999999999e22, 123456789012345680.0,
                                1e16,  9007199254740993.0, 0.1 + 0.2, 1e-7, 12345678901234567e-30,
                                5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 4.35, 0.5, 1024.0,
                                1e15 + 0.3, 99999999999999990.0, 1.0000000000000002, 123.456e100};
  // Every count of digits, so that the shortest digits end in every count
  // of zeros once padded to seventeen.
  std::string digits;
  // n from 1 to 17 makes strings of n digits cycling through 2..9 and 1 ('1' + n % 9), each read
  // at five exponents: 85 values.
  for (int n = 1; n <= 17; ++n) {
    digits += static_cast<char>('1' + n % 9);
    for (int exponent : {-30, -3, 0, 4, 25}) {
      values.push_back(std::strtod((digits + "e" + std::to_string(exponent)).c_str(), nullptr));
    }
  }
  // 639 exponents, each giving a power of ten, a power of two and 1.75 times that power; at the
  // low end pow's results fall to subnormals and zero.
  for (int exponent = -330; exponent <= 308; ++exponent) {
    values.push_back(std::pow(10.0, exponent));
    values.push_back(std::ldexp(1.0, exponent));
    values.push_back(std::ldexp(1.0, exponent) * 1.75);
  }
  // A fixed nonzero seed for a xorshift generator with shifts 13, 7 and 17, so every run checks
  // the same 200000 bit patterns.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Random bits with an exponent below the top one: finite doubles only.
    const std::uint64_t bits = ((x >> 52) & 0x7FF) == 0x7FF ? x & ~(std::uint64_t{1} << 62) : x;
    values.push_back(std::bit_cast<double>(bits));
  }
  std::size_t checked = 0;
  for (double v : values) {
    // Each value with both signs, so negative results and -0 are compared too.
    for (double d : {v, -v}) {
      ASSERT_EQ(plain_decimal(d), positional_of_scientific(d)) << std::hexfloat << d;
      ++checked;
    }
  }
  // 19 listed values, 85 digit strings, 1917 powers and 200000 random patterns, each with both
  // signs, make 404042 checks; the bound shows every list was filled.
  EXPECT_GT(checked, 390000u);
}

TEST(ExportBuilders, NewDocumentAndObjects) {
  native::CityGmlDocument doc = new_document();
  EXPECT_EQ(doc.root.name.qualified(), "core:CityModel");
  // Six namespace declarations, each in the xmlns namespace, in the order listed below.
  ASSERT_EQ(doc.root.attributes.size(), 6u);
  const char* names[] = {"xmlns:core", "xmlns:gml", "xmlns:bldg", "xmlns:gen", "xmlns:grp", "xmlns:xlink"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(doc.root.attributes[i].name.qualified(), names[i]);
    EXPECT_EQ(doc.root.attributes[i].name.namespace_uri(), ns::kXmlns);
  }
  add_object(doc, native::CityObject{"velmox_1", {el(ns::kGml, "gml:a"), el(ns::kGml, "gml:b")},
                                     native::CityObjectClass::GenericCityObject});
  add_object(doc, native::CityObject{"o2", {}, native::CityObjectClass::CityObjectGroup});
  add_object(doc, native::CityObject{"o3", {}, native::CityObjectClass::Building});
  // 17 is the length of "</core:CityModel>", so the comparison starts where the first added member
  // begins; each class picks its prefix (gen, grp, bldg) and each object is wrapped in a
  // cityObjectMember, in the order added.
  EXPECT_EQ(xml_of(doc.root).substr(xml_of(new_document().root).size() - 17),
            R"(<core:cityObjectMember><gen:GenericCityObject gml:id="velmox_1"><gml:a></gml:a><gml:b></gml:b>)"
            R"(</gen:GenericCityObject></core:cityObjectMember><core:cityObjectMember>)"
            R"(<grp:CityObjectGroup gml:id="o2"></grp:CityObjectGroup></core:cityObjectMember>)"
            R"(<core:cityObjectMember><bldg:Building gml:id="o3"></bldg:Building></core:cityObjectMember>)"
            R"(</core:CityModel>)");
  // The group is the only element inside the second member.
  const Element& group = *native::get<Element>(doc.root.children[1].v).elements().begin();
  EXPECT_EQ(group.name.namespace_uri(), ns::kGroup);
}

TEST(ExportBuilders, PolygonRingsAsWritten) {
  native::Polygon p;
  p.exterior = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  // This builder writes rings as given: the three-point exterior is not closed and the empty
  // interior still yields an empty LinearRing.
  p.interiors = {{{0.5, 0.5, 0}}, {}};
  EXPECT_EQ(xml_of(to_element(p)),
            "<gml:Polygon><gml:exterior><gml:LinearRing><gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos>"
            "<gml:pos>1 1 0</gml:pos></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing>"
            "<gml:pos>0.5 0.5 0</gml:pos></gml:LinearRing></gml:interior><gml:interior><gml:LinearRing>"
            "</gml:LinearRing></gml:interior></gml:Polygon>");
}

TEST(ExportBuilders, GenericAttributesByValue) {
  // Integers down to the int64 minimum and finite reals become int and double attributes, a whole
  // real printing as 3; text, even empty, becomes a string attribute; NaN, infinity and every
  // other value kind get one refusal message.
  const std::pair<m::Value, const char*> rows[] = {
      {m::Value::integer(3), R"(<gen:intAttribute name="floors"><gen:value>3</gen:value></gen:intAttribute>)"},
      {m::Value::integer(std::numeric_limits<std::int64_t>::min()),
       R"(<gen:intAttribute name="floors"><gen:value>-9223372036854775808</gen:value></gen:intAttribute>)"},
      {m::Value::real(3.0), R"(<gen:doubleAttribute name="floors"><gen:value>3</gen:value></gen:doubleAttribute>)"},
      {m::Value::real(0.1), R"(<gen:doubleAttribute name="floors"><gen:value>0.1</gen:value></gen:doubleAttribute>)"},
      {m::Value::text(""), R"(<gen:stringAttribute name="floors"><gen:value></gen:value></gen:stringAttribute>)"},
      {m::Value::real(kNaN), nullptr},
      {m::Value::real(INFINITY), nullptr},
      {m::Value::boolean(true), nullptr},
      {m::Value::null(), nullptr},
      {m::Value::list({}), nullptr},
      {m::Value::bytes({1}), nullptr},
  };
  for (const auto& [value, expected] : rows) {
    auto e = generic_attribute("floors", value);
    if (expected) {
      ASSERT_TRUE(e) << outcome(e);
      EXPECT_EQ(xml_of(*e), expected);
    } else {
      EXPECT_EQ(outcome(e), "unsupported: CityGML generic attribute type");
    }
  }
}

// ---- geometry ----

TEST(ExportGeometry, KindsAsGml) {
  // A closed polyline gets its first position repeated at the end.
  m::Polyline closed;
  closed.closed = true;
  for (Point3 p : {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{1, 1, 0}}) closed.vertices.push_back({p});
  m::Polyline already = closed;
  // Already ending on its start (-0 equals 0 as a double), it gains no fifth position and keeps
  // its own -0 in the text.
  already.vertices.push_back({{0, 0, -0.0}});
  m::Mesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.faces = {{0, 1, 2}};
  // A unit circle about the origin becomes three points, 1 0 0, 0 1 0 and -1 0 0; a face's ring is
  // closed by repeating its first corner; each mesh face becomes a surface member, and an empty
  // mesh an empty MultiSurface.
  const std::pair<m::EntityKind, std::string> rows[] = {
      {m::Point{{1, 2, 3}}, "<gml:Point><gml:pos>1 2 3</gml:pos></gml:Point>"},
      {m::Line{{0, 0, 0}, {1, 1, 1}}, "<gml:LineString><gml:pos>0 0 0</gml:pos><gml:pos>1 1 1</gml:pos></gml:LineString>"},
      {closed, "<gml:LineString><gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos><gml:pos>1 1 0</gml:pos>"
               "<gml:pos>0 0 0</gml:pos></gml:LineString>"},
      {already, "<gml:LineString><gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos><gml:pos>1 1 0</gml:pos>"
                "<gml:pos>0 0 -0</gml:pos></gml:LineString>"},
      {m::Circle{{0, 0, 0}, 1.0, m::kZAxis},
       R"(<gml:Curve><gml:segments><gml:Circle numArc="1" interpolation="circularArc3Points">)"
       "<gml:pos>1 0 0</gml:pos><gml:pos>0 1 0</gml:pos><gml:pos>-1 0 0</gml:pos></gml:Circle></gml:segments>"
       "</gml:Curve>"},
      {m::Face{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, false},
       "<gml:Polygon><gml:exterior><gml:LinearRing><gml:pos>0 0 0</gml:pos><gml:pos>1 0 0</gml:pos>"
       "<gml:pos>0 1 0</gml:pos><gml:pos>0 0 0</gml:pos></gml:LinearRing></gml:exterior></gml:Polygon>"},
      {mesh, "<gml:MultiSurface><gml:surfaceMember><gml:Polygon><gml:exterior><gml:LinearRing><gml:pos>0 0 0</gml:pos>"
             "<gml:pos>1 0 0</gml:pos><gml:pos>0 1 0</gml:pos><gml:pos>0 0 0</gml:pos></gml:LinearRing>"
             "</gml:exterior></gml:Polygon></gml:surfaceMember></gml:MultiSurface>"},
      {m::Mesh{}, "<gml:MultiSurface></gml:MultiSurface>"},
  };
  for (const auto& [kind, expected] : rows) {
    SCOPED_TRACE(expected);
    auto e = geometry(kind);
    ASSERT_TRUE(e) << outcome(e);
    EXPECT_EQ(xml_of(*e), expected);
  }
}

TEST(ExportGeometry, Refusals) {
  // One vertex is too few for a LineString.
  m::Polyline one;
  one.vertices.resize(1);
  m::Polyline bulge;
  bulge.vertices.resize(2);
  // A bulge on a single vertex is enough to refuse the whole polyline.
  bulge.vertices.set_bulge(1, 0.5);
  m::Mesh bad_mesh;
  bad_mesh.vertices.resize(3);
  // Index 5 with only three vertices.
  bad_mesh.faces = {{0, 1, 5}};
  // Radius zero, negative or NaN and a zero normal all give "invalid circle"; a centre of 1.7e308
  // with radius 1e308 overflows and gets its own message; kinds with no mapping are refused naming
  // their kind.
  const std::pair<m::EntityKind, const char*> rows[] = {
      {one, "invalid data at offset 0: CityGML line requires at least two positions"},
      {bulge, "unsupported: CityGML polyline bulges/widths require explicit conversion"},
      {m::Circle{{0, 0, 0}, 0.0, m::kZAxis}, "invalid data at offset 0: invalid CityGML circle"},
      {m::Circle{{0, 0, 0}, -1.0, m::kZAxis}, "invalid data at offset 0: invalid CityGML circle"},
      {m::Circle{{0, 0, 0}, kNaN, m::kZAxis}, "invalid data at offset 0: invalid CityGML circle"},
      {m::Circle{{0, 0, 0}, 1.0, {0, 0, 0}}, "invalid data at offset 0: invalid CityGML circle"},
      {m::Circle{{1.7e308, 0, 0}, 1e308, m::kZAxis}, "invalid data at offset 0: CityGML circle coordinate overflow"},
      {bad_mesh, "invalid data at offset 0: mesh face index outside vertices"},
      {m::MText{}, "unsupported: CityGML export for mtext requires explicit geometry/semantic mapping"},
      {m::Arc{}, "unsupported: CityGML export for arc requires explicit geometry/semantic mapping"},
      {m::Group{}, "unsupported: CityGML export for group requires explicit geometry/semantic mapping"},
  };
  for (const auto& [kind, expected] : rows) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(outcome(geometry(kind)), expected);
  }
}

TEST(ExportGeometry, GroupsWithTheMetadataOnlyFallback) {
  // The arguments are the depth bound (see DepthLimit) and whether unmapped kinds fall back to
  // metadata only.
  Exporter ex(64, true);
  std::vector<std::uint64_t> path{4};
  // The group's own path is {4} in model 0; a child's path is that plus its index, so the arc is
  // reported at [4, 1].
  auto g = ex.geometry(group_of({point(), arc()}), 0, path);
  ASSERT_TRUE(g) << outcome(g);
  ASSERT_TRUE(*g);
  EXPECT_EQ(xml_of(**g), "<gml:MultiGeometry><gml:geometryMember><gml:Point><gml:pos>1 2 3</gml:pos></gml:Point>"
                         "</gml:geometryMember></gml:MultiGeometry>");
  // The path is restored once the children have been visited.
  EXPECT_EQ(path, std::vector<std::uint64_t>{4});
  // The group, the point and the arc count as three entities; the group counts as geometry too,
  // because one of its children gave some.
  EXPECT_EQ(report_json(ex.report()),
            R"({"entities":3,"geometry_entities":2,"metadata_only_entities":1,)"
            R"("issues":[{"code":"gml.metadata_only","model":0,"path":[4,1],"entity_type":"arc"}]})");

  Exporter only_arc(64, true);
  path = {2};
  // A group whose children give no geometry returns an empty optional, and the group is then
  // reported metadata-only as well, after its child.
  auto none = only_arc.geometry(group_of({arc()}), 0, path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(report_json(only_arc.report()),
            R"({"entities":2,"geometry_entities":0,"metadata_only_entities":2,"issues":[)"
            R"({"code":"gml.metadata_only","model":0,"path":[2,0],"entity_type":"arc"},)"
            R"({"code":"gml.metadata_only","model":0,"path":[2],"entity_type":"group"}]})");

  // Without the fallback the child's refusal becomes the group's, and an empty group is refused
  // although no child failed.
  Exporter strict(64, false);
  EXPECT_EQ(outcome(strict.geometry(group_of({arc()}), 0, path)),
            "unsupported: CityGML export for arc requires explicit geometry/semantic mapping");
  EXPECT_EQ(outcome(strict.geometry(group_of({}), 0, path)), "unsupported: CityGML group has no geometry");

  // The fallback covers only kinds without a mapping; a mapped kind with bad data still fails.
  m::Polyline one;
  one.vertices.resize(1);
  Exporter lenient(64, true);
  EXPECT_EQ(outcome(lenient.geometry(entity_of(one), 0, path)),
            "invalid data at offset 0: CityGML line requires at least two positions");
}

TEST(ExportGeometry, DepthLimit) {
  std::vector<std::uint64_t> path{0};
  // A depth bound of 1 allows a lone entity but not a group's child; 0 refuses even a top-level
  // point.
  EXPECT_EQ(outcome(Exporter(1, false).geometry(group_of({point()}), 0, path)),
            "limit exceeded: CityGML export depth");
  EXPECT_EQ(outcome(Exporter(0, false).geometry(point(), 0, path)), "limit exceeded: CityGML export depth");
  m::Entity deep = point();
  for (int i = 0; i < 64; ++i) deep = group_of({std::move(deep)});  // the point at path length 65
  // Even with 1000 as the bound, 64 wrapping groups fail while 63 (the first child) pass, so a
  // limit of 64 applies besides the one given.
  EXPECT_EQ(outcome(Exporter(1000, false).geometry(deep, 0, path)), "limit exceeded: CityGML export depth");
  EXPECT_TRUE(Exporter(1000, false).geometry(deep.kind.get<m::Group>().children[0], 0, path));
}

// ---- driver ----

TEST(ExportDriver, EmptyDocument) {
  // An empty document still writes the empty model, and the report has every count at zero.
  EXPECT_EQ(written(m::Document{}), kEmptyModel);
  auto r = write_document_with_report(m::Document{}, options(), true);
  ASSERT_TRUE(r);
  EXPECT_EQ(report_json(r->second), R"({"entities":0,"geometry_entities":0,"metadata_only_entities":0,"issues":[]})");
}

TEST(ExportDriver, PointEntityObjectExactly) {
  m::Entity e = point();
  e.layer = "0";
  // Rows come as layer, id, entity JSON, then the geometry, whose top element alone carries
  // srsName and srsDimension 3; the id is a string attribute holding its decimal digits.
  e.id = 255;
  const std::string out = written(document_of({e}));
  const std::string expected =
      std::string(kEmptyModel.substr(0, kEmptyModel.size() - 17)) +
      R"(<core:cityObjectMember><gen:GenericCityObject gml:id="velmox_1">)"
      R"(<gen:stringAttribute name="velmox.layer"><gen:value>0</gen:value></gen:stringAttribute>)"
      R"(<gen:stringAttribute name="velmox.id"><gen:value>255</gen:value></gen:stringAttribute>)"
      R"(<gen:stringAttribute name="velmox.entity"><gen:value>)" +
      xml_escaped(velmox_core::json::to_json_text(e)) +
      R"(</gen:value></gen:stringAttribute><gen:lod1Geometry>)"
      R"(<gml:Point srsName="EPSG:5254" srsDimension="3"><gml:pos>1 2 3</gml:pos></gml:Point>)"
      R"(</gen:lod1Geometry></gen:GenericCityObject></core:cityObjectMember></core:CityModel>)";
  EXPECT_EQ(out, expected);
}

TEST(ExportDriver, RowsOfAnObject) {
  m::Entity e = point();
  e.layer = "";
  // The largest uint64 keeps all 20 digits as text; it would not fit an int64 attribute value.
  e.id = ~std::uint64_t{0};
  e.attributes.push_back(attribute("floors", m::Value::integer(3)));
  // b is set before a, yet velmox.props lists a first, and the real 2.0 keeps its point in JSON
  // where the XML double attribute would print 2.
  e.props.set("b", m::Value::real(2.0));
  e.props.set("a", m::Value::integer(-5));
  const std::string out = written(document_of({e}));
  EXPECT_NE(out.find(R"(<gen:stringAttribute name="velmox.layer"><gen:value></gen:value>)"), std::string::npos) << out;
  const auto id = out.find("<gen:value>18446744073709551615</gen:value>");
  const auto floors = out.find(R"(<gen:intAttribute name="floors"><gen:value>3</gen:value></gen:intAttribute>)");
  const auto entity = out.find(R"(name="velmox.entity")");
  const auto props = out.find(R"(<gen:stringAttribute name="velmox.props"><gen:value>{&quot;a&quot;:-5,&quot;b&quot;:2.0}</gen:value>)");
  ASSERT_NE(id, std::string::npos);
  ASSERT_NE(floors, std::string::npos);
  ASSERT_NE(props, std::string::npos);
  // Row order: id, the user's attributes, the entity JSON, then the properties.
  EXPECT_TRUE(id < floors && floors < entity && entity < props);
  // Complete geometry writes no status row.
  EXPECT_EQ(out.find("velmox.geometry_status"), std::string::npos);
  // An empty layer still writes a row; a layer left unset writes none.
  EXPECT_EQ(written(document_of({point()})).find("velmox.layer"), std::string::npos);
}

TEST(ExportDriver, CrsAndLevelOfDetail) {
  const m::Document d = document_of({point()});
  // One message covers both the CRS and the LoD faults.
  const char* kError = "error: invalid data at offset 0: CityGML export requires an explicit CRS and LoD 0..4";
  // Names of only whitespace, ASCII or multi-byte, count as missing.
  for (const char* srs : {"", "   ", "\t\n", "\xC2\xA0", "\xE3\x80\x80"}) EXPECT_EQ(written(d, options(srs)), kError);
  EXPECT_EQ(written(d, options("EPSG:5254", 5)), kError);
  // A leading space is kept verbatim: the name is tested for blankness, not trimmed.
  EXPECT_NE(written(d, options(" EPSG:5254")).find(R"(srsName=" EPSG:5254")"), std::string::npos);
  // Both ends of 0..4 are accepted and name the geometry element.
  EXPECT_NE(written(d, options("EPSG:5254", 0)).find("<gen:lod0Geometry>"), std::string::npos);
  EXPECT_NE(written(d, options("EPSG:5254", 4)).find("<gen:lod4Geometry>"), std::string::npos);
}

TEST(ExportDriver, ArcIsMetadataOnlyOnRequest) {
  const m::Document d = document_of({arc()});
  // written passes no fallback flag, so the arc fails the whole write.
  EXPECT_EQ(written(d), "error: unsupported: CityGML export for arc requires explicit geometry/semantic mapping");
  auto r = write_document_with_report(d, options(), true);
  ASSERT_TRUE(r) << outcome(r);
  const std::string out = as_text(r->first);
  // With the fallback the object carries a metadata_only status and its issues as escaped JSON.
  EXPECT_NE(out.find(R"(<gen:stringAttribute name="velmox.geometry_status"><gen:value>metadata_only</gen:value>)"),
            std::string::npos);
  EXPECT_NE(out.find(R"(<gen:stringAttribute name="velmox.export_issues"><gen:value>[{&quot;code&quot;:)"
                     R"(&quot;gml.metadata_only&quot;,&quot;model&quot;:0,&quot;path&quot;:[0],)"
                     R"(&quot;entity_type&quot;:&quot;arc&quot;}]</gen:value>)"),
            std::string::npos);
  // No element name ends in "Geometry>", so no lodNGeometry is written for it.
  EXPECT_EQ(out.find("Geometry>"), std::string::npos);
  EXPECT_EQ(report_json(r->second),
            R"({"entities":1,"geometry_entities":0,"metadata_only_entities":1,)"
            R"("issues":[{"code":"gml.metadata_only","model":0,"path":[0],"entity_type":"arc"}]})");
}

TEST(ExportDriver, MixedGroupIsPartial) {
  // One mapped and one unmapped child make the group partial: its MultiGeometry, carrying srsName,
  // holds only the point, and the single issue is the arc at [0, 1].
  auto r = write_document_with_report(document_of({group_of({point(), arc()})}), options(), true);
  ASSERT_TRUE(r) << outcome(r);
  const std::string out = as_text(r->first);
  EXPECT_NE(out.find(R"(name="velmox.geometry_status"><gen:value>partial</gen:value>)"), std::string::npos);
  EXPECT_NE(out.find(R"(<gen:lod1Geometry><gml:MultiGeometry srsName="EPSG:5254" srsDimension="3">)"
                     R"(<gml:geometryMember><gml:Point><gml:pos>)"),
            std::string::npos)
      << out;
  EXPECT_EQ(r->second.issues.size(), 1u);
  EXPECT_EQ(r->second.issues[0].path, (std::vector<std::uint64_t>{0, 1}));
}

TEST(ExportDriver, IdsAcrossModelsAndIssuePaths) {
  m::Document d;
  d.models.resize(2);
  d.models[0].entities = {point(), point()};
  d.models[1].entities = {arc()};
  auto r = write_document_with_report(d, options(), true);
  ASSERT_TRUE(r) << outcome(r);
  const std::string out = as_text(r->first);
  // gml:id numbering runs on across models in document order, velmox_1 to velmox_3.
  const auto a = out.find(R"(gml:id="velmox_1")");
  const auto b = out.find(R"(gml:id="velmox_2")");
  const auto c = out.find(R"(gml:id="velmox_3")");
  EXPECT_TRUE(a != std::string::npos && a < b && b < c && c != std::string::npos);
  ASSERT_EQ(r->second.issues.size(), 1u);
  // Issue paths restart in each model: the arc is the first entity of model 1, at [0].
  EXPECT_EQ(r->second.issues[0].model, 1u);
  EXPECT_EQ(r->second.issues[0].path, std::vector<std::uint64_t>{0});
}

TEST(ExportDriver, EntitiesThatCannotBePreserved) {
  m::Entity nan_point = point({1, kNaN, 3});
  m::Entity bytes = point();
  bytes.props.set("b", m::Value::bytes({1, 2, 3}));
  m::Entity nested_bytes = point();
  nested_bytes.attributes.push_back(attribute("t", m::Value::text("x")));
  nested_bytes.attributes[0].props.set("b", m::Value::list({m::Value::bytes({})}));
  m::Entity inf_dimension = entity_of(m::Dimension{});
  inf_dimension.kind.get<m::Dimension>().measurement = INFINITY;
  // Even with the fallback on, a NaN coordinate, bytes at any depth, an infinite measurement or a
  // NaN inside a group child makes the entity unpreservable, always with one message.
  for (const m::Entity& e : {nan_point, bytes, nested_bytes, inf_dimension, group_of({nan_point})}) {
    EXPECT_EQ(outcome(from_document_with_report(document_of({e}), options(), true)),
              "invalid data at offset 0: entity cannot be preserved as JSON metadata");
  }
  m::Entity boolean = point();
  boolean.attributes.push_back(attribute("flag", m::Value::boolean(true)));
  // A boolean attribute passes preservation but is refused as a generic attribute.
  EXPECT_EQ(written(document_of({boolean})), "error: unsupported: CityGML generic attribute type");
}

// Whether an entity survives its value tree is decided without the round
// trip only where it plainly does; every decision and every message stays
// the round trip's. Each row names what it holds and whether the round trip
// keeps it and whether the quick check sees that by itself.
m::Entity entity_with(m::EntityKind kind, void (*dress)(m::Entity&) = nullptr) {
  // dress, when given, sets the fields a row needs after the kind is in place.
  m::Entity e = entity_of(std::move(kind));
  if (dress != nullptr) dress(e);
  return e;
}

m::Entity groups_around(m::Entity inner, std::size_t levels) {
  // Wraps the entity in levels groups, one inside the next, the entity at the bottom.
  for (std::size_t i = 0; i < levels; ++i) inner = group_of({std::move(inner)});
  return inner;
}

m::Value nested_list(std::size_t levels, m::Value inner) {
  // Wraps the value in levels single-item lists, the value at the bottom.
  for (std::size_t i = 0; i < levels; ++i) inner = m::Value::list({std::move(inner)});
  return inner;
}

// ratio is the only value a row varies, so the ellipse edge can carry NaN while every other edge
// stays finite.
m::Hatch hatch_with_every_edge(double ratio) {
  m::Hatch h;
  m::HatchLoop loop;
  loop.edges.push_back({m::LineEdge{{0, 0, 0}, {1, 0, 0}}});
  loop.edges.push_back({m::ArcEdge{{0, 0, 0}, 1.0, 0.0, 1.5, false}});
  loop.edges.push_back({m::EllipseEdge{{0, 0, 0}, {2, 0, 0}, ratio, 0.0, 1.0, true}});
  loop.edges.push_back({m::SplineEdge{3, {0, 0, 0, 0, 1, 1, 1, 1}, {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}}, {}}});
  loop.edges.push_back({m::PolylineEdge{{{{0, 0, 0}, 0.5}, {{1, 0, 0}}}, true}});
  h.loops.push_back(std::move(loop));
  h.pattern = "ANSI31";
  return h;
}

// Sets every optional field of an attribute, display included, so the checks below see all of
// them.
m::Attribute dressed_attribute() {
  m::Attribute a = attribute("tag", m::Value::text("v"));
  a.set = "set";
  a.position = Point3{1, 2, 3};
  a.layer = "0";
  a.display = m::AttributeDisplay{2.5, 1.0, "Standard", m::HAlign::Center, m::VAlign::Top, 0.25};
  a.props.set("k", m::Value::integer(-5));
  return a;
}

TEST(ExportPreservation, TheQuickCheckAgreesWithTheRoundTrip) {
  using V = m::Value;
  // outcome gives "<ok>" on success, so kept rows compare against it.
  const std::string kept = "<ok>";
  const std::string refused = "invalid data at offset 0: entity cannot be preserved as JSON metadata";
  m::Text text;
  text.end_point = Point3{4, 5, 6};
  text.style = "Standard";
  text.halign = m::HAlign::Fit;
  text.valign = m::VAlign::Top;
  m::MText mtext;
  mtext.value = "a\\Pb";
  mtext.plain = "a\nb";
  mtext.attachment = m::Attachment::BottomRight;
  m::Dimension dimension;
  dimension.dimension_type = m::DimensionType::Other;
  dimension.points = {{0, 0, 0}, {1, 0, 0}};
  dimension.text_position = Point3{0.5, 1, 0};
  dimension.measurement = 1.0;
  dimension.text = "<>";
  m::Image image;
  image.path = "a.png";
  image.size_px = std::array<std::uint32_t, 2>{640, 480};
  m::Group named_group;
  named_group.group_kind = m::GroupKind::Cell;
  named_group.name = "cell";
  named_group.origin = Point3{1, 1, 1};
  named_group.children = {point(), arc()};
  m::Spline spline;
  spline.knots = {0, 0, 0, 0, 1, 1, 1, 1};
  spline.control_points = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}};
  spline.weights = {1, 0.5, 0.5, 1};
  spline.fit_points = {{0, 0, 0}};
  m::Polyline bulged;
  bulged.vertices = {{{0, 0, 0}, 0.5, 0.1, 0.2}, {{1, 0, 0}}};
  bulged.closed = true;

  struct Case {
    const char* what;
    m::Entity entity;
    const std::string& round_trip;  // the outcome of the round trip
    bool plain;                     // seen by the quick check alone
    // Empty means the export ends with the round trip's outcome.
    std::string exported = {};      // the export's outcome where an earlier check ends it first
  };
  // Groups up to 40 deep survive the round trip and 41 do not, while the quick check stops passing
  // somewhere between 10 and 32 levels; non-finite numbers, bytes at any depth and enum values out
  // of range are all refused, and none of them is plain.
  const Case cases[] = {
      {"point", point(), kept, true},
      {"line", entity_of(m::Line{{0, 0, 0}, {1, 1, 1}}), kept, true},
      {"polyline with bulges and widths", entity_of(bulged), kept, true},
      {"circle", entity_of(m::Circle{{0, 0, 0}, 2.0, {0, 0, -1}}), kept, true},
      {"arc", arc(), kept, true},
      {"ellipse", entity_of(m::Ellipse{}), kept, true},
      {"spline", entity_of(spline), kept, true},
      {"text", entity_of(text), kept, true},
      {"mtext", entity_of(mtext), kept, true},
      {"insert", entity_of(m::Insert{"B", {1, 2, 3}, {2, 2, 2}, 0.5, m::kZAxis, 3, 4, 1.5, 2.5}), kept, true},
      {"hatch with every edge", entity_of(hatch_with_every_edge(0.5)), kept, true},
      {"dimension", entity_of(dimension), kept, true},
      {"face", entity_of(m::Face{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true}), kept, true},
      {"polygon with a hole",
       entity_of(m::Polygon{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}}, {{{1, 1, 0}, {2, 1, 0}, {1, 1, 0}}}}), kept,
       true},
      {"leader", entity_of(m::Leader{{{0, 0, 0}, {1, 1, 0}}, true}), kept, true},
      {"image", entity_of(image), kept, true},
      {"viewport", entity_of(m::Viewport{{0, 0, 0}, 10, 5, {1, 1, 0}, 5}), kept, true},
      {"mesh", entity_of(m::Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {}}}), kept, true},
      {"named group", entity_of(named_group), kept, true},
      {"unknown", entity_of(m::Unknown{"ACAD_PROXY"}), kept, true},
      {"every entity field",
       entity_with(m::Point{{-0.0, 1e308, 5e-324}},
                   [](m::Entity& e) {
                     // Extremes in every entity field: the largest id, an empty layer, and
                     // coordinates of -0, 1e308 and the smallest subnormal.
                     e.id = ~std::uint64_t{0};
                     e.layer = "";
                     e.color = m::Color::rgb(1, 2, 3);
                     e.visible = false;
                     e.linetype = "DASHED";
                     e.lineweight = m::Lineweight::millimeters(0.35);
                     e.attributes.push_back(dressed_attribute());
                     e.raw = m::Raw{7, {0, 255}};
                   }),
       kept, true},
      {"every property value but bytes",
       entity_with(m::Point{},
                   [](m::Entity& e) {
                     // An empty key, both int64 ends, -0, non-ASCII text with a quote and a
                     // backslash, and nested and empty lists.
                     e.props.set("", V::null());
                     e.props.set("b", V::boolean(false));
                     e.props.set("i", V::integer(std::numeric_limits<std::int64_t>::min()));
                     e.props.set("j", V::integer(std::numeric_limits<std::int64_t>::max()));
                     e.props.set("f", V::real(3.0));
                     e.props.set("z", V::real(-0.0));
                     e.props.set("t", V::text("\xc3\xa9\"\\"));
                     e.props.set("l", V::list({V::integer(1), V::list({}), V::list({V::real(0.5), V::text("x")})}));
                     e.props.set("\xc3\xa9", V::list({}));
                   }),
       kept, true},
      {"properties nested in lists 60 deep", entity_with(m::Point{}, [](m::Entity& e) {
         // Sixty nested lists survive the round trip, but the quick check does not pass them by
         // itself.
         e.props.set("deep", nested_list(60, V::integer(1)));
       }), kept, false},
      {"groups 10 deep", groups_around(point(), 10), kept, true},
      {"groups 32 deep", groups_around(point(), 32), kept, false},
      {"groups 40 deep", groups_around(point(), 40), kept, false},
      {"groups 41 deep", groups_around(point(), 41), refused, false},
      {"NaN coordinate", point({1, kNaN, 3}), refused, false},
      {"infinite radius", entity_of(m::Circle{{0, 0, 0}, kInf, m::kZAxis}), refused, false},
      {"NaN bulge", entity_of(m::Polyline{{{{0, 0, 0}, kNaN}, {{1, 0, 0}}}, false, m::kZAxis}), refused, false},
      {"NaN spline knot", entity_with(m::Spline{}, [](m::Entity& e) {
         e.kind.get<m::Spline>().knots = {0, kNaN};
       }), refused, false},
      {"NaN hatch edge ratio", entity_of(hatch_with_every_edge(kNaN)), refused, false},
      {"infinite measurement", entity_with(m::Dimension{}, [](m::Entity& e) {
         e.kind.get<m::Dimension>().measurement = -kInf;
       }), refused, false},
      {"NaN image edge", entity_with(m::Image{}, [](m::Entity& e) {
         e.kind.get<m::Image>().u_vector = {kNaN, 0, 0};
       }), refused, false},
      {"NaN lineweight", entity_with(m::Point{}, [](m::Entity& e) {
         e.lineweight = m::Lineweight::millimeters(kNaN);
       }), refused, false},
      {"NaN attribute rotation", entity_with(m::Point{}, [](m::Entity& e) {
         e.attributes.push_back(dressed_attribute());
         e.attributes[0].display->rotation = kNaN;
       }), refused, false},
      {"NaN attribute position", entity_with(m::Point{}, [](m::Entity& e) {
         e.attributes.push_back(dressed_attribute());
         e.attributes[0].position = Point3{0, kInf, 0};
       }), refused, false},
      {"NaN deep in a property list", entity_with(m::Point{}, [](m::Entity& e) {
         // The export's earlier document check for non-finite metadata ends it before preservation
         // is tried.
         e.props.set("l", V::list({V::integer(1), V::list({V::real(kNaN)})}));
       }), refused, false, "invalid data at offset 0: non-finite metadata value"},
      {"NaN in a group child", group_of({point(), point({kNaN, 0, 0})}), refused, false},
      {"bytes", entity_with(m::Point{}, [](m::Entity& e) { e.props.set("b", V::bytes({1, 2})); }), refused, false},
      {"empty bytes in a list", entity_with(m::Point{}, [](m::Entity& e) {
         e.props.set("b", V::list({V::text("x"), V::list({V::bytes({})})}));
       }), refused, false},
      {"bytes as an attribute value", entity_with(m::Point{}, [](m::Entity& e) {
         // A bytes attribute value is refused first as a generic attribute type.
         e.attributes.push_back(attribute("t", V::bytes({9})));
       }), refused, false, "unsupported: CityGML generic attribute type"},
      {"bytes in attribute properties", entity_with(m::Point{}, [](m::Entity& e) {
         e.attributes.push_back(dressed_attribute());
         e.attributes[0].props.set("b", V::bytes({9}));
       }), refused, false},
      {"bytes in a group child", group_of({entity_with(m::Point{}, [](m::Entity& e) {
         e.props.set("b", V::bytes({1}));
       })}), refused, false},
      {"horizontal alignment out of range", entity_with(m::Text{}, [](m::Entity& e) {
         // Enum values outside their range, made by a cast.
         e.kind.get<m::Text>().halign = static_cast<m::HAlign>(9);
       }), refused, false},
      {"vertical alignment out of range", entity_with(m::Text{}, [](m::Entity& e) {
         e.kind.get<m::Text>().valign = static_cast<m::VAlign>(9);
       }), refused, false},
      {"attachment out of range", entity_with(m::MText{}, [](m::Entity& e) {
         e.kind.get<m::MText>().attachment = static_cast<m::Attachment>(200);
       }), refused, false},
      {"dimension type out of range", entity_with(m::Dimension{}, [](m::Entity& e) {
         e.kind.get<m::Dimension>().dimension_type = static_cast<m::DimensionType>(77);
       }), refused, false},
      {"group kind out of range in a group", group_of({entity_with(m::Group{}, [](m::Entity& e) {
         e.kind.get<m::Group>().group_kind = static_cast<m::GroupKind>(9);
       })}), refused, false},
      {"attribute alignment out of range", entity_with(m::Point{}, [](m::Entity& e) {
         e.attributes.push_back(dressed_attribute());
         e.attributes[0].display->valign = static_cast<m::VAlign>(9);
       }), refused, false},
      {"colour kind out of range", entity_with(m::Point{}, [](m::Entity& e) {
         // An unknown colour kind stops the JSON writer; the export reports the same stop as its
         // byte limit.
         e.color.kind = static_cast<m::Color::Kind>(7);
       }), "invalid data at offset 0: JSON value tree: the writer stopped", false,
       "invalid data at offset 0: export byte limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // preserved must give the round trip's outcome, whether or not the quick check lets it skip
    // the round trip.
    const auto round_trip = preserved_by_round_trip(c.entity);
    EXPECT_EQ(outcome(round_trip), c.round_trip);
    EXPECT_EQ(plainly_preserved(c.entity), c.plain);
    EXPECT_EQ(outcome(preserved(c.entity)), outcome(round_trip));
    // What the export does with it.
    auto built = from_document_with_report(document_of({c.entity}), options(), true);
    // With the fallback on, a kept entity must export and a refused one fail with the round trip's
    // message, unless an earlier check named in exported ends the export first.
    EXPECT_EQ(built ? kept : outcome(built), c.exported.empty() ? c.round_trip : c.exported);
  }
}

// On every drawing of the corpus, an entity the quick check passes survives
// the round trip, and most entities pass it.
TEST(ExportPreservation, CorpusEntitiesThatPassTheQuickCheckSurvive) {
  // VELMOX_TESTDATA_DIR names the corpus root; a missing dxf folder fails the test instead of
  // passing on no files.
  const std::filesystem::path root = VELMOX_TESTDATA_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(root / "dxf")) << "corpus missing";
  // The CityGML files first, then every DXF, DXFB, DWG and DGN file below the three folders.
  std::vector<std::filesystem::path> paths = citygml_corpus();
  ASSERT_FALSE(paths.empty()) << "CityGML corpus missing";
  for (const char* folder : {"dxf", "dwg", "dgn"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".dxf" || ext == ".DXF" || ext == ".dxfb" || ext == ".dwg" || ext == ".dgn")) {
        paths.push_back(entry.path());
      }
    }
  }
  std::size_t files = 0;
  std::size_t plain = 0;
  std::size_t other = 0;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    auto doc = velmox::read_with(read_file(path), {});
    ASSERT_TRUE(doc) << outcome(doc);
    ++files;
    std::vector<const std::vector<m::Entity>*> lists;
    // Block entities are checked as well as those of the models.
    for (const auto& model : doc->models) lists.push_back(&model.entities);
    for (const auto& block : doc->blocks) lists.push_back(&block.entities);
    for (const auto* list : lists) {
      for (const m::Entity& e : *list) {
        if (plainly_preserved(e)) {
          ++plain;
          // The quick check must never pass an entity the round trip refuses; the entity's JSON is
          // printed when it does.
          ASSERT_EQ(outcome(preserved_by_round_trip(e)), "<ok>") << velmox_core::json::to_json_text(e);
        } else {
          ++other;
        }
      }
    }
  }
  EXPECT_GT(files, 20u);
  // More than ten passing entities for each one left to the round trip.
  EXPECT_GT(plain, 10 * other);
}

// Many entities: what is written keeps their order, and the first error is
// that of the first entity with one, whatever its kind.
TEST(ExportDriver, ManyEntitiesKeepTheirOrderAndTheFirstErrorWins) {
  // 2600 objects cover the pairs of indices the cases put faults on: 63/64, 143/144 and 1023/1024.
  constexpr std::size_t kMany = 2600;
  std::vector<m::Entity> many;
  for (std::size_t i = 0; i < kMany; ++i) {
    many.push_back(point({static_cast<double>(i), 0, 0}));
    many.back().layer = "L" + std::to_string(i);
  }
  {
    const std::string out = written(document_of(many));
    std::size_t at = 0;
    // Every 97th object from the first, 27 in all, each searched after the previous one's id, so
    // their order is checked too.
    for (std::size_t i = 0; i < kMany; i += 97) {
      SCOPED_TRACE(i);
      // Ids are one-based: entity i is velmox_<i+1>.
      const auto id = out.find("gml:id=\"velmox_" + std::to_string(i + 1) + "\"", at);
      ASSERT_NE(id, std::string::npos);
      const auto next = out.find("gml:id=\"velmox_" + std::to_string(i + 2) + "\"", id);
      // Its layer attribute and, in its entity metadata, the same layer.
      const std::string layer = "L" + std::to_string(i) + "<";
      const std::string metadata = "&quot;layer&quot;:&quot;L" + std::to_string(i) + "&quot;";
      // The trailing '<' ends the value, so "L1" cannot match the start of "L12".
      const auto plain = out.find(layer, id);
      const auto quoted = out.find(metadata, id);
      // Both the layer row and its copy in the entity JSON lie before the next object's id.
      EXPECT_LT(plain, next);
      EXPECT_LT(quoted, next);
      at = id;
    }
  }
  const std::string not_preserved = "error: invalid data at offset 0: entity cannot be preserved as JSON metadata";
  const std::string unsupported = "error: unsupported: CityGML generic attribute type";
  constexpr std::size_t kNone = ~std::size_t{0};
  const std::string no_circle = "error: invalid data at offset 0: invalid CityGML circle";
  // Each case places up to three faults; want is the fault of the first faulty entity, and on one
  // entity both the preservation and the generic attribute checks come before its geometry.
  struct Case {
    std::size_t unpreservable;  // an entity holding bytes
    std::size_t refused;        // an entity with a boolean generic attribute
    const std::string& want;
    std::size_t circle = kNone;  // an entity whose geometry is refused: a circle of radius 0
  } cases[] = {
      {1500, 2000, not_preserved}, {2000, 1500, unsupported}, {1023, 1024, not_preserved},
      {1024, 1023, unsupported},   {5, kMany - 1, not_preserved}, {kNone, kMany - 1, unsupported},
      {kMany - 1, kNone, not_preserved}, {63, 64, not_preserved}, {64, 63, unsupported},
      {144, 143, unsupported}, {143, 144, not_preserved}, {kNone, 0, unsupported},
      // The geometry, made ahead with the texts, is refused where it is taken.
      {kNone, kNone, no_circle, 1500}, {1501, kNone, no_circle, 1500}, {1500, kNone, not_preserved, 1500},
      {kNone, 1500, unsupported, 1500}, {kNone, 1023, unsupported, 1024}, {kNone, 2000, no_circle, 63},
      {kMany - 1, kNone, no_circle, kMany - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.unpreservable) + " " + std::to_string(c.refused) + " " + std::to_string(c.circle));
    std::vector<m::Entity> entities = many;
    // A circle of radius 0, which the geometry refuses.
    if (c.circle != kNone) entities[c.circle].kind = m::EntityKind(m::Circle{{0, 0, 0}, 0.0, m::kZAxis});
    if (c.unpreservable != kNone) entities[c.unpreservable].props.set("b", m::Value::bytes({1}));
    if (c.refused != kNone) entities[c.refused].attributes.push_back(attribute("flag", m::Value::boolean(true)));
    // Each case changes its own copy, so many stays clean for the next one.
    EXPECT_EQ(written(document_of(std::move(entities))), c.want);
  }
}

TEST(ExportDriver, GeometryInTheTreeIsTheGeometryBuiltAlone) {
  // Kinds in turn, over several blocks of texts made ahead: the positions of
  // points and polygons are made there, the others where the tree is built.
  const Point3 odd[] = {{-0.0, 1e-7, 1e21}, {0.1 + 0.2, -2.5e-300, 123456789.125}, {36.08570245064106, 1, 2}};
  m::Polygon holed;
  holed.exterior = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}};
  holed.interiors = {{{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 1, 0}}, {}, {odd[0], odd[1], odd[2], odd[0]}};
  m::Polygon bare;
  bare.exterior = {odd[2], odd[1], odd[0], odd[2]};
  m::Mesh mesh;
  mesh.vertices = {odd[0], odd[1], odd[2]};
  mesh.faces = {{0, 1, 2}, {2, 1, 0}};
  const m::EntityKind kinds[] = {
      m::Point{odd[0]}, holed, m::Line{odd[1], odd[2]}, bare, mesh, m::Polygon{}, m::Face{{odd[0], odd[1], odd[2]}, false},
  };
  std::vector<m::Entity> entities;
  for (std::size_t i = 0; i < 400; ++i) {
    // Every 50th entity is a group of a holed polygon, a point and a bare polygon: eight such
    // groups in 400.
    if (i % 50 == 49) {
      entities.push_back(group_of({entity_of(holed), point(odd[1]), entity_of(bare)}));
    } else {
      entities.push_back(entity_of(kinds[i % std::size(kinds)]));
    }
  }
  // No fallback: every kind here has a mapping.
  auto built = from_document_with_report(document_of(entities), options(), false);
  ASSERT_TRUE(built) << outcome(built);
  const Element& root = built->first.root;
  // One cityObjectMember per entity, in order.
  ASSERT_EQ(root.children.size(), entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint64_t> path{i};
    // The same geometry built alone by a fresh exporter, given the same path.
    auto alone = Exporter(64, false).geometry(entities[i], 0, path);
    ASSERT_TRUE(alone && *alone);
    Element expected = std::move(**alone);
    // The tree's top geometry element differs from it only by srsName and srsDimension.
    expected.set_attribute("", "srsName", "EPSG:5254");
    expected.set_attribute("", "srsDimension", "3");
    const Element& object = *native::get<Element>(root.children[i].v).elements().begin();
    // lod1Geometry because options() asks for LoD 1.
    const Element* lod = object.elements().find(ns::kGenerics, "lod1Geometry");
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(xml_of(*lod->elements().begin()), xml_of(expected));
  }
}

TEST(ExportDriver, EntityMetadataByteLimit) {
  const m::Entity e = point();
  // The entity JSON's length in bytes.
  const std::size_t length = velmox_core::json::to_json_text(e).size();
  ExportOptions o = options();
  // max_string_bytes bounds the velmox.entity text: its exact length passes, one byte less fails.
  o.limits.max_string_bytes = static_cast<std::uint32_t>(length);
  EXPECT_TRUE(from_document_with_report(document_of({e}), o, false));
  o.limits.max_string_bytes = static_cast<std::uint32_t>(length - 1);
  EXPECT_EQ(outcome(from_document_with_report(document_of({e}), o, false)),
            "limit exceeded: CityGML entity metadata bytes");
}

TEST(ExportDriver, UnclosedPolygonIsRefusedByValidation) {
  m::Polygon p;
  p.exterior = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const m::Document d = document_of({entity_of(p)});
  // Building the tree does not check rings; writing it does, and a four-position ring that does
  // not return to its start is refused.
  EXPECT_TRUE(from_document_with_report(d, options(), false));
  EXPECT_EQ(written(d), "error: invalid data at offset 0: LinearRing must be closed and contain at least four positions");
}

// The tree is validated while it is written: the validation error still
// comes first, before the output byte limit the writing meets, among many
// entities as with one, and whichever way the room is asked for.
TEST(ExportDriver, ValidationErrorComesBeforeTheOutputLimit) {
  m::Polygon open_ring;
  open_ring.exterior = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::string refused =
      "error: invalid data at offset 0: LinearRing must be closed and contain at least four positions";
  // One entity and 3000, the open ring in the middle of them.
  for (const std::size_t count : {std::size_t{1}, std::size_t{3000}}) {
    SCOPED_TRACE(count);
    std::vector<m::Entity> entities(count, point());
    entities[count / 2] = entity_of(open_ring);
    const m::Document d = document_of(std::move(entities));
    // 100 bytes, which the output exceeds before it reaches the ring; 0 leaves the default limit.
    for (const std::uint64_t cap : {std::uint64_t{100}, std::uint64_t{0}}) {
      ExportOptions o = options();
      if (cap != 0) o.limits.max_input_bytes = cap;
      EXPECT_EQ(written(d, o), refused);
      auto with_report = write_document_with_report(d, o, true);
      ASSERT_FALSE(with_report);
      EXPECT_EQ("error: " + with_report.error().display(), refused);
    }
  }
  ExportOptions small = options();
  small.limits.max_input_bytes = 100;
  // The same cap without an invalid entity gives the byte-limit error, so the cap above is met.
  EXPECT_EQ(written(document_of({point()}), small), "error: XML output byte limit");
}

TEST(ExportDriver, RoundTripsThroughTheReaderAndTheImport) {
  m::Polygon square;
  square.exterior = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  m::Polyline line;
  for (Point3 p : {Point3{0, 0, 0}, Point3{1, 0, 0}}) line.vertices.push_back({p});
  const m::Document d = document_of({point(), entity_of(line), entity_of(square),
                                     entity_of(m::Circle{{5, 5, 0}, 2.0, m::kZAxis}), arc(),
                                     group_of({point(), arc()})});
  auto r = write_document_with_report(d, options(), true);
  ASSERT_TRUE(r) << outcome(r);
  // The reader and full validation must accept what the export wrote.
  auto tree = read_native(r->first, {});
  ASSERT_TRUE(tree) << outcome(tree);
  validate::ValidationOptions v;
  EXPECT_TRUE(validate::validate(*tree, v));
  // The import turns each city object into a group named by its gml:id, six in document order.
  auto doc = read(r->first, {});
  ASSERT_TRUE(doc) << outcome(doc);
  const auto& groups = doc->models[0].entities;
  ASSERT_EQ(groups.size(), d.models[0].entities.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    ASSERT_TRUE(groups[i].kind.holds<m::Group>());
    EXPECT_EQ(*groups[i].kind.get<m::Group>().name, "velmox_" + std::to_string(i + 1));
  }
  EXPECT_EQ(*groups[0].kind.get<m::Group>().name, "velmox_1");
  // The circle, written as three points, reads back within 1e-12 of its centre and radius.
  const auto& circle = groups[3].kind.get<m::Group>().children.at(0);
  const auto& c = circle.kind.get<m::Circle>();
  EXPECT_NEAR(c.radius, 2.0, 1e-12);
  EXPECT_NEAR(c.center.x, 5.0, 1e-12);
  // The metadata-only arc's group has no children.
  EXPECT_TRUE(groups[4].kind.get<m::Group>().children.empty());
  // The metadata-only output is flagged by the preflight.
  auto report = tkgm::preflight(*tree, tkgm::TkgmProfile::CityModelTender, {});
  ASSERT_TRUE(report);
  std::size_t flagged = 0;
  // Two objects carry the preflight's metadata-only flag.
  for (const auto& i : report->issues) flagged += i.code == "tkgm.metadata_only_geometry";
  EXPECT_EQ(flagged, 2u);
}

TEST(ExportDriver, DocumentLimitsComeFirst) {
  ExportOptions o = options();
  // One object allowed and two given: the document limit is met before any entity is exported.
  o.limits.max_objects = 1;
  EXPECT_EQ(written(document_of({point(), point()}), o), "error: limit exceeded: export objects");
  m::Entity nan_prop = point();
  nan_prop.props.set("x", m::Value::real(kNaN));
  // A NaN property gives the document-level message, not the preservation one.
  EXPECT_EQ(written(document_of({nan_prop})), "error: invalid data at offset 0: non-finite metadata value");
}

// Whether a value anywhere in the entity (properties, attribute values and
// properties, group members) holds bytes.
bool holds_bytes(const m::Entity& root) {
  // Two explicit stacks instead of recursion: the first walks entities and group members, then the
  // second walks values and list items.
  std::vector<const m::Value*> values;
  std::vector<const m::Entity*> entities{&root};
  while (!entities.empty()) {
    const m::Entity* e = entities.back();
    entities.pop_back();
    for (const auto& [k, v] : e->props) values.push_back(&v);
    for (const auto& a : e->attributes) {
      values.push_back(&a.value);
      for (const auto& [k, v] : a.props) values.push_back(&v);
    }
    if (const auto* g = e->kind.get_if<m::Group>()) {
      for (const auto& c : g->children) entities.push_back(&c);
    }
  }
  while (!values.empty()) {
    const m::Value* v = values.back();
    values.pop_back();
    // Bytes anywhere count, even empty or deep in a list.
    if (v->index() == m::Value::kBytes) return true;
    if (v->index() == m::Value::kList) {
      for (const auto& x : v->as_list()) values.push_back(&x);
    }
  }
  return false;
}

// Every DXF and DWG document of the corpus exports as metadata only and
// reads back valid, except where an entity holds bytes, which its JSON form
// cannot carry, or a face whose ring crosses itself.
TEST(ExportDriver, CorpusDrawingsExportAsMetadataOnly) {
  const std::filesystem::path root = VELMOX_TESTDATA_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(root / "dxf")) << "corpus missing";
  std::size_t exported = 0;
  std::size_t refused = 0;
  std::size_t geometry_refused = 0;
  for (const char* folder : {"dxf", "dwg"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      auto doc = velmox::read_with(read_file(entry.path()), {});
      ASSERT_TRUE(doc) << outcome(doc);
      bool bytes = false;
      for (const auto& model : doc->models) {
        // Only model entities are searched; when one holds bytes the write must fail.
        for (const auto& e : model.entities) bytes = bytes || holds_bytes(e);
      }
      auto out = write_document_with_report(*doc, options(), true);
      if (bytes) {
        EXPECT_EQ(outcome(out), "invalid data at offset 0: entity cannot be preserved as JSON metadata");
        ++refused;
        continue;
      }
      if (!out) {
        // The geometric check of the written tree: a SOLID's corners kept in
        // their DXF order (1, 2, 3, 4 zigzag) make a self-intersecting ring.
        auto built = from_document_with_report(*doc, options(), true);
        ASSERT_TRUE(built) << outcome(built);
        // Structural validation with geometry off accepts the built tree, so only the geometric
        // check refused it.
        validate::ValidationOptions structural;
        structural.geometry = false;
        EXPECT_TRUE(validate::validate(built->first, structural));
        EXPECT_EQ(outcome(out), "invalid data at offset 0: polygon ring intersects itself");
        // The drawings that hold such faces: the example drawing in every
        // version (a SOLID whose corners were entered around its perimeter,
        // so that in SOLID order they cross) and TS1 (a self-crossing mesh).
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find("example_") != std::string::npos || name.find("TS1") != std::string::npos) << name;
        ++geometry_refused;
        continue;
      }
      auto tree = read_native(out->first, {});
      ASSERT_TRUE(tree) << outcome(tree);
      EXPECT_TRUE(validate::validate(*tree, validate::ValidationOptions{}));
      ++exported;
    }
  }
  // Both kinds of failure must be fewer than the drawings that export.
  EXPECT_GT(exported, refused);
  EXPECT_GT(exported, geometry_refused);
}

}  // namespace
}  // namespace velmox_gml::export_
