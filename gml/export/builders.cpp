/*
 * Builds the pieces of the CityGML export tree: the qualified names, created once and kept for the
 * process, the GML geometry elements from positions up to polygons, generic attributes, city
 * objects and the root document. Coordinates are written as plain decimals with no exponent, made
 * from the shortest round-trip digits. Room allocates each element in a tree's storage when it has
 * one and on the heap otherwise. Its pos can take position texts made beforehand by
 * position_texts, one line per position, which must come in the order the points are later
 * visited.
 */
#include "gml/export/builders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/decimal.h"
#include "core/shortest.h"

namespace velmox_gml {
namespace {

using native::Element;
namespace ns = native::ns;

// The qualified name and namespace URI of one city object class.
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
// Requires one row for each CityObjectClass value from 0 through CityObjectGroup, so that the
// casts used as indices in into_element and make_names stay inside the table. A new class without
// a row fails to compile.
static_assert(std::size(kClasses) == static_cast<std::size_t>(native::CityObjectClass::CityObjectGroup) + 1);

// The prefixes the root declares, in order.
constexpr std::pair<std::string_view, std::string_view> kDeclarations[] = {
    {"xmlns:core", ns::kCore}, {"xmlns:gml", ns::kGml}, {"xmlns:bldg", ns::kBuilding},
    {"xmlns:gen", ns::kGenerics}, {"xmlns:grp", ns::kGroup}, {"xmlns:xlink", ns::kXlink},
};

// The longest plain decimal of a double: a sign, "0.", 323 zeros and 17
// digits (2^-1074), or 309 digits (the largest double).
constexpr std::size_t kMaxPlainDecimal = 344;

// Writes the plain decimal form of `d` at `at` (room for kMaxPlainDecimal
// bytes) and returns its end.
char* write_plain_decimal(char* at, double d) {
  // NaN is written as "NaN", with no sign.
  if (std::isnan(d)) {
    std::memcpy(at, "NaN", 3);
    return at + 3;
  }
  // Infinities become "inf" or "-inf".
  if (std::isinf(d)) {
    if (d < 0) *at++ = '-';
    std::memcpy(at, "inf", 3);
    return at + 3;
  }
  // The shortest round-trip digits d0 d1 ... dn-1 and the exponent of d0:
  // the value is d0.d1... x 10^exponent.
  char all[24];
  // In the first branch this ends up pointing at the last n bytes of `all`. The fallback copies
  // its digits to the start of `all`, where it already points.
  const char* digits = all;
  std::size_t n = 0;
  int exponent = 0;
  // The sign is written only after success, because the fallback branch writes its own sign from
  // the library text.
  if (velmox_core::shortest::Decimal dec; velmox_core::shortest::to_decimal(std::fabs(d), dec)) {
    if (d < 0) *at++ = '-';
    // The digits without their trailing zeros (at most 16 of them): eights
    // first, then what is left as four, two and one.
    std::uint64_t v = dec.digits;
    // Trailing zeros are moved into the exponent. Example: 1.25 given as digits 12500000 with
    // exponent -7. Dividing by 10000 gives 1250 with e -3, and dividing by 10 gives 125 with e -2.
    // So n is 3 and the exponent of the first digit is -2 + 3 - 1 = 0.
    int e = dec.exponent;
    for (int i = 0; i < 2 && v % 100000000 == 0; ++i) {
      v /= 100000000;
      e += 8;
    }
    if (v % 10000 == 0) {
      v /= 10000;
      e += 4;
    }
    if (v % 100 == 0) {
      v /= 100;
      e += 2;
    }
    if (v % 10 == 0) {
      v /= 10;
      e += 1;
    }
    n = velmox_core::decimal::digit_count(v);  // 17 at most
    exponent = e + static_cast<int>(n) - 1;
    // Splits v into the part above 16 digits, the middle eight and the low eight, and writes each
    // as eight zero-padded ASCII digits across the 24 bytes of `all`. Example: v 125 gives
    // "000…000125", and the last n = 3 bytes are "125".
    const std::uint64_t parts[] = {v / 10000000000000000u, v / 100000000 % 100000000, v % 100000000};
    for (int w = 0; w < 3; ++w) {
      const std::uint64_t text = velmox_core::decimal::eight_digits(static_cast<std::uint32_t>(parts[w]));
      std::memcpy(all + 8 * w, &text, 8);  // the first digit lowest: little-endian bytes in text order
    }
    digits = all + sizeof all - n;
  } else {
    // Zero, subnormals and powers of two: the library's shortest digits, in
    // scientific form "-d.ddde+XX".
    char buf[32];
    // Shortest digits in scientific form, e.g. 0.0 gives "0e+00" and the smallest subnormal
    // "5e-324". The digits are copied without the point.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    if (s.front() == '-') {
      *at++ = '-';
      s.remove_prefix(1);
    }
    const std::size_t e = s.find('e');
    for (char c : s.substr(0, e)) {
      if (c != '.') all[n++] = c;
    }
    // from_chars does not accept a leading '+', so it is skipped before the exponent is parsed.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  }
  // `whole` is the number of digits before the point. Example: digits "125" with exponent 3 gives
  // whole 4, so "1250". With exponent 0 it gives whole 1, so "1.25".
  if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (whole >= n) {
      std::memcpy(at, digits, n);
      std::memset(at + n, '0', whole - n);
      return at + whole;
    }
    std::memcpy(at, digits, whole);
    at[whole] = '.';
    std::memcpy(at + whole + 1, digits + whole, n - whole);
    return at + n + 1;
  }
  // A negative exponent puts -exponent - 1 zeros after "0.". Example: digits "125" with exponent
  // -3 give two zeros, so "0.00125".
  const auto zeros = static_cast<std::size_t>(-exponent - 1);
  at[0] = '0';
  at[1] = '.';
  std::memset(at + 2, '0', zeros);
  std::memcpy(at + 2 + zeros, digits, n);
  return at + 2 + zeros + n;
}

// The longest position text: three plain decimals and two spaces.
constexpr std::size_t kMaxPosition = 3 * kMaxPlainDecimal + 2;

// Writes the plain decimal text of `p` at `at` (room for kMaxPosition
// bytes), the three numbers separated by spaces, and returns its end.
char* write_position(char* at, const velmox_core::geom::Point3& p) {
  // The order is x, y, z with one space between them and none at the end.
  at = write_plain_decimal(at, p.x);
  *at++ = ' ';
  at = write_plain_decimal(at, p.y);
  *at++ = ' ';
  return write_plain_decimal(at, p.z);
}

// Appends the position text of `p` to `out`.
void append_position(std::string& out, const velmox_core::geom::Point3& p) {
  // The stack buffer is sized for the worst case of three longest decimals, so write_position
  // cannot overrun it.
  char text[kMaxPosition];
  out.append(text, write_position(text, p));
}

// A boundary (gml:exterior or gml:interior) holding one ring.
Element boundary(const export_::Room& room, const native::Name& name, std::span<const velmox_core::geom::Point3> points) {
  // Reserves room for exactly the one ring child.
  Element b = room.element(name, 0, 1);
  export_::Room::push(b, room.ring(points));
  return b;
}

// Every name is pinned in one NamePins that is allocated with new and never deleted.
export_::Names make_names() {
  // Kept for the process: the names' records are never freed, so that no
  // copy of one in any tree can outlive them.
  static native::NamePins& pins = *new native::NamePins;
  const auto name = [](std::string_view uri, std::string_view qualified) {
    return native::Name::pinned(qualified, native::Uri(uri), pins);
  };
  export_::Names n;
  n.city_object_member = name(ns::kCore, "core:cityObjectMember");
  n.string_attribute = name(ns::kGenerics, "gen:stringAttribute");
  n.int_attribute = name(ns::kGenerics, "gen:intAttribute");
  n.double_attribute = name(ns::kGenerics, "gen:doubleAttribute");
  n.value = name(ns::kGenerics, "gen:value");
  n.name = name("", "name");
  n.gml_id = name(ns::kGml, "gml:id");
  n.srs_name = name("", "srsName");
  n.srs_dimension = name("", "srsDimension");
  n.num_arc = name("", "numArc");
  n.interpolation = name("", "interpolation");
  n.point = name(ns::kGml, "gml:Point");
  n.pos = name(ns::kGml, "gml:pos");
  n.line_string = name(ns::kGml, "gml:LineString");
  n.polygon = name(ns::kGml, "gml:Polygon");
  n.exterior = name(ns::kGml, "gml:exterior");
  n.interior = name(ns::kGml, "gml:interior");
  n.linear_ring = name(ns::kGml, "gml:LinearRing");
  n.multi_surface = name(ns::kGml, "gml:MultiSurface");
  n.surface_member = name(ns::kGml, "gml:surfaceMember");
  n.multi_geometry = name(ns::kGml, "gml:MultiGeometry");
  n.geometry_member = name(ns::kGml, "gml:geometryMember");
  n.curve = name(ns::kGml, "gml:Curve");
  n.segments = name(ns::kGml, "gml:segments");
  n.circle = name(ns::kGml, "gml:Circle");
  // Five names, gen:lod0Geometry through gen:lod4Geometry, indexed by level of detail.
  for (int lod = 0; lod < 5; ++lod) n.lod[lod] = name(ns::kGenerics, "gen:lod" + std::to_string(lod) + "Geometry");
  // Kept in the order of kClasses, so n.classes is also indexed by CityObjectClass.
  for (std::size_t c = 0; c < std::size(kClasses); ++c) n.classes[c] = name(kClasses[c].namespace_uri, kClasses[c].qualified);
  return n;
}

}  // namespace

