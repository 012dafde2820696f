// The record reading rules over the three inputs of the JSON readers:
// JSON text (`TextSource`), buffered content (`BufferedSource`) and the value
// tree (`TreeSource`). One reader per model type is written once, as a
// template over the source, and serves all three roads:
//
//   // Raw: type_code (u32, required), bytes (list of u8, required).
//   constexpr Field kRawFields[] = {{"type_code"}, {"bytes"}};
//   constexpr RecordShape kRaw{"struct Raw", kRawFields};
//
//   template <class Src>
//   JsonResult<model::Raw> read_raw(Src src) {
//     model::Raw raw;
//     auto st = read_record(src, kRaw, [&](std::size_t field, Src value) -> JsonStatus {
//       if (field == 0) return read_into(value, raw.type_code);
//       return read_into(value, raw.bytes);
//     });
//     if (!st) return std::unexpected(std::move(st).error());
//     return raw;
//   }
//
// `read_record` accepts the object form ({"type_code":1,"bytes":[2]}: keys
// in any order, unknown keys skipped, a repeated known key "duplicate field",
// an absent required key "missing field") and the array form ([1,[2]]: the
// fields in declared order; a short array "invalid length"; extra elements
// "trailing characters" from text, "invalid length {n}, expected {N} elements
// in sequence" from buffered content, "invalid length {n}, expected fewer
// elements in array" from a tree). The callback is called once per field
// present, with a source positioned on that field's value, and must read
// that value whole. Optional fields start as none and defaulted fields as
// their default in the record being built; the callback only overwrites.
//
// Reading a value from text:
//   JsonTextReader r(R"({"type_code":1,"bytes":[]})");
//   auto raw = read_raw(TextSource{&r});          // then r.finish()
// from buffered content (reading consumes the held value):
//   auto held = BufferedContent::read(r);
//   auto raw = read_raw(BufferedSource{&*held});
// from a value tree:
//   auto raw = read_raw(TreeSource{&tree});
//
// Errors. Text errors carry positions; content errors get the position of
// the text reader when the innermost text-level record, list, scalar or name
// reader returns (after it sought its closing bracket). Errors from buffered
// content and trees have no position; read through text they receive one
// from the enclosing text-level reader.
//
// Lower-level text access for unions that a record cannot describe (tags,
// buffered members): `in_container`, the element and key seekers of
// `JsonTextReader`, and `BufferedContent::read`.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/buffered.h"
#include "core/json/messages.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace velmox_core::json {

// ---- sources ----

/// The value at a text reader's position.
struct TextSource {
  JsonTextReader* reader;
};
/// A held value; reading it may move its texts and nested values out.
struct BufferedSource {
  BufferedContent* value;
};
/// A node of a value tree (read only).
struct TreeSource {
  const JsonValue* value;
};

template <class S>
concept JsonSource = std::same_as<S, TextSource> || std::same_as<S, BufferedSource> || std::same_as<S, TreeSource>;

// ---- record shapes ----

enum class Presence : std::uint8_t {
  Required,   ///< absent from the object form: "missing field"
  Optional,   ///< absent: none; its array-form element must be present (null for none)
  Defaulted,  ///< absent, or left off the end of the array form: its default
};
/// The short name the field tables use for an optional field.
inline constexpr Presence kOpt = Presence::Optional;

struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
};

/// A record type as the readers see it: its expected text and its fields in
/// declared order (the array-form order). At most 64 fields.
constexpr std::uint64_t required_bits(std::span<const Field> fields) noexcept {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].presence == Presence::Required) bits |= std::uint64_t{1} << i;
  }
  return bits;
}

struct RecordShape {
  std::string_view expected;  ///< "struct Raw"; "{expected} with {N} elements" for a short array
  std::span<const Field> fields;
  std::uint64_t required = required_bits(fields);  ///< one bit per required field

