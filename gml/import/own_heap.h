// A whole CityGML read on a thread of its own, whose allocations come from
// huge pages where the C library and the system allow it.
//
// A read builds tens of megabytes of small blocks (tree nodes, texts,
// entities) in fresh memory. On the virtual machines this project is
// measured on, the first touch of every 4 KiB page costs several
// microseconds even after the page has been faulted in, so a first read
// spent about half of its time on the pages of its own tree. glibc gives a
// new thread an arena of its own: 64 MiB reservations of which only the
// used front is writable, grown a few pages at a time, too little at once
// for a huge page. Made writable ahead and marked for huge pages, each of
// them fills with 2 MiB pages instead, touched once each.
//
// The result is the one the same job gives on the calling thread: only
// where memory comes from changes. What the job holds is still charged to
// its budget before it is taken; the reservation is address space, not
// memory, until it is touched.
#pragma once

#include <cstddef>

#include "core/function_ref.h"

namespace velmox_gml::own_heap {

/// Runs `job`, the read of `input_bytes` bytes, on a new thread and waits
/// for it; an exception it throws is rethrown here. Runs it here instead
/// for inputs below a megabyte (a thread costs more than it saves), where
/// no thread can be started, or where huge pages cannot be had this way
/// (another C library, a sanitizer).
void run(std::size_t input_bytes, velmox_core::FunctionRef<void()> job);

/// Called by a job under `run` with the start of a block it has just taken
/// from operator new (and still holds): when the block lies in a heap of the
/// thread's arena not seen before, that heap is prepared for huge pages.
/// Costs a comparison while the heap stays the same. Does nothing outside
/// `run`, and for blocks not in such a heap.
void note(const void* block) noexcept;

}  // namespace velmox_gml::own_heap