// The static is built on the first call only. Later calls return the same names, which stay valid
// for the process.
const export_::Names& export_::names() {
  static const Names n = make_names();
  return n;
}

// With storage, a count of zero reserves nothing in the shared pools. Without it, both vectors
// reserve on the heap.
Element export_::Room::element(const native::Name& name, std::size_t attributes, std::size_t children) const {
  Element e;
  e.name = name;
  if (storage_ != nullptr) {
    if (attributes != 0) e.attributes.reserve_in(storage_->attributes, attributes);
    if (children != 0) e.children.reserve_in(storage_->children, children);
  } else {
    e.attributes.reserve(attributes);
    e.children.reserve(children);
  }
  return e;
}

// With storage, the text goes into the tree's char storage through hold. Otherwise it is wrapped
// as native::Chars.
native::Chars export_::Room::text(std::string_view text) const {
  return storage_ != nullptr ? storage_->chars.hold(text) : native::Chars(text);
}

Element export_::Room::with_text(const native::Name& name, std::string_view text) const {
  Element e = element(name, 0, 1);
  e.children.emplace_back(native::Node{native::Text{this->text(text)}});
  return e;
}

void export_::Room::attribute(Element& e, const native::Name& name, std::string_view value) const {
  e.attributes.emplace_back(native::XmlAttribute{name, text(value)});
}

