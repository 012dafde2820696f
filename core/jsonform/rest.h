// What the tagged-union readers of the document form share: the remainder
// of a union after its tag, read as a record, and the tag rules.
//
// An internally tagged union (entity kind, colour, hatch edge) holds its
// tag beside its fields. The union reader takes the tag out and hands the
// rest to the variant's record reader:
//   object form  {"type":"arc","center":[0,0,0],...} -> the held members;
//                the tag member may stay among them, since no variant has a
//                field named "type" and unknown keys are passed over
//   array form   ["arc",[0,0,0],...]                  -> the held elements
//                after the tag, counted without it
//
// An adjacently tagged union (lineweight, a CityGML tree node) holds its tag
// and its content under two keys: {"type":"millimeters","value":0.25} or
// ["millimeters",0.25]. `read_adjacent` reads both forms.
//
// Used by core/jsonform/ and by the CityGML tree's JSON form.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/buffered.h"
#include "core/json/messages.h"
#include "core/json/record.h"

namespace velmox_core::json::rest {

/// The held rest of a tagged union: members (object form) or elements
/// (array form). Reading it moves texts and nested values out.
struct Rest {
  std::span<BufferedContent::Member> members;
  std::span<BufferedContent> items;
  bool array = false;
};

inline JsonReadError content_error(std::string message) { return JsonReadError::content(std::move(message)); }

/// Reads the rest as a record of `shape`, calling `field(i, BufferedSource)`
/// once per field present; the rules of a held record: keys matched exactly,
/// unknown keys passed over, a repeated field "duplicate field", an absent
/// required field "missing field"; elements by position, too few "invalid
/// length {n}, expected {shape} with {N} elements", too many (after every
/// field was read) "invalid length {n}, expected {N} elements in sequence".
template <class F>
[[nodiscard]] JsonStatus read_rest(Rest rest, const RecordShape& shape, F&& field) {
  if (rest.array) {
    const std::size_t n = rest.items.size();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (taken == n) {
        if (shape.fields[i].presence == Presence::Defaulted) continue;
        return std::unexpected(
            content_error(msg::invalid_length(n, msg::with_elements(shape.expected, shape.fields.size()))));
      }
      if (auto s = field(i, BufferedSource{&rest.items[taken++]}); !s) return s;
    }
    if (taken < n) return std::unexpected(content_error(msg::invalid_length(n, msg::elements_in_sequence(taken))));
    return {};
  }
  std::uint64_t seen = 0;
  std::size_t next = 0;
  for (auto& m : rest.members) {
    const auto idx = shape.match(m.key.text_value(), next);
    if (!idx) continue;
    next = *idx + 1;
    const std::uint64_t bit = std::uint64_t{1} << *idx;
    if (seen & bit) return std::unexpected(content_error(msg::duplicate_field(shape.fields[*idx].key)));
    seen |= bit;
    if (auto s = field(*idx, BufferedSource{&m.value}); !s) return s;
  }
  return detail::missing_required(shape, seen);
}

/// The index of `name` among `names`, or "unknown variant `{name}`, expected
/// one of ..." .
[[nodiscard]] inline JsonResult<std::size_t> variant_of(std::string_view name,
                                                        std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(content_error(msg::unknown_variant(name, names)));
}

/// "variant index 0 <= i < {n}".
inline std::string index_expected(std::size_t n) { return "variant index 0 <= i < " + std::to_string(n); }

/// The tag of a union held in buffered content: a text names the variant;
/// with `allow_index` (buffered content proper, not a value tree) an
/// unsigned integer is the variant's index; anything else is "invalid type:
/// {found}, expected variant identifier".
[[nodiscard]] inline JsonResult<std::size_t> held_tag(const BufferedContent& v, std::span<const std::string_view> names,
                                                      bool allow_index) {
  if (v.kind() == BufferedContent::Kind::Text) return variant_of(v.text_value(), names);
  if (allow_index && v.kind() == BufferedContent::Kind::Unsigned) {
    if (v.unsigned_value() < names.size()) return static_cast<std::size_t>(v.unsigned_value());
    return std::unexpected(
        content_error(msg::invalid_value(msg::found_unsigned(v.unsigned_value()), index_expected(names.size()))));
  }
  return std::unexpected(content_error(msg::invalid_type(v.describe(), "variant identifier")));
}

