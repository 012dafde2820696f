// A list held by one pointer, for the lists that most model objects leave
// empty or short: an entity's attributes, every property map, the CityGML
// tree's attribute and child lists; and the storage that a reader may put
// such lists in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmox_core::model {

template <class T>
class ThinList;

/// Room for lists of T, taken front to back from blocks of its own: the
/// first block is small, each further one twice the one before up to
/// `kMaxBlock`, and a request of more than a quarter of that gets a block to
/// itself. The elements of a list placed here belong to the storage: the
/// list only forgets them when it is destroyed or cleared, and the storage
/// destroys them, block by block in the order they lie, when it is destroyed
/// itself, then frees its blocks. A large tree's teardown then reads its
/// lists front to back instead of following them element by element, and
/// frees a few dozen blocks instead of a block per list. Every list placed
/// here must be destroyed before the storage.
///   ListStorage<int> room;  ThinList<int> l;  l.reserve_in(room, 3);
template <class T>
class ListStorage {
 public:
  static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
  static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

  ListStorage() = default;
  ListStorage(const ListStorage&) = delete;
  ListStorage& operator=(const ListStorage&) = delete;
  ~ListStorage() {
    if (fill_ < blocks_.size()) blocks_[fill_].used = at_;
    // Every block stays until all are swept: an element's destructor reads
    // the head of its own lists, which may lie in any block.
    for (const Block& block : blocks_) {
      for (char* at = block.begin; at < block.used;) at += ThinList<T>::sweep(at);
    }
    for (const Block& block : blocks_) ::operator delete(block.begin);  // null once given back
  }

  /// `bytes` of room aligned for any list element, valid until destruction.
  void* take(std::size_t bytes) {
    bytes = round_up(bytes);
    if (bytes > kMaxBlock / 4) {
      // A block to itself.
      char* room = new_block(bytes);
      blocks_.back().used = room + bytes;
      blocks_.back().lists = 1;
      return room;
    }
    if (bytes > static_cast<std::size_t>(end_ - at_)) {
      if (fill_ < blocks_.size()) blocks_[fill_].used = at_;
      const std::size_t size = std::max(next_, bytes);
      next_ = std::min(next_ * 2, kMaxBlock);
      at_ = new_block(size);
      end_ = at_ + size;
      fill_ = blocks_.size() - 1;
    }
    void* room = at_;
    at_ += bytes;
    ++blocks_[fill_].lists;
    return room;
  }

  /// Destroys the elements of `list` (placed here or not) and empties it;
  /// a block whose every list was given back this way goes back to the heap
  /// at once, for a reader done with part of what it stored. The list's
  /// owner must be the only one to refer to its room, as it is in a tree
  /// whose lists are all its own: an element of another list whose room is
  /// given back must not be used again, not even destroyed, unless its own
  /// lists were given back or emptied first. Room taken after the first
  /// call lies in blocks of their own, which stay.
  void give_back(ThinList<T>& list) {
    auto* h = list.h_;
    if (h == nullptr) return;
    if ((h->capacity & ThinList<T>::kStored) == 0) return list.clear();
    std::destroy_n(ThinList<T>::elements(h), h->size);
    h->size = 0;  // swept as empty if its block stays
    list.h_ = nullptr;
    // Lists tend to be given back in the order they were placed: most lie
    // in the block of the one before.
    const auto at = reinterpret_cast<std::uintptr_t>(h);
    if (at - near_begin_ >= near_size_ && !find_block(at)) return;
    Block& block = blocks_[near_];
    if (block.counted && --block.lists == 0) free_near();
  }

