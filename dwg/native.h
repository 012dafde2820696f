// The native DWG file record: everything the decoder learned about one DWG
// file, in the file's own terms. `reader::read_file` fills it; the mapping
// reads it and drops it. It owns every text and byte list it holds.
//
// Stages: container (sections) -> header variables, classes -> object map
// and object loop (framing, extended data, common data, per-type decoders)
// -> `DwgFile`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/model.h"
#include "dwg/native_base.h"
#include "dwg/native_objects.h"
#include "dwg/warnings.h"

namespace velmox_dwg::native {

// --- header variables -------------------------------------------------------

struct HeaderVars {
  /// Every stored variable in reading order, under its published name.
  std::vector<std::pair<std::string, velmox_core::model::Value>> values;
  /// Every variable read as a handle, and HANDSEED, by name.
  std::map<std::string, Handle> handles;
  bool complete = false;        ///< the walk over the variables ended without error
  std::optional<bool> crc_ok;   ///< trailer check; absent when it could not be made

  /// The first value stored under `name`, or nullptr.
  const velmox_core::model::Value* find(std::string_view name) const;
};

// --- classes ------------------------------------------------------------------

struct DwgClass {
  std::uint16_t number = 0;
  std::uint16_t proxy_flags = 0;
  std::string app_name;
  std::string class_name;
  std::string dxf_name;
  bool was_zombie = false;
  std::uint16_t item_class_id = 0;  ///< 0x1F2: objects of the class are entities
  std::optional<std::uint32_t> instance_count;       ///< AC1018+
  std::optional<std::uint32_t> dwg_version;          ///< AC1018+
  std::optional<std::uint32_t> maintenance_version;  ///< AC1018+
};

/// The classes in file order with an index by number (first of a number wins).
class ClassTable {
 public:
  ClassTable() = default;
  explicit ClassTable(std::vector<DwgClass> classes);

  const std::vector<DwgClass>& classes() const noexcept { return classes_; }
  /// The class with this number, or nullptr.
  const DwgClass* get(std::uint16_t number) const;

 private:
  std::vector<DwgClass> classes_;
  std::unordered_map<std::uint16_t, std::size_t> index_;
};

// --- extended entity data -----------------------------------------------------

namespace eed {
struct String { std::string text; };                 ///< codes 0, 1 (1000, 1001)
struct Brace { bool closing = false; };              ///< code 2 (1002)
struct LayerHandle { Handle value = 0; };            ///< code 3 (1003)
struct Binary { std::vector<std::uint8_t> bytes; };  ///< code 4 (1004)
struct EntityHandle { Handle value = 0; };           ///< code 5 (1005)
struct Point { std::uint16_t code = 1010; Xyz xyz{}; };  ///< codes 10..13 (1010..1013)
struct Real { std::uint16_t code = 1040; double value = 0.0; };  ///< codes 40..42
struct Short { std::int16_t value = 0; };            ///< code 70
struct Long { std::int32_t value = 0; };             ///< code 71
}  // namespace eed

using EedItem = std::variant<eed::String, eed::Brace, eed::LayerHandle, eed::Binary, eed::EntityHandle, eed::Point,
                             eed::Real, eed::Short, eed::Long>;

struct EedBlock {
  Handle application = 0;           ///< the APPID handle value
  std::vector<std::uint8_t> data;   ///< the block's bytes as stored
  std::vector<EedItem> items;       ///< empty when the block could not be decoded
};

// --- common data ----------------------------------------------------------------

/// What few entities store of the entity common data: references by
/// handle to a plot style, material, visual styles or colour-book colour,
/// and the size of stored graphics.
struct RareEntityRefs {
  OptHandle plotstyle;
  OptHandle material;
  OptHandle full_visual_style;
  OptHandle face_visual_style;
  OptHandle edge_visual_style;
  OptHandle color_handle;
  std::optional<std::uint64_t> graphics_size;
};

struct EntityCommon {
  OptHandle layer;
  OptHandle linetype;
  OptHandle prev_entity;
  OptHandle next_entity;
  CmColor color;
  double linetype_scale = 1.0;
  std::optional<std::uint8_t> lineweight;  ///< R2000+
  bool invisible = false;
  bool nolinks = true;
  std::uint8_t entity_mode = 0;  ///< 0 owner follows, 1 paper space, 2 model space
  std::uint8_t linetype_flags = 0;
  std::uint8_t plotstyle_flags = 0;
  std::uint8_t material_flags = 0;
  std::uint8_t shadow_flags = 0;
  /// Held out of line, and only when one of them is stored: most entities
  /// store none.
  velmox_core::model::Boxed<RareEntityRefs> rare;