/// The tag of a union read from JSON text: a string naming the variant
/// (an unknown name is positioned just after the string); any other value is
/// "invalid type: {found}, expected variant identifier".
[[nodiscard]] inline JsonResult<std::size_t> text_tag(JsonTextReader& r, std::span<const std::string_view> names) {
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c != '"') return std::unexpected(r.invalid_type_here("variant identifier"));
  auto s = r.read_string();
  if (!s) return std::unexpected(std::move(s).error());
  auto i = variant_of(*s, names);
  if (!i) return std::unexpected(r.placed(std::move(i).error()));
  return i;
}

/// An internally tagged union held in buffered content, split into its tag
/// and rest: a map's first "type" member is the tag (a second one is
/// "duplicate field `type`" when met), a sequence's first element; no tag at
/// all is "missing field `type`"; any other value is "invalid type: {found},
/// expected {expected}".
struct Split {
  std::size_t tag;
  Rest rest;
};

[[nodiscard]] inline JsonResult<Split> split_held(BufferedContent& v, std::span<const std::string_view> names,
                                                  bool allow_index, std::string_view expected) {
  if (v.kind() == BufferedContent::Kind::Map) {
    std::optional<std::size_t> tag;
    for (auto& m : v.members()) {
      if (m.key.text_value() != "type") continue;
      if (tag) return std::unexpected(content_error(msg::duplicate_field("type")));
      auto t = held_tag(m.value, names, allow_index);
      if (!t) return std::unexpected(std::move(t).error());
      tag = *t;
    }
    if (!tag) return std::unexpected(content_error(msg::missing_field("type")));
    return Split{*tag, Rest{v.members(), {}, false}};
  }
  if (v.kind() == BufferedContent::Kind::Sequence) {
    auto items = v.items();
    if (items.empty()) return std::unexpected(content_error(msg::missing_field("type")));
    auto t = held_tag(items[0], names, allow_index);
    if (!t) return std::unexpected(std::move(t).error());
    return Split{*t, Rest{{}, items.subspan(1), true}};
  }
  return std::unexpected(content_error(msg::invalid_type(v.describe(), expected)));
}

/// An internally tagged union read from JSON text, split into its tag and
/// its held rest. The whole value is taken in first, so a syntax or nesting
/// error anywhere in it wins over every error of the variant's fields.
struct TextSplit {
  std::size_t tag = 0;
  std::vector<BufferedContent::Member> members;
  std::vector<BufferedContent> items;
  bool array = false;

  Rest rest() { return Rest{members, items, array}; }
};

/// Room reserved for the held members of a union read from text: enough for
/// every variant's fields, so the list is allocated once.
inline constexpr std::size_t kHeldMembers = 12;

