// State and shared rules of one DWG-to-document mapping.
//
// Stages (one file each, all in dwg/mapping/):
//   driver.cpp          order of the mapping, gathering and placing entities
//   tables.cpp          handle-to-name tables; layers, linetypes, text styles
//   blocks_models.cpp   block names, model/block classification, model order
//   properties.cpp      document properties and units from the header
//   entity.cpp          the frame around every entity: dispatch, common fields
//   entities_*.cpp      one family of entity kinds per file
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/name_cache.h"
#include "core/options.h"
#include "dwg/native.h"

namespace velmox_dwg::mapping {

namespace model = velmox_core::model;
using model::Point3;
using model::Vec3;

using model::literal_key;

/// Handle-to-text tables, complete before the first entity is mapped.
struct Names {
  std::unordered_map<std::uint64_t, std::string> layers;
  std::unordered_map<std::uint64_t, std::string> linetypes;
  std::unordered_map<std::uint64_t, std::string> text_styles;
  std::unordered_map<std::uint64_t, std::string> applications;
  std::unordered_map<std::uint64_t, std::string> dim_styles;
  std::unordered_map<std::uint64_t, std::string> image_defs;
  std::unordered_map<std::uint64_t, std::string> blocks;
};

/// Key of the owner index: an owner handle (entity mode 0) or a space mode.
struct OwnerKey {
  bool space = false;       ///< true: `value` is an entity mode (1 paper, 2 model)
  std::uint64_t value = 0;  ///< owner handle or entity mode

  static OwnerKey owner(std::uint64_t h) { return {false, h}; }
  static OwnerKey mode(std::uint64_t m) { return {true, m}; }
  friend bool operator==(const OwnerKey&, const OwnerKey&) = default;
};

struct OwnerKeyHash {
  std::size_t operator()(const OwnerKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.value * 2 + (k.space ? 1 : 0));
  }
};

/// What a decoded object holds while it waits to be mapped, its lists included.
inline std::uint64_t held_bytes(const native::DwgObject& obj) {
  return sizeof(std::pair<std::uint64_t, native::DwgObject>) + obj.data.boxed_bytes() + obj.raw_held() +
         obj.list_bytes;
}

/// The variant positions of `native::ObjectData`, in its declared order.
enum DataTag : std::size_t {
  kUndecoded, kLine, kPoint, kCircle, kArc, kLwPolyline, kText, kAttrib, kAttDef, kInsert, kBlock,
  kEndBlk, kSeqEnd, kControl, kBlockHeader, kLayer, kLinetype, kTextStyle, kTableEntry, kDictionary,
  kLayout, kDbColor, kEllipse, kSpline, kVertex, kPfaceFace, kPolyline, kFace, kMText, kDimension,
  kLeader, kHatch, kImage, kImageDef, kViewport, kRay, kShape, kTolerance, kMLine, kOle2Frame, kAcis,
};

/// The decoded payload of `obj` when it holds variant `Tag`, else null.
template <std::size_t Tag>
const auto* data_as(const native::DwgObject& obj) {
  return obj.data.template get_if<Tag>();
}

/// A stack of decoded objects, each at a fixed place until it is popped.
/// The first few places are kept when popped (their objects emptied), so
/// that an entity decoded again for each mapped entity takes no new block.
class LoadedObjects {
 public:
  std::size_t size() const noexcept { return size_; }
  native::DwgObject& back() noexcept { return *items_[size_ - 1]; }
  /// A default-made object on top.
  native::DwgObject& emplace_back() {
    if (size_ == items_.size()) items_.push_back(std::make_unique<native::DwgObject>());
    return *items_[size_++];
  }

  void pop_back() {
    --size_;
    // Past the kept places every place is the last one.
    if (items_.size() > kKept) {
      items_.pop_back();
    } else {
      native::DwgObject* p = items_[size_].get();
      std::destroy_at(p);
      std::construct_at(p);
    }
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::vector<std::unique_ptr<native::DwgObject>> items_;
  std::size_t size_ = 0;
};

/// Property maps of one or two integer entries that many entities carry
/// alike (a spline's scenario; a hatch's pattern type and style): one block
/// for each distinct map, shared by the entities that carry it, instead of
/// one each. Sharing changes no charge (a map is charged in full to every
/// entity that holds it). At most `kMost` distinct maps are kept; past that
/// each map is made on its own.
class SharedIntMaps {
 public:
  static constexpr std::size_t kMost = 32;

