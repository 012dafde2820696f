// Memory placement helpers shared by the readers and writers.
#pragma once

#include <cstddef>

namespace velmox_core::memory {

/// Faults in the whole pages inside [data, data + bytes) for writing, by one
/// call instead of one fault per page. For a large buffer that is about to
/// be filled front to back: measured on this project's virtual machines,
/// page faults took a sixth of the time of writing a 227 MB JSON text.
/// Where the system has no such call, or it fails, nothing changes.
void prefault(void* data, std::size_t bytes) noexcept;

/// Asks for huge pages (2 MiB) for the whole huge pages inside [data, data +
/// bytes), before they are first touched: a large buffer about to be filled
/// then takes one fault per huge page instead of one per page. Where the
/// system has no such call, does not give huge pages on request, or the
/// call fails, nothing changes.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

/// Faults in the pages by which the C library's main heap has grown since
/// the last call, by one call instead of one fault per page. The heap grows
/// by moving the program break some way past what the last allocation
/// needed; called every few dozen entities of a long list, this faults in
/// the room that their texts and vertex lists are about to take. Only
/// glibc's main heap grows this way; elsewhere, and where the system has no
/// such call, nothing happens. Faulting in a page changes nothing it holds;
/// what other threads take from the heap meanwhile is faulted in as well.
class HeapGrowth {
 public:
  void fault_in() noexcept;

 private:
  char* seen_ = nullptr;  // the break at the last call
};

/// Gives the whole pages inside [data, data + bytes) back to the system; they
/// read as zeros if touched again. For the front of an owned input buffer
/// that a reader has passed for good: the pages it no longer needs stop
/// counting towards the peak memory of the read. Where the system has no
/// such call, or it fails, nothing changes.
void discard(void* data, std::size_t bytes) noexcept;

}  // namespace velmox_core::memory
