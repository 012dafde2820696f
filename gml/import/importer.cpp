// The import walk: every element visited once in document order (and once
// more for every reference that reaches it), on an explicit stack, under the
// depth, work and vertex budgets.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/group_depth.h"
#include "core/saturating.h"
#include "gml/coordinates.h"
#include "gml/geometry.h"
#include "gml/gml.h"
#include "gml/import/values.h"
#include "gml/mapping.h"
#include "gml/validate.h"
#include "gml/xml/reader.h"

namespace velmox_gml::mapping {
namespace {

namespace m = velmox_core::model;
namespace ns = native::ns;
using native::Element;
using velmox_core::Error;
using velmox_core::Result;

constexpr std::string_view kNeutralMessage =
    "Neutral geometry is a projection; use CityGmlDocument to preserve LoD ownership, shared references and XML "
    "extensions";

constexpr std::string_view kBuildingObjects[] = {
    "Building", "BuildingPart", "Room", "Door", "Window", "BuildingInstallation", "IntBuildingInstallation",
    "WallSurface", "RoofSurface", "GroundSurface", "FloorSurface", "CeilingSurface", "ClosureSurface",
    "InteriorWallSurface", "OuterFloorSurface", "OuterCeilingSurface",
};

Error budget_spent() { return Error::limit("GML mapping depth/work"); }


// Reverses the rings of every polygon in `list`, inside groups too.
void reverse_polygons(std::span<m::Entity> list) {
  // The lists of groups met wait on a stack: most lists hold polygons
  // alone, and take none.
  std::vector<std::span<m::Entity>> stack;
  for (std::span<m::Entity> entities = list;;) {
    for (auto& e : entities) {
      if (auto* p = e.kind.get_if<m::Polygon>()) {
        std::reverse(p->exterior.begin(), p->exterior.end());
        for (auto& ring : p->interiors) std::reverse(ring.begin(), ring.end());
      } else if (auto* g = e.kind.get_if<m::Group>()) {
        stack.push_back(g->children);
      }
    }
    if (stack.empty()) return;
    entities = stack.back();
    stack.pop_back();
  }
}

// Whether a name is one expanded name, remembered by name record in a
// small table of its own: a pass over many attributes compares a few
// records rather than their texts.
class NameTest {
 public:
  NameTest(std::string_view namespace_uri, std::string_view local) noexcept : uri_(namespace_uri), local_(local) {}
  bool operator()(const native::Name& name) noexcept {
    const void* record = name.record();
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record)) >> 4;
    Slot& slot = slots_[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 58)];
    if (slot.record != record || record == nullptr) slot = Slot{record, name.is(uri_, local_)};
    return slot.match;
  }

 private:
  struct Slot {
    const void* record = nullptr;
    bool match = false;
  };
  std::string_view uri_;
  std::string_view local_;
  Slot slots_[64] = {};
};

// The value of the first attribute of `e` that `test` accepts, if any.
const native::Chars* first_attribute(const Element& e, NameTest& test) noexcept {
  for (const native::XmlAttribute& a : e.attributes) {
    if (test(a.name)) return &a.value;
  }
  return nullptr;
}

// Counts by element, in an open-addressed table of a power-of-two size at
// most half full (a null element marks a free slot): the import asks it
// about every element it visits once any reference is found. Each element
// has the number of references to it, and the number of their holders not
// visited yet.
class ElementCounts {
 public:
  bool empty() const noexcept { return used_ == 0; }
  void add(const Element* element) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& slot = slots_[slot_of(slots_, element)];
    if (slot.element == nullptr) {
      slot.element = element;
      ++used_;
    }
    ++slot.count;
    if (slot.waiting != kForever) ++slot.waiting;
  }
  // The count of `element`, nothing when it has none.
  std::optional<std::uint32_t> find(const Element* element) const noexcept {
    if (used_ == 0) return std::nullopt;
    const Slot& slot = slots_[slot_of(slots_, element)];
    if (slot.element == nullptr) return std::nullopt;
    return slot.count;
  }
  bool contains(const Element* element) const noexcept { return find(element).has_value(); }
  // A holder of a reference to `element` was visited: once when `again`
  // is false; when it is true, it may be visited again, and `element` is
  // waited for to the end.
  void holder_visited(const Element* element, bool again) noexcept {
    if (used_ == 0) return;
    Slot& slot = slots_[slot_of(slots_, element)];
    if (slot.element == nullptr || slot.waiting == kForever) return;
    slot.waiting = again ? kForever : slot.waiting - 1;
  }
  // Whether a reference may still lead to `element`.
  bool waited_for(const Element* element) const noexcept {
    if (used_ == 0) return false;
    const Slot& slot = slots_[slot_of(slots_, element)];
    return slot.element != nullptr && slot.waiting != 0;
  }

 private:
  static constexpr std::uint32_t kForever = ~std::uint32_t{0};
  struct Slot {
    const Element* element = nullptr;
    std::uint32_t count = 0;
    std::uint32_t waiting = 0;  // holders still to visit; kForever: no end known
  };
  // Where `element` is in `slots`, or the free slot where it would go.
  static std::size_t slot_of(const std::vector<Slot>& slots, const Element* element) noexcept {
    // Elements lie at least 16 bytes apart: the low bits tell nothing; the
    // top bits of the product spread elements at even steps.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(element)) >> 4;
    const std::size_t mask = slots.size() - 1;
    std::size_t at = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(slots.size())));
    while (slots[at].element != nullptr && slots[at].element != element) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<Slot> bigger(std::max<std::size_t>(16, 2 * slots_.size()));
    for (const Slot& slot : slots_) {
      if (slot.element != nullptr) bigger[slot_of(bigger, slot.element)] = slot;
    }
    slots_ = std::move(bigger);
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// The rings of polygons that will be met again, by element and dimension
// (a key of an element's address with the dimension in its low bits), in an
// open-addressed table of a power-of-two size at most half full, counting
// the slots of erased entries: a polygon held until its last visit takes no
// block of its own. An entry stays where it is until the next `add`.
class SharedPolygons {
 public:
  struct Entry {
    native::Polygon rings;
    m::PropertyMap props;  // of its first entity: every copy has the same
    std::uint32_t visits_left = 0;
  };
  Entry* find(std::uintptr_t key) noexcept {
    Slot* slot = slot_of(key);
    return slot != nullptr ? &slot->entry : nullptr;
  }
  // `key` (never 0 or 1) is not in the table.
  Entry& add(std::uintptr_t key, Entry entry) {
    if (2 * (live_ + erased_ + 1) > slots_.size()) rebuild();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(slots_, key);
    while (slots_[at].key != kFree && slots_[at].key != kErased) at = (at + 1) & mask;
    if (slots_[at].key == kErased) --erased_;
    slots_[at].key = key;
    slots_[at].entry = std::move(entry);
    ++live_;
    return slots_[at].entry;
  }
  // The entry of `key`, which is in the table, goes; its lists are freed now.
  void erase(std::uintptr_t key) noexcept {
    Slot* slot = slot_of(key);
    slot->key = kErased;
    slot->entry = Entry{};
    --live_;
    ++erased_;
    // Referenced polygons tend to be met again soon, all of one object's
    // before the next object's: an empty table starts afresh in place.
    if (live_ == 0) {
      for (Slot& s : slots_) s.key = kFree;
      erased_ = 0;
    }
  }

