// Builders of a new CityGML tree: the empty city model with its namespace
// declarations, city objects in their members, polygons and typed generic
// attributes, and the plain decimal form of the numbers they write.
//
//   auto doc = export_::new_document();
//   native::CityObject obj{"velmox_1", {}, native::CityObjectClass::GenericCityObject};
//   obj.children.push_back(*export_::generic_attribute("floors", model::Value::integer(3)));
//   export_::add_object(doc, std::move(obj));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "gml/native.h"

namespace velmox_gml::native {

/// The element classes of a city object (the value is the index).
enum class CityObjectClass : std::uint8_t {
  Building, BuildingPart, Room, Door, Window, BuildingInstallation, WallSurface, InteriorWallSurface,
  RoofSurface, GroundSurface, FloorSurface, CeilingSurface, ClosureSurface, OuterFloorSurface,
  OuterCeilingSurface, GenericCityObject, CityObjectGroup,
};

/// One city object to be built: its gml:id, its child elements in order and
/// its class.
struct CityObject {
  std::string id;
  std::vector<Element> children;
  CityObjectClass object_class = CityObjectClass::GenericCityObject;

  /// The object's element: the class's name, the one attribute gml:id, the
  /// children in order.
  Element into_element() &&;
};

}  // namespace velmox_gml::native

namespace velmox_gml::export_ {

/// A city model root (core:CityModel) declaring the prefixes core, gml,
/// bldg, gen, grp and xlink, in this order; no other attribute, no child.
native::CityGmlDocument new_document();

/// Appends a core:cityObjectMember holding the object's element to the root.
void add_object(native::CityGmlDocument& document, native::CityObject object);

/// A gml:Polygon: one gml:exterior, then one gml:interior per interior ring,
/// each a gml:LinearRing of one gml:pos per point, points as given.
native::Element to_element(const native::Polygon& polygon);

/// The plain decimal form of a double: the shortest digits that read back
/// exactly, positional (never an exponent), integral values without a point,
/// "-0" for negative zero; "NaN", "inf", "-inf" for the non-finite.
///   plain_decimal(2.5e6) == "2500000", plain_decimal(1.5e-6) == "0.0000015"
void append_plain_decimal(std::string& out, double d);
std::string plain_decimal(double d);

/// "x y z" in the plain decimal form.
std::string position_text(const velmox_core::geom::Point3& p);

/// A gml:pos element holding the position text of `p`.
native::Element pos_element(const velmox_core::geom::Point3& p);

/// A typed generic attribute named `name` holding `value`: gen:intAttribute,
/// gen:doubleAttribute (finite) or gen:stringAttribute, with one gen:value.
/// Any other value is unsupported "CityGML generic attribute type".
[[nodiscard]] velmox_core::Result<native::Element> generic_attribute(std::string_view name,
                                                                     const velmox_core::model::Value& value);

}  // namespace velmox_gml::export_
