// The format-neutral document model: plain structs and tagged unions only.
//
// Every reader builds one `Document`; every writer reads it. Field order is
// the key order of the JSON form (core/jsonform/writer.h), so it is part of the
// external format. Deeply nested values (property lists, groups) are
// destroyed, copied and compared without recursion (core/model.cpp,
// core/equality.cpp).
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/point3.h"
#include "core/property_key.h"
#include "core/shared_name.h"
#include "core/thin_list.h"
#include "core/vertex_list.h"

namespace velmox_core::model {

using geom::Point3;
using geom::Vec3;

enum class Format : std::uint8_t { Unknown, Dwg, Dxf, DgnV7, DgnV8, CityGml };

/// The first 22 follow the DXF drawing-unit codes 0..21; `Custom` is last.
enum class LengthUnit : std::uint8_t {
  Unitless, Inch, Foot, Mile, Millimeter, Centimeter, Meter, Kilometer,
  Microinch, Mil, Yard, Angstrom, Nanometer, Micrometer, Decimeter,
  Decameter, Hectometer, Gigameter, AstronomicalUnit, LightYear, Parsec,
  UsSurveyFoot, Custom,
};
inline constexpr std::size_t kLengthUnitCount = 23;

enum class ModelKind : std::uint8_t { Model, Layout, Sheet };
enum class HAlign : std::uint8_t { Left, Center, Right, Aligned, Middle, Fit };
enum class VAlign : std::uint8_t { Baseline, Bottom, Middle, Top };
enum class Attachment : std::uint8_t {
  TopLeft, TopCenter, TopRight, MiddleLeft, MiddleCenter, MiddleRight,
  BottomLeft, BottomCenter, BottomRight,
};
enum class DimensionType : std::uint8_t {
  Linear, Aligned, Angular, Angular3Point, Diameter, Radius, Ordinate, ArcLength, Other,
};
enum class GroupKind : std::uint8_t { ComplexChain, ComplexShape, TextNode, Cell, Other };

/// Snake-case names of the enumerations, as the JSON form writes them.
std::string_view name_of(Format v);
std::string_view name_of(LengthUnit v);
std::string_view name_of(ModelKind v);
std::string_view name_of(HAlign v);
std::string_view name_of(VAlign v);
std::string_view name_of(Attachment v);
std::string_view name_of(DimensionType v);
std::string_view name_of(GroupKind v);

struct Value;
class ValueList;
using Bytes = std::vector<std::uint8_t>;

/// A property value. `Bytes` and a `List` of `Int` are different values.
/// Destruction and copying are iterative, so lists may nest to any depth.
///
/// One 8-byte word, NaN-boxed: the words whose top 16 bits are
/// 0xfff9..0xffff (negative NaNs with some of the payload's top three bits
/// set) carry the other kinds: a tag in those 16 bits and a 48-bit payload.
/// Every other double is held as its own bits, -0.0, the infinities and
/// every positive NaN included; a negative NaN that meets the tags is held
/// as the negative quiet NaN 0xfff8'0000'0000'0000. No real file carries
/// such a NaN, and only the DGN writer and Python floats keep NaN bits. Null and bool
/// are the payload; a text of up to `kInlineTextMax` bytes is the payload
/// under the null tag (a flag bit, its length and its bytes), so that it
/// takes no block; an integer is in place while it fits 48 bits signed,
/// else in a heap block of its own; a text, list or byte string is one
/// owning pointer (user-space pointers fit 48 bits on x86-64 and aarch64);
/// the empty list holds a null one, so that it takes no block, and a list
/// of one small integer (`kSharedIntMin`..`kSharedIntMax`, the ones of a
/// few bytes of text) points into a table of such lists that every value
/// shares, marked as a shared text is: copies share it, and a change
/// through the non-const accessors first gives the value a box of its own.
/// Accessors `as_*` require the matching kind; `if_*` give nothing on any
/// other. The const text accessors give a view, into the value itself for a
/// text held in place: it lives while the value is neither changed nor
/// moved. The non-const ones first give the value a text block of its own.
///
/// Lists of one list of one list ... (`nested`, as the JSON reader makes
/// them) take one block of 8 bytes a level rather than a box each: the
/// outermost value owns the block, a header and then one word for each
/// inner level, each of them a list whose one item is the word after it,
/// and last the innermost item. A level within reads, compares and hashes
/// as any list; a copy of any level is deep, in boxes of its own; a change
/// through the non-const accessors of the outermost value first gives it
/// boxes of its own.
///
/// A text may also be shared (`shared_text`): one counted block that every
/// copy holds, marked by the low bit of the pointer. It reads, compares and
/// hashes as any text; a change through the non-const accessors first gives
/// the value a text of its own.
struct Value {
  enum Index : std::size_t { kNull, kBool, kInt, kFloat, kText, kList, kBytes };

  /// The range of integers held in place; others take a heap block.
  static constexpr std::int64_t kInlineIntMin = -(std::int64_t{1} << 47);
  static constexpr std::int64_t kInlineIntMax = (std::int64_t{1} << 47) - 1;
  /// The integers whose one-item lists are shared.
  static constexpr std::int64_t kSharedIntMin = -9;
  static constexpr std::int64_t kSharedIntMax = 99;
  /// The longest text held in place.
  static constexpr std::size_t kInlineTextMax = 5;

  Value() noexcept : w_(kNullWord) {}
  Value(const Value& other) : w_(other.w_) {
    if (owns()) copy_owned(other);
  }
  Value(Value&& other) noexcept : w_(other.w_) { other.w_ = kNullWord; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (owns()) release();
      w_ = other.w_;
      other.w_ = kNullWord;
    }
    return *this;
  }
  ~Value() {
    if (owns()) release();
  }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept { return Value(tagged(kTagBool, b ? 1 : 0)); }
  static Value integer(std::int64_t i) {
    if (i >= kInlineIntMin && i <= kInlineIntMax) {
      return Value(tagged(kTagInt, static_cast<std::uint64_t>(i) & kPayloadMask));
    }
    return Value(boxed(kTagBigInt, new std::int64_t(i)));
  }
  static Value real(double d) noexcept {
    const auto w = std::bit_cast<std::uint64_t>(d);
    return Value(w < kFirstTagged ? w : kNanWord);
  }
  static Value text(std::string s) {
    if (s.size() <= kInlineTextMax) return Value(inline_text_word(s));
    return Value(boxed(kTagText, new std::string(std::move(s))));
  }
  /// A text held once for every copy, for a reader that gives many values
  /// the same text (an element's type name): copies count the block rather
  /// than copying the characters.
  static Value shared_text(std::string s);
  /// A list of `l`'s items, in a box with room for exactly them (a long
  /// list built to its size keeps its buffer).
  static Value list(ValueList l);
  /// A list of copies of `items`, made in its box.
  static Value list(std::initializer_list<Value> items);
  /// A list of `items`, moved into its box; they are left null.
  static Value list_moved(std::span<Value> items);
  static Value bytes(Bytes b) { return Value(boxed(kTagBytes, new Bytes(std::move(b)))); }
  /// `item` in `depth` lists of one item each, one inside the other
  /// (`item` itself for 0); from two levels up made as one block.
  static Value nested(Value item, std::size_t depth);