 private:
  static constexpr std::uintptr_t kFree = 0;
  static constexpr std::uintptr_t kErased = 1;
  struct Slot {
    std::uintptr_t key = kFree;
    Entry entry;
  };
  Slot* slot_of(std::uintptr_t key) noexcept {
    if (live_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(slots_, key);; at = (at + 1) & mask) {
      if (slots_[at].key == key) return &slots_[at];
      if (slots_[at].key == kFree) return nullptr;
    }
  }
  static std::size_t home(const std::vector<Slot>& slots, std::uintptr_t key) noexcept {
    const auto bits = static_cast<std::uint64_t>(key) >> 4;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(slots.size())));
  }
  // A table of room for twice the live entries, without the erased ones.
  void rebuild() {
    std::vector<Slot> fresh(std::max<std::size_t>(16, std::bit_ceil(4 * (live_ + 1))));
    const std::size_t mask = fresh.size() - 1;
    for (Slot& slot : slots_) {
      if (slot.key == kFree || slot.key == kErased) continue;
      std::size_t at = home(fresh, slot.key);
      while (fresh[at].key != kFree) at = (at + 1) & mask;
      fresh[at].key = slot.key;
      fresh[at].entry = std::move(slot.entry);
    }
    slots_ = std::move(fresh);
    erased_ = 0;
  }
  std::vector<Slot> slots_;
  std::size_t live_ = 0;
  std::size_t erased_ = 0;
};

class Importer {
 public:
  // `max_work` and `max_vertices` bound the visited elements and the copied
  // positions; references can make both grow far past the tree itself.
  Importer(std::optional<std::uint8_t> lod, const velmox_core::ReadOptions& options, std::uint64_t max_work,
           std::uint64_t max_vertices)
      : lod_(lod), options_(options), max_work_(max_work), max_vertices_(max_vertices) {}

  void expect_elements(std::size_t n) { elements_ = n; }
  // At most about how many entities a file whose geometries lie side by
  // side, not in city objects, makes: its entity list takes the room it
  // foresees at once rather than doubling up to it, each time moving every
  // entity made so far.
  void expect_entities(std::uint64_t n) {
    entities_hint_ = static_cast<std::size_t>(std::min<std::uint64_t>(n, max_work_));
  }
  // The tree is the read's own and goes once the import is done: the
  // coordinate texts of a polygon taken from validation, visited only once,
  // are given back then, and their room taken by the entities (texts that
  // lie in the input take none).
  void release_texts() { release_texts_ = true; }
  void take_polygons_from(coordinates::KeptPolygons* kept) { kept_ = kept; }
  // The lists of the tree lie in `room`, and nothing reads the tree after
  // the import: an element's lists are given back once it is done with and
  // no reference can lead to it again, so that the entities take their room.
  void give_back_to(native::TreeStorage* room) { room_ = room; }
  // The element that each reference points at, by the element that holds
  // it, and the number of references to each: what lies under a referenced
  // element may be visited more than once. `ids` (the elements by
  // identifier) is null when validation counted no reference; nothing is
  // looked up then. Gives the first srsName (no namespace) of the walk,
  // found in the same pass. The walk is validation's: its marks tell the
  // elements with an xlink:href and those with an srsName, and only those
  // are looked at.
  const native::Chars* find_referenced(const std::vector<validate::WalkEntry>& walk,
                                       const coordinates::ElementsById* ids) {
    NameTest is_href(ns::kXlink, "href");
    NameTest is_srs_name("", "srsName");
    const native::Chars* srs = nullptr;
    for (const validate::WalkEntry& entry : walk) {
      if (srs == nullptr && entry.has_srs_name) srs = first_attribute(*entry.element, is_srs_name);
      if (ids == nullptr) {
        if (srs != nullptr) break;
        continue;
      }
      if ((entry.marks & validate::WalkEntry::kHasHref) == 0) continue;
      const native::Chars* href = first_attribute(*entry.element, is_href);
      if (href == nullptr || href->empty() || (*href)[0] != '#') continue;
      if (const Element* target = ids->find(std::string_view(*href).substr(1))) {
        referenced_.add(target);
        targets_.emplace_back(entry.element, target);
      }
    }
    std::sort(targets_.begin(), targets_.end(),
              [](const auto& a, const auto& b) { return std::less<const Element*>()(a.first, b.first); });
    return srs;
  }

