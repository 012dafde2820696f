// The group variant of the entity kind, read by the entity reader's file
// because its children are entities. Internal to core/jsonform/.
#pragma once

#include "core/jsonform/rest.h"
#include "core/model.h"

namespace velmox_core::json::kinds {

/// Reads a group kind's held rest (group_kind, name, origin, children) into `g`.
[[nodiscard]] JsonStatus read_group(rest::Rest held, model::Group& g);

}  // namespace velmox_core::json::kinds
