#include "core/model.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace velmox_core::model {
namespace {

constexpr std::array<std::string_view, 6> kFormatNames{"unknown", "dwg", "dxf", "dgn_v7", "dgn_v8", "city_gml"};

constexpr std::array<std::string_view, kLengthUnitCount> kUnitNames{
    "unitless",   "inch",      "foot",      "mile",       "millimeter", "centimeter",
    "meter",      "kilometer", "microinch", "mil",        "yard",       "angstrom",
    "nanometer",  "micrometer", "decimeter", "decameter", "hectometer", "gigameter",
    "astronomical_unit", "light_year", "parsec", "us_survey_foot", "custom"};

// Metres per unit in unit order; 0 marks "no factor" (unitless, custom).
constexpr std::array<double, kLengthUnitCount> kMetersPerUnit{
    0.0,    0.0254, 0.3048, 1609.344, 0.001, 0.01,   1.0,   1000.0,
    2.54e-8, 2.54e-5, 0.9144, 1e-10, 1e-9,  1e-6,   0.1,   10.0,
    100.0,  1e9,    149597870700.0, 9460730472580800.0, 30856775814913672.0,
    1200.0 / 3937.0, 0.0};

constexpr std::array<std::string_view, 3> kModelKindNames{"model", "layout", "sheet"};
constexpr std::array<std::string_view, 6> kHAlignNames{"left", "center", "right", "aligned", "middle", "fit"};
constexpr std::array<std::string_view, 4> kVAlignNames{"baseline", "bottom", "middle", "top"};
constexpr std::array<std::string_view, 9> kAttachmentNames{
    "top_left",    "top_center",    "top_right",    "middle_left", "middle_center",
    "middle_right", "bottom_left", "bottom_center", "bottom_right"};
constexpr std::array<std::string_view, 9> kDimensionTypeNames{
    "linear", "aligned", "angular", "angular3_point", "diameter", "radius", "ordinate", "arc_length", "other"};
constexpr std::array<std::string_view, 5> kGroupKindNames{"complex_chain", "complex_shape", "text_node", "cell",
                                                          "other"};
constexpr std::array<std::string_view, kEntityKindCount> kKindJsonNames{
    "point", "line", "polyline", "circle", "arc",   "ellipse",  "spline",   "text", "m_text", "insert",
    "hatch", "dimension", "face", "polygon", "leader", "image", "viewport", "mesh", "group",  "unknown"};

template <std::size_t N, class E>
std::string_view lookup(const std::array<std::string_view, N>& names, E v) {
  auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view{};
}

// A copy of a value that is not a list.
Value flat_copy(const Value& x) {
  switch (x.index()) {
    case Value::kBool: return Value::boolean(x.as_bool());
    case Value::kInt: return Value::integer(x.as_int());
    case Value::kFloat: return Value::real(x.as_real());
    case Value::kText: return x.is_shared_text() ? Value(x) : Value::text(std::string(x.as_text()));
    case Value::kBytes: return Value::bytes(x.as_bytes());
    case Value::kList: return Value(x);  // a shared one
    default: return Value();
  }
}

Group* group_of(Entity& e) { return e.kind.get_if<Group>(); }
const Group* group_of(const Entity& e) { return e.kind.get_if<Group>(); }

// Entity copy without recursing on group depth: the children of a group are
// copied with their own children left empty, then filled from a stack.
void copy_children(const std::vector<Entity>& src, std::vector<Entity>& dst) {
  std::vector<std::pair<const std::vector<Entity>*, std::vector<Entity>*>> stack{{&src, &dst}};
  while (!stack.empty()) {
    auto [s, d] = stack.back();
    stack.pop_back();
    d->clear();
    d->reserve(s->size());
    for (const Entity& child : *s) {
      const Group* g = group_of(child);
      if (g == nullptr) {
        d->push_back(child);
        continue;
      }
      Entity copy;
      copy.id = child.id;
      copy.layer = child.layer;
      copy.color = child.color;
      copy.linetype = child.linetype;
      copy.lineweight = child.lineweight;
      copy.visible = child.visible;
      Group shell;
      shell.group_kind = g->group_kind;
      shell.name = g->name;
      shell.origin = g->origin;
      copy.kind = std::move(shell);
      copy.attributes = child.attributes;
      copy.props = child.props;
      copy.raw = child.raw;
      d->push_back(std::move(copy));
      stack.emplace_back(&g->children, &group_of(d->back())->children);
    }
  }
}

void drain_children(std::vector<Entity>& children) {
  std::vector<std::vector<Entity>> pending;
  auto take = [&](std::vector<Entity>& list) {
    for (Entity& e : list) {
      if (Group* g = group_of(e); g && !g->children.empty()) pending.push_back(std::move(g->children));
    }
  };
  take(children);
  while (!pending.empty()) {
    std::vector<Entity> cur = std::move(pending.back());
    pending.pop_back();
    take(cur);
  }
}

}  // namespace