  std::size_t index() const noexcept {
    // Tags in order 0xfff9..0xffff; anything below is a double.
    constexpr std::uint64_t kKinds = std::uint64_t{kNull} | std::uint64_t{kBool} << 8 | std::uint64_t{kInt} << 16 |
                                     std::uint64_t{kInt} << 24 | std::uint64_t{kText} << 32 |
                                     std::uint64_t{kList} << 40 | std::uint64_t{kBytes} << 48;
    if (w_ < kFirstTagged) return kFloat;
    if (is_inline_text()) return kText;
    return static_cast<std::size_t>((kKinds >> (8 * (tag() - kTagNull))) & 0xff);
  }
  bool is_null() const noexcept { return w_ == kNullWord; }
  /// Whether the value is a text held in place.
  bool is_inline_text() const noexcept { return w_ - kInlineTextFirst <= kInlineTextSpan; }
  /// Whether the value is an integer held in a heap block of its own.
  bool is_boxed_int() const noexcept { return tag_is(kTagBigInt); }

  bool as_bool() const noexcept { return (w_ & 1) != 0; }
  std::int64_t as_int() const noexcept {
    if (tag_is(kTagBigInt)) return *ptr<std::int64_t>();
    // Sign-extends the 48-bit payload.
    return static_cast<std::int64_t>(w_ << 16) >> 16;
  }
  double as_real() const noexcept { return std::bit_cast<double>(w_); }
  std::string_view as_text() const noexcept {
    if (is_inline_text()) {
      return {reinterpret_cast<const char*>(&w_), static_cast<std::size_t>((w_ >> kInlineLengthShift) & 7)};
    }
    return *text_ptr();
  }
  std::string& as_text() { return *own_text(); }
  const ValueList& as_list() const noexcept;
  /// The list to change: an empty list holds no box, so it is given one here.
  ValueList& as_list() { return *own_list(); }
  const Bytes& as_bytes() const noexcept { return *ptr<Bytes>(); }
  Bytes& as_bytes() noexcept { return *ptr<Bytes>(); }

  std::optional<bool> if_bool() const noexcept {
    return tag_is(kTagBool) ? std::optional<bool>(as_bool()) : std::nullopt;
  }
  std::optional<std::int64_t> if_int() const noexcept {
    return tag_is(kTagInt) || tag_is(kTagBigInt) ? std::optional<std::int64_t>(as_int()) : std::nullopt;
  }
  std::optional<double> if_real() const noexcept {
    return w_ < kFirstTagged ? std::optional<double>(as_real()) : std::nullopt;
  }
  std::optional<std::string_view> if_text() const noexcept {
    return tag_is(kTagText) || is_inline_text() ? std::optional<std::string_view>(as_text()) : std::nullopt;
  }
  std::string* if_text() { return tag_is(kTagText) || is_inline_text() ? own_text() : nullptr; }
  /// The block of a text that has one (a text held in place has none), for
  /// counting what it holds.
  const std::string* if_text_block() const noexcept { return tag_is(kTagText) ? text_ptr() : nullptr; }
  /// Whether the value is a text whose block its copies share.
  bool is_shared_text() const noexcept { return tag_is(kTagText) && (w_ & kSharedBit) != 0; }
  /// Whether the value is a one-item list of the shared table.
  bool is_shared_list() const noexcept { return tag_is(kTagList) && (w_ & kSharedBit) != 0 && w_ != kLinkWord; }
  /// The bytes of a list's box (and its buffer), or of the block of nested
  /// lists it is the outermost of; 0 for the empty list, a shared one, an
  /// inner level of such a block and every other kind.
  std::size_t list_box_bytes() const noexcept;
  const ValueList* if_list() const noexcept { return tag_is(kTagList) ? &as_list() : nullptr; }
  ValueList* if_list() { return tag_is(kTagList) ? own_list() : nullptr; }
  const Bytes* if_bytes() const noexcept { return tag_is(kTagBytes) ? ptr<Bytes>() : nullptr; }
  Bytes* if_bytes() noexcept { return tag_is(kTagBytes) ? ptr<Bytes>() : nullptr; }

  /// Calls `f` with the held alternative: std::monostate, bool, std::int64_t,
  /// double, std::string_view (these by value), ValueList or Bytes.
  template <class F>
  decltype(auto) visit(F&& f) const {
    switch (index()) {
      case kBool: return std::forward<F>(f)(as_bool());
      case kInt: return std::forward<F>(f)(as_int());
      case kFloat: return std::forward<F>(f)(as_real());
      case kText: return std::forward<F>(f)(as_text());
      case kList: return std::forward<F>(f)(std::as_const(as_list()));
      case kBytes: return std::forward<F>(f)(std::as_const(as_bytes()));
      case kNull: break;
    }
    return std::forward<F>(f)(std::monostate{});
  }

