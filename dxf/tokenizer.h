// DXF group pairs: typed values, the tokenizer for ASCII and binary DXF, and
// the numeric views every reader stage uses.
//
//   Tokenizer t(bytes, 16777216, velmox_core::encoding::utf8(), /*escapes=*/true);
//   while (auto p = t.next_pair()) { if (!*p) break; use((*p)->code, (*p)->value); }
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/function_ref.h"
#include "core/signatures.h"

namespace velmox_dxf::native {

/// A typed group value. The type of a pair is fixed by its group code; an
/// ASCII number that does not parse stays `Str`.
///
/// The text is held apart from the number, so a value read over another
/// (the record reader reuses its pairs) keeps the room of its text for the
/// next text, and setting a number never frees or builds a string. Copies
/// and moves carry the text of `Str` and `Bytes` only.
class Value {
 public:
  enum Index : std::uint8_t { kStr, kInt, kFloat, kBool, kBytes };

  Value() noexcept = default;
  Value(const Value& o) : kind_(o.kind_), num_(o.num_) {
    if (o.holds_text()) text_ = o.text_;
  }
  Value(Value&& o) noexcept : kind_(o.kind_), num_(o.num_) {
    if (o.holds_text()) text_ = std::move(o.text_);
  }
  Value& operator=(const Value& o) {
    if (this != &o) {
      kind_ = o.kind_;
      num_ = o.num_;
      if (o.holds_text()) text_ = o.text_;
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    kind_ = o.kind_;
    num_ = o.num_;
    if (o.holds_text()) text_ = std::move(o.text_);
    return *this;
  }

  static Value str(std::string s) {
    Value v;
    v.text_ = std::move(s);
    return v;
  }
  static Value integer(std::int64_t i) {
    Value v;
    v.set_int(i);
    return v;
  }
  static Value real(double d) {
    Value v;
    v.set_real(d);
    return v;
  }
  static Value boolean(bool b) {
    Value v;
    v.set_bool(b);
    return v;
  }
  static Value bytes(const std::vector<std::uint8_t>& b) {
    Value v;
    v.set_bytes().assign(b.begin(), b.end());
    return v;
  }

  Index index() const noexcept { return kind_; }
  /// The text of a `Str`, else nullptr.
  const std::string* text() const noexcept { return kind_ == kStr ? &text_ : nullptr; }
  /// The number of an `Int`, `Float` or `Bool` (as 0 or 1), by its type.
  std::int64_t int_value() const noexcept { return num_.i; }
  double real_value() const noexcept { return num_.d; }
  bool bool_value() const noexcept { return num_.i != 0; }
  /// The bytes of a `Bytes`.
  std::span<const std::uint8_t> bytes_value() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
  }

  void set_int(std::int64_t i) noexcept {
    kind_ = kInt;
    num_.i = i;
  }
  void set_real(double d) noexcept {
    kind_ = kFloat;
    num_.d = d;
  }
  void set_bool(bool b) noexcept {
    kind_ = kBool;
    num_.i = b ? 1 : 0;
  }
  /// Makes the value a `Str` and returns its text to be written over.
  std::string& set_text() noexcept {
    kind_ = kStr;
    return text_;
  }
  /// Makes the value `Bytes` and returns its bytes, held as text, to be
  /// written over.
  std::string& set_bytes() noexcept {
    kind_ = kBytes;
    return text_;
  }

  /// Number view: a `Str` parses (trimmed) only to a finite double; integers
  /// and booleans convert; `Bytes` has none.
  std::optional<double> as_f64() const;
  /// Integer view: a `Str` reads as an integer, else as a double truncated
  /// toward zero with saturation (nan -> 0); `Float` truncates the same way.
  std::optional<std::int64_t> as_i64() const;

  friend bool operator==(const Value& a, const Value& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
      case kStr:
      case kBytes: return a.text_ == b.text_;
      case kFloat: return a.num_.d == b.num_.d;
      default: return a.num_.i == b.num_.i;
    }
  }

 private:
  bool holds_text() const noexcept { return kind_ == kStr || kind_ == kBytes; }

  Index kind_ = kStr;
  union Number {
    std::int64_t i;
    double d;
  } num_{.i = 0};
  std::string text_;
};

/// One group: a code and its value.
struct Pair {
  std::int32_t code = 0;
  Value value;

  friend bool operator==(const Pair&, const Pair&) = default;
};

/// The bytes of the hex digits in `text`; other bytes are skipped and an odd
/// last digit fills the high half of a last byte.  "0A 1b C" -> 0A 1B C0
std::vector<std::uint8_t> parse_hex(std::string_view text);

/// The 22 bytes that open a binary DXF file.
inline constexpr std::string_view kBinarySentinel = velmox_core::signature::kBinaryDxf;

/// Reads group pairs in place over borrowed input, or over a window of its
/// own onto a stream. After an error it is stopped and only reports the end.
class Tokenizer {
 public:
  /// More of a stream: writes up to `room` bytes at `dst` and returns how
  /// many; 0 at the end of the stream.
  using More = velmox_core::FunctionRef<std::size_t(std::uint8_t* dst, std::size_t room)>;
  /// The window a stream is read through, unless a pair needs more.
  static constexpr std::size_t kWindow = std::size_t{1} << 20;

