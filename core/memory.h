// Page advice on a block that a read or writer allocated itself: its
// output, a list it hands to its caller, or its own copy of the input. Only
// that block is advised, never the shared heap or memory the call does not
// own; where the system has no such advice, or refuses it, nothing changes.
#pragma once

#include <cstddef>

namespace velmox_core::memory {

/// The size of the system's pages.
std::size_t page_size() noexcept;

/// Maps in the whole pages inside [data, data + bytes) for writing, by one
/// call rather than a fault per page: where page faults are dear, as on
/// virtual machines, that takes a third or more off the cost of filling a
/// large block. Nothing a page holds changes.
void populate(void* data, std::size_t bytes) noexcept;

/// Blocks from this size on get huge-page advice: glibc maps every block of
/// 32 MiB or more on its own, so the advice stays with the block's own
/// mapping and goes with it.
inline constexpr std::size_t kHugePagesFrom = std::size_t{32} << 20;

/// Asks for 2 MiB pages over the whole huge pages inside [data, data +
/// bytes) when `bytes` is at least kHugePagesFrom, before the block is
/// filled: it is then faulted in 2 MiB rather than 4 KiB at a time.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

/// Gives the whole pages inside [data, data + bytes) back to the system,
/// for the part of an input buffer the call owns and has passed for good:
/// touched again, they read as zeros.
void discard(void* data, std::size_t bytes) noexcept;

}  // namespace velmox_core::memory
