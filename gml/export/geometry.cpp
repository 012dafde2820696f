// The geometry of exported entities: one entity kind to GML, and the walk
// over groups with the metadata-only fallback.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <span>
#include <variant>

#include "core/geom.h"
#include "core/nesting.h"
#include "gml/export.h"
#include "gml/export/builders.h"
#include "gml/geometry.h"

namespace velmox_gml::export_ {
namespace {

namespace m = velmox_core::model;
namespace ns = native::ns;
using native::Element;
using velmox_core::Error;
using velmox_core::Result;
using velmox_core::geom::Point3;

// The Unsupported error for any kind the visitor below has no branch for; with the metadata-only
// option, Exporter::geometry turns this kind of error into an entity without geometry rather than
// a failed export.
Error unmapped(const m::EntityKind& kind) {
  return Error::unsupported("CityGML export for " + std::string(kind.type_name()) +
                            " requires explicit geometry/semantic mapping");
}

// Compared as doubles: -0 equals 0, NaN equals nothing.
bool same_point(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Appends the first point once more when the ring does not close.
void close_ring(std::vector<Point3>& ring) {
  if (!ring.empty() && !same_point(ring.front(), ring.back())) ring.push_back(ring.front());
}

// One gml:pos per point, in the order given; the child list is made with exactly points.size()
// slots, so callers pass all points at once.
Element line_string(const Room& room, std::span<const Point3> points) {
  Element e = room.element(names().line_string, 0, points.size());
  for (const auto& p : points) Room::push(e, room.pos(p));
  return e;
}

// Fewer than two vertices is an Invalid error, not Unsupported, so the metadata-only fallback does
// not catch it and the export fails; non-zero bulges or widths are Unsupported and can fall back.
Result<Element> polyline(const Room& room, const m::Polyline& pl) {
  if (pl.vertices.size() < 2) return std::unexpected(Error::invalid(0, "CityGML line requires at least two positions"));
  for (const m::Vertex v : pl.vertices) {
    if (v.bulge != 0.0 || v.start_width != 0.0 || v.end_width != 0.0) {
      return std::unexpected(Error::unsupported("CityGML polyline bulges/widths require explicit conversion"));
    }
  }
  std::vector<Point3> points;
  // One slot more than the vertices, for the closing point a closed polyline may add.
  points.reserve(pl.vertices.size() + 1);
  points.assign(pl.vertices.positions().begin(), pl.vertices.positions().end());
  // front() and back() exist because at least two vertices were checked. A closed polyline
  // (0,0,0),(1,0,0),(1,1,0) is written as four positions, ending again at (0,0,0); one whose last
  // vertex already equals its first gains nothing.
  if (pl.closed && !same_point(points.front(), points.back())) points.push_back(points.front());
  return line_string(room, points);
}

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The circle is written as three points on it: center plus r along the first axis, center plus r
// along the second, and center minus r along the first. For center (0,0,0), r 2 and axes (1,0,0),
// (0,1,0), these are (2,0,0), (0,2,0), (-2,0,0). The negated comparisons also reject a NaN radius
// or normal length, and a normal of length 1e-300 or less.
Result<Element> circle(const Room& room, const m::Circle& c) {
  const auto& n = c.normal;
  const double length = velmox_core::geom_ops::length(n);
  if (!std::isfinite(c.radius) || !(c.radius > 0.0) || !finite(c.center) || !std::isfinite(length) ||
      !(length > 1e-300)) {
    return std::unexpected(Error::invalid(0, "invalid CityGML circle"));
  }
  const auto axes = velmox_core::geom_ops::arbitrary_axes(n);
  const double r = c.radius;
  const Point3 p1{c.center.x + r * axes.x.x, c.center.y + r * axes.x.y, c.center.z + r * axes.x.z};
  const Point3 p2{c.center.x + r * axes.y.x, c.center.y + r * axes.y.y, c.center.z + r * axes.y.z};
  const Point3 p3{c.center.x - r * axes.x.x, c.center.y - r * axes.x.y, c.center.z - r * axes.x.z};
  // Finite inputs can still overflow here: a radius near the double maximum times an axis
  // component becomes infinite.
  if (!finite(p1) || !finite(p2) || !finite(p3)) {
    return std::unexpected(Error::invalid(0, "CityGML circle coordinate overflow"));
  }
  const Point3 points[] = {p1, p2, p3};
  // Any error curves::decode gives for these three points is returned as it stands, before any
  // element is built.
  if (auto ok = curves::decode(points, 0); !ok) return std::unexpected(std::move(ok).error());
  const Names& names = export_::names();
  // The arc is nested as gml:Curve, then gml:segments, then gml:Circle, each list sized for
  // exactly what it gets.
  Element seg = room.element(names.circle, 2, 3);
  room.attribute(seg, names.num_arc, "1");
  room.attribute(seg, names.interpolation, "circularArc3Points");
  for (const auto& p : points) Room::push(seg, room.pos(p));
  Element segments = room.element(names.segments, 0, 1);
  Room::push(segments, std::move(seg));
  Element curve = room.element(names.curve, 0, 1);
  Room::push(curve, std::move(segments));
  return curve;
}

// One gml:surfaceMember polygon per face, built from the face's vertex indices. Any index past the
// vertex list fails the whole mesh as Invalid. An empty face gives an empty ring, which close_ring
// leaves empty.
Result<Element> mesh(const Room& room, const m::Mesh& me) {
  const Names& names = export_::names();
  Element multi = room.element(names.multi_surface, 0, me.faces.size());
  std::vector<Point3> ring;
  for (const auto& face : me.faces) {
    ring.clear();
    ring.reserve(face.size() + 1);
    for (const std::uint32_t i : face) {
      if (i >= me.vertices.size()) return std::unexpected(Error::invalid(0, "mesh face index outside vertices"));
      ring.push_back(me.vertices[i]);
    }
    close_ring(ring);
    Element member = room.element(names.surface_member, 0, 1);
    Room::push(member, room.polygon(ring));
    Room::push(multi, std::move(member));
  }
  return multi;
}

}  // namespace

// Without storage, a default Room puts the lists and texts on the heap.
Result<Element> geometry(const m::EntityKind& kind) { return geometry(kind, Room()); }

Result<Element> geometry(const m::EntityKind& kind, const Room& room) {
  return kind.visit([&](const auto& k) -> Result<Element> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, m::Point>) {
          Element e = room.element(names().point, 0, 1);
          Room::push(e, room.pos(k.position));
          return e;
        } else if constexpr (std::is_same_v<K, m::Line>) {
          const Point3 points[] = {k.start, k.end};
          return line_string(room, points);
        } else if constexpr (std::is_same_v<K, m::Polyline>) {
          return polyline(room, k);
        } else if constexpr (std::is_same_v<K, m::Circle>) {
          return circle(room, k);
        } else if constexpr (std::is_same_v<K, m::Face>) {
          // A face ring is copied only when it needs its first point appended; an already closed
          // or empty ring is passed on as it is.
          if (!k.points.empty() && !same_point(k.points.front(), k.points.back())) {
            std::vector<Point3> ring = k.points;
            close_ring(ring);
            return room.polygon(ring);
          }
          return room.polygon(k.points);
        } else if constexpr (std::is_same_v<K, m::Polygon>) {
          const Names& names = export_::names();
          // Polygon rings are written exactly as given, without the closing step faces and meshes
          // get.
          Element e = room.element(names.polygon, 0, 1 + k.interiors.size());
          Element exterior = room.element(names.exterior, 0, 1);
          Room::push(exterior, room.ring(k.exterior));
          Room::push(e, std::move(exterior));
          for (const auto& ring : k.interiors) {
            Element interior = room.element(names.interior, 0, 1);
            Room::push(interior, room.ring(ring));
            Room::push(e, std::move(interior));
          }
          return e;
        } else if constexpr (std::is_same_v<K, m::Mesh>) {
          return mesh(room, k);
        } else {
          return std::unexpected(unmapped(kind));
        }
      });
}

