// GML geometry read from the native tree, and its geometric inspection.
//
//   validate::positions   gml:pos / gml:posList to positions
//   validate::polygon     gml:Polygon to its rings
//   curves::read_circle   a gml:Curve made of one gml:Circle segment
//   curves::read_segment  a gml:Circle to its circle
//   curves::decode        the circle through three points
//   geometry::inspect     planarity, simplicity and hole orientation of
//                         polygons, closure and orientation of solid shells
//
// Every reader takes the coordinate dimension (2 or 3) in force at the
// element; an element's own srsDimension replaces it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "gml/native.h"
#include "gml/validate.h"
#include "gml/validation_options.h"

namespace velmox_gml::validate {

/// The positions of a gml:pos or gml:posList; 2D positions get z 0. Errors
/// carry the element's offset ("invalid GML coordinate", "GML coordinate
/// dimension mismatch", ...) or are the limit "GML coordinates per entity".
///   auto points = validate::positions(pos_list, 3, limits);
[[nodiscard]] velmox_core::Result<std::vector<velmox_core::geom::Point3>> positions(
    const native::Element& element, std::uint8_t dimension, const velmox_core::Limits& limits);

/// The number of positions of a gml:pos or gml:posList: the outcome of
/// `positions`, errors included, without gathering them.
[[nodiscard]] velmox_core::Result<std::size_t> count_positions(const native::Element& element, std::uint8_t dimension,
                                                               const velmox_core::Limits& limits);

/// Room for the positions of the ring being read, lent to each polygon by
/// a caller that reads many (a validation, an import, an inspection), which
/// owns it for the length of its call: the rings do not each grow a list.
using RingPoints = std::vector<velmox_core::geom::Point3>;

/// The rings of a gml:Polygon (inline gml:LinearRing boundaries of gml:pos
/// and gml:posList only), each with its closing position; `scratch` (when
/// given) is the room its rings are gathered in.
[[nodiscard]] velmox_core::Result<native::Polygon> polygon(const native::Element& element, std::uint8_t dimension,
                                                           const velmox_core::Limits& limits,
                                                           RingPoints* scratch = nullptr);

}  // namespace velmox_gml::validate

namespace velmox_gml::curves {

/// The circle of a gml:Curve whose one gml:segments holds exactly one
/// gml:Circle; nothing for any other curve (also a circle given by
/// unsupported means); an error for a faulty circle.
[[nodiscard]] velmox_core::Result<std::optional<velmox_core::model::Circle>> read_circle(
    const native::Element& curve, std::uint8_t dimension, const velmox_core::Limits& limits);

/// The circle through the three positions of a gml:Circle.
[[nodiscard]] velmox_core::Result<velmox_core::model::Circle> read_segment(const native::Element& circle,
                                                                           std::uint8_t dimension,
                                                                           const velmox_core::Limits& limits);

/// The circle through exactly three points; its normal follows their order.
/// Errors are invalid data at `offset`.
///   decode({{1,0,0},{0,1,0},{-1,0,0}}, 0)  // centre 0,0,0, radius 1, normal 0,0,1
[[nodiscard]] velmox_core::Result<velmox_core::model::Circle> decode(std::span<const velmox_core::geom::Point3> points,
                                                                     std::uint64_t offset);

}  // namespace velmox_gml::curves

namespace velmox_gml::geometry {

/// One finding of the inspection.
struct GeometryIssue {
  std::string code;     ///< "gml.polygon_geometry", "gml.ring_orientation" or "gml.solid_shell"
  std::string message;
  std::uint64_t offset = 0;  ///< the element the finding is about

  friend bool operator==(const GeometryIssue&, const GeometryIssue&) = default;
};

/// Every finding over the walk list, in the order found; an error (spent
/// work budget "GML geometry work" / "polygon intersection budget", "GML
/// shell depth", a polygon that cannot be read) ends the inspection.
[[nodiscard]] velmox_core::Result<std::vector<GeometryIssue>> inspect(std::span<const validate::WalkEntry> walk,
                                                                      const validate::ValidationOptions& options);

/// `inspect` over the walk list of `root` (validate::elements), gathered
/// here without the list: the same outcome whenever that walk succeeds.
[[nodiscard]] velmox_core::Result<std::vector<GeometryIssue>> inspect_tree(const native::Element& root,
                                                                           const validate::ValidationOptions& options);

}  // namespace velmox_gml::geometry
