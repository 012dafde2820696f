// JsonTreeWriter: a JSON sink that builds a value tree (core/json/value.h)
// instead of text. The model's record writers (core/jsonform/writer.h) drive it
// through the same events as the text writer, so the tree agrees with the
// compact text on keys, tags, left-out members and nulls; object members
// take their place by key. This layer knows no model: `to_tree` calls the
// `serialize` overload that the caller has in view (include
// core/jsonform/writer.h for the model's records).
//
//   auto tree = to_tree(entity);   // Result<JsonValue>: an object for an entity
//
// Containers are kept on an explicit stack: any depth is written without
// recursion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/value.h"

namespace velmox_core::json {

class JsonTreeWriter {
 public:
  bool begin_object() { return open(JsonValue::object()); }
  bool end_object() { return close(JsonValue::Kind::Object); }
  bool begin_array() { return open(JsonValue::array()); }
  bool end_array() { return close(JsonValue::Kind::Array); }
  bool key(std::string_view k);

  bool null_value() { return place(JsonValue::null()); }
  bool bool_value(bool b) { return place(JsonValue::boolean(b)); }
  bool uint_value(std::uint64_t v) { return place(JsonValue::unsigned_int(v)); }
  /// Stored as unsigned when zero or positive.
  bool int_value(std::int64_t v) { return place(JsonValue::integer(v)); }
  /// A non-finite double becomes null.
  bool double_value(double d) { return place(JsonValue::floating(d)); }
  bool string_value(std::string_view s) { return place(JsonValue::string(std::string(s))); }

  /// The error that stopped the writer (events out of order), or nullptr.
  const Error* error() const { return error_ ? &*error_ : nullptr; }

  /// The finished root value; an error when the events did not make exactly
  /// one complete value.
  [[nodiscard]] Result<JsonValue> take();

 private:
  struct Open {
    JsonValue value;
    std::string key_in_parent;  // the member key this container goes under
    std::string pending_key;    // objects: the key reported for the next value
    bool has_pending_key = false;
  };

  bool fail(std::string_view what);
  bool open(JsonValue container);
  bool close(JsonValue::Kind kind);
  bool place(JsonValue v);

  std::vector<Open> stack_;
  std::optional<JsonValue> root_;
  std::optional<Error> error_;
};

/// The value tree of one record (an entity, a property map, a value, ...),
/// written by its `serialize` overload, found by argument-dependent lookup
/// where `to_tree` is instantiated.
template <class T>
[[nodiscard]] Result<JsonValue> to_tree(const T& value) {
  JsonTreeWriter w;
  if (!serialize(value, w)) {
    if (const Error* e = w.error()) return std::unexpected(*e);
    return std::unexpected(Error::invalid(0, "JSON value tree: the writer stopped"));
  }
  return w.take();
}

}  // namespace velmox_core::json
