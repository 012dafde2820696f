// The rules of validation (gml/validate/rules.h).
#include "gml/validate/rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "core/saturating.h"
#include "core/utf8.h"

namespace velmox_gml::validate::rules {

using native::Element;
using velmox_core::Error;
using velmox_core::Limits;
using velmox_core::Result;
using velmox_core::Status;
namespace ns = native::ns;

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

void RingCounts::add(const Element* child, std::size_t positions) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  Slot& slot = slots_[index(child)];
  if (slot.element != nullptr) return;
  slot = {child, positions};
  ++used_;
}

std::optional<std::size_t> RingCounts::take(const Element* child) noexcept {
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

void RingCounts::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(slots_.size() * 2, 64)));
  for (const Slot& slot : old) {
    if (slot.element != nullptr) slots_[index(slot.element)] = slot;
  }
}

namespace {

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

// The identifiers numbered by the checks, with any other text numbered past
// them.
struct GraphNumbers {
  const coordinates::IdNumbers& seen;
  coordinates::IdNumbers others;
  std::uint32_t number(std::string_view id) {
    if (const auto n = seen.find(id)) return *n;
    return static_cast<std::uint32_t>(seen.size()) + others.number(id);
  }
  std::size_t size() const noexcept { return seen.size() + others.size(); }
};

// Step 5 and 6 of validation: the edges from each GML identifier to the
// identifiers it refers to or holds, then a depth-first search for cycles
// and for paths longer than max_depth. Starts are taken in walk order, the
// edges of one identifier in the order they were found. `numbers.number`
// gives each identifier text a number below `numbers.size()` once all are
// given, the same for the same text.
// The numbers only name the identifiers: the search takes its starts and
// edges in the order found, whatever the numbers are.
Status check_reference_graph(const ReferenceEdges& edges, GraphNumbers& numbers, const Limits& limits) {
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

}  // namespace

Status check_entry(Gathered& g, const WalkEntry& entry, const ValidationOptions& options,
                   coordinates::KeptPolygons* kept) {
  const Element& e = *entry.element;
  ValidationReport& report = g.report;
  const native::Chars* id = (entry.marks & mark::kId) != 0 ? g.kinds.attribute(e, mark::kId) : nullptr;
  if (id != nullptr) {
    if (!xml_id(*id)) return std::unexpected(Error::invalid(e.offset, "invalid gml:id"));
    if (!g.ids.add(*id, &e)) return std::unexpected(Error::invalid(e.offset, "duplicate gml:id"));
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
        auto p = coordinates::polygon_within(e, entry.dimension, options.limits, &g.known, kept->room(),
                                              &g.ring_points);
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

Status check_references(const Gathered& g, const Limits& limits) {
  for (const auto& [target, offset] : g.references) {
    if (!g.ids.contains(target)) return std::unexpected(Error::invalid(offset, "unresolved internal GML reference"));
  }
  // Without an internal reference every edge leads from an identifier to
  // one held deeper in the tree, each identifier on one element by now: no
  // cycle, and no path as long as the depth cap, which is at most max_depth.
  if (g.report.references == 0) return {};
  // The identifiers were numbered as they were checked, and every
  // reference has found its target.
  GraphNumbers numbers{g.ids.numbers(), {}};
  return check_reference_graph(g.edges, numbers, limits);
}

}  // namespace velmox_gml::validate::rules
