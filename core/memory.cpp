#include "core/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>  // madvise
#include <unistd.h>    // sbrk
#endif

namespace velmox_core::memory {
namespace {

#if defined(__linux__)
// Gives `advice` for the whole pages of `kPage` bytes inside [data, data + bytes).
template <std::uintptr_t kPage = 4096>
void advise_whole_pages(void* data, std::size_t bytes, int advice) noexcept {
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

void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  advise_whole_pages<std::uintptr_t{2} << 20>(data, bytes, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void HeapGrowth::fault_in() noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // sbrk(0) reads the break without moving it.
  char* const brk = static_cast<char*>(::sbrk(0));
  if (brk == reinterpret_cast<char*>(-1)) return;
  if (seen_ != nullptr && brk > seen_) advise_whole_pages(seen_, static_cast<std::size_t>(brk - seen_), MADV_POPULATE_WRITE);
  seen_ = brk;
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
