// Structural validation: the walk list, identifiers, references and their
// graph, positions, polygons, circles and typed generic attributes; the
// geometric inspection on request.
#include "gml/validate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/nesting.h"
#include "core/parallel.h"
#include "core/saturating.h"
#include "core/utf8.h"
#include "gml/coordinates.h"
#include "gml/geometry.h"
#include "gml/xml/chars.h"
#include "gml/xml/reader.h"

namespace velmox_gml::validate {
namespace {

using velmox_core::Error;
using velmox_core::Limits;
using velmox_core::Result;
using velmox_core::Status;
using native::Element;
namespace ns = native::ns;

constexpr std::size_t kMaxAttributes = 256;


// Length against max_string_bytes, the XML Char set, the decoded total.
struct StringBudget {
  std::uint64_t max_string;
  std::uint64_t max_decoded;
  std::uint64_t decoded = 0;

  bool check_chars = true;

  // Counts `bytes` of strings already checked once.
  [[gnu::always_inline]] Status count(std::uint64_t bytes) {
    decoded = velmox_core::sat::add(decoded, bytes);
    if (decoded > max_decoded) return std::unexpected(Error::limit("XML decoded bytes"));
    return {};
  }

  // Inline: it runs for every text of the tree, and most pass.
  [[gnu::always_inline]] Status take(std::string_view s, std::uint64_t offset) {
    if (s.size() > max_string || check_chars) [[unlikely]] return take_checked(s, offset);
    decoded = velmox_core::sat::add(decoded, s.size());
    if (decoded > max_decoded) [[unlikely]] return std::unexpected(Error::limit("XML decoded bytes"));
    return {};
  }

  [[gnu::noinline]] Status take_checked(std::string_view s, std::uint64_t offset) {
    if (s.size() > max_string) return std::unexpected(Error::limit("XML string bytes"));
    if (check_chars) VELMOX_TRY(xml::check_chars(s, offset));
    decoded = velmox_core::sat::add(decoded, s.size());
    if (decoded > max_decoded) return std::unexpected(Error::limit("XML decoded bytes"));
    return {};
  }
};

// Name records already checked in this walk: a tree read from XML shares
// one record between all uses of a name, so most names are checked once.
// A record is only remembered while it is held by the tree being walked.
class KnownNames {
 public:
  bool seen(const native::Name& n) const noexcept {
    const Set& set = sets_[set_of(n)];
    return n.record() != nullptr && (set[0] == n.record() || set[1] == n.record());
  }
  // The newest name of a set comes first; the older of two goes.
  void add(const native::Name& n) noexcept {
    Set& set = sets_[set_of(n)];
    set[1] = set[0];
    set[0] = n.record();
  }

 private:
  // Two names to a set, so that two names met by turns that meet in one
  // set (their records lie where the heap put them) are not checked again
  // each time.
  using Set = std::array<const void*, 2>;
  static std::size_t set_of(const native::Name& n) noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n.record())) >> 4;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits));
  }
  static constexpr unsigned kSetBits = 7;
  std::array<Set, std::size_t{1} << kSetBits> sets_{};
};

// What validation looks for in a name, from its expanded name. An entry of
// the walk list carries the element kinds of its name and the attribute
// kinds of its attributes (kId, kHref), so that the checks after the walk
// pass over the elements with nothing to look at, and whether it has an
// srsName (kSrsName), for the import.
namespace mark {
constexpr std::uint8_t kGml = 1;         // in the gml namespace
constexpr std::uint8_t kPosition = 2;    // gml:pos, gml:posList
constexpr std::uint8_t kPolygon = 4;     // gml:Polygon
constexpr std::uint8_t kCircle = 8;      // gml:Circle
constexpr std::uint8_t kGenerics = 16;   // in the generics namespace
constexpr std::uint8_t kId = 32;         // gml:id
constexpr std::uint8_t kHref = WalkEntry::kHasHref;  // xlink:href
constexpr std::uint8_t kDimension = 128;  // srsDimension, no namespace
constexpr std::uint16_t kSrsName = 256;   // srsName, no namespace
constexpr std::uint8_t kElement = kGml | kPosition | kPolygon | kCircle | kGenerics;
}  // namespace mark

std::uint16_t kind_of(const native::Name& n) noexcept {
  const native::Uri& uri = n.namespace_uri();
  const std::string_view local = n.local();
  if (uri == ns::kGml) {
    if (local == "pos" || local == "posList") return mark::kGml | mark::kPosition;
    if (local == "Polygon") return mark::kGml | mark::kPolygon;
    if (local == "Circle") return mark::kGml | mark::kCircle;
    if (local == "id") return mark::kGml | mark::kId;
    return mark::kGml;
  }
  if (uri == ns::kGenerics) return mark::kGenerics;
  if (uri == ns::kXlink) return local == "href" ? mark::kHref : 0;
  if (!uri.empty()) return 0;
  if (local == "srsDimension") return mark::kDimension;
  return local == "srsName" ? mark::kSrsName : 0;
}

// The kinds of the names met, by their shared record: a tree read from XML
// shares one record between all uses of a name, so most names are looked
// at once. A slot taken by another record is worked out again.
class NameKinds {
 public:
  std::uint16_t of(const native::Name& n) noexcept {
    const void* record = n.record();
    Slot& slot = slots_[(reinterpret_cast<std::uintptr_t>(record) >> 4) % kSlots];
    // The empty name (no record) is of no kind, as the empty slots say.
    if (slot.record != record) slot = {record, kind_of(n)};
    return slot.kind;
  }

  /// The value of the first attribute of `e` of kind `kind`, if any.
  const native::Chars* attribute(const Element& e, std::uint16_t kind) noexcept {
    for (const native::XmlAttribute& a : e.attributes) {
      if ((of(a.name) & kind) != 0) return &a.value;
    }
    return nullptr;
  }

 private:
  struct Slot {
    const void* record = nullptr;
    std::uint16_t kind = 0;
  };
  static constexpr std::size_t kSlots = 251;
  std::array<Slot, kSlots> slots_{};
};

// The six typed attributes of the generics module.
enum class Typed : std::uint8_t { None, Int, Double, Other };

