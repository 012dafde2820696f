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
  if (n > SIZE_MAX / 4 - at) throw std::bad_alloc();
  const std::size_t need = at + n;
  if (data_ == nullptr || capacity_ < need) {
    const std::size_t want = std::max({capacity_ * 2, need, first_capacity_, std::size_t{128}});
    data_ = store_->grow(std::min(at, capacity_), want);
    capacity_ = want;
  }
  // A large block is mapped in a chunk at a time ahead of the writer
  // (core/memory.h).
  constexpr std::size_t kPopulateFrom = std::size_t{4} << 20;
  constexpr std::size_t kPopulateChunk = std::size_t{8} << 20;
  std::size_t ahead = capacity_ - at;
  if (capacity_ >= kPopulateFrom) {
    ahead = std::min(ahead, std::max(n, kPopulateChunk));
    memory::populate(data_ + at, ahead);
  }
  limit_ = data_ + at + ahead;
  return data_ + at;
}

}  // namespace velmox_core
