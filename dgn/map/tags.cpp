// Tags to attributes, and the tag set definitions as one document value.
#include <algorithm>
#include <cmath>
#include <string>

#include "dgn/map/geometry.h"

namespace velmox_dgn::map {

using model::Value;
using namespace detail;

namespace {

// Maps tag elements to attributes and the tag set table to one document value. tag_value converts
// each tag value variant to the matching document value. Mapper::attribute names the tag from its
// set's definitions, places it at origin plus offset, and copies display header fields and, for
// sized tags, text display settings. tag_set_cost estimates a set's memory. tag_sets_value charges
// an estimate for the whole table before building it in ascending key order, returning nothing
// when the table is empty or the charge is refused.
Value tag_value(const element::TagValue& v) {
  using TV = element::TagValue;
  return std::visit(
      [](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, TV::Text>) return Value::text(x.text);
        else if constexpr (std::is_same_v<T, TV::Integer>) return Value::integer(x.value);
        else if constexpr (std::is_same_v<T, TV::Double>) return Value::real(x.value);
        else return Value::bytes(model::Bytes(x.bytes.begin(), x.bytes.end()));
      },
      v.value);
}

}  // namespace

model::Attribute Mapper::attribute(const element::TagElement& tag, const Item& item, const UorTransform& tr) {
  const Element& e = item.element;
  model::Attribute a;
  // The set element key is preferred; the set number serves only when it is absent.
  std::optional<std::uint64_t> key = tag.set_element;
  if (!key && tag.set_number) key = *tag.set_number;
  // Tag 3 is named "tag_3" unless its set defines a name for that id; the first matching
  // definition wins.
  a.tag = "tag_" + std::to_string(tag.tag_id);
  if (key) {
    if (auto it = tag_sets.find(*key); it != tag_sets.end()) {
      a.set = it->second.name;
      for (const auto& d : it->second.defs) {
        if (d.id == tag.tag_id) {
          a.tag = d.name;
          break;
        }
      }
    }
  }
  const auto nonzero = [](const Point3& p) { return !(p.x == 0.0 && p.y == 0.0 && p.z == 0.0); };
  // An all-zero origin and offset leave the attribute without a position.
  if (nonzero(tag.origin) || nonzero(tag.offset)) {
    a.position = tr.point({tag.origin.x + tag.offset.x, tag.origin.y + tag.offset.y, tag.origin.z + tag.offset.z});
  }
  if (e.has_display_header) {
    a.layer = level_name(e.level);
    a.props.set("dgn.color_index", Value::integer(e.color));
    a.props.set("dgn.weight", Value::integer(e.weight));
    a.props.set("dgn.style", Value::integer(e.style));
    if (e.graphic_group != 0) a.props.set(model::literal_key("dgn.graphic_group"), Value::integer(e.graphic_group));
    if (e.properties & 0x600) a.props.set("dgn.properties", Value::integer(e.properties));
    // Keeps bits 0xC0 of the word's upper half: 0x00C00000 gives 0xC0.
    if (const std::uint32_t f = (e.element_word >> 16) & 0xC0; f != 0) a.props.set("dgn.type_flags", Value::integer(f));
  }
  // Display settings need both sizes positive; otherwise font and justification are not recorded
  // either.
  if (tag.size[0] > 0 && tag.size[1] > 0) {
    used_fonts.insert(tag.font);
    a.props.set("dgn.font_number", Value::integer(tag.font));
    a.props.set(model::literal_key("dgn.justification"), Value::integer(tag.justification));
    model::AttributeDisplay d;
    const unsigned j = tag.justification;
    // Justifications 0-5 align left, 6-8 center and 9-14 right, and j modulo 3 picks top, middle
    // or baseline: 7 is centered, middle. Larger values keep the display's defaults.
    if (j <= 14) {
      d.halign = j <= 5 ? model::HAlign::Left : j <= 8 ? model::HAlign::Center : model::HAlign::Right;
      d.valign = j % 3 == 0 ? model::VAlign::Top : j % 3 == 1 ? model::VAlign::Middle : model::VAlign::Baseline;
    }
    d.style = font_style_name(tag.font);
    d.height = tag.size[1] * tr.scale;
    d.width = tag.size[0] * tr.scale;
    const auto& q = tag.orientation;
    // An all-zero quaternion means no rotation is set.
    if (!(q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0)) {
      const Matrix3 m = element::Rotation{element::Rotation::Quaternion{q}}.matrix();
      double r = std::atan2(m[3], m[0]);
      // Snaps round-off near zero to exactly zero.
      if (std::fabs(r) < 1e-12) r = 0.0;
      d.rotation = r;
    }
    a.display = d;
  }
  a.value = tag_value(tag.value);
  a.invisible = (e.properties & 0x80) != 0;
  return a;
}

