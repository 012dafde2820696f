// A name held once and shared by every record that carries it.
//
// A drawing of hundreds of thousands of entities has a few dozen layers, so
// an entity's layer is one pointer to a counted, immutable block rather than
// a string of its own: copies share the block, and a reader makes one name
// per distinct layer (core/name_cache.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmox_core::model {

/// An optional, immutable byte string in one pointer: null when there is no
/// name, else a heap block {count, size, bytes} shared by every copy. The
/// count is atomic, so documents read on several threads may share names.
///
/// It reads as a std::optional<std::string> does, with the name given as a
/// std::string_view:
///
///   SharedName layer = "Walls";          // from a string, view or literal
///   SharedName same = layer;             // the same block, counted twice
///   if (layer && *layer != "0") ...      // *layer is a std::string_view
///   layer == std::nullopt;  layer = std::nullopt;
class SharedName {
 public:
  SharedName() noexcept = default;
  SharedName(std::nullopt_t) noexcept {}  // NOLINT: implicit on purpose
  SharedName(std::string_view s) : b_(make(s)) {}  // NOLINT: implicit on purpose
  SharedName(const std::string& s) : b_(make(s)) {}  // NOLINT: implicit on purpose
  SharedName(const char* s) : b_(make(std::string_view(s))) {}  // NOLINT: implicit on purpose
  SharedName(const std::optional<std::string>& s) : b_(s ? make(*s) : nullptr) {}  // NOLINT: implicit on purpose
  SharedName(const SharedName& other) noexcept : b_(other.b_) {
    // A new owner needs no ordering: whoever copies already holds one.
    if (b_ != nullptr) b_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SharedName(SharedName&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  SharedName& operator=(const SharedName& other) noexcept {
    SharedName copy(other);
    swap(copy);
    return *this;
  }
  SharedName& operator=(SharedName&& other) noexcept {
    SharedName moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~SharedName() { drop(); }

  void swap(SharedName& other) noexcept { std::swap(b_, other.b_); }
  void reset() noexcept {
    drop();
    b_ = nullptr;
  }

  bool has_value() const noexcept { return b_ != nullptr; }
  explicit operator bool() const noexcept { return b_ != nullptr; }
  /// The name; must be set.
  std::string_view operator*() const noexcept { return {bytes(b_), b_->size}; }
  /// The name; throws std::bad_optional_access when there is none.
  std::string_view value() const {
    if (b_ == nullptr) throw std::bad_optional_access();
    return **this;
  }
  /// The name, or `fallback` when there is none, as a string of its own.
  std::string value_or(std::string_view fallback) const { return std::string(b_ ? **this : fallback); }
  /// The name, or the empty view when there is none.
  std::string_view view() const noexcept { return b_ ? **this : std::string_view(); }
  /// The name as an optional view, for code that takes either kind of name.
  std::optional<std::string_view> as_optional() const noexcept {
    return b_ ? std::optional<std::string_view>(**this) : std::nullopt;
  }

  /// The heap block a name of `n` bytes takes.
  static constexpr std::size_t block_bytes(std::size_t n) noexcept { return sizeof(Block) + n; }
  /// The bytes of this name's block; 0 when there is none.
  std::size_t heap_bytes() const noexcept { return b_ ? block_bytes(b_->size) : 0; }
  /// True when both hold the same block (or neither holds one).
  bool shares_with(const SharedName& other) const noexcept { return b_ == other.b_; }

  friend bool operator==(const SharedName& a, const SharedName& b) noexcept {
    if (a.b_ == b.b_) return true;
    if (!a.b_ || !b.b_) return false;
    return *a == *b;
  }
  friend bool operator==(const SharedName& a, std::nullopt_t) noexcept { return !a.b_; }
  /// Equal to a text when it holds an equal one, as std::optional compares.
  friend bool operator==(const SharedName& a, std::string_view b) noexcept { return a.b_ && *a == b; }
  friend bool operator==(const SharedName& a, const std::string& b) noexcept {
    return a.b_ && *a == std::string_view(b);
  }
  friend bool operator==(const SharedName& a, const char* b) noexcept { return a.b_ && *a == std::string_view(b); }
  friend bool operator==(const SharedName& a, const std::optional<std::string>& b) noexcept {
    if (!a.b_ || !b) return !a.b_ && !b;
    return *a == std::string_view(*b);
  }

 private:
  // The count cannot wrap: 2^32 owners would be entities of more than
  // 500 GiB.
  struct Block {
    std::atomic<std::uint32_t> count;
    std::uint32_t size;
  };
  static_assert(alignof(Block) <= alignof(std::max_align_t));

  static const char* bytes(const Block* b) noexcept { return reinterpret_cast<const char*>(b + 1); }

  static Block* make(std::string_view s) {
    // A name longer than the size field holds is refused as memory is:
    // no input of the limits' sizes carries one.
    if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    void* p = ::operator new(block_bytes(s.size()));
    Block* b = ::new (p) Block{{1}, static_cast<std::uint32_t>(s.size())};
    if (!s.empty()) std::memcpy(const_cast<char*>(bytes(b)), s.data(), s.size());
    return b;
  }
  void drop() noexcept {
    // The last owner frees; acquire-release so that every other owner's
    // reads of the bytes happen before it.
    if (b_ != nullptr && b_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      b_->~Block();
      ::operator delete(b_);
    }
  }

  Block* b_ = nullptr;
};

static_assert(sizeof(SharedName) == 8, "a shared name is one pointer");

/// Writes the name quoted, or "nullopt" (for test failure messages).
std::ostream& operator<<(std::ostream& out, const SharedName& name);

}  // namespace velmox_core::model