Typed typed_attribute(const Element& e) {
  if (e.name.namespace_uri() != ns::kGenerics) return Typed::None;
  const std::string_view local = e.name.local();
  if (local == "intAttribute") return Typed::Int;
  if (local == "doubleAttribute" || local == "measureAttribute") return Typed::Double;
  if (local == "stringAttribute" || local == "dateAttribute" || local == "uriAttribute") return Typed::Other;
  return Typed::None;
}

// An optional sign, then one or more digits, within the signed 64-bit range.
bool decimal_int64(std::string_view s) {
  const bool sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  const std::string_view digits = sign ? s.substr(1) : s;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

Status check_typed(const Element& e, Typed kind, ValidationReport& report) {
  if (e.children.empty()) return std::unexpected(Error::invalid(e.offset, "generic attribute has no value"));
  ++report.attributes;
  const Element* value = e.elements().find(ns::kGenerics, "value");
  if (value == nullptr) return std::unexpected(Error::invalid(e.offset, "generic attribute has no value"));
  if (kind == Typed::Other) return {};
  const std::string text = value->text();
  const std::string_view trimmed = velmox_core::utf8::trim_white_space(text);
  bool ok;
  if (kind == Typed::Int) {
    ok = decimal_int64(trimmed);
  } else {
    const auto v = coordinates::parse_number(trimmed);
    ok = v && std::isfinite(*v);
  }
  if (!ok) return std::unexpected(Error::invalid(e.offset, "invalid typed generic attribute"));
  return {};
}

// An internal reference: "#" and at least one more character.
std::optional<std::string_view> internal_target(const native::Chars* href) {
  if (href == nullptr || href->size() < 2 || (*href)[0] != '#') return std::nullopt;
  return std::string_view(*href).substr(1);
}

// The edges of the reference graph, found while walking. A start is a GML
// element with a gml:id; from it go edges to the identifiers that it and
// the elements it holds refer to (xlink:href "#..."), and to the gml:id of
// each element they hold, which holds nothing more for the start. The walk
// visits a start's elements in the order of a depth-first search from it,
// and the starts in walk order, each finding its first edge before any
// start it holds. The edges keep their texts: they are numbered after the
// walk, and only when some reference could close a cycle or a long path.
struct ReferenceEdges {
  std::vector<const native::Chars*> starts;  // the gml:id of each start
  std::vector<std::pair<std::uint32_t, std::string_view>> found;  // (start, to) in the order found

  void add(std::uint32_t start, std::string_view to) { found.emplace_back(start, to); }
};

// Step 5 and 6 of validation: the edges from each GML identifier to the
// identifiers it refers to or holds, then a depth-first search for cycles
// and for paths longer than max_depth. Starts are taken in walk order, the
// edges of one identifier in the order they were found. `numbers.number`
// gives each identifier text a number below `numbers.size()` once all are
// given, the same for the same text.
// The numbers only name the identifiers: the search takes its starts and
// edges in the order found, whatever the numbers are.
template <class Numbers>
Status check_reference_graph(const ReferenceEdges& edges, Numbers& numbers, const Limits& limits) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
  found.reserve(edges.found.size());
  {
    std::vector<std::optional<std::uint32_t>> start_numbers(edges.starts.size());
    for (const auto& [start, to] : edges.found) {
      std::optional<std::uint32_t>& from = start_numbers[start - 1];
      if (!from) from = numbers.number(*edges.starts[start - 1]);
      found.emplace_back(*from, numbers.number(to));
    }
  }
  // The edges grouped by their identifier, each group in the order found;
  // the identifiers with edges in the order of their first one.
  const std::size_t n = numbers.size();
  std::vector<std::uint32_t> first(n + 1, 0);
  std::vector<std::uint32_t> keys;
  for (const auto& [from, to] : found) {
    if (first[from + 1]++ == 0) keys.push_back(from);
  }
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<std::uint32_t> targets(found.size());
  {
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (const auto& [from, to] : found) targets[next[from]++] = to;
  }
  found = {};
  // Per identifier: on the current path, and finished (no cycle or too
  // long path from it).
  constexpr std::uint8_t kOnPath = 1;
  constexpr std::uint8_t kFinished = 2;
  std::vector<std::uint8_t> state(n, 0);
  std::size_t path = 0;
  std::vector<std::pair<std::uint32_t, bool>> todo;  // (identifier, leaving)
  for (const std::uint32_t start : keys) {
    todo.assign(1, {start, false});
    while (!todo.empty()) {
      const auto [id, leaving] = todo.back();
      todo.pop_back();
      if (leaving) {
        state[id] = kFinished;
        --path;
        continue;
      }
      if (state[id] == kFinished) continue;
      if (state[id] == kOnPath) return std::unexpected(Error::invalid(0, "cyclic GML geometry reference"));
      state[id] = kOnPath;
      if (++path > limits.max_depth) return std::unexpected(Error::limit("GML reference depth"));
      todo.emplace_back(id, true);
      for (std::uint32_t k = first[id]; k < first[id + 1]; ++k) todo.emplace_back(targets[k], false);
    }
  }
  return {};
}

// The elements under and including `root`; `stack` is room for the walk,
// kept by a caller that counts under many roots.
std::uint64_t count_elements(const Element& root, std::vector<const Element*>& stack) {
  std::uint64_t n = 0;
  stack.assign(1, &root);
  while (!stack.empty()) {
    const Element& e = *stack.back();
    stack.pop_back();
    ++n;
    for (const native::Node& node : e.children) {
      if (const auto* child = native::get_if<Element>(&node.v)) {
        native::prefetch_children(*child);
        stack.push_back(child);
      }
    }
  }
  return n;
}

std::uint64_t count_elements(const Element& root) {
  std::vector<const Element*> stack;
  return count_elements(root, stack);
}

// An element waiting in the walk: its depth, the coordinate dimension of
// its parent, and the reference graph start it belongs to (its number in
// the walk's list of starts, 0 for none).
struct Pending {
  const Element* element;
  std::uint32_t depth;
  std::uint8_t dimension;
  std::uint32_t start = 0;
};

// Where a walk of a part of the tree starts, and where its list goes: to
// `into` when given, which has room for exactly the elements of the part.
struct WalkFrom {
  std::vector<Pending> stack;
  std::uint64_t nodes = 0;
  bool leaf_top = false;
  std::span<WalkEntry> into = {};
};

// What a walk counted towards the limits: elements, tree nodes, and string
// bytes.
struct WalkTotals {
  std::uint64_t elements = 0;
  std::uint64_t nodes = 0;
  std::uint64_t decoded = 0;
};

