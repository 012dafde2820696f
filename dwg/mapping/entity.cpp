// The frame around every entity: dispatch on the decoded data, common fields
// (layer, colour, linetype, lineweight, extended data, raw record), the
// object coordinate system, child collection and the unknown fall-back.
#include <cmath>
#include <limits>

#include "core/ascii.h"
#include "core/geom.h"
#include "core/hex.h"
#include "dwg/mapping/mapper.h"
#include "dwg/object_source.h"

namespace velmox_dwg::mapping {

using model::Color;
using model::Lineweight;
using model::PropertyMap;
using model::Value;

// Builds a list of three reals in x, y, z order.
Value list3(double x, double y, double z) { return Value::list({Value::real(x), Value::real(y), Value::real(z)}); }

namespace {

// Widths of the published lineweight codes 0..23, in hundredths of a millimetre.
constexpr int kLineweights[24] = {0,  5,  9,  13, 15, 18, 20,  25,  30,  35,  40,  50,
                                  53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};

}  // namespace

// Treats the axes from arbitrary_axes as columns: world = p.x·X + p.y·Y + p.z·Z. A point (1,0,0)
// therefore lands exactly on the X axis.
Point3 ocs_to_world_general(const Point3& p, const Vec3& e) {
  const auto a = velmox_core::geom_ops::arbitrary_axes(e);
  return {p.x * a.x.x + p.y * a.y.x + p.z * a.z.x, p.x * a.x.y + p.y * a.y.y + p.z * a.z.y,
          p.x * a.x.z + p.y * a.y.z + p.z * a.z.z};
}

// Applies the point conversion to the direction's components and returns them as a vector.
Vec3 ocs_dir_to_world(const Vec3& d, const Vec3& e) {
  const Point3 p = ocs_to_world(Point3{d.x, d.y, d.z}, e);
  return {p.x, p.y, p.z};
}

// Returns e normalised, or the z axis when normalized_or cannot normalise it.
Vec3 normal_of_general(const Vec3& e) { return velmox_core::geom_ops::normalized_or(e, model::kZAxis); }

namespace {

Color index_rule(std::int16_t index) {
  // Only the magnitude counts, so -5 gives ACI 5. A stored -32768 has magnitude 32768 and falls to
  // ByLayer.
  const int n = std::abs(static_cast<int>(index));
  if (n == 0) return Color::by_block();
  if (n >= 1 && n <= 255) return Color::aci(static_cast<std::uint8_t>(n));
  return Color::by_layer();  // 256 and anything beyond
}

Color rgb_of(std::uint32_t v) {
  // Takes the three bytes below the top byte as red, green and blue; 0xC2FF8000 gives (255, 128,
  // 0).
  return Color::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                    static_cast<std::uint8_t>(v));
}

}  // namespace

Color entity_color(const native::CmColor& c) {
  // Without a 32-bit colour value, only the index decides. With one, its top byte picks the rule.
  if (!c.rgb) return index_rule(c.index);
  const std::uint32_t v = *c.rgb;
  switch (v >> 24) {
    case 0xC0:
    case 0xC8:
      return Color::by_layer();
    case 0xC1:
      return Color::by_block();
    case 0xC2:
      return rgb_of(v);
    case 0xC3:
      // The low byte is an ACI number, and 0 means ByBlock.
      return (v & 0xFF) == 0 ? Color::by_block() : Color::aci(static_cast<std::uint8_t>(v & 0xFF));
    default:
      // For any other top byte, a non-zero index wins, as does an all-zero value. Otherwise the
      // low 24 bits are a colour: 0x00102030 with index 0 gives rgb(16, 32, 48).
      if (c.index != 0 || v == 0) return index_rule(c.index);
      return rgb_of(v);
  }
}

// Unlike entity_color, this never returns ByLayer or ByBlock: every such case, and every index
// outside 1 to 255, falls back to ACI 7.
Color layer_color(const native::CmColor& c) {
  if (c.rgb) {
    const std::uint32_t v = *c.rgb;
    switch (v >> 24) {
      case 0xC2:
        return rgb_of(v);
      case 0xC3:
        return (v & 0xFF) == 0 ? Color::aci(7) : Color::aci(static_cast<std::uint8_t>(v & 0xFF));
      case 0xC0:
      case 0xC1:
      case 0xC8:
        return Color::aci(7);
      default:
        // An unknown top byte with a non-zero value and index 0 gives a colour. Otherwise the
        // index rule below decides.
        if (v != 0 && c.index == 0) return rgb_of(v);
        break;
    }
  }
  const int n = std::abs(static_cast<int>(c.index));  // negative: the layer is off
  // For example, index -3 gives ACI 3, while 0 and 256 give ACI 7.
  return n >= 1 && n <= 255 ? Color::aci(static_cast<std::uint8_t>(n)) : Color::aci(7);
}

