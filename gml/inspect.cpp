// Geometric inspection: each gml:Polygon through the polygon check and the
// orientation of its holes; each gml:Solid shell for closed, consistently
// oriented faces enclosing a volume of the right sign.
#include <algorithm>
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
  // Each term is twice the signed area of the triangle from ring[0] to the edge (i-1, i), so the
  // sum is twice the ring's vector area, pointing along the right-hand-rule normal. For the unit
  // square (0,0,0),(1,0,0),(1,1,0),(0,1,0),(0,0,0) the terms are 0, (0,0,1), (0,0,1) and 0, giving
  // (0,0,2). polygon() uses only the direction and whether it is zero or finite, so the factor 2
  // does not matter.
  Vec3 sum;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    const Vec3 c = cross(sub(ring[i - 1], ring[0]), sub(ring[i], ring[0]));
    sum.x += c.x, sum.y += c.y, sum.z += c.z;
  }
  return sum;
}

// An undirected shell edge stored as the bit patterns of its two endpoints, lesser first. Both
// traversals of an edge give one key, and endpoints match only when their coordinates are exactly
// equal, with no tolerance.
struct Key {
  std::uint64_t a[3];
  std::uint64_t b[3];
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    // Folds the six words into the running value one at a time; each step adds shifted copies of
    // that value before the exclusive or.
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (const std::uint64_t v : {k.a[0], k.a[1], k.a[2], k.b[0], k.b[1], k.b[2]}) {
      h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
};
// How often a shell's rings use one edge, and the sum of their directions: +sign for a traversal
// from the lesser endpoint to the greater, -sign for the reverse. A closed, consistently oriented
// shell leaves every edge at count 2 and direction 0.
struct EdgeCount {
  std::uint32_t count = 0;
  std::int32_t direction = 0;
};

// Turns -0.0 into +0.0, since the comparison is true for both. A point written with a negative
// zero then keys the same edge as one written with a positive zero.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

struct Identified {
  const Element* element;
  std::uint8_t dimension;
};

// What the shells of one inspection read: the identified elements and the
// solids whose CRS puts latitude first. Gathered only when there are
// solids: the identified elements on first use.
struct Context {
  explicit Context(const validate::ValidationOptions& options) noexcept
      : options(options), depth_cap(std::min(options.limits.max_depth, velmox_core::nesting::kCheckedDepth)) {}

  // The element whose gml:id is `id` (the last in the walk), if any; the
  // identified elements are gathered from `identified_in` at the first call.
  const Identified* identified(std::string_view id) {
    // The map is built once, on the first href a shell follows; insert_or_assign lets the last
    // element of a repeated gml:id win. The keys view the attribute text, so the walk's elements
    // must outlive the Context.
    if (!ids_gathered_) {
      for (const validate::WalkEntry& entry : identified_in) {
        if (const native::Chars* id = entry.element->attribute(ns::kGml, "id")) {
          ids_.insert_or_assign(std::string_view(*id), Identified{entry.element, entry.dimension});
        }
      }
      ids_gathered_ = true;
    }
    const auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : &it->second;
  }

  // The CRS of an element is its own srsName, else the srsName of the
  // envelope of its gml:boundedBy (a feature's bounds), else its parent's.
  // Solids in a CRS whose first axis is latitude are noted.
  void find_latitude_first_solids(std::span<const validate::WalkEntry> walk) {
    if (walk.empty()) return;
    // Walks the whole tree under the first walk entry, each element carrying its parent's flag. An
    // element without a CRS of its own therefore inherits its parent's.
    std::vector<std::pair<const Element*, bool>> stack{{walk.front().element, false}};
    while (!stack.empty()) {
      auto [e, swapped] = stack.back();
      stack.pop_back();
      const native::Chars* srs = e->attribute("", "srsName");
      if (srs == nullptr) {
        if (const Element* bounds = e->elements().find(ns::kGml, "boundedBy")) {
          if (const Element* envelope = bounds->elements().find(ns::kGml, "Envelope")) {
            srs = envelope->attribute("", "srsName");
          }
        }
      }
      // An srsName sets the flag either way, so a longitude-first CRS nested inside a
      // latitude-first one clears the flag for that subtree.
      if (srs != nullptr) swapped = crs::latitude_first(*srs);
      if (swapped && e->name.is(ns::kGml, "Solid")) latitude_first_solids.insert(e);
      for (const Element& child : e->elements()) stack.emplace_back(&child, swapped);
    }
  }

  const validate::ValidationOptions& options;
  std::uint32_t depth_cap;
  std::span<const validate::WalkEntry> identified_in;  ///< the walk, or its elements with a gml:id
  std::unordered_set<const Element*> latitude_first_solids;