 private:
  // Tags, as the top 16 bits of the word; those from kTagBigInt on own a
  // heap block.
  static constexpr std::uint64_t kTagNull = 0xfff9, kTagBool = 0xfffa, kTagInt = 0xfffb, kTagBigInt = 0xfffc,
                                 kTagText = 0xfffd, kTagList = 0xfffe, kTagBytes = 0xffff;
  static constexpr std::uint64_t kPayloadMask = (std::uint64_t{1} << 48) - 1;
  static constexpr std::uint64_t kFirstTagged = kTagNull << 48;
  static constexpr std::uint64_t kFirstOwning = kTagBigInt << 48;
  static constexpr std::uint64_t kNullWord = kTagNull << 48;
  static constexpr std::uint64_t kNanWord = 0xfff8'0000'0000'0000;
  // A text in place: the null tag with the top payload bit, its length in
  // the three bits from kInlineLengthShift, its bytes from the lowest, so
  // that on a little-endian machine they lie at the start of the word.
  static constexpr std::uint64_t kInlineTextFirst = kNullWord | std::uint64_t{1} << 47;
  static constexpr std::uint64_t kEmptyListWord = kTagList << 48;
  static constexpr std::uint64_t kInlineTextSpan = (std::uint64_t{1} << 47) - 1;
  static constexpr int kInlineLengthShift = 40;
  static_assert(std::endian::native == std::endian::little, "a text in place is read from the word's first bytes");
  static std::uint64_t inline_text_word(std::string_view s) noexcept {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, s.data(), s.size());
    return kInlineTextFirst | std::uint64_t{s.size()} << kInlineLengthShift | bytes;
  }
  // Set in the pointer of a shared text or list; blocks are aligned, so it
  // is free.
  static constexpr std::uint64_t kSharedBit = 1;
  // Set in the pointer of the outermost list of a block of nested lists.
  static constexpr std::uint64_t kChainBit = 2;
  static constexpr std::uint64_t kPointerMask = kPayloadMask & ~(kSharedBit | kChainBit);
  // An inner level of a block of nested lists: its list is the word itself
  // and the next one, read as a list's header and its one item. Its low half
  // is a header's size of 1 and its high half a room no real list reaches.
  static constexpr std::uint64_t kLinkWord = kEmptyListWord | kSharedBit;

  // The block of a shared text.
  struct SharedText {
    std::string text;
    std::atomic<std::size_t> count;
  };

  friend class ValueList;
  constexpr explicit Value(std::uint64_t w) noexcept : w_(w) {}
  static constexpr std::uint64_t tagged(std::uint64_t tag, std::uint64_t payload) noexcept {
    return tag << 48 | payload;
  }
  // The word of an owning pointer; a pointer beyond 48 bits cannot be held,
  // and is a fault of the platform rather than of any input.
  template <class T>
  static std::uint64_t boxed(std::uint64_t tag, T* p) noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    if ((a & ~kPayloadMask) != 0) [[unlikely]]
      std::abort();
    return tag << 48 | a;
  }
  std::uint64_t tag() const noexcept { return w_ >> 48; }
  bool tag_is(std::uint64_t t) const noexcept { return tag() == t; }
  bool owns() const noexcept { return w_ >= kFirstOwning; }
  template <class T>
  T* ptr() const noexcept {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(w_ & kPointerMask));
  }
  std::string* text_ptr() const noexcept {
    if ((w_ & kSharedBit) != 0) return &ptr<SharedText>()->text;
    return ptr<std::string>();
  }
  // The text, first made the value's own block when it is shared or held
  // in place.
  std::string* own_text() {
    if (is_inline_text()) [[unlikely]] {
      // Owns nothing: the word is simply replaced.
      w_ = boxed(kTagText, new std::string(std::as_const(*this).as_text()));
    } else if ((w_ & kSharedBit) != 0) [[unlikely]] {
      *this = Value(boxed(kTagText, new std::string(ptr<SharedText>()->text)));
    }
    return ptr<std::string>();
  }
  // The list's box, first made where the value is the empty list, which
  // holds none (a null payload): lists of empty lists take no block each;
  // or where it is a shared one or the outermost of nested lists.
  ValueList* own_list() {
    if ((w_ & kPayloadMask) == 0 || (w_ & (kSharedBit | kChainBit)) != 0) [[unlikely]]
      box_list();
    return ptr<ValueList>();
  }
  void box_list();
  // The shared list of `items` where there is one, else null.
  static std::uint64_t shared_list_word(const Value* items, std::size_t n) noexcept {
    if (n != 1) return 0;
    constexpr std::size_t kInts = kSharedIntMax - kSharedIntMin + 1;
    if (items->tag_is(kTagInt)) {
      const std::int64_t i = items->as_int();
      if (i < kSharedIntMin || i > kSharedIntMax) return 0;
      return shared_list_word_at(static_cast<std::size_t>(i - kSharedIntMin));
    }
    // After the integers: the list of the empty text and that of the empty list.
    if (items->w_ == kInlineTextFirst) return shared_list_word_at(kInts);
    if (items->w_ == kEmptyListWord) return shared_list_word_at(kInts + 1);
    return 0;
  }
  static std::uint64_t shared_list_word_at(std::size_t index) noexcept;
  // A list with room for exactly `n` items and none yet; the empty list
  // when `n` is 0.
  static Value list_with_room(std::size_t n);
  // Frees a list's box, draining its nested lists without recursion.
  static void drop_list(ValueList* l) noexcept;
  static void free_box(ValueList* l) noexcept;
  // The bytes of the block of nested lists this value is the outermost of.
  std::size_t chain_bytes() const noexcept;
  // The list of an inner level of a block of nested lists.
  const ValueList& link_list() const noexcept;
  // Makes this value, which holds `other`'s word, a deep copy of it.
  void copy_owned(const Value& other);
  void release() noexcept;

  std::uint64_t w_;
};

static_assert(sizeof(Value) == 8, "a value is one NaN-boxed word");

/// The items of a list value, with the interface of a std::vector that the
/// model's readers and writers use.
///
/// A list is an 8-byte header (size, room) followed by its room. A list
/// standing alone (a reader's local, an item of a container) has room for
/// one item in place; a list value's box is the header with room for
/// exactly the items it was made with, in one heap block (one item: 16
/// bytes, five: 48). A list that outgrows its room moves its items to a
/// buffer of its own, grown by doubling, whose pointer takes the first slot
/// of the room. Copies are deep and sized to their items; a moved-from list
/// is empty. Destroying a list nested to any depth takes constant stack
/// (core/model.cpp).
///
///   ValueList l{Value::real(1), Value::real(2)};  // a buffer of 2
///   Value v = Value::list(std::move(l));          // one block of 8 + 2 * 8
class ValueList {
 public:
  /// The room of a list standing alone.
  static constexpr std::size_t kInline = 1;

  using value_type = Value;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using pointer = Value*;
  using const_pointer = const Value*;
  using iterator = Value*;
  using const_iterator = const Value*;