  Result<std::vector<m::Entity>> run(const Element& root);

 private:
  // An element whose children are being visited.
  struct Frame {
    const Element* element;
    std::uint32_t depth;
    std::uint8_t dimension;
    std::uint32_t groups;  ///< the groups around this element's entities
    std::size_t next = 0;
    std::size_t first = 0;  ///< where its entities start in `made_`
    bool object = false;    ///< a city object, which becomes a group
    bool shared = false;    ///< under a referenced element: may be visited again
    bool orientable = false;  ///< a gml:OrientableSurface
  };

  // Visits one element: its entity, if it makes one, goes to `made_` at
  // once; an element whose children are still to be visited gives a frame.
  Result<std::optional<Frame>> start(const Element* element, std::uint32_t depth, std::uint8_t dimension,
                                     std::uint32_t groups, bool shared);
  // The rings of polygon `e`. A polygon met again gives the properties of
  // its first entity in `props`; one that will be met again gives in `keep`
  // where its entity's properties are to be kept.
  Result<native::Polygon> polygon(const Element& e, std::uint8_t dimension, bool shared, m::PropertyMap& props,
                                  m::PropertyMap*& keep);
  velmox_core::Status finish(const Frame& frame);
  // Gives back the lists of `top` and of the elements under it, but for
  // those of an element that a reference may still lead to and under it,
  // and the list that holds one.
  void give_back(const Element& top);
  // Appends the entity of `element` to `made_`; `props`, when not empty,
  // are its properties, those of an earlier entity of the same element.
  // `id`: the element's gml:id, null when it has none (its caller has
  // looked through its attributes already).
  Result<m::Entity*> entity(const Element& element, const native::Chars* id, m::EntityKind&& kind,
                            m::PropertyMap props = {});
  // What the entities of elements of one name share: the name as a text
  // held once, and the properties of those without gml:id (the type alone).
  struct TypeOf {
    const void* record = nullptr;
    m::Value text;
    m::PropertyMap map;
  };
  const TypeOf& type_of(const native::Name& name);
  Result<std::vector<velmox_core::geom::Point3>> child_positions(const Element& e, std::uint8_t dimension);
  velmox_core::Status attributes(const Element& object, m::Entity& group);

  coordinates::KeptPolygons* kept_ = nullptr;  // the rings validation read, if any
  validate::RingPoints ring_points_;            // room for the ring being read
  native::TreeStorage* room_ = nullptr;        // where the tree's lists lie, to give back
  struct Pending {
    Element* element;
    std::size_t parent;  // its parent's place on the stack
    bool opened;         // its children are on the stack above it
    bool keeps;          // its child list stays: something under it may be reached again
  };
  std::vector<Pending> pending_;  // the walk of `give_back`
  // Elements that references point at, with their number of references;
  // and the rings of the polygons under them read so far, by element and
  // dimension (the low bits of the key), with the visits still expected: a
  // polygon met again is copied rather than read again, and its rings go
  // at its last expected visit (one in place and one per reference when it
  // is referenced itself; without end under a referenced element).
  ElementCounts referenced_;
  // What the reference of each element that holds one points at, when it
  // points at an element of the tree, in the order of the holders' addresses:
  // 16 bytes a reference, however many there are.
  std::vector<std::pair<const Element*, const Element*>> targets_;
  // The element that the reference of `holder` points at, null when none.
  const Element* target_of(const Element* holder) const noexcept {
    const auto before = [](const auto& entry, const Element* e) { return std::less<const Element*>()(entry.first, e); };
    const auto it = std::lower_bound(targets_.begin(), targets_.end(), holder, before);
    return it != targets_.end() && it->first == holder ? it->second : nullptr;
  }
  SharedPolygons shared_polygons_;
  // The types of `type_of`, by name record; `spare_type_` holds one past
  // those.
  std::vector<TypeOf> types_;
  TypeOf spare_type_;
  // What the import makes of an element, by its name: worked out once per
  // name record, held in a table indexed by the record's address (a name
  // that meets another's slot is worked out again).
  enum class Role : std::uint8_t { None, Point, LineString, Polygon, Curve, Unknown };
  struct NameInfo {
    const void* record = nullptr;
    Role role = Role::None;
    bool gml = false;         // in the GML namespace
    bool object = false;      // a city object
    bool orientable = false;  // gml:OrientableSurface
    bool other_lod = false;   // a level of detail other than the one asked for
    // As an attribute's name: srsDimension, xlink:href or gml:id.
    bool dimension = false, href = false, id = false;
  };
  const NameInfo& info(const native::Name& name);
  // The attributes the import reads, the first of each name, found in one
  // pass over the element's list.
  struct Attributes {
    const native::Chars* dimension = nullptr;
    const native::Chars* href = nullptr;
    const native::Chars* id = nullptr;
  };
  Attributes attributes_of(const Element& e);
  std::vector<NameInfo> names_ = std::vector<NameInfo>(256);
  static constexpr std::size_t kNameProbes = 8;

