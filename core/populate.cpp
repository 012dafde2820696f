/*
 * Maps in the whole pages of a block for writing with madvise's MADV_POPULATE_WRITE where defined;
 * the call's result is ignored.
 */
#include "core/populate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace velmox_core {

void populate(void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  const long size = ::sysconf(_SC_PAGESIZE);
  const auto page = static_cast<std::uintptr_t>(size > 0 ? size : 4096);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds start up and end down to page bounds: page 4096, data 4100, bytes 10000 covers 8192 to
  // 12288.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace velmox_core
