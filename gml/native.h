// The native CityGML tree: the XML as elements, attributes, text and comments.
//
// Every value owns its strings; its attribute and child lists are its own,
// or room in a storage that outlives the tree (core/thin_list.h), which the
// XML reader may be given. Names and namespace URIs are records shared by
// their copies, counted. There are no parent links. The
// tree is built by the XML reader (gml/xml/reader.h), by the reader of its
// JSON form and by the export; everything else only reads it. Deep trees are
// copied and destroyed without recursion (gml/native.cpp).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/model.h"
#include "core/thin_list.h"

namespace velmox_gml::native {

/// The namespace URIs that the CityGML reader compares and the writers
/// write, with the prefixes the writers give them.
namespace ns {
inline constexpr std::string_view kCore = "http://www.opengis.net/citygml/2.0";            ///< core
inline constexpr std::string_view kGml = "http://www.opengis.net/gml";                     ///< gml
inline constexpr std::string_view kBuilding = "http://www.opengis.net/citygml/building/2.0";  ///< bldg
inline constexpr std::string_view kGenerics = "http://www.opengis.net/citygml/generics/2.0";  ///< gen
inline constexpr std::string_view kGroup = "http://www.opengis.net/citygml/cityobjectgroup/2.0";  ///< grp
inline constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";                 ///< xlink
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";           ///< xml, never declared
inline constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";                ///< the declarations
}  // namespace ns

namespace detail {
// The text of a namespace URI or a name, counted by the handles that hold it.
// `fixed` texts (the URIs above) live for the whole process and are never
// counted.
struct SharedText {
  std::atomic<std::size_t> refs;
  const char* text;
  std::size_t size;
  bool fixed;
};
}  // namespace detail

/// A namespace URI in one pointer, shared by every name that holds it: the
/// URIs above need no allocation, any other text is allocated once per `Uri`
/// made from text and shared by its copies (the XML reader makes one per
/// distinct URI of a document).
///   Uri u(ns::kGml); u == ns::kGml; std::string_view(u).size() == 26
class Uri {
 public:
  Uri() noexcept = default;
  Uri(std::string_view text);
  Uri(const std::string& text) : Uri(std::string_view(text)) {}
  Uri(const char* text) : Uri(std::string_view(text)) {}
  Uri(const Uri& other) noexcept : t_(other.t_) { hold(); }
  Uri(Uri&& other) noexcept : t_(std::exchange(other.t_, nullptr)) {}
  Uri& operator=(const Uri& other) noexcept {
    Uri copy(other);
    std::swap(t_, copy.t_);
    return *this;
  }
  Uri& operator=(Uri&& other) noexcept {
    Uri gone(std::move(*this));
    t_ = std::exchange(other.t_, nullptr);
    return *this;
  }
  ~Uri() {
    if (t_ != nullptr && !t_->fixed) drop();
  }

  std::string_view view() const noexcept { return t_ ? std::string_view(t_->text, t_->size) : std::string_view{}; }
  operator std::string_view() const noexcept { return view(); }
  bool empty() const noexcept { return !t_ || t_->size == 0; }
  std::size_t size() const noexcept { return t_ ? t_->size : 0; }
  /// Whether the text was allocated for this URI and its copies (counted by
  /// the reader's budget) rather than one of the URIs above.
  bool owns_text() const noexcept { return t_ && !t_->fixed; }

  friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.t_ == b.t_ || a.view() == b.view(); }
  friend bool operator==(const Uri& a, std::string_view b) noexcept {
    // The URIs above are compared with themselves most of the time.
    if (a.t_ != nullptr && a.t_->text == b.data() && a.t_->size == b.size()) return true;
    return a.view() == b;
  }
  friend bool operator==(const Uri& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Uri& a, const char* b) noexcept { return a.view() == std::string_view(b); }

