/*
 * Implements the held JSON value: its factories, move operations and destruction, plus two
 * builders, one reading JSON text and one copying a value tree. Both builders keep finished
 * children on an explicit stack until their container closes, then move them into one exact-size
 * array. Arrays come from std::allocator and owned texts from new[], which is how free_storage
 * frees them. Release moves nested containers onto a pending list before freeing their parent, so
 * neither building nor destroying recurses, however deep the value nests.
 */
#include "core/json/buffered.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/json/messages.h"
#include "core/json/scalar.h"
#include "core/json/value.h"

namespace velmox_core::json {
namespace {

// Only these kinds hold children; release detaches them and leaves texts and scalars to their
// parent's destroy_n.
bool is_container(BufferedContent::Kind k) {
  return k == BufferedContent::Kind::Sequence || k == BufferedContent::Kind::Map;
}

// A new array of exactly `items`, moved in (allocated as the container's
// destructor frees it); null when there are none.
template <class T>
T* moved_to_new_array(std::span<T> items) {
  // An empty container has a null array and size 0, so it allocates nothing.
  if (items.empty()) return nullptr;
  T* out = std::allocator<T>().allocate(items.size());
  // Each source element is left moved-from, which is Null and owns nothing.
  std::uninitialized_move(items.begin(), items.end(), out);
  return out;
}

// Scalars read from text as held content; a string without escapes stays a
// view into the text.
struct HeldScalars {
  static BufferedContent boolean(bool b) noexcept { return BufferedContent::boolean(b); }
  // A string the reader reports as lying in its text is borrowed; any other is copied into owned
  // storage.
  static BufferedContent text(std::string_view s, bool in_text) {
    return in_text ? BufferedContent::borrowed_text(s) : BufferedContent::text(s);
  }
  static BufferedContent number(const JsonNumber& n) noexcept { return BufferedContent::number(n); }
};

// The finished values of the open containers, in fixed-size chunks: growing
// never moves what is already held (a doubling vector would copy a large
// array several times and touch twice its memory). Chunks stay allocated
// for reuse until the stack dies.
class HeldStack {
 public:
  HeldStack() = default;
  HeldStack(const HeldStack&) = delete;
  HeldStack& operator=(const HeldStack&) = delete;
  // Live values are destroyed first, then every chunk, including those kept empty for reuse.
  ~HeldStack() {
    truncate(0);
    for (BufferedContent* c : chunks_) std::allocator<BufferedContent>().deallocate(c, kChunk);
  }

  std::size_t size() const noexcept { return size_; }

  void push(BufferedContent&& v) {
    // For example, size 4096 needs chunk 1; it is allocated only when no earlier push created it.
    const std::size_t chunk = size_ / kChunk;
    if (chunk == chunks_.size()) chunks_.push_back(std::allocator<BufferedContent>().allocate(kChunk));
    new (&chunks_[chunk][size_ % kChunk]) BufferedContent(std::move(v));
    ++size_;
  }

  // Index 5000 is chunk 1, slot 904.
  BufferedContent& at(std::size_t i) noexcept { return chunks_[i / kChunk][i % kChunk]; }

  /// The values from `start` on, moved into a new sequence (or, paired as
  /// key and value, a map); the stack is cut back to `start`.
  BufferedContent take_sequence(std::size_t start) {
    // For example, size 10 and start 7 move 3 items; the moved-from shells are then destroyed by
    // truncate.
    const std::size_t n = size_ - start;
    BufferedContent* items = nullptr;
    if (n != 0) {
      items = std::allocator<BufferedContent>().allocate(n);
      for (std::size_t i = 0; i < n; ++i) new (&items[i]) BufferedContent(std::move(at(start + i)));
    }
    truncate(start);
    return BufferedContent::adopt_sequence(items, n);
  }

  BufferedContent take_map(std::size_t start) {
    // read always pushes a key and then its value, so the count from `start` is even.
    const std::size_t n = (size_ - start) / 2;
    BufferedContent::Member* members = nullptr;
    if (n != 0) {
      members = std::allocator<BufferedContent::Member>().allocate(n);
      for (std::size_t i = 0; i < n; ++i) {
        new (&members[i]) BufferedContent::Member{std::move(at(start + 2 * i)), std::move(at(start + 2 * i + 1))};
      }
    }
    truncate(start);
    return BufferedContent::adopt_map(members, n);
  }

 private:
  static constexpr std::size_t kChunk = 4096;