  constexpr ValueList() noexcept {}
  // Delegates, so that a copy that throws midway destroys those made.
  ValueList(std::initializer_list<Value> items) : ValueList() { append_copies(items.begin(), items.size()); }
  ValueList(std::size_t n, const Value& item);
  ValueList(const ValueList& other) : ValueList() { append_copies(other.data(), other.size()); }
  /// Takes `other`'s buffer, or its items when they lie in its room. Items
  /// in the room of a value's box beyond this list's one slot are moved to
  /// a buffer: only then does a move allocate, and running out of memory
  /// there ends the program.
  ValueList(ValueList&& other) noexcept { take(other); }
  ValueList& operator=(const ValueList& other) {
    if (this != &other) {
      ValueList copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  ValueList& operator=(ValueList&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ValueList() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return room_ < kLinkRoom ? room() : 1; }
  /// Whether the items lie in a buffer of their own rather than in place.
  bool on_heap() const noexcept { return (room_ & kOnHeap) != 0; }
  /// The bytes of this list's header and room, and of its buffer when it
  /// has one. For a list value's box, what the box holds.
  std::size_t held_bytes() const noexcept {
    return on_heap() ? sizeof(ValueList) + room() * sizeof(Value) : kHeader + room() * sizeof(Value);
  }
  Value* data() noexcept { return on_heap() ? heap_ : in_place(); }
  const Value* data() const noexcept { return on_heap() ? heap_ : in_place(); }
  Value* begin() noexcept { return data(); }
  Value* end() noexcept { return data() + size_; }
  const Value* begin() const noexcept { return data(); }
  const Value* end() const noexcept { return data() + size_; }
  const Value* cbegin() const noexcept { return data(); }
  const Value* cend() const noexcept { return data() + size_; }
  Value& operator[](std::size_t i) noexcept { return data()[i]; }
  const Value& operator[](std::size_t i) const noexcept { return data()[i]; }
  Value& front() noexcept { return data()[0]; }
  const Value& front() const noexcept { return data()[0]; }
  Value& back() noexcept { return data()[size_ - 1]; }
  const Value& back() const noexcept { return data()[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n > room()) regrow(n);
  }
  void push_back(const Value& item) {
    if (size_ == room()) return push_back_grown(Value(item));
    ::new (static_cast<void*>(data() + size_)) Value(item);
    ++size_;
  }
  void push_back(Value&& item) {
    if (size_ == room()) return push_back_grown(std::move(item));
    ::new (static_cast<void*>(data() + size_)) Value(std::move(item));
    ++size_;
  }
  template <class... A>
  Value& emplace_back(A&&... args) {
    push_back(Value(std::forward<A>(args)...));
    return back();
  }
  void pop_back() noexcept;
  void resize(std::size_t n);
  /// Replaces the items with those of [first, last).
  template <class It>
  void assign(It first, It last) {
    clear();
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
      reserve(static_cast<std::size_t>(std::distance(first, last)));
    }
    for (; first != last; ++first) push_back(*first);
  }
  /// Destroys the items; a buffer of its own is kept for reuse.
  void clear() noexcept;

 private:
  friend struct Value;

  // Set in `room_` while the items lie in a buffer; the bits above it are
  // the room. The header of an inner level of nested lists is the value's
  // link word: its room half is kLinkRoom, with this bit clear.
  static constexpr std::uint32_t kOnHeap = 1;
  static constexpr int kRoomShift = 1;
  static constexpr std::uint32_t kLinkRoom = static_cast<std::uint32_t>(Value::kLinkWord >> 32);
  // The most room a list takes, its `room_` below kLinkRoom: some 2^31
  // items, 16 GB of values, which no read comes near.
  static constexpr std::size_t kMaxRoom = (kLinkRoom >> kRoomShift) - 1;
  static_assert(static_cast<std::uint32_t>(Value::kLinkWord) == 1 && (kLinkRoom & kOnHeap) == 0,
                "a link word reads as the header of one item in place");
  static constexpr std::uint32_t room_bits(std::size_t room, std::uint32_t on_heap = 0) noexcept {
    return static_cast<std::uint32_t>(room) << kRoomShift | on_heap;
  }
  std::size_t room() const noexcept { return room_ >> kRoomShift; }
  // The bytes before the room.
  static constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);

  // The header of a value's box of `room` slots (at least one), made in a
  // block of kHeader + room * sizeof(Value) bytes; `box_room` gives them.
  constexpr explicit ValueList(std::uint32_t room) noexcept : room_(room_bits(room)) {}
  // A list of the one item of word `item`, for the shared table.
  constexpr ValueList(std::uint32_t room, std::uint64_t item) noexcept
      : size_(1), room_(room_bits(room)), first_(item) {}
  struct SharedTable;
  static SharedTable shared_table;
  static std::size_t box_bytes(std::size_t room) noexcept { return kHeader + room * sizeof(Value); }

  // The room starts at the union and, in a box, runs on past this header
  // to the end of the box's block.
  Value* in_place() noexcept { return std::launder(&first_); }
  const Value* in_place() const noexcept { return std::launder(&first_); }

  // Moves `other`'s items (or its buffer) here; this list holds none and
  // its own room is in place. A value is its word, so items move by their
  // bytes, and the other list forgets them; the other keeps its room.
  void take(ValueList& other) noexcept;
  // Grows the list, then appends `item` (taken before: it may be an item
  // of this list).
  void push_back_grown(Value&& item);
  void append_copies(const Value* from, std::size_t n);
  void regrow(std::size_t capacity);
  void release() noexcept;

  std::uint32_t size_ = 0;
  std::uint32_t room_ = room_bits(kInline);
  union {
    Value* heap_ = nullptr;
    Value first_;
  };
};

static_assert(sizeof(ValueList) == 16, "a list is an 8-byte header and one slot");

/// The items of every empty list value, which holds no box.
extern const ValueList kNoItems;

inline const ValueList& Value::as_list() const noexcept {
  if (const auto* l = ptr<ValueList>(); l != nullptr) [[likely]]
    return *l;
  return w_ == kLinkWord ? link_list() : kNoItems;
}

inline std::size_t Value::list_box_bytes() const noexcept {
  if (!tag_is(kTagList) || (w_ & kPayloadMask) == 0 || (w_ & kSharedBit) != 0) return 0;
  return (w_ & kChainBit) != 0 ? chain_bytes() : ptr<ValueList>()->held_bytes();
}

bool operator==(const ValueList& a, const ValueList& b);

bool operator==(const Value& a, const Value& b);

