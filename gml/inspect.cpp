// Geometric inspection: each gml:Polygon through the polygon check and the
// orientation of its holes; each gml:Solid shell for closed, consistently
// oriented faces enclosing a volume of the right sign.
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/geom.h"
#include "core/nesting.h"
#include "core/polygon.h"
#include "gml/coordinates.h"
#include "gml/crs.h"
#include "gml/geometry.h"

namespace velmox_gml::geometry {
namespace {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;
using velmox_core::geom::Point3;
using velmox_core::geom::Vec3;
using native::Element;
namespace ns = native::ns;


Vec3 sub(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
using velmox_core::geom_ops::cross;
using velmox_core::geom_ops::dot;
using velmox_core::geom_ops::length;

// The sum of the fan's cross products from the first point.
Vec3 area_vector(const std::vector<Point3>& ring) {
  Vec3 sum;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    const Vec3 c = cross(sub(ring[i - 1], ring[0]), sub(ring[i], ring[0]));
    sum.x += c.x, sum.y += c.y, sum.z += c.z;
  }
  return sum;
}

struct Key {
  std::uint64_t a[3];
  std::uint64_t b[3];
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (const std::uint64_t v : {k.a[0], k.a[1], k.a[2], k.b[0], k.b[1], k.b[2]}) {
      h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};
struct EdgeCount {
  std::uint32_t count = 0;
  std::int32_t direction = 0;
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

struct Identified {
  const Element* element;
  std::uint8_t dimension;
};

class Inspector {
 public:
  Inspector(std::span<const validate::WalkEntry> walk, const validate::ValidationOptions& options)
      : walk_(walk),
        options_(options),
        budget_(options.max_geometry_work),
        depth_cap_(std::min(options.limits.max_depth, velmox_core::nesting::kCheckedDepth)) {
    for (const validate::WalkEntry& entry : walk) {
      if (const std::string* id = entry.element->attribute(ns::kGml, "id")) {
        ids_.insert_or_assign(std::string_view(*id), Identified{entry.element, entry.dimension});
      }
    }
    if (!walk.empty()) find_latitude_first_solids(*walk.front().element);
  }

  Result<std::vector<GeometryIssue>> run() {
    for (const validate::WalkEntry& entry : walk_) {
      const Element& e = *entry.element;
      if (e.name.namespace_uri() != ns::kGml) continue;
      const std::string_view local = e.name.local();
      if (local == "Polygon") {
        VELMOX_TRY(polygon(e, entry.dimension));
      } else if (local == "Solid") {
        VELMOX_TRY(solid(e, entry.dimension));
      }
    }
    return std::move(issues_);
  }

 private:
  Status polygon(const Element& e, std::uint8_t dimension) {
    auto p = validate::polygon(e, dimension, options_.limits);
    if (!p) return std::unexpected(std::move(p).error());
    auto checked = velmox_core::polygon::validate(p->exterior, p->interiors, options_.planarity_tolerance,
                                                  options_.tolerance, budget_);
    if (!checked) {
      if (checked.error().kind() != velmox_core::error::ErrorKind::InvalidData) {
        return std::unexpected(std::move(checked).error());
      }
      issues_.push_back({"gml.polygon_geometry", checked.error().text(), e.offset});
      return {};
    }
    const Vec3 exterior = area_vector(p->exterior);
    const double le = length(exterior);
    if (le == 0.0 || !std::isfinite(le)) return {};
    for (const auto& hole : p->interiors) {
      if (hole.empty()) continue;
      const Vec3 h = area_vector(hole);
      const double lh = length(h);
      if (lh == 0.0 || !std::isfinite(lh)) continue;
      const Vec3 hn{h.x / lh, h.y / lh, h.z / lh};
      const Vec3 en{exterior.x / le, exterior.y / le, exterior.z / le};
      if (dot(hn, en) >= 0.0) {
        issues_.push_back({"gml.ring_orientation", "interior ring orientation must oppose exterior", e.offset});
        return {};
      }
    }
    return {};
  }

  // The CRS of an element is its own srsName, else the srsName of the
  // envelope of its gml:boundedBy (a feature's bounds), else its parent's.
  // Solids in a CRS whose first axis is latitude are noted.
  void find_latitude_first_solids(const Element& root) {
    std::vector<std::pair<const Element*, bool>> stack{{&root, false}};
    while (!stack.empty()) {
      auto [e, swapped] = stack.back();
      stack.pop_back();
      const std::string* srs = e->attribute("", "srsName");
      if (srs == nullptr) {
        if (const Element* bounds = e->elements().find(ns::kGml, "boundedBy")) {
          if (const Element* envelope = bounds->elements().find(ns::kGml, "Envelope")) {
            srs = envelope->attribute("", "srsName");
          }
        }
      }
      if (srs != nullptr) swapped = crs::latitude_first(*srs);
      if (swapped && e->name.is(ns::kGml, "Solid")) latitude_first_solids_.insert(e);
      for (const Element& child : e->elements()) stack.emplace_back(&child, swapped);
    }
  }

  Status solid(const Element& e, std::uint8_t dimension) {
    const bool swapped = latitude_first_solids_.contains(&e);
    std::size_t exteriors = 0;
    for (const Element& child : e.elements()) {
      const bool exterior = child.name.is(ns::kGml, "exterior");
      if (!exterior && !child.name.is(ns::kGml, "interior")) continue;
      if (exterior) ++exteriors;
      VELMOX_TRY(shell(child, dimension, exterior, swapped));
    }
    if (exteriors != 1) {
      issues_.push_back({"gml.solid_shell", "Solid requires exactly one exterior shell", e.offset});
    }
    return {};
  }