  std::optional<std::uint8_t> lod_;
  const velmox_core::ReadOptions& options_;
  std::uint64_t entity_count_ = 0;
  std::uint64_t work_ = 0;
  std::uint64_t vertices_ = 0;
  std::uint64_t max_work_;
  std::uint64_t max_vertices_;
  // The entities made so far, one after the other: those of the open frame
  // f run from f.first to the end. A city object's group takes its range in
  // a list of exactly its size; every other element leaves its entities to
  // its parent where they stand.
  std::vector<m::Entity> made_;
  std::size_t elements_ = 0;        // in the tree
  std::size_t entities_hint_ = 0;   // see `expect_entities`
  // Lists of fewer entities grow as they come: most files make their
  // entities inside city objects, and never reach this many side by side.
  static constexpr std::size_t kHintFrom = 4096;
  bool release_texts_ = false;
};

Result<std::vector<velmox_core::geom::Point3>> Importer::child_positions(const Element& e, std::uint8_t dimension) {
  std::vector<velmox_core::geom::Point3> points;
  for (const Element& child : e.elements()) {
    if (!child.name.is(ns::kGml, "pos") && !child.name.is(ns::kGml, "posList")) continue;
    auto p = validate::positions(child, dimension, options_.limits);
    if (!p) return std::unexpected(std::move(p).error());
    if (points.empty()) {
      points = std::move(*p);
    } else {
      points.insert(points.end(), p->begin(), p->end());
    }
  }
  vertices_ = velmox_core::sat::add(vertices_, points.size());
  return points;
}

// Frees the texts of the gml:pos and gml:posList of polygon `e`'s rings;
// for a tree that the caller owns and that nothing reads again.
void release_ring_texts(const Element& e) {
  for (const Element& boundary : e.elements()) {
    for (const Element& ring : boundary.elements()) {
      if (!ring.name.is(ns::kGml, "LinearRing")) continue;
      for (const Element& list : ring.elements()) {
        if (!list.name.is(ns::kGml, "pos") && !list.name.is(ns::kGml, "posList")) continue;
        for (native::Node& node : const_cast<Element&>(list).children) {
          if (auto* t = native::get_if<native::Text>(&node.v)) t->text = native::Chars();
        }
      }
    }
  }
}

bool has_elements(const Element& e) noexcept {
  for (const native::Node& node : e.children) {
    if (native::holds_alternative<Element>(node.v)) return true;
  }
  return false;
}

Result<native::Polygon> Importer::polygon(const Element& e, std::uint8_t dimension, bool shared,
                                          m::PropertyMap& props, m::PropertyMap*& keep) {
  static_assert(alignof(Element) >= 4);
  const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(&e) | dimension;
  keep = nullptr;
  if (shared) {
    if (SharedPolygons::Entry* held = shared_polygons_.find(key)) {
      if (--held->visits_left != 0) {
        props = held->props;
        return held->rings;
      }
      native::Polygon last = std::move(held->rings);
      props = std::move(held->props);
      shared_polygons_.erase(key);
      return last;
    }
  }
  std::optional<native::Polygon> kept;
  if (kept_ != nullptr) kept = kept_->take(e, dimension);
  // A tree of the read's own gives the polygon's lists back once its
  // entity is made (`start`), texts included.
  if (kept && release_texts_ && !shared && room_ == nullptr) release_ring_texts(e);
  auto p = kept ? Result<native::Polygon>(std::move(*kept))
                : validate::polygon(e, dimension, options_.limits, &ring_points_);
  if (p && shared) {
    const std::uint32_t visits_left = referenced_.find(&e).value_or(~std::uint32_t{0});
    if (visits_left != 0) {
      // Nothing is added to the table before `keep` is used. The copies
      // need the rings alone: the import reads no polygon's gml:id.
      keep = &shared_polygons_.add(key, {native::Polygon{p->exterior, p->interiors, std::nullopt}, {}, visits_left})
                  .props;
    }
  }
  return p;
}