// The walk list of `elements`, the kinds of the names met kept in `kinds`.
// When `walked` is given, the list holds only the elements with something
// for the later checks (a mark other than kGml), and `walked` receives the
// number of elements walked.
// When `walked` is given, `check` takes the elements that the list would
// hold, in its order, rather than the list; its first error is the walk's
// when the walk itself finds none.
//
// `from` (when given) walks a part of the tree: from its stack rather than
// from `root` alone, counting nodes from its `nodes`, and with `leaf_top`
// the elements of depth 0 without their element children, the list going
// to its `into` when that has room (the list returned is then empty);
// `totals` (when given) receives what the part counted towards the limits
// of the whole.
template <class Check>
Result<std::vector<WalkEntry>> walk_elements(const Element& root, const Limits& limits, Strings strings,
                                             NameKinds& kinds, std::uint64_t* walked, ReferenceEdges* edges,
                                             Check&& check, WalkFrom* from = nullptr,
                                             WalkTotals* totals = nullptr) {
  const std::uint32_t depth_cap = std::min(limits.max_depth, velmox_core::nesting::kCheckedDepth);
  StringBudget budget{limits.max_string_bytes, limits.max_decompressed_bytes};
  budget.check_chars = strings == Strings::Check;
  std::uint64_t nodes = from != nullptr ? from->nodes : 1;
  const bool leaf_top = from != nullptr && from->leaf_top;
  std::vector<WalkEntry> walk;
  const std::span<WalkEntry> into = from != nullptr ? from->into : std::span<WalkEntry>();
  // Room for the whole list at once (no more than the node limit allows):
  // counting is cheaper than growing a long list step by step, which copies
  // it and faults in pages twice its size. A list of some elements only is
  // shorter, and grows.
  if (walked == nullptr && into.empty()) {
    walk.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count_elements(root), limits.max_objects)));
  }
  std::uint64_t count = 0;
  std::vector<Pending> stack;
  if (from != nullptr) {
    stack = std::move(from->stack);
  } else {
    stack.push_back({&root, 0, 3, 0});
  }
  std::optional<Error> failed;  // the first error of `check`
  KnownNames known;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const Element& e = *p.element;
    if (p.depth >= depth_cap || count >= limits.max_objects) {
      return std::unexpected(Error::limit("CityGML elements/depth"));
    }
    if (!known.seen(e.name)) {
      VELMOX_TRY(budget.take(e.name.qualified(), e.offset));
      VELMOX_TRY(budget.take(e.name.namespace_uri(), e.offset));
      if (!xml::chars::is_qname(e.name.qualified())) {
        return std::unexpected(Error::invalid(e.offset, "invalid XML qualified name"));
      }
      known.add(e.name);
    } else {
      VELMOX_TRY(budget.count(e.name.qualified().size() + e.name.namespace_uri().size()));
    }
    std::uint8_t marks = static_cast<std::uint8_t>(kinds.of(e.name) & mark::kElement);
    std::uint16_t attribute_kinds = 0;
    for (const native::XmlAttribute& a : e.attributes) attribute_kinds |= kinds.of(a.name);
    marks |= static_cast<std::uint8_t>(attribute_kinds & (mark::kId | mark::kHref));
    const bool srs_name = (attribute_kinds & mark::kSrsName) != 0;
    // Only an element with an srsDimension has a dimension of its own.
    Result<std::uint8_t> dimension = p.dimension;
    if ((attribute_kinds & mark::kDimension) != 0) dimension = coordinates::dimension_of(e, p.dimension);
    if (!dimension) return std::unexpected(std::move(dimension).error());
    if (e.attributes.size() > kMaxAttributes) return std::unexpected(Error::limit("XML attributes per element"));
    // An element with a gml:id starts the search of its own when it is a
    // GML element, and belongs to none otherwise.
    std::uint32_t start = p.start;
    if (edges != nullptr && (attribute_kinds & mark::kId) != 0) {
      if ((marks & mark::kGml) != 0) {
        edges->starts.push_back(kinds.attribute(e, mark::kId));
        start = static_cast<std::uint32_t>(edges->starts.size());
      } else {
        start = 0;
      }
    }
    for (const native::XmlAttribute& a : e.attributes) {
      const bool seen = known.seen(a.name);
      if (!seen && !xml::chars::is_qname(a.name.qualified())) {
        return std::unexpected(Error::invalid(e.offset, "invalid XML attribute name"));
      }
      VELMOX_TRY(budget.take(a.value, e.offset));
      if (!seen) {
        VELMOX_TRY(budget.take(a.name.qualified(), e.offset));
        VELMOX_TRY(budget.take(a.name.namespace_uri(), e.offset));
        known.add(a.name);
      } else {
        VELMOX_TRY(budget.count(a.name.qualified().size() + a.name.namespace_uri().size()));
      }
    }
    nodes = velmox_core::sat::add(nodes, e.children.size());
    if (nodes > limits.max_objects) return std::unexpected(Error::limit("CityGML tree nodes"));
    if (edges != nullptr && start != 0 && (attribute_kinds & mark::kHref) != 0) {
      const native::Chars* href = kinds.attribute(e, mark::kHref);
      if (href != nullptr && !href->empty() && (*href)[0] == '#') edges->add(start, std::string_view(*href).substr(1));
    }
    for (const native::Node& node : e.children) {
      if (const auto* child = native::get_if<Element>(&node.v)) {
        native::prefetch_children(*child);
        native::prefetch_attributes(*child);
        if (edges != nullptr && start != 0 && !child->attributes.empty()) {
          if (const native::Chars* child_id = kinds.attribute(*child, mark::kId)) edges->add(start, *child_id);
        }
        if (!leaf_top || p.depth != 0) stack.push_back({child, p.depth + 1, *dimension, start});
      } else if (const auto* t = native::get_if<native::Text>(&node.v)) {
        VELMOX_TRY(budget.take(t->text, e.offset));
      } else {
        VELMOX_TRY(budget.take(native::get<native::Comment>(node.v).text, e.offset));
      }
    }
    if (walked == nullptr && !into.empty()) {
      // Counted for this part before: a longer part is not the one counted.
      if (count == into.size()) return std::unexpected(Error::limit("CityGML elements/depth"));
      into[count] = {&e, *dimension, marks, srs_name};
    } else if (walked == nullptr) {
      walk.push_back({&e, *dimension, marks, srs_name});
    } else if ((marks & ~mark::kGml) != 0 && !failed) {
      if (auto checked = check(WalkEntry{&e, *dimension, marks}); !checked) [[unlikely]] {
        failed = std::move(checked).error();
      }
    }
    ++count;
  }
  if (failed) return std::unexpected(std::move(*failed));
  if (walked != nullptr) *walked = count;
  if (totals != nullptr) *totals = {count, nodes, budget.decoded};
  return walk;
}

}  // namespace

