// The streaming reader over JSON text, and the error of every JSON reader.
//
// Stages of the JSON reading facility (core/json/):
//   reader.h     JsonTextReader: strict JSON over a byte span, the nesting
//                budget, error positions, skipping unknown values
//   buffered.h   BufferedContent: one value held in memory (input order,
//                repeated keys kept), filled from text or from a value tree
//   value.h      JsonValue: the value tree (unique keys, ascending order)
//   record.h     the record rules over the three inputs: object and array
//                forms, required/optional/defaulted fields, scalars, lists,
//                optional values and names
//   messages.h   the fixed message texts and found-value descriptions
//   shortest.h   the shortest decimal digits of a double (the writer's
//                numbers; its table also rounds long decimals when read)
//
// The document readers (core/jsonform/) read the records that the writer
// writes most (entities, kinds, points, colours) by their writer's shape
// first, as literal text, and fall back to the general record rules from a
// saved `Mark` on any other shape or fault, so outcomes never differ.
//
// Positions. Only errors from text have one, as a line and a byte column
// computed from a byte count k: k is the number of bytes taken in, or one
// more ("looked at") when the fault was seen on a byte not yet taken in,
// capped at the text's length. The line is one more than the line feeds in
// the first k bytes; the column counts the bytes after the last of them.
// Content errors ("missing field", "invalid type", ...) are made without a
// position and get one when the reader of the enclosing value returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "core/nesting.h"

namespace velmox_core::json {

/// The error of every JSON reader: a message and, for errors from text, a
/// line (1-based) and byte column. Line 0 means no position.
struct JsonReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  /// A content error without a position.
  static JsonReadError content(std::string message) { return JsonReadError{std::move(message), 0, 0}; }

  bool has_position() const noexcept { return line != 0; }
  /// The message, then " at line L column C" when there is a position.
  std::string display() const;

  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;
using JsonStatus = std::expected<void, JsonReadError>;

/// A number of the JSON text in one of its three kinds: an integer that fits
/// 64 bits unsigned, a negative integer that fits 64 bits signed, or a float
/// (every number with a fraction or exponent, -0, and integers beyond both).
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
  };

  static JsonNumber of_unsigned(std::uint64_t v) {
    JsonNumber n;
    n.u = v;
    return n;
  }
  static JsonNumber of_negative(std::int64_t v) {
    JsonNumber n;
    n.kind = Kind::Negative;
    n.i = v;
    return n;
  }
  static JsonNumber of_float(double v) {
    JsonNumber n;
    n.kind = Kind::Float;
    n.f = v;
    return n;
  }
  /// The nearest double.
  double as_double() const noexcept;
  /// "integer `5`", "integer `-1`" or "floating point `1.0`".
  std::string describe() const;
};