/// A map from text keys to values, always ordered by key in ascending byte
/// order, each key at most once. Stored as a sorted array: maps are small
/// and iterated far more often than changed.
///
/// The array is one immutable heap block {count, size, capacity, entries}
/// shared by every copy, so that the thousands of entities that carry equal
/// properties can hold them once (core/property_maps.h). The count is
/// atomic: documents are copied and read on several threads. A change (set,
/// set_all, erase, reserve) to a map whose block is shared first copies the
/// block, so no other map sees it. An empty map holds no block, unless
/// room was reserved in it.
///
///   PropertyMap a = PropertyMap::from_entries({{"k", Value::integer(1)}});
///   PropertyMap b = a;                   // the same block, counted twice
///   b.set("k", Value::integer(2));       // b copies it first; a keeps 1
class PropertyMap {
 public:
  using Entry = std::pair<PropertyKey, Value>;
  using const_iterator = const Entry*;

  PropertyMap() noexcept = default;
  PropertyMap(const PropertyMap& other) noexcept : b_(other.b_) {
    // A new owner needs no ordering: whoever copies already holds one.
    if (b_ != nullptr) b_->count.fetch_add(1, std::memory_order_relaxed);
  }
  PropertyMap(PropertyMap&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  PropertyMap& operator=(const PropertyMap& other) noexcept {
    PropertyMap copy(other);
    swap(copy);
    return *this;
  }
  PropertyMap& operator=(PropertyMap&& other) noexcept {
    PropertyMap moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~PropertyMap() { drop(); }

  void swap(PropertyMap& other) noexcept { std::swap(b_, other.b_); }

  /// A map of `entries` given in any order: sorted once, stably, so that
  /// where a key repeats the last value wins. Readers that collect many
  /// properties build the map this way, never by one sorted insertion each.
  static PropertyMap from_entries(std::vector<Entry> entries);
  /// The same from entries the caller keeps: they are sorted in place and
  /// moved into the map, so that a reader building many maps reuses one
  /// list. Short lists are sorted without a temporary buffer.
  static PropertyMap from_entries_in(std::span<Entry> entries);
  /// Sorts `entries` in place as `from_entries_in` does and moves the entry
  /// that wins for each key to the front; gives how many those are. The
  /// entries after them are left moved-from or as they were.
  static std::size_t sort_entries(std::span<Entry> entries);
  /// The map of `entries` as `sort_entries` leaves its front: in ascending
  /// key order, each key once (checked in debug builds only). They are
  /// moved into the map.
  static PropertyMap from_sorted_in(std::span<Entry> entries);

  /// Inserts or replaces the value of `key`.
  void set(PropertyKey key, Value value);
  /// Sets every entry of `entries` (any order; a later one wins over an
  /// earlier one and over what the map holds) in one merge.
  void set_all(std::vector<Entry> entries);
  /// The value of `key`, or null when absent.
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);
  /// Room for `n` entries, for a reader that knows how many it will set.
  void reserve(std::size_t n) {
    if (n != 0) writable(n);
  }

  std::size_t size() const noexcept { return b_ ? b_->size : 0; }
  bool empty() const noexcept { return b_ == nullptr || b_->size == 0; }
  const_iterator begin() const noexcept { return b_ ? entries_of(b_) : nullptr; }
  const_iterator end() const noexcept { return b_ ? entries_of(b_) + b_->size : nullptr; }
  std::span<const Entry> entries() const noexcept { return {begin(), size()}; }

  /// True when both hold the same block (or neither holds one).
  bool shares_with(const PropertyMap& other) const noexcept { return b_ == other.b_; }

 private:
  // The count cannot wrap: each owner is a map of 8 bytes.
  struct Block {
    std::atomic<std::size_t> count;
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static_assert(sizeof(Block) % alignof(Entry) == 0 && alignof(Block) <= alignof(std::max_align_t));

  static Entry* entries_of(Block* b) noexcept { return reinterpret_cast<Entry*>(b + 1); }
  static const Entry* entries_of(const Block* b) noexcept { return reinterpret_cast<const Entry*>(b + 1); }
  static Block* allocate(std::size_t capacity);
  static void destroy(Block* b) noexcept;
  void drop() noexcept {
    // The last owner frees; acquire-release so that every other owner's
    // reads of the entries happen before it.
    if (b_ != nullptr && b_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(b_);
  }
  // The entries of a block this map alone holds, with room for `need`.
  Entry* writable(std::size_t need);

  Block* b_ = nullptr;
};

static_assert(sizeof(PropertyMap) == 8, "a property map is one pointer");
static_assert(sizeof(PropertyMap::Entry) == 24, "a property entry is a 16-byte key and an 8-byte value");

bool operator==(const PropertyMap& a, const PropertyMap& b);

/// Colour of an entity or layer.
struct Color {
  enum class Kind : std::uint8_t { ByLayer, ByBlock, Aci, Rgb };
  Kind kind = Kind::ByLayer;
  std::uint8_t index = 0;  ///< Aci only
  std::uint8_t r = 0, g = 0, b = 0;  ///< Rgb only

  static Color by_layer() { return {}; }
  static Color by_block() { return {Kind::ByBlock}; }
  static Color aci(std::uint8_t i) { return {Kind::Aci, i}; }
  static Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }

  friend bool operator==(const Color&, const Color&) = default;
};

/// Line width: a kind, and for `Millimeters` a width, in one double's
/// eight bytes. A width is held as its own bits, so every double is kept
/// exactly; the other kinds are three NaN patterns no arithmetic makes (a
/// width with one of those bits is held as the plain quiet NaN).
class Lineweight {
 public:
  enum class Kind : std::uint8_t { ByLayer, ByBlock, Default, Millimeters };

  constexpr Lineweight() noexcept = default;

  static constexpr Lineweight by_layer() noexcept { return of(Kind::ByLayer); }
  static constexpr Lineweight by_block() noexcept { return of(Kind::ByBlock); }
  static constexpr Lineweight default_width() noexcept { return of(Kind::Default); }
  static constexpr Lineweight millimeters(double w) noexcept {
    Lineweight out;
    const auto bits = std::bit_cast<std::uint64_t>(w);
    out.bits_ = bits - kTagBase < kTags ? kQuietNaN : bits;
    return out;
  }
  /// A lineweight of kind `k`; a `Millimeters` one is 0 mm wide.
  static constexpr Lineweight of(Kind k) noexcept {
    Lineweight out;
    out.bits_ = k == Kind::Millimeters ? 0 : kTagBase + static_cast<std::uint64_t>(k);
    return out;
  }

  constexpr Kind kind() const noexcept {
    return bits_ - kTagBase < kTags ? static_cast<Kind>(bits_ - kTagBase) : Kind::Millimeters;
  }
  /// The width of a `Millimeters` lineweight; 0.0 for the other kinds.
  constexpr double mm() const noexcept { return kind() == Kind::Millimeters ? std::bit_cast<double>(bits_) : 0.0; }

  /// Same kind and equal widths (as doubles: a NaN width equals nothing).
  friend constexpr bool operator==(const Lineweight& a, const Lineweight& b) noexcept {
    return a.kind() == b.kind() && a.mm() == b.mm();
  }

 private:
  // Quiet NaNs with a payload of our own, one for each kind but Millimeters.
  static constexpr std::uint64_t kTagBase = 0x7FFC'1E00'0000'0000;
  static constexpr std::uint64_t kTags = 3;
  static constexpr std::uint64_t kQuietNaN = 0x7FF8'0000'0000'0000;

  std::uint64_t bits_ = kTagBase;  // by layer
};

static_assert(sizeof(Lineweight) == 8, "a lineweight is one double's bits");

/// A value held on the heap, so that a large but rare kind or field does not
/// widen every entity. Empty only when default-made, reset or moved from.
/// Copies are deep; comparison is by value, an empty box equal only to an
/// empty one (as std::optional compares).
template <class T>
class Boxed {
 public:
  Boxed() noexcept = default;
  Boxed(std::nullopt_t) noexcept {}  // NOLINT: implicit on purpose
  Boxed(const T& value) : p_(std::make_unique<T>(value)) {}  // NOLINT: implicit on purpose
  Boxed(T&& value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
  Boxed(const Boxed& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) {
      if (!other.p_) {
        p_.reset();
      } else if (p_) {
        *p_ = *other.p_;
      } else {
        p_ = std::make_unique<T>(*other.p_);
      }
    }
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  Boxed& operator=(T value) {
    if (p_) {
      *p_ = std::move(value);
    } else {
      p_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }
  /// From anything a T is made of, such as a string literal for a text.
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  Boxed& operator=(U&& value) {
    return *this = T(std::forward<U>(value));
  }
  Boxed& operator=(std::optional<T> value) {
    if (value) return *this = std::move(*value);
    p_.reset();
    return *this;
  }

  template <class... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T* get() noexcept { return p_.get(); }
  const T* get() const noexcept { return p_.get(); }
  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  T& value() { return p_ ? *p_ : throw std::bad_optional_access(); }
  const T& value() const { return p_ ? *p_ : throw std::bad_optional_access(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) noexcept { return !a.p_; }
  friend bool operator==(const Boxed& a, const std::optional<T>& b) {
    if (!a.p_ || !b) return !a.p_ && !b;
    return *a.p_ == *b;
  }
  /// Equal to a plain value when it holds an equal one, as std::optional.
  template <class U>
    requires(!std::is_same_v<U, Boxed> && !std::is_same_v<U, std::optional<T>> &&
             !std::is_same_v<U, std::nullopt_t> && std::equality_comparable_with<const T&, const U&>)
  friend bool operator==(const Boxed& a, const U& b) {
    return a.p_ && *a.p_ == b;
  }

 private:
  std::unique_ptr<T> p_;
};

/// The type held as `S`: K for a `Boxed<K>`, else S itself. For the unions
/// that hold their large alternatives in boxes and show each as its own type.
template <class S>
struct Unboxed {
  using type = S;
};
template <class K>
struct Unboxed<Boxed<K>> {
  using type = K;
};

/// What `k` holds: the value of a box (which must not be empty), or `k`.
template <class K>
K& unbox(K& k) noexcept {
  return k;
}
template <class K>
const K& unbox(const K& k) noexcept {
  return k;
}
template <class K>
K& unbox(Boxed<K>& k) noexcept {
  return *k;
}
template <class K>
const K& unbox(const Boxed<K>& k) noexcept {
  return *k;
}

struct Raw {
  std::uint32_t type_code = 0;
  Bytes bytes;

  friend bool operator==(const Raw&, const Raw&) = default;
};

struct AttributeDisplay {
  double height = 0.0;
  double width = 0.0;
  std::optional<std::string> style;
  HAlign halign = HAlign::Left;
  VAlign valign = VAlign::Baseline;
  double rotation = 0.0;

  friend bool operator==(const AttributeDisplay&, const AttributeDisplay&) = default;
};

struct Attribute {
  std::string tag;
  Value value;
  std::optional<std::string> set;
  std::optional<Point3> position;
  bool invisible = false;
  std::optional<std::string> layer;
  std::optional<AttributeDisplay> display;
  PropertyMap props;

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

inline constexpr Vec3 kZAxis{0.0, 0.0, 1.0};

// ---- entity kinds, in declaration order ----

struct Point {
  Point3 position;

  friend bool operator==(const Point&, const Point&) = default;
};
struct Line {
  Point3 start;
  Point3 end;

  friend bool operator==(const Line&, const Line&) = default;
};
/// Vertices are held as positions, with bulge and widths only where some
/// vertex has them (core/vertex_list.h).
struct Polyline {
  VertexList vertices;
  bool closed = false;
  Vec3 normal = kZAxis;

  friend bool operator==(const Polyline&, const Polyline&) = default;
};
struct Circle {
  Point3 center;
  double radius = 0.0;
  Vec3 normal = kZAxis;

  friend bool operator==(const Circle&, const Circle&) = default;
};
struct Arc {
  Point3 center;
  double radius = 0.0;
  double start_angle = 0.0;
  double end_angle = 0.0;
  Vec3 normal = kZAxis;

  friend bool operator==(const Arc&, const Arc&) = default;
};
struct Ellipse {
  Point3 center;
  Vec3 major_axis{1.0, 0.0, 0.0};
  double ratio = 1.0;
  double start_param = 0.0;
  double end_param = 0.0;
  Vec3 normal = kZAxis;

  friend bool operator==(const Ellipse&, const Ellipse&) = default;
};
struct Spline {
  std::uint32_t degree = 3;
  std::vector<double> knots;
  std::vector<Point3> control_points;
  std::vector<double> weights;
  std::vector<Point3> fit_points;
  bool closed = false;

  friend bool operator==(const Spline&, const Spline&) = default;
};
struct Text {
  Point3 position;
  std::optional<Point3> end_point;
  double height = 0.0;
  double rotation = 0.0;
  double width_factor = 1.0;
  double oblique = 0.0;
  std::string value;
  std::optional<std::string> style;
  HAlign halign = HAlign::Left;
  VAlign valign = VAlign::Baseline;
  Vec3 normal = kZAxis;

  friend bool operator==(const Text&, const Text&) = default;
};
struct MText {
  Point3 position;
  double height = 0.0;
  double width = 0.0;
  double rotation = 0.0;
  std::string value;
  std::string plain;
  std::optional<std::string> style;
  Attachment attachment = Attachment::TopLeft;
  double line_spacing = 1.0;
  Vec3 normal = kZAxis;

  friend bool operator==(const MText&, const MText&) = default;
};
struct Insert {
  std::string block;
  Point3 position;
  Vec3 scale{1.0, 1.0, 1.0};
  double rotation = 0.0;
  Vec3 normal = kZAxis;
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  double column_spacing = 0.0;
  double row_spacing = 0.0;

  friend bool operator==(const Insert&, const Insert&) = default;
};

// Hatch boundary edges.
struct LineEdge {
  Point3 start;
  Point3 end;

  friend bool operator==(const LineEdge&, const LineEdge&) = default;
};
struct ArcEdge {
  Point3 center;
  double radius = 0.0;
  double start_angle = 0.0;
  double end_angle = 0.0;
  bool ccw = true;

  friend bool operator==(const ArcEdge&, const ArcEdge&) = default;
};
struct EllipseEdge {
  Point3 center;
  Vec3 major_axis{1.0, 0.0, 0.0};
  double ratio = 1.0;
  double start_param = 0.0;
  double end_param = 0.0;
  bool ccw = true;

  friend bool operator==(const EllipseEdge&, const EllipseEdge&) = default;
};
struct SplineEdge {
  std::uint32_t degree = 3;
  std::vector<double> knots;
  std::vector<Point3> control_points;
  std::vector<double> weights;

  friend bool operator==(const SplineEdge&, const SplineEdge&) = default;
};
struct PolylineEdge {
  VertexList vertices;
  bool closed = false;

  friend bool operator==(const PolylineEdge&, const PolylineEdge&) = default;
};

/// One edge of a hatch loop: line, arc, ellipse, spline or polyline.
struct HatchEdge {
  std::variant<LineEdge, ArcEdge, EllipseEdge, SplineEdge, PolylineEdge> v;

  friend bool operator==(const HatchEdge&, const HatchEdge&) = default;
};

struct HatchLoop {
  std::vector<HatchEdge> edges;
  bool external = false;

  friend bool operator==(const HatchLoop&, const HatchLoop&) = default;
};

struct Hatch {
  std::vector<HatchLoop> loops;
  bool solid = false;
  std::optional<std::string> pattern;
  double pattern_scale = 1.0;
  double pattern_angle = 0.0;
  Vec3 normal = kZAxis;

  friend bool operator==(const Hatch&, const Hatch&) = default;
};
struct Dimension {
  DimensionType dimension_type = DimensionType::Linear;
  std::vector<Point3> points;
  std::optional<Point3> text_position;
  std::optional<double> measurement;
  std::optional<std::string> text;
  std::optional<std::string> block;
  std::optional<std::string> style;

  friend bool operator==(const Dimension&, const Dimension&) = default;
};
struct Face {
  std::vector<Point3> points;
  bool filled = false;

  friend bool operator==(const Face&, const Face&) = default;
};
struct Polygon {
  std::vector<Point3> exterior;
  std::vector<std::vector<Point3>> interiors;

  friend bool operator==(const Polygon&, const Polygon&) = default;
};
struct Leader {
  std::vector<Point3> vertices;
  bool arrowhead = false;

  friend bool operator==(const Leader&, const Leader&) = default;
};
struct Image {
  std::optional<std::string> path;
  Point3 position;
  Vec3 u_vector;  ///< the whole width edge of the image
  Vec3 v_vector;  ///< the whole height edge of the image
  std::optional<std::array<std::uint32_t, 2>> size_px;

  friend bool operator==(const Image&, const Image&) = default;
};
struct Viewport {
  Point3 center;
  double width = 0.0;
  double height = 0.0;
  Point3 view_center;
  double view_height = 0.0;

  friend bool operator==(const Viewport&, const Viewport&) = default;
};
struct Mesh {
  std::vector<Point3> vertices;
  std::vector<std::vector<std::uint32_t>> faces;

  friend bool operator==(const Mesh&, const Mesh&) = default;
};

struct Entity;

/// A composite entity. Children may nest to any depth; destruction and
/// copying are iterative (core/model.cpp).
struct Group {
  GroupKind group_kind = GroupKind::Other;
  std::optional<std::string> name;
  std::optional<Point3> origin;
  std::vector<Entity> children;

  Group() = default;
  Group(const Group& other);
  Group(Group&&) noexcept = default;
  Group& operator=(const Group& other);
  Group& operator=(Group&&) noexcept;
  ~Group();
};

bool operator==(const Group& a, const Group& b);

struct Unknown {
  std::string type_name;

  friend bool operator==(const Unknown&, const Unknown&) = default;
};

namespace detail {
// How each kind is held in EntityKind's variant: the kinds larger than an
// arc are boxed, which keeps the kind at 80 bytes instead of 208.
template <class K>
struct Stored {
  using type = K;
  static constexpr bool boxed = false;
};
template <class K>
struct BoxedStored {
  using type = Boxed<K>;
  static constexpr bool boxed = true;
};
template <> struct Stored<Ellipse> : BoxedStored<Ellipse> {};
template <> struct Stored<Spline> : BoxedStored<Spline> {};
template <> struct Stored<Text> : BoxedStored<Text> {};
template <> struct Stored<MText> : BoxedStored<MText> {};
template <> struct Stored<Insert> : BoxedStored<Insert> {};
template <> struct Stored<Hatch> : BoxedStored<Hatch> {};
template <> struct Stored<Dimension> : BoxedStored<Dimension> {};
template <> struct Stored<Image> : BoxedStored<Image> {};
template <> struct Stored<Viewport> : BoxedStored<Viewport> {};
template <> struct Stored<Group> : BoxedStored<Group> {};

}  // namespace detail

/// The 20 entity kinds, in declaration order. The large ones are held out of
/// line; get_if, get, holds and visit see every kind as its own type.
class EntityKind {
 public:
  using Variant = std::variant<Point, Line, Polyline, Circle, Arc, Boxed<Ellipse>, Boxed<Spline>, Boxed<Text>,
                               Boxed<MText>, Boxed<Insert>, Boxed<Hatch>, Boxed<Dimension>, Face, Polygon, Leader,
                               Boxed<Image>, Boxed<Viewport>, Mesh, Boxed<Group>, Unknown>;
  /// The kind type of alternative I.
  template <std::size_t I>
  using KindAt = typename Unboxed<std::variant_alternative_t<I, Variant>>::type;

  EntityKind() = default;
  template <class K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, EntityKind>)
  EntityKind(K&& k)  // NOLINT: implicit on purpose
      : v_(std::in_place_type<typename detail::Stored<std::remove_cvref_t<K>>::type>, std::forward<K>(k)) {}

  std::size_t index() const noexcept { return v_.index(); }
  /// Short kind name: "point" ... "mtext" ... "unknown".
  std::string_view type_name() const;
  /// The name of the kind in the JSON form ("m_text" for MText).
  std::string_view json_name() const;

  template <class K>
  bool holds() const noexcept {
    return std::holds_alternative<typename detail::Stored<K>::type>(v_);
  }
  template <class K>
  K* get_if() noexcept {
    auto* s = std::get_if<typename detail::Stored<K>::type>(&v_);
    if constexpr (detail::Stored<K>::boxed) {
      return s != nullptr ? s->get() : nullptr;
    } else {
      return s;
    }
  }
  template <class K>
  const K* get_if() const noexcept {
    const auto* s = std::get_if<typename detail::Stored<K>::type>(&v_);
    if constexpr (detail::Stored<K>::boxed) {
      return s != nullptr ? s->get() : nullptr;
    } else {
      return s;
    }
  }
  /// The kind as K; throws std::bad_variant_access when it is another kind.
  template <class K>
  K& get() {
    if (K* k = get_if<K>()) return *k;
    throw std::bad_variant_access();
  }
  template <class K>
  const K& get() const {
    if (const K* k = get_if<K>()) return *k;
    throw std::bad_variant_access();
  }
  template <class K, class... A>
  K& emplace(A&&... args) {
    if constexpr (detail::Stored<K>::boxed) {
      return *v_.template emplace<Boxed<K>>(K(std::forward<A>(args)...));
    } else {
      return v_.template emplace<K>(std::forward<A>(args)...);
    }
  }
  /// Calls f with the kind as its own type (a Text&, never a box).
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& s) -> decltype(auto) { return f(unbox(s)); }, v_);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& s) -> decltype(auto) { return f(unbox(s)); }, v_);
  }