bool xml_id(std::string_view text) noexcept { return xml::chars::is_ncname(text); }

Result<std::vector<WalkEntry>> elements(const Element& root, const Limits& limits, Strings strings) {
  NameKinds kinds;
  return walk_elements(root, limits, strings, kinds, nullptr, nullptr, [](const WalkEntry&) -> Status { return {}; });
}

namespace {

// The position counts of the ring children that polygons read, by element,
// in one open-addressed table: a polygon's rings are read before their
// children come up in the walk, soon after it, and each child is taken out
// when found, so the table holds the few counts not yet found. The first
// count given for an element stays.
class RingCounts {
 public:
  void add(const Element* child, std::size_t positions) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = slots_[index(child)];
    if (slot.element != nullptr) return;
    slot = {child, positions};
    ++used_;
  }
  /// The count given for `child`, removed from the table; none when none was.
  std::optional<std::size_t> take(const Element* child) noexcept {
    if (used_ == 0) return std::nullopt;
    std::size_t hole = index(child);
    if (slots_[hole].element != child) return std::nullopt;
    const std::size_t positions = slots_[hole].positions;
    // The slots after the hole move back over it where their probe from
    // their home slot passes it, so that every lookup still finds them.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = (hole + 1) & mask; slots_[at].element != nullptr; at = (at + 1) & mask) {
      const std::size_t home = home_of(slots_[at].element);
      if (((at - home) & mask) >= ((at - hole) & mask)) {
        slots_[hole] = slots_[at];
        hole = at;
      }
    }
    slots_[hole] = {};
    --used_;
    return positions;
  }

 private:
  struct Slot {
    const Element* element = nullptr;
    std::size_t positions = 0;
  };
  std::size_t home_of(const Element* child) const noexcept {
    return (reinterpret_cast<std::uintptr_t>(child) >> 4) * 0x9E3779B97F4A7C15ULL >> 20 & (slots_.size() - 1);
  }
  // The slot that holds `child`, or the empty one where it would go.
  std::size_t index(const Element* child) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home_of(child);
    while (slots_[at].element != nullptr && slots_[at].element != child) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(slots_.size() * 2, 64)));
    for (const Slot& slot : old) {
      if (slot.element != nullptr) slots_[index(slot.element)] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// A polygon's rings are read before their pos and posList elements come up
// in the walk (it visits parents first), with the same dimension and
// limits; their counts are kept so that each is parsed once.
struct KnownRings final : coordinates::RingChildren {
  RingCounts counts;
  void read(const Element& child, std::size_t positions) override { counts.add(&child, positions); }
};

// What the checks of one walk gather.
struct Gathered {
  NameKinds kinds;
  ReferenceEdges edges;
  ValidationReport report;
  KnownRings known;
  // The identifiers seen, numbered in walk order, each with its element.
  coordinates::ElementsById ids;
  // A part of a model checked on a thread of its own lists its identifiers
  // in walk order instead: they are numbered, and any repeat found, once
  // the parts are put together, so that no part holds a table of its own.
  bool list_ids = false;
  std::vector<std::pair<std::string_view, const Element*>> id_list;
  std::vector<std::pair<std::string_view, std::uint64_t>> references;
  std::uint64_t walked = 0;
};

// The checks of one element with something to check, in walk order.
Status check_entry(Gathered& g, const WalkEntry& entry, const ValidationOptions& options,
                   coordinates::KeptPolygons* kept) {
  const Element& e = *entry.element;
  ValidationReport& report = g.report;
  const native::Chars* id = (entry.marks & mark::kId) != 0 ? g.kinds.attribute(e, mark::kId) : nullptr;
  if (id != nullptr) {
    if (!xml_id(*id)) return std::unexpected(Error::invalid(e.offset, "invalid gml:id"));
    if (g.list_ids) {
      g.id_list.emplace_back(*id, &e);
    } else if (!g.ids.add(*id, &e)) {
      return std::unexpected(Error::invalid(e.offset, "duplicate gml:id"));
    }
    ++report.ids;
  }
  const native::Chars* href = (entry.marks & mark::kHref) != 0 ? g.kinds.attribute(e, mark::kHref) : nullptr;
  if (href != nullptr) {
    const auto target = internal_target(href);
    if (!target) return std::unexpected(Error::unsupported("external GML references are not resolved"));
    g.references.emplace_back(*target, e.offset);
    ++report.references;
  }
  if ((entry.marks & (mark::kPosition | mark::kPolygon | mark::kCircle)) != 0) {
    if ((entry.marks & mark::kPosition) != 0) {
      std::size_t count;
      if (const auto read = g.known.counts.take(&e)) {
        count = *read;
      } else {
        auto n = count_positions(e, entry.dimension, options.limits);
        if (!n) return std::unexpected(std::move(n).error());
        count = *n;
      }
      report.positions = velmox_core::sat::add(report.positions, count);
      if (report.positions > options.limits.max_total_vertices) {
        return std::unexpected(Error::limit("GML total positions"));
      }
    } else if ((entry.marks & mark::kPolygon) != 0) {
      // The rings are gathered only when they are kept for the import.
      std::size_t interiors;
      // A polygon found too large for the room left is only checked:
      // reading its rings would take their room for nothing.
      std::optional<native::Polygon> rings;
      if (kept != nullptr) {
        auto p = coordinates::polygon_within(e, entry.dimension, options.limits, &g.known, kept->room_left());
        if (!p) return std::unexpected(std::move(p).error());
        rings = std::move(*p);
      }
      if (rings) {
        interiors = rings->interiors.size();
        kept->keep(e, entry.dimension, std::move(*rings));
      } else {
        auto n = coordinates::check_polygon(e, entry.dimension, options.limits, &g.known);
        if (!n) return std::unexpected(std::move(n).error());
        interiors = *n;
      }
      ++report.polygons;
      report.interiors = velmox_core::sat::add(report.interiors, interiors);
    } else {
      auto c = curves::read_segment(e, entry.dimension, options.limits);
      if (!c && c.error().kind() != velmox_core::error::ErrorKind::Unsupported) {
        return std::unexpected(std::move(c).error());
      }
    }
  }
  if ((entry.marks & mark::kGenerics) != 0) {
    if (const Typed kind = typed_attribute(e); kind != Typed::None) VELMOX_TRY(check_typed(e, kind, report));
  }
  return {};
}

// The checks of the elements of the walk list `walk` with something to
// check, in its order.
Status check_listed(Gathered& g, std::span<const WalkEntry> walk, const ValidationOptions& options,
                    coordinates::KeptPolygons* kept) {
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const WalkEntry& entry = walk[i];
    // Elements with nothing to check are passed over.
    if ((entry.marks & ~mark::kGml) == 0) continue;
    // Elements further on in the list, then their attribute lists, are
    // loaded while this one is looked at.
    if (i + 16 < walk.size() && walk[i + 16].marks != 0) __builtin_prefetch(walk[i + 16].element);
    if (i + 8 < walk.size() && (walk[i + 8].marks & (mark::kId | mark::kHref)) != 0) {
      native::prefetch_attributes(*walk[i + 8].element);
    }
    VELMOX_TRY(check_entry(g, entry, options, kept));
  }
  return {};
}