  Status spend() {
    if (budget_ == 0) return std::unexpected(Error::limit("GML geometry work"));
    --budget_;
    return {};
  }

  // Adds one ring to the shell; false when an edge is seen a third time.
  Result<bool> add_ring(const std::vector<Point3>& ring, int sign) {
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
      VELMOX_TRY(spend());
      const Point3& p = ring[i];
      const Point3& q = ring[i + 1];
      const std::uint64_t pb[3] = {bits(p.x), bits(p.y), bits(p.z)};
      const std::uint64_t qb[3] = {bits(q.x), bits(q.y), bits(q.z)};
      const bool forward = std::lexicographical_compare(pb, pb + 3, qb, qb + 3);
      Key key;
      std::memcpy(key.a, forward ? pb : qb, sizeof key.a);
      std::memcpy(key.b, forward ? qb : pb, sizeof key.b);
      EdgeCount& edge = edges_[key];
      if (edge.count == 2) return false;
      ++edge.count;
      edge.direction += forward ? sign : -sign;
    }
    if (!ring.empty() && !origin_) origin_ = ring[0];
    if (ring.size() >= 3) {
      const Point3& o = *origin_;
      const Vec3 p0 = sub(ring[0], o);
      for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
        volume_ += sign * dot(p0, cross(sub(ring[i], o), sub(ring[i + 1], o))) / 6.0;
      }
    }
    return true;
  }

  // `swapped`: the first two axes are latitude and longitude, which makes
  // the frame left-handed and turns the sign of every volume.
  Status shell(const Element& boundary, std::uint8_t dimension, bool exterior, bool swapped) {
    struct Entry {
      const Element* element;
      std::uint8_t dimension;
      int sign;
      std::uint32_t depth;
    };
    edges_.clear();
    volume_ = 0.0;
    origin_.reset();
    std::vector<Entry> stack{{&boundary, dimension, 1, 0}};
    const char* finding = nullptr;
    while (!stack.empty() && finding == nullptr) {
      Entry entry = stack.back();
      stack.pop_back();
      VELMOX_TRY(spend());
      if (entry.depth >= depth_cap_) return std::unexpected(Error::limit("GML shell depth"));
      const Element& e = *entry.element;
      if (auto d = coordinates::dimension_of(e, entry.dimension)) entry.dimension = *d;
      if (e.name.is(ns::kGml, "OrientableSurface")) {
        const std::string* orientation = e.attribute("", "orientation");
        if (orientation != nullptr && *orientation == "-") entry.sign = -entry.sign;
      }
      if (const std::string* href = e.attribute(ns::kXlink, "href"); href != nullptr && href->starts_with('#')) {
        if (const auto it = ids_.find(std::string_view(*href).substr(1)); it != ids_.end()) {
          stack.push_back({it->second.element, it->second.dimension, entry.sign, entry.depth + 1});
        }
      }
      if (e.name.is(ns::kGml, "Polygon")) {
        auto p = validate::polygon(e, entry.dimension, options_.limits);
        if (!p) return std::unexpected(std::move(p).error());
        auto added = add_ring(p->exterior, entry.sign);
        if (!added) return std::unexpected(std::move(added).error());
        for (std::size_t k = 0; *added && k < p->interiors.size(); ++k) {
          added = add_ring(p->interiors[k], entry.sign);
          if (!added) return std::unexpected(std::move(added).error());
        }
        if (!*added) finding = "shell edge occurs more than twice";
        continue;
      }
      for (const Element& child : e.elements()) stack.push_back({&child, entry.dimension, entry.sign, entry.depth + 1});
    }
    if (swapped) volume_ = -volume_;
    if (finding == nullptr) {
      bool closed = !edges_.empty();
      for (const auto& [key, edge] : edges_) closed = closed && edge.count == 2 && edge.direction == 0;
      const double tolerance_cubed = options_.tolerance * options_.tolerance * options_.tolerance;
      if (!closed) {
        finding = "shell edges must occur exactly twice with opposing directions";
      } else if (!std::isfinite(volume_) || std::fabs(volume_) <= tolerance_cubed || (exterior && !(volume_ > 0.0)) ||
                 (!exterior && volume_ > 0.0)) {
        finding = "shell volume is degenerate or its orientation is reversed";
      }
    }
    if (finding != nullptr) issues_.push_back({"gml.solid_shell", finding, boundary.offset});
    return {};
  }

  std::span<const validate::WalkEntry> walk_;
  const validate::ValidationOptions& options_;
  std::uint64_t budget_;
  std::uint32_t depth_cap_;
  std::unordered_map<std::string_view, Identified> ids_;
  std::unordered_set<const Element*> latitude_first_solids_;
  std::vector<GeometryIssue> issues_;
  std::unordered_map<Key, EdgeCount, KeyHash> edges_;
  double volume_ = 0.0;
  std::optional<Point3> origin_;
};

}  // namespace

Result<std::vector<GeometryIssue>> inspect(std::span<const validate::WalkEntry> walk,
                                           const validate::ValidationOptions& options) {
  Inspector inspector(walk, options);
  return inspector.run();
}

}  // namespace velmox_gml::geometry
