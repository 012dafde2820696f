// The geometry of exported entities: one entity kind to GML, and the walk
// over groups with the metadata-only fallback.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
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

Element line_string(const std::vector<Point3>& points) {
  Element e = Element::create(ns::kGml, "gml:LineString");
  e.children.reserve(points.size());
  for (const auto& p : points) e.push(pos_element(p));
  return e;
}

Element ring_polygon(std::vector<Point3> exterior) {
  native::Polygon p;
  p.exterior = std::move(exterior);
  return to_element(p);
}

Result<Element> polyline(const m::Polyline& pl) {
  if (pl.vertices.size() < 2) return std::unexpected(Error::invalid(0, "CityGML line requires at least two positions"));
  for (const m::Vertex v : pl.vertices) {
    if (v.bulge != 0.0 || v.start_width != 0.0 || v.end_width != 0.0) {
      return std::unexpected(Error::unsupported("CityGML polyline bulges/widths require explicit conversion"));
    }
  }
  std::vector<Point3> points;
  points.reserve(pl.vertices.size() + 1);
  points.assign(pl.vertices.positions().begin(), pl.vertices.positions().end());
  if (pl.closed && !same_point(points.front(), points.back())) points.push_back(points.front());
  return line_string(points);
}

bool finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

Result<Element> circle(const m::Circle& c) {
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
  if (!finite(p1) || !finite(p2) || !finite(p3)) {
    return std::unexpected(Error::invalid(0, "CityGML circle coordinate overflow"));
  }
  const Point3 points[] = {p1, p2, p3};
  if (auto ok = curves::decode(points, 0); !ok) return std::unexpected(std::move(ok).error());
  Element seg = Element::create(ns::kGml, "gml:Circle");
  seg.set_attribute("", "numArc", "1");
  seg.set_attribute("", "interpolation", "circularArc3Points");
  for (const auto& p : points) seg.push(pos_element(p));
  Element segments = Element::create(ns::kGml, "gml:segments");
  segments.push(std::move(seg));
  Element curve = Element::create(ns::kGml, "gml:Curve");
  curve.push(std::move(segments));
  return curve;
}

Result<Element> mesh(const m::Mesh& me) {
  Element multi = Element::create(ns::kGml, "gml:MultiSurface");
  for (const auto& face : me.faces) {
    std::vector<Point3> ring;
    ring.reserve(face.size() + 1);
    for (const std::uint32_t i : face) {
      if (i >= me.vertices.size()) return std::unexpected(Error::invalid(0, "mesh face index outside vertices"));
      ring.push_back(me.vertices[i]);
    }
    close_ring(ring);
    Element member = Element::create(ns::kGml, "gml:surfaceMember");
    member.push(ring_polygon(std::move(ring)));
    multi.push(std::move(member));
  }
  return multi;
}

}  // namespace

Result<Element> geometry(const m::EntityKind& kind) {
  return kind.visit([&](const auto& k) -> Result<Element> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, m::Point>) {
          Element e = Element::create(ns::kGml, "gml:Point");
          e.push(pos_element(k.position));
          return e;
        } else if constexpr (std::is_same_v<K, m::Line>) {
          return line_string({k.start, k.end});
        } else if constexpr (std::is_same_v<K, m::Polyline>) {
          return polyline(k);
        } else if constexpr (std::is_same_v<K, m::Circle>) {
          return circle(k);
        } else if constexpr (std::is_same_v<K, m::Face>) {
          std::vector<Point3> ring = k.points;
          close_ring(ring);
          return ring_polygon(std::move(ring));
        } else if constexpr (std::is_same_v<K, m::Polygon>) {
          native::Polygon p;
          p.exterior = k.exterior;
          p.interiors = k.interiors;
          return to_element(p);
        } else if constexpr (std::is_same_v<K, m::Mesh>) {
          return mesh(k);
        } else {
          return std::unexpected(unmapped(kind));
        }
      });
}

Result<std::optional<Element>> Exporter::geometry(const m::Entity& entity, std::uint64_t model,
                                                  std::vector<std::uint64_t>& path) {
  const std::uint64_t cap = std::min<std::uint64_t>(max_depth_, velmox_core::nesting::kWrittenGroups);
  if (path.size() > cap) return std::unexpected(Error::limit("CityGML export depth"));
  ++report_.entities;
  Result<Element> outcome = std::unexpected(Error::unsupported(""));
  if (const auto* group = entity.kind.get_if<m::Group>()) {
    Element multi = Element::create(ns::kGml, "gml:MultiGeometry");
    bool any = false;
    for (std::size_t i = 0; i < group->children.size(); ++i) {
      path.push_back(i);
      auto member = geometry(group->children[i], model, path);
      path.pop_back();
      if (!member) return std::unexpected(std::move(member).error());
      if (!*member) continue;
      Element wrapper = Element::create(ns::kGml, "gml:geometryMember");
      wrapper.push(std::move(**member));
      multi.push(std::move(wrapper));
      any = true;
    }
    if (any) {
      outcome = std::move(multi);
    } else {
      outcome = std::unexpected(Error::unsupported("CityGML group has no geometry"));
    }
  } else {
    outcome = export_::geometry(entity.kind);
  }
  if (!outcome) {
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