// The identifiers numbered by the checks, with any other text numbered past
// them.
struct GraphNumbers {
  const coordinates::IdNumbers& seen;
  coordinates::IdNumbers others{0};
  std::uint32_t number(std::string_view id) {
    if (const auto n = seen.find(id)) return *n;
    return static_cast<std::uint32_t>(seen.size()) + others.number(id);
  }
  std::size_t size() const noexcept { return seen.size() + others.size(); }
};

// Documents of at least this many elements under the root are checked in
// parts on several threads, a part being a run of these elements.
constexpr std::size_t kThreadedTops = 256;
constexpr std::size_t kTopsPerPart = 32;

// One part of a model checked on a thread of its own: a run of the
// elements under the root, each with the elements it holds, gathering what
// the walk of the whole would.
struct Part {
  Gathered g;
  WalkTotals totals;
  bool good = false;
};

// The elements right under the root, in document order.
std::vector<const Element*> top_elements(const Element& root) {
  std::vector<const Element*> tops;
  for (const native::Node& node : root.children) {
    if (const auto* child = native::get_if<Element>(&node.v)) tops.push_back(child);
  }
  return tops;
}

// Walks `count` elements under the root from `tops` (in document order) as
// the walk of the whole would, the last first; `dimension` is the root's.
void check_part(const Element* const* tops, std::size_t count, std::uint8_t dimension,
                const ValidationOptions& options, Strings strings, Part& part) {
  WalkFrom from;
  from.stack.reserve(count);
  for (std::size_t k = 0; k < count; ++k) from.stack.push_back({tops[k], 1, dimension, 0});
  Gathered& g = part.g;
  g.list_ids = true;
  auto walk = walk_elements(
      *tops[0], options.limits, strings, g.kinds, &g.walked, &g.edges,
      [&](const WalkEntry& entry) { return check_entry(g, entry, options, nullptr); }, &from, &part.totals);
  part.good = walk.has_value();
}

// The root alone, as the walk of the whole begins.
bool check_root(const Element& root, const ValidationOptions& options, Strings strings, Part& part) {
  Gathered& g = part.g;
  g.list_ids = true;
  WalkFrom from{{{&root, 0, 3, 0}}, 1, true};
  auto walk = walk_elements(
      root, options.limits, strings, g.kinds, &g.walked, &g.edges,
      [&](const WalkEntry& entry) { return check_entry(g, entry, options, nullptr); }, &from, &part.totals);
  part.good = walk.has_value();
  return part.good;
}

// The counters of `root` and `parts` together, and the number of
// identifiers they listed. Nothing when any part found a problem, or when
// the parts together pass a limit of the whole.
std::optional<ValidationReport> sum_parts(const Part& root, std::span<Part* const> parts, const Limits& limits,
                                          std::size_t& ids) {
  if (!root.good) return std::nullopt;
  const Gathered& top = root.g;
  // The limits of the whole: each count only grows along the walk.
  ValidationReport report = top.report;
  WalkTotals whole = root.totals;
  ids = top.id_list.size();
  for (const Part* part : parts) {
    if (!part->good) return std::nullopt;
    const WalkTotals& t = part->totals;
    whole.elements = velmox_core::sat::add(whole.elements, t.elements);
    whole.nodes = velmox_core::sat::add(whole.nodes, t.nodes);
    whole.decoded = velmox_core::sat::add(whole.decoded, t.decoded);
    const ValidationReport& r = part->g.report;
    report.ids += r.ids;
    report.references += r.references;
    report.polygons += r.polygons;
    report.interiors = velmox_core::sat::add(report.interiors, r.interiors);
    report.positions = velmox_core::sat::add(report.positions, r.positions);
    report.attributes += r.attributes;
    ids += part->g.id_list.size();
  }
  if (whole.elements > limits.max_objects || whole.nodes > limits.max_objects ||
      whole.decoded > limits.max_decompressed_bytes || report.positions > limits.max_total_vertices) {
    return std::nullopt;
  }
  report.elements = whole.elements;
  return report;
}

// The edges of `top` and `parts` (in walk order), their starts numbered
// along the whole walk; the parts' own are let go.
ReferenceEdges join_edges(Gathered& top, std::span<Part* const> parts) {
  ReferenceEdges edges = std::move(top.edges);
  for (Part* part : parts) {
    Gathered& g = part->g;
    const auto offset = static_cast<std::uint32_t>(edges.starts.size());
    edges.starts.insert(edges.starts.end(), g.edges.starts.begin(), g.edges.starts.end());
    for (const auto& [start, to] : g.edges.found) edges.found.emplace_back(start + offset, to);
    g.edges = {};
  }
  return edges;
}

