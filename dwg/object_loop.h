// The object loop: every object of the object map framed, checked, decoded
// (or kept undecoded) and stored, in ascending handle order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model_budget.h"
#include "dwg/container/container.h"
#include "dwg/native.h"
#include "dwg/object_map.h"
#include "dwg/warnings.h"

namespace velmox_dwg::reader {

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