  /// The field index of a key (exact bytes), or none for an unknown key.
  std::optional<std::size_t> match(std::string_view key) const noexcept {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == key) return i;
    }
    return std::nullopt;
  }
  /// The same, trying field `next` first: keys come mostly in declared
  /// order, so the field after the last one met is the likely one.
  std::optional<std::size_t> match(std::string_view key, std::size_t next) const noexcept {
    if (next < fields.size() && fields[next].key == key) return next;
    return match(key);
  }
};

namespace detail {
inline JsonReadError content_error(std::string message) { return JsonReadError::content(std::move(message)); }
inline JsonReadError short_array(const RecordShape& shape, std::size_t present) {
  return content_error(msg::invalid_length(present, msg::with_elements(shape.expected, shape.fields.size())));
}
inline JsonStatus missing_required(const RecordShape& shape, std::uint64_t seen) {
  if ((seen & shape.required) == shape.required) return {};
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (shape.fields[i].presence == Presence::Required && (seen & (std::uint64_t{1} << i)) == 0) {
      return std::unexpected(content_error(msg::missing_field(shape.fields[i].key)));
    }
  }
  return {};
}
}  // namespace detail

// ---- the text road: containers ----

/// Reads the array (`array` true) or object whose opening bracket is the
/// reader's next byte: spends a unit of the budget, takes the bracket in,
/// runs `body`, gives the unit back and seeks the closing bracket, also after
/// an error, which then receives the position reached if it has none.
template <class Body>
[[nodiscard]] JsonStatus in_container(JsonTextReader& r, bool array, Body&& body) {
  if (auto s = r.enter(); !s) return s;
  r.take();
  JsonStatus st = body();
  r.leave();
  JsonStatus end = array ? r.end_array() : r.end_object();
  if (!st) return std::unexpected(r.placed(std::move(st).error()));
  return end;
}

/// Calls `f(key)` for each key of the object being read (its opening bracket
/// taken in), with the reader after the key, before its colon; the first
/// error ends it. The key's view may lie in the scratch buffer.
template <class F>
[[nodiscard]] JsonStatus each_key(JsonTextReader& r, F&& f) {
  for (bool first = true;; first = false) {
    auto has = r.next_key(first);
    if (!has) return std::unexpected(std::move(has).error());
    if (!*has) return {};
    auto key = r.read_string();
    if (!key) return std::unexpected(std::move(key).error());
    if (auto s = f(*key); !s) return s;
  }
}

// ---- records ----

template <class F>
[[nodiscard]] JsonStatus read_record(TextSource src, const RecordShape& shape, F&& field) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c == '[') {
    return in_container(r, true, [&]() -> JsonStatus {
      for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        auto has = r.next_element(i == 0);
        if (!has) return std::unexpected(std::move(has).error());
        if (!*has) {
          if (shape.fields[i].presence == Presence::Defaulted) continue;
          return std::unexpected(detail::short_array(shape, i));
        }
        if (auto s = field(i, src); !s) return s;
      }
      return {};
    });
  }
  if (c == '{') {
    return in_container(r, false, [&]() -> JsonStatus {
      std::uint64_t seen = 0;
      std::size_t next = 0;
      auto st = each_key(r, [&](std::string_view key) -> JsonStatus {
        const auto idx = shape.match(key, next);
        if (idx) next = *idx + 1;
        if (!idx) {
          if (auto s = r.colon(); !s) return s;
          return r.skip_value();
        }
        const std::uint64_t bit = std::uint64_t{1} << *idx;
        if (seen & bit) return std::unexpected(detail::content_error(msg::duplicate_field(shape.fields[*idx].key)));
        seen |= bit;
        if (auto s = r.colon(); !s) return s;
        return field(*idx, src);
      });
      if (!st) return st;
      return detail::missing_required(shape, seen);
    });
  }
  return std::unexpected(r.invalid_type_here(shape.expected));
}

