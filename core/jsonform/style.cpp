/*
 * Reads a colour and a lineweight from JSON text, from buffered content and from a tree. From
 * text, each reader marks where the value starts and tries the writer's exact compact shapes with
 * a few literal matches. On any mismatch it resets to the mark and reads the general way: the
 * colour through rest::split_text and color_variant, the lineweight through rest::read_adjacent
 * with the lambdas from content_into and unit_without_value. Buffered and tree colours both go
 * through held_color, differing only in whether a variant index is accepted; tree lineweights are
 * read here member by member, or element by element.
 */
#include "core/jsonform/style.h"

#include <optional>

#include "core/jsonform/rest.h"

namespace velmox_core::json {
namespace {

using rest::content_error;

// ---- colour ----

constexpr std::string_view kColorTags[] = {"by_layer", "by_block", "aci", "rgb"};
constexpr std::string_view kColorExpected = "internally tagged enum Color";

constexpr Field kAciFields[] = {{"index"}};
constexpr RecordShape kAci{"struct variant Color::Aci", kAciFields};
// The order r, g, b gives the field indices 0, 1, 2 that the Rgb case maps through its slots
// array.
constexpr Field kRgbFields[] = {{"r"}, {"g"}, {"b"}};
constexpr RecordShape kRgb{"struct variant Color::Rgb", kRgbFields};

// The variant chosen by the tag, read from the held rest.
JsonResult<model::Color> color_variant(std::size_t tag, rest::Rest held) {
  // Only the Aci and Rgb cases fill c; the unit variants come from their own constructors.
  model::Color c;
  switch (tag) {
    case 0:
    case 1:
      // A unit variant passes over every member; its array form holds nothing.
      if (held.array && !held.items.empty()) {
        return std::unexpected(content_error(msg::invalid_length(held.items.size(), msg::elements_in_sequence(0))));
      }
      return tag == 0 ? model::Color::by_layer() : model::Color::by_block();
    case 2: {
      c.kind = model::Color::Kind::Aci;
      // Only one field is declared, so the lambda ignores the index and always writes index; any
      // failure it returns comes back through st.
      auto st = rest::read_rest(held, kAci, [&c](std::size_t, BufferedSource v) { return read_into(v, c.index); });
      if (!st) return std::unexpected(std::move(st).error());
      return c;
    }
    // Any tag past aci lands here, which with four tags is rgb.
    default: {
      c.kind = model::Color::Kind::Rgb;
      // The slots array turns the field index from kRgb into the channel to write, so the lambda
      // needs no switch.
      std::uint8_t* slots[] = {&c.r, &c.g, &c.b};
      auto st = rest::read_rest(held, kRgb,
                                [&slots](std::size_t field, BufferedSource v) { return read_into(v, *slots[field]); });
      if (!st) return std::unexpected(std::move(st).error());
      return c;
    }
  }
}

// The colour and the lineweight as the writer writes them, without blanks
// ({"type":"aci","index":7}, {"type":"by_layer"}), read straight from the
// text; false on any other shape or fault, after which the caller reads the
// value again the general way from where it started (the kinds' direct way,
// core/jsonform/kinds.cpp, says why that keeps every result). The general
// way spends a unit of the nesting budget on the object, so the direct way
// requires one to be left.
bool direct_u8(JsonTextReader& r, std::uint8_t& out) {
  // Only a digit starts the fast read, so a space, a sign or any other character sends the whole
  // colour back to the general way.
  const int c = r.peek();
  // A number past 255, such as 300, fails read_into and likewise returns false.
  return c >= '0' && c <= '9' && read_into(TextSource{&r}, out).has_value();
}

bool direct_color(JsonTextReader& r, model::Color& out) {
  if (r.budget() <= 1) return false;
  // Each literal must match whole, byte for byte, at the current position: {"type":"by_layer"}
  // succeeds, while { "type":"by_layer"} falls back.
  if (r.take_literal(R"({"type":"by_layer"})")) {
    out = model::Color::by_layer();
    return true;
  }
  if (r.take_literal(R"({"type":"by_block"})")) {
    out = model::Color::by_block();
    return true;
  }
  model::Color c;
  // After this prefix the reader has moved, so a later false leaves it mid-value; only the
  // caller's reset to its mark undoes that.
  if (r.take_literal(R"({"type":"aci","index":)")) {
    c.kind = model::Color::Kind::Aci;
    if (!direct_u8(r, c.index)) return false;
  } else if (r.take_literal(R"({"type":"rgb","r":)")) {
    c.kind = model::Color::Kind::Rgb;
    // The channels must come in the writer's order r, g, b; an object such as
    // {"type":"rgb","g":0,...} takes the general way.
    if (!(direct_u8(r, c.r) && r.take_literal(R"(,"g":)") && direct_u8(r, c.g) && r.take_literal(R"(,"b":)") &&
          direct_u8(r, c.b))) {
      return false;
    }
  } else {
    return false;
  }
  // out is written only after the closing brace, so a false return leaves it untouched.
  if (!r.take_literal("}")) return false;
  out = c;
  return true;
}

JsonResult<model::Color> held_color(BufferedContent& v, bool allow_index) {
  // allow_index lets the tag be given as a variant index instead of a name.
  auto split = rest::split_held(v, kColorTags, allow_index, kColorExpected);
  if (!split) return std::unexpected(std::move(split).error());
  return color_variant(split->tag, split->rest);
}

// ---- lineweight ----

constexpr std::string_view kLineweightTags[] = {"by_layer", "by_block", "default", "millimeters"};
constexpr std::string_view kLineweightExpected = "adjacently tagged enum Lineweight";
// The position of millimeters in kLineweightTags; it is the only tag with content.
constexpr std::size_t kMillimeters = 3;
// Indexed by tags 0 to 2 only, so every caller checks for kMillimeters first.
constexpr std::string_view kUnitExpected[] = {"unit variant Lineweight::ByLayer", "unit variant Lineweight::ByBlock",
                                              "unit variant Lineweight::Default"};

model::Lineweight unit_lineweight(std::size_t tag) {
  // The cast requires Lineweight::Kind to start with the three unit kinds, in the order of
  // kLineweightTags.
  return model::Lineweight::of(static_cast<model::Lineweight::Kind>(tag));
}

// The lineweight's direct way, as the colour's above.
bool direct_lineweight(JsonTextReader& r, model::Lineweight& out) {
  if (r.budget() <= 1) return false;
  // The loop position that matches is the tag itself, since these follow kLineweightTags.
  constexpr std::string_view kUnits[] = {R"({"type":"by_layer"})", R"({"type":"by_block"})",
                                         R"({"type":"default"})"};
  for (std::size_t tag = 0; tag < std::size(kUnits); ++tag) {
    if (r.take_literal(kUnits[tag])) {
      out = unit_lineweight(tag);
      return true;
    }
  }
  if (!r.take_literal(R"({"type":"millimeters","value":)")) return false;
  const int c = r.peek();
  // A number must start with a minus or a digit; anything else, such as null or a space, is left
  // to the general way.
  if (c != '-' && (c < '0' || c > '9')) return false;
  auto mm = r.read_number();
  if (!mm || !r.take_literal("}")) return false;
  // For example, {"type":"millimeters","value":1} gives 1.0 through as_double.
  out = model::Lineweight::millimeters(mm->as_double());
  return true;
}

// n is how many array elements were seen, against the two the enum needs.
JsonReadError short_lineweight(std::size_t n) { return content_error(msg::invalid_length(n, kLineweightExpected)); }

// The content under "value" (or the array form's second element): null for
// the three unit variants, a number for millimeters.
JsonResult<model::Lineweight> text_content(JsonTextReader& r, std::size_t tag) {
  if (tag == kMillimeters) {
    auto mm = read_f64(TextSource{&r});
    if (!mm) return std::unexpected(std::move(mm).error());
    return model::Lineweight::millimeters(*mm);
  }
  // Skips blanks to see the content's first character; a negative value means the text has ended.
  const int c = r.peek_nonspace();
  if (c < 0) return std::unexpected(r.looked_at(msg::kEofValue));
  if (c != 'n') return std::unexpected(r.invalid_type_here(kUnitExpected[tag]));
  // The 'n' is taken here and literal_rest checks the remaining "ull", so input such as "nil"
  // fails there.
  r.take();
  if (auto s = r.literal_rest("ull"); !s) return std::unexpected(std::move(s).error());
  return unit_lineweight(tag);
}

template <class Held>
JsonResult<model::Lineweight> held_content(Held src, std::size_t tag) {
  if (tag == kMillimeters) {
    auto mm = read_f64(src);
    if (!mm) return std::unexpected(std::move(mm).error());
    return model::Lineweight::millimeters(*mm);
  }
  // Any other held kind, even a number, is refused for a unit variant, naming the variant
  // expected.
  if (!src.value->is_null()) {
    return std::unexpected(content_error(msg::invalid_type(src.value->describe(), kUnitExpected[tag])));
  }
  return unit_lineweight(tag);
}

constexpr rest::Adjacent kLineweightForm{"type", kLineweightTags, kLineweightExpected};

// For a TextSource this plain overload wins over the template and reads through the text reader;
// every other source goes to held_content.
JsonResult<model::Lineweight> lineweight_content(TextSource src, std::size_t tag) {
  return text_content(*src.reader, tag);
}
template <class Held>
JsonResult<model::Lineweight> lineweight_content(Held src, std::size_t tag) {
  return held_content(src, tag);
}

// The content into `out`, for the shared union readers.
auto content_into(model::Lineweight& out) {
  // The lambda is generic, so read_adjacent can call it with whichever source kind it has; out
  // changes only on success.
  return [&out](auto src, std::size_t tag) -> JsonStatus {
    auto w = lineweight_content(src, tag);
    if (!w) return std::unexpected(std::move(w).error());
    out = *w;
    return {};
  };
}

// Without "value" only the unit variants are complete.
auto unit_without_value(model::Lineweight& out) {
  return [&out](std::size_t tag, bool content_read) -> JsonStatus {
    // Content already read has set out, so nothing is left to do.
    if (content_read) return {};
    if (tag == kMillimeters) return std::unexpected(content_error(msg::missing_field("value")));
    out = unit_lineweight(tag);
    return {};
  };
}

}  // namespace

// ---- colour ----

JsonResult<model::Color> JsonRead<model::Color>::read(TextSource src) {
  model::Color direct;
  // Skipping blanks first puts the mark on the value's first character, where the direct literals
  // must begin.
  src.reader->peek_nonspace();
  const JsonTextReader::Mark start = src.reader->mark();
  if (direct_color(*src.reader, direct)) return direct;
  // Rewinds whatever the direct try consumed, so the general reader sees the whole value.
  src.reader->reset(start);
  auto split = rest::split_text(*src.reader, kColorTags, kColorExpected);
  if (!split) return std::unexpected(std::move(split).error());
  return color_variant(split->tag, split->rest());
}

// Buffered content accepts a variant index as the tag.
JsonResult<model::Color> JsonRead<model::Color>::read(BufferedSource src) { return held_color(*src.value, true); }

JsonResult<model::Color> JsonRead<model::Color>::read(TreeSource src) {
  // The tree is turned into buffered content so that it shares held_color, but here variant
  // indices are refused.
  BufferedContent held = BufferedContent::from_tree(*src.value);
  return held_color(held, false);
}

// ---- lineweight ----

JsonResult<model::Lineweight> JsonRead<model::Lineweight>::read(TextSource src) {
  JsonTextReader& r = *src.reader;
  r.peek_nonspace();
  const JsonTextReader::Mark start = r.mark();
  // The same direct try, mark and reset as for the colour.
  if (model::Lineweight direct; direct_lineweight(r, direct)) return direct;
  r.reset(start);
  model::Lineweight out;
  auto st = rest::read_adjacent(src, kLineweightForm, content_into(out), unit_without_value(out));
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

JsonResult<model::Lineweight> JsonRead<model::Lineweight>::read(BufferedSource src) {
  model::Lineweight out;
  auto st = rest::read_adjacent(src, kLineweightForm, content_into(out), unit_without_value(out));
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

JsonResult<model::Lineweight> JsonRead<model::Lineweight>::read(TreeSource src) {
  const JsonValue& v = *src.value;
  if (v.kind() == JsonValue::Kind::Object) {
    model::Lineweight out;
    // Each object member becomes its key and a TreeSource on its value for the shared adjacent
    // reader.
    auto st = rest::adjacent_members<TreeSource>(
        kLineweightForm, v.as_object(),
        [](const JsonValue::Member& m) {
          return std::pair<std::string_view, TreeSource>{m.first, TreeSource{&m.second}};
        },
        content_into(out), unit_without_value(out));
    if (!st) return std::unexpected(std::move(st).error());
    return out;
  }
  if (v.kind() == JsonValue::Kind::Array) {
    const auto& items = v.as_array();
    if (items.empty()) return std::unexpected(short_lineweight(0));
    // The tag must be a string here, so a numeric index is refused in the tree's array form.
    if (items[0].kind() != JsonValue::Kind::String) {
      return std::unexpected(content_error(msg::invalid_type(items[0].describe(), "variant identifier")));
    }
    auto tag = rest::variant_of(items[0].as_string(), kLineweightTags);
    if (!tag) return std::unexpected(std::move(tag).error());
    // A tag with no content, such as ["default"], fails with length 1, even for a unit variant.
    if (items.size() < 2) return std::unexpected(short_lineweight(1));
    auto w = held_content(TreeSource{&items[1]}, *tag);
    // The content is checked before the length, so ["millimeters","x",1] reports the bad content
    // rather than the third element.
    if (!w) return w;
    if (items.size() > 2) {
      return std::unexpected(content_error(msg::invalid_length(items.size(), msg::kFewerElementsInArray)));
    }
    return w;
  }
  // Any other kind, such as a string or a number, is refused against the enum's name.
  return std::unexpected(content_error(msg::invalid_type(v.describe(), kLineweightExpected)));
}

}  // namespace velmox_core::json