[[nodiscard]] inline JsonResult<TextSplit> split_text(JsonTextReader& r, std::span<const std::string_view> names,
                                                     std::string_view expected) {
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  TextSplit out;
  if (c == '{') {
    out.members.reserve(kHeldMembers);
    std::optional<std::size_t> tag;
    auto st = in_container(r, false, [&]() -> JsonStatus {
      auto keys = each_key(r, [&](std::string_view key) -> JsonStatus {
        if (key == "type") {
          // The tag: a second one fails before its colon.
          if (tag) return std::unexpected(content_error(msg::duplicate_field("type")));
          if (auto s = r.colon(); !s) return s;
          auto t = text_tag(r, names);
          if (!t) return std::unexpected(std::move(t).error());
          tag = *t;
          return {};
        }
        BufferedContent held_key =
            r.last_string_in_text() ? BufferedContent::borrowed_text(key) : BufferedContent::text(key);
        if (auto s = r.colon(); !s) return s;
        auto value = BufferedContent::read(r);
        if (!value) return std::unexpected(std::move(value).error());
        out.members.push_back({std::move(held_key), std::move(*value)});
        return {};
      });
      if (!keys) return keys;
      if (!tag) return std::unexpected(content_error(msg::missing_field("type")));
      return {};
    });
    if (!st) return std::unexpected(std::move(st).error());
    out.tag = *tag;
    return out;
  }
  if (c == '[') {
    out.array = true;
    auto st = in_container(r, true, [&]() -> JsonStatus {
      auto has = r.next_element(true);
      if (!has) return std::unexpected(std::move(has).error());
      if (!*has) return std::unexpected(content_error(msg::missing_field("type")));
      auto t = text_tag(r, names);
      if (!t) return std::unexpected(std::move(t).error());
      out.tag = *t;
      for (;;) {
        has = r.next_element(false);
        if (!has) return std::unexpected(std::move(has).error());
        if (!*has) return {};
        auto value = BufferedContent::read(r);
        if (!value) return std::unexpected(std::move(value).error());
        out.items.push_back(std::move(*value));
      }
    });
    if (!st) return std::unexpected(std::move(st).error());
    return out;
  }
  return std::unexpected(r.invalid_type_here(expected));
}

// ---- adjacently tagged unions ----

/// The keys and names of an adjacently tagged union: the tag under
/// `tag_key` names one of `names`, the content is under "value"; `expected`
/// names the union in "invalid type" and "invalid length" errors.
struct Adjacent {
  std::string_view tag_key;
  std::span<const std::string_view> names;
  std::string_view expected;
};

/// The object form's members, in either order, every other key passed over:
/// a repeated key is "duplicate field", a missing tag "missing field".
/// `content(src, tag)` reads the content once the tag is known: at once when
/// the tag came first, else from the held content when the tag is met.
/// `finish(tag, content_read)` runs after the last member, for the union's
/// own rule on a missing content. `Src` is the held members' source type;
/// `key_of(member)` gives its key and source.
template <class Src, class Members, class KeyOf, class Content, class Finish>
[[nodiscard]] JsonStatus adjacent_members(const Adjacent& shape, Members&& members, KeyOf key_of, Content&& content,
                                          Finish&& finish) {
  std::optional<std::size_t> tag;
  std::optional<Src> held;
  bool content_seen = false;
  bool content_read = false;
  for (auto& m : members) {
    auto [key, value] = key_of(m);
    if (key == shape.tag_key) {
      if (tag) return std::unexpected(content_error(msg::duplicate_field(shape.tag_key)));
      auto t = read_name(value, shape.names);
      if (!t) return std::unexpected(std::move(t).error());
      tag = *t;
      if (held) {
        if (auto s = content(*held, *tag); !s) return s;
        content_read = true;
      }
    } else if (key == "value") {
      if (content_seen) return std::unexpected(content_error(msg::duplicate_field("value")));
      content_seen = true;
      if (tag) {
        if (auto s = content(value, *tag); !s) return s;
        content_read = true;
      } else {
        held = value;
      }
    }
  }
  if (!tag) return std::unexpected(content_error(msg::missing_field(shape.tag_key)));
  return finish(*tag, content_read);
}