  OptHandle plotstyle() const noexcept { return rare ? rare->plotstyle : OptHandle{}; }
  OptHandle material() const noexcept { return rare ? rare->material : OptHandle{}; }
  OptHandle full_visual_style() const noexcept { return rare ? rare->full_visual_style : OptHandle{}; }
  OptHandle face_visual_style() const noexcept { return rare ? rare->face_visual_style : OptHandle{}; }
  OptHandle edge_visual_style() const noexcept { return rare ? rare->edge_visual_style : OptHandle{}; }
  OptHandle color_handle() const noexcept { return rare ? rare->color_handle : OptHandle{}; }
  std::optional<std::uint64_t> graphics_size() const noexcept {
    return rare ? rare->graphics_size : std::nullopt;
  }
  /// The rare part to set, made when absent.
  RareEntityRefs& rare_refs() { return rare ? *rare : rare.emplace(); }
};

/// The extended data and reactors of one object.
struct CommonLists {
  std::vector<EedBlock> eed;
  std::vector<Handle> reactors;

  friend bool operator==(const CommonLists&, const CommonLists&) = default;
};

struct CommonData {
  OptHandle owner;
  OptHandle xdictionary;
  std::optional<EntityCommon> entity;  ///< present for entities
  /// Held out of line, and only when the object stores extended data or
  /// reactors: most objects store neither.
  velmox_core::model::Boxed<CommonLists> lists;
  bool has_ds_data = false;  ///< R2013+

  std::span<const EedBlock> eed() const noexcept { return lists ? std::span<const EedBlock>(lists->eed) : std::span<const EedBlock>(); }
  std::span<const Handle> reactors() const noexcept {
    return lists ? std::span<const Handle>(lists->reactors) : std::span<const Handle>();
  }
  /// The lists to add to, made when absent.
  CommonLists& lists_to_set() { return lists ? *lists : lists.emplace(); }
  /// Keeps `blocks` as the extended data; an empty list makes no lists.
  void set_eed(std::vector<EedBlock> blocks) {
    if (!blocks.empty()) {
      lists_to_set().eed = std::move(blocks);
    } else if (lists) {
      lists->eed.clear();
    }
  }
};

// --- objects ----------------------------------------------------------------------

struct Undecoded {};

namespace detail {
// Payloads up to this size (a line, an arc) are held in the object itself;
// larger ones are held out of line, so that every object, a line as much
// as a dimension, is not as large as the largest payload.
inline constexpr std::size_t kInlinePayload = 80;

template <class K>
using StoredPayload = std::conditional_t<(sizeof(K) > kInlinePayload), velmox_core::model::Boxed<K>, K>;

template <class K, class V>
struct IsPayloadOf;
template <class K, class... S>
struct IsPayloadOf<K, std::variant<S...>> : std::bool_constant<(std::is_same_v<StoredPayload<K>, S> || ...)> {};
}  // namespace detail

/// The decoded payload of one object: one of 41 payload types, whose order
/// is the tag order 0..40. The large payloads are held out of line; index,
/// holds, get_if, get and visit see every payload as its own type.
class ObjectData {
 public:
  template <class... K>
  using Of = std::variant<detail::StoredPayload<K>...>;
  using Variant = Of<Undecoded,        // 0  no decoder, or the decoder failed
                     Line,             // 1
                     Point,            // 2
                     Circle,           // 3
                     Arc,              // 4
                     LwPolyline,       // 5
                     TextData,         // 6  Text
                     Attrib,           // 7
                     AttDef,           // 8
                     InsertData,       // 9  Insert (INSERT, MINSERT)
                     Block,            // 10
                     EndBlk,           // 11
                     SeqEnd,           // 12
                     Control,          // 13
                     BlockHeader,      // 14
                     LayerRecord,      // 15 Layer
                     LinetypeRecord,   // 16 Linetype
                     TextStyleRecord,  // 17 TextStyle
                     TableEntry,       // 18 VIEW, UCS, VPORT, DIMSTYLE, VP_ENT_HDR, APPID
                     Dictionary,       // 19
                     LayoutData,       // 20 Layout
                     DbColor,          // 21
                     Ellipse,          // 22
                     entities::Spline,          // 23
                     entities::PolylineVertex,  // 24 Vertex
                     PfaceFace,                 // 25
                     Polyline,                  // 26
                     Face,                      // 27
                     entities::MText,           // 28
                     Dimension,                 // 29
                     Leader,                    // 30
                     entities::Hatch,           // 31
                     Image,                     // 32
                     ImageDef,                  // 33
                     entities::Viewport,        // 34
                     Ray,                       // 35
                     Shape,                     // 36
                     Tolerance,                 // 37
                     MLine,                     // 38
                     Ole2Frame,                 // 39
                     Acis>;                     // 40
  static constexpr std::size_t kCount = std::variant_size_v<Variant>;
  /// The payload type of tag I.
  template <std::size_t I>
  using KindAt = typename velmox_core::model::Unboxed<std::variant_alternative_t<I, Variant>>::type;

