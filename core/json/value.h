// JsonValue: an in-memory JSON value tree whose objects hold each key once,
// kept in ascending byte order of the key. The three number kinds stay apart:
// an unsigned integer, a negative signed integer and a finite double.
//
// Built by `JsonTreeWriter` (core/json/tree_writer.h) from the model's
// writers and read back by the record readers (core/json/record.h).
// Destruction is iterative, so a tree may nest to any depth.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmox_core::json {

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  /// Sorted by key in ascending byte order, each key once.
  using Object = std::vector<Member>;

  JsonValue() = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(JsonValue&& other) noexcept;
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue();

  static JsonValue null() { return {}; }
  static JsonValue boolean(bool b) { return JsonValue(Variant(std::in_place_index<1>, b)); }
  static JsonValue unsigned_int(std::uint64_t u) { return JsonValue(Variant(std::in_place_index<2>, u)); }
  /// A signed integer: stored as unsigned when zero or positive.
  static JsonValue integer(std::int64_t i);
  /// A double: a non-finite value becomes null.
  static JsonValue floating(double d);
  static JsonValue string(std::string s) { return JsonValue(Variant(std::in_place_index<5>, std::move(s))); }
  static JsonValue array(Array a = {}) { return JsonValue(Variant(std::in_place_index<6>, std::move(a))); }
  static JsonValue object() { return JsonValue(Variant(std::in_place_index<7>, Object{})); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  std::int64_t as_negative() const { return std::get<3>(v_); }
  double as_float() const { return std::get<4>(v_); }
  const std::string& as_string() const { return std::get<5>(v_); }
  const Array& as_array() const { return std::get<6>(v_); }
  Array& as_array() { return std::get<6>(v_); }
  const Object& as_object() const { return std::get<7>(v_); }

  /// Inserts member `key` of an object, replacing a member of that key.
  JsonValue& insert(std::string key, JsonValue value);
  /// The member `key` of an object, or nullptr.
  const JsonValue* find(std::string_view key) const;

  /// The found-value description of messages: "null", "integer `5`",
  /// "string \"x\"", "sequence", "map", ...
  std::string describe() const;

  /// Structural equality: same kinds, same values (doubles by their bits),
  /// same members. Iterative.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  using Variant = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  explicit JsonValue(Variant&& v) : v_(std::move(v)) {}
  void drain() noexcept;

  Variant v_;
};

}  // namespace velmox_core::json