Lineweight lineweight_of(std::optional<std::uint8_t> code) {
  if (!code) return Lineweight::by_layer();
  const unsigned c = *code;
  // The table value is divided by 100, so code 7 looks up 25 and gives 0.25 mm.
  if (c <= 23) return Lineweight::millimeters(kLineweights[c] / 100.0);
  if (c == 28 || c == 29) return Lineweight::by_layer();
  if (c == 30) return Lineweight::by_block();
  return Lineweight::default_width();  // 31, 24..27 and every other code
}

std::optional<std::string> name_in(const std::unordered_map<std::uint64_t, std::string>& table,
                                   std::optional<std::uint64_t> h) {
  // Returns a copy of the name. A missing handle and an unknown handle both give nullopt.
  if (!h) return std::nullopt;
  const auto it = table.find(*h);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

Value eed_value(const native::EedItem& item) {
  namespace I = native::eed;
  return std::visit(
      [](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, I::String>) {
          return Value::text(x.text);
        } else if constexpr (std::is_same_v<T, I::Brace>) {
          // Brace items become the text "{" or "}", so nested groups stay visible in the flat
          // list.
          return Value::text(x.closing ? "}" : "{");
        } else if constexpr (std::is_same_v<T, I::LayerHandle> || std::is_same_v<T, I::EntityHandle>) {
          // Handle items become integers. Handles above INT64_MAX turn negative through the cast.
          return Value::integer(static_cast<std::int64_t>(x.value));
        } else if constexpr (std::is_same_v<T, I::Binary>) {
          return Value::bytes(x.bytes);
        } else if constexpr (std::is_same_v<T, I::Point>) {
          return list3(x.xyz[0], x.xyz[1], x.xyz[2]);
        } else if constexpr (std::is_same_v<T, I::Real>) {
          return Value::real(x.value);
        } else {
          // Every alternative not matched above ends here and keeps its integer value.
          return Value::integer(x.value);  // 16-bit and 32-bit integers
        }
      },
      item);
}

// Looks a layer up at three levels: a small direct-mapped slot, then the shared names already
// made, then the names table. In the last case a new shared name is made, charged and cached.
model::SharedName Mapper::layer_name(std::optional<std::uint64_t> h) {
  if (!h) return {};
  // Multiplies the handle by a fixed odd constant and keeps the top kLayerSeenBits bits as the
  // slot. Two handles that land on one slot keep replacing each other.
  LayerSeen& seen = layers_seen[static_cast<std::size_t>((*h * 0x9E3779B97F4A7C15ULL) >> (64 - kLayerSeenBits))];
  // A hit needs both a filled slot and the same handle, since the slot may hold another handle
  // that hashed alike.
  if (seen.name != nullptr && seen.handle == *h) return *seen.name;
  if (const auto it = layer_names.find(*h); it != layer_names.end()) {
    seen = {*h, &it->second};
    return it->second;
  }
  const auto named = names.layers.find(*h);
  if (named == names.layers.end()) return {};
  // When the budget refuses the charge, an empty name is returned and nothing is cached, so a
  // later lookup of the same handle tries again.
  if (!charge(velmox_core::NameCache::cost_of(named->second.size()))) return {};
  const model::SharedName& made = layer_names.emplace(*h, model::SharedName(named->second)).first->second;
  seen = {*h, &made};
  return made;
}

const native::DwgObject* Mapper::object(std::uint64_t h) const {
  // Looks only among the objects kept in the file. An object decoded on demand into `loaded` is
  // not found here.
  const auto it = file.objects.find(h);
  return it == file.objects.end() ? nullptr : &it->second;
}

std::optional<std::size_t> Mapper::searched_slot_index(std::uint64_t h) const {
  const auto it = slots().find(h);
  if (it == slots().end()) return std::nullopt;
  // The position is the distance from the start of slots(), so it lines up with the per-slot flag
  // vectors set up in index_slots.
  return static_cast<std::size_t>(it - slots().begin());
}

