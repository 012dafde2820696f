#include "core/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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

namespace {
// The room made at once, below the 31 MiB the constructor frees; a new room
// is made once the newest block comes within the margin of the end.
constexpr std::size_t kAheadBytes = std::size_t{30} << 20;
constexpr std::uintptr_t kAheadMargin = std::uintptr_t{8} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}  // namespace

HeapAhead::HeapAhead() noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  // Volatile, so that the pair is not left out.
  void* volatile large = std::malloc(std::size_t{31} << 20);
  std::free(large);
#else
  off_ = true;
#endif
}

bool HeapAhead::keep(const void* newest) noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (off_) return false;
  if (reinterpret_cast<std::uintptr_t>(newest) + kAheadMargin < end_) return true;
  void* volatile block = std::malloc(kAheadBytes);
  const auto begin = reinterpret_cast<std::uintptr_t>(static_cast<void*>(block));
  // sbrk(0) reads the break without moving it: a block from the main heap
  // lies below it.
  if (begin == 0 || begin + kAheadBytes > reinterpret_cast<std::uintptr_t>(::sbrk(0))) {
    off_ = true;
  } else {
    // The huge page the free room starts in may hold small pages already.
    const std::uintptr_t from = std::max(end_, (begin + kHugePage - 1) & ~(kHugePage - 1));
    end_ = (begin + kAheadBytes) & ~(kHugePage - 1);
    if (end_ > from) prefer_huge_pages(reinterpret_cast<void*>(from), end_ - from);
  }
  std::free(block);
  return !off_;
#else
  (void)newest;
  return false;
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
