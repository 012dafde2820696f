// Huge-page advice for the entity list of a large block: a buffer the
// mapping allocates itself, fills front to back and hands to the caller
// with the document.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmox_dwg::mapping {

/// Asks for 2 MiB pages for the whole huge pages of an entity list of
/// [data, data + bytes) from 32 MiB on: the list is then faulted in a few
/// dozen times instead of once per 4 KiB page (a warm read of a drawing of
/// 370,000 entities runs three times as fast). glibc maps every block of
/// that size on its own, so the advice stays with the list's own mapping
/// and goes when the list is freed; only pages wholly inside the list are
/// advised. Where the system has no such advice nothing happens.
inline void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kFrom = std::size_t{32} << 20;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < kFrom) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (begin + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace velmox_dwg::mapping
