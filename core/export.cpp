#include "core/export.h"
#include "core/group_depth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/writer.h"
#include "core/json/reader.h"
#include "core/jsonform/document.h"
#include "core/jsonform/writer.h"
#include "core/nesting.h"
#include "core/saturating.h"

namespace velmox_core::export_ {
namespace {

using model::Entity;
using model::Value;

// Every document passes the depth check under default limits: no entity
// lies deeper than the document's group bound.
static_assert(kMaxDocumentGroupDepth < Limits{}.max_depth && kMaxDocumentGroupDepth < nesting::kCheckedDepth);

std::uint32_t depth_limit(const Limits& limits) { return std::min(limits.max_depth, nesting::kCheckedDepth); }

std::uint64_t decimal_digits(std::uint64_t v) {
  std::uint64_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// JSON escape length per byte: 2 for the short escapes, 6 for \u00XX.
constexpr std::array<std::uint8_t, 256> kEscapedLength = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& x : t) x = 1;
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 6;
  for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) t[c] = 2;
  return t;
}();

// The vertex count of one entity (groups count 0), or the limit error that
// its kind tests before counting.
Result<std::uint64_t> vertex_count(const model::EntityKind& kind, const Limits& limits) {
  return kind.visit([&](const auto& k) -> Result<std::uint64_t> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, model::Line>) {
          return 2;
        } else if constexpr (std::is_same_v<K, model::Polyline>) {
          return k.vertices.size();
        } else if constexpr (std::is_same_v<K, model::Face>) {
          return k.points.size();
        } else if constexpr (std::is_same_v<K, model::Polygon>) {
          if (k.interiors.size() > limits.max_objects) return std::unexpected(Error::limit("export rings"));
          std::uint64_t n = k.exterior.size();
          for (const auto& ring : k.interiors) n = sat::add(n, ring.size());
          return n;
        } else if constexpr (std::is_same_v<K, model::Mesh>) {
          if (k.faces.size() > limits.max_objects) return std::unexpected(Error::limit("export faces"));
          std::uint64_t n = k.vertices.size();
          for (const auto& face : k.faces) n = sat::add(n, face.size());
          return n;
        } else if constexpr (std::is_same_v<K, model::Group>) {
          return 0;
        } else {
          return 1;
        }
      });
}

Status props_limit(const model::PropertyMap& props, const Limits& limits) {
  for (const auto& [key, value] : props) {
    if (auto s = value_limit(value, limits); !s) return s;
  }
  return {};
}

// A JSON sink that bounds the compact text's length from above: it counts
// as `Counter` does, but takes a separator before every member and element,
// the first of each container included, and every double at the longest
// text a double has. No budget is kept while counting: the caller compares
// the total once at the end. Far cheaper than `Counter`.
class UpperBound {
 public:
  bool begin_object() { return value(1); }
  bool end_object() { return add(1); }
  bool begin_array() { return value(1); }
  bool end_array() { return add(1); }
  bool key(std::string_view k) { return member(Counter::string_length(k)); }
  template <std::size_t N>
  bool key(const char (&)[N]) {
    return member(N + 1);  // N - 1 bytes and two quotes
  }
  bool null_value() { return value(4); }
  bool bool_value(bool) { return value(5); }
  bool uint_value(std::uint64_t) { return value(20); }  // 20 digits at most
  bool int_value(std::int64_t) { return value(20); }    // the sign and 19 digits at most
  bool double_value(double) { return value(json::kMaxDoubleChars); }
  bool string_value(std::string_view s) { return value(Counter::string_length(s)); }
  template <std::size_t N>
  bool string_value(const char (&)[N]) {
    return value(N + 1);
  }

  // The total stays far below 2^64: each piece is at most six bytes per
  // byte of the document's own texts, plus a constant per event.
  std::uint64_t total() const noexcept { return total_; }

 private:
  bool add(std::uint64_t n) {
    total_ += n;
    return true;
  }
  // A key: its separator and colon. Its value then takes no separator.
  bool member(std::uint64_t n) {
    after_key_ = true;
    return add(n + 2);
  }
  // A value: a separator unless it follows its key.
  bool value(std::uint64_t n) {
    n += after_key_ ? 0 : 1;
    after_key_ = false;
    return add(n);
  }

  std::uint64_t total_ = 0;
  bool after_key_ = false;
};

}  // namespace

Status value_limit(const Value& value, const Limits& limits) {
  const std::uint32_t max_depth = depth_limit(limits);
  std::uint64_t count = 1;
  // Each value is examined once; the elements of a list after it, last
  // first, each nested list's own elements before its earlier siblings. The
  // stack holds one frame per open list, not every pending element.
  struct Frame {
    const model::ValueList* list;
    std::size_t left;  // elements not yet examined: the first `left`
    std::uint32_t depth;
  };
  std::vector<Frame> stack;
  auto examine = [&](const Value& v, std::uint32_t depth) -> Status {
    if (depth >= max_depth) return std::unexpected(Error::limit("export property depth"));
    switch (v.index()) {
      case Value::kFloat:
        if (!std::isfinite(v.as_real())) {
          return std::unexpected(Error::invalid(0, "non-finite metadata value"));
        }
        break;
      case Value::kText:
        if (v.as_text().size() > limits.max_string_bytes) {
          return std::unexpected(Error::limit("export string"));
        }
        break;
      case Value::kList: {
        const auto& list = v.as_list();
        count = sat::add(count, list.size());
        if (count > limits.max_objects) return std::unexpected(Error::limit("export property objects"));
        stack.push_back({&list, list.size(), depth + 1});
        break;
      }
      default:
        break;  // null, boolean, integer and bytes need nothing
    }
    return {};
  };
  if (auto s = examine(value, 0); !s) return s;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.left == 0) {
      stack.pop_back();
      continue;
    }
    const Value& x = (*f.list)[--f.left];
    if (auto s = examine(x, f.depth); !s) return s;  // may push and move `f`
  }
  return {};
}

