/*
 * Implements the JsonValue operations that go beyond a plain variant access: integer and double
 * construction that normalizes kinds, destruction and move-assignment through an explicit stack,
 * and sorted-key member insertion and lookup. It also builds message descriptions and checks
 * structural equality. insert keeps an object's member vector sorted with one entry per key, which
 * find's binary search and operator=='s member-by-member walk rely on.
 */
#include "core/json/value.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/json/messages.h"

namespace velmox_core::json {
namespace {

bool is_container(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::Array || v.kind() == JsonValue::Kind::Object;
}

}  // namespace

JsonValue JsonValue::integer(std::int64_t i) {
  // Zero and positive values become Unsigned, so integer(5) equals unsigned_int(5) and Negative
  // holds only values below zero; integer(-3) stays Negative.
  if (i >= 0) return unsigned_int(static_cast<std::uint64_t>(i));
  return JsonValue(Variant(std::in_place_index<3>, i));
}

JsonValue JsonValue::floating(double d) {
  // NaN and both infinities become null, so a Float built here is always finite.
  if (!std::isfinite(d)) return null();
  return JsonValue(Variant(std::in_place_index<4>, d));
}

// Moves every nested container onto an explicit stack before it dies, so
// destroying a tree N levels deep takes constant call depth.
void JsonValue::drain() noexcept {
  // Only containers are collected; a scalar or string is destroyed with its parent without
  // recursion.
  std::vector<JsonValue> pending;
  auto take_children = [&pending](JsonValue& v) {
    if (auto* a = std::get_if<Array>(&v.v_)) {
      for (JsonValue& x : *a) {
        if (is_container(x)) pending.push_back(std::move(x));
      }
    } else if (auto* o = std::get_if<Object>(&v.v_)) {
      for (Member& m : *o) {
        if (is_container(m.second)) pending.push_back(std::move(m.second));
      }
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    // The value is moved to a local and popped before take_children pushes, so those pushes cannot
    // invalidate it.
    JsonValue cur = std::move(pending.back());
    pending.pop_back();
    take_children(cur);
    cur.v_ = std::monostate{};  // now flat: its destructor does not recurse
  }
}

JsonValue::~JsonValue() {
  // Scalars skip drain; a container first hands its nested containers to drain, so its own members
  // are destroyed flat.
  if (is_container(*this)) drain();
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    // The old contents are drained so that assigning over a deep tree also avoids recursion; the
    // self check keeps x = std::move(x) intact.
    if (is_container(*this)) drain();
    v_ = std::move(other.v_);
  }
  return *this;
}

JsonValue& JsonValue::insert(std::string key, JsonValue value) {
  // Requires an object; std::get throws std::bad_variant_access for any other kind.
  Object& o = std::get<7>(v_);
  // std::string compares with char_traits<char>: ascending unsigned bytes.
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  // With members {"a","c"}, inserting "b" stops at "c" and goes before it, giving {"a","b","c"};
  // inserting "c" again replaces its value and the size stays 2.
  if (it != o.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return o.insert(it, Member{std::move(key), std::move(value)})->second;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const Object& o = std::get<7>(v_);
  // Compares through string_view so no std::string is built, in the same byte order insert uses.
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it != o.end() && it->first == key) return &it->second;
  return nullptr;
}

std::string JsonValue::describe() const {
  switch (kind()) {
    case Kind::Null: return std::string(msg::kFoundNull);
    case Kind::Bool: return msg::found_bool(as_bool());
    case Kind::Unsigned: return msg::found_unsigned(as_unsigned());
    case Kind::Negative: return msg::found_signed(as_negative());
    case Kind::Float: return msg::found_float(as_float());
    case Kind::String: return msg::found_string(as_string());
    case Kind::Array: return std::string(msg::kFoundSequence);
    case Kind::Object: return std::string(msg::kFoundMap);
  }
  // Unreachable while the variant index maps onto the eight kinds.
  return {};
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Holds node pairs still to compare; the first mismatch returns at once.
  std::vector<std::pair<const JsonValue*, const JsonValue*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case JsonValue::Kind::Null: break;
      case JsonValue::Kind::Bool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case JsonValue::Kind::Unsigned:
        if (x->as_unsigned() != y->as_unsigned()) return false;
        break;
      case JsonValue::Kind::Negative:
        if (x->as_negative() != y->as_negative()) return false;
        break;
      case JsonValue::Kind::Float:
        // Bitwise comparison makes 0.0 and -0.0 unequal.
        if (std::bit_cast<std::uint64_t>(x->as_float()) != std::bit_cast<std::uint64_t>(y->as_float())) return false;
        break;
      case JsonValue::Kind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case JsonValue::Kind::Array: {
        const auto& xa = x->as_array();
        const auto& ya = y->as_array();
        if (xa.size() != ya.size()) return false;
        for (std::size_t i = 0; i < xa.size(); ++i) stack.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case JsonValue::Kind::Object: {
        const auto& xo = x->as_object();
        const auto& yo = y->as_object();
        if (xo.size() != yo.size()) return false;
        for (std::size_t i = 0; i < xo.size(); ++i) {
          // The comparison by position works because both objects are sorted with unique keys, so
          // equal key sets line up index by index.
          if (xo[i].first != yo[i].first) return false;
          stack.emplace_back(&xo[i].second, &yo[i].second);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace velmox_core::json