const Importer::NameInfo& Importer::info(const native::Name& name) {
  const void* record = name.record();
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record)) >> 4;
  const std::size_t home = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56);
  // A few dozen names make a document, and two of them often meet in one
  // slot: a name goes to the first free slot of a few from its own, so
  // that names met by turns are not worked out again each time. Past
  // those (a file of many names), its own slot is worked out again.
  std::size_t at = home;
  bool vacant = false;
  for (std::size_t probe = 0; probe < kNameProbes; ++probe, at = (at + 1) % names_.size()) {
    if (names_[at].record == record) return names_[at];
    if (names_[at].record == nullptr) {
      vacant = true;
      break;
    }
  }
  NameInfo& slot = names_[vacant ? at : home];
  NameInfo n;
  n.record = record;
  const std::string_view local = name.local();
  n.gml = name.namespace_uri() == ns::kGml;
  if (n.gml) {
    if (local == "Point") {
      n.role = Role::Point;
    } else if (local == "LineString") {
      n.role = Role::LineString;
    } else if (local == "Polygon") {
      n.role = Role::Polygon;
    } else if (local == "Curve") {
      n.role = Role::Curve;
    } else if (local == "Tin" || local == "Ring" || local == "Surface" || local == "PolyhedralSurface" ||
               local == "TriangulatedSurface") {
      n.role = Role::Unknown;
    }
    n.orientable = local == "OrientableSurface";
  }
  n.object = object(name);
  n.dimension = name.is("", "srsDimension");
  n.href = name.is(ns::kXlink, "href");
  n.id = name.is(ns::kGml, "id");
  n.other_lod = lod_ && local.size() >= 4 && local.substr(0, 3) == "lod" && local[3] >= '0' && local[3] <= '9' &&
                local[3] - '0' != *lod_;
  slot = n;
  return slot;
}

Importer::Attributes Importer::attributes_of(const Element& e) {
  Attributes found;
  for (const native::XmlAttribute& a : e.attributes) {
    const NameInfo& n = info(a.name);
    if (n.dimension && found.dimension == nullptr) found.dimension = &a.value;
    if (n.href && found.href == nullptr) found.href = &a.value;
    if (n.id && found.id == nullptr) found.id = &a.value;
  }
  return found;
}

Result<std::optional<Importer::Frame>> Importer::start(const Element* element, std::uint32_t depth,
                                                      std::uint8_t dimension, std::uint32_t groups, bool shared) {
  const auto& limits = options_.limits;
  if (depth >= limits.max_depth) return std::unexpected(budget_spent());
  for (;;) {
    const Element& e = *element;
    if (work_ >= max_work_) return std::unexpected(budget_spent());
    ++work_;
    // Most elements have no attributes: no lookups for them.
    const Attributes attributes = e.attributes.empty() ? Attributes{} : attributes_of(e);
    // Only an element with a gml:id can be a reference's target: the others
    // are not looked up (a lookup is a miss in a table the size of the
    // references, for every element).
    if (!shared && attributes.id != nullptr && !referenced_.empty() && referenced_.contains(element)) shared = true;
    if (const native::Chars* d = attributes.dimension) {
      if (*d != "2" && *d != "3") {
        return std::unexpected(Error::invalid(e.offset, "only coordinate dimensions 2 and 3 are supported"));
      }
      dimension = static_cast<std::uint8_t>((*d)[0] - '0');
    }
    const NameInfo name = info(e.name);
    if (name.other_lod) return std::nullopt;
    const native::Chars* href = attributes.href;
    if (href != nullptr && !href->empty() && (*href)[0] == '#') {
      if (!name.gml) return std::nullopt;
      const Element* target = target_of(&e);
      if (target == nullptr) return std::unexpected(Error::invalid(e.offset, "unresolved geometry reference"));
      // A holder under a referenced element may be visited again.
      referenced_.holder_visited(target, shared);
      element = target;
      shared = true;
      ++depth;
      if (depth >= limits.max_depth) return std::unexpected(budget_spent());
      continue;
    }
    std::optional<m::EntityKind> kind;
    m::PropertyMap props;
    m::PropertyMap* keep_props = nullptr;
    const Role role = name.role;
    if (role != Role::None) {
      if (role == Role::Point || role == Role::LineString) {
        auto points = child_positions(e, dimension);
        if (!points) return std::unexpected(std::move(points).error());
        if (role == Role::Point) {
          if (points->size() != 1) return std::unexpected(Error::invalid(e.offset, "Point requires one position"));
          kind = m::Point{points->front()};
        } else {
          if (points->size() < 2) return std::unexpected(Error::invalid(e.offset, "LineString requires two positions"));
          // The list takes the positions' room, of their exact size.
          if (points->capacity() != points->size()) points->shrink_to_fit();
          m::Polyline pl;
          pl.vertices = m::VertexList::from_positions(std::move(*points));
          kind = std::move(pl);
        }
      } else if (role == Role::Polygon) {
        m::PropertyMap* keep = nullptr;
        auto p = polygon(e, dimension, shared, props, keep);
        if (!p) return std::unexpected(std::move(p).error());
        std::uint64_t n = p->exterior.size();
        for (const auto& ring : p->interiors) n = velmox_core::sat::add(n, ring.size());
        vertices_ = velmox_core::sat::add(vertices_, n);
        kind = m::Polygon{std::move(p->exterior), std::move(p->interiors)};
        keep_props = keep;
      } else if (role == Role::Curve) {
        auto c = curves::read_circle(e, dimension, limits);
        if (!c) return std::unexpected(std::move(c).error());
        if (*c) {
          vertices_ = velmox_core::sat::add(vertices_, 3);
          kind = **c;
        } else {
          kind = m::Unknown{"gml.Curve"};
        }
      } else {
        kind = m::Unknown{"gml." + std::string(e.name.local())};
      }
    }
    if (vertices_ > max_vertices_) return std::unexpected(Error::limit("GML expanded vertices"));
    if (kind) {
      auto made = entity(e, attributes.id, std::move(*kind), std::move(props));
      if (!made) return std::unexpected(std::move(made).error());
      if (keep_props != nullptr) *keep_props = (*made)->props;
      // Nothing reads a polygon met once again: its lists go now, while
      // they are at hand, rather than with its ancestor's.
      if (role == Role::Polygon && room_ != nullptr && !shared) give_back(e);
      return std::nullopt;
    }
    // A city object becomes a group at depth `groups`: no deeper than any
    // consumer of the document accepts.
    const bool group = name.object;
    if (group && groups >= velmox_core::kMaxGroupDepth) return std::unexpected(budget_spent());
    // Any other element without child elements makes nothing: no frame.
    if (!group && !has_elements(e)) return std::nullopt;
    return Frame{element, depth, dimension, groups + (group ? 1u : 0u), 0, made_.size(), group, shared,
                 name.orientable};
  }
}