  /// The map of `k0` = `v0` (and `k1` = `v1`, when `k1` is not empty), the
  /// keys string literals in ascending order.
  model::PropertyMap get(const model::PropertyKey& k0, std::int64_t v0, const model::PropertyKey& k1 = {},
                         std::int64_t v1 = 0);

 private:
  struct Kept {
    model::PropertyKey k0, k1;
    std::int64_t v0 = 0, v1 = 0;
    model::PropertyMap map;
  };
  std::vector<Kept> kept_;
};

/// The state of one mapping, shared by every step.
struct Mapper {
  const native::DwgFile& file;
  velmox_core::Limits limits;
  bool keep_raw = false;
  Names names;
  std::unordered_map<OwnerKey, std::vector<std::uint64_t>, OwnerKeyHash> owner_index{};
  /// Slots made from `file.objects` when the read made none (`index_slots`).
  native::HandleMap<native::ObjectSlot> derived_slots{};
  /// Slot position by handle, when the handles are dense enough for a
  /// table (as every writer numbers them): `kNoSlot` where there is none.
  std::vector<std::uint32_t> slot_by_handle{};
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
  std::vector<bool> consumed{};  ///< by slot position: taken as a child
  /// By slot position: a deferred entity whose decode warnings were added.
  std::vector<bool> reported{};
  /// How many slots are deferred entities, and how many of those
  /// `reported` holds: once all are, nothing is left to report.
  std::size_t deferred_slots = 0;
  std::size_t reported_slots = 0;
  /// The read's unfinished warnings (`DwgFile::open_warnings`), to which
  /// the deferred entities' decode warnings are added in place.
  std::optional<velmox_dwg::reader::Warnings> read_warnings{};
  std::vector<bool> placed{};    ///< by slot position: placed in a block
  /// By slot position, for the entity chain of one block record at a time:
  /// the block's candidates and the objects the walk reached. All clear
  /// between walks.
  std::vector<bool> chain_member{};
  std::vector<bool> chain_visited{};
  /// Objects decoded again for the entity being mapped (what `load`
  /// returned stays where it is), each charged until it is dropped.
  LoadedObjects loaded{};
  std::vector<model::Warning> warnings{};
  /// Entity references of the blocks' lists with no object in the map: the
  /// first `reader::Warnings::kCapPerCode` are warned of one by one, the
  /// rest counted, as a list of one-byte references can be long.
  std::uint64_t missing_objects = 0;
  std::map<std::string, std::uint64_t, std::less<>> unsupported{};  ///< ordered by byte order of the type name
  std::uint64_t entity_count = 0;
  std::uint64_t vertex_count = 0;
  std::optional<velmox_core::Error> pending_error{};
  velmox_core::ModelBudget* budget = nullptr;  ///< what the mapping builds is charged here, when given
  /// Entity layers by layer handle, each made (and charged) once.
  std::unordered_map<std::uint64_t, model::SharedName> layer_names{};
  /// The layers `layer_name` answered lately, by a few bits of their
  /// handle: an entry of `layer_names` (a node each, which stays where it
  /// is) found without hashing and searching the map for every entity.
  struct LayerSeen {
    std::uint64_t handle = 0;
    const model::SharedName* name = nullptr;  ///< null: nothing seen here
  };
  static constexpr unsigned kLayerSeenBits = 8;
  std::array<LayerSeen, std::size_t{1} << kLayerSeenBits> layers_seen{};
  /// The linetype names entities carry, one per linetype record met, and
  /// the two fixed ones.
  std::unordered_map<std::uint64_t, model::SharedName> linetype_names{};
  model::SharedName by_block_linetype{}, continuous_linetype{};
  /// The integer property maps many entities share.
  SharedIntMaps shared_maps{};

  /// Charges `bytes` to the budget; false (with `pending_error` set) once
  /// it is spent.
  bool charge(std::uint64_t bytes) {
    if (pending_error) return false;
    if (budget == nullptr) return true;
    auto charged = budget->charge(bytes);
    if (!charged) pending_error = std::move(charged).error();
    return charged.has_value();
  }

  /// Gives back `bytes` charged for what was not built after all.
  void release(std::uint64_t bytes) {
    if (budget != nullptr) budget->release(bytes);
  }

  /// The name of the layer with handle `h`, shared by every entity on it;
  /// none for an unknown handle, or when the budget is spent
  /// (`pending_error` is then set).
  model::SharedName layer_name(std::optional<std::uint64_t> h);