std::string_view name_of(Format v) { return lookup(kFormatNames, v); }
std::string_view name_of(LengthUnit v) { return lookup(kUnitNames, v); }
std::string_view name_of(ModelKind v) { return lookup(kModelKindNames, v); }
std::string_view name_of(HAlign v) { return lookup(kHAlignNames, v); }
std::string_view name_of(VAlign v) { return lookup(kVAlignNames, v); }
std::string_view name_of(Attachment v) { return lookup(kAttachmentNames, v); }
std::string_view name_of(DimensionType v) { return lookup(kDimensionTypeNames, v); }
std::string_view name_of(GroupKind v) { return lookup(kGroupKindNames, v); }

// ---- Value ----

constinit const ValueList kNoItems;

// The one-item lists that every value of them shares: those of the small
// integers, then that of the empty text and that of the empty list (each a
// few bytes of JSON text). Never destroyed: a value may outlive any static.
struct ValueList::SharedTable {
  static constexpr std::size_t kInts = Value::kSharedIntMax - Value::kSharedIntMin + 1;
  static constexpr std::size_t kCount = kInts + 2;
  template <std::size_t... I>
  constexpr explicit SharedTable(std::index_sequence<I...>)
      : lists{ValueList(1, Value::tagged(Value::kTagInt, static_cast<std::uint64_t>(
                                                              Value::kSharedIntMin + static_cast<std::int64_t>(I)) &
                                                              Value::kPayloadMask))...,
              ValueList(1, Value::kInlineTextFirst), ValueList(1, Value::kEmptyListWord)} {}
  ~SharedTable() {}
  union {
    ValueList lists[kCount];
  };
};

constinit ValueList::SharedTable ValueList::shared_table{std::make_index_sequence<SharedTable::kInts>()};

std::uint64_t Value::shared_list_word_at(std::size_t index) noexcept {
  return boxed(kTagList, &ValueList::shared_table.lists[index]) | kSharedBit;
}

Value Value::list_with_room(std::size_t n) {
  if (n == 0) return Value(tagged(kTagList, 0));
  if (n > ValueList::kMaxRoom) throw std::bad_alloc();
  void* block = ::operator new(ValueList::box_bytes(n));
  return Value(boxed(kTagList, ::new (block) ValueList(static_cast<std::uint32_t>(n))));
}

void Value::free_box(ValueList* l) noexcept {
  l->~ValueList();
  ::operator delete(l);
}

Value Value::list(ValueList l) {
  const std::size_t n = l.size();
  if (const std::uint64_t w = shared_list_word(l.data(), n); w != 0) return Value(w);
  // A long list built to its size keeps its buffer: a second block of 16
  // bytes beside it costs less than copying it.
  constexpr std::size_t kKeptFrom = 64;
  if (n >= kKeptFrom && l.on_heap() && l.capacity() == n) {
    auto* box = ::new (::operator new(sizeof(ValueList))) ValueList(1);
    box->take(l);
    return Value(boxed(kTagList, box));
  }
  Value v = list_with_room(n);
  if (n != 0) {
    // Items move by their words; `l` forgets them.
    ValueList* box = v.ptr<ValueList>();
    std::memcpy(static_cast<void*>(box->in_place()), static_cast<const void*>(l.data()), n * sizeof(Value));
    box->size_ = static_cast<std::uint32_t>(n);
    l.size_ = 0;
  }
  return v;
}

