/*
 * Rounds a byte range inward to whole pages and passes it to madvise on Linux, to populate it, ask
 * for huge pages or discard it. Elsewhere, or where the advice constant is absent, each call does
 * nothing. page_size falls back to 4096 when sysconf gives no positive size.
 */
#include "core/memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace velmox_core::memory {
namespace {

// Advises the whole `page`-sized pages inside [data, data + bytes).
[[maybe_unused]] void advise(void* data, std::size_t bytes, std::uintptr_t page, int advice) noexcept {
#if defined(__linux__)
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up to a page boundary and the end down, which needs `page` to be a power
  // of two. For example, page 4096, begin 5000 and bytes 10000 give first 8192 and last 12288, so
  // one page is advised.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  // A range smaller than one whole page leaves last at or below first, and nothing is advised.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, advice);
#else
  (void)data, (void)bytes, (void)page, (void)advice;
#endif
}

}  // namespace

std::size_t page_size() noexcept {
#if defined(__linux__)
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
#else
  return 4096;
#endif
}

void populate(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  advise(data, bytes, page_size(), MADV_POPULATE_WRITE);
#else
  (void)data, (void)bytes;
#endif
}

void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The range is aligned to 2 MiB here, not to the system page.
  if (data != nullptr && bytes >= kHugePagesFrom) advise(data, bytes, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
  (void)data, (void)bytes;
#endif
}

void discard(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  advise(data, bytes, page_size(), MADV_DONTNEED);
#else
  (void)data, (void)bytes;
#endif
}

}  // namespace velmox_core::memory
