// Reading one value of the document form from each of the three inputs:
// JSON text (with its position), buffered content held from that text (as
// for the entities inside a group), and a value tree built from that text
// (as the CityGML export's read-back sees it).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/buffered.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace velmox_core::json::testing {

/// A value tree with the content of a held value (tests hold no repeated
/// keys when they use it). Recursive: test input is shallow.
inline JsonValue tree_of(const BufferedContent& v) {
  using K = BufferedContent::Kind;
  switch (v.kind()) {
    case K::Null: return JsonValue::null();
    case K::Bool: return JsonValue::boolean(v.bool_value());
    case K::Unsigned: return JsonValue::unsigned_int(v.unsigned_value());
    case K::Negative: return JsonValue::integer(v.negative_value());
    case K::Float: return JsonValue::floating(v.float_value());
    case K::Text: return JsonValue::string(std::string(v.text_value()));
    case K::Sequence: {
      JsonValue::Array items;
      for (const auto& item : v.items()) items.push_back(tree_of(item));
      return JsonValue::array(std::move(items));
    }
    case K::Map: {
      JsonValue obj = JsonValue::object();
      for (const auto& m : v.members()) obj.insert(std::string(m.key.text_value()), tree_of(m.value));
      return obj;
    }
  }
  return JsonValue::null();
}

inline BufferedContent held_of(std::string_view text) {
  JsonTextReader r(text);
  auto held = BufferedContent::read(r);
  EXPECT_TRUE(held) << "test input does not parse: " << text;
  return held ? std::move(*held) : BufferedContent::null();
}

/// Each reader's result: the value, or the error's display text.
template <class T>
JsonResult<T> from_text(std::string_view text) {
  return read_text<T>(text);
}
template <class T>
JsonResult<T> from_held(std::string_view text) {
  BufferedContent held = held_of(text);
  return read_as<T>(BufferedSource{&held});
}
template <class T>
JsonResult<T> from_tree(std::string_view text) {
  const JsonValue tree = tree_of(held_of(text));
  return read_as<T>(TreeSource{&tree});
}

/// The display text of a failed read, or "ok".
template <class T>
std::string outcome(const JsonResult<T>& r) {
  return r ? std::string("ok") : r.error().display();
}

/// One input and what each road makes of it: "ok", or the error's display
/// text (text errors carry their position; the others none). `S` is
/// std::string_view for constant tables.
template <class S = std::string>
struct RoadRow {
  S input;
  S text;
  S held;
  S tree;
};

/// Reads each row's input as a `T` on the three roads.
template <class T, class Rows>
void check_roads(const Rows& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(outcome(from_text<T>(row.input)), row.text);
    EXPECT_EQ(outcome(from_held<T>(row.input)), row.held);
    EXPECT_EQ(outcome(from_tree<T>(row.input)), row.tree);
  }
}

}  // namespace velmox_core::json::testing