Result<std::optional<Element>> Exporter::geometry(const m::Entity& entity, std::uint64_t model,
                                                  std::vector<std::uint64_t>& path) {
  // The path holds the entity's index plus one index per group level, so a top-level entity has
  // size 1 and each nested group adds one.
  const std::uint64_t cap = std::min<std::uint64_t>(max_depth_, velmox_core::nesting::kWrittenGroups);
  if (path.size() > cap) return std::unexpected(Error::limit("CityGML export depth"));
  // Counted for every entity visited, group children included.
  ++report_.entities;
  Result<Element> outcome = std::unexpected(Error::unsupported(""));
  // Each level builds its own Room on the same position cursor, so the position texts are taken in
  // order across the whole group walk.
  const Room room(storage_, positions_, positions_held_);
  if (const auto* group = entity.kind.get_if<m::Group>()) {
    std::vector<Element> members;
    for (std::size_t i = 0; i < group->children.size(); ++i) {
      path.push_back(i);
      auto member = geometry(group->children[i], model, path);
      path.pop_back();
      if (!member) return std::unexpected(std::move(member).error());
      // A child that fell back to metadata only adds no member; if none remain, the group itself
      // is Unsupported.
      if (!*member) continue;
      Element wrapper = room.element(names().geometry_member, 0, 1);
      Room::push(wrapper, std::move(**member));
      members.push_back(std::move(wrapper));
    }
    if (!members.empty()) {
      Element multi = room.element(names().multi_geometry, 0, members.size());
      for (Element& member : members) Room::push(multi, std::move(member));
      outcome = std::move(multi);
    } else {
      outcome = std::unexpected(Error::unsupported("CityGML group has no geometry"));
    }
  } else {
    outcome = export_::geometry(entity.kind, room);
  }
  if (!outcome) {
    // Only Unsupported errors fall back, and only when metadata-only was asked for. The issue
    // records the path down to this entity, and the empty optional tells a parent group to skip
    // it.
    if (outcome.error().kind() == velmox_core::error::ErrorKind::Unsupported && metadata_only_) {
      ++report_.metadata_only_entities;
      report_.issues.push_back({"gml.metadata_only", model, path, std::string(entity.kind.type_name())});
      return std::optional<Element>{};
    }
    return std::unexpected(std::move(outcome).error());
  }
  ++report_.geometry_entities;
  return std::optional<Element>{std::move(*outcome)};
}

}  // namespace velmox_gml::export_