Value Value::list(std::initializer_list<Value> items) {
  if (const std::uint64_t w = shared_list_word(items.begin(), items.size()); w != 0) return Value(w);
  Value v = list_with_room(items.size());
  // In its room; a copy that throws leaves `v` holding those made.
  for (const Value& item : items) v.ptr<ValueList>()->push_back(item);
  return v;
}

Value Value::list_moved(std::span<Value> items) {
  if (const std::uint64_t w = shared_list_word(items.data(), items.size()); w != 0) return Value(w);
  Value v = list_with_room(items.size());
  if (!items.empty()) {
    ValueList* box = v.ptr<ValueList>();
    std::memcpy(static_cast<void*>(box->in_place()), static_cast<const void*>(items.data()),
                items.size() * sizeof(Value));
    box->size_ = static_cast<std::uint32_t>(items.size());
    for (Value& item : items) item.w_ = kNullWord;
  }
  return v;
}

void Value::box_list() {
  // The item of a shared list, or of the outermost of nested lists (whose
  // inner levels are copied into boxes), is copied into a box; the word is
  // then replaced, which frees the nested lists' block.
  Value box = list_with_room(1);
  if ((w_ & kPayloadMask) != 0) box.ptr<ValueList>()->push_back(std::as_const(*this).as_list().front());
  *this = std::move(box);
}

Value Value::nested(Value item, std::size_t depth) {
  if (depth == 0) return item;
  // The innermost list, where it is one of the table.
  if (const std::uint64_t w = shared_list_word(&item, 1); w != 0) {
    item = Value(w);
    --depth;
  }
  if (depth <= 1) return depth == 0 ? item : list_moved(std::span(&item, 1));
  if (depth > ValueList::kMaxRoom) throw std::bad_alloc();
  // The outermost list's header, a link word for each inner level, then the
  // item, which moves by its word. The words are written as bytes: the
  // levels read them as list headers as well as values.
  void* block = ::operator new((depth + 1) * sizeof(Value));
  auto* top = ::new (block) ValueList(1);
  top->size_ = 1;
  auto* words = static_cast<unsigned char*>(block);
  for (std::size_t i = 1; i < depth; ++i) std::memcpy(words + i * sizeof(Value), &kLinkWord, sizeof(Value));
  std::memcpy(words + depth * sizeof(Value), &item.w_, sizeof(Value));
  item.w_ = kNullWord;
  return Value(boxed(kTagList, top) | kChainBit);
}

const ValueList& Value::link_list() const noexcept {
  // This word and the next lie in one block of nested lists: they are the
  // header and the item of this level's list.
  return *reinterpret_cast<const ValueList*>(this);
}

std::size_t Value::chain_bytes() const noexcept {
  std::size_t words = 2;
  for (const Value* x = ptr<ValueList>()->data(); x->w_ == kLinkWord; ++x) ++words;
  return words * sizeof(Value);
}

Value Value::shared_text(std::string s) {
  return Value(boxed(kTagText, new SharedText{std::move(s), {1}}) | kSharedBit);
}

