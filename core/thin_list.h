// A list held by one pointer, for the lists that most model objects leave
// empty or short: an entity's attributes, every property map.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmox_core::model {

/// A vector of T in one pointer: the size and capacity are stored in front of
/// the elements, in the same allocation, so an empty list takes 8 bytes and
/// no heap, and a full one no more allocations than a std::vector. Copies
/// are deep; comparison is by elements. Elements must move without throwing;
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
  std::size_t capacity() const noexcept { return h_ ? h_->capacity : 0; }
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
  void clear() noexcept { release(); }

  friend bool operator==(const ThinList& a, const ThinList& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const ThinList& a, const std::vector<T>& b) { return std::ranges::equal(a, b); }

 private:
  struct Head {
    std::size_t size;
    std::size_t capacity;
  };
  static constexpr std::size_t kOffset = (sizeof(Head) + alignof(T) - 1) / alignof(T) * alignof(T);

  static T* elements(Head* h) noexcept { return reinterpret_cast<T*>(reinterpret_cast<char*>(h) + kOffset); }
  static const T* elements(const Head* h) noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(h) + kOffset);
  }
  std::size_t grown(std::size_t need) const noexcept { return std::max({need, capacity() * 2, std::size_t{2}}); }

  // Checked where a block is made, so that a list may be a member of its
  // own element type (a tree node holding its children).
  static Head* allocate(std::size_t capacity) {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (capacity > (std::numeric_limits<std::size_t>::max() - kOffset) / sizeof(T)) throw std::bad_alloc();
    auto* h = static_cast<Head*>(::operator new(kOffset + capacity * sizeof(T)));
    h->size = 0;
    h->capacity = capacity;
    return h;
  }

  // Moves the elements into a new block of `capacity`, leaving one unmade
  // slot at `gap` when it is below the size.
  void regrow(std::size_t capacity, std::size_t gap = std::numeric_limits<std::size_t>::max()) {
    Head* h = allocate(capacity);
    if (h_ != nullptr) {
      T* from = elements(h_);
      T* to = elements(h);
      for (std::size_t i = 0; i < h_->size; ++i) {
        ::new (static_cast<void*>(to + (i < gap ? i : i + 1))) T(std::move(from[i]));
        from[i].~T();
      }
      h->size = h_->size;
      ::operator delete(h_);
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
    std::destroy_n(elements(h_), h_->size);
    ::operator delete(h_);
    h_ = nullptr;
  }

  Head* h_ = nullptr;
};

}  // namespace velmox_core::model