  ObjectData() = default;
  template <class K>
    requires detail::IsPayloadOf<std::remove_cvref_t<K>, Variant>::value
  ObjectData(K&& k)  // NOLINT: implicit on purpose
      : v_(std::in_place_type<detail::StoredPayload<std::remove_cvref_t<K>>>, std::forward<K>(k)) {}

  /// The tag: the position of the payload type in the list above.
  std::size_t index() const noexcept { return v_.index(); }

  template <class K>
  bool holds() const noexcept {
    return std::holds_alternative<detail::StoredPayload<K>>(v_);
  }
  template <class K>
  K* get_if() noexcept {
    return get_stored<K>(v_);
  }
  template <class K>
  const K* get_if() const noexcept {
    return get_stored<K>(v_);
  }
  /// The payload of tag I, or null when the payload has another tag.
  template <std::size_t I>
  KindAt<I>* get_if() noexcept {
    return get_if<KindAt<I>>();
  }
  template <std::size_t I>
  const KindAt<I>* get_if() const noexcept {
    return get_if<KindAt<I>>();
  }
  /// The payload as K; throws std::bad_variant_access when it is another type.
  template <class K>
  K& get() {
    if (K* k = get_if<K>()) return *k;
    throw std::bad_variant_access();
  }
  template <class K>
  const K& get() const {
    if (const K* k = get_if<K>()) return *k;
    throw std::bad_variant_access();
  }
  /// The bytes the payload holds out of line: its box, when it is boxed.
  std::size_t boxed_bytes() const noexcept {
    return std::visit(
        [](const auto& s) -> std::size_t {
          using S = std::remove_cvref_t<decltype(s)>;
          using K = typename velmox_core::model::Unboxed<S>::type;
          return std::is_same_v<S, K> ? 0 : sizeof(K);
        },
        v_);
  }
  /// Calls f with the payload as its own type (a Dimension&, never a box).
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& s) -> decltype(auto) { return f(velmox_core::model::unbox(s)); }, v_);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& s) -> decltype(auto) { return f(velmox_core::model::unbox(s)); }, v_);
  }

 private:
  template <class K, class V>
  static auto* get_stored(V& v) noexcept {
    auto* s = std::get_if<detail::StoredPayload<K>>(&v);
    if constexpr (std::is_same_v<detail::StoredPayload<K>, K>) {
      return s;
    } else {
      return s != nullptr ? s->get() : nullptr;
    }
  }

  Variant v_;
};
static_assert(ObjectData::kCount == 41);
// The payloads of the most numerous objects stay in the object.
static_assert(sizeof(ObjectData) == detail::kInlinePayload + 8);
static_assert(std::is_same_v<detail::StoredPayload<Line>, Line> && std::is_same_v<detail::StoredPayload<Point>, Point> &&
              std::is_same_v<detail::StoredPayload<Circle>, Circle> && std::is_same_v<detail::StoredPayload<Arc>, Arc> &&
              std::is_same_v<detail::StoredPayload<entities::PolylineVertex>, entities::PolylineVertex>);
static_assert(std::is_nothrow_move_constructible_v<ObjectData>);

/// The name of a fixed type code (LINE, LAYER, ...), or empty for a code
/// the fixed types lack (the classes' numbers, and unknown codes).
std::string_view fixed_type_name(std::uint16_t type_code) noexcept;

