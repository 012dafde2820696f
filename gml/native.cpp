// The native tree's operations: shared names and URIs, lookups, building,
// and copying and destroying without recursion.
#include "gml/native.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace velmox_gml::native {

namespace {

// The URIs the writers and the reader compare, held for the whole process:
// a `Uri` of one of them points here and is never counted.
constinit detail::SharedText kKnownUris[] = {
    {{0}, ns::kCore.data(), ns::kCore.size(), true},         {{0}, ns::kGml.data(), ns::kGml.size(), true},
    {{0}, ns::kBuilding.data(), ns::kBuilding.size(), true}, {{0}, ns::kGenerics.data(), ns::kGenerics.size(), true},
    {{0}, ns::kGroup.data(), ns::kGroup.size(), true},       {{0}, ns::kXlink.data(), ns::kXlink.size(), true},
    {{0}, ns::kXml.data(), ns::kXml.size(), true},           {{0}, ns::kXmlns.data(), ns::kXmlns.size(), true}};

// A record of type R followed by `text` in one allocation.
template <class R>
R* allocate_with_text(std::string_view text) {
  // One block holds the record and the text behind it. Callers point `text` at `r + 1`, where the
  // bytes land, and set every field themselves, since `R{}` value-initialises the record at the
  // front of the block.
  void* block = ::operator new(sizeof(R) + text.size());
  char* chars = static_cast<char*>(block) + sizeof(R);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  return ::new (block) R{};
}

}  // namespace

Uri::Uri(std::string_view text) {
  // The empty text keeps the null pointer, so there is no allocation and `view()` reads "".
  if (text.empty()) return;
  // A match among the eight process-wide URIs shares that record. Being `fixed`, it is never
  // counted or freed, and comparing it with an `ns::` constant can succeed by address.
  for (detail::SharedText& known : kKnownUris) {
    if (std::string_view(known.text, known.size) == text) {
      t_ = &known;
      return;
    }
  }
  // Any other text gets a record of its own whose count starts at 1 for this handle; copies add to
  // it.
  auto* t = allocate_with_text<detail::SharedText>(text);
  t->refs.store(1, std::memory_order_relaxed);
  t->text = reinterpret_cast<const char*>(t + 1);
  t->size = text.size();
  t->fixed = false;
  t_ = t;
}

void Uri::drop() noexcept {
  if (t_ == nullptr || t_->fixed) return;
  // `fetch_sub` returns the count before the decrement, so 1 means this was the last handle.
  // Acquire-release orders the other handles' last uses before the free.
  if (t_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    t_->~SharedText();
    ::operator delete(t_);
  }
  t_ = nullptr;
}

Name::Record* Name::make(std::string_view qualified, Uri namespace_uri) {
  Record* r = allocate_with_text<Record>(qualified);
  r->refs.store(1, std::memory_order_relaxed);
  r->text = reinterpret_cast<const char*>(r + 1);
  r->size = qualified.size();
  // `local` is where the local part starts. "gml:pos" has its last ':' at 3, so local is 4 and
  // `local()` is "pos"; without ':' it is 0, the whole text.
  const auto colon = qualified.rfind(':');
  r->local = colon == std::string_view::npos ? 0 : colon + 1;
  r->uri = std::move(namespace_uri);
  r->pinned = false;
  return r;
}

Name::Name(std::string_view qualified, Uri namespace_uri) {
  // Only both parts empty give the null record; an empty qualified name with a URI still gets one.
  if (qualified.empty() && namespace_uri.empty()) return;
  r_ = make(qualified, std::move(namespace_uri));
}

Name Name::pinned(std::string_view qualified, Uri namespace_uri, NamePins& pins) {
  Name name;
  if (qualified.empty() && namespace_uri.empty()) return name;
  // Room first, so that the record is never made without its keeper.
  if (pins.records_.size() == pins.records_.capacity()) pins.records_.reserve(std::max<std::size_t>(16, 2 * pins.records_.size()));
  // A pinned record's count stays at 1 and is never used: `hold` and `~Name` skip it, and only
  // `~NamePins` frees it.
  Record* r = make(qualified, std::move(namespace_uri));
  r->pinned = true;
  pins.records_.push_back(r);
  name.r_ = r;
  return name;
}

