// Mapping in the pages of a block its owner is about to fill.
#pragma once

#include <cstddef>

namespace velmox_core {

/// Maps in the whole pages inside [data, data + bytes) for writing, by one
/// call rather than a fault per page. Only for a large block that the
/// calling read or writer allocated itself and fills front to back (its
/// output, or a list it hands to the caller): where page faults are dear,
/// as on virtual machines, that takes a third or more off the cost of
/// filling it. Nothing a page holds changes. Where the system has no such
/// call, or it fails, pages are mapped in as they are first written.
void populate(void* data, std::size_t bytes) noexcept;

}  // namespace velmox_core
