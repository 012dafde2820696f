// The data every object shares (owner, reactors, extended dictionary) and
// every entity in addition (graphics, mode, colour, layer, linetype, ...).
// For R13 and R14 these readers also end the data part and attach the
// handle stream.
#pragma once

#include <cstdint>
#include <utility>

#include "core/error.h"
#include "dwg/native.h"
#include "dwg/object/framing.h"

namespace velmox_dwg::object {

[[nodiscard]] velmox_core::Status read_object_common(Streams& s, ObjectFrame& frame, native::CommonData& common);
[[nodiscard]] velmox_core::Status read_entity_common(Streams& s, ObjectFrame& frame, native::CommonData& common);

/// The entity part from the entity mode on (also used for the embedded text
/// of R2018 multi-line attributes).
[[nodiscard]] velmox_core::Result<native::EntityCommon> read_entity_mode(Streams& s, native::CommonData& common);
/// The same into `e`, a default-made record (no copy of it); on failure `e`
/// holds a part of it.
[[nodiscard]] velmox_core::Status read_entity_mode_into(Streams& s, native::CommonData& common,
                                                        native::EntityCommon& e);

struct ReactorFlags {
  std::uint32_t count = 0;
  bool xdic_missing = false;
};
[[nodiscard]] velmox_core::Result<ReactorFlags> read_reactor_flags(Streams& s, native::CommonData& common);
[[nodiscard]] velmox_core::Status read_reactor_handles(Streams& s, native::CommonData& common, ReactorFlags flags);

}  // namespace velmox_dwg::object