std::uint64_t tag_set_cost(const element::TagSetData& set) {
  // The definitions, their names, prompts and values held out of line
  // (short texts inside their strings cost nothing more).
  std::uint64_t c = sizeof(element::TagSetData) + set.defs.capacity() * sizeof(element::TagDef);
  for (const auto& d : set.defs) {
    // Names and prompts of 15 characters or fewer add nothing: a 20-character name adds 20, a
    // 10-character prompt 0.
    c += (d.name.size() > 15 ? d.name.size() : 0) + (d.prompt.size() > 15 ? d.prompt.size() : 0);
    if (const auto* b = std::get_if<element::TagValue::Bytes>(&d.default_value.value)) c += b->bytes.capacity();
  }
  return c;
}

std::optional<model::Value> Mapper::tag_sets_value() {
  if (tag_sets.empty()) return std::nullopt;
  // Each definition becomes a list of six values: two texts and a byte
  // string of five, each in its own box; each set a list of three, a text
  // and a list among them. A default value or a set key too wide for a
  // value to hold in place takes a box too. Charged before any is built,
  // with the heap's own 16 bytes for each block.
  constexpr std::uint64_t kBlock = 16;
  constexpr std::uint64_t kWideInt = sizeof(std::int64_t) + kBlock;
  constexpr std::uint64_t kDef = 7 * sizeof(Value) + sizeof(model::ValueList) + 2 * sizeof(std::string) +
                                 sizeof(model::Bytes) + 16 + 5 * kBlock + kWideInt;
  constexpr std::uint64_t kSet =
      4 * sizeof(Value) + 2 * sizeof(model::ValueList) + sizeof(std::string) + 4 * kBlock + kWideInt;
  std::uint64_t cost = 0;
  for (const auto& [k, set] : tag_sets) cost += kSet + set.defs.size() * kDef;
  // A refused charge builds nothing at all.
  if (!charge(cost)) return std::nullopt;
  std::vector<std::uint64_t> keys;
  keys.reserve(tag_sets.size());
  for (const auto& [k, v] : tag_sets) keys.push_back(k);
  // Sorting the keys makes the output order independent of the table's iteration order.
  std::sort(keys.begin(), keys.end());
  model::ValueList sets;
  for (std::uint64_t k : keys) {
    const auto& set = tag_sets.at(k);
    model::ValueList defs;
    for (const auto& d : set.defs) {
      // The header word as four little-endian bytes, then the header byte: 0x04030201 gives 01 02
      // 03 04.
      model::Bytes header{std::uint8_t(d.header_word), std::uint8_t(d.header_word >> 8),
                          std::uint8_t(d.header_word >> 16), std::uint8_t(d.header_word >> 24), d.header_byte};
      defs.push_back(Value::list({Value::integer(d.id), Value::text(d.name), Value::text(d.prompt),
                                  Value::integer(d.value_type), tag_value(d.default_value),
                                  Value::bytes(std::move(header))}));
    }
    // A set without a name gets a null in its first slot.
    sets.push_back(Value::list({set.name ? Value::text(*set.name) : Value::null(),
                                int_value(k),
                                Value::list(std::move(defs))}));
  }
  return Value::list(std::move(sets));
}

}  // namespace velmox_dgn::map