 private:
  Variant v_;
};

bool operator==(const EntityKind& a, const EntityKind& b);

static_assert(sizeof(EntityKind) == 80, "no unboxed kind is larger than an arc");

inline constexpr std::size_t kEntityKindCount = 20;

/// One drawing object of a block or a model.
struct Entity {
  std::optional<std::uint64_t> id;
  SharedName layer;  ///< one block per distinct name, shared by the entities on it
  Color color;
  bool visible = true;  // beside the colour, in its padding
  SharedName linetype;  ///< mostly unset (by layer); one block per distinct name, shared
  Lineweight lineweight;
  EntityKind kind;
  ThinList<Attribute> attributes;  ///< one pointer: only inserts have any
  PropertyMap props;
  Boxed<Raw> raw;  ///< rare, so held out of line
};

bool operator==(const Entity& a, const Entity& b);

static_assert(sizeof(Entity) <= 152, "an entity is read by the million: it must not grow");

struct SourceInfo {
  Format format = Format::Unknown;
  std::string version;
  std::optional<std::string> application;
  std::optional<std::string> codepage;

  friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

struct Units {
  LengthUnit unit = LengthUnit::Unitless;
  std::optional<double> meters_per_unit;

  /// Metres per drawing unit: a finite positive override, else the unit's factor.
  std::optional<double> meters_per_unit_factor() const;

