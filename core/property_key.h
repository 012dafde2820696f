// The key of a property entry in 16 bytes.
//
// Nearly every property key is a short dotted name ("dgn.level_id",
// "dwg.handle"), and every entity carries several, so a key is held in
// place up to 15 bytes and only a longer one takes a heap block. A
// std::string would take 32 bytes for the same.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmox_core::model {

/// An immutable byte string of a property key: up to `kInline` bytes in
/// place, longer ones in one owned heap block. Converts to std::string_view;
/// compares with keys, string views, strings and string literals by bytes
/// (as unsigned chars, the order of std::string).
class PropertyKey {
 public:
  static constexpr std::size_t kInline = 15;

  PropertyKey() noexcept { std::memset(b_, 0, sizeof b_); }
  PropertyKey(std::string_view s) { assign(s.data(), s.size()); }  // NOLINT: implicit on purpose
  PropertyKey(const std::string& s) { assign(s.data(), s.size()); }  // NOLINT: implicit on purpose
  PropertyKey(const char* s) { assign(s, std::strlen(s)); }  // NOLINT: implicit on purpose
  PropertyKey(const PropertyKey& other) {
    if (other.owns_block()) {
      assign(other.heap_ptr(), other.heap_size());
    } else {
      std::memcpy(b_, other.b_, sizeof b_);
    }
  }
  PropertyKey(PropertyKey&& other) noexcept {
    std::memcpy(b_, other.b_, sizeof b_);
    std::memset(other.b_, 0, sizeof other.b_);
  }
  PropertyKey& operator=(const PropertyKey& other) {
    if (this != &other) {
      PropertyKey copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  PropertyKey& operator=(PropertyKey&& other) noexcept {
    if (this != &other) {
      free();
      std::memcpy(b_, other.b_, sizeof b_);
      std::memset(other.b_, 0, sizeof other.b_);
    }
    return *this;
  }
  ~PropertyKey() { free(); }

  /// The key of `s`, a string that outlives every copy of the key (a
  /// string literal): a long one is pointed to, not copied, so that the
  /// keys a reader sets on many entities take no block each. It is the
  /// same key as one made by copying (equal, ordered and charged alike).
  static PropertyKey of_static(std::string_view s) {
    PropertyKey out;
    if (s.size() <= kInline || s.size() > std::numeric_limits<std::uint32_t>::max()) {
      out.assign(s.data(), s.size());
      return out;
    }
    const char* p = s.data();
    const auto n32 = static_cast<std::uint32_t>(s.size());
    std::memcpy(out.b_, &p, sizeof p);
    std::memcpy(out.b_ + 8, &n32, sizeof n32);
    out.b_[kTag] = static_cast<char>(kStaticTag);
    return out;
  }

  /// The key `a` followed by `b`, made without a temporary string.
  static PropertyKey concat(std::string_view a, std::string_view b) {
    PropertyKey out;
    if (b.size() > std::numeric_limits<std::uint32_t>::max() - a.size()) throw std::bad_alloc();
    char* dst = out.make(a.size() + b.size());
    if (!a.empty()) std::memcpy(dst, a.data(), a.size());
    if (!b.empty()) std::memcpy(dst + a.size(), b.data(), b.size());
    return out;
  }

  const char* data() const noexcept { return on_heap() ? heap_ptr() : b_; }
  std::size_t size() const noexcept { return on_heap() ? heap_size() : static_cast<unsigned char>(b_[kTag]); }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit on purpose
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  /// The bytes of the heap block a long key holds (or, made by
  /// `of_static`, would hold); 0 for a key in place.
  std::size_t heap_bytes() const noexcept { return on_heap() ? heap_size() : 0; }

  friend bool operator==(const PropertyKey& a, const PropertyKey& b) noexcept {
    // A key in place is zero-padded with its length in the last byte, and a
    // heap key's last byte is the heap tag: unless both are on the heap,
    // the keys are equal exactly when their 16 bytes are.
    if (!a.on_heap() || !b.on_heap()) return std::memcmp(a.b_, b.b_, sizeof a.b_) == 0;
    return a.view() == b.view();
  }
  /// Whether the key is held in place (at most kInline bytes).
  bool in_place() const noexcept { return !on_heap(); }
  /// The two words that hold a key in place; equal keys in place have
  /// equal words.
  std::array<std::uint64_t, 2> words() const noexcept {
    std::array<std::uint64_t, 2> w;
    std::memcpy(w.data(), b_, sizeof b_);
    return w;
  }
  friend bool operator==(const PropertyKey& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const PropertyKey& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const PropertyKey& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const PropertyKey& a, const PropertyKey& b) noexcept {
    if (a.on_heap() || b.on_heap()) return a.view() <=> b.view();
    // Two keys in place order as their bytes read as big-endian words: the
    // zero padding sorts a key before every longer key it begins, and the
    // length byte last decides between keys equal but for trailing zeros.
    auto x = a.words();
    auto y = b.words();
    if constexpr (std::endian::native == std::endian::little) {
      for (auto* w : {&x, &y}) (*w) = {std::byteswap((*w)[0]), std::byteswap((*w)[1])};
    }
    return x[0] != y[0] ? x[0] <=> y[0] : x[1] <=> y[1];
  }
  friend std::strong_ordering operator<=>(const PropertyKey& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::strong_ordering operator<=>(const PropertyKey& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const PropertyKey& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

 private:
  // Bytes 0..14 hold an inline key and byte 15 its length. A heap key keeps
  // its pointer in bytes 0..7, its length in bytes 8..11 and kHeapTag in
  // byte 15; a key of `of_static` the same with kStaticTag, its bytes not
  // owned. Both are "on the heap" (out of line) for every comparison.
  static constexpr std::size_t kTag = 15;
  static constexpr unsigned char kHeapTag = 0xFF;
  static constexpr unsigned char kStaticTag = 0xFE;

  bool on_heap() const noexcept { return static_cast<unsigned char>(b_[kTag]) >= kStaticTag; }
  bool owns_block() const noexcept { return static_cast<unsigned char>(b_[kTag]) == kHeapTag; }
  char* heap_ptr() const noexcept {
    char* p;
    std::memcpy(&p, b_, sizeof p);
    return p;
  }
  std::size_t heap_size() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, b_ + 8, sizeof n);
    return n;
  }

  // Makes room for `n` bytes (the key is empty and inline before) and gives
  // where they go.
  char* make(std::size_t n) {
    std::memset(b_, 0, sizeof b_);
    if (n <= kInline) {
      b_[kTag] = static_cast<char>(n);
      return b_;
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    char* p = new char[n];
    const auto n32 = static_cast<std::uint32_t>(n);
    std::memcpy(b_, &p, sizeof p);
    std::memcpy(b_ + 8, &n32, sizeof n32);
    b_[kTag] = static_cast<char>(kHeapTag);
    return p;
  }
  void assign(const char* s, std::size_t n) {
    char* dst = make(n);
    if (n != 0) std::memcpy(dst, s, n);
  }
  void free() noexcept {
    if (owns_block()) delete[] heap_ptr();
  }

  alignas(8) char b_[16];
};

static_assert(sizeof(PropertyKey) == 16, "a key is 16 bytes");
static_assert(std::is_nothrow_move_constructible_v<PropertyKey> && std::is_nothrow_move_assignable_v<PropertyKey>);

/// The key named by a string literal: a long one points to the literal
/// instead of taking a block of its own in every entity's map.
template <std::size_t N>
PropertyKey literal_key(const char (&name)[N]) {
  return PropertyKey::of_static(std::string_view(name, N - 1));
}

}  // namespace velmox_core::model
