#include "gml/export/preserve.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/json/tree_writer.h"
#include "core/jsonform/entities.h"
#include "core/jsonform/writer.h"

namespace velmox_gml::export_ {
namespace {

namespace m = velmox_core::model;
using velmox_core::Error;

// Containers open at once in a plain entity: the entity, "kind", a point
// (3), each group level three more, each property list one more. Far below
// what the readers of the value tree refuse (32 group levels), so that no
// plain entity comes near their bounds.
constexpr std::uint32_t kPlainNesting = 48;

// A JSON sink that writes nothing and notes what the value tree would not
// give back: a non-finite double (the tree holds null) or nesting past
// kPlainNesting. The record writers drive it exactly as they drive the tree
// writer, so it sees every double and every container the tree would hold.
class PlainSink {
 public:
  bool begin_object() { return open(); }
  bool end_object() { return close(); }
  bool begin_array() { return open(); }
  bool end_array() { return close(); }
  bool key(std::string_view) { return true; }
  bool null_value() { return true; }
  bool bool_value(bool) { return true; }
  bool uint_value(std::uint64_t) { return true; }
  bool int_value(std::int64_t) { return true; }
  bool double_value(double d) { return std::isfinite(d); }
  bool string_value(std::string_view) { return true; }

 private:
  bool open() { return ++depth_ <= kPlainNesting; }
  bool close() {
    --depth_;
    return true;
  }

  std::uint32_t depth_ = 0;
};

// A property value without a byte string at any depth (bytes are written as
// an array of numbers and read back as a list).
bool plain_value(const m::Value& root) {
  if (root.if_bytes() != nullptr) return false;
  const m::ValueList* top = root.if_list();
  if (top == nullptr) return true;
  std::vector<const m::ValueList*> pending{top};
  while (!pending.empty()) {
    const m::ValueList* list = pending.back();
    pending.pop_back();
    for (const m::Value& v : *list) {
      if (v.if_bytes() != nullptr) return false;
      if (const m::ValueList* inner = v.if_list()) pending.push_back(inner);
    }
  }
  return true;
}

// Keys in strictly ascending byte order (as the value tree keeps an
// object's members) and plain values.
bool plain_props(const m::PropertyMap& props) {
  std::string_view last;
  bool first = true;
  for (const auto& [key, value] : props) {
    const std::string_view k = key;
    if (!first && !(last < k)) return false;
    first = false;
    last = k;
    if (!plain_value(value)) return false;
  }
  return true;
}

// A name the readers know: the writer writes an empty text for any other.
template <class E>
bool named(E e) {
  return !m::name_of(e).empty();
}

bool plain_attribute(const m::Attribute& a) {
  if (!plain_value(a.value) || !plain_props(a.props)) return false;
  return !a.display || (named(a.display->halign) && named(a.display->valign));
}

// The parts of one entity that the sink cannot see: property values, names.
bool plain_entity_parts(const m::Entity& e) {
  if (!plain_props(e.props)) return false;
  for (const m::Attribute& a : e.attributes) {
    if (!plain_attribute(a)) return false;
  }
  if (const auto* t = e.kind.get_if<m::Text>()) return named(t->halign) && named(t->valign);
  if (const auto* t = e.kind.get_if<m::MText>()) return named(t->attachment);
  if (const auto* d = e.kind.get_if<m::Dimension>()) return named(d->dimension_type);
  if (const auto* g = e.kind.get_if<m::Group>()) return named(g->group_kind);
  return true;
}

}  // namespace

bool plainly_preserved(const m::Entity& entity) {
  PlainSink sink;
  if (!velmox_core::json::serialize(entity, sink)) return false;
  // The entity and every entity of its groups; the sink bounded the depth.
  std::vector<const m::Entity*> pending{&entity};
  while (!pending.empty()) {
    const m::Entity* e = pending.back();
    pending.pop_back();
    if (!plain_entity_parts(*e)) return false;
    if (const auto* g = e->kind.get_if<m::Group>()) {
      for (const m::Entity& child : g->children) pending.push_back(&child);
    }
  }
  return true;
}

velmox_core::Status preserved_by_round_trip(const m::Entity& entity) {
  auto tree = velmox_core::json::to_tree(entity);
  if (!tree) return std::unexpected(Error::invalid(0, tree.error().text()));
  auto back = velmox_core::json::read_as<m::Entity>(velmox_core::json::TreeSource{&*tree});
  if (!back || !(*back == entity)) {
    return std::unexpected(Error::invalid(0, "entity cannot be preserved as JSON metadata"));
  }
  return {};
}

velmox_core::Status preserved(const m::Entity& entity) {
  if (plainly_preserved(entity)) return {};
  return preserved_by_round_trip(entity);
}

}  // namespace velmox_gml::export_