  /// The decoded object with handle `h` among those the read kept (in a lean
  /// read the non-graphical objects and block entities), or null.
  const native::DwgObject* object(std::uint64_t h) const;
  /// Every object's slot: the read's own (lean reads), else `derived_slots`.
  const native::HandleMap<native::ObjectSlot>& slots() const {
    return file.source != nullptr ? file.slots : derived_slots;
  }
  /// The slot of `h`, or null.
  const native::ObjectSlot* slot(std::uint64_t h) const {
    const std::size_t i = slot_pos(h);
    return i != kNoPos ? &slot_at(i) : nullptr;
  }
  /// The slot at position `i` of `slots()`.
  const native::ObjectSlot& slot_at(std::size_t i) const {
    return (slots().begin() + static_cast<std::ptrdiff_t>(i))->second;
  }
  /// The position of `h` among the slots, or none. Inline: the mapping asks
  /// it several times for every entity.
  std::optional<std::size_t> slot_index(std::uint64_t h) const {
    const std::size_t i = slot_pos(h);
    if (i == kNoPos) return std::nullopt;
    return i;
  }
  /// `slot_index` as a plain position, `kNoPos` for none: for the long
  /// loops, where an optional copied from where it was just written stalls
  /// each step.
  static constexpr std::size_t kNoPos = ~std::size_t{0};
  std::size_t slot_pos(std::uint64_t h) const {
    if (slot_by_handle.empty()) {
      const auto i = searched_slot_index(h);
      return i ? *i : kNoPos;
    }
    if (h >= slot_by_handle.size() || slot_by_handle[h] == kNoSlot) return kNoPos;
    return slot_by_handle[h];
  }
  /// The same by a binary search of the slots, without the table.
  std::optional<std::size_t> searched_slot_index(std::uint64_t h) const;
  /// The decoded object with handle `h`: a kept one, or one decoded again
  /// (charged, and held until `drop_loaded`); null when there is none, or
  /// when the budget is spent (`pending_error` is then set).
  const native::DwgObject* load(std::uint64_t h);
  /// Marks the deferred entity at slot position `i`, handle `h`, reported
  /// and adds the warnings `found` in its first decode to the read's.
  void add_reported(std::size_t i, std::uint64_t h, std::vector<model::Warning>& found);
  /// Adds the decode warnings of the deferred entities no `load` decoded,
  /// each decoded once more for them alone (and dropped).
  void report_unloaded();
  /// Drops the objects `load` decoded again since `loaded` held `mark` of
  /// them, and gives back their charge.
  void drop_loaded(std::size_t mark = 0);
  /// Sizes `placed` and `consumed` to the slots, first making them from
  /// `file.objects` when the read made none. Called once, before mapping.
  void index_slots();

  /// One native object as an entity; none when it yields no entity.
  std::optional<model::Entity> map_entity(const native::DwgObject& obj);
  /// The same into `e`, a default-made entity (built where it is to stay,
  /// not moved there); false, with `e` to be dropped, when the object
  /// yields no entity.
  bool map_entity_into(const native::DwgObject& obj, model::Entity& e);

  /// Children of an insert or polyline not yet taken by another entity:
  /// the owned list (not linked) or the chain from its first to its last
  /// handle (linked, versions before AC1018), stopping at a type code not
  /// in `accepted`.
  std::vector<std::uint64_t> child_handles(std::span<const std::uint64_t> handles, bool linked,
                                           std::initializer_list<std::uint16_t> accepted);

  /// Record handles of one symbol table in table order.
  static std::vector<std::uint64_t> table_entries(const native::DwgFile& file, std::string_view control,
                                                  std::uint16_t type_code);

  /// A record of a symbol table as the read kept it decoded.
  template <class Record>
  struct TableRecord {
    std::uint64_t handle;
    const native::DwgObject& object;
    const Record& rec;
  };
  /// The records of one symbol table in table order (`table_entries`) that
  /// the read kept decoded as variant `Tag`; the other entries are passed
  /// over.
  template <std::size_t Tag>
  auto table_records(std::string_view control, std::uint16_t type_code) const {
    using Record = std::remove_cvref_t<decltype(*data_as<Tag>(std::declval<const native::DwgObject&>()))>;
    std::vector<TableRecord<Record>> out;
    for (const std::uint64_t h : table_entries(file, control, type_code)) {
      const native::DwgObject* obj = object(h);
      if (const auto* rec = obj ? data_as<Tag>(*obj) : nullptr) out.push_back({h, *obj, *rec});
    }
    return out;
  }