 private:
  void hold() const noexcept {
    if (t_ && !t_->fixed) t_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void drop() noexcept;

  detail::SharedText* t_ = nullptr;
};

class NamePins;

/// An element or attribute name: the qualified name as written and its
/// namespace, held in one pointer to a record shared by every copy (the XML
/// reader makes one record per distinct name of a document). A record is
/// counted by its copies, or pinned: kept by a `NamePins` until that goes,
/// and its copies count nothing.
///   Name n("gml:pos", ns::kGml); n.qualified() == "gml:pos"; n.local() == "pos"
class Name {
 public:
  Name() noexcept = default;
  Name(std::string_view qualified, Uri namespace_uri);
  /// A name whose record `pins` keeps: it and its copies must be gone
  /// before `pins` is.
  static Name pinned(std::string_view qualified, Uri namespace_uri, NamePins& pins);
  Name(const Name& other) noexcept : r_(other.r_) { hold(); }
  Name(Name&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
  Name& operator=(const Name& other) noexcept {
    Name copy(other);
    std::swap(r_, copy.r_);
    return *this;
  }
  Name& operator=(Name&& other) noexcept {
    Name gone(std::move(*this));
    r_ = std::exchange(other.r_, nullptr);
    return *this;
  }
  ~Name() {
    if (r_ != nullptr && !r_->pinned) drop();
  }

  /// As written: prefix, colon and local part.
  std::string_view qualified() const noexcept { return r_ ? std::string_view(r_->text, r_->size) : std::string_view{}; }
  /// Empty when the name belongs to no namespace.
  const Uri& namespace_uri() const noexcept { return r_ ? r_->uri : kNoUri; }
  /// The text after the last ':' of the qualified name (all of it without ':').
  ///   Name("a:b:c", "").local() == "c"
  std::string_view local() const noexcept { return r_ ? qualified().substr(r_->local) : std::string_view{}; }
  /// Whether the expanded name is (`namespace_uri_`, `local_name`).
  bool is(std::string_view namespace_uri_, std::string_view local_name) const noexcept;
  /// The shared record, as an identity (null for the empty name).
  const void* record() const noexcept { return r_; }
  /// Whether this name and `other` share one record (so are equal).
  bool same_record(const Name& other) const noexcept { return r_ == other.r_; }

  friend bool operator==(const Name& a, const Name& b) noexcept {
    return a.r_ == b.r_ || (a.qualified() == b.qualified() && a.namespace_uri() == b.namespace_uri());
  }

 private:
  friend class NamePins;
  struct Record {
    std::atomic<std::size_t> refs;
    const char* text;
    std::size_t size;
    std::size_t local;
    Uri uri;
    bool pinned;  // kept by a NamePins, never counted
  };
  void hold() const noexcept {
    if (r_ && !r_->pinned) r_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void drop() noexcept;
  static Record* make(std::string_view qualified, Uri namespace_uri);

  static const Uri kNoUri;
  Record* r_ = nullptr;
};

/// Keeps the records of pinned names (`Name::pinned`) and frees them when
/// it goes: a tree whose names are all made once and outlive none of its
/// elements copies and drops them without counting.
class NamePins {
 public:
  NamePins() = default;
  NamePins(const NamePins&) = delete;
  NamePins& operator=(const NamePins&) = delete;
  ~NamePins();
  std::size_t size() const noexcept { return records_.size(); }

 private:
  friend class Name;
  std::vector<Name::Record*> records_;
};

/// A text of the tree, read as a std::string_view, in 16 bytes: up to 15
/// bytes lie in place; a longer text lies in a `TreeStorage` (the texts the
/// XML reader stores there, which the storage frees), in the input of a
/// read that outlives the tree, or in a heap block of its own. A copy never
/// refers to a storage or an input.
///   Chars c("1 2 3"); c == "1 2 3"; std::string_view(c).size() == 5
class Chars {
 public:
  Chars() noexcept = default;
  Chars(std::string_view text) { own(text); }  // NOLINT: implicit on purpose
  Chars(const std::string& text) { own(text); }  // NOLINT
  Chars(const char* text) { own(text); }  // NOLINT
  Chars(const Chars& other) { own(other.view()); }
  Chars(Chars&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof raw_);
  }
  Chars& operator=(const Chars& other) {
    Chars copy(other);
    swap(copy);
    return *this;
  }
  Chars& operator=(Chars&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      std::memset(other.raw_, 0, sizeof raw_);
    }
    return *this;
  }
  ~Chars() { release(); }
  /// `size` bytes at `at`, held by a storage (or an input) that outlives
  /// this text.
  static Chars held(const char* at, std::size_t size) noexcept {
    Chars c;
    std::memcpy(c.raw_, &at, sizeof at);
    std::memcpy(c.raw_ + sizeof at, &size, sizeof size);
    return c;
  }