  // The size drops before each destructor runs, so `at(size_)` addresses the last live value.
  void truncate(std::size_t n) noexcept {
    while (size_ > n) {
      --size_;
      at(size_).~BufferedContent();
    }
  }

  std::vector<BufferedContent*> chunks_;
  std::size_t size_ = 0;
};

}  // namespace

// The payload word is copied whatever the kind; the source becomes Null so its destructor frees
// nothing.
BufferedContent::BufferedContent(BufferedContent&& other) noexcept
    : kind_(other.kind_), owned_(other.owned_), size_(other.size_), u_(other.u_) {
  other.kind_ = Kind::Null;
  other.owned_ = false;
  other.size_ = 0;
}

BufferedContent& BufferedContent::operator=(BufferedContent&& other) noexcept {
  if (this != &other) {
    // Only Text, Sequence and Map own storage, and the enum places exactly these at or after Text.
    if (kind_ >= Kind::Text) release();
    kind_ = other.kind_;
    owned_ = other.owned_;
    u_ = other.u_;
    size_ = other.size_;
    other.kind_ = Kind::Null;
    other.owned_ = false;
    other.size_ = 0;
  }
  return *this;
}

BufferedContent BufferedContent::boolean(bool b) noexcept {
  BufferedContent v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

BufferedContent BufferedContent::unsigned_int(std::uint64_t u) noexcept {
  BufferedContent v;
  v.kind_ = Kind::Unsigned;
  v.u_ = u;
  return v;
}

BufferedContent BufferedContent::integer(std::int64_t i) noexcept {
  // Zero and positive values become Unsigned, so Negative only ever holds values below zero:
  // integer(5) is Unsigned 5, integer(-5) is Negative.
  if (i >= 0) return unsigned_int(static_cast<std::uint64_t>(i));
  BufferedContent v;
  v.kind_ = Kind::Negative;
  v.i_ = i;
  return v;
}

BufferedContent BufferedContent::floating(double f) noexcept {
  BufferedContent v;
  v.kind_ = Kind::Float;
  v.f_ = f;
  return v;
}

BufferedContent BufferedContent::number(const JsonNumber& n) noexcept {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return unsigned_int(n.u);
    case JsonNumber::Kind::Negative: return integer(n.i);
    case JsonNumber::Kind::Float: return floating(n.f);
  }
  // Reached only with a kind outside the enum; it gives null.
  return {};
}

// owned_ stays false, so release never deletes the viewed bytes.
BufferedContent BufferedContent::borrowed_text(std::string_view s) noexcept {
  BufferedContent v;
  v.kind_ = Kind::Text;
  v.text_ = s.data();
  v.size_ = s.size();
  return v;
}

BufferedContent BufferedContent::text(std::string_view s) {
  BufferedContent v;
  v.kind_ = Kind::Text;
  v.size_ = s.size();
  // An empty text points to a static literal and is not owned, so nothing is allocated and the
  // pointer is never null.
  if (s.empty()) {
    v.text_ = "";
    return v;
  }
  // No terminator is stored; size_ carries the length.
  char* p = new char[s.size()];
  std::memcpy(p, s.data(), s.size());
  v.text_ = p;
  v.owned_ = true;
  return v;
}

BufferedContent BufferedContent::sequence(std::span<BufferedContent> items) {
  return adopt_sequence(moved_to_new_array(items), items.size());
}

BufferedContent BufferedContent::map(std::span<Member> members) {
  return adopt_map(moved_to_new_array(members), members.size());
}

BufferedContent BufferedContent::adopt_sequence(BufferedContent* items, std::size_t n) noexcept {
  BufferedContent v;
  v.kind_ = Kind::Sequence;
  v.items_ = items;
  v.size_ = n;
  return v;
}

BufferedContent BufferedContent::adopt_map(Member* members, std::size_t n) noexcept {
  BufferedContent v;
  v.kind_ = Kind::Map;
  v.members_ = members;
  v.size_ = n;
  return v;
}

BufferedContent BufferedContent::map_of_pairs(std::span<BufferedContent> keys_and_values) {
  BufferedContent v;
  v.kind_ = Kind::Map;
  v.members_ = nullptr;
  // An odd trailing element is left in the span and not moved.
  const std::size_t n = keys_and_values.size() / 2;
  if (n != 0) {
    v.members_ = std::allocator<Member>().allocate(n);
    for (std::size_t i = 0; i < n; ++i) {
      new (&v.members_[i]) Member{std::move(keys_and_values[2 * i]), std::move(keys_and_values[2 * i + 1])};
    }
  }
  v.size_ = n;
  return v;
}

std::string BufferedContent::take_text() {
  // Borrowed text is only copied; owned bytes are freed afterwards. The node stays a Text, now
  // empty and unowned.
  std::string s(text_value());
  if (owned_) delete[] text_;
  owned_ = false;
  text_ = "";
  size_ = 0;
  return s;
}

// Frees this node's own storage; its items and members must hold no
// containers any more (see release).
void BufferedContent::free_storage() noexcept {
  switch (kind_) {
    case Kind::Text:
      if (owned_) delete[] text_;
      break;
    case Kind::Sequence:
      // The items hold no containers by now, so these destructors free at most texts.
      std::destroy_n(items_, size_);
      // The deallocation count equals the allocation count, since size_ was set from it.
      std::allocator<BufferedContent>().deallocate(items_, size_);
      break;
    case Kind::Map:
      std::destroy_n(members_, size_);
      std::allocator<Member>().deallocate(members_, size_);
      break;
    default: break;
  }
  // Resetting to Null makes a later destructor or release on this node do nothing.
  kind_ = Kind::Null;
  owned_ = false;
  size_ = 0;
}

// Detaches nested containers onto an explicit stack before their parents'
// arrays are freed, so no destructor recurses.
void BufferedContent::release() noexcept {
  // A text has no children, so no pending list is built.
  if (kind_ == Kind::Text) {
    free_storage();
    return;
  }
  // For [[[]]]: the middle sequence moves to pending and the outer array is freed; the middle
  // sequence then hands on the innermost one. Each level is freed in this loop at constant stack
  // depth.
  std::vector<BufferedContent> pending;
  auto detach = [&pending](BufferedContent& v) {
    if (v.kind_ == Kind::Sequence) {
      for (std::size_t i = 0; i < v.size_; ++i) {
        // Moving out leaves a Null shell in the parent's array, which free_storage destroys
        // trivially.
        if (is_container(v.items_[i].kind_)) pending.push_back(std::move(v.items_[i]));
      }
    } else if (v.kind_ == Kind::Map) {
      for (std::size_t i = 0; i < v.size_; ++i) {
        if (is_container(v.members_[i].value.kind_)) pending.push_back(std::move(v.members_[i].value));
      }
    }
  };
  detach(*this);
  free_storage();
  while (!pending.empty()) {
    BufferedContent cur = std::move(pending.back());
    pending.pop_back();
    detach(cur);
    // cur is Null afterwards, so its destructor at the end of the iteration does nothing.
    cur.free_storage();
  }
}

std::string BufferedContent::describe() const {
  switch (kind_) {
    case Kind::Null: return std::string(msg::kFoundNull);
    case Kind::Bool: return msg::found_bool(b_);
    case Kind::Unsigned: return msg::found_unsigned(u_);
    case Kind::Negative: return msg::found_signed(i_);
    case Kind::Float: return msg::found_float(f_);
    case Kind::Text: return msg::found_string(text_value());
    case Kind::Sequence: return std::string(msg::kFoundSequence);
    case Kind::Map: return std::string(msg::kFoundMap);
  }
  return {};
}

// ---- from JSON text ----

JsonResult<BufferedContent> BufferedContent::read(JsonTextReader& r) {
  // Open containers; their finished values wait on `values` (for maps: key,
  // value, key, value, ...) until the closing bracket.
  struct Frame {
    // Set for an object, whose held values alternate key and value.
    bool map;
    // Index on `values` of the container's first held child.
    std::size_t start;
  };
  std::vector<Frame> frames;
  HeldStack values;
  auto fail = [&](JsonReadError e) -> JsonResult<BufferedContent> {
    // Calls leave once for every container entered but not yet closed, matching its enter;
    // `values` frees the held children as it is destroyed.
    for (std::size_t i = 0; i < frames.size(); ++i) r.leave();
    return std::unexpected(std::move(e));
  };
  auto read_key = [&]() -> JsonStatus {
    auto k = r.read_string();
    if (!k) return std::unexpected(std::move(k).error());
    // The key is pushed before its value so that take_map pairs them up.
    values.push(HeldScalars::text(*k, r.last_string_in_text()));
    return r.colon();
  };

  for (;;) {
    // A value is due.
    BufferedContent v;
    const int c = r.peek_nonspace();
    switch (c) {
      case '[': {
        // enter comes before the bracket is taken, so a container past the nesting budget fails
        // before it opens.
        if (auto s = r.enter(); !s) return fail(std::move(s).error());
        r.take();
        frames.push_back({false, values.size()});
        auto has = r.next_element(true);
        if (!has) return fail(std::move(has).error());
        // The frame stays open and the loop reads the first element as the next value.
        if (*has) continue;  // the first element
        r.take();  // `]`
        r.leave();
        frames.pop_back();
        // An empty array closes at once; leave balances its enter.
        v = sequence({});
        break;
      }
      case '{': {
        if (auto s = r.enter(); !s) return fail(std::move(s).error());
        r.take();
        frames.push_back({true, values.size()});
        auto has = r.next_key(true);
        if (!has) return fail(std::move(has).error());
        if (*has) {
          if (auto s = read_key(); !s) return fail(std::move(s).error());
          continue;  // the first member's value
        }
        r.take();  // `}`
        r.leave();
        frames.pop_back();
        v = map({});
        break;
      }
      default:
        if (auto s = read_scalar<HeldScalars>(r, c, v); !s) return fail(std::move(s).error());
        break;
    }
    // A value is complete: append it to its container and close what ends.
    for (;;) {
      // A top-level value, scalar or container, is returned without touching `values`.
      if (frames.empty()) return v;
      values.push(std::move(v));
      const Frame f = frames.back();
      auto has = f.map ? r.next_key(false) : r.next_element(false);
      if (!has) return fail(std::move(has).error());
      if (*has) {
        if (f.map) {
          if (auto s = read_key(); !s) return fail(std::move(s).error());
        }
        break;  // the next value is due
      }
      r.take();  // the closing bracket
      r.leave();
      frames.pop_back();
      // The closed container becomes the current value and this loop appends it to its parent, so
      // runs of closing brackets are handled here. For `[1]`: the frame starts at 0, 1 is pushed,
      // next_element finds `]`, and take_sequence(0) gives [1], which is returned.
      v = f.map ? values.take_map(f.start) : values.take_sequence(f.start);
    }
  }
}

// ---- from a value tree ----

BufferedContent BufferedContent::from_tree(const JsonValue& root) {
  // Post-order walk with an explicit stack; children finish before parents.
  struct Frame {
    const JsonValue* node;
    std::size_t next;   // next child to visit
    std::size_t start;  // first finished child on `values`
  };
  auto leaf = [](const JsonValue& n) -> BufferedContent {
    switch (n.kind()) {
      case JsonValue::Kind::Bool: return boolean(n.as_bool());
      case JsonValue::Kind::Unsigned: return unsigned_int(n.as_unsigned());
      case JsonValue::Kind::Negative: return integer(n.as_negative());
      case JsonValue::Kind::Float: return floating(n.as_float());
      case JsonValue::Kind::String: return text(n.as_string());
      default: return {};
    }
  };
  auto is_tree_container = [](const JsonValue& n) {
    return n.kind() == JsonValue::Kind::Array || n.kind() == JsonValue::Kind::Object;
  };
  // A scalar root needs no stack.
  if (!is_tree_container(root)) return leaf(root);

  std::vector<Frame> frames{{&root, 0, 0}};
  std::vector<BufferedContent> values;
  for (;;) {
    // Taken afresh each turn, because the push_back below may move the frames.
    Frame& f = frames.back();
    const bool is_object = f.node->kind() == JsonValue::Kind::Object;
    const std::size_t count = is_object ? f.node->as_object().size() : f.node->as_array().size();
    if (f.next < count) {
      const JsonValue* child = nullptr;
      if (is_object) {
        const auto& m = f.node->as_object()[f.next];
        // The key goes on before its value, even when the value is a container finished later, so
        // `values` alternates key and value.
        values.push_back(text(m.first));
        child = &m.second;
      } else {
        child = &f.node->as_array()[f.next];
      }
      ++f.next;
      if (is_tree_container(*child)) {
        frames.push_back({child, 0, values.size()});
      } else {
        values.push_back(leaf(*child));
      }
      continue;
    }
    // These are the children of the finished node; they are moved out, and the resize drops their
    // moved-from shells.
    std::span<BufferedContent> held(values.data() + f.start, values.size() - f.start);
    BufferedContent done;
    if (is_object) {
      done = map_of_pairs(held);
    } else {
      done = sequence(held);
    }
    values.resize(f.start);
    frames.pop_back();
    if (frames.empty()) return done;
    // The finished node becomes the next held child of its parent frame.
    values.push_back(std::move(done));
  }
}

}  // namespace velmox_core::json