Result<m::Entity*> Importer::entity(const Element& element, const native::Chars* id, m::EntityKind&& kind,
                                    m::PropertyMap props) {
  if (entity_count_ == ~std::uint64_t{0}) return std::unexpected(Error::limit("GML entity ids"));
  ++entity_count_;
  if (made_.size() == made_.capacity() && made_.size() >= kHintFrom) {
    // As many as the elements still to visit make at the pace so far, an
    // eighth more, within what the polygons foretell: a file of many city
    // objects has only those side by side.
    const double pace = static_cast<double>(elements_) / static_cast<double>(std::max<std::uint64_t>(work_, 1));
    const double expected = static_cast<double>(made_.size()) * pace * 1.125 + 64;
    const std::size_t room = expected < static_cast<double>(entities_hint_) ? static_cast<std::size_t>(expected)
                                                                             : entities_hint_;
    made_.reserve(std::max(room, 2 * made_.size()));
  }
  m::Entity& e = made_.emplace_back();
  e.id = entity_count_;
  e.kind = std::move(kind);
  if (!props.empty()) {
    e.props = std::move(props);
  } else if (id != nullptr) {
    // In key order: one block, no search.
    m::PropertyMap::Entry entries[] = {{"gml.id", m::Value::text(std::string(*id))},
                                       {"gml.type", type_of(element.name).text}};
    e.props = m::PropertyMap::from_sorted_in(entries);
  } else {
    e.props = type_of(element.name).map;
  }
  return &e;
}

const Importer::TypeOf& Importer::type_of(const native::Name& name) {
  // Few names make entities: a short list, the newest last.
  const void* record = name.record();
  for (auto it = types_.rbegin(); it != types_.rend(); ++it) {
    if (it->record == record) return *it;
  }
  TypeOf made{record, m::Value::shared_text(std::string(name.local())), {}};
  m::PropertyMap::Entry entries[] = {{"gml.type", made.text}};
  made.map = m::PropertyMap::from_sorted_in(entries);
  // A crafted file of many names gets a text and a map per entity past these.
  if (types_.size() < 64) return types_.emplace_back(std::move(made));
  spare_type_ = std::move(made);
  return spare_type_;
}

// The generic attribute `child` of a city object: its name and value
// elements, or nothing when it is not one.
std::optional<std::pair<const native::Chars*, const Element*>> generic_attribute(const Element& child) {
  if (child.name.namespace_uri() != ns::kGenerics) return std::nullopt;
  const std::string_view local = child.name.local();
  if (local.size() < 9 || !local.ends_with("Attribute")) return std::nullopt;
  const native::Chars* name = child.attribute("", "name");
  const Element* value = child.elements().find(ns::kGenerics, "value");
  if (name == nullptr || value == nullptr) return std::nullopt;
  return std::pair{name, value};
}

velmox_core::Status Importer::attributes(const Element& object, m::Entity& group) {
  // Counted first: the list takes one block of its exact size.
  std::size_t count = 0;
  for (const Element& child : object.elements()) count += generic_attribute(child).has_value();
  if (count == 0) return {};
  group.attributes.reserve(count);
  for (const Element& child : object.elements()) {
    const auto found = generic_attribute(child);
    if (!found) continue;
    const auto [name, value] = *found;
    const std::string_view local = child.name.local();
    std::string text = value->text();
    m::Attribute a;
    a.tag = *name;
    if (local == "intAttribute") {
      auto i = values::parse_integer(values::trim(text));
      if (!i) return std::unexpected(Error::invalid(child.offset, "invalid integer attribute"));
      a.value = m::Value::integer(*i);
    } else if (local == "doubleAttribute" || local == "measureAttribute") {
      auto d = values::parse_double(values::trim(text));
      if (!d) return std::unexpected(Error::invalid(child.offset, "invalid numeric attribute"));
      a.value = m::Value::real(*d);
    } else {
      a.value = m::Value::text(std::move(text));
    }
    a.set = std::string(local);
    a.invisible = true;
    group.attributes.push_back(std::move(a));
  }
  return {};
}