// The parts put together: `root` first, then `parts` in walk order, their
// identifiers numbered once, in walk order, into `ids_out` when given.
// Nothing when any part (or the parts put together) finds a problem.
std::optional<ValidationReport> merge_parts(Part& root, std::span<Part* const> parts, const Limits& limits,
                                            coordinates::ElementsById* ids_out = nullptr) {
  std::size_t ids = 0;
  std::optional<ValidationReport> sum = sum_parts(root, parts, limits, ids);
  if (!sum) return std::nullopt;
  ValidationReport& report = *sum;
  Gathered& top = root.g;
  // The identifiers of all parts, each once: a table of the size known now,
  // filled without growing.
  coordinates::ElementsById seen(ids);
  const auto take_ids = [&](std::vector<std::pair<std::string_view, const Element*>>& part) {
    for (const auto& [id, element] : part) {
      if (!seen.add(id, element)) return false;
    }
    std::vector<std::pair<std::string_view, const Element*>>().swap(part);
    return true;
  };
  if (!take_ids(top.id_list)) return std::nullopt;
  for (Part* part : parts) {
    if (!take_ids(part->g.id_list)) return std::nullopt;
  }
  const auto resolved = [&](const Gathered& g) {
    return std::all_of(g.references.begin(), g.references.end(),
                       [&](const auto& reference) { return seen.contains(reference.first); });
  };
  if (!resolved(top)) return std::nullopt;
  for (const Part* part : parts) {
    if (!resolved(part->g)) return std::nullopt;
  }
  if (report.references != 0) {
    GraphNumbers numbers{seen.numbers()};
    if (!check_reference_graph(join_edges(top, parts), numbers, limits)) return std::nullopt;
  }
  if (ids_out != nullptr) *ids_out = std::move(seen);
  return report;
}

// validate without the walk list, kept polygons or identifiers by element,
// on several threads: the root first, then runs of the elements under it,
// each with the elements it holds, as parts that gather what the walk of
// the whole would, then put together in walk order. Nothing when the
// document is too small to share out, or when any part (or the parts put
// together) finds a problem: the walk of the whole then finds the first one
// where it always did.
std::optional<ValidationReport> validate_in_parts(const Element& root, const ValidationOptions& options,
                                                  Strings strings) {
  const std::vector<const Element*> tops = top_elements(root);
  if (tops.size() < kThreadedTops) return std::nullopt;
  const unsigned threads = velmox_core::parallel::usable_threads();
  if (threads <= 1) return std::nullopt;
  Part top;
  if (!check_root(root, options, strings, top)) return std::nullopt;
  auto dimension = coordinates::dimension_of(root, 3);
  if (!dimension) return std::nullopt;
  // The parts in walk order: the first holds the last elements.
  const std::size_t count = (tops.size() + kTopsPerPart - 1) / kTopsPerPart;
  std::vector<Part> parts(count);
  velmox_core::parallel::for_each_index(count, std::min<unsigned>(threads, static_cast<unsigned>(count)),
                                        [&](unsigned, std::size_t i) {
    const std::size_t end = tops.size() - i * kTopsPerPart;
    const std::size_t begin = end - std::min(end, kTopsPerPart);
    check_part(tops.data() + begin, end - begin, *dimension, options, strings, parts[i]);
  });
  std::vector<Part*> order;
  order.reserve(count);
  for (Part& part : parts) order.push_back(&part);
  return merge_parts(top, order, options.limits);
}

// Threads that walk the parts for the import, the calling one included.
constexpr unsigned kMaxListing = 4;

// A part of the model walked for the import: what a part gathers, with the
// polygons it kept; its walk list lies in that of the whole.
struct ListedPart {
  Part part;
  std::optional<coordinates::KeptPolygons> kept;
};

// check_part (or check_root, with `from` holding the root alone) for the
// import: the walk list of the part first, into `from.into`, then the
// checks along it, the polygons read kept in `listed.kept` when it holds a
// store.
void list_part(WalkFrom from, const Element& first, const ValidationOptions& options, Strings strings,
               ListedPart& listed) {
  Part& part = listed.part;
  Gathered& g = part.g;
  g.list_ids = true;
  const std::span<const WalkEntry> into = from.into;
  auto walk = walk_elements(first, options.limits, strings, g.kinds, nullptr, &g.edges,
                            [](const WalkEntry&) -> Status { return {}; }, &from, &part.totals);
  if (!walk || part.totals.elements != into.size()) return;
  coordinates::KeptPolygons* kept = listed.kept ? &*listed.kept : nullptr;
  part.good = check_listed(g, into, options, kept).has_value();
}