  /// The block taken last from the heap (null before the first): the
  /// newest room, for a reader that keeps the heap ahead of its blocks.
  const void* newest_block() const noexcept { return newest_; }
  /// How many blocks were taken from the heap.
  std::size_t blocks() const noexcept { return blocks_.size(); }
  /// How many of them were not given back.
  std::size_t blocks_held() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.begin != nullptr; }));
  }

  static constexpr std::size_t round_up(std::size_t bytes) noexcept { return (bytes + kAlign - 1) / kAlign * kAlign; }

 private:
  static constexpr std::size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  struct Block {
    char* begin = nullptr;  // null once given back
    char* used = nullptr;   // the end of the room handed out (`at_` while it is filled)
    char* end = nullptr;
    std::size_t lists = 0;  // placed here and not given back
    bool counted = true;    // whether `lists` counts them all: taken before the first `give_back`
  };

  char* new_block(std::size_t bytes) {
    blocks_.reserve(blocks_.size() + 1);
    char* block = static_cast<char*>(::operator new(bytes));
    blocks_.push_back({block, block, block + bytes, 0, !giving_back_});
    newest_ = block;
    return block;
  }
  // The blocks by address, for `give_back`; the block being filled is
  // closed on the first call, so that every block it counts the lists of
  // holds no list taken later.
  struct Span {
    std::uintptr_t begin;
    std::uintptr_t end;
    std::size_t block;
  };
  void sort_blocks() {
    if (!giving_back_) {
      giving_back_ = true;
      if (fill_ < blocks_.size()) blocks_[fill_].used = at_;
      at_ = end_ = nullptr;
      fill_ = ~std::size_t{0};
    }
    order_.clear();
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      if (blocks_[b].begin == nullptr) continue;
      order_.push_back({reinterpret_cast<std::uintptr_t>(blocks_[b].begin), reinterpret_cast<std::uintptr_t>(blocks_[b].end), b});
    }
    std::sort(order_.begin(), order_.end(), [](const Span& x, const Span& y) { return x.begin < y.begin; });
    sorted_for_ = blocks_.size();
  }
  // Makes the block that holds `at` the near one; false when no block does.
  [[gnu::noinline]] bool find_block(std::uintptr_t at) {
    if (sorted_for_ != blocks_.size()) sort_blocks();
    // The last block that starts at or before `at`.
    const auto after = std::upper_bound(order_.begin(), order_.end(), at,
                                        [](std::uintptr_t p, const Span& span) { return p < span.begin; });
    if (after == order_.begin()) return false;
    const Span& span = *(after - 1);
    if (at >= span.end || blocks_[span.block].begin == nullptr) return false;
    near_ = span.block;
    near_begin_ = span.begin;
    near_size_ = span.end - span.begin;
    return true;
  }
  [[gnu::noinline]] void free_near() noexcept {
    Block& block = blocks_[near_];
    ::operator delete(block.begin);
    block = Block{};
    if (near_ == fill_) {
      at_ = end_ = nullptr;
      fill_ = ~std::size_t{0};
    }
    near_begin_ = near_size_ = 0;
  }

  std::vector<Block> blocks_;
  std::vector<Span> order_;  // see `sort_blocks`
  std::size_t sorted_for_ = 0;  // the number of blocks when `order_` was made
  std::size_t near_ = 0;        // the block of the list given back last, if `near_size_`
  std::uintptr_t near_begin_ = 0;
  std::uintptr_t near_size_ = 0;
  bool giving_back_ = false;
  char* at_ = nullptr;
  char* end_ = nullptr;
  const void* newest_ = nullptr;
  std::size_t fill_ = ~std::size_t{0};  // the block being filled, if any
  std::size_t next_ = kFirstBlock;
};