  void count_unsupported(std::string_view type_name) {
    if (const auto it = unsupported.find(type_name); it != unsupported.end()) {
      ++it->second;
    } else {
      unsupported.emplace(std::string(type_name), 1);
    }
  }
};

// ---- value forms and shared rules (entity.cpp, tables.cpp) ----

template <class T>
Point3 p3(const T& v) {
  if constexpr (requires { v.x; v.z; }) {
    return {v.x, v.y, v.z};
  } else {
    return {v[0], v[1], v[2]};
  }
}
template <class T>
Vec3 v3(const T& v) {
  const Point3 p = p3(v);
  return {p.x, p.y, p.z};
}
/// A 2D point at height `z`.
template <class T>
Point3 p2(const T& v, double z = 0.0) {
  if constexpr (requires { v.x; v.y; }) {
    return {v.x, v.y, z};
  } else {
    return {v[0], v[1], z};
  }
}

model::Value list3(double x, double y, double z);
inline model::Value list3(const Point3& p) { return list3(p.x, p.y, p.z); }
inline model::Value list3(const Vec3& v) { return list3(v.x, v.y, v.z); }
/// [[x, y], ...] of 2D points.
template <class T>
model::Value list2s(const std::vector<T>& pts) {
  model::ValueList out;
  out.reserve(pts.size());
  for (const auto& p : pts) {
    const Point3 q = p2(p);
    out.push_back(model::Value::list({model::Value::real(q.x), model::Value::real(q.y)}));
  }
  return model::Value::list(std::move(out));
}

/// Whether `e` is exactly (0, 0, 1) (either zero's sign), the extrusion of
/// nearly every entity.
inline bool is_z_axis(const Vec3& e) { return e.x == 0.0 && e.y == 0.0 && e.z == 1.0; }
/// `ocs_to_world` of an extrusion that is not (0, 0, 1).
Point3 ocs_to_world_general(const Point3& p, const Vec3& e);
/// A point in the object coordinate system of extrusion `e`, in world
/// coordinates; unchanged when `e` is exactly (0, 0, 1). Inline: every
/// entity with an extrusion asks it at least once.
inline Point3 ocs_to_world(const Point3& p, const Vec3& e) {
  return is_z_axis(e) ? p : ocs_to_world_general(p, e);
}
/// A direction in the object coordinate system of `e`, in world coordinates.
Vec3 ocs_dir_to_world(const Vec3& d, const Vec3& e);
/// `normal_of` of an extrusion that is not (0, 0, 1).
Vec3 normal_of_general(const Vec3& e);
/// The unit extrusion, or (0, 0, 1) when its length is not finite or <= 1e-300.
/// Of (0, 0, 1) itself that is `e` as it stands (its length is exactly 1,
/// so each coordinate, a zero's sign included, divides to itself).
inline Vec3 normal_of(const Vec3& e) { return is_z_axis(e) ? e : normal_of_general(e); }

/// Entity colour rule: by layer, by block, index 1..255 or RGB.
model::Color entity_color(const native::CmColor& c);
/// Layer colour rule: always an index or RGB, never by layer or by block.
model::Color layer_color(const native::CmColor& c);
/// Lineweight code rule, shared by layers and entities.
model::Lineweight lineweight_of(std::optional<std::uint8_t> code);

/// One extended-data item as a value.
model::Value eed_value(const native::EedItem& item);

/// Name of `h` in `table`, or none.
std::optional<std::string> name_in(const std::unordered_map<std::uint64_t, std::string>& table,
                                   std::optional<std::uint64_t> h);

// ---- steps of the driver ----

/// Handle -> position in the block control object's entry list.
std::unordered_map<std::uint64_t, std::uint64_t> block_index(const native::DwgFile& file);
/// Names pass for one object: table names (tables.cpp).
void collect_table_names(Names& names, const native::DwgObject& obj);
/// Names pass for one object: block record names (blocks_models.cpp).
void collect_block_name(Names& names, const native::DwgFile& file, const native::DwgObject& obj,
                        const std::unordered_map<std::uint64_t, std::uint64_t>& index);

void map_layers(const Mapper& m, model::Document& doc);
void map_linetypes(const Mapper& m, model::Document& doc);
void map_text_styles(const Mapper& m, model::Document& doc);

/// Document properties from the header, code page, sections and classes.
void header_props(const native::DwgFile& file, model::PropertyMap& props);
/// Units from INSUNITS.
model::Units units_of(const native::HeaderVars& header);

/// How one block record is treated.
struct RecordClass {
  bool main_model = false;
  bool main_paper = false;
  bool layout = false;  ///< becomes a model
};
/// Whether block record `b` of class `cls` takes the entity of `obj` from
/// its candidate list: by its entity mode (model or paper space), else by
/// its owner.
inline bool block_accepts(const native::ObjectSlot& obj, std::uint64_t b, const RecordClass& cls) {
  if (obj.has_entity && obj.entity_mode >= 1 && obj.entity_mode <= 3) {
    return (obj.entity_mode == 2 && cls.main_model) || (obj.entity_mode == 1 && cls.main_paper);
  }
  return obj.owner == b;
}
RecordClass classify(std::uint64_t handle, const std::string& name, std::optional<std::uint64_t> model_space,
                     std::optional<std::uint64_t> paper_space);
/// The model of a layout record and its sort key.
std::pair<std::int32_t, model::Model> build_model(const Mapper& m, std::uint64_t handle,
                                                  const native::BlockHeader& record, const RecordClass& cls,
                                                  std::vector<model::Entity> entities);
model::Block build_block(const Mapper& m, std::uint64_t handle, const native::BlockHeader& record,
                         std::vector<model::Entity> entities);

/// Vertices an entity counts against the document total.
std::uint64_t vertex_count_of(const model::Entity& e);

}  // namespace velmox_dwg::mapping