Element export_::Room::pos(const velmox_core::geom::Point3& p) const {
  // Takes the next prepared text up to its '\n' and advances the view past it. The argument p is
  // not used on this path, so the texts must match the order of calls to pos.
  if (positions_ != nullptr && !positions_->empty()) {
    const std::size_t end = positions_->find('\n');
    const std::string_view made = positions_->substr(0, end);
    positions_->remove_prefix(std::min(end + 1, positions_->size()));
    // Texts that are not held, or that are shorter than CharStorage::kInPlace, go through
    // with_text. Longer held texts are referenced with Chars::held, which relies on them outliving
    // the tree.
    if (!held_ || made.size() < native::CharStorage::kInPlace) return with_text(names().pos, made);
    Element e = element(names().pos, 0, 1);
    e.children.emplace_back(native::Node{native::Text{native::Chars::held(made.data(), made.size())}});
    return e;
  }
  // The element holds its own copy of the text.
  char text[kMaxPosition];
  // With no prepared texts left, the text is made from p on the stack and passed through
  // with_text.
  return with_text(names().pos, std::string_view(text, write_position(text, p)));
}

Element export_::Room::ring(std::span<const velmox_core::geom::Point3> points) const {
  // Reserves one child for each point.
  Element ring = element(names().linear_ring, 0, points.size());
  for (const auto& p : points) push(ring, pos(p));
  return ring;
}

Element export_::Room::polygon(const native::Polygon& polygon) const {
  const Names& n = names();
  // A gml:id attribute is reserved only when the polygon has an id. The children are the exterior
  // plus one entry per interior.
  Element e = element(n.polygon, polygon.id ? 1 : 0, 1 + polygon.interiors.size());
  if (polygon.id) attribute(e, n.gml_id, *polygon.id);
  push(e, boundary(*this, n.exterior, polygon.exterior));
  for (const auto& interior : polygon.interiors) push(e, boundary(*this, n.interior, interior));
  return e;
}

Element export_::Room::polygon(std::span<const velmox_core::geom::Point3> exterior) const {
  const Names& n = names();
  Element e = element(n.polygon, 0, 1);
  push(e, boundary(*this, n.exterior, exterior));
  return e;
}

// Has the same shape as the int and double attributes: a name attribute and one gen:value child
// holding the text.
Element export_::Room::string_attribute(std::string_view name, std::string_view text) const {
  const Names& n = names();
  Element e = element(n.string_attribute, 1, 1);
  attribute(e, n.name, name);
  push(e, with_text(n.value, text));
  return e;
}

