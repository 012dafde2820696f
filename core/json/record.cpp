/*
 * Implements the scalar, optional and name readers of the record rules for the three sources: text
 * through the reader, held buffered content, and the value tree. Each numeric road turns its
 * number into a `JsonNumber`, so one range check gives the same outcome and message from every
 * input. Text readers skip whitespace first, report the end of text as a fault on a byte looked
 * at, and describe a wrong value with `invalid_type_here`. Content errors met while reading text
 * get the reader's position through `placed`; buffered and tree readers return them without one.
 * Names are read as a bare string or as a one-key object whose value is the unit value.
 */
#include "core/json/record.h"

namespace velmox_core::json {
namespace {

using Kind = BufferedContent::Kind;
using TreeKind = JsonValue::Kind;

// JSON numbers can only start with a minus sign or a digit; a leading `+` or `.` is not a number
// here.
bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

JsonReadError content(std::string message) { return JsonReadError::content(std::move(message)); }

// Linear scan for an exact byte match; the first equal entry wins, and an empty list gives none.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// The range check of an unsigned field, shared by the three roads.
JsonResult<std::uint64_t> checked_unsigned(const JsonNumber& n, std::uint64_t max, std::string_view expected) {
  // For a "u8" (max 255): 300 is an invalid value, -1 is an invalid value, and 5.0 is an invalid
  // type even though it is whole.
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      if (n.u <= max) return n.u;
      return std::unexpected(content(msg::invalid_value(msg::found_unsigned(n.u), expected)));
    case JsonNumber::Kind::Negative:
      return std::unexpected(content(msg::invalid_value(msg::found_signed(n.i), expected)));
    case JsonNumber::Kind::Float:
      break;
  }
  // Reached from the Float case, which reports a type fault rather than a range fault.
  return std::unexpected(content(msg::invalid_type(msg::found_float(n.f), expected)));
}

// Keeps the held number's kind, so `checked_unsigned` sees the same three kinds as from text; any
// non-number gives none, which callers report as an invalid type.
std::optional<JsonNumber> number_of(const BufferedContent& v) {
  switch (v.kind()) {
    case Kind::Unsigned: return JsonNumber::of_unsigned(v.unsigned_value());
    case Kind::Negative: return JsonNumber::of_negative(v.negative_value());
    case Kind::Float: return JsonNumber::of_float(v.float_value());
    default: return std::nullopt;
  }
}

std::optional<JsonNumber> number_of(const JsonValue& v) {
  switch (v.kind()) {
    case TreeKind::Unsigned: return JsonNumber::of_unsigned(v.as_unsigned());
    case TreeKind::Negative: return JsonNumber::of_negative(v.as_negative());
    case TreeKind::Float: return JsonNumber::of_float(v.as_float());
    default: return std::nullopt;
  }
}

// An unknown name is a content error that lists the allowed names; text callers give it a position
// afterwards.
JsonResult<std::size_t> known_name(std::span<const std::string_view> names, std::string_view name) {
  if (auto i = find_name(names, name)) return *i;
  return std::unexpected(content(msg::unknown_variant(name, names)));
}

}  // namespace

// ---- doubles ----

JsonResult<double> read_f64(TextSource src) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  // -1 from `peek_nonspace` means the text ended before a value started.
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  // The wrong value is read in order to describe it; for example `"x"` gives an invalid type
  // naming the string, expected "f64".
  if (!starts_number(c)) return std::unexpected(r.invalid_type_here(msg::kF64));
  auto n = r.read_number();
  if (!n) return std::unexpected(std::move(n).error());
  // Integers become the nearest double, so unsigned values above 2^53 can round, for example
  // 2^53+1 to 2^53.
  return n->as_double();
}

JsonResult<double> read_f64(BufferedSource src) {
  if (auto n = number_of(*src.value)) return n->as_double();
  return std::unexpected(content(msg::invalid_type(src.value->describe(), msg::kF64)));
}

JsonResult<double> read_f64(TreeSource src) {
  if (auto n = number_of(*src.value)) return n->as_double();
  return std::unexpected(content(msg::invalid_type(src.value->describe(), msg::kF64)));
}

// ---- unsigned integers ----