 private:
  bool ids_gathered_ = false;
  std::unordered_map<std::string_view, Identified> ids_;
};

// Compares the local name only; the entries it is applied to have already been limited to the GML
// namespace by inspected().
bool is_solid(const validate::WalkEntry& entry) noexcept { return entry.element->name.local() == "Solid"; }

// Whether the walk entry is one the inspection looks at.
bool inspected(const validate::WalkEntry& entry) noexcept {
  const Element& e = *entry.element;
  if (e.name.namespace_uri() != ns::kGml) return false;
  const std::string_view local = e.name.local();
  return local == "Polygon" || local == "Solid";
}

// The inspection of the polygons and solids of a walk, within the work
// budget of the options.
class Inspector {
 public:
  // budget_ is the work left for the whole run. spend() takes one unit per shell element and per
  // shell edge, and the polygon check is handed the same counter.
  explicit Inspector(Context& context) noexcept
      : context_(context),
        options_(context.options),
        budget_(context.options.max_geometry_work),
        depth_cap_(context.depth_cap) {}

  // Inspects `entries` in order, stopping at the first error.
  Status run(std::span<const validate::WalkEntry> entries) {
    // An error Status, such as an exhausted budget or an unreadable polygon, ends the inspection.
    // Geometric findings go to issues_ and the loop goes on.
    for (const validate::WalkEntry& entry : entries) {
      if (is_solid(entry)) {
        VELMOX_TRY(solid(*entry.element, entry.dimension));
      } else {
        VELMOX_TRY(polygon(*entry.element, entry.dimension));
      }
    }
    return {};
  }

  std::vector<GeometryIssue>& issues() noexcept { return issues_; }

 private:
  Status polygon(const Element& e, std::uint8_t dimension) {
    // Reads the rings into the reused ring_points_ storage. A read failure fails the whole
    // inspection rather than becoming an issue.
    auto p = validate::polygon(e, dimension, options_.limits, &ring_points_);
    if (!p) return std::unexpected(std::move(p).error());
    auto checked = velmox_core::polygon::validate(p->exterior, p->interiors, options_.planarity_tolerance,
                                                  options_.tolerance, budget_);
    if (!checked) {
      // Only InvalidData from the polygon check becomes a finding for this polygon; any other
      // kind, such as a limit, is returned as an error.
      if (checked.error().kind() != velmox_core::error::ErrorKind::InvalidData) {
        return std::unexpected(std::move(checked).error());
      }
      issues_.push_back({"gml.polygon_geometry", checked.error().text(), e.offset});
      return {};
    }
    const Vec3 exterior = area_vector(p->exterior);
    const double le = length(exterior);
    // A ring with a zero or non-finite area vector has no usable normal, so no hole orientation is
    // checked against it.
    if (le == 0.0 || !std::isfinite(le)) return {};
    for (const auto& hole : p->interiors) {
      if (hole.empty()) continue;
      const Vec3 h = area_vector(hole);
      const double lh = length(h);
      if (lh == 0.0 || !std::isfinite(lh)) continue;
      const Vec3 hn{h.x / lh, h.y / lh, h.z / lh};
      const Vec3 en{exterior.x / le, exterior.y / le, exterior.z / le};
      // The hole must turn the other way from the exterior. With an exterior normal of (0,0,1), a
      // hole normal of (0,0,1) gives dot 1, an issue, while (0,0,-1) gives -1 and passes.
      // Perpendicular normals (dot 0) are also reported, and at most one issue is recorded per
      // polygon.
      if (dot(hn, en) >= 0.0) {
        issues_.push_back({"gml.ring_orientation", "interior ring orientation must oppose exterior", e.offset});
        return {};
      }
    }
    return {};
  }

  Status solid(const Element& e, std::uint8_t dimension) {
    const bool swapped = context_.latitude_first_solids.contains(&e);
    std::size_t exteriors = 0;
    // Each gml:exterior and gml:interior child is checked as a separate shell; any other child is
    // skipped.
    for (const Element& child : e.elements()) {
      const bool exterior = child.name.is(ns::kGml, "exterior");
      if (!exterior && !child.name.is(ns::kGml, "interior")) continue;
      if (exterior) ++exteriors;
      VELMOX_TRY(shell(child, dimension, exterior, swapped));
    }
    // A missing or repeated exterior is recorded as a finding only after every shell has been
    // checked.
    if (exteriors != 1) {
      issues_.push_back({"gml.solid_shell", "Solid requires exactly one exterior shell", e.offset});
    }
    return {};
  }