template <class F>
[[nodiscard]] JsonStatus read_record(BufferedSource src, const RecordShape& shape, F&& field) {
  BufferedContent& v = *src.value;
  if (v.kind() == BufferedContent::Kind::Sequence) {
    auto items = v.items();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (taken == items.size()) {
        if (shape.fields[i].presence == Presence::Defaulted) continue;
        return std::unexpected(detail::short_array(shape, items.size()));
      }
      if (auto s = field(i, BufferedSource{&items[taken++]}); !s) return s;
    }
    if (taken < items.size()) {
      return std::unexpected(detail::content_error(msg::invalid_length(items.size(), msg::elements_in_sequence(taken))));
    }
    return {};
  }
  if (v.kind() == BufferedContent::Kind::Map) {
    std::uint64_t seen = 0;
    std::size_t next = 0;
    for (auto& m : v.members()) {
      const auto idx = shape.match(m.key.text_value(), next);
      if (!idx) continue;
      next = *idx + 1;
      const std::uint64_t bit = std::uint64_t{1} << *idx;
      if (seen & bit) return std::unexpected(detail::content_error(msg::duplicate_field(shape.fields[*idx].key)));
      seen |= bit;
      if (auto s = field(*idx, BufferedSource{&m.value}); !s) return s;
    }
    return detail::missing_required(shape, seen);
  }
  return std::unexpected(detail::content_error(msg::invalid_type(v.describe(), shape.expected)));
}

template <class F>
[[nodiscard]] JsonStatus read_record(TreeSource src, const RecordShape& shape, F&& field) {
  const JsonValue& v = *src.value;
  if (v.kind() == JsonValue::Kind::Array) {
    const auto& items = v.as_array();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (taken == items.size()) {
        if (shape.fields[i].presence == Presence::Defaulted) continue;
        return std::unexpected(detail::short_array(shape, items.size()));
      }
      if (auto s = field(i, TreeSource{&items[taken++]}); !s) return s;
    }
    if (taken < items.size()) {
      return std::unexpected(detail::content_error(msg::invalid_length(items.size(), msg::kFewerElementsInArray)));
    }
    return {};
  }
  if (v.kind() == JsonValue::Kind::Object) {
    // Members in ascending key order; a tree holds each key once.
    std::uint64_t seen = 0;
    for (const auto& m : v.as_object()) {
      const auto idx = shape.match(m.first);
      if (!idx) continue;
      seen |= std::uint64_t{1} << *idx;
      if (auto s = field(*idx, TreeSource{&m.second}); !s) return s;
    }
    return detail::missing_required(shape, seen);
  }
  return std::unexpected(detail::content_error(msg::invalid_type(v.describe(), shape.expected)));
}

// ---- scalars ----

/// Any number, integers converted to the nearest double; else expected "f64".
[[nodiscard]] JsonResult<double> read_f64(TextSource src);
[[nodiscard]] JsonResult<double> read_f64(BufferedSource src);
[[nodiscard]] JsonResult<double> read_f64(TreeSource src);
/// An unsigned integer not above `max`: larger ones and negative ones are an
/// invalid value, floats an invalid type; `expected` is "u8", "u32" or "u64".
[[nodiscard]] JsonResult<std::uint64_t> read_unsigned(TextSource src, std::uint64_t max, std::string_view expected);
[[nodiscard]] JsonResult<std::uint64_t> read_unsigned(BufferedSource src, std::uint64_t max, std::string_view expected);
[[nodiscard]] JsonResult<std::uint64_t> read_unsigned(TreeSource src, std::uint64_t max, std::string_view expected);
/// true or false; else expected "a boolean".
[[nodiscard]] JsonResult<bool> read_bool(TextSource src);
[[nodiscard]] JsonResult<bool> read_bool(BufferedSource src);
[[nodiscard]] JsonResult<bool> read_bool(TreeSource src);
/// A string, escapes decoded; else expected "a string".
[[nodiscard]] JsonResult<std::string> read_string(TextSource src);
[[nodiscard]] JsonResult<std::string> read_string(BufferedSource src);
[[nodiscard]] JsonResult<std::string> read_string(TreeSource src);