void Mapper::index_slots() {
  // Without an object source, slots are built from the kept objects; with one, slots() is expected
  // to describe them already.
  if (file.source == nullptr) {
    derived_slots.reserve(file.objects.size());
    for (const auto& [h, obj] : file.objects) derived_slots.emplace(h, native::ObjectSlot::of(obj));
  }
  const auto& all = slots();
  // Each per-slot flag vector has one entry per slot, in slot order, and is cleared here, so
  // index_slots runs before any load or child_handles call.
  placed.assign(all.size(), false);
  consumed.assign(all.size(), false);
  reported.assign(all.size(), false);
  deferred_slots = 0;
  reported_slots = 0;
  for (const auto& entry : all) deferred_slots += entry.second.deferred ? 1 : 0;
  chain_member.assign(all.size(), false);
  chain_visited.assign(all.size(), false);
  // A table by handle when it is at most four entries per object (and
  // charged): a lookup is then one load instead of a binary search.
  if (all.empty() || all.size() >= kNoSlot) return;
  const std::uint64_t top = (all.end() - 1)->first;
  // The table is built only when top/4 < slot count + 256 and the memory is charged. With 1000
  // slots, a top handle of 4000 gives 1000 < 1256 and builds 4001 entries, while a top of 6000
  // gives 1500 and does not.
  if (top / 4 >= all.size() + 256 || !charge((top + 1) * sizeof(std::uint32_t))) return;
  slot_by_handle.assign(static_cast<std::size_t>(top + 1), kNoSlot);
  std::uint32_t i = 0;
  for (const auto& entry : all) slot_by_handle[static_cast<std::size_t>(entry.first)] = i++;
}

const native::DwgObject* Mapper::load(std::uint64_t h) {
  // Without a source there is no slot position, so only kept objects can be returned.
  const std::size_t i = file.source != nullptr ? slot_pos(h) : kNoPos;
  // A deferred entity is never among the kept objects.
  if (i == kNoPos || !slot_at(i).deferred) {
    if (const native::DwgObject* kept = object(h)) return kept;
  }
  // After a budget error has been recorded, nothing more is decoded.
  if (i == kNoPos || pending_error) return nullptr;
  const native::ObjectSlot& s = slot_at(i);
  // The first decode of a deferred entity reports its warnings.
  const bool report = s.deferred && !reported[i] && read_warnings;
  std::vector<model::Warning> found;
  // Decoded in place at the end of `loaded`, not moved there.
  native::DwgObject& obj = loaded.emplace_back();
  auto decoded = file.source->resume_into(h, s, budget, obj, report ? &found : nullptr);
  if (!decoded) {
    // The element made for the decode is removed, so `loaded` holds only decoded objects.
    loaded.pop_back();
    // It framed before: only a spent budget fails it now.
    if (budget != nullptr && !budget->charge(0)) pending_error = std::move(decoded).error();
    return nullptr;
  }
  if (report) add_reported(i, h, found);
  // Its lists were charged as they were decoded.
  if (!charge(held_bytes(obj) - obj.list_bytes)) {
    release(obj.list_bytes);
    loaded.pop_back();
    return nullptr;
  }
  return &obj;
}

// Marks slot i reported and pushes each warning found under the handle h, so report_unloaded skips
// it later.
void Mapper::add_reported(std::size_t i, std::uint64_t h, std::vector<model::Warning>& found) {
  reported[i] = true;
  ++reported_slots;
  for (auto& w : found) read_warnings->push({h, 1}, std::move(w));
}

// Decodes, only for their warnings, the deferred entities that the mapping never loaded. Each
// object is thrown away right after, and the pass stops at the first failed decode.
void Mapper::report_unloaded() {
  if (!read_warnings || pending_error) return;
  const auto& all = slots();
  std::vector<model::Warning> found;
  // The mapping decoded most deferred entities (all, as a rule): the
  // search ends with the last one it did not.
  for (std::size_t i = 0; i < all.size() && reported_slots < deferred_slots; ++i) {
    const auto& [h, s] = *(all.begin() + static_cast<std::ptrdiff_t>(i));
    if (!s.deferred || reported[i]) continue;
    reported[i] = true;
    ++reported_slots;
    native::DwgObject obj;
    found.clear();
    auto decoded = file.source->decode_into(h, s.offset, budget, obj, &found);
    // The decoded object is discarded at the end of the iteration, so its charged lists are
    // released at once.
    release(obj.list_bytes);
    if (!decoded) {
      if (budget != nullptr && !budget->charge(0)) pending_error = std::move(decoded).error();
      return;
    }
    for (auto& w : found) read_warnings->push({h, 1}, std::move(w));
  }
}

