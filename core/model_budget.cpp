#include "core/model_budget.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/saturating.h"

namespace velmox_core {

namespace {

// The box a text, list or byte string value is held in, or an integer
// beyond what a value holds in place.
std::uint64_t value_box(const model::Value& v) {
  switch (v.index()) {
    case model::Value::kInt: return v.is_boxed_int() ? sizeof(std::int64_t) : 0;
    case model::Value::kText: return v.is_inline_text() ? 0 : sizeof(std::string);
    case model::Value::kList: return sizeof(model::ValueList);
    case model::Value::kBytes: return sizeof(model::Bytes);
    default: return 0;
  }
}

// What a value holds beyond its own 8 bytes, apart from the characters and
// bytes of texts and byte strings: its box and, for a list, the items and
// boxes of every nested level, without recursion.
std::uint64_t value_heap(const model::Value& value) {
  std::uint64_t n = value_box(value);
  if (value.index() != model::Value::kList) return n;
  // The top level is counted before the stack, which stays empty (and
  // unallocated) for a flat list, as most are.
  const model::ValueList& top = value.as_list();
  n += top.size() * sizeof(model::Value);
  std::vector<const model::ValueList*> todo;
  for (const model::Value& v : top) {
    n += value_box(v);
    if (v.index() == model::Value::kList) todo.push_back(&v.as_list());
  }
  while (!todo.empty()) {
    const model::ValueList* list = todo.back();
    todo.pop_back();
    n += list->size() * sizeof(model::Value);
    for (const model::Value& v : *list) {
      n += value_box(v);
      if (v.index() == model::Value::kList) todo.push_back(&v.as_list());
    }
  }
  return n;
}

template <class K>
constexpr std::uint64_t boxed_size() {
  return model::detail::Stored<K>::boxed ? sizeof(K) : 0;
}

std::uint64_t kind_cost(const model::EntityKind& kind) {
  return kind.visit([](const auto& k) -> std::uint64_t {
    using K = std::decay_t<decltype(k)>;
    std::uint64_t c = boxed_size<K>();
    if constexpr (std::is_same_v<K, model::Polyline>) {
      c += k.vertices.held_bytes();
    } else if constexpr (std::is_same_v<K, model::Spline>) {
      c += (k.knots.size() + k.weights.size()) * sizeof(double) +
           (k.control_points.size() + k.fit_points.size()) * sizeof(model::Point3);
    } else if constexpr (std::is_same_v<K, model::Hatch>) {
      for (const auto& loop : k.loops) {
        c += sizeof(loop);
        for (const auto& edge : loop.edges) {
          c += sizeof(edge);
          if (const auto* pl = std::get_if<model::PolylineEdge>(&edge.v)) {
            c += pl->vertices.held_bytes();
          } else if (const auto* s = std::get_if<model::SplineEdge>(&edge.v)) {
            c += (s->knots.size() + s->weights.size()) * sizeof(double) +
                 s->control_points.size() * sizeof(model::Point3);
          }
        }
      }
    } else if constexpr (std::is_same_v<K, model::Dimension> || std::is_same_v<K, model::Face>) {
      c += k.points.size() * sizeof(model::Point3);
    } else if constexpr (std::is_same_v<K, model::Polygon>) {
      c += k.exterior.size() * sizeof(model::Point3);
      for (const auto& ring : k.interiors) c += sizeof(ring) + ring.size() * sizeof(model::Point3);
    } else if constexpr (std::is_same_v<K, model::Leader>) {
      c += k.vertices.size() * sizeof(model::Point3);
    } else if constexpr (std::is_same_v<K, model::Mesh>) {
      c += k.vertices.size() * sizeof(model::Point3);
      for (const auto& f : k.faces) c += sizeof(f) + f.size() * sizeof(std::uint32_t);
    }
    return c;
  });
}

}  // namespace

ModelBudget::ModelBudget(std::uint64_t input_size, std::uint64_t times) noexcept
    : input_size_(input_size), limit_(std::max(kFloor, sat::mul(input_size, times))) {}

Status ModelBudget::spent_error() const {
  return std::unexpected(Error::limit("more objects than " + std::to_string(input_size_) + " bytes of input can hold"));
}

void ModelBudget::release(std::uint64_t bytes) noexcept { spent_ = bytes < spent_ ? spent_ - bytes : 0; }

Status check_inflation(std::string_view what, std::uint64_t packed, std::uint64_t unpacked, std::uint64_t max_ratio) {
  constexpr std::uint64_t kAlwaysAllowed = 64 * 1024;
  if (unpacked <= kAlwaysAllowed || unpacked <= sat::mul(packed, max_ratio)) return {};
  return std::unexpected(Error::limit(std::string(what) + " inflates " + std::to_string(packed) + " bytes to " +
                                      std::to_string(unpacked) + ", more than " + std::to_string(max_ratio) +
                                      " times"));
}

std::uint64_t property_cost(const model::PropertyMap& props) {
  std::uint64_t c = 0;
  for (const auto& entry : props) c += entry_cost(entry);
  return c;
}

std::uint64_t entry_cost(const model::PropertyMap::Entry& entry) {
  // A key longer than what a key holds in place owns a heap block: it is
  // charged, as readers make up long keys that are not input bytes.
  return sizeof(model::PropertyMap::Entry) + entry.first.heap_bytes() + value_heap(entry.second);
}

std::uint64_t entity_cost(const model::Entity& entity) { return entity_cost(entity, property_cost(entity.props)); }

std::uint64_t entity_cost(const model::Entity& entity, std::uint64_t props_cost) {
  std::uint64_t c = sizeof(model::Entity) + kind_cost(entity.kind) + props_cost;
  // A linetype name is shared by the entities that carry it; each is still
  // charged the string it once held of its own, which keeps the limits
  // where they were.
  if (entity.linetype) c += sizeof(std::string);
  if (!entity.attributes.empty()) c += sizeof(std::vector<model::Attribute>);
  for (const model::Attribute& a : entity.attributes) c += sizeof(model::Attribute) + property_cost(a.props);
  return c;
}

}  // namespace velmox_core