namespace velmox_dwg::mapping::entity {

/// Adds "dwg.extrusion" when `e` is not exactly (0, 0, 1).
void extrusion(model::PropertyMap& props, const Vec3& e);

// Kind builders: each returns the kind and adds the kind's own properties.
// Curves (entities_curves.cpp).
model::EntityKind point_kind(const native::Point& d, model::PropertyMap& props);
model::EntityKind line_kind(const native::Line& d, model::PropertyMap& props);
model::EntityKind circle_kind(const native::Circle& d, model::PropertyMap& props);
model::EntityKind arc_kind(const native::Arc& d, model::PropertyMap& props);
model::EntityKind ellipse_kind(const native::Ellipse& d);
/// With `shared`, a spline whose only property is its scenario takes a
/// shared map.
model::EntityKind spline_kind(const native::entities::Spline& d, model::PropertyMap& props,
                              SharedIntMaps* shared = nullptr);
// Polylines (entities_polylines.cpp).
model::EntityKind lwpolyline_kind(const native::LwPolyline& d, model::PropertyMap& props);
model::EntityKind polyline_kind(Mapper& m, const native::Polyline& d, model::PropertyMap& props);
// Text and inserts (entities_text.cpp).
model::EntityKind text_kind(const Mapper& m, const native::TextData& d, model::PropertyMap& props);
model::EntityKind mtext_kind(const Mapper& m, const native::entities::MText& d);
model::EntityKind insert_kind(Mapper& m, const native::InsertData& d, model::ThinList<model::Attribute>& attributes);
model::EntityKind attdef_kind(const native::Attrib& d, model::PropertyMap& props);
// Dimensions and leaders (entities_dimensions.cpp).
model::EntityKind dimension_kind(const Mapper& m, const native::Dimension& d, model::PropertyMap& props);
model::EntityKind leader_kind(const Mapper& m, const native::Leader& d, model::PropertyMap& props);
// Hatches (entities_hatch.cpp).
/// With `shared`, a hatch whose only properties are its pattern type and
/// style takes a shared map.
model::EntityKind hatch_kind(const native::entities::Hatch& d, model::PropertyMap& props,
                             SharedIntMaps* shared = nullptr);
// Images, viewports, faces, unknown extras (entities_misc.cpp).
model::EntityKind image_kind(const Mapper& m, const native::Image& d, model::PropertyMap& props);
model::EntityKind viewport_kind(const Mapper& m, const native::entities::Viewport& d, model::PropertyMap& props);
model::EntityKind face_kind(const native::Face& d, model::PropertyMap& props);
/// Extra properties of objects mapped to the unknown kind (none for most data).
void unknown_props(const Mapper& m, const native::DwgObject& obj, model::PropertyMap& props);

}  // namespace velmox_dwg::mapping::entity