NamePins::~NamePins() {
  // Every record is freed whatever handles remain. `~Record` also destroys the record's `Uri`,
  // dropping that count.
  for (Name::Record* r : records_) {
    r->~Record();
    ::operator delete(r);
  }
}

void Name::drop() noexcept {
  if (r_ == nullptr) return;
  // As in `Uri::drop`, and `~Record` releases the record's `Uri`. `~Name` calls this only for a
  // record that is not pinned.
  if (r_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    r_->~Record();
    ::operator delete(r_);
  }
  r_ = nullptr;
}

const Uri Name::kNoUri;

bool Name::is(std::string_view namespace_uri_, std::string_view local_name) const noexcept {
  // The URI first: it differs most often, and the URIs the readers compare
  // are matched by their address.
  return namespace_uri() == namespace_uri_ && local() == local_name;
}

void Chars::own_block(std::string_view text) {
  const std::size_t n = text.size();
  // The size must fit the low 56 bits of the word, whose top byte is the tag.
  if (n > kSizeMask) throw std::bad_alloc();
  char* block = static_cast<char*>(::operator new(n));
  std::memcpy(block, text.data(), n);
  // A 20-byte text gives the word 0x8000000000000014. `view` finds no in-place bit and reads 20
  // bytes at the pointer, and `release` finds the owned bit and frees the block.
  const std::size_t word = n | (std::size_t{kOwnedTag} << 56);
  std::memcpy(raw_, &block, sizeof block);
  std::memcpy(raw_ + sizeof block, &word, sizeof word);
}

CharStorage::~CharStorage() {
  // Texts held here carry tag 0, so they never free themselves and must be gone before this runs.
  for (char* block : blocks_) ::operator delete(block);
}

char* CharStorage::new_block(std::size_t bytes) {
  // Room in the list comes first, so that `push_back` cannot throw after the block is allocated
  // and leave it unfreed.
  blocks_.reserve(blocks_.size() + 1);
  char* block = static_cast<char*>(::operator new(bytes));
  blocks_.push_back(block);
  return block;
}

Chars CharStorage::hold(std::string_view text) {
  const std::size_t n = text.size();
  if (n < kInPlace) return Chars(text);
  char* room;
  // Above 256 KiB a text gets an exact block of its own, and the current block keeps its free
  // room.
  if (n > kMaxBlock / 4) {
    room = new_block(n);
  } else {
    // A text that does not fit abandons the rest of the block. The new block is at least `next_`,
    // which doubles from 4 KiB to 1 MiB: a first text of 100000 bytes gets 100000 bytes, and
    // `next_` becomes 8 KiB.
    if (n > static_cast<std::size_t>(end_ - at_)) {
      const std::size_t size = std::max(next_, n);
      next_ = std::min(next_ * 2, kMaxBlock);
      at_ = new_block(size);
      end_ = at_ + size;
    }
    room = at_;
    at_ += n;
  }
  std::memcpy(room, text.data(), n);
  return Chars::held(room, n);
}

Element& Element::operator=(Element&&) noexcept = default;

Element::Element(const Element& other) : name(other.name), attributes(other.attributes), offset(other.offset) {
  // Each pair is a source element and its copy whose children are still to
  // be filled; a child element is first copied without its children.
  std::vector<std::pair<const Element*, Element*>> stack{{&other, this}};
  // The explicit stack keeps depth off the call stack. Pairs are filled last-pushed first, but
  // each into its own slot, so document order holds.
  while (!stack.empty()) {
    const auto [src, dst] = stack.back();
    stack.pop_back();
    dst->children.reserve(src->children.size());
    for (const Node& node : src->children) {
      if (const auto* e = native::get_if<Element>(&node.v)) {
        Element shallow;
        shallow.name = e->name;
        shallow.attributes = e->attributes;
        shallow.offset = e->offset;
        dst->children.push_back(Node{std::move(shallow)});
      } else {
        // Texts and comments copy whole, and their `Chars` copies own their bytes.
        dst->children.push_back(node);
      }
    }
    // `dst->children` is not resized again, so these pointers stay valid.
    for (std::size_t i = 0; i < src->children.size(); ++i) {
      if (const auto* e = native::get_if<Element>(&src->children[i].v)) {
        stack.emplace_back(e, native::get_if<Element>(&dst->children[i].v));
      }
    }
  }
}