void Value::copy_owned(const Value& other) {
  if ((other.w_ & kSharedBit) != 0 && other.w_ != kLinkWord) {
    // One more owner of the same block; this value holds its word already.
    // A shared list is in the table, uncounted.
    if (other.tag_is(kTagText)) other.ptr<SharedText>()->count.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Nothing is owned until the copy is made, so a failed one leaves null.
  w_ = kNullWord;
  const ValueList* l = other.if_list();
  if (l == nullptr) {
    *this = flat_copy(other);
    return;
  }
  // Iterative, each list made with room for exactly its items, so that the
  // boxes the stack points into never move.
  Value copy = list_with_room(l->size());
  std::vector<std::pair<const ValueList*, ValueList*>> stack;
  if (!l->empty()) stack.emplace_back(l, copy.ptr<ValueList>());
  while (!stack.empty()) {
    auto [s, d] = stack.back();
    stack.pop_back();
    for (const Value& x : *s) {
      if (const ValueList* inner = x.if_list(); inner != nullptr && !x.is_shared_list()) {
        d->push_back(list_with_room(inner->size()));
        if (!inner->empty()) stack.emplace_back(inner, d->back().ptr<ValueList>());
      } else {
        d->push_back(flat_copy(x));
      }
    }
  }
  *this = std::move(copy);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Value::drop_list(ValueList* top) noexcept {
  // Nested lists move onto an explicit stack before their list dies, so
  // destroying a list nested N deep takes constant stack.
  std::vector<ValueList*> pending;
  auto take = [&pending](ValueList& from) {
    Value* x = from.data();
    if (from.size_ == 1 && x->w_ == kLinkWord) {
      // The outermost of nested lists: the block holds the innermost item
      // after the link words, and it dies here, as this list's item.
      while (x->w_ == kLinkWord) ++x;
      if (x->tag_is(kTagList) && (x->w_ & kPayloadMask) != 0 && (x->w_ & kSharedBit) == 0) {
        pending.push_back(x->ptr<ValueList>());
        x->w_ = kNullWord;
      } else if (x->owns()) {
        x->release();
      }
      return;
    }
    for (Value& item : from) {
      if (item.tag_is(kTagList) && (item.w_ & kPayloadMask) != 0 && (item.w_ & kSharedBit) == 0) {
        pending.push_back(item.ptr<ValueList>());
        item.w_ = kNullWord;
      }
    }
  };
  take(*top);
  free_box(top);
  while (!pending.empty()) {
    ValueList* cur = pending.back();
    pending.pop_back();
    take(*cur);
    // `cur` dies holding only flat values.
    free_box(cur);
  }
}

void Value::release() noexcept {
  switch (tag()) {
    case kTagBigInt: delete ptr<std::int64_t>(); break;
    case kTagText:
      if ((w_ & kSharedBit) == 0) {
        delete ptr<std::string>();
      } else if (SharedText* t = ptr<SharedText>(); t->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The last owner frees, after every other owner's reads.
        delete t;
      }
      break;
    case kTagList:
      // The empty list holds no box, a shared one none of its own.
      if (ValueList* l = ptr<ValueList>(); l != nullptr && (w_ & kSharedBit) == 0) drop_list(l);
      break;
    case kTagBytes: delete ptr<Bytes>(); break;
    default: break;
  }
  w_ = kNullWord;
}

// ---- ValueList ----

ValueList::ValueList(std::size_t n, const Value& item) : ValueList() {
  reserve(n);
  for (std::size_t i = 0; i < n; ++i) push_back(item);
}

void ValueList::take(ValueList& other) noexcept {
  const std::size_t n = other.size_;
  if (other.on_heap()) {
    heap_ = other.heap_;
    room_ = other.room_;
    // The other's room is in place again: one slot, which every list has.
    other.room_ = room_bits(kInline);
  } else if (n > room()) {
    // Items in a box's room beyond this list's: they need a buffer.
    heap_ = static_cast<Value*>(::operator new(n * sizeof(Value)));
    room_ = room_bits(n, kOnHeap);
    std::memcpy(static_cast<void*>(heap_), static_cast<const void*>(other.in_place()), n * sizeof(Value));
  } else if (n != 0) {
    std::memcpy(static_cast<void*>(in_place()), static_cast<const void*>(other.in_place()), n * sizeof(Value));
  }
  size_ = static_cast<std::uint32_t>(n);
  other.size_ = 0;
}

void ValueList::append_copies(const Value* from, std::size_t n) {
  reserve(size_ + n);
  for (std::size_t i = 0; i < n; ++i) push_back(from[i]);
}

void ValueList::regrow(std::size_t capacity) {
  if (capacity > kMaxRoom) throw std::bad_alloc();
  auto* made = static_cast<Value*>(::operator new(capacity * sizeof(Value)));
  Value* from = data();
  std::memcpy(static_cast<void*>(made), static_cast<const void*>(from), size_ * sizeof(Value));
  if (on_heap()) ::operator delete(heap_);
  heap_ = made;
  room_ = room_bits(capacity, kOnHeap);
}

void ValueList::push_back_grown(Value&& item) {
  Value taken(std::move(item));
  regrow(std::max<std::size_t>(room() * 2, 2));
  ::new (static_cast<void*>(data() + size_)) Value(std::move(taken));
  ++size_;
}

void ValueList::pop_back() noexcept { data()[--size_].~Value(); }

void ValueList::resize(std::size_t n) {
  while (size_ > n) pop_back();
  reserve(n);
  while (size_ < n) push_back(Value());
}

void ValueList::clear() noexcept {
  std::destroy_n(data(), size_);
  size_ = 0;
}

void ValueList::release() noexcept {
  clear();
  if (on_heap()) {
    ::operator delete(heap_);
    room_ = room_bits(kInline);
  }
}

bool operator==(const ValueList& a, const ValueList& b) { return std::ranges::equal(a, b); }

// ---- PropertyMap ----

namespace {
struct KeyLess {
  bool operator()(const PropertyMap::Entry& e, std::string_view k) const { return std::string_view(e.first) < k; }
};
}  // namespace

PropertyMap::Block* PropertyMap::allocate(std::size_t capacity) {
  static_assert(std::is_nothrow_move_constructible_v<Entry> && std::is_nothrow_move_assignable_v<Entry>);
  // The size field holds 2^32 - 1 entries, some 100 GB: no read comes near.
  if (capacity > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  void* p = ::operator new(sizeof(Block) + capacity * sizeof(Entry));
  return ::new (p) Block{{1}, 0, static_cast<std::uint32_t>(capacity)};
}

void PropertyMap::destroy(Block* b) noexcept {
  std::destroy_n(entries_of(b), b->size);
  b->~Block();
  ::operator delete(b);
}

PropertyMap::Entry* PropertyMap::writable(std::size_t need) {
  if (b_ != nullptr && need <= b_->capacity && b_->count.load(std::memory_order_acquire) == 1) return entries_of(b_);
  const std::size_t n = size();
  const std::size_t capacity = b_ == nullptr || need > b_->capacity
                                   ? std::max({need, std::size_t{b_ ? b_->capacity : 0u} * 2, std::size_t{2}})
                                   : b_->capacity;
  Block* made = allocate(capacity);
  if (n != 0) {
    Entry* from = entries_of(b_);
    if (b_->count.load(std::memory_order_acquire) == 1) {
      // Ours alone: the entries move, and the old block dies empty.
      std::uninitialized_move_n(from, n, entries_of(made));
      std::destroy_n(from, n);
      b_->size = 0;
    } else {
      try {
        std::uninitialized_copy_n(from, n, entries_of(made));
      } catch (...) {
        ::operator delete(made);
        throw;
      }
    }
    made->size = static_cast<std::uint32_t>(n);
  }
  drop();
  b_ = made;
  return entries_of(b_);
}

void PropertyMap::set(PropertyKey key, Value value) {
  const std::size_t n = size();
  // Readers mostly set keys in order: a key after the last one is appended.
  if (n == 0 || entries_of(b_)[n - 1].first < key) {
    Entry* e = writable(n + 1);
    ::new (static_cast<void*>(e + n)) Entry(std::move(key), std::move(value));
    ++b_->size;
    return;
  }
  // std::string_view compares with char_traits<char>, i.e. as unsigned bytes.
  const Entry* first = entries_of(b_);
  const auto at = static_cast<std::size_t>(std::lower_bound(first, first + n, std::string_view(key), KeyLess{}) - first);
  if (at < n && first[at].first == key) {
    writable(n)[at].second = std::move(value);
    return;
  }
  Entry* e = writable(n + 1);
  ::new (static_cast<void*>(e + n)) Entry(std::move(e[n - 1]));
  std::move_backward(e + at, e + n - 1, e + n);
  e[at] = Entry(std::move(key), std::move(value));
  ++b_->size;
}

std::size_t PropertyMap::sort_entries(std::span<Entry> entries) {
  const auto less = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  if (entries.size() <= 32) {
    // Insertion sort: stable, and no buffer as std::stable_sort takes.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (!less(entries[i], entries[i - 1])) continue;
      Entry moving = std::move(entries[i]);
      std::size_t j = i;
      for (; j > 0 && less(moving, entries[j - 1]); --j) entries[j] = std::move(entries[j - 1]);
      entries[j] = std::move(moving);
    }
  } else {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Of a run of equal keys only the last is kept.
    if (i + 1 < entries.size() && entries[i].first == entries[i + 1].first) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  return kept;
}

PropertyMap PropertyMap::from_entries(std::vector<Entry> entries) { return from_entries_in(entries); }

PropertyMap PropertyMap::from_entries_in(std::span<Entry> entries) {
  return from_sorted_in(entries.first(sort_entries(entries)));
}

PropertyMap PropertyMap::from_sorted_in(std::span<Entry> entries) {
  assert(std::ranges::adjacent_find(entries, [](const Entry& a, const Entry& b) { return !(a.first < b.first); }) ==
         entries.end());
  PropertyMap map;
  if (entries.empty()) return map;
  map.b_ = allocate(entries.size());
  std::uninitialized_move_n(entries.begin(), entries.size(), entries_of(map.b_));
  map.b_->size = static_cast<std::uint32_t>(entries.size());
  return map;
}

void PropertyMap::set_all(std::vector<Entry> entries) {
  if (entries.empty()) return;
  std::vector<Entry> all;
  all.reserve(size() + entries.size());
  if (b_ != nullptr && b_->count.load(std::memory_order_acquire) == 1) {
    for (Entry& e : std::span<Entry>(entries_of(b_), b_->size)) all.push_back(std::move(e));
  } else {
    for (const Entry& e : *this) all.push_back(e);
  }
  for (Entry& e : entries) all.push_back(std::move(e));
  *this = from_entries(std::move(all));
}

const Value* PropertyMap::find(std::string_view key) const {
  auto it = std::lower_bound(begin(), end(), key, KeyLess{});
  if (it != end() && it->first == key) return &it->second;
  return nullptr;
}

bool PropertyMap::erase(std::string_view key) {
  const auto it = std::lower_bound(begin(), end(), key, KeyLess{});
  if (it == end() || it->first != key) return false;
  const auto at = static_cast<std::size_t>(it - begin());
  const std::size_t n = size();
  if (n == 1) {
    // An empty map holds no block.
    drop();
    b_ = nullptr;
    return true;
  }
  Entry* e = writable(n);
  std::move(e + at + 1, e + n, e + at);
  e[n - 1].~Entry();
  --b_->size;
  return true;
}

// ---- Group ----

Group::Group(const Group& other) : group_kind(other.group_kind), name(other.name), origin(other.origin) {
  copy_children(other.children, children);
}

Group& Group::operator=(const Group& other) {
  if (this != &other) {
    Group copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Group& Group::operator=(Group&& other) noexcept {
  if (this != &other) {
    drain_children(children);
    group_kind = other.group_kind;
    name = std::move(other.name);
    origin = other.origin;
    children = std::move(other.children);
  }
  return *this;
}

Group::~Group() {
  if (!children.empty()) drain_children(children);
}

// ---- EntityKind ----

std::string_view EntityKind::type_name() const {
  if (holds<MText>()) return "mtext";
  return json_name();
}

std::string_view EntityKind::json_name() const {
  auto i = index();
  return i < kKindJsonNames.size() ? kKindJsonNames[i] : std::string_view{};
}

// ---- Units ----

std::optional<double> meters_per_unit(const Units& units) {
  if (units.meters_per_unit) {
    double m = *units.meters_per_unit;
    if (std::isfinite(m) && m > 0.0) return m;
  }
  auto i = static_cast<std::size_t>(units.unit);
  if (i >= kMetersPerUnit.size() || kMetersPerUnit[i] == 0.0) return std::nullopt;
  return kMetersPerUnit[i];
}

std::optional<double> Units::meters_per_unit_factor() const { return model::meters_per_unit(*this); }

}  // namespace velmox_core::model
