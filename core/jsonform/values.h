// Readers of property values and property maps of the document form.
//
// A property value carries no tag: its kind follows from the JSON value,
// tried in the declared order null, boolean, integer, float, text, list,
// bytes. So 5 is an integer, 9223372036854775808 and 5.0 are floats, every
// array is a list (never bytes) and an object anywhere fails the whole value
// with "data did not match any variant of untagged enum Value".
//
// A property map is an object only; a repeated key keeps its last value:
//   {"b":1,"a":2,"b":3}  ->  a = 2, b = 3
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/model.h"
#include "core/name_cache.h"

namespace velmox_core::json {

/// A field held out of line, read as the plain type it stands for and
/// assigned: `Boxed<T>` as an optional T (null giving none), `ThinList<T>`
/// as a list of T.
template <class Held, class Plain>
struct JsonReadAs {
  template <JsonSource Src>
  static JsonResult<Held> read(Src src) {
    auto v = read_as<Plain>(src);
    if (!v) return std::unexpected(std::move(v).error());
    Held out;
    out = std::move(*v);
    return out;
  }
};
template <class T>
struct JsonRead<model::Boxed<T>> : JsonReadAs<model::Boxed<T>, std::optional<T>> {};
template <class T>
struct JsonRead<model::ThinList<T>> : JsonReadAs<model::ThinList<T>, std::vector<T>> {};

/// The shared name of `text`: inside a `SharedNameScope` the one made for an
/// equal text before, else a name of its own.
model::SharedName shared_name_of(std::string_view text);

/// While one lives, equal names read on this thread share one block (the
/// layers of a document's entities). Scopes nest; the innermost is used.
class SharedNameScope {
 public:
  SharedNameScope();
  ~SharedNameScope();
  SharedNameScope(const SharedNameScope&) = delete;
  SharedNameScope& operator=(const SharedNameScope&) = delete;

 private:
  NameCache names_;
  SharedNameScope* outer_;
  friend model::SharedName shared_name_of(std::string_view text);
};

/// A shared name, read as an optional text (null giving none).
template <>
struct JsonRead<model::SharedName> {
  template <JsonSource Src>
  static JsonResult<model::SharedName> read(Src src) {
    auto v = read_as<std::optional<std::string>>(src);
    if (!v) return std::unexpected(std::move(v).error());
    if (!*v) return model::SharedName();
    return shared_name_of(**v);
  }
};

template <>
struct JsonRead<model::Value> {
  static JsonResult<model::Value> read(TextSource src);
  static JsonResult<model::Value> read(BufferedSource src);
  static JsonResult<model::Value> read(TreeSource src);
};

/// "a map": text keys to property values.
template <>
struct JsonRead<model::PropertyMap> {
  static JsonResult<model::PropertyMap> read(TextSource src);
  static JsonResult<model::PropertyMap> read(BufferedSource src);
  static JsonResult<model::PropertyMap> read(TreeSource src);
};

}  // namespace velmox_core::json
