// Whether an entity survives its value tree: written into a JSON value tree,
// read back, equal to itself. The export stores only entities that do, so
// that the metadata always holds the whole entity.
//
// Most entities plainly do: every double finite, no byte string among their
// property values, property keys in order, every name in range, groups
// shallow. `plainly_preserved` sees that in one pass over the entity without
// building the tree; `preserved` makes the round trip only for the others,
// so its decisions and messages are those of the round trip alone.
//
//   if (auto ok = export_::preserved(entity); !ok) return ok;
#pragma once

#include "core/error.h"
#include "core/model.h"

namespace velmox_gml::export_ {

/// True when the entity is sure to read back equal from its value tree; false
/// says nothing (the round trip decides).
[[nodiscard]] bool plainly_preserved(const velmox_core::model::Entity& entity);

/// The round trip itself: invalid data at offset 0 with the tree writer's
/// message when the tree cannot be written, "entity cannot be preserved as
/// JSON metadata" when it does not read back equal.
[[nodiscard]] velmox_core::Status preserved_by_round_trip(const velmox_core::model::Entity& entity);

/// `plainly_preserved`, else the round trip.
[[nodiscard]] velmox_core::Status preserved(const velmox_core::model::Entity& entity);

}  // namespace velmox_gml::export_
