#include "core/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>  // madvise
#endif

namespace velmox_core::memory {
namespace {

#if defined(__linux__)
// Gives `advice` for the whole pages inside [data, data + bytes).
void advise_whole_pages(void* data, std::size_t bytes, int advice) noexcept {
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, advice);
}
#endif

}  // namespace

void prefault(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  advise_whole_pages(data, bytes, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

void discard(void* data, std::size_t bytes) noexcept {
#if defined(__linux__)
  advise_whole_pages(data, bytes, MADV_DONTNEED);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace velmox_core::memory