// validate_walk with the walk list (and the kept polygons and identifiers
// by element, when asked for) on several threads, as validate_in_parts
// does: the elements of each part are counted, then each part lists its own
// where they go in the list of the whole, and what they gathered is put
// together in walk order. The polygons of all parts share the room left in
// `kept`. Nothing when the document is too small to share out, or when any
// part (or the parts put together) finds a problem; `walk_out`, `kept` and
// `ids_out` are then left as they were, for the walk of the whole.
std::optional<ValidationReport> validate_listed_in_parts(const Element& root, const ValidationOptions& options,
                                                         Strings strings, std::vector<WalkEntry>& walk_out,
                                                         coordinates::KeptPolygons* kept,
                                                         coordinates::ElementsById* ids_out) {
  const std::vector<const Element*> tops = top_elements(root);
  if (tops.size() < kThreadedTops) return std::nullopt;
  const unsigned threads = velmox_core::parallel::usable_threads();
  if (threads <= 1) return std::nullopt;
  auto dimension = coordinates::dimension_of(root, 3);
  if (!dimension) return std::nullopt;
  // The parts in walk order: the first holds the last elements.
  const std::size_t count = (tops.size() + kTopsPerPart - 1) / kTopsPerPart;
  const auto tops_of = [&](std::size_t i) {
    const std::size_t end = tops.size() - i * kTopsPerPart;
    const std::size_t size = std::min(end, kTopsPerPart);
    return std::span<const Element* const>(tops).subspan(end - size, size);
  };
  // A few threads keep the walk well below the parse and the import, which
  // run on one; more only fault in memory of their own for little gain.
  const unsigned workers = std::min({threads, kMaxListing, static_cast<unsigned>(count)});
  // Where each part's list starts in the whole one, after the root.
  std::vector<std::uint64_t> starts(count + 1, 0);
  velmox_core::parallel::for_each_index(count, workers, [&](unsigned, std::size_t i) {
    std::uint64_t n = 0;
    std::vector<const Element*> stack;
    for (const Element* top : tops_of(i)) n += count_elements(*top, stack);
    starts[i + 1] = n;
  });
  starts[0] = 1;
  for (std::size_t i = 0; i < count; ++i) starts[i + 1] = velmox_core::sat::add(starts[i + 1], starts[i]);
  // A list past the element limit is the walk of the whole's error.
  if (starts[count] > options.limits.max_objects) return std::nullopt;
  std::vector<WalkEntry> walk(static_cast<std::size_t>(starts[count]));
  const auto list_of = [&](std::size_t i) {
    return std::span<WalkEntry>(walk).subspan(static_cast<std::size_t>(starts[i]),
                                              static_cast<std::size_t>(starts[i + 1] - starts[i]));
  };
  ListedPart top;
  list_part(WalkFrom{{{&root, 0, 3, 0}}, 1, true, std::span<WalkEntry>(walk).first(1)}, root, options, strings,
            top);
  if (!top.part.good) return std::nullopt;
  std::atomic<std::uint64_t> room{kept != nullptr ? kept->room() : 0};
  std::vector<ListedPart> parts(count);
  // Once a part has failed the walk of the whole is done anyway: the parts
  // not yet begun are left.
  std::atomic<bool> failed{false};
  velmox_core::parallel::for_each_index(count, workers, [&](unsigned, std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    const auto part_tops = tops_of(i);
    WalkFrom from;
    from.stack.reserve(part_tops.size());
    for (const Element* t : part_tops) from.stack.push_back({t, 1, *dimension, 0});
    from.into = list_of(i);
    ListedPart& listed = parts[i];
    if (kept != nullptr) listed.kept.emplace(room);
    list_part(std::move(from), *part_tops.front(), options, strings, listed);
    if (!listed.part.good) failed.store(true, std::memory_order_relaxed);
  });
  if (failed.load(std::memory_order_relaxed)) return std::nullopt;
  std::vector<Part*> order;
  order.reserve(count);
  for (ListedPart& listed : parts) order.push_back(&listed.part);
  auto report = merge_parts(top.part, order, options.limits, ids_out);
  if (!report) return std::nullopt;
  walk_out = std::move(walk);
  if (kept != nullptr) {
    for (ListedPart& listed : parts) kept->append(std::move(*listed.kept), room.load(std::memory_order_relaxed));
    kept->seal();
  }
  return report;
}

// validate, keeping the polygons it reads in `kept` when that is given.
Result<ValidationReport> validate_walk(const native::CityGmlDocument& document, const ValidationOptions& options,
                                       Strings strings, std::vector<WalkEntry>* walk_out,
                                       coordinates::KeptPolygons* kept, coordinates::ElementsById* ids_out) {
  const Element& root = document.root;
  if (!root.name.is(ns::kCore, "CityModel")) return std::unexpected(Error::unknown_format());
  // The whole list only when it is given out or inspected; the checks here
  // need only the elements with something to check.
  const bool whole = walk_out != nullptr || options.geometry;
  if (!whole && kept == nullptr && ids_out == nullptr) {
    if (auto report = validate_in_parts(root, options, strings)) return *report;
  }
  // The import's walk (a walk list asked for alone is the walk of the
  // whole, on one thread).
  if (walk_out != nullptr && !options.geometry && (kept != nullptr || ids_out != nullptr)) {
    if (auto report = validate_listed_in_parts(root, options, strings, *walk_out, kept, ids_out)) return *report;
  }
  Gathered g;
  const auto check = [&](const WalkEntry& entry) { return check_entry(g, entry, options, kept); };
  // Without the whole list the checks run as the walk comes to each
  // element, while it is at hand.
  auto walk = walk_elements(root, options.limits, strings, g.kinds, whole ? nullptr : &g.walked, &g.edges, check);
  if (!walk) return std::unexpected(std::move(walk).error());
  ValidationReport& report = g.report;
  report.elements = whole ? walk->size() : g.walked;
  if (whole) VELMOX_TRY(check_listed(g, *walk, options, kept));
  for (const auto& [target, offset] : g.references) {
    if (!g.ids.contains(target)) return std::unexpected(Error::invalid(offset, "unresolved internal GML reference"));
  }
  // Without an internal reference every edge leads from an identifier to
  // one held deeper in the tree, each identifier on one element by now: no
  // cycle, and no path as long as the depth cap, which is at most max_depth.
  if (report.references != 0) {
    // The identifiers were numbered as they were checked, and every
    // reference has found its target.
    GraphNumbers numbers{g.ids.numbers()};
    VELMOX_TRY(check_reference_graph(g.edges, numbers, options.limits));
  }
  if (options.geometry) {
    auto issues = geometry::inspect(*walk, options);
    if (!issues) return std::unexpected(std::move(issues).error());
    if (!issues->empty()) return std::unexpected(Error::invalid(issues->front().offset, issues->front().message));
  }
  if (walk_out != nullptr) *walk_out = std::move(*walk);
  if (kept != nullptr) kept->seal();
  if (ids_out != nullptr) *ids_out = std::move(g.ids);
  return report;
}

}  // namespace

Result<ValidationReport> validate(const native::CityGmlDocument& document, const ValidationOptions& options,
                                  Strings strings, std::vector<WalkEntry>* walk_out) {
  return validate_walk(document, options, strings, walk_out, nullptr, nullptr);
}

namespace {

// An element under the root as the reader left it, by its bytes: its lists
// and texts stay where they are while the parse goes on, but the element
// itself is moved as the root's children grow. The copy is only read, and
// never destroyed, so it owns nothing: the tree keeps all it refers to.
struct TopCopy {
  alignas(Element) unsigned char bytes[sizeof(Element)];

  explicit TopCopy(const Element& e) noexcept {
    std::memcpy(static_cast<void*>(bytes), static_cast<const void*>(&e), sizeof bytes);
  }
  const Element* get() const noexcept { return std::launder(reinterpret_cast<const Element*>(bytes)); }
};

// Elements under the root handed to the threads, and what their walk found.
struct HandedPart {
  std::vector<TopCopy> tops;
  std::vector<const Element*> elements;
  Part part;
};

// Threads beside the parse: started once this many parts wait, as many
// documents are too small to share out (kThreadedTops); a few keep up with
// the parse.
constexpr std::size_t kPartsToStart = kThreadedTops / kTopsPerPart;
constexpr unsigned kMaxBeside = 3;

}  // namespace