  void swap(Chars& other) noexcept {
    unsigned char mine[sizeof raw_];
    std::memcpy(mine, raw_, sizeof raw_);
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memcpy(other.raw_, mine, sizeof raw_);
  }
  std::string_view view() const noexcept {
    const unsigned char tag = raw_[kTagByte];
    if ((tag & kInPlaceTag) != 0) return {reinterpret_cast<const char*>(raw_), std::size_t{tag} & kInPlaceSize};
    return {pointer(), word() & kSizeMask};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit on purpose
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  char operator[](std::size_t i) const noexcept { return view()[i]; }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }

  friend bool operator==(const Chars& a, const Chars& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Chars& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Chars& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Chars& a, const char* b) noexcept { return a.view() == std::string_view(b); }

 private:
  static_assert(sizeof(char*) == 8 && sizeof(std::size_t) == 8 && std::endian::native == std::endian::little);
  // A pointer, then a size whose top byte (the last of the 16) is a tag:
  // 0 for bytes held by a storage, kOwnedTag for a block of this text's own,
  // kInPlaceTag with the size for bytes in place.
  static constexpr std::size_t kTagByte = 15;
  static constexpr unsigned char kOwnedTag = 0x80;
  static constexpr unsigned char kInPlaceTag = 0x40;
  static constexpr std::size_t kInPlaceSize = 0x0F;
  static constexpr std::size_t kSizeMask = (std::size_t{1} << 56) - 1;
  const char* pointer() const noexcept {
    const char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  std::size_t word() const noexcept {
    std::size_t n;
    std::memcpy(&n, raw_ + sizeof(char*), sizeof n);
    return n;
  }
  // A short text is written in place here; a longer one goes to `own_block`.
  void own(std::string_view text) {
    const std::size_t n = text.size();
    if (n > kInPlaceSize) return own_block(text);
    copy_short(text.data(), n);
    raw_[kTagByte] = static_cast<unsigned char>(kInPlaceTag | n);
  }
  // The `n` (at most 15) bytes at `from` to the front of `raw_`, by two
  // loads that may overlap rather than a copy of variable length: most
  // texts of a tree are this short.
  void copy_short(const char* from, std::size_t n) noexcept {
    if (n >= 8) {
      std::uint64_t head;
      std::uint64_t tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(raw_, &head, 8);
      std::memcpy(raw_ + n - 8, &tail, 8);
    } else if (n >= 4) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(raw_, &head, 4);
      std::memcpy(raw_ + n - 4, &tail, 4);
    } else if (n != 0) {
      raw_[0] = static_cast<unsigned char>(from[0]);
      raw_[n / 2] = static_cast<unsigned char>(from[n / 2]);
      raw_[n - 1] = static_cast<unsigned char>(from[n - 1]);
    }
  }
  void own_block(std::string_view text);
  void release() noexcept {
    if ((raw_[kTagByte] & kOwnedTag) != 0) ::operator delete(const_cast<char*>(pointer()));
  }

  alignas(8) unsigned char raw_[16] = {};
};

struct XmlAttribute {
  Name name;
  Chars value;

  friend bool operator==(const XmlAttribute&, const XmlAttribute&) = default;
};

struct Node;

/// One element in 32 bytes: its name record, its attribute and child lists
/// (one pointer each, no heap while empty) and its offset. The top byte of
/// the offset's word stays zero: it is where a node tells an element from a
/// text or a comment (`NodeValue`).
struct Element {
  Name name;
  velmox_core::model::ThinList<XmlAttribute> attributes;
  velmox_core::model::ThinList<Node> children;
  /// The largest offset an element holds: inputs are far below 2^56 bytes.
  static constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << 56) - 1;
  /// Byte position of the start tag; 0 when built in memory.
  std::uint64_t offset : 56 = 0;
  std::uint64_t node_kind_ : 8 = 0;  // always 0: the node kind of an element

