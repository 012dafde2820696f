// The object map and the object loop: handle -> offset entries parsed from
// the object map section, then every listed object framed, checked, decoded
// (or kept undecoded) and stored, in ascending handle order.
#pragma once

#include <cstdint>
#include <map>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dwg/container/container.h"
#include "dwg/native.h"
#include "dwg/object/decoders.h"
#include "dwg/warnings.h"

namespace velmox_dwg::reader {

/// The object map: (handle, offset) entries in ascending handle order, each
/// handle once.
using ObjectMap = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

/// What an object map holds: the room of its list.
inline std::uint64_t held_bytes(const ObjectMap& map) { return map.capacity() * sizeof(ObjectMap::value_type); }
/// What an entry costs besides, in the set of handles a map whose handles
/// do not ascend needs to find repeats: a node and its bucket.
inline constexpr std::uint64_t kMapSetEntryCost = 4 * sizeof(void*);

/// Parses the object map. `object_bytes` is L, the object data's length,
/// which bounds the entries to L / 4. Of entries that repeat a handle or
/// an offset the first is kept. Fails with "handle overflow", "offset
/// overflow" (invalid data), "more than {} objects" (limit exceeded) or the
/// error of `budget`, when given, which is charged the map's `held_bytes`
/// (room for as many entries as the section can hold, made at once) and
/// `kMapSetEntryCost` an entry while the set is held.
[[nodiscard]] velmox_core::Result<ObjectMap> parse_object_map(
    const container::Section& map, std::uint64_t object_bytes, std::uint64_t max_objects, Warnings& sink,
    velmox_core::ModelBudget* budget = nullptr);

/// Name, entity flag and decoder of a type code (fixed codes, then classes,
/// then "TYPE_{}").
struct TypeInfo {
  std::string name;
  bool is_entity = false;
  object::Decoder decoder = nullptr;
};
TypeInfo type_info(std::uint16_t type_code, const native::ClassTable& classes);

struct LoopInput {
  const container::Section* objects = nullptr;
  std::uint8_t version = 0;
  const native::ClassTable* classes = nullptr;
  const velmox_core::encoding::Encoding* encoding = nullptr;
  std::uint32_t max_string_bytes = 0;
  std::uint32_t max_vertices = 0;
  /// Bytes the objects may still be framed from: each framed object's size
  /// is charged, so overlapping objects cannot make the loop re-read the
  /// same bytes without bound.
  std::uint64_t budget = 0;
  bool keep_raw = false;
  /// The read's model budget, or nullptr: every object kept is charged.
  velmox_core::ModelBudget* model = nullptr;
  /// Keep the payloads of the non-graphical objects and block entities only;
  /// every object gets a slot. The entities are decoded again as they are
  /// mapped (`native::ObjectSource`).
  bool lean = false;
  /// Compare each object's CRC with its bytes (`DwgObject::crc_ok`).
  bool check_crc = true;
  /// A lean loop without `keep_raw`: the entities it does not keep are
  /// framed, not decoded (their slots say `deferred`); the mapping decodes
  /// each once and adds its warnings in place (`ObjectSource::decode_into`).
  bool defer_entities = false;
};

struct LoopOutcome {
  native::HandleMap<native::DwgObject> objects;
  native::HandleMap<native::ObjectSlot> slots;  ///< lean loops only
  std::vector<native::Unread> unread;  ///< with `keep_raw` only
  std::uint64_t crc_mismatches = 0;
};

/// Frames and decodes every object of the map. Fails only when the framed
/// sizes exceed the budget ("decompressed data above {} bytes") or four times
/// the object data ("objects overlap: ..."), or the objects kept cost more
/// than the model budget allows.
[[nodiscard]] velmox_core::Result<LoopOutcome> run_object_loop(const ObjectMap& map,
                                                               const LoopInput& in, Warnings& sink);

}  // namespace velmox_dwg::reader

namespace velmox_dwg::native {

/// The object data of a lean read, with what decoding an object needs, kept
/// for the mapping: an object it decodes again gives the record of the
/// first decode (its warnings were reported then and are dropped).
class ObjectSource {
 public:
  /// `objects` is the object data section (borrowed from the input for
  /// R13 to R2000, which the source must not outlive); `in` gives the
  /// version, the limits and `keep_raw` (its classes are copied, its
  /// encoding must outlive the source; its budgets are not used).
  ObjectSource(container::Section objects, const reader::LoopInput& in);

  /// The object at `offset` under `handle`, its lists charged to `model`
  /// (when given) as they are decoded: `list_bytes` says how much. Fails
  /// only when the object no longer frames or `model` is spent.
  [[nodiscard]] velmox_core::Result<DwgObject> decode(Handle handle, std::uint64_t offset,
                                                      velmox_core::ModelBudget* model) const;
  /// The same into `obj`, a default-made object (no move of the record);
  /// on failure `obj` holds a part of it and is to be dropped. With
  /// `report`, the warnings of the decode are added to it, worded as the
  /// loop words them.
  [[nodiscard]] velmox_core::Status decode_into(Handle handle, std::uint64_t offset, velmox_core::ModelBudget* model,
                                                DwgObject& obj,
                                                std::vector<velmox_core::model::Warning>* report = nullptr) const;
  /// The object of `slot` under `handle`, as `decode_into` makes it; of a
  /// resumable slot (`ObjectSlot::resumable`) the common data comes from the
  /// slot and the decode starts at the payload. Only the common data the
  /// mapping reads is then set (layer, colour, linetype, lineweight,
  /// visibility, owner and mode).
  [[nodiscard]] velmox_core::Status resume_into(Handle handle, const ObjectSlot& slot, velmox_core::ModelBudget* model,
                                                DwgObject& obj,
                                                std::vector<velmox_core::model::Warning>* report = nullptr) const;

 private:
  [[nodiscard]] velmox_core::Status decode_from(Handle handle, std::uint64_t offset, const ObjectSlot* resume,
                                                velmox_core::ModelBudget* model, DwgObject& obj,
                                                std::vector<velmox_core::model::Warning>* report) const;

  container::Section objects_;
  ClassTable classes_;
  reader::LoopInput in_;
};

}  // namespace velmox_dwg::native