  friend bool operator==(const Units&, const Units&) = default;
};

/// Metres per drawing unit of `units` (free-function form).
std::optional<double> meters_per_unit(const Units& units);

struct Layer {
  std::string name;
  std::optional<std::uint64_t> id;
  Color color = Color::aci(7);
  std::optional<std::string> linetype;
  Lineweight lineweight = Lineweight::default_width();
  bool visible = true;
  bool frozen = false;
  bool locked = false;
  bool plottable = true;
  std::optional<std::string> description;
  PropertyMap props;

  friend bool operator==(const Layer&, const Layer&) = default;
};

struct Linetype {
  std::string name;
  std::optional<std::string> description;
  std::vector<double> pattern;
  PropertyMap props;

  friend bool operator==(const Linetype&, const Linetype&) = default;
};

struct TextStyle {
  std::string name;
  std::optional<std::string> font;
  double height = 0.0;
  double width_factor = 1.0;
  double oblique = 0.0;
  PropertyMap props;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct Block {
  std::string name;
  std::optional<std::uint64_t> id;
  Point3 base_point;
  std::vector<Entity> entities;
  bool is_xref = false;
  std::optional<std::string> xref_path;
  std::optional<std::string> description;
  PropertyMap props;

  friend bool operator==(const Block&, const Block&) = default;
};

struct Model {
  std::string name;
  std::optional<std::uint64_t> id;
  ModelKind kind = ModelKind::Model;
  bool is_3d = false;
  std::vector<Entity> entities;
  PropertyMap props;

  friend bool operator==(const Model&, const Model&) = default;
};

struct Warning {
  std::string code;
  std::string message;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> object;

  friend bool operator==(const Warning&, const Warning&) = default;
};

struct Document {
  SourceInfo source;
  Units units;
  std::vector<Layer> layers;
  std::vector<Linetype> linetypes;
  std::vector<TextStyle> text_styles;
  std::vector<Block> blocks;
  std::vector<Model> models;
  PropertyMap props;
  std::vector<Warning> warnings;

  friend bool operator==(const Document&, const Document&) = default;
};

// ---- equality: IEEE doubles (NaN equals nothing, -0.0 equals 0.0), no
// tolerance. Plain records compare field by field (defaulted); the recursive
// ones (values, groups, entities) compare without recursion (core/equality.cpp).

// bool operator==(const Value&, const Value&), PropertyMap, Group,
// EntityKind and Entity are declared beside their types above.

}  // namespace velmox_core::model