  Element() = default;
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept;
  /// Copies without recursion, however deep the tree.
  Element(const Element& other);
  Element& operator=(const Element& other);
  /// Tears the subtree down without recursion, however deep it is; lists in
  /// a storage are left to it.
  ~Element() {
    if (!children.empty() && !children.stored()) tear_down();
  }

  /// A new element (`qualified` in `namespace_uri`), no attributes or children.
  ///   auto e = Element::create(ns::kGml, "gml:Polygon");
  static Element create(std::string_view namespace_uri, std::string_view qualified);
  /// As `create`, with exactly one Text child holding `text` (even when empty).
  static Element with_text(std::string_view namespace_uri, std::string_view qualified, std::string_view text);

  /// Appends `child` as the last child element.
  void push(Element child);
  /// Replaces the value of the first attribute with this expanded name (its
  /// qualified name stays as written), or appends a new attribute.
  void set_attribute(std::string_view namespace_uri, std::string_view qualified, std::string_view value);

  /// The value of the first attribute with this expanded name, if any.
  ///   e.attribute(ns::kGml, "id")   // gml:id, under any prefix
  ///   e.attribute("", "srsName")     // unprefixed srsName only
  const Chars* attribute(std::string_view namespace_uri, std::string_view local_name) const noexcept;

  /// The direct Text children joined, without trimming; child elements and
  /// comments are skipped.
  std::string text() const;

  /// The child elements in document order (Text and Comment skipped).
  class ElementRange;
  ElementRange elements() const noexcept;

 private:
  void tear_down() noexcept;
};

struct Text {
  Chars text;

  friend bool operator==(const Text&, const Text&) = default;
};
struct Comment {
  Chars text;

  friend bool operator==(const Comment&, const Comment&) = default;
};

