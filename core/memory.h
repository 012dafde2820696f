// Memory placement helpers shared by the readers.
#pragma once

#include <cstddef>

namespace velmox_core::memory {

/// Advises the kernel to back the whole 2 MiB pages inside a large block
/// with huge pages. Writing a document into fresh memory costs one page
/// fault per 4 KiB; measured on a virtual machine, the faults took most of
/// the time of a 100 MB read. Small blocks and failures change nothing.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace velmox_core::memory