Status validate_limits(const model::Document& doc, const Limits& limits) {
  // Pass 1: every top-level entity is counted before any is examined.
  std::uint64_t objects = sat::add(doc.models.size(), doc.blocks.size());
  std::vector<const std::vector<Entity>*> containers;
  containers.reserve(doc.models.size() + doc.blocks.size());
  for (const auto& m : doc.models) containers.push_back(&m.entities);
  for (const auto& b : doc.blocks) containers.push_back(&b.entities);
  for (const auto* list : containers) {
    objects = sat::add(objects, list->size());
    if (objects > limits.max_objects) return std::unexpected(Error::limit("export objects"));
  }

  // Pass 2: last in, first out over all top-level entities in order, so the
  // last entity of the last block comes first and a group's children follow
  // it, last child first.
  const std::uint32_t max_depth = depth_limit(limits);
  std::uint64_t total_vertices = 0;
  std::vector<std::pair<const Entity*, std::uint32_t>> stack;
  for (auto c = containers.rbegin(); c != containers.rend(); ++c) {
    for (auto top = (*c)->rbegin(); top != (*c)->rend(); ++top) {
      stack.emplace_back(&*top, 0);
      while (!stack.empty()) {
        auto [e, depth] = stack.back();
        stack.pop_back();
        if (depth >= max_depth) return std::unexpected(Error::limit("export depth"));
        auto vertices = vertex_count(e->kind, limits);
        if (!vertices) return std::unexpected(std::move(vertices).error());
        if (const auto* g = e->kind.get_if<model::Group>()) {
          objects = sat::add(objects, g->children.size());
          if (objects > limits.max_objects) return std::unexpected(Error::limit("export objects"));
          for (const Entity& child : g->children) stack.emplace_back(&child, depth + 1);
        } else if (*vertices > limits.max_vertices) {
          return std::unexpected(Error::limit("export entity vertices"));
        }
        total_vertices = sat::add(sat::add(total_vertices, *vertices), e->attributes.size());
        if (total_vertices > limits.max_total_vertices) return std::unexpected(Error::limit("export total vertices"));
        if (auto s = props_limit(e->props, limits); !s) return s;
        for (const auto& a : e->attributes) {
          if (auto s = value_limit(a.value, limits); !s) return s;
        }
      }
    }
  }

  // Pass 3: the other property maps.
  if (auto s = props_limit(doc.props, limits); !s) return s;
  for (const auto& m : doc.models) {
    if (auto s = props_limit(m.props, limits); !s) return s;
  }
  for (const auto& b : doc.blocks) {
    if (auto s = props_limit(b.props, limits); !s) return s;
  }
  for (const auto& l : doc.layers) {
    if (auto s = props_limit(l.props, limits); !s) return s;
  }
  for (const auto& l : doc.linetypes) {
    if (auto s = props_limit(l.props, limits); !s) return s;
  }
  for (const auto& t : doc.text_styles) {
    if (auto s = props_limit(t.props, limits); !s) return s;
  }

  // Pass 4: the compact JSON size, counted down the byte budget. A cheap
  // count that bounds the size from above settles most documents; only when
  // that bound exceeds the budget is the size counted exactly (the shortest
  // digits of each double: most of the cost of the count).
  if (UpperBound bound; json::serialize(doc, bound) && bound.total() <= limits.max_decompressed_bytes) return {};
  Counter counter(limits.max_decompressed_bytes);
  if (!json::serialize(doc, counter)) {
    const Error* e = counter.error();
    return std::unexpected(Error::invalid(0, e != nullptr ? e->text() : "export byte limit"));
  }
  return {};
}

// ---- Counter ----

std::uint64_t Counter::string_length(std::string_view s) noexcept {
  std::uint64_t n = 2;
  for (unsigned char c : s) n += kEscapedLength[c];
  return n;
}

bool Counter::uint_value(std::uint64_t v) { return value(decimal_digits(v)); }

bool Counter::int_value(std::int64_t v) {
  if (v >= 0) return value(decimal_digits(static_cast<std::uint64_t>(v)));
  // The magnitude without negating the minimum value.
  return value(1 + decimal_digits(~static_cast<std::uint64_t>(v) + 1));
}

bool Counter::double_value(double d) {
  if (!exact_doubles_) return value(json::kMaxDoubleChars);
  if (!std::isfinite(d)) return value(4);
  return value(json::json_double_length(d));
}

Result<model::Document> document_from_json(std::string_view text, const Limits& limits) {
  VELMOX_TRY(check_input_size(text.size(), limits.max_input_bytes, "document JSON input bytes"));
  json::JsonTextReader reader(text, nesting::kJsonText);
  auto doc = json::JsonRead<model::Document>::read(json::TextSource{&reader});
  if (!doc) return std::unexpected(json::to_error(doc.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(json::to_error(end.error()));
  // A document that reads may still be too large or too deep for the rest of
  // the system; the export limit check's error is returned unchanged.
  VELMOX_TRY(validate_limits(*doc, limits));
  return std::move(*doc);
}

}  // namespace velmox_core::export_
