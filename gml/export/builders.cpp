#include "gml/export/builders.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/decimal.h"
#include "core/shortest.h"

namespace velmox_gml {
namespace {

using native::Element;
namespace ns = native::ns;

struct ClassName {
  std::string_view qualified;
  std::string_view namespace_uri;
};

// Indexed by CityObjectClass.
constexpr ClassName kClasses[] = {
    {"bldg:Building", ns::kBuilding},
    {"bldg:BuildingPart", ns::kBuilding},
    {"bldg:Room", ns::kBuilding},
    {"bldg:Door", ns::kBuilding},
    {"bldg:Window", ns::kBuilding},
    {"bldg:BuildingInstallation", ns::kBuilding},
    {"bldg:WallSurface", ns::kBuilding},
    {"bldg:InteriorWallSurface", ns::kBuilding},
    {"bldg:RoofSurface", ns::kBuilding},
    {"bldg:GroundSurface", ns::kBuilding},
    {"bldg:FloorSurface", ns::kBuilding},
    {"bldg:CeilingSurface", ns::kBuilding},
    {"bldg:ClosureSurface", ns::kBuilding},
    {"bldg:OuterFloorSurface", ns::kBuilding},
    {"bldg:OuterCeilingSurface", ns::kBuilding},
    {"gen:GenericCityObject", ns::kGenerics},
    {"grp:CityObjectGroup", ns::kGroup},
};
static_assert(std::size(kClasses) == static_cast<std::size_t>(native::CityObjectClass::CityObjectGroup) + 1);

// The prefixes the root declares, in order.
constexpr std::pair<std::string_view, std::string_view> kDeclarations[] = {
    {"xmlns:core", ns::kCore}, {"xmlns:gml", ns::kGml}, {"xmlns:bldg", ns::kBuilding},
    {"xmlns:gen", ns::kGenerics}, {"xmlns:grp", ns::kGroup}, {"xmlns:xlink", ns::kXlink},
};

Element ring_boundary(std::string_view qualified, const std::vector<velmox_core::geom::Point3>& points) {
  Element ring = Element::create(ns::kGml, "gml:LinearRing");
  ring.children.reserve(points.size());
  for (const auto& p : points) ring.push(export_::pos_element(p));
  Element boundary = Element::create(ns::kGml, qualified);
  boundary.push(std::move(ring));
  return boundary;
}

}  // namespace

native::Element native::CityObject::into_element() && {
  const ClassName& c = kClasses[static_cast<std::size_t>(object_class)];
  Element e = Element::create(c.namespace_uri, c.qualified);
  e.set_attribute(ns::kGml, "gml:id", id);
  e.children.reserve(children.size());
  for (auto& child : children) e.push(std::move(child));
  children.clear();
  return e;
}

native::CityGmlDocument export_::new_document() {
  native::CityGmlDocument doc;
  doc.root = Element::create(ns::kCore, "core:CityModel");
  for (const auto& [qualified, uri] : kDeclarations) doc.root.set_attribute(ns::kXmlns, qualified, uri);
  return doc;
}

void export_::add_object(native::CityGmlDocument& document, native::CityObject object) {
  Element member = Element::create(ns::kCore, "core:cityObjectMember");
  member.push(std::move(object).into_element());
  document.root.push(std::move(member));
}

native::Element export_::to_element(const native::Polygon& polygon) {
  Element e = Element::create(ns::kGml, "gml:Polygon");
  if (polygon.id) e.set_attribute(ns::kGml, "gml:id", *polygon.id);
  e.push(ring_boundary("gml:exterior", polygon.exterior));
  for (const auto& interior : polygon.interiors) e.push(ring_boundary("gml:interior", interior));
  return e;
}

void export_::append_plain_decimal(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits d0 d1 ... dn-1 and the exponent of d0:
  // the value is d0.d1... x 10^exponent.
  char all[24];
  const char* digits = all;
  std::size_t n = 0;
  int exponent = 0;
  if (velmox_core::shortest::Decimal dec; velmox_core::shortest::to_decimal(std::fabs(d), dec)) {
    if (d < 0) out += '-';
    while (dec.digits % 10 == 0) {
      dec.digits /= 10;
      ++dec.exponent;
    }
    n = velmox_core::decimal::digit_count(dec.digits);  // 17 at most
    exponent = dec.exponent + static_cast<int>(n) - 1;
    for (int w = 0; w < 3; ++w) {
      const std::uint64_t part = w == 0 ? dec.digits / 10000000000000000u
                                        : (w == 1 ? dec.digits / 100000000 % 100000000 : dec.digits % 100000000);
      const std::uint64_t text = velmox_core::decimal::eight_digits(static_cast<std::uint32_t>(part));
      for (int b = 0; b < 8; ++b) all[8 * w + b] = static_cast<char>(text >> (8 * b));
    }
    digits = all + sizeof all - n;
  } else {
    // Zero, subnormals and powers of two: the library's shortest digits, in
    // scientific form "-d.ddde+XX".
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    if (s.front() == '-') {
      out += '-';
      s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    for (char c : s.substr(0, e)) {
      if (c != '.') all[n++] = c;
    }
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  }
  if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (whole >= n) {
      out.append(digits, n);
      out.append(whole - n, '0');
    } else {
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, n - whole);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, n);
  }
}

std::string export_::plain_decimal(double d) {
  std::string out;
  append_plain_decimal(out, d);
  return out;
}

std::string export_::position_text(const velmox_core::geom::Point3& p) {
  std::string out;
  out.reserve(48);
  append_plain_decimal(out, p.x);
  out += ' ';
  append_plain_decimal(out, p.y);
  out += ' ';
  append_plain_decimal(out, p.z);
  return out;
}

native::Element export_::pos_element(const velmox_core::geom::Point3& p) {
  // The text is made in room this thread keeps: the element holds its own
  // copy, and a ring has a position per point.
  thread_local std::string text;
  text.clear();
  append_plain_decimal(text, p.x);
  text += ' ';
  append_plain_decimal(text, p.y);
  text += ' ';
  append_plain_decimal(text, p.z);
  return Element::with_text(ns::kGml, "gml:pos", text);
}

velmox_core::Result<native::Element> export_::generic_attribute(std::string_view name,
                                                                const velmox_core::model::Value& value) {
  using velmox_core::model::Value;
  std::string_view qualified;
  std::string text;
  switch (value.index()) {
    case Value::kInt: {
      const std::int64_t i = value.as_int();
      qualified = "gen:intAttribute";
      text = std::to_string(i);
      break;
    }
    case Value::kFloat: {
      const double d = value.as_real();
      if (!std::isfinite(d)) return std::unexpected(velmox_core::Error::unsupported("CityGML generic attribute type"));
      qualified = "gen:doubleAttribute";
      text = plain_decimal(d);
      break;
    }
    case Value::kText:
      qualified = "gen:stringAttribute";
      text = value.as_text();
      break;
    default:
      return std::unexpected(velmox_core::Error::unsupported("CityGML generic attribute type"));
  }
  Element e = Element::create(ns::kGenerics, qualified);
  e.set_attribute("", "name", name);
  e.push(Element::with_text(ns::kGenerics, "gen:value", text));
  return e;
}

}  // namespace velmox_gml