  Status spend() {
    // An exhausted budget is an error that stops the inspection, not a finding.
    if (budget_ == 0) return std::unexpected(Error::limit("GML geometry work"));
    --budget_;
    return {};
  }

  // Adds one ring to the shell; false when an edge is seen a third time.
  Result<bool> add_ring(const std::vector<Point3>& ring, int sign) {
    // A ring of n points gives the n-1 edges between consecutive points. A closed ring whose last
    // point repeats the first therefore yields each side once.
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
      // A third use of an edge is refused before it is counted, and the shell walk stops on the
      // false result.
      if (edge.count == 2) return false;
      ++edge.count;
      // Take faces A and B sharing edge p-q, with p the lesser key. A walks p to q with sign +1
      // and adds +1; B walks q to p with +1 and adds -1, a consistent total of 0. If B lies under
      // orientation "-", its sign is -1, it adds +1, and the total is 2.
      edge.direction += forward ? sign : -sign;
    }
    // The first point of the shell's first non-empty ring is the apex of every tetrahedron. Any
    // fixed apex gives the same total over a closed surface.
    if (!ring.empty() && !origin_) origin_ = ring[0];
    if (ring.size() >= 3) {
      const Point3& o = *origin_;
      const Vec3 p0 = sub(ring[0], o);
      for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
        // Adds the signed volume of the tetrahedron from the apex to one fan triangle (ring[0],
        // ring[i], ring[i+1]). Summed over a closed shell this is the enclosed volume, positive
        // when the faces point outward. Hole rings add their fans with the same sign.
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
    // The edge map, volume and apex are members reused by every shell, so each shell starts them
    // afresh.
    edges_.clear();
    volume_ = 0.0;
    origin_.reset();
    std::vector<Entry> stack{{&boundary, dimension, 1, 0}};
    const char* finding = nullptr;
    // The walk ends early at the first finding, the third use of an edge.
    while (!stack.empty() && finding == nullptr) {
      Entry entry = stack.back();
      stack.pop_back();
      VELMOX_TRY(spend());
      // Every pushed entry, child or href target, is one level deeper. An href cycle therefore
      // ends here with a limit error instead of looping.
      if (entry.depth >= depth_cap_) return std::unexpected(Error::limit("GML shell depth"));
      const Element& e = *entry.element;
      // When dimension_of gives no value, the dimension inherited from the parent stays.
      if (auto d = coordinates::dimension_of(e, entry.dimension)) entry.dimension = *d;
      if (e.name.is(ns::kGml, "OrientableSurface")) {
        const native::Chars* orientation = e.attribute("", "orientation");
        // Only the value "-" turns the sign. The turned sign passes to everything below, including
        // href targets.
        if (orientation != nullptr && *orientation == "-") entry.sign = -entry.sign;
      }
      // A local reference "#id" is followed to the identified element. An unknown id is passed
      // over, and the element's own children are still walked as well.
      if (const native::Chars* href = e.attribute(ns::kXlink, "href"); href != nullptr && href->starts_with('#')) {
        if (const Identified* target = context_.identified(std::string_view(*href).substr(1))) {
          stack.push_back({target->element, target->dimension, entry.sign, entry.depth + 1});
        }
      }
      if (e.name.is(ns::kGml, "Polygon")) {
        auto p = validate::polygon(e, entry.dimension, options_.limits, &ring_points_);
        if (!p) return std::unexpected(std::move(p).error());
        auto added = add_ring(p->exterior, entry.sign);
        if (!added) return std::unexpected(std::move(added).error());
        // Holes are added only while every ring so far has been accepted.
        for (std::size_t k = 0; *added && k < p->interiors.size(); ++k) {
          added = add_ring(p->interiors[k], entry.sign);
          if (!added) return std::unexpected(std::move(added).error());
        }
        if (!*added) finding = "shell edge occurs more than twice";
        // A Polygon's children are not walked further; its rings are its faces.
        continue;
      }
      for (const Element& child : e.elements()) stack.push_back({&child, entry.dimension, entry.sign, entry.depth + 1});
    }
    // A latitude-first frame is left-handed, so the sign of the summed volume is turned before it
    // is judged.
    if (swapped) volume_ = -volume_;
    if (finding == nullptr) {
      // A shell with no edges, for example one holding no polygon, counts as not closed.
      bool closed = !edges_.empty();
      for (const auto& [key, edge] : edges_) closed = closed && edge.count == 2 && edge.direction == 0;
      // The volume threshold is the tolerance cubed: with a tolerance of 0.01, any shell volume of
      // at most 1e-6 is degenerate.
      const double tolerance_cubed = options_.tolerance * options_.tolerance * options_.tolerance;
      // An exterior shell must enclose a positive volume beyond the threshold and an interior
      // shell a negative one. A non-finite volume is always a finding.
      if (!closed) {
        finding = "shell edges must occur exactly twice with opposing directions";
      } else if (!std::isfinite(volume_) || std::fabs(volume_) <= tolerance_cubed || (exterior && !(volume_ > 0.0)) ||
                 (!exterior && volume_ > 0.0)) {
        finding = "shell volume is degenerate or its orientation is reversed";
      }
    }
    // At most one finding is recorded per shell, at the offset of its exterior or interior
    // element.
    if (finding != nullptr) issues_.push_back({"gml.solid_shell", finding, boundary.offset});
    return {};
  }