/// Reads one complete UTF-8 JSON text front to back.
///
/// The record readers (core/json/record.h) drive it; callers that read a
/// whole text check `finish()` after the root value:
///
///   JsonTextReader r(text);                  // nesting budget 128
///   auto v = read_as<ReadOptions>(TextSource{&r});
///   if (v) if (auto end = r.finish(); !end) v = std::unexpected(end.error());
///
/// The text must stay alive and unchanged while the reader and any view it
/// returned are in use. Strings are returned as views into the text, or into
/// a scratch buffer when they hold escapes (valid until the next string).
class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text, std::uint8_t budget = nesting::kJsonText) noexcept
      : data_(text.data()), size_(text.size()), budget_(budget) {}

  std::string_view text() const noexcept { return {data_, size_}; }
  /// Index of the next byte not yet taken in.
  std::size_t position() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= size_; }
  std::uint8_t budget() const noexcept { return budget_; }

  /// Skips whitespace (space, tab, LF, CR) and returns the next byte without
  /// taking it in, or -1 at the end of the text.
  int peek_nonspace() noexcept {
    const char* p = data_ + pos_;
    const char* const end = data_ + size_;
    for (; p < end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) {
        pos_ = static_cast<std::size_t>(p - data_);
        return c;
      }
    }
    pos_ = size_;
    return -1;
  }
  /// The next byte without skipping anything, or -1 at the end.
  int peek() const noexcept { return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : -1; }
  /// Takes the next byte in. Requires a byte to be there.
  void take() noexcept { ++pos_; }
  /// Takes in `,"key":` when the text goes on with exactly that (the next
  /// member in the writer's shape); else nothing.
  bool take_next_key(std::string_view key) noexcept {
    const std::size_t n = key.size() + 4;
    if (size_ - pos_ < n) return false;
    const char* p = data_ + pos_;
    if (p[0] != ',' || p[1] != '"' || std::memcmp(p + 2, key.data(), key.size()) != 0 || p[n - 2] != '"' ||
        p[n - 1] != ':') {
      return false;
    }
    pos_ += n;
    return true;
  }
  /// Takes `literal` in when the text goes on with exactly it; else nothing.
  bool take_literal(std::string_view literal) noexcept {
    if (size_ - pos_ < literal.size() || std::memcmp(data_ + pos_, literal.data(), literal.size()) != 0) return false;
    pos_ += literal.size();
    return true;
  }

  /// A saved reading state. A reader that tries a faster way first (reading
  /// only the writer's own shape) goes back to it and takes the general way
  /// when the faster one gives up.
  struct Mark {
    std::size_t pos;
    std::uint8_t budget;
    std::uint64_t skipped;
  };
  Mark mark() const noexcept { return {pos_, budget_, skipped_}; }
  void reset(const Mark& m) noexcept {
    pos_ = m.pos;
    budget_ = m.budget;
    skipped_ = m.skipped;
  }
  /// The number of values passed over by `skip_value` so far.
  std::uint64_t skipped() const noexcept { return skipped_; }

  // ---- errors ----

  /// An error noticed on the next byte, which was only looked at.
  JsonReadError looked_at(std::string_view message) const;
  /// An error noticed after the bytes taken in so far.
  JsonReadError taken_in(std::string_view message) const;
  /// `e` with the current position (bytes taken in) when it has none.
  JsonReadError placed(JsonReadError e) const;
  /// The line and column of byte count k.
  void position_of(std::size_t k, std::size_t& line, std::size_t& column) const noexcept;

  // ---- nesting budget ----

  /// Spends a unit before entering the array or object whose bracket is next
  /// (not yet taken in); "recursion limit exceeded" when the budget runs out.
  [[nodiscard]] JsonStatus enter();
  /// Gives the unit back after leaving the container.
  void leave() noexcept { ++budget_; }

  // ---- containers (the opening bracket already taken in) ----

  /// Seeks the next element of an array: false at `]` (not taken in).
  [[nodiscard]] JsonResult<bool> next_element(bool first);
  /// Seeks the next key of an object: true when a `"` stands next (not taken
  /// in), false at `}` (not taken in).
  [[nodiscard]] JsonResult<bool> next_key(bool first);
  /// Whitespace, then the colon after a key.
  [[nodiscard]] JsonStatus colon();
  /// Seeks the end of an array after its last wanted element: `]` is taken in;
  /// more elements are "trailing characters" ("trailing comma" for `,]`).
  [[nodiscard]] JsonStatus end_array();
  /// Seeks the end of an object: `}` is taken in; anything else is an error
  /// that only matters for the position it leaves.
  [[nodiscard]] JsonStatus end_object();

  // ---- scalars ----

  /// Reads a string; the next byte must be `"`. The view lies in the text
  /// when the string holds no escape, else in the scratch buffer.
  [[nodiscard]] JsonResult<std::string_view> read_string();
  /// Whether the last string read is a view into the text.
  bool last_string_in_text() const noexcept { return last_in_text_; }
  /// Reads a number; the next byte must be `-` or a digit.
  [[nodiscard]] JsonResult<JsonNumber> read_number();
  /// Checks the rest of a literal whose first letter was taken in ("ull",
  /// "rue" or "alse").
  [[nodiscard]] JsonStatus literal_rest(std::string_view rest);
  /// Skips one whole value without building it or spending the budget: its
  /// own bracket stack, syntax checked, numbers not converted.
  [[nodiscard]] JsonStatus skip_value();
  /// Inside an array, after an element: the number of further elements up
  /// to the closing bracket, found by skipping them; the reader's state is
  /// left as it was. A syntax fault ends the count early (reading the
  /// elements reports it). For reserving a long list's room exactly.
  std::size_t count_elements_ahead();
  /// Whitespace, then the end of the text; anything else is "trailing characters".
  [[nodiscard]] JsonStatus finish();

  /// The error for a value of the wrong type at the next byte (whitespace
  /// skipped): a literal, number or string is read to describe it (its own
  /// syntax errors win), an array or object is named without being taken
  /// in, any other byte is "expected value".
  JsonReadError invalid_type_here(std::string_view expected);

 private:
  [[nodiscard]] JsonStatus read_escape();
  /// The index of the first byte from `from` on that ends a string's plain
  /// run (a quote, a backslash, a control character), or the text's size.
  std::size_t plain_run_end(std::size_t from) const noexcept;
  [[nodiscard]] JsonResult<std::uint32_t> hex4();
  [[nodiscard]] JsonStatus skip_string();
  [[nodiscard]] JsonStatus skip_number();

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint8_t budget_;
  std::uint64_t skipped_ = 0;
  bool last_in_text_ = true;
  std::string scratch_;  // decoded text of a string with escapes
  std::string brackets_;  // open brackets while a value is skipped
};

}  // namespace velmox_core::json