/// A vector of T in one pointer: the size and capacity are stored in front of
/// the elements, in the same allocation, so an empty list takes 8 bytes and
/// no heap, and a full one no more allocations than a std::vector. That
/// block is the list's own, or room in a `ListStorage` (`reserve_in`), which
/// then destroys the elements. Copies are deep and own their block;
/// comparison is by elements. Elements must move without throwing;
/// T may still be incomplete where the list is declared.
template <class T>
class ThinList {

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  ThinList() noexcept = default;
  ThinList(std::vector<T> items) { *this = std::move(items); }  // NOLINT: implicit on purpose
  ThinList(std::initializer_list<T> items) { assign_copies(items.begin(), items.size()); }
  ThinList(const ThinList& other) { assign_copies(other.begin(), other.size()); }
  ThinList(ThinList&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  ThinList& operator=(const ThinList& other) {
    if (this != &other) {
      ThinList copy(other);
      swap(copy);
    }
    return *this;
  }
  ThinList& operator=(ThinList&& other) noexcept {
    ThinList gone(std::move(*this));
    h_ = std::exchange(other.h_, nullptr);
    return *this;
  }
  ThinList& operator=(std::initializer_list<T> items) {
    ThinList copy(items);
    swap(copy);
    return *this;
  }
  ThinList& operator=(std::vector<T> items) {
    ThinList made;
    made.reserve(items.size());
    for (T& item : items) made.construct_at_end(std::move(item));
    swap(made);
    return *this;
  }
  ~ThinList() { release(); }

  void swap(ThinList& other) noexcept { std::swap(h_, other.h_); }

  std::size_t size() const noexcept { return h_ ? h_->size : 0; }
  std::size_t capacity() const noexcept { return h_ ? h_->capacity & ~kStored : 0; }
  bool empty() const noexcept { return size() == 0; }
  T* data() noexcept { return h_ ? elements(h_) : nullptr; }
  const T* data() const noexcept { return h_ ? elements(h_) : nullptr; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[size() - 1]; }
  const T& back() const noexcept { return data()[size() - 1]; }
  operator std::span<const T>() const noexcept { return {data(), size()}; }  // NOLINT: implicit on purpose

  void reserve(std::size_t n) {
    if (n > capacity()) regrow(n);
  }
  /// As `reserve`, the block taken from `storage` (which must outlive the
  /// list); growing past it later moves the list into a block of its own.
  void reserve_in(ListStorage<T>& storage, std::size_t n) {
    if (n <= capacity()) return;
    check_capacity(n);
    replace(make_head(storage.take(kOffset + n * sizeof(T)), n, true));
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (size() < capacity()) {
      ::new (static_cast<void*>(end())) T(std::forward<A>(args)...);
      return elements(h_)[h_->size++];
    }
    // Made first: the arguments may refer to an element of this list.
    T made(std::forward<A>(args)...);
    regrow(grown(size() + 1));
    return construct_at_end(std::move(made));
  }
  /// Inserts `item` before position `at` (at most the size); elements after
  /// it move up by one.
  T& insert(std::size_t at, T item) {
    const std::size_t n = size();
    if (at == n) return emplace_back(std::move(item));
    if (n == capacity()) {
      regrow(grown(n + 1), at);  // leaves the slot at `at` unmade
      T* e = elements(h_);
      ::new (static_cast<void*>(e + at)) T(std::move(item));
      ++h_->size;
      return e[at];
    }
    T* e = elements(h_);
    ::new (static_cast<void*>(e + n)) T(std::move(e[n - 1]));
    std::move_backward(e + at, e + n - 1, e + n);
    e[at] = std::move(item);
    ++h_->size;
    return e[at];
  }
  /// Removes the element at `at` (below the size); later ones move down.
  void erase(std::size_t at) noexcept {
    T* e = elements(h_);
    std::move(e + at + 1, e + h_->size, e + at);
    e[--h_->size].~T();
  }
  void resize(std::size_t n) {
    if (n == 0) return clear();
    while (size() > n) elements(h_)[--h_->size].~T();
    if (n > size()) {
      reserve(n);
      std::uninitialized_value_construct_n(end(), n - size());
      h_->size = n;
    }
  }
  /// Empties the list; the elements of a list in a storage are left to it.
  void clear() noexcept { release(); }
  /// Whether the block is room in a storage, which destroys the elements.
  bool stored() const noexcept { return h_ != nullptr && (h_->capacity & kStored) != 0; }

  friend bool operator==(const ThinList& a, const ThinList& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const ThinList& a, const std::vector<T>& b) { return std::ranges::equal(a, b); }

 private:
  friend class ListStorage<T>;

  struct Head {
    std::size_t size;
    std::size_t capacity;  // with kStored set for room in a storage
  };
  static constexpr std::size_t kStored = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
  static constexpr std::size_t kOffset = (sizeof(Head) + alignof(T) - 1) / alignof(T) * alignof(T);

  static T* elements(Head* h) noexcept { return reinterpret_cast<T*>(reinterpret_cast<char*>(h) + kOffset); }
  static const T* elements(const Head* h) noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(h) + kOffset);
  }
  std::size_t grown(std::size_t need) const noexcept { return std::max({need, capacity() * 2, std::size_t{2}}); }

  // Checked where a block is made, so that a list may be a member of its
  // own element type (a tree node holding its children).
  static void check_capacity(std::size_t capacity) {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (capacity > (std::numeric_limits<std::size_t>::max() / 2 - kOffset) / sizeof(T)) throw std::bad_alloc();
  }
  static Head* make_head(void* block, std::size_t capacity, bool stored) noexcept {
    return ::new (block) Head{0, capacity | (stored ? kStored : 0)};
  }
  static Head* allocate(std::size_t capacity) {
    check_capacity(capacity);
    return make_head(::operator new(kOffset + capacity * sizeof(T)), capacity, false);
  }
  // Frees a block whose elements are moved out and destroyed; room in a
  // storage is left to it.
  static void free_block(Head* h) noexcept {
    if ((h->capacity & kStored) == 0) {
      ::operator delete(h);
    } else {
      h->size = 0;
    }
  }
  // Destroys the elements of the list whose room in a storage starts at
  // `room`; returns the size of that room.
  static std::size_t sweep(char* room) noexcept {
    Head* h = reinterpret_cast<Head*>(room);
    std::destroy_n(elements(h), h->size);
    return ListStorage<T>::round_up(kOffset + (h->capacity & ~kStored) * sizeof(T));
  }

  // Moves the elements into a new block of `capacity`, leaving one unmade
  // slot at `gap` when it is below the size.
  void regrow(std::size_t capacity, std::size_t gap = std::numeric_limits<std::size_t>::max()) {
    replace(allocate(capacity), gap);
  }
  // Moves the elements into the empty block `h`, as `regrow` does.
  void replace(Head* h, std::size_t gap = std::numeric_limits<std::size_t>::max()) noexcept {
    if (h_ != nullptr) {
      T* from = elements(h_);
      T* to = elements(h);
      for (std::size_t i = 0; i < h_->size; ++i) {
        ::new (static_cast<void*>(to + (i < gap ? i : i + 1))) T(std::move(from[i]));
        from[i].~T();
      }
      h->size = h_->size;
      free_block(h_);
    }
    h_ = h;
  }

  T& construct_at_end(T&& item) noexcept {
    ::new (static_cast<void*>(end())) T(std::move(item));
    return elements(h_)[h_->size++];
  }

  void assign_copies(const T* from, std::size_t n) {
    if (n == 0) return;
    Head* h = allocate(n);
    try {
      std::uninitialized_copy_n(from, n, elements(h));
    } catch (...) {
      ::operator delete(h);
      throw;
    }
    h->size = n;
    h_ = h;
  }

  void release() noexcept {
    if (h_ == nullptr) return;
    if ((h_->capacity & kStored) == 0) {
      std::destroy_n(elements(h_), h_->size);
      ::operator delete(h_);
    }
    h_ = nullptr;
  }

  Head* h_ = nullptr;
};

}  // namespace velmox_core::model
