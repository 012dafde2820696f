#include "core/text_store.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/memory.h"

namespace velmox_core {

HeapTextStore::~HeapTextStore() { std::free(data_); }

char* HeapTextStore::grow(std::size_t, std::size_t capacity) {
  auto* p = static_cast<char*>(std::realloc(data_, capacity));
  if (p == nullptr) throw std::bad_alloc();  // becomes MemoryError at the Python boundary
  data_ = p;
  return p;
}

char* TextRoom::grow(std::size_t at, std::size_t n) {
  // Room beyond this is faulted in by one call per chunk rather than a
  // fault per page (core/memory.h).
  constexpr std::size_t kPrefaultFrom = std::size_t{4} << 20;
  constexpr std::size_t kPrefaultChunk = std::size_t{8} << 20;
  if (n > SIZE_MAX / 4 - at) throw std::bad_alloc();
  const std::size_t need = at + n;
  if (data_ == nullptr || capacity_ < need) {
    const std::size_t want = std::max({capacity_ * 2, need, first_capacity_, std::size_t{128}});
    data_ = store_->grow(std::min(at, capacity_), want);
    capacity_ = want;
  }
  std::size_t ahead = capacity_ - at;
  if (capacity_ >= kPrefaultFrom) {
    ahead = std::min(ahead, std::max(n, kPrefaultChunk));
    memory::prefault(data_ + at, ahead);
  }
  limit_ = data_ + at + ahead;
  return data_ + at;
}

}  // namespace velmox_core
