// The group variant of the entity kind, read by the entity reader's file
// because its children are entities. Internal to core/jsonform/.
#pragma once

#include "core/jsonform/rest.h"
#include "core/model.h"

namespace velmox_core::json::kinds {

/// Reads a group kind's held rest (group_kind, name, origin, children) into `g`.
[[nodiscard]] JsonStatus read_group(rest::Rest held, model::Group& g);

/// Reads a group kind's members after its tag straight from the text, as the
/// writer writes them (group_kind, name, origin, children in that order), up
/// to and excluding the closing brace; the children are read from the text
/// too. False on any other shape or fault: the caller reads the kind again
/// the general way (held), unless it is itself inside such a group.
[[nodiscard]] bool direct_group(JsonTextReader& r, model::Group& g);

/// Whether a group is being read by `direct_group` on this thread: a reader
/// inside one gives up on the first part that does not take the writer's
/// shape instead of reading that part again.
bool inside_direct_group();
/// What such a reader returns when it gives up; the outermost group's
/// reader never passes it on.
JsonReadError gave_up();

}  // namespace velmox_core::json::kinds
