// The walk of validation: every element once, in one fixed order, with the
// limits, names and strings checked on the way; each element with
// something to check goes to the rules (gml/validate/rules.h), then the
// whole is checked, and the geometry inspected when asked for.
#include "gml/validate.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/nesting.h"
#include "core/saturating.h"
#include "gml/coordinates.h"
#include "gml/geometry.h"
#include "gml/validate/rules.h"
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

// The elements under and including `root`.
std::uint64_t count_elements(const Element& root) {
  std::uint64_t n = 0;
  std::vector<const Element*> stack{&root};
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

// An element waiting in the walk: its depth, the coordinate dimension of
// its parent, and the reference graph start it belongs to (its number in
// the walk's list of starts, 0 for none).
struct Pending {
  const Element* element;
  std::uint32_t depth;
  std::uint8_t dimension;
  std::uint32_t start = 0;
};

// The walk list of `elements`, the kinds of the names met kept in `kinds`.
// When `walked` is given, no list is made: `check` takes the elements that
// it would hold with something for the later checks (a mark other than
// kGml), in its order, and `walked` receives the number of elements walked;
// the first error of `check` is the walk's when the walk itself finds none.
template <class Check>
Result<std::vector<WalkEntry>> walk_elements(const Element& root, const Limits& limits, Strings strings,
                                             rules::NameKinds& kinds, std::uint64_t* walked,
                                             rules::ReferenceEdges* edges, Check&& check) {
  const std::uint32_t depth_cap = std::min(limits.max_depth, velmox_core::nesting::kCheckedDepth);
  StringBudget budget{limits.max_string_bytes, limits.max_decompressed_bytes};
  budget.check_chars = strings == Strings::Check;
  std::uint64_t nodes = 1;
  std::vector<WalkEntry> walk;
  // Room for the whole list at once (no more than the node limit allows):
  // counting is cheaper than growing a long list step by step, which copies
  // it and faults in pages twice its size. A list of some elements only is
  // shorter, and grows.
  if (walked == nullptr) {
    walk.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count_elements(root), limits.max_objects)));
  }
  std::uint64_t count = 0;
  std::vector<Pending> stack{{&root, 0, 3, 0}};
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
    std::uint8_t marks = static_cast<std::uint8_t>(kinds.of(e.name) & rules::mark::kElement);
    std::uint16_t attribute_kinds = 0;
    for (const native::XmlAttribute& a : e.attributes) attribute_kinds |= kinds.of(a.name);
    marks |= static_cast<std::uint8_t>(attribute_kinds & (rules::mark::kId | rules::mark::kHref));
    const bool srs_name = (attribute_kinds & rules::mark::kSrsName) != 0;
    // Only an element with an srsDimension has a dimension of its own.
    Result<std::uint8_t> dimension = p.dimension;
    if ((attribute_kinds & rules::mark::kDimension) != 0) dimension = coordinates::dimension_of(e, p.dimension);
    if (!dimension) return std::unexpected(std::move(dimension).error());
    if (e.attributes.size() > kMaxAttributes) return std::unexpected(Error::limit("XML attributes per element"));
    // An element with a gml:id starts the search of its own when it is a
    // GML element, and belongs to none otherwise.
    std::uint32_t start = p.start;
    if (edges != nullptr && (attribute_kinds & rules::mark::kId) != 0) {
      if ((marks & rules::mark::kGml) != 0) {
        edges->starts.push_back(kinds.attribute(e, rules::mark::kId));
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
    if (edges != nullptr && start != 0 && (attribute_kinds & rules::mark::kHref) != 0) {
      const native::Chars* href = kinds.attribute(e, rules::mark::kHref);
      if (href != nullptr && !href->empty() && (*href)[0] == '#') edges->add(start, std::string_view(*href).substr(1));
    }
    for (const native::Node& node : e.children) {
      if (const auto* child = native::get_if<Element>(&node.v)) {
        native::prefetch_children(*child);
        native::prefetch_attributes(*child);
        if (edges != nullptr && start != 0 && !child->attributes.empty()) {
          if (const native::Chars* child_id = kinds.attribute(*child, rules::mark::kId)) edges->add(start, *child_id);
        }
        stack.push_back({child, p.depth + 1, *dimension, start});
      } else if (const auto* t = native::get_if<native::Text>(&node.v)) {
        VELMOX_TRY(budget.take(t->text, e.offset));
      } else {
        VELMOX_TRY(budget.take(native::get<native::Comment>(node.v).text, e.offset));
      }
    }
    if (walked == nullptr) {
      walk.push_back({&e, *dimension, marks, srs_name});
    } else if ((marks & ~rules::mark::kGml) != 0 && !failed) {
      if (auto checked = check(WalkEntry{&e, *dimension, marks}); !checked) [[unlikely]] {
        failed = std::move(checked).error();
      }
    }
    ++count;
  }
  if (failed) return std::unexpected(std::move(*failed));
  if (walked != nullptr) *walked = count;
  return walk;
}

// The checks of the elements of the walk list `walk` with something to
// check, in its order.
Status check_listed(rules::Gathered& g, std::span<const WalkEntry> walk, const ValidationOptions& options,
                    coordinates::KeptPolygons* kept) {
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const WalkEntry& entry = walk[i];
    // Elements with nothing to check are passed over.
    if ((entry.marks & ~rules::mark::kGml) == 0) continue;
    // Elements further on in the list, then their attribute lists, are
    // loaded while this one is looked at.
    if (i + 16 < walk.size() && walk[i + 16].marks != 0) __builtin_prefetch(walk[i + 16].element);
    if (i + 8 < walk.size() && (walk[i + 8].marks & (rules::mark::kId | rules::mark::kHref)) != 0) {
      native::prefetch_attributes(*walk[i + 8].element);
    }
    VELMOX_TRY(rules::check_entry(g, entry, options, kept));
  }
  return {};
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
  rules::Gathered g;
  const auto check = [&](const WalkEntry& entry) { return rules::check_entry(g, entry, options, kept); };
  // Without the whole list the checks run as the walk comes to each
  // element, while it is at hand.
  std::uint64_t walked = 0;
  auto walk = walk_elements(root, options.limits, strings, g.kinds, whole ? nullptr : &walked, &g.edges, check);
  if (!walk) return std::unexpected(std::move(walk).error());
  ValidationReport& report = g.report;
  report.elements = whole ? walk->size() : walked;
  if (whole) VELMOX_TRY(check_listed(g, *walk, options, kept));
  VELMOX_TRY(rules::check_references(g, options.limits));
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

bool xml_id(std::string_view text) noexcept { return xml::chars::is_ncname(text); }

Result<std::vector<WalkEntry>> elements(const Element& root, const Limits& limits, Strings strings) {
  rules::NameKinds kinds;
  return walk_elements(root, limits, strings, kinds, nullptr, nullptr, [](const WalkEntry&) -> Status { return {}; });
}

Result<ValidationReport> validate(const native::CityGmlDocument& document, const ValidationOptions& options,
                                  Strings strings, std::vector<WalkEntry>* walk_out) {
  return validate_walk(document, options, strings, walk_out, nullptr, nullptr);
}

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

namespace velmox_gml {

velmox_core::Result<validate::ValidationReport> coordinates::validate_keeping(const native::CityGmlDocument& document,
                                                                              const validate::ValidationOptions& options,
                                                                              validate::Strings strings,
                                                                              std::vector<validate::WalkEntry>* walk,
                                                                              KeptPolygons* kept, ElementsById* ids) {
  return validate::validate_walk(document, options, strings, walk, kept, ids);
}

}  // namespace velmox_gml
