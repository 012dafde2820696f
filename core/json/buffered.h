// BufferedContent: one JSON value held in memory, built when a union must
// be read twice (an internally tagged union looks for its tag first; the
// untagged property value tries its variants in turn).
//
// Eight kinds: null, boolean, unsigned and negative 64-bit integers, float,
// text, sequence, and map, whose members keep input order and repeated keys.
// A node is 16 bytes; sequences and maps hold exact-size arrays; texts read
// from JSON text without escapes are borrowed from the text (no copy). Reading
// consumes: readers move texts and nested values out. Destruction is
// iterative, so a value may nest to any depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/reader.h"

namespace velmox_core::json {

class JsonValue;

class BufferedContent {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, Text, Sequence, Map };
  struct Member;

  BufferedContent() noexcept : u_(0) {}
  BufferedContent(BufferedContent&& other) noexcept;
  BufferedContent& operator=(BufferedContent&& other) noexcept;
  BufferedContent(const BufferedContent&) = delete;
  BufferedContent& operator=(const BufferedContent&) = delete;
  ~BufferedContent() {
    if (kind_ >= Kind::Text) release();
  }

  static BufferedContent null() noexcept { return {}; }
  static BufferedContent boolean(bool b) noexcept;
  static BufferedContent unsigned_int(std::uint64_t u) noexcept;
  /// A negative integer (a non-negative one is held as unsigned).
  static BufferedContent integer(std::int64_t i) noexcept;
  static BufferedContent floating(double f) noexcept;
  static BufferedContent number(const JsonNumber& n) noexcept;
  /// A text that refers to `s`, which must outlive the value.
  static BufferedContent borrowed_text(std::string_view s) noexcept;
  /// A text that owns a copy of `s`.
  static BufferedContent text(std::string_view s);
  /// A sequence; the items are moved out of `items`.
  static BufferedContent sequence(std::span<BufferedContent> items);
  /// A map; the members are moved out of `members`.
  static BufferedContent map(std::span<Member> members);
  /// A map from keys and values side by side (key, value, key, value, ...),
  /// moved out of `keys_and_values`.
  static BufferedContent map_of_pairs(std::span<BufferedContent> keys_and_values);

  /// Takes ownership of an array from std::allocator<BufferedContent> (or
  /// <Member>) holding `n` constructed values.
  static BufferedContent adopt_sequence(BufferedContent* items, std::size_t n) noexcept;
  static BufferedContent adopt_map(Member* members, std::size_t n) noexcept;

  /// Buffers the one value at the reader's position. Every array and object
  /// spends a unit of the nesting budget while it is read; syntax errors are
  /// those of the text reader, with their positions. Strings without escapes
  /// are borrowed from the reader's text, which must outlive the value.
  [[nodiscard]] static JsonResult<BufferedContent> read(JsonTextReader& reader);
  /// The same value held as buffered content (object members in the tree's
  /// key order); texts are copied.
  static BufferedContent from_tree(const JsonValue& value);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }

  // Accessors; each requires the matching kind.
  bool bool_value() const noexcept { return b_; }
  std::uint64_t unsigned_value() const noexcept { return u_; }
  std::int64_t negative_value() const noexcept { return i_; }
  double float_value() const noexcept { return f_; }
  std::string_view text_value() const noexcept { return {text_, size_}; }
  /// The text as a string (a copy; the held text is then released).
  std::string take_text();
  std::span<BufferedContent> items() noexcept { return {items_, size_}; }
  std::span<const BufferedContent> items() const noexcept { return {items_, size_}; }
  std::span<Member> members() noexcept;
  std::span<const Member> members() const noexcept;
  /// Number of elements of a sequence or members of a map.
  std::size_t size() const noexcept { return size_; }

  /// The found-value description of messages ("null", "integer `5`", ...).
  std::string describe() const;

 private:
  void release() noexcept;
  void free_storage() noexcept;

  // Kind, ownership and size share one word: a node is 16 bytes.
  Kind kind_ : 4 = Kind::Null;
  bool owned_ : 1 = false;  // a text that owns its bytes
  std::size_t size_ : 56 = 0;  // text length, or number of items or members
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
    const char* text_;
    BufferedContent* items_;
    Member* members_;
  };
};

static_assert(sizeof(BufferedContent) == 16, "a held node is one word of kind and size and one of payload");

/// One member of a held map: the key (a text) and the value.
struct BufferedContent::Member {
  BufferedContent key;
  BufferedContent value;
};

inline std::span<BufferedContent::Member> BufferedContent::members() noexcept { return {members_, size_}; }
inline std::span<const BufferedContent::Member> BufferedContent::members() const noexcept {
  return {members_, size_};
}

}  // namespace velmox_core::json