struct Beside::State {
  virtual ~State() = default;
};

namespace {

struct BesideState final : Beside::State {
  ValidationOptions options;
  Strings strings;
  // The parse's thread only.
  bool off = false;
  bool dimension_known = false;
  std::uint8_t dimension = 3;
  std::vector<TopCopy> filling;  // the part not yet handed over
  std::size_t handed = 0;
  // Shared with the threads.
  std::mutex guard;
  std::condition_variable wake;
  std::vector<std::unique_ptr<HandedPart>> parts;  // in document order
  std::size_t next = 0;        // the first part no thread has taken
  bool closing = false;        // no more parts come
  bool stopping = false;       // the parts are not wanted
  std::atomic<bool> failed{false};
  std::vector<std::jthread> threads;

  BesideState(const ValidationOptions& o, Strings s) : options(o), strings(s) {}

  void run(HandedPart& p) noexcept {
    try {
      check_part(p.elements.data(), p.elements.size(), dimension, options, strings, p.part);
    } catch (...) {
      p.part.good = false;
    }
    if (!p.part.good) failed.store(true, std::memory_order_relaxed);
  }

  // Takes parts until no more come, or until they are not wanted.
  void work() noexcept {
    std::unique_lock lock(guard);
    while (true) {
      wake.wait(lock, [&] { return stopping || closing || next < parts.size(); });
      if (stopping) return;
      if (next < parts.size()) {
        HandedPart* p = parts[next++].get();
        lock.unlock();
        run(*p);
        lock.lock();
        continue;
      }
      return;  // closing, nothing left
    }
  }

  void join() noexcept { threads.clear(); }

  void stop() noexcept {
    {
      const std::lock_guard lock(guard);
      stopping = true;
    }
    wake.notify_all();
    join();
  }

  void hand_over() {
    auto p = std::make_unique<HandedPart>();
    p->tops = std::move(filling);
    filling.clear();
    filling.reserve(kTopsPerPart);
    p->elements.reserve(p->tops.size());
    for (const TopCopy& t : p->tops) p->elements.push_back(t.get());
    ++handed;
    std::size_t waiting;
    {
      const std::lock_guard lock(guard);
      parts.push_back(std::move(p));
      waiting = parts.size();
    }
    if (waiting == kPartsToStart) {
      const unsigned usable = velmox_core::parallel::usable_threads();
      const unsigned count = std::min(usable - 1, kMaxBeside);
      try {
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // Fewer threads: what they leave is checked at the end.
      } catch (const std::bad_alloc&) {
      }
    }
    if (waiting >= kPartsToStart) wake.notify_one();
  }
};

BesideState& work_of(const std::unique_ptr<Beside::State>& state) { return static_cast<BesideState&>(*state); }

}  // namespace

Beside::Beside(const ValidationOptions& options, Strings strings)
    : state_(std::make_unique<BesideState>(options, strings)) {
  // The parts are only worth it where validate shares the walk out.
  work_of(state_).off = options.geometry || velmox_core::parallel::usable_threads() <= 1;
}

Beside::~Beside() { work_of(state_).stop(); }

void Beside::closed(const Element& element, const Element& root) {
  BesideState& s = work_of(state_);
  if (s.off) return;
  if (s.failed.load(std::memory_order_relaxed)) {
    s.off = true;
    return;
  }
  try {
    if (!s.dimension_known) {
      const auto dimension = coordinates::dimension_of(root, 3);
      if (!dimension) {
        s.off = true;
        return;
      }
      s.dimension = *dimension;
      s.dimension_known = true;
      s.filling.reserve(kTopsPerPart);
    }
    s.filling.emplace_back(element);
    if (s.filling.size() == kTopsPerPart) s.hand_over();
  } catch (...) {
    // Out of room or threads: the walk of the whole at the end does it all.
    s.off = true;
  }
}

void Beside::abandon() noexcept { work_of(state_).stop(); }

Result<ValidationReport> Beside::finish(const native::CityGmlDocument& document) {
  BesideState& s = work_of(state_);
  {
    const std::lock_guard lock(s.guard);
    s.closing = true;
  }
  s.wake.notify_all();
  // What the threads have not taken is checked here, beside them.
  s.work();
  s.join();
  const Element& root = document.root;
  std::size_t tops = 0;
  for (const native::Node& node : root.children) tops += native::holds_alternative<Element>(node.v) ? 1 : 0;
  const bool whole = !s.off && !s.failed.load(std::memory_order_relaxed) && s.handed >= kPartsToStart &&
                     tops == s.handed * kTopsPerPart + s.filling.size() && root.name.is(ns::kCore, "CityModel");
  if (whole) {
    Part last;
    Part top;
    std::vector<Part*> order;
    order.reserve(s.parts.size() + 1);
    if (!s.filling.empty()) {
      std::vector<const Element*> elements;
      for (const TopCopy& t : s.filling) elements.push_back(t.get());
      check_part(elements.data(), elements.size(), s.dimension, s.options, s.strings, last);
      order.push_back(&last);
    }
    for (std::size_t i = s.parts.size(); i-- > 0;) order.push_back(&s.parts[i]->part);
    if (check_root(root, s.options, s.strings, top)) {
      if (auto report = merge_parts(top, order, s.options.limits)) {
        s.parts.clear();
        return *report;
      }
    }
  }
  s.parts.clear();
  return validate(document, s.options, s.strings);
}

}  // namespace velmox_gml::validate

namespace velmox_gml {

velmox_core::Result<validate::ValidationReport> coordinates::validate_keeping(const native::CityGmlDocument& document,
                                                                 const validate::ValidationOptions& options,
                                                                 validate::Strings strings,
                                                                 std::vector<validate::WalkEntry>* walk,
                                                                 KeptPolygons* kept, ElementsById* ids) {
  return validate::validate_walk(document, options, strings, walk, kept, ids);
}

}  // namespace velmox_gml

namespace velmox_gml::validate {

void ValidationReport::serialize(std::string& out) const {
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"elements", elements},   {"ids", ids},           {"references", references}, {"polygons", polygons},
      {"interiors", interiors}, {"positions", positions}, {"attributes", attributes},
  };
  out += '{';
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
  }
  out += '}';
}

}  // namespace velmox_gml::validate