// Builds with Element::create rather than a Room. The rvalue qualifier reflects that the children
// are moved out and the object's list is cleared.
native::Element native::CityObject::into_element() && {
  const ClassName& c = kClasses[static_cast<std::size_t>(object_class)];
  Element e = Element::create(c.namespace_uri, c.qualified);
  e.set_attribute(ns::kGml, "gml:id", id);
  e.children.reserve(children.size());
  for (auto& child : children) e.push(std::move(child));
  children.clear();
  return e;
}

// The root core:CityModel declares the prefixes in the order of kDeclarations.
native::CityGmlDocument export_::new_document() {
  native::CityGmlDocument doc;
  doc.root = Element::create(ns::kCore, "core:CityModel");
  for (const auto& [qualified, uri] : kDeclarations) doc.root.set_attribute(ns::kXmlns, qualified, uri);
  return doc;
}

// Each object is wrapped in its own core:cityObjectMember and appended to the root in call order.
void export_::add_object(native::CityGmlDocument& document, native::CityObject object) {
  Element member = Element::create(ns::kCore, "core:cityObjectMember");
  member.push(std::move(object).into_element());
  document.root.push(std::move(member));
}

// Uses a default-constructed Room, as do pos_element and generic_attribute below.
native::Element export_::to_element(const native::Polygon& polygon) { return Room().polygon(polygon); }

void export_::append_plain_decimal(std::string& out, double d) {
  char text[kMaxPlainDecimal];
  out.append(text, write_plain_decimal(text, d));
}

std::string export_::plain_decimal(double d) {
  std::string out;
  append_plain_decimal(out, d);
  return out;
}

std::string export_::position_text(const velmox_core::geom::Point3& p) {
  std::string out;
  // 48 bytes is an initial reservation. Longer texts simply grow the string.
  out.reserve(48);
  append_position(out, p);
  return out;
}

native::Element export_::pos_element(const velmox_core::geom::Point3& p) { return Room().pos(p); }

velmox_core::Result<native::Element> export_::generic_attribute(std::string_view name,
                                                                const velmox_core::model::Value& value) {
  return Room().generic_attribute(name, value);
}

// Appends one line per position in the order Room::pos later takes them: the exterior, then each
// interior ring in turn. Returns true for points and polygons and false for any other kind,
// leaving `out` as it was.
bool export_::position_texts(const velmox_core::model::EntityKind& kind, std::string& out) {
  const auto add = [&out](const velmox_core::geom::Point3& p) {
    append_position(out, p);
    out += '\n';
  };
  if (const auto* point = kind.get_if<velmox_core::model::Point>()) {
    add(point->position);
    return true;
  }
  if (const auto* polygon = kind.get_if<velmox_core::model::Polygon>()) {
    std::size_t points = polygon->exterior.size();
    for (const auto& ring : polygon->interiors) points += ring.size();
    out.reserve(out.size() + 48 * points);
    for (const auto& p : polygon->exterior) add(p);
    for (const auto& ring : polygon->interiors) {
      for (const auto& p : ring) add(p);
    }
    return true;
  }
  return false;
}

velmox_core::Result<native::Element> export_::Room::generic_attribute(std::string_view name,
                                                                      const velmox_core::model::Value& value) const {
  using velmox_core::model::Value;
  const Names& n = names();
  const native::Name* qualified = nullptr;
  std::string text;
  // Ints are written in decimal as gen:intAttribute, and finite floats as plain decimals in
  // gen:doubleAttribute, e.g. 1e21 as "1000000000000000000000". Text becomes a string attribute.
  // Non-finite floats and every other value kind return the unsupported error.
  switch (value.index()) {
    case Value::kInt: {
      const std::int64_t i = value.as_int();
      qualified = &n.int_attribute;
      text = std::to_string(i);
      break;
    }
    case Value::kFloat: {
      const double d = value.as_real();
      if (!std::isfinite(d)) return std::unexpected(velmox_core::Error::unsupported("CityGML generic attribute type"));
      qualified = &n.double_attribute;
      text = plain_decimal(d);
      break;
    }
    case Value::kText:
      return string_attribute(name, value.as_text());
    default:
      return std::unexpected(velmox_core::Error::unsupported("CityGML generic attribute type"));
  }
  Element e = element(*qualified, 1, 1);
  attribute(e, n.name, name);
  push(e, with_text(n.value, text));
  return e;
}

}  // namespace velmox_gml