JsonResult<std::uint64_t> read_unsigned(TextSource src, std::uint64_t max, std::string_view expected) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (!starts_number(c)) return std::unexpected(r.invalid_type_here(expected));
  auto n = r.read_number();
  if (!n) return std::unexpected(std::move(n).error());
  auto v = checked_unsigned(*n, max, expected);
  // The range error has no position of its own; `placed` puts it just after the number's last
  // byte.
  if (!v) return std::unexpected(r.placed(std::move(v).error()));
  return v;
}

JsonResult<std::uint64_t> read_unsigned(BufferedSource src, std::uint64_t max, std::string_view expected) {
  if (auto n = number_of(*src.value)) return checked_unsigned(*n, max, expected);
  return std::unexpected(content(msg::invalid_type(src.value->describe(), expected)));
}

JsonResult<std::uint64_t> read_unsigned(TreeSource src, std::uint64_t max, std::string_view expected) {
  if (auto n = number_of(*src.value)) return checked_unsigned(*n, max, expected);
  return std::unexpected(content(msg::invalid_type(src.value->describe(), expected)));
}

// ---- booleans ----

JsonResult<bool> read_bool(TextSource src) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c == 't' || c == 'f') {
    // The first letter is taken in before `literal_rest` checks the rest, so `tru` fails as broken
    // syntax rather than as a wrong type.
    r.take();
    if (auto s = r.literal_rest(c == 't' ? "rue" : "alse"); !s) return std::unexpected(std::move(s).error());
    return c == 't';
  }
  return std::unexpected(r.invalid_type_here(msg::kBoolean));
}

JsonResult<bool> read_bool(BufferedSource src) {
  if (src.value->kind() == Kind::Bool) return src.value->bool_value();
  return std::unexpected(content(msg::invalid_type(src.value->describe(), msg::kBoolean)));
}

JsonResult<bool> read_bool(TreeSource src) {
  if (src.value->kind() == TreeKind::Bool) return src.value->as_bool();
  return std::unexpected(content(msg::invalid_type(src.value->describe(), msg::kBoolean)));
}

// ---- strings ----

JsonResult<std::string> read_string(TextSource src) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c != '"') return std::unexpected(r.invalid_type_here(msg::kString));
  auto s = r.read_string();
  if (!s) return std::unexpected(std::move(s).error());
  // Copied, because the view may lie in the scratch buffer, which the next string read overwrites.
  return std::string(*s);
}

JsonResult<std::string> read_string(BufferedSource src) {
  // `take_text` may move the text out of the held value, as reading a `BufferedSource` allows.
  if (src.value->kind() == Kind::Text) return src.value->take_text();
  return std::unexpected(content(msg::invalid_type(src.value->describe(), msg::kString)));
}

JsonResult<std::string> read_string(TreeSource src) {
  if (src.value->kind() == TreeKind::String) return src.value->as_string();
  return std::unexpected(content(msg::invalid_type(src.value->describe(), msg::kString)));
}

// ---- optional values ----

JsonResult<bool> take_null(TextSource src) {
  JsonTextReader& r = *src.reader;
  // Any other byte, or the end of text (-1), means "not null"; nothing is taken in, and the inner
  // reader reports the fault.
  if (r.peek_nonspace() != 'n') return false;
  r.take();
  if (auto s = r.literal_rest("ull"); !s) return std::unexpected(std::move(s).error());
  return true;
}

// ---- names ----