/// A name of a closed list (a unit enumeration): a string holding the name,
/// or an object with the name as its one key and null as its value (from
/// buffered content an empty map as well). Gives the name's index.
/// Where the text form reports a value other than null in the object form.
enum class UnitValueError : std::uint8_t {
  AtValue,      ///< where the value ends, as derived enumerations do
  AfterObject,  ///< once the object's closing brace is taken, as the document's
                ///< own name types (format, length unit, model kind) do
};
[[nodiscard]] JsonResult<std::size_t> read_name(TextSource src, std::span<const std::string_view> names,
                                                UnitValueError where = UnitValueError::AtValue);
[[nodiscard]] JsonResult<std::size_t> read_name(BufferedSource src, std::span<const std::string_view> names,
                                                UnitValueError where = UnitValueError::AtValue);
[[nodiscard]] JsonResult<std::size_t> read_name(TreeSource src, std::span<const std::string_view> names,
                                                UnitValueError where = UnitValueError::AtValue);

// ---- optional values ----

/// Whether the value is null; from text a null is taken in (a broken literal
/// is "expected ident"). Anything else is left for the inner reader.
[[nodiscard]] JsonResult<bool> take_null(TextSource src);
inline JsonResult<bool> take_null(BufferedSource src) { return src.value->is_null(); }
inline JsonResult<bool> take_null(TreeSource src) { return src.value->is_null(); }

/// Reads null as none and anything else with `inner(src)`.
template <JsonSource Src, class Inner>
[[nodiscard]] auto read_optional(Src src, Inner&& inner)
    -> JsonResult<std::optional<typename std::invoke_result_t<Inner, Src>::value_type>> {
  using T = typename std::invoke_result_t<Inner, Src>::value_type;
  auto is_null = take_null(src);
  if (!is_null) return std::unexpected(std::move(is_null).error());
  if (*is_null) return std::optional<T>{};
  auto v = inner(src);
  if (!v) return std::unexpected(std::move(v).error());
  return std::optional<T>{std::move(*v)};
}

// ---- lists ----

/// The number of elements to reserve for a held list: the held count, but
/// never more than 1 MiB worth of elements.
template <class T>
std::size_t cautious_reserve(std::size_t held) {
  constexpr std::size_t kMax = (std::size_t{1} << 20) / (sizeof(T) == 0 ? 1 : sizeof(T));
  return held < kMax ? held : kMax;
}

/// Reads an array, calling `element(src)` for each element in order; anything
/// but an array is "invalid type: {found}, expected a sequence". From text the
/// array spends a unit of the budget.
template <class F>
[[nodiscard]] JsonStatus read_sequence(TextSource src, F&& element) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c != '[') return std::unexpected(r.invalid_type_here(msg::kSequence));
  return in_container(r, true, [&]() -> JsonStatus {
    for (bool first = true;; first = false) {
      auto has = r.next_element(first);
      if (!has) return std::unexpected(std::move(has).error());
      if (!*has) return {};
      if (auto s = element(src); !s) return s;
    }
  });
}

template <class F>
[[nodiscard]] JsonStatus read_sequence(BufferedSource src, F&& element) {
  BufferedContent& v = *src.value;
  if (v.kind() != BufferedContent::Kind::Sequence) {
    return std::unexpected(detail::content_error(msg::invalid_type(v.describe(), msg::kSequence)));
  }
  for (auto& item : v.items()) {
    if (auto s = element(BufferedSource{&item}); !s) return s;
  }
  return {};
}

template <class F>
[[nodiscard]] JsonStatus read_sequence(TreeSource src, F&& element) {
  const JsonValue& v = *src.value;
  if (v.kind() != JsonValue::Kind::Array) {
    return std::unexpected(detail::content_error(msg::invalid_type(v.describe(), msg::kSequence)));
  }
  for (const auto& item : v.as_array()) {
    if (auto s = element(TreeSource{&item}); !s) return s;
  }
  return {};
}

