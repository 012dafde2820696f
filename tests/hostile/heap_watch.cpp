// Counting replacements of the global allocation functions for the hostile
// tests: every block's usable size is added while it lives.
#include "tests/hostile/heap_watch.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Sum of the usable sizes of the counted blocks now live; it goes up in each counted allocation
// and down in each counted free.
std::atomic<std::int64_t> g_live{0};
// Highest value `g_live` has reached since the last `reset_peak`.
std::atomic<std::int64_t> g_peak{0};

// Asks for at least one byte, so a zero-byte request still gets its own pointer, and counts the
// usable size rather than `n`, the same size that `counted_free` takes off again.
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) return nullptr;
  // `fetch_add` returns the total before this block, so the block's size is added once more to get
  // the total after it.
  const std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                           static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load();
  // Raises the peak only while `now` is higher; a failed exchange reloads `peak`, so the loop ends
  // once this or another thread has stored at least `now`.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void* counted_aligned_alloc(std::size_t n, std::align_val_t al) {
  void* p = nullptr;
  // `posix_memalign` takes only alignments that are a multiple of `sizeof(void*)`, so smaller ones
  // are raised to it.
  const std::size_t alignment = std::max(static_cast<std::size_t>(al), sizeof(void*));
  if (::posix_memalign(&p, alignment, n == 0 ? 1 : n) != 0) return nullptr;
  const std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                           static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  // The size is read before `free`, since it cannot be asked of a freed block.
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

namespace velmox_hostile {

std::int64_t live_bytes() { return g_live.load(); }
std::int64_t peak_bytes() { return g_peak.load(); }
// Starts the peak from the bytes live now, which is what lets `HeapWatch` subtract its base.
void reset_peak() { g_peak.store(g_live.load()); }

}  // namespace velmox_hostile

// The throwing forms throw `std::bad_alloc` on failure; the nothrow forms return null.
void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
// The aligned forms too: large input buffers are allocated with them.
void* operator new(std::size_t n, std::align_val_t al) {
  if (void* p = counted_aligned_alloc(n, al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t al) {
  if (void* p = counted_aligned_alloc(n, al)) return p;
  throw std::bad_alloc();
}
// Each form of delete, sized or aligned, goes to `counted_free`: blocks from `malloc` and
// `posix_memalign` are both released by `free`.
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

