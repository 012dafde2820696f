// The object map: handle -> offset entries parsed from the object map
// section, in ascending handle order.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model_budget.h"
#include "dwg/container/container.h"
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

}  // namespace velmox_dwg::reader