JsonResult<std::size_t> read_name(TextSource src, std::span<const std::string_view> names,
                                  UnitValueError where) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c == '"') {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s).error());
    auto i = known_name(names, *s);
    // An unknown name is positioned just after the string's closing quote.
    if (!i) return std::unexpected(r.placed(std::move(i).error()));
    return i;
  }
  // Here a number or a literal is "expected value" at the byte looked at, not a described invalid
  // type.
  if (c != '{') return std::unexpected(r.looked_at(msg::kExpectedValue));
  // {"name": null}
  if (auto s = r.enter(); !s) return std::unexpected(std::move(s).error());
  r.take();
  // For the document's own name types a scalar other than null is a content
  // error positioned once the name has been read, after the closing brace.
  std::optional<std::string> wrong_value;
  auto inner = [&]() -> JsonResult<std::size_t> {
    const int k = r.peek_nonspace();
    if (k < 0) return std::unexpected(r.looked_at(msg::kEofObject));
    // An empty object `{}` has no name and fails as "expected value".
    if (k == '}') return std::unexpected(r.looked_at(msg::kExpectedValue));
    if (k != '"') return std::unexpected(r.looked_at(msg::kKeyMustBeString));
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s).error());
    auto i = known_name(names, *s);
    if (!i) return std::unexpected(r.placed(std::move(i).error()));
    if (auto col = r.colon(); !col) return std::unexpected(std::move(col).error());
    const int v = r.peek_nonspace();
    if (v < 0) return std::unexpected(r.looked_at(msg::kEofValue));
    if (v != 'n') {
      JsonReadError e = r.invalid_type_here(msg::kUnit);
      const bool scalar = v != '[' && v != '{';
      // The error stands where the value ended for three cases: AtValue, an array or object value,
      // or a fault that is not an invalid type (such as a broken number). Otherwise the message is
      // kept so the brace can be sought first.
      if (where == UnitValueError::AtValue || !scalar || !e.message.starts_with("invalid type: ")) {
        return std::unexpected(std::move(e));
      }
      wrong_value = std::move(e.message);
      // `invalid_type_here` has already read the scalar, so the reader stands after it, ready for
      // the brace.
      return i;
    }
    r.take();
    if (auto lit = r.literal_rest("ull"); !lit) return std::unexpected(std::move(lit).error());
    return i;
  };
  auto i = inner();
  r.leave();
  // Errors from `inner` already carry text positions and are returned unchanged.
  if (!i) return i;
  if (wrong_value) {
    // For `{"Metre":1}` the brace is taken, and the kept message is positioned just after `}`;
    // when no brace stands next, the position is after the value.
    if (r.peek_nonspace() == '}') r.take();
    return std::unexpected(r.placed(JsonReadError::content(std::move(*wrong_value))));
  }
  // Only one member is allowed; a second one such as `,"B":null` fails below.
  const int end = r.peek_nonspace();
  if (end == '}') {
    r.take();
    return i;
  }
  // Both faults are positioned after the bytes taken in, that is, after the member's value.
  if (end < 0) return std::unexpected(r.taken_in(msg::kEofObject));
  return std::unexpected(r.taken_in(msg::kExpectedValue));
}

JsonResult<std::size_t> read_name(BufferedSource src, std::span<const std::string_view> names,
                                  UnitValueError) {
  BufferedContent& v = *src.value;
  // `where` is ignored, because buffered content errors carry no position.
  if (v.kind() == Kind::Text) return known_name(names, v.text_value());
  if (v.kind() != Kind::Map) return std::unexpected(content(msg::invalid_type(v.describe(), msg::kStringOrMap)));
  // Zero or several members is an invalid value: found a map, expected a map with a single key.
  if (v.size() != 1) {
    return std::unexpected(content(msg::invalid_value(msg::kFoundMap, msg::kMapWithSingleKey)));
  }
  const auto& m = v.members()[0];
  auto i = known_name(names, m.key.text_value());
  if (!i) return i;
  // From buffered content both null and an empty map count as the unit value.
  const bool unit = m.value.is_null() || (m.value.kind() == Kind::Map && m.value.size() == 0);
  if (!unit) return std::unexpected(content(msg::invalid_type(m.value.describe(), msg::kUnit)));
  return i;
}

JsonResult<std::size_t> read_name(TreeSource src, std::span<const std::string_view> names, UnitValueError) {
  const JsonValue& v = *src.value;
  if (v.kind() == TreeKind::String) return known_name(names, v.as_string());
  if (v.kind() != TreeKind::Object) return std::unexpected(content(msg::invalid_type(v.describe(), msg::kStringOrMap)));
  // A tree object holds unique keys, so one member means exactly one distinct name.
  if (v.as_object().size() != 1) {
    return std::unexpected(content(msg::invalid_value(msg::kFoundMap, msg::kMapWithSingleKey)));
  }
  const auto& m = v.as_object()[0];
  auto i = known_name(names, m.first);
  if (!i) return i;
  // Unlike buffered content, the tree road accepts only null here; an empty object is an invalid
  // type.
  if (!m.second.is_null()) return std::unexpected(content(msg::invalid_type(m.second.describe(), msg::kUnit)));
  return i;
}

}  // namespace velmox_core::json
