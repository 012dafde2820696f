// Equality of the recursive parts of the model: property values nest through
// lists and entities through groups, to any depth, so both are compared with
// explicit stacks instead of recursion.
#include <algorithm>
#include <utility>
#include <vector>

#include "core/model.h"

namespace velmox_core::model {
namespace {

// Compares two values; nested lists are pushed instead of recursed into.
bool values_equal(const Value& a, const Value& b) {
  std::vector<std::pair<const ValueList*, const ValueList*>> pending;
  auto flat_equal = [&](const Value& x, const Value& y) -> bool {
    if (x.index() != y.index()) return false;
    switch (x.index()) {
      case Value::kNull: return true;
      case Value::kBool: return x.as_bool() == y.as_bool();
      case Value::kInt: return x.as_int() == y.as_int();
      case Value::kFloat: return x.as_real() == y.as_real();
      case Value::kText: return x.as_text() == y.as_text();
      case Value::kBytes: return x.as_bytes() == y.as_bytes();
      case Value::kList: {
        const auto& lx = x.as_list();
        const auto& ly = y.as_list();
        if (lx.size() != ly.size()) return false;
        pending.emplace_back(&lx, &ly);
        return true;
      }
    }
    return false;
  };
  if (!flat_equal(a, b)) return false;
  while (!pending.empty()) {
    auto [lx, ly] = pending.back();
    pending.pop_back();
    for (std::size_t i = 0; i < lx->size(); ++i) {
      if (!flat_equal((*lx)[i], (*ly)[i])) return false;
    }
  }
  return true;
}

const Group* group_of(const EntityKind& k) { return k.get_if<Group>(); }

// Everything of a group but its children's contents.
bool group_head_equal(const Group& a, const Group& b) {
  return a.group_kind == b.group_kind && a.name == b.name && a.origin == b.origin &&
         a.children.size() == b.children.size();
}

// A kind compared without descending into group children.
bool kind_shallow_equal(const EntityKind& a, const EntityKind& b) {
  if (a.index() != b.index()) return false;
  if (const Group* ga = group_of(a)) return group_head_equal(*ga, *group_of(b));
  return a.visit([&](const auto& x) -> bool {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, Group>) {
      return false;  // handled above
    } else {
      return x == b.get<T>();
    }
  });
}

bool entity_shallow_equal(const Entity& a, const Entity& b) {
  return a.id == b.id && a.layer == b.layer && a.color == b.color && a.linetype == b.linetype &&
         a.lineweight == b.lineweight && a.visible == b.visible && kind_shallow_equal(a.kind, b.kind) &&
         a.attributes == b.attributes && a.props == b.props && a.raw == b.raw;
}

// Compares two lists of entities and, through a stack, all group children below.
bool entity_lists_equal(const std::vector<Entity>& a, const std::vector<Entity>& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::pair<const std::vector<Entity>*, const std::vector<Entity>*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [la, lb] = pending.back();
    pending.pop_back();
    for (std::size_t i = 0; i < la->size(); ++i) {
      const Entity& x = (*la)[i];
      const Entity& y = (*lb)[i];
      if (!entity_shallow_equal(x, y)) return false;
      if (const Group* gx = group_of(x.kind); gx && !gx->children.empty()) {
        pending.emplace_back(&gx->children, &group_of(y.kind)->children);
      }
    }
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) { return values_equal(a, b); }

bool operator==(const PropertyMap& a, const PropertyMap& b) { return std::ranges::equal(a.entries(), b.entries()); }

bool operator==(const Group& a, const Group& b) {
  return group_head_equal(a, b) && entity_lists_equal(a.children, b.children);
}

bool operator==(const EntityKind& a, const EntityKind& b) {
  if (!kind_shallow_equal(a, b)) return false;
  if (const Group* ga = group_of(a)) return entity_lists_equal(ga->children, group_of(b)->children);
  return true;
}

bool operator==(const Entity& a, const Entity& b) {
  if (!entity_shallow_equal(a, b)) return false;
  if (const Group* ga = group_of(a.kind)) return entity_lists_equal(ga->children, group_of(b.kind)->children);
  return true;
}

}  // namespace velmox_core::model
