// Memory for one large text that a writer fills front to back.
//
// The JSON, DXF and SVG writers write through a raw cursor into one block
// that grows on demand. The block comes from a `TextStore`, so that whoever
// hands the finished text on can supply the memory it is handed on in (the
// Python module supplies the memory of the str it returns): the text is then
// never copied after it is written.
//
//   HeapTextStore heap;
//   TextRoom room(heap, 1 << 20);    // first block of about 1 MiB
//   char* p = room.reserve(at, 64);  // 64 bytes writable at offset `at`
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace velmox_core {

/// The bytes of `text` OR-ed together in words: a top bit of any byte is set
/// when the text has a byte above 0x7F. Writers keep this for the texts they
/// copy in as they are, so that a caller knows an ASCII result without
/// scanning it.
inline std::uint64_t high_bits(std::string_view text) noexcept {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    seen |= w;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return seen;
}

/// Whether bits kept by `high_bits` tell of a byte above 0x7F.
inline bool ascii_bits(std::uint64_t seen) noexcept { return (seen & 0x8080808080808080u) == 0; }

class TextStore {
 public:
  virtual ~TextStore() = default;
  /// A block of at least `capacity` bytes whose first `used` bytes are those
  /// of the block returned before (no bytes the first time); that block is
  /// no longer valid. Throws std::bad_alloc when there is no memory.
  virtual char* grow(std::size_t used, std::size_t capacity) = 0;
};

/// A store in heap memory from realloc: a large block grows by remapping its
/// pages, not by copying them.
class HeapTextStore final : public TextStore {
 public:
  HeapTextStore() = default;
  HeapTextStore(HeapTextStore&& o) noexcept : data_(std::exchange(o.data_, nullptr)) {}
  HeapTextStore& operator=(HeapTextStore&& o) noexcept {
    std::swap(data_, o.data_);
    return *this;
  }
  HeapTextStore(const HeapTextStore&) = delete;
  HeapTextStore& operator=(const HeapTextStore&) = delete;
  ~HeapTextStore() override;

  char* grow(std::size_t used, std::size_t capacity) override;
  char* data() const noexcept { return data_; }

 private:
  char* data_ = nullptr;
};

/// The block of a store as a writer sees it: `reserve(at, n)` makes `n`
/// bytes at offset `at` writable, growing the block (at least doubling it)
/// when it is too small. Room ahead of the writer is mapped in a chunk at a
/// time once the block is large (core/memory.h).
class TextRoom {
 public:
  /// `first_capacity`: the size of the first block, asked for on the first
  /// reserve; a good estimate of the whole text saves growing it.
  explicit TextRoom(TextStore& store, std::size_t first_capacity = 0) noexcept
      : store_(&store), first_capacity_(first_capacity) {}

  /// The start of the block (null before the first reserve).
  char* data() const noexcept { return data_; }
  std::size_t capacity() const noexcept { return capacity_; }
  /// The end of the room that may be written without asking again.
  char* limit() const noexcept { return limit_; }

  /// Makes [at, at + n) writable and returns data() + at; bytes before `at`
  /// are kept.
  char* reserve(std::size_t at, std::size_t n) {
    if (static_cast<std::size_t>(limit_ - data_) < at + n) return grow(at, n);
    return data_ + at;
  }

  /// Points the room at another store's block (used when a writer's own
  /// store is moved together with it).
  void rebind(TextStore& store) noexcept { store_ = &store; }

 private:
  char* grow(std::size_t at, std::size_t n);

  TextStore* store_;
  char* data_ = nullptr;
  char* limit_ = nullptr;  // mapped in up to here (for large blocks), within the capacity
  std::size_t capacity_ = 0;
  std::size_t first_capacity_ = 0;
};

}  // namespace velmox_core
