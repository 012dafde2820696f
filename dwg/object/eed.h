// Extended entity data: the application blocks of one object, read from its
// data stream right after its own handle.
#pragma once

#include <vector>

#include "core/error.h"
#include "dwg/native.h"
#include "dwg/object/framing.h"

namespace velmox_dwg::object {

/// All EED blocks of the object. A block whose items cannot be decoded keeps
/// its bytes and no items; only a broken block size, application handle or
/// block byte range fails ("negative EED size", end of data), or the model
/// budget the blocks and items are charged to.
[[nodiscard]] velmox_core::Result<std::vector<native::EedBlock>> read_eed(Streams& s);

/// The items of one block's bytes (exposed for tests).
[[nodiscard]] velmox_core::Result<std::vector<native::EedItem>> eed_items(std::span<const std::uint8_t> bytes,
                                                                         Streams& s);

}  // namespace velmox_dwg::object