velmox_core::Status Importer::finish(const Frame& frame) {
  const Element& e = *frame.element;
  const std::span<m::Entity> own(made_.data() + frame.first, made_.size() - frame.first);
  if (frame.orientable) {
    const native::Chars* orientation = e.attribute("", "orientation");
    if (orientation != nullptr && *orientation == "-") reverse_polygons(own);
  }
  if (!frame.object) return {};
  m::Group g;
  g.group_kind = m::GroupKind::Other;
  const native::Chars* id = e.attributes.empty() ? nullptr : attributes_of(e).id;
  if (const Element* name = e.elements().find(ns::kGml, "name")) {
    g.name = name->text();
  } else if (id != nullptr) {
    g.name = *id;
  }
  if (frame.first == 0 && own.size() >= kHintFrom && made_.capacity() - own.size() <= own.size() / 8) {
    // A city object whose entities are all those made, in a list with
    // little room to spare, takes the list itself: a copy would hold the
    // many entities twice.
    g.children = std::move(made_);
    made_ = {};
  } else {
    g.children.reserve(own.size());
    for (m::Entity& child : own) g.children.push_back(std::move(child));
    made_.resize(frame.first);
  }
  auto group = entity(e, id, std::move(g));
  if (!group) return std::unexpected(std::move(group).error());
  return attributes(e, **group);
}

void Importer::give_back(const Element& top) {
  // After its children's: destroying an element reads the heads of its
  // lists. An element whose list keeps one that may be reached again is kept
  // whole in its parent's list too; a later walk from further up finds them
  // all again.
  constexpr std::size_t kNone = ~std::size_t{0};
  pending_.push_back({const_cast<Element*>(&top), kNone, false, false});
  while (!pending_.empty()) {
    const std::size_t at = pending_.size() - 1;
    Element& e = *pending_[at].element;
    if (!pending_[at].opened) {
      pending_[at].opened = true;
      for (native::Node& node : e.children) {
        auto* child = native::get_if<Element>(&node.v);
        // Most children were given back already: their lists hold nothing.
        if (child == nullptr || (child->children.data() == nullptr && child->attributes.data() == nullptr)) continue;
        // A referenced element keeps its gml:id while it is waited for.
        if (child->attributes.data() != nullptr && referenced_.waited_for(child)) {
          pending_[at].keeps = true;
          continue;
        }
        // Most are leaves (a position list, a name): their lists go at
        // once, without a turn on the stack.
        if (!has_elements(*child)) {
          room_->attributes.give_back(child->attributes);
          room_->children.give_back(child->children);
          continue;
        }
        pending_.push_back({child, at, false, false});
      }
      continue;
    }
    const Pending done = pending_.back();
    pending_.pop_back();
    room_->attributes.give_back(e.attributes);
    if (!done.keeps) {
      room_->children.give_back(e.children);
    } else if (done.parent != kNone) {
      pending_[done.parent].keeps = true;
    }
  }
}

Result<std::vector<m::Entity>> Importer::run(const Element& root) {
  auto first = start(&root, 0, 3, 0, false);
  if (!first) return std::unexpected(std::move(first).error());
  if (!*first) return std::move(made_);
  std::vector<Frame> stack;
  stack.push_back(**first);
  while (true) {
    Frame& f = stack.back();
    const auto& children = f.element->children;
    if (f.next == 0) {
      // The child lists of the children are loaded side by side before
      // the first is visited.
      for (const native::Node& node : children) {
        if (const auto* child = native::get_if<Element>(&node.v)) {
          native::prefetch_children(*child);
          native::prefetch_attributes(*child);
        }
      }
    }
    while (f.next < children.size() && !native::holds_alternative<Element>(children[f.next].v)) ++f.next;
    if (f.next < children.size()) {
      const Element* child = &native::get<Element>(children[f.next++].v);
      auto started = start(child, f.depth + 1, f.dimension, f.groups, f.shared);
      if (!started) return std::unexpected(std::move(started).error());
      if (*started) stack.push_back(**started);
      continue;
    }
    VELMOX_TRY(finish(f));
    // A city object reads its children and theirs when it is done (its
    // name, its generic attributes and their values): they go with it. The
    // root's lists go with the tree, after the import.
    const std::size_t depth = stack.size();
    if (room_ != nullptr && !f.shared && depth > 1 && !stack[depth - 2].object &&
        (depth < 3 || !stack[depth - 3].object)) {
      give_back(*f.element);
    }
    stack.pop_back();
    if (stack.empty()) return std::move(made_);
  }
}

}  // namespace

bool object(const native::Name& name) noexcept {
  if (name.namespace_uri() == ns::kBuilding) {
    const std::string_view local = name.local();
    return std::find(std::begin(kBuildingObjects), std::end(kBuildingObjects), local) != std::end(kBuildingObjects);
  }
  return name.is(ns::kGenerics, "GenericCityObject") || name.is(ns::kGroup, "CityObjectGroup");
}

