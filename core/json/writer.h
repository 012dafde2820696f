// The one writer of JSON text, in a compact or an indented ("pretty") layout.
//
// It is a sink of JSON events: the record writers of core/jsonform/writer.h drive
// it (and the other sinks: the value-tree writer and the export byte
// counter) through the same calls. Every call returns true; writing into a
// growing string cannot fail.
//
//   JsonWriter w(JsonLayout::Compact);
//   w.begin_object(); w.key("x"); w.double_value(1.0); w.end_object();
//   w.take() == R"({"x":1.0})"
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text_store.h"

namespace velmox_core::json {

enum class JsonLayout : std::uint8_t { Compact, Pretty };

/// Longest text of a double: sign, 17 digits, point and "e-308".
inline constexpr std::size_t kMaxDoubleChars = 24;

/// Writes the text of a finite double into `buf` (at least 24 bytes) and
/// returns its length: shortest round-trip digits, fixed notation for decimal
/// exponents -5..15 (integral values end in ".0"), otherwise "1.5e+16" form.
std::size_t write_json_double(char* buf, double finite_value);

/// The length of that text, found without writing it (for counting).
std::size_t json_double_length(double finite_value);

/// Appends `s` as a JSON string: quotes, escapes for '"', '\\' and bytes
/// below 0x20; every other byte (UTF-8 sequences, DEL, '/') unchanged.
void write_json_string(std::string& out, std::string_view s);

/// Appends the decimal text of an unsigned integer.
void write_json_integer(std::string& out, std::uint64_t value);

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact)
      : room_(heap_), pretty_(layout == JsonLayout::Pretty) {}
  /// Writes into the block of `store` (which the writer does not own), the
  /// first one of `first_capacity` bytes.
  JsonWriter(JsonLayout layout, TextStore& store, std::size_t first_capacity)
      : room_(store, first_capacity), pretty_(layout == JsonLayout::Pretty) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  bool begin_object() { return open('{'); }
  bool end_object() { return close('}'); }
  bool begin_array() { return open('['); }
  bool end_array() { return close(']'); }

  /// A key given as a string literal, which never needs an escape: the
  /// quotes, the key and the colon go out as one block.
  template <std::size_t N>
  bool key(const char (&k)[N]) {
    constexpr std::size_t n = N - 1;
    if (pretty_) {
      separate();
      ensure(n + 4);
    } else {
      // The comma, the quotes, the key, the colon and the (unused) blank in
      // one reserve.
      ensure(n + 5);
      if (depth_ != 0) {
        *cur_ = ',';
        cur_ += first_ ? 0 : 1;
        first_ = false;
      }
    }
    cur_[0] = '"';
    std::memcpy(cur_ + 1, k, n);
    std::memcpy(cur_ + n + 1, "\": ", 3);  // the blank counts in the pretty layout only
    cur_ += pretty_ ? n + 4 : n + 3;
    after_key_ = true;
    return true;
  }

  bool key(std::string_view k) {
    separate();
    put_string(k);
    if (pretty_) {
      put(": ", 2);
    } else {
      put(':');
    }
    after_key_ = true;
    return true;
  }

  bool null_value() { return raw("null", 4); }
  bool bool_value(bool b) { return b ? raw("true", 4) : raw("false", 5); }
  bool uint_value(std::uint64_t v) {
    begin_value();
    put_uint(v);
    end_value();
    return true;
  }
  bool int_value(std::int64_t v) {
    begin_value();
    if (v < 0) {
      put('-');
      // Magnitude without negating the minimum value.
      put_uint(~static_cast<std::uint64_t>(v) + 1);
    } else {
      put_uint(static_cast<std::uint64_t>(v));
    }
    end_value();
    return true;
  }
  /// A non-finite double is written as null.
  bool double_value(double d);
  bool string_value(std::string_view s) {
    begin_value();
    put_string(s);
    end_value();
    return true;
  }
  /// A string literal (a tag or a name), which never needs an escape.
  template <std::size_t N>
  bool string_value(const char (&s)[N]) {
    constexpr std::size_t n = N - 1;
    begin_value();
    ensure(n + 2);
    cur_[0] = '"';
    std::memcpy(cur_ + 1, s, n);
    cur_[n + 1] = '"';
    cur_ += n + 2;
    end_value();
    return true;
  }

  /// Never set: writing into a string does not fail. Kept for the sink shape.
  const Error* error() const { return nullptr; }

  /// The text written so far; valid until the next write.
  std::string_view text() const { return {room_.data(), size()}; }
  std::size_t size() const { return static_cast<std::size_t>(cur_ - room_.data()); }
  std::string take() { return std::string(text()); }
  /// True when every byte written so far is below 0x80.
  bool ascii() const { return ascii_bits(high_); }

 private:
  // Before a key or an array element: the comma and, when pretty, the line
  // break and indentation.
  void separate() {
    if (depth_ == 0) return;
    if (first_) {
      first_ = false;
      if (pretty_) put('\n');
    } else if (pretty_) {
      put(",\n", 2);
    } else {
      put(',');
    }
    if (pretty_) indent(depth_);
  }

  // A value directly after its key needs nothing; an array element needs its
  // separator.
  void begin_value() {
    if (after_key_) {
      after_key_ = false;
    } else {
      separate();
    }
  }
  void end_value() { member_written_ = true; }

  bool raw(const char* s, std::size_t n) {
    begin_value();
    put(s, n);
    end_value();
    return true;
  }

  bool open(char bracket) {
    begin_value();
    put(bracket);
    ++depth_;
    first_ = true;
    member_written_ = false;
    return true;
  }

  bool close(char bracket) {
    --depth_;
    first_ = false;  // the closed container was a member or element of the one around it
    if (pretty_ && member_written_) {
      put('\n');
      indent(depth_);
    }
    put(bracket);
    end_value();
    return true;
  }

  void indent(std::size_t depth) {
    ensure(depth * 2);
    std::memset(cur_, ' ', depth * 2);
    cur_ += depth * 2;
  }

  // The text is written through a raw cursor; the room keeps space ahead up
  // to `end_`, which for a large block is a point short of its capacity
  // (core/text_store.h).
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
  }
  void grow(std::size_t n);
  void put(char c) {
    ensure(1);
    *cur_++ = c;
  }
  void put(const char* s, std::size_t n) {
    ensure(n);
    for (std::size_t i = 0; i < n; ++i) cur_[i] = s[i];
    cur_ += n;
  }
  void put_uint(std::uint64_t v);
  void put_string(std::string_view s);

  HeapTextStore heap_;  // the memory when no store is given
  TextRoom room_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::uint64_t high_ = 0;  // the bytes of texts written, OR-ed in words: their top bits
  std::size_t depth_ = 0;  // open containers
  bool first_ = false;     // nothing written yet into the innermost open container
  bool pretty_;
  bool after_key_ = false;
  bool member_written_ = false;  // one flag for the whole writer, as the layout requires
};

}  // namespace velmox_core::json