  /// Binary when `input` starts with the sentinel (16-bit codes when byte 23
  /// is 0); otherwise ASCII, after a UTF-8 byte-order mark if there is one.
  Tokenizer(std::span<const std::uint8_t> input, std::uint64_t max_string,
            const velmox_core::encoding::Encoding& encoding, bool escapes);
  /// Reads the stream that starts with `head` (which shows its kind, as
  /// `input` above) and goes on with what `more` gives, through a window of
  /// `window` bytes that grows only for a pair larger than half of it. Pairs,
  /// positions and errors are those of the whole stream read as one input.
  Tokenizer(std::span<const std::uint8_t> head, More more, std::uint64_t max_string,
            const velmox_core::encoding::Encoding& encoding, bool escapes, std::size_t window = kWindow);
  // A copy would read the window of the original; moves keep it.
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  Tokenizer(Tokenizer&&) noexcept = default;
  Tokenizer& operator=(Tokenizer&&) noexcept = default;

  /// The next pair, nullopt at the end, or the error that stopped the tokenizer.
  [[nodiscard]] velmox_core::Result<std::optional<Pair>> next_pair();
  /// The next pair written into `out` (no moves of the value on the way):
  /// false at the end, or the error that stopped the tokenizer.
  [[nodiscard]] velmox_core::Result<bool> next_into(Pair& out);
  /// The next pair written into `out` when the input is binary and the pair
  /// lies whole in it, its string within the limit and its type not Bytes:
  /// the usual pair, read without the checked cursor. False, with nothing
  /// changed, otherwise; `next_into` then reads it, or makes the error.
  [[nodiscard]] bool next_in_place(Pair& out);

  /// Reads pairs into `out[used]`, `out[used + 1]`, ... (reusing the pairs
  /// there, appending past the end), counting them in `used`, until one
  /// with code 0, 101, 102 or 1001 is read or `used` reaches `most`: true
  /// then. False at the end, or the error that stopped the tokenizer;
  /// neither counts a pair. The usual stretch of a record in one call.
  [[nodiscard]] velmox_core::Result<bool> read_run(std::vector<Pair>& out, std::size_t& used, std::size_t most);

  /// Fails when a string of `len` bytes exceeds the string limit.
  [[nodiscard]] velmox_core::Status check_len(std::uint64_t len) const;

  /// Text of value bytes: code page (pure ASCII passes as is), then caret
  /// notation (ASCII DXF only), then \U+ and \M+ escapes when enabled.
  std::string decode(std::span<const std::uint8_t> bytes) const;

  /// `base` + `pos`: where the next pair starts.
  std::uint64_t position() const noexcept { return base_ + pos_; }
  bool binary() const noexcept { return binary_; }
  bool wide_codes() const noexcept { return wide_codes_; }
  bool stopped() const noexcept { return stopped_; }

 private:
  velmox_core::Result<bool> next_ascii(Pair& p);
  enum class Lines : std::uint8_t { Pair, CodeOnly, End };
  // The lines of the next ASCII pair from pos_: blank lines skipped, the
  // code line (and its code, when it is a usual one) and the value line;
  // CodeOnly when the input ends after the code line, End when it ends
  // before one. A pair that may go on past the window is read again from
  // its start once the window is refilled.
  Lines pair_lines(std::size_t& code_start, std::string_view& code_line, std::optional<std::int32_t>& code,
                   std::string_view& line);
  velmox_core::Result<bool> next_binary(Pair& p);
  enum class InPlace : std::uint8_t { Read, Short, Declined };
  // Short: the pair runs past the input (or window); Declined: a string
  // over the limit, left to the checked reading, which makes the error.
  InPlace next_binary_in_place(Pair& p);
  // read_run for binary input: pairs with 32 bytes of input from their
  // start and a short string are read with the position in a register;
  // any other pair by next_binary_in_place / next_into.
  template <bool kWide>
  velmox_core::Result<bool> read_binary_run(std::vector<Pair>& out, std::size_t& used, std::size_t most);
  // Moves the unread rest of the window to its start (growing the window
  // when the rest fills half of it) and fills it from the stream; false
  // when the stream gave nothing more.
  bool refill();
  void decode_to(std::span<const std::uint8_t> bytes, std::string& out) const;
  // decode_to for text inside the input, with short plain text (most
  // values) copied without a call.
  void decode_view_to(std::string_view bytes, std::string& out) const;

  std::span<const std::uint8_t> input_;  // the whole input, or the filled part of `window_`
  std::vector<std::uint8_t> window_;
  More more_;
  bool ended_ = true;  // no more input than `input_`
  std::size_t pos_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t max_string_;
  const velmox_core::encoding::Encoding* encoding_;
  bool binary_ = false;
  bool wide_codes_ = false;
  bool escapes_;
  bool stopped_ = false;
};

/// How the value of a group code is typed and, in binary DXF, stored.
enum class ValueType : std::uint8_t {
  Float,    ///< 8-byte double
  Int16,    ///< 2-byte integer
  Int32,    ///< 4-byte integer
  Int64,    ///< 8-byte integer
  Bool,     ///< 1 byte
  Bytes,    ///< length byte, then that many bytes; hex digits in ASCII
  StrTrim,  ///< text trimmed of ASCII white space (names, handles)
  Str,      ///< text as written
};
ValueType value_type(std::int32_t code);

}  // namespace velmox_dxf::native