  Context& context_;
  const validate::ValidationOptions& options_;
  std::uint64_t budget_;
  std::uint32_t depth_cap_;
  std::vector<GeometryIssue> issues_;
  validate::RingPoints ring_points_;  // room for the ring being read
  // Edges of the shell being checked, cleared when each shell starts.
  std::unordered_map<Key, EdgeCount, KeyHash> edges_;
  double volume_ = 0.0;
  // The apex of the volume sum, taken from the first ring added to the shell.
  std::optional<Point3> origin_;
};

}  // namespace

Result<std::vector<GeometryIssue>> inspect(std::span<const validate::WalkEntry> walk,
                                           const validate::ValidationOptions& options) {
  // Keeps the walk's GML Polygon and Solid entries in walk order. The latitude-first walk runs
  // only when a solid is among them, and href targets are looked up across the whole walk.
  std::vector<validate::WalkEntry> entries;
  bool solids = false;
  for (const validate::WalkEntry& entry : walk) {
    if (inspected(entry)) {
      entries.push_back(entry);
      solids = solids || is_solid(entry);
    }
  }
  Context context(options);
  context.identified_in = walk;
  if (solids) context.find_latitude_first_solids(walk);
  Inspector inspector(context);
  VELMOX_TRY(inspector.run(entries));
  // Moves the findings out of the inspector, which is discarded on return.
  return std::move(inspector.issues());
}

// The walk of validate::elements (last child first, each element's
// dimension from its parent's), keeping only what the inspection reads;
// the CRS of each element as find_latitude_first_solids has it.
Result<std::vector<GeometryIssue>> inspect_tree(const Element& root, const validate::ValidationOptions& options) {
  // Each step carries the dimension and the latitude-first flag inherited from its parent, so one
  // pass gathers the entries, identified elements and latitude-first solids.
  struct Step {
    const Element* element;
    std::uint8_t dimension;
    bool swapped;
  };
  std::vector<validate::WalkEntry> entries;
  std::vector<validate::WalkEntry> identified;
  std::unordered_set<const Element*> latitude_first;
  // The root starts with dimension 3 and no latitude-first flag.
  std::vector<Step> stack{{&root, 3, false}};
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    const Element& e = *step.element;
    auto dimension = coordinates::dimension_of(e, step.dimension);
    // Here an unreadable dimension fails the whole inspection, whereas the shell walk keeps the
    // inherited dimension.
    if (!dimension) return std::unexpected(std::move(dimension).error());
    const native::Chars* srs = e.attribute("", "srsName");
    if (srs == nullptr) {
      if (const Element* bounds = e.elements().find(ns::kGml, "boundedBy")) {
        if (const Element* envelope = bounds->elements().find(ns::kGml, "Envelope")) {
          srs = envelope->attribute("", "srsName");
        }
      }
    }
    if (srs != nullptr) step.swapped = crs::latitude_first(*srs);
    const validate::WalkEntry entry{&e, *dimension};
    // Only elements with a gml:id are kept for href lookup, rather than the whole walk.
    if (e.attribute(ns::kGml, "id") != nullptr) identified.push_back(entry);
    if (inspected(entry)) {
      entries.push_back(entry);
      if (is_solid(entry) && step.swapped) latitude_first.insert(&e);
    }
    for (const native::Node& node : e.children) {
      // Children are pushed in order, so the last child is popped and visited first.
      if (const auto* child = native::get_if<Element>(&node.v)) stack.push_back({child, *dimension, step.swapped});
    }
  }
  Context context(options);
  // The span views the local vector, which outlives the inspector run below.
  context.identified_in = identified;
  context.latitude_first_solids = std::move(latitude_first);
  Inspector inspector(context);
  VELMOX_TRY(inspector.run(entries));
  return std::move(inspector.issues());
}

}  // namespace velmox_gml::geometry
