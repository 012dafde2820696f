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
#include <span>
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

/// The names the export gives its elements and attributes, made once for
/// the process and never counted: copying one into a tree costs nothing.
struct Names {
  native::Name city_object_member, string_attribute, int_attribute, double_attribute, value;
  native::Name name, gml_id, srs_name, srs_dimension, num_arc, interpolation;
  native::Name point, pos, line_string, polygon, exterior, interior, linear_ring, multi_surface, surface_member;
  native::Name multi_geometry, geometry_member, curve, segments, circle;
  native::Name lod[5];  ///< gen:lod0Geometry .. gen:lod4Geometry
  native::Name classes[17];  ///< by CityObjectClass
};
const Names& names();

/// Where the lists and texts of a tree being built go: the storage of the
/// document it is built for, which then keeps them (one block for many
/// lists, freed together), or, without one, the heap. Every list is made
/// with exactly the room asked for.
class Room {
 public:
  Room() noexcept = default;
  explicit Room(native::TreeStorage& storage) noexcept : storage_(&storage) {}
  /// With position texts made beforehand (`position_texts`), which `pos`
  /// takes in order while any are left: referred to by the tree when
  /// `held` (they outlive it), else copied.
  Room(native::TreeStorage* storage, std::string_view* positions, bool held) noexcept
      : storage_(storage), positions_(positions), held_(held) {}

  /// An element named `name` with room for `attributes` attributes and
  /// `children` children, none there yet.
  native::Element element(const native::Name& name, std::size_t attributes, std::size_t children) const;
  /// `text`, held in the storage when it is too long to lie in place.
  native::Chars text(std::string_view text) const;
  /// An element named `name` whose one child is the text `text`.
  native::Element with_text(const native::Name& name, std::string_view text) const;
  /// Appends an attribute (the element has none of that name).
  void attribute(native::Element& e, const native::Name& name, std::string_view value) const;
  /// Appends `child` as the last child element.
  static void push(native::Element& parent, native::Element&& child) {
    parent.children.emplace_back(native::Node{std::move(child)});
  }
  /// A gml:pos element holding the position text of `p` (the next one made
  /// beforehand, if any).
  native::Element pos(const velmox_core::geom::Point3& p) const;
  /// A gml:Polygon as `to_element` makes it.
  native::Element polygon(const native::Polygon& polygon) const;
  /// A gml:Polygon of one exterior ring and no id.
  native::Element polygon(std::span<const velmox_core::geom::Point3> exterior) const;
  /// A gml:LinearRing with one gml:pos per point.
  native::Element ring(std::span<const velmox_core::geom::Point3> points) const;
  /// A gen:stringAttribute named `name` whose gen:value holds `text`.
  native::Element string_attribute(std::string_view name, std::string_view text) const;
  /// As `generic_attribute`.
  [[nodiscard]] velmox_core::Result<native::Element> generic_attribute(std::string_view name,
                                                                       const velmox_core::model::Value& value) const;

  native::TreeStorage* storage() const noexcept { return storage_; }

 private:
  native::TreeStorage* storage_ = nullptr;
  std::string_view* positions_ = nullptr;
  bool held_ = false;
};

/// Appends the position text of every point that the geometry of `kind`
/// holds, in the order it holds them, each followed by '\n', for the kinds
/// whose geometry is one gml:pos per point of theirs in order (points and
/// polygons), so that they can be made away from the tree; false, appending
/// nothing, for any other kind.
bool position_texts(const velmox_core::model::EntityKind& kind, std::string& out);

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