Element& Element::operator=(const Element& other) {
  // The copy is made before anything changes, so a throw leaves this element as it was.
  if (this != &other) *this = Element(other);
  return *this;
}

void Element::tear_down() noexcept {
  // Child lists are moved out before their owners die, so every element
  // destroyed here has no children left and the teardown never nests.
  std::vector<velmox_core::model::ThinList<Node>> stack;
  // Each popped list dies at the end of its turn, after its children's heap lists are moved to the
  // stack. Their destructors then find empty lists and skip `tear_down`.
  stack.push_back(std::move(children));
  while (!stack.empty()) {
    velmox_core::model::ThinList<Node> nodes = std::move(stack.back());
    stack.pop_back();
    for (Node& node : nodes) {
      // Asking for every child list before the loop below reads sizes and `stored()` lets the
      // loads overlap.
      if (auto* e = native::get_if<Element>(&node.v)) prefetch_children(*e);
    }
    for (Node& node : nodes) {
      // A list in a storage stays put: its element's destructor sees it stored and leaves it to
      // the storage.
      if (auto* e = native::get_if<Element>(&node.v); e != nullptr && !e->children.empty() && !e->children.stored()) {
        stack.push_back(std::move(e->children));
      }
    }
  }
}

Element Element::create(std::string_view namespace_uri, std::string_view qualified) {
  Element e;
  e.name = Name(qualified, Uri(namespace_uri));
  return e;
}

Element Element::with_text(std::string_view namespace_uri, std::string_view qualified, std::string_view text) {
  Element e = create(namespace_uri, qualified);
  e.children.reserve(1);
  e.children.push_back(Node{Text{Chars(text)}});
  return e;
}

void Element::push(Element child) { children.push_back(Node{std::move(child)}); }

void Element::set_attribute(std::string_view namespace_uri, std::string_view qualified, std::string_view value) {
  // Matching is by expanded name: setting (kGml, "gml:id") replaces the value of an existing
  // "g:id" in the gml namespace, which keeps its prefix.
  const auto colon = qualified.rfind(':');
  const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
  for (XmlAttribute& a : attributes) {
    if (a.name.is(namespace_uri, local)) {
      // The new value owns its bytes, even where the old one lay in a storage or the input.
      a.value = value;
      return;
    }
  }
  attributes.push_back(XmlAttribute{Name(qualified, Uri(namespace_uri)), Chars(value)});
}

const Chars* Element::attribute(std::string_view namespace_uri, std::string_view local_name) const noexcept {
  for (const XmlAttribute& a : attributes) {
    if (a.name.is(namespace_uri, local_name)) return &a.value;
  }
  return nullptr;
}

std::string Element::text() const {
  std::string out;
  for (const Node& node : children) {
    // Text "1 ", an element, then Text "2" give "1 2".
    if (const auto* t = native::get_if<Text>(&node.v)) out += t->text;
  }
  return out;
}

const Element* Element::ElementRange::find(std::string_view namespace_uri,
                                           std::string_view local_name) const noexcept {
  // The iterator skips texts and comments, so the first matching child element wins.
  for (const Element& e : *this) {
    if (e.name.is(namespace_uri, local_name)) return &e;
  }
  return nullptr;
}

std::size_t Element::ElementRange::count() const noexcept {
  std::size_t n = 0;
  // No count is stored, so each call walks every child.
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

}  // namespace velmox_gml::native