// Pops objects from the back until `loaded` is back to mark, releasing what each one held. Objects
// loaded after the mark, including nested loads, go with it.
void Mapper::drop_loaded(std::size_t mark) {
  while (loaded.size() > mark) {
    release(held_bytes(loaded.back()));
    loaded.pop_back();
  }
}

// Returns the child handles an entity owns and marks each one as consumed. Either every handle
// listed is checked one by one, or, when linked, a chain is walked from handles[0] to handles[1].
std::vector<std::uint64_t> Mapper::child_handles(std::span<const std::uint64_t> handles, bool linked,
                                                 std::initializer_list<std::uint16_t> accepted) {
  std::vector<std::uint64_t> out;
  // Takes `h` as a child: false when another entity took it already.
  auto take = [this](std::size_t i) {
    // consumed lasts for the whole mapping, so a handle is handed to at most one parent.
    if (consumed[i]) return false;
    consumed[i] = true;
    return true;
  };
  if (!linked) {
    for (const std::uint64_t h : handles) {
      // Handles without an object yield nothing, so they need not be taken.
      if (const auto i = slot_index(h); i && take(*i)) out.push_back(h);
    }
    return out;
  }
  // A linked chain needs both its first and last handle; with fewer than two, nothing is returned.
  if (handles.size() < 2) return out;
  const std::uint64_t last = handles[1];
  std::uint64_t h = handles[0];
  // Every step consumes a new handle, so the walk ends within the object count.
  while (h != 0) {
    const auto i = slot_index(h);
    if (!i) break;
    const native::ObjectSlot& obj = slot_at(*i);
    bool ok = false;
    // A slot whose type code is not among the accepted ones ends the chain.
    for (const std::uint16_t code : accepted) ok = ok || obj.type_code == code;
    if (!ok) break;  // the sequence end closes the chain
    if (!take(*i)) break;
    out.push_back(h);
    if (h == last) break;
    if (!obj.has_entity) break;
    // The next handle comes from the slot's own link when it has one. Otherwise it is h + 1. At
    // the largest handle, h stays the same, so the next take fails and the walk ends.
    if (!obj.nolinks && obj.next_entity()) {
      h = *obj.next_entity();
    } else if (h != std::numeric_limits<std::uint64_t>::max()) {
      h = h + 1;
    }
  }
  return out;
}

namespace entity {

void extrusion(PropertyMap& props, const Vec3& e) {
  // The extrusion is stored only when it differs from the z axis, so the usual case adds no key.
  if (!is_z_axis(e)) props.set(literal_key("dwg.extrusion"), list3(e));
}

}  // namespace entity

