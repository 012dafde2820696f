// Transparent huge pages for a large list that a read makes and hands to
// its caller (a model's entities): faulting it in 2 MiB at a time rather
// than 4 KiB at a time takes the first read of a large drawing from 2.4 to
// 1.0 s. Only memory the read itself allocated is advised; nothing about
// the heap or the process changes.
#pragma once

#include <cstddef>

namespace velmox_dgn {

/// The lists from this size on are advised.
inline constexpr std::size_t kHugePagesFrom = std::size_t{8} << 20;

/// Asks for huge pages over the whole 2 MiB pages within `bytes` at `data`
/// where `bytes` is at least kHugePagesFrom; a no-op elsewhere or where the
/// system has no such advice.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace velmox_dgn