struct DwgObject {
  Handle handle = 0;        ///< the object-map handle
  std::uint64_t offset = 0; ///< in the object data section
  std::uint64_t size = 0;   ///< MS, bytes
  std::uint64_t list_bytes = 0;  ///< what the lists of the payload and common data were charged
  std::uint16_t type_code = 0;
  bool is_entity = false;
  bool decoded = false;
  std::optional<bool> crc_ok;  ///< absent when the CRC lay outside the section
  /// The name of a type without a fixed name: its class's DXF name, or
  /// TYPE_{code}; empty for fixed types, named by the table.
  velmox_core::model::Boxed<std::string> named;
  CommonData common;
  ObjectData data;
  velmox_core::model::Boxed<std::string> decode_error;  ///< rare, so held out of line
  /// keep_raw: the `size` bytes from the type code on; held out of line, as
  /// only such reads keep them.
  velmox_core::model::Boxed<std::vector<std::uint8_t>> raw;

  /// What `raw` holds, its list included.
  std::uint64_t raw_held() const noexcept { return raw ? sizeof(*raw) + raw->size() : 0; }

  /// The type's name: a fixed type's from the table, else `named` (empty
  /// while the loop defers the object, which nothing of the loop names).
  std::string_view type_name() const noexcept {
    const std::string_view fixed = fixed_type_name(type_code);
    return !fixed.empty() || !named ? fixed : std::string_view(*named);
  }
};

// What every decoded object costs, the payload in it, before any list: the
// extended data, reactors, rare references and rare names are held out of
// line.
static_assert(sizeof(CommonData) <= 144);
static_assert(sizeof(DwgObject) <= 296);

// --- the file ---------------------------------------------------------------------

/// Values by handle in ascending handle order, held in one array: the
/// object loop adds objects in that order, so adding is appending, and a
/// lookup is a binary search. Iterates like a map, as (handle, value) pairs.
template <class V>
class HandleMap {
 public:
  using value_type = std::pair<Handle, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void reserve(std::size_t n) { items_.reserve(n); }
  /// The first entry's place in the array (room for `capacity` entries).
  value_type* data() noexcept { return items_.data(); }

  iterator find(Handle h) {
    const auto it = lower_bound(h);
    return it != items_.end() && it->first == h ? it : items_.end();
  }
  const_iterator find(Handle h) const {
    const auto it = const_cast<HandleMap*>(this)->lower_bound(h);
    return it != items_.end() && it->first == h ? const_iterator(it) : items_.end();
  }
  bool contains(Handle h) const { return find(h) != end(); }
  V& at(Handle h) {
    const auto it = find(h);
    if (it == end()) throw std::out_of_range("no object with this handle");
    return it->second;
  }
  const V& at(Handle h) const { return const_cast<HandleMap*>(this)->at(h); }
  /// The value of `h`, added default-made when absent.
  V& operator[](Handle h) { return emplace(h, V{}).first->second; }
  /// Adds `value` under `h` unless `h` is present; the entry of `h` and
  /// whether it was added.
  std::pair<iterator, bool> emplace(Handle h, V&& value) {
    static_assert(std::is_nothrow_move_constructible_v<V>, "growing must move values, not copy them");
    if (items_.empty() || items_.back().first < h) {
      items_.emplace_back(h, std::move(value));
      return {items_.end() - 1, true};
    }
    const auto it = lower_bound(h);
    if (it != items_.end() && it->first == h) return {it, false};
    return {items_.emplace(it, h, std::move(value)), true};
  }

  friend bool operator==(const HandleMap&, const HandleMap&) = default;

 private:
  iterator lower_bound(Handle h) {
    return std::lower_bound(items_.begin(), items_.end(), h,
                            [](const value_type& e, Handle key) { return e.first < key; });
  }

  std::vector<value_type> items_;
};

/// What the mapping needs of every object to place the entities in their
/// blocks, without the payload: where the object lies, what it is, and the
/// links of its common data. A few dozen bytes where a decoded object takes
/// hundreds.
struct ObjectSlot {
  std::uint64_t offset = 0;  ///< in the object data section
  OptHandle owner;
  std::uint16_t type_code = 0;
  std::uint8_t tag = 0;          ///< `ObjectData::index()` of the payload
  std::uint8_t entity_mode = 0;  ///< of the entity common data
  // Resumable entities only: the colour index and lineweight of the entity
  // common data.
  std::int16_t color_index = 0;
  std::uint8_t lineweight = 0;
  bool is_entity : 1 = false;
  bool has_entity : 1 = false;  ///< entity common data was read
  bool nolinks : 1 = true;
  /// An entity the loop framed but did not decode: its payload, and the
  /// warnings of decoding it, come from the first decode of the mapping.
  bool deferred : 1 = false;
  /// A deferred entity whose common data the slot holds, as far as the
  /// mapping reads it: its decode starts at the payload
  /// (`ObjectSource::resume_into`). Set by `resume_at` only.
  bool resumable : 1 = false;
  bool invisible : 1 = false;  ///< resumable entities only
  std::uint8_t linetype_flags : 2 = 0;  ///< resumable entities only