/// The number of elements held by a buffered or tree array (0 from text,
/// whose lists grow as their elements arrive).
inline std::size_t held_length(TextSource) { return 0; }
inline std::size_t held_length(BufferedSource src) {
  return src.value->kind() == BufferedContent::Kind::Sequence ? src.value->size() : 0;
}
inline std::size_t held_length(TreeSource src) {
  return src.value->kind() == JsonValue::Kind::Array ? src.value->as_array().size() : 0;
}

// ---- reading by type ----

/// The reader of type T over the three sources. Specialised below for the
/// scalars, optional values and lists; a record type specialises it with a
/// `static JsonResult<T> read(Src)` template (or three overloads).
template <class T>
struct JsonRead;

template <class T, JsonSource Src>
[[nodiscard]] JsonResult<T> read_as(Src src) {
  return JsonRead<T>::read(src);
}

/// Reads a T into `out` (left unchanged on error).
template <JsonSource Src, class T>
[[nodiscard]] JsonStatus read_into(Src src, T& out) {
  auto v = JsonRead<T>::read(src);
  if (!v) return std::unexpected(std::move(v).error());
  out = std::move(*v);
  return {};
}

template <>
struct JsonRead<double> {
  template <JsonSource Src>
  static JsonResult<double> read(Src src) { return read_f64(src); }
};

template <>
struct JsonRead<bool> {
  template <JsonSource Src>
  static JsonResult<bool> read(Src src) { return read_bool(src); }
};

template <>
struct JsonRead<std::string> {
  template <JsonSource Src>
  static JsonResult<std::string> read(Src src) { return read_string(src); }
};

namespace detail {
template <class U, std::uint64_t Max>
struct UnsignedRead {
  template <JsonSource Src>
  static JsonResult<U> read(Src src, std::string_view expected) {
    auto v = read_unsigned(src, Max, expected);
    if (!v) return std::unexpected(std::move(v).error());
    return static_cast<U>(*v);
  }
};
}  // namespace detail

template <>
struct JsonRead<std::uint8_t> {
  template <JsonSource Src>
  static JsonResult<std::uint8_t> read(Src src) { return detail::UnsignedRead<std::uint8_t, 0xFF>::read(src, msg::kU8); }
};

template <>
struct JsonRead<std::uint32_t> {
  template <JsonSource Src>
  static JsonResult<std::uint32_t> read(Src src) {
    return detail::UnsignedRead<std::uint32_t, 0xFFFFFFFFu>::read(src, msg::kU32);
  }
};

template <>
struct JsonRead<std::uint64_t> {
  template <JsonSource Src>
  static JsonResult<std::uint64_t> read(Src src) {
    return detail::UnsignedRead<std::uint64_t, ~std::uint64_t{0}>::read(src, msg::kU64);
  }
};

template <class T>
struct JsonRead<std::optional<T>> {
  template <JsonSource Src>
  static JsonResult<std::optional<T>> read(Src src) {
    return read_optional(src, [](Src s) { return JsonRead<T>::read(s); });
  }
};

template <class T>
struct JsonRead<std::vector<T>> {
  template <JsonSource Src>
  static JsonResult<std::vector<T>> read(Src src) {
    std::vector<T> out;
    out.reserve(cautious_reserve<T>(held_length(src)));
    auto st = read_sequence(src, [&out](Src el) -> JsonStatus {
      auto v = JsonRead<T>::read(el);
      if (!v) return std::unexpected(std::move(v).error());
      out.push_back(std::move(*v));
      return {};
    });
    if (!st) return std::unexpected(std::move(st).error());
    return out;
  }
};

// ---- whole texts ----

/// Reads one T from a whole text: the value, then nothing but whitespace.
template <class T>
[[nodiscard]] JsonResult<T> read_text(std::string_view text,
                                      std::uint8_t budget = nesting::kJsonText) {
  JsonTextReader r(text, budget);
  auto v = JsonRead<T>::read(TextSource{&r});
  if (!v) return v;
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end).error());
  return v;
}

/// A reader error as the system's error: invalid data at offset 0 whose
/// message is the error's display text ("... at line L column C").
inline Error to_error(const JsonReadError& e) { return Error::invalid(0, e.display()); }

}  // namespace velmox_core::json