namespace {

// The document of a validated tree: `report`, `walk`, `kept` and `ids` are
// what validation gave for `document` with these limits. The walk is
// released before the entities are made, so that they can take its room.
Result<m::Document> map_tree(const native::CityGmlDocument& document, std::optional<std::uint8_t> lod,
                             const velmox_core::ReadOptions& options, const validate::ValidationReport& report,
                             std::vector<validate::WalkEntry>&& walk, coordinates::KeptPolygons& kept,
                             coordinates::ElementsById&& ids, native::TreeStorage* own_tree = nullptr) {
  // A referenced geometry is copied once per reference, and references to
  // elements that themselves hold references multiply: a few kilobytes can
  // ask for millions of entities. Copies are allowed up to a few times what
  // the tree holds, so that memory stays proportional to the input.
  const auto expansion = [](std::uint64_t n) {
    return n > (UINT64_MAX - 4096) / 4 ? UINT64_MAX : n * 4 + 4096;
  };
  Importer importer(lod, options, std::min(options.limits.max_objects, expansion(walk.size())),
                    std::min(options.limits.max_total_vertices, expansion(report.positions)));
  importer.expect_elements(walk.size());
  // Nearly every polygon makes an entity, and most other geometries in
  // such files are points beside them.
  importer.expect_entities(velmox_core::sat::add(report.polygons + report.polygons / 16, 64));
  if (own_tree != nullptr) {
    importer.release_texts();
    importer.give_back_to(own_tree);
  }
  importer.take_polygons_from(&kept);
  // The import follows references by the targets found here, with the
  // first srsName (no namespace) of the walk: the elements by identifier go
  // now, and the entities take the room of the walk.
  const native::Chars* srs = importer.find_referenced(walk, report.references != 0 ? &ids : nullptr);
  ids = coordinates::ElementsById();
  std::vector<validate::WalkEntry>().swap(walk);  // its room, not only its entries
  // Taken before the import, which may give the element's lists back.
  // The document's own small parts are made before the entities, below
  // them in the heap: made after, they would sit on top of the entities,
  // and a small block left there once the document is gone keeps every
  // page below it from going back to the system.
  m::Document doc;
  doc.source.format = m::Format::CityGml;
  doc.source.version = "2.0";
  doc.units.unit = m::LengthUnit::Unitless;
  doc.models.reserve(1);
  doc.warnings.push_back(m::Warning{"gml.neutral_projection", std::string(kNeutralMessage), std::nullopt, std::nullopt});
  if (srs != nullptr) doc.props.set("gml.srs_name", m::Value::text(std::string(*srs)));
  auto entities = importer.run(document.root);
  if (!entities) return std::unexpected(std::move(entities).error());

  m::Model model;
  model.name = "CityModel";
  model.kind = m::ModelKind::Model;
  model.is_3d = true;
  model.entities = std::move(*entities);
  doc.models.push_back(std::move(model));
  return doc;
}

// The rings validation may keep for the import: as many bytes as the input
// had (real CityGML needs a fifth of that), so that a crafted file whose
// polygons the import never reaches adds no more than that to the peak.
constexpr std::uint64_t kKeptTimes = 1;

// Validation as the import and read_citygml have it: limits of the read,
// no geometry checks; the polygons read go to `kept`.
Result<validate::ValidationReport> validate_for_import(const native::CityGmlDocument& document,
                                                       const velmox_core::ReadOptions& options,
                                                       validate::Strings strings,
                                                       std::vector<validate::WalkEntry>& walk,
                                                       coordinates::KeptPolygons& kept,
                                                       coordinates::ElementsById& ids) {
  validate::ValidationOptions v;
  v.limits = options.limits;
  v.geometry = false;
  return coordinates::validate_keeping(document, v, strings, &walk, &kept, &ids);
}

}  // namespace

Result<m::Document> to_document(const native::CityGmlDocument& document, std::optional<std::uint8_t> lod,
                                const velmox_core::ReadOptions& options) {
  if (lod && *lod > 4) return std::unexpected(Error::invalid(0, "LoD must be between 0 and 4"));
  std::vector<validate::WalkEntry> walk;
  coordinates::KeptPolygons kept(0);
  coordinates::ElementsById ids;
  auto report = validate_for_import(document, options, validate::Strings::Check, walk, kept, ids);
  if (!report) return std::unexpected(std::move(report).error());
  return map_tree(document, lod, options, *report, std::move(walk), kept, std::move(ids));
}

}  // namespace velmox_gml::mapping

namespace velmox_gml {

// Parse, validate once (the parser has checked every character), map.
velmox_core::Result<velmox_core::model::Document> read(std::span<const std::uint8_t> bytes,
                                                       const velmox_core::ReadOptions& options) {
  // The tree keeps only the texts that the import reads, its lists in
  // blocks destroyed in order and freed together after it. The input
  // outlives the tree: a text that lies unaltered in it is not copied.
  native::TreeStorage lists;
  lists.texts_in_input = true;
  // Nothing made of the tree outlives this call: its names need no counts.
  lists.pin_names = true;
  auto tree = xml::parse(bytes, options, xml::Texts::Imported, &lists);
  if (!tree) return std::unexpected(std::move(tree).error());
  std::vector<validate::WalkEntry> walk;
  coordinates::KeptPolygons kept(velmox_core::sat::mul(bytes.size(), mapping::kKeptTimes));
  coordinates::ElementsById ids;
  auto report = mapping::validate_for_import(*tree, options, validate::Strings::Checked, walk, kept, ids);
  if (!report) return std::unexpected(std::move(report).error());
  return mapping::map_tree(*tree, std::nullopt, options, *report, std::move(walk), kept, std::move(ids), &lists);
}

}  // namespace velmox_gml