namespace {

// The unknown kind: type code, decode error, extras, counted by type name.
model::EntityKind unknown_kind(Mapper& m, const native::DwgObject& obj, PropertyMap& props) {
  props.set(literal_key("dwg.type_code"), Value::integer(obj.type_code));
  if (obj.decode_error) props.set(literal_key("dwg.decode_error"), Value::text(*obj.decode_error));
  entity::unknown_props(m, obj, props);
  m.count_unsupported(obj.type_name());
  // The kind is named "dwg." followed by the type name, and the type name is counted as
  // unsupported.
  return model::Unknown{"dwg." + std::string(obj.type_name())};
}

// The entity's linetype, shared by every entity that names the same one.
model::SharedName linetype_name(Mapper& m, const native::EntityCommon& ent) {
  // Flag 1 gives ByBlock and 2 gives Continuous. Each of these names is made once per mapper and
  // shared. Flag 3 resolves the linetype handle, and any other flag gives no linetype.
  switch (ent.linetype_flags) {
    case 1:
      if (!m.by_block_linetype) m.by_block_linetype = "ByBlock";
      return m.by_block_linetype;
    case 2:
      if (!m.continuous_linetype) m.continuous_linetype = "Continuous";
      return m.continuous_linetype;
    case 3: {
      if (!ent.linetype) return {};
      if (const auto it = m.linetype_names.find(*ent.linetype); it != m.linetype_names.end()) return it->second;
      // Kept only for handles of linetype records, which the file holds.
      const auto named = m.names.linetypes.find(*ent.linetype);
      if (named == m.names.linetypes.end()) return {};
      model::SharedName shared;
      // A name equal to "bylayer" in any letter case is cached as an empty shared name, so such
      // entities carry no linetype of their own.
      if (!velmox_core::ascii::equals_nocase(named->second, "bylayer")) shared = named->second;
      return m.linetype_names.emplace(*ent.linetype, std::move(shared)).first->second;
    }
    default:
      return {};
  }
}

void common_fields(Mapper& m, const native::DwgObject& obj, const native::EntityCommon& ent,
                   model::Entity& e) {
  PropertyMap& props = e.props;
  // Layer names are shared per handle through the mapper's layer cache.
  e.layer = m.layer_name(ent.layer);
  e.color = entity_color(ent.color);
  if (const native::OptHandle color_handle = ent.color_handle()) {
    // A colour book record counts only when it is among the kept objects. When found, its colour
    // replaces the entity's own.
    const native::DwgObject* book = m.object(*color_handle);
    if (book != nullptr) {
      if (const auto* c = data_as<kDbColor>(*book)) {
        e.color = entity_color(c->color);
        if (c->color.name) props.set(literal_key("dwg.color_name"), Value::text(*c->color.name));
        if (c->color.book_name) props.set(literal_key("dwg.color_book_name"), Value::text(*c->color.book_name));
      }
    }
  }
  e.linetype = linetype_name(m, ent);
  e.lineweight = lineweight_of(ent.lineweight);
  e.visible = !ent.invisible;
  // Only an exact 1.0 is left out; any other scale, including NaN, is stored.
  if (ent.linetype_scale != 1.0) props.set(literal_key("dwg.linetype_scale"), Value::real(ent.linetype_scale));
  if (ent.color.transparency) props.set(literal_key("dwg.transparency"), Value::integer(*ent.color.transparency));
  if (ent.color_handle()) props.set(literal_key("dwg.color_book"), Value::integer(static_cast<std::int64_t>(*ent.color_handle())));
  // The entity's own colour name is set after the book's, under the same key.
  if (ent.color.name) props.set(literal_key("dwg.color_name"), Value::text(*ent.color.name));
  if (ent.plotstyle()) props.set(literal_key("dwg.plotstyle"), Value::integer(static_cast<std::int64_t>(*ent.plotstyle())));
  if (ent.material()) props.set(literal_key("dwg.material"), Value::integer(static_cast<std::int64_t>(*ent.material())));
  // One merge for all blocks: an object may carry thousands of them.
  std::vector<PropertyMap::Entry> blocks;
  blocks.reserve(obj.common.eed().size());
  const auto& apps = m.names.applications;
  for (const native::EedBlock& block : obj.common.eed()) {
    // The key is made in place from the application's name (or handle).
    const auto app = apps.find(block.application);
    // The key is "dwg.eed." plus the application's name. When the application handle has no name,
    // its number in upper-case hex is used instead.
    model::PropertyKey key =
        app != apps.end()
            ? model::PropertyKey::concat("dwg.eed.", app->second)
            : model::PropertyKey::concat("dwg.eed.",
                                         velmox_core::hex::number(block.application, velmox_core::hex::Case::Upper));
    // A block whose data was not split into items keeps its raw bytes.
    if (block.items.empty()) {
      blocks.emplace_back(std::move(key), Value::bytes(block.data));
    } else {
      model::ValueList items;
      items.reserve(block.items.size());
      for (const auto& item : block.items) items.push_back(eed_value(item));
      blocks.emplace_back(std::move(key), Value::list(std::move(items)));
    }
  }
  if (!blocks.empty()) props.set_all(std::move(blocks));
}

}  // namespace

model::PropertyMap SharedIntMaps::get(const model::PropertyKey& k0, std::int64_t v0, const model::PropertyKey& k1,
                                      std::int64_t v1) {
  // Searches the kept maps linearly. A match needs both values and both keys equal, and returns a
  // copy of the kept map.
  for (const Kept& k : kept_) {
    if (k.v0 == v0 && k.v1 == v1 && k.k0 == k0 && k.k1 == k1) return k.map;
  }
  model::PropertyMap map;
  map.set(k0, Value::integer(v0));
  // An empty second key gives a map with the first key only.
  if (!k1.empty()) map.set(k1, Value::integer(v1));
  // Once kMost maps are kept, new combinations are still built each call but are no longer stored.
  if (kept_.size() < kMost) kept_.push_back({k0, k1, v0, v1, map});
  return map;
}