/// An adjacently tagged union held in buffered content: the object form as
/// `adjacent_members`, or the array [tag, content] (a tag may be its
/// variant's index); too few elements are "invalid length {n}, expected
/// {expected}", more than two "invalid length {n}, expected 2 elements in
/// sequence" once the content is read; anything else "invalid type".
template <class Content, class Finish>
[[nodiscard]] JsonStatus read_adjacent(BufferedSource src, const Adjacent& shape, Content&& content,
                                       Finish&& finish) {
  BufferedContent& v = *src.value;
  if (v.kind() == BufferedContent::Kind::Map) {
    return adjacent_members<BufferedSource>(
        shape, v.members(),
        [](BufferedContent::Member& m) {
          return std::pair<std::string_view, BufferedSource>{m.key.text_value(), BufferedSource{&m.value}};
        },
        content, finish);
  }
  if (v.kind() == BufferedContent::Kind::Sequence) {
    auto items = v.items();
    if (items.empty()) return std::unexpected(content_error(msg::invalid_length(0, shape.expected)));
    auto tag = held_tag(items[0], shape.names, true);
    if (!tag) return std::unexpected(std::move(tag).error());
    if (items.size() < 2) return std::unexpected(content_error(msg::invalid_length(1, shape.expected)));
    if (auto s = content(BufferedSource{&items[1]}, *tag); !s) return s;
    if (items.size() > 2) {
      return std::unexpected(content_error(msg::invalid_length(items.size(), msg::elements_in_sequence(2))));
    }
    return {};
  }
  return std::unexpected(content_error(msg::invalid_type(v.describe(), shape.expected)));
}

/// An adjacently tagged union read from JSON text: the object form as
/// `adjacent_members` (a content met before the tag is held until the tag
/// is read, and its errors take the position reached then), or the array
/// [tag, content]; anything else is "invalid type: {found}, expected
/// {expected}". The caller reads any shorter form first.
template <class Content, class Finish>
[[nodiscard]] JsonStatus read_adjacent(TextSource src, const Adjacent& shape, Content&& content, Finish&& finish) {
  JsonTextReader& r = *src.reader;
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c == '[') {
    return in_container(r, true, [&]() -> JsonStatus {
      auto has = r.next_element(true);
      if (!has) return std::unexpected(std::move(has).error());
      if (!*has) return std::unexpected(content_error(msg::invalid_length(0, shape.expected)));
      auto tag = text_tag(r, shape.names);
      if (!tag) return std::unexpected(std::move(tag).error());
      has = r.next_element(false);
      if (!has) return std::unexpected(std::move(has).error());
      if (!*has) return std::unexpected(content_error(msg::invalid_length(1, shape.expected)));
      return content(src, *tag);
    });
  }
  if (c != '{') return std::unexpected(r.invalid_type_here(shape.expected));
  return in_container(r, false, [&]() -> JsonStatus {
    std::optional<std::size_t> tag;
    std::optional<BufferedContent> held;
    bool content_seen = false;
    bool content_read = false;
    auto keys = each_key(r, [&](std::string_view key) -> JsonStatus {
      if (key == shape.tag_key) {
        if (tag) return std::unexpected(content_error(msg::duplicate_field(shape.tag_key)));
        if (auto s = r.colon(); !s) return s;
        auto t = read_name(src, shape.names);
        if (!t) return std::unexpected(std::move(t).error());
        tag = *t;
        if (held) {
          if (auto s = content(BufferedSource{&*held}, *tag); !s) return s;
          held.reset();
          content_read = true;
        }
      } else if (key == "value") {
        if (content_seen) return std::unexpected(content_error(msg::duplicate_field("value")));
        content_seen = true;
        if (auto s = r.colon(); !s) return s;
        if (tag) {
          if (auto s = content(src, *tag); !s) return s;
          content_read = true;
        } else {
          auto v = BufferedContent::read(r);
          if (!v) return std::unexpected(std::move(v).error());
          held = std::move(*v);
        }
      } else {
        if (auto s = r.colon(); !s) return s;
        if (auto s = r.skip_value(); !s) return s;
      }
      return {};
    });
    if (!keys) return keys;
    if (!tag) return std::unexpected(content_error(msg::missing_field(shape.tag_key)));
    return finish(*tag, content_read);
  });
}

}  // namespace velmox_core::json::rest