  /// The next entity on the chain of links, when the links name one that is
  /// not the following handle; none for a resumable entity, whose next
  /// entity is the following handle.
  OptHandle next_entity() const noexcept { return resumable ? OptHandle{} : OptHandle{word_}; }
  void set_next_entity(OptHandle h) noexcept {
    if (!resumable) word_ = *h;
  }
  /// Makes a deferred entity resumable: the layer handle of its common data
  /// and where its payload begins, in bits from the type code's first bit
  /// (data) and from the handle stream's first bit (references). Only for an
  /// entity whose next entity on the chain is the following handle (no
  /// links, or links that name it), which it then keeps as having no links.
  void resume_at(std::uint32_t layer, std::uint16_t data_bits, std::uint16_t handle_bits) noexcept {
    word_ = layer | std::uint64_t{data_bits} << 32 | std::uint64_t{handle_bits} << 48;
    nolinks = true;
    resumable = true;
  }
  std::uint32_t layer() const noexcept { return resumable ? static_cast<std::uint32_t>(word_) : 0; }
  std::uint16_t payload_data_bits() const noexcept {
    return resumable ? static_cast<std::uint16_t>(word_ >> 32) : 0;
  }
  std::uint16_t payload_handle_bits() const noexcept {
    return resumable ? static_cast<std::uint16_t>(word_ >> 48) : 0;
  }

  /// The slot of a decoded object.
  static ObjectSlot of(const DwgObject& obj) noexcept {
    ObjectSlot s;
    s.offset = obj.offset;
    s.owner = obj.common.owner;
    s.type_code = obj.type_code;
    s.tag = static_cast<std::uint8_t>(obj.data.index());
    s.is_entity = obj.is_entity;
    if (const auto& e = obj.common.entity) {
      s.has_entity = true;
      s.set_next_entity(e->next_entity);
      s.entity_mode = e->entity_mode;
      s.nolinks = e->nolinks;
    }
    return s;
  }

 private:
  /// The next entity, or (resumable) the layer and the payload's place.
  std::uint64_t word_ = 0;
};
// As small as it was before it held the common data: a slot is held for
// every object of a lean read.
static_assert(sizeof(ObjectSlot) <= 32);

/// Decodes objects of the file again, one at a time, from the object data it
/// keeps (object_loop.h): for the objects a lean read does not keep.
class ObjectSource;

/// What a decoder left unread of its object's streams (kept with `keep_raw`).
struct Unread {
  Handle handle = 0;
  std::uint64_t data_bits = 0;
  std::uint64_t string_bits = 0;
  bool string_stream = false;  ///< R2007+: the object has a string stream
};

struct DwgFile {
  std::uint8_t version = 0;  ///< 0 AC1012 .. 7 AC1032
  std::uint8_t maintenance_version = 0;
  std::uint16_t codepage = 0;
  std::string codepage_name;  ///< canonical name of the 8-bit converter used
  std::optional<std::uint16_t> measurement;
  HeaderVars header;
  ClassTable classes;
  std::optional<bool> classes_crc_ok;
  /// Every decoded object; in a lean read only those other records refer to
  /// (the non-graphical objects and the block entities), see `slots`.
  HandleMap<DwgObject> objects;
  /// A lean read: every object of the loop, payload-free, and the source to
  /// decode the entities that `objects` lacks again, one at a time, as they
  /// are mapped. Empty, and null, when `objects` holds every object.
  HandleMap<ObjectSlot> slots;
  std::shared_ptr<const ObjectSource> source;
  std::uint64_t map_entries = 0;  ///< entries kept from the object map (which is dropped after the loop)
  std::vector<Unread> unread;     ///< with `keep_raw`: every decoded object, in handle order
  std::vector<std::string> section_names;
  std::vector<velmox_core::model::Warning> warnings;
  /// A read whose loop deferred entities: its warnings, unfinished (and
  /// `warnings` empty), for the mapping to add theirs in place and finish.
  std::optional<reader::Warnings> open_warnings;
};

}  // namespace velmox_dwg::native