std::optional<model::Entity> Mapper::map_entity(const native::DwgObject& obj) {
  model::Entity e;
  // Returns nullopt for records that map_entity_into leaves out.
  if (!map_entity_into(obj, e)) return std::nullopt;
  return e;
}

bool Mapper::map_entity_into(const native::DwgObject& obj, model::Entity& e) {
  PropertyMap kp;  // the kind's own properties, merged last
  switch (obj.data.index()) {
    case kLine: e.kind = entity::line_kind(*data_as<kLine>(obj), kp); break;
    case kPoint: e.kind = entity::point_kind(*data_as<kPoint>(obj), kp); break;
    case kCircle: e.kind = entity::circle_kind(*data_as<kCircle>(obj), kp); break;
    case kArc: e.kind = entity::arc_kind(*data_as<kArc>(obj), kp); break;
    case kEllipse: e.kind = entity::ellipse_kind(*data_as<kEllipse>(obj)); break;
    case kSpline: e.kind = entity::spline_kind(*data_as<kSpline>(obj), kp, &shared_maps); break;
    case kLwPolyline: e.kind = entity::lwpolyline_kind(*data_as<kLwPolyline>(obj), kp); break;
    case kPolyline: e.kind = entity::polyline_kind(*this, *data_as<kPolyline>(obj), kp); break;
    case kText: e.kind = entity::text_kind(*this, *data_as<kText>(obj), kp); break;
    case kMText: e.kind = entity::mtext_kind(*this, *data_as<kMText>(obj)); break;
    case kInsert: e.kind = entity::insert_kind(*this, *data_as<kInsert>(obj), e.attributes); break;
    case kAttDef: e.kind = entity::attdef_kind(data_as<kAttDef>(obj)->attrib, kp); break;
    case kDimension: e.kind = entity::dimension_kind(*this, *data_as<kDimension>(obj), kp); break;
    case kLeader: e.kind = entity::leader_kind(*this, *data_as<kLeader>(obj), kp); break;
    case kHatch: e.kind = entity::hatch_kind(*data_as<kHatch>(obj), kp, &shared_maps); break;
    case kImage:
      // The image variant also holds other image classes. Only IMAGE becomes an image; the others
      // fall to the unknown kind, which stores their fields through unknown_props.
      if (obj.type_name() == "IMAGE") {
        e.kind = entity::image_kind(*this, *data_as<kImage>(obj), kp);
      } else {
        e.kind = unknown_kind(*this, obj, kp);
      }
      break;
    case kViewport: e.kind = entity::viewport_kind(*this, *data_as<kViewport>(obj), kp); break;
    case kFace: e.kind = entity::face_kind(*data_as<kFace>(obj), kp); break;
    case kBlock:
    case kEndBlk:
    case kSeqEnd:
    case kVertex:
    case kPfaceFace:
      // These records make no entity of their own. Vertices and face records are read through
      // polyline_kind.
      return false;
    default:
      // Rays, shapes, tolerances, multilines, OLE frames, ACIS bodies, free
      // attributes, non-graphical objects and undecoded objects.
      e.kind = unknown_kind(*this, obj, kp);
      break;
  }
  e.id = obj.handle;
  // Layer, colour, linetype and extended data are set only for objects with entity common data.
  if (obj.common.entity) common_fields(*this, obj, *obj.common.entity, e);
  // When raw bytes are kept but the object has none, the raw record carries an empty byte string.
  if (keep_raw) e.raw = model::Raw{obj.type_code, obj.raw ? *obj.raw : model::Bytes{}};
  // The kind's properties win over the common ones; without common ones
  // they are the map as they stand (sorted, each key once).
  if (e.props.empty()) {
    e.props = std::move(kp);
  } else if (!kp.empty()) {
    // The kind's entries are copied into one vector and merged after the common ones.
    e.props.set_all(std::vector<PropertyMap::Entry>(kp.begin(), kp.end()));
  }
  return true;
}

}  // namespace velmox_dwg::mapping
