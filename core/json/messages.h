// The fixed message texts of the JSON readers and the helpers that fill the
// content-message templates ("invalid type: {found}, expected {expected}"
// and the like). One table of texts, shared by the text reader, buffered
// content, the value tree and the record readers, so every road words a
// fault the same way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmox_core::json::msg {

// Syntax messages of the text reader.
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Expected texts of the scalar and list readers.
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kMapWithSingleKey = "map with a single key";
inline constexpr std::string_view kFewerElementsInArray = "fewer elements in array";

// ---- descriptions of a found value ----

inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
/// "boolean `true`" / "boolean `false`".
std::string found_bool(bool b);
/// "integer `{v}`".
std::string found_unsigned(std::uint64_t v);
/// "integer `{v}`" with its minus sign.
std::string found_signed(std::int64_t v);
/// "floating point `{x}`", x written as the JSON writer writes a double.
std::string found_float(double x);
/// "string " and the text quoted: \" \\ \t \r \n \0 escaped, characters that
/// are not printable and combining marks as \u{hex}.
std::string found_string(std::string_view text);
/// The short escape of `c` in a quoted text (\" \\ \t \r \n \0), or empty
/// when it has none.
std::string_view short_escape(char32_t c) noexcept;

/// The text of a double as the JSON writer writes it (finite values only).
std::string double_text(double x);

// ---- content messages (no position of their own) ----

/// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
std::string invalid_value(std::string_view found, std::string_view expected);
/// "invalid length {n}, expected {expected}".
std::string invalid_length(std::uint64_t n, std::string_view expected);
/// "missing field `{key}`".
std::string missing_field(std::string_view key);
/// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
/// "unknown variant `{name}`, expected {names}" with the names listed as
/// "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
/// "{expected} with {n} elements" ("with 1 element" for one).
std::string with_elements(std::string_view expected, std::size_t n);
/// "{n} elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);

}  // namespace velmox_core::json::msg