/// The value of one node, an element, a text or a comment, in 32 bytes; read
/// as a std::variant is, through `get_if`, `get` and `holds_alternative`
/// below. The kind is the last byte: an element keeps it zero (the top byte
/// of its offset word); a text or a comment, 16 bytes, writes it there.
///   NodeValue v(Text{"a"}); get_if<Text>(&v)->text == "a"; v.index() == 1
class NodeValue {
 public:
  NodeValue() noexcept : NodeValue(Element()) {}
  NodeValue(Element e) noexcept { ::new (static_cast<void*>(raw_)) Element(std::move(e)); }  // NOLINT: implicit
  NodeValue(Text t) noexcept { make<Text>(std::move(t)); }                                    // NOLINT
  NodeValue(Comment c) noexcept { make<Comment>(std::move(c)); }                              // NOLINT
  template <class T, class... A>
  explicit NodeValue(std::in_place_type_t<T>, A&&... args) {
    make<T>(std::forward<A>(args)...);
  }
  NodeValue(const NodeValue& other) {
    switch (other.index()) {
      case kElement: ::new (static_cast<void*>(raw_)) Element(*other.as<Element>()); break;
      case kText: make<Text>(*other.as<Text>()); break;
      default: make<Comment>(*other.as<Comment>()); break;
    }
  }
  // Every kind moves by its bytes, none refers to where it lies: the source
  // is left as the kind's own move leaves it, its pointers and in-place
  // bytes cleared (the first 24 bytes), its kind and an element's offset kept.
  NodeValue(NodeValue&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, kClearedOnMove);
  }
  NodeValue& operator=(const NodeValue& other) {
    if (this != &other) {
      NodeValue copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  NodeValue& operator=(NodeValue&& other) noexcept {
    if (this != &other) {
      destroy();
      ::new (static_cast<void*>(this)) NodeValue(std::move(other));
    }
    return *this;
  }
  ~NodeValue() { destroy(); }

  /// 0 for an element, 1 for a text, 2 for a comment (std::variant's order).
  std::size_t index() const noexcept { return raw_[kKindByte]; }
  template <class T>
  T* as() noexcept {
    return std::launder(reinterpret_cast<T*>(raw_));
  }
  template <class T>
  const T* as() const noexcept {
    return std::launder(reinterpret_cast<const T*>(raw_));
  }
  template <class T>
  static constexpr std::size_t kind_of() noexcept {
    static_assert(std::is_same_v<T, Element> || std::is_same_v<T, Text> || std::is_same_v<T, Comment>);
    return std::is_same_v<T, Element> ? kElement : std::is_same_v<T, Text> ? kText : kComment;
  }

 private:
  static constexpr std::size_t kKindByte = 31;
  static constexpr std::size_t kClearedOnMove = 24;
  static constexpr unsigned char kElement = 0;
  static constexpr unsigned char kText = 1;
  static constexpr unsigned char kComment = 2;
  template <class T, class... A>
  void make(A&&... args) {
    ::new (static_cast<void*>(raw_)) T(std::forward<A>(args)...);
    if constexpr (!std::is_same_v<T, Element>) raw_[kKindByte] = static_cast<unsigned char>(kind_of<T>());
  }
  void destroy() noexcept {
    switch (index()) {
      case kElement: as<Element>()->~Element(); break;
      case kText: as<Text>()->~Text(); break;
      default: as<Comment>()->~Comment(); break;
    }
  }

  alignas(8) unsigned char raw_[32];
};

/// std::get_if, std::get and std::holds_alternative for a node's value.
template <class T>
T* get_if(NodeValue* v) noexcept {
  return v != nullptr && v->index() == NodeValue::kind_of<T>() ? v->as<T>() : nullptr;
}
template <class T>
const T* get_if(const NodeValue* v) noexcept {
  return v != nullptr && v->index() == NodeValue::kind_of<T>() ? v->as<T>() : nullptr;
}
template <class T>
bool holds_alternative(const NodeValue& v) noexcept {
  return v.index() == NodeValue::kind_of<T>();
}
template <class T>
T& get(NodeValue& v) {
  if (!holds_alternative<T>(v)) throw std::bad_variant_access();
  return *v.as<T>();
}
template <class T>
const T& get(const NodeValue& v) {
  if (!holds_alternative<T>(v)) throw std::bad_variant_access();
  return *v.as<T>();
}

struct Node {
  NodeValue v;
};
static_assert(sizeof(Element) == 32 && sizeof(Node) == 32 && sizeof(Text) <= 24 && sizeof(Comment) <= 24);

/// Room for the bytes of texts, taken front to back from blocks that grow
/// from 4 KiB to 1 MiB (a large text gets a block to itself), all freed
/// together when the room is destroyed.
class CharStorage {
 public:
  CharStorage() = default;
  CharStorage(const CharStorage&) = delete;
  CharStorage& operator=(const CharStorage&) = delete;
  ~CharStorage();

  /// `text` held here; one short enough to lie in place takes no room.
  Chars hold(std::string_view text);
  /// Texts shorter than this lie in place.
  static constexpr std::size_t kInPlace = 16;

 private:
  static constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
  static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
  char* new_block(std::size_t bytes);

  std::vector<char*> blocks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_ = kFirstBlock;
};

/// Room for the lists and texts of a tree (core/thin_list.h), which the XML
/// reader may be given: it must outlive the tree, and it destroys what the
/// lists in it hold.
struct TreeStorage {
  /// The records of the names the reader pins (`pin_names`); declared first,
  /// so that they go after the lists whose elements name them.
  NamePins names;
  velmox_core::model::ListStorage<XmlAttribute> attributes;
  velmox_core::model::ListStorage<Node> children;
  CharStorage chars;
  /// Whether the reader puts texts in `chars` as well; a tree whose texts
  /// are freed as they are used keeps them on the heap.
  bool hold_texts = false;
  /// Whether a text or attribute value that lies unaltered in the input
  /// (nothing to normalise, no references, one piece) is held as a span of
  /// the input rather than copied: for a tree that the input outlives.
  bool texts_in_input = false;
  /// Whether the child list of an element whose only child is an element
  /// stays on the heap, which gives it its exact size: room here is rounded
  /// up to 16 bytes, 48 for a list of one 32-byte node, so that a chain of
  /// single elements would be a sixth padding.
  bool single_on_heap = false;
  /// Whether the reader pins the names it shares between elements in
  /// `names`: for a tree none of whose names outlives the storage, which
  /// then copies and drops them without counting.
  bool pin_names = false;
};

/// A lazy view over the child elements of one element.
class Element::ElementRange {
 public:
  class iterator {
   public:
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Node* at, const Node* end) noexcept : at_(at), end_(end) { skip(); }
    const Element& operator*() const noexcept { return *at_->v.as<Element>(); }
    const Element* operator->() const noexcept { return at_->v.as<Element>(); }
    iterator& operator++() noexcept {
      ++at_;
      skip();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    void skip() noexcept {
      while (at_ != end_ && !holds_alternative<Element>(at_->v)) ++at_;
    }
    const Node* at_ = nullptr;
    const Node* end_ = nullptr;
  };

  ElementRange(const Node* begin, const Node* end) noexcept : begin_(begin), end_(end) {}
  iterator begin() const noexcept { return iterator(begin_, end_); }
  iterator end() const noexcept { return iterator(end_, end_); }
  /// The first child element with this expanded name, or null.
  const Element* find(std::string_view namespace_uri, std::string_view local_name) const noexcept;
  std::size_t count() const noexcept;

 private:
  const Node* begin_;
  const Node* end_;
};

inline Element::ElementRange Element::elements() const noexcept {
  return ElementRange(children.data(), children.data() + children.size());
}

/// Asks the processor to start loading the child list of `e` (its size and
/// first nodes). A walk over a large tree waits on those loads more than on
/// anything it computes; asked for a few elements ahead, they overlap.
inline void prefetch_children(const Element& e) noexcept {
  if (const Node* first = e.children.data()) {
    const char* at = reinterpret_cast<const char*>(first);
    __builtin_prefetch(at - 1);  // the list's size, stored in front
    __builtin_prefetch(at);
  }
}

/// The same for the attribute list of `e`.
inline void prefetch_attributes(const Element& e) noexcept {
  if (const XmlAttribute* first = e.attributes.data()) {
    const char* at = reinterpret_cast<const char*>(first);
    __builtin_prefetch(at - 1);
    __builtin_prefetch(at);
  }
}

/// The rings of one gml:Polygon, each with its closing position.
struct Polygon {
  std::vector<velmox_core::geom::Point3> exterior;
  std::vector<std::vector<velmox_core::geom::Point3>> interiors;  ///< in document order
  std::optional<std::string> id;  ///< the polygon's gml:id

  friend bool operator==(const Polygon&, const Polygon&) = default;
};

struct CityGmlDocument {
  /// Where the reader put the tree's lists and texts, when it did: declared
  /// first so that it is destroyed after the tree.
  std::unique_ptr<TreeStorage> storage;
  Element root;

  CityGmlDocument() = default;
  explicit CityGmlDocument(Element tree, std::unique_ptr<TreeStorage> room = nullptr) noexcept
      : storage(std::move(room)), root(std::move(tree)) {}
  CityGmlDocument(CityGmlDocument&&) noexcept = default;
  /// The tree is replaced before the storage it may lie in is released.
  CityGmlDocument& operator=(CityGmlDocument&& other) noexcept {
    root = std::move(other.root);
    storage = std::move(other.storage);
    return *this;
  }
  /// A copy holds its lists and texts itself.
  CityGmlDocument(const CityGmlDocument& other) : root(other.root) {}
  CityGmlDocument& operator=(const CityGmlDocument& other) {
    if (this != &other) {
      root = other.root;
      storage.reset();
    }
    return *this;
  }

  /// Appends the compact JSON form of the tree to `out` (UTF-8); cannot fail.
  void serialize(std::string& out) const;
};

}  // namespace velmox_gml::native
