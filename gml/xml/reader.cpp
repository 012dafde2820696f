// The strict reader: scanner events to the native tree, under the limits.
#include "gml/xml/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/error.h"
#include "core/model_budget.h"
#include "core/nesting.h"
#include "core/saturating.h"
#include "core/utf8.h"
#include "gml/xml/chars.h"
#include "gml/xml/scanner.h"

namespace velmox_gml::xml {
namespace {

using velmox_core::Error;
using velmox_core::Result;
using velmox_core::Status;
using native::Element;

constexpr std::size_t kMaxAttributes = 256;
// The tree may hold this many times the input in nodes, attributes and
// strings (at least the model budget's floor). A node is charged 40 bytes and names
// are shared, so real CityGML needs 2 to 3.5 times its size (about 4 for
// compact "<gml:pos>1 2 3</gml:pos>" runs); bare "<a/>" tags would need 20.
constexpr std::uint64_t kTreeTimes = 8;

// What the tree holds for one node, one attribute, the head of one
// attribute or child list.
// A node is charged 40 bytes though it holds 32, so that every input meets
// the budget where it always did; the rest stands for the rounding of lists.
constexpr std::uint64_t kNodeBytes = 40;
static_assert(sizeof(native::Node) <= kNodeBytes);
// An attribute is charged 40 bytes though it holds 24, as a node is.
constexpr std::uint64_t kAttributeBytes = 40;
static_assert(sizeof(native::XmlAttribute) <= kAttributeBytes);
constexpr std::uint64_t kListHeadBytes = 2 * sizeof(std::size_t);
// One name record with its entry in the table that shares it (the record's
// text is charged beside it).
constexpr std::uint64_t kNameBytes = 48 + 64;
// Distinct namespace URIs shared between the names of one document.
constexpr std::size_t kSharedUris = 32;
// Distinct names shared between the elements and attributes of one
// document; a document past that gets a record per further name it uses.
constexpr std::size_t kSharedNames = 4096;


using chars::prefix_of;

// Carriage returns, alone or before a line feed, become one line feed.
void append_normalized_lines(std::string& out, std::string_view text) {
  std::size_t from = 0;
  while (true) {
    const auto cr = text.find('\r', from);
    if (cr == std::string_view::npos) {
      out.append(text.substr(from));
      return;
    }
    out.append(text.substr(from, cr - from));
    out += '\n';
    from = cr + 1;
    if (from < text.size() && text[from] == '\n') ++from;
  }
}

// The pseudo-attributes of an XML declaration, in the order written.
struct PseudoAttribute {
  std::string_view name;
  std::string_view value;
};

bool pseudo_attributes(std::string_view text, std::vector<PseudoAttribute>& out) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (true) {
    const std::size_t before = i;
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size()) return true;
    if (i == before) return false;
    const std::size_t name_start = i;
    while (i < text.size() && chars::is_ascii_letter(text[i])) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    while (i < text.size() && space(text[i])) ++i;
    if (name.empty() || i == text.size() || text[i] != '=') return false;
    ++i;
    while (i < text.size() && space(text[i])) ++i;
    if (i == text.size() || (text[i] != '"' && text[i] != '\'')) return false;
    const auto close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) return false;
    out.push_back({name, text.substr(i + 1, close - i - 1)});
    i = close + 1;
  }
}

bool version_number(std::string_view v) {
  if (v.size() < 3 || !v.starts_with("1.")) return false;
  return std::all_of(v.begin() + 2, v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool encoding_name(std::string_view v) {
  if (v.empty() || !chars::is_ascii_letter(v[0])) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return chars::is_ascii_letter_or_digit(c) || c == '.' || c == '_' || c == '-';
  });
}


// The children collected for the open elements, one after the other, in
// one block that grows: a node is made in place, and the nodes moved out
// at an end tag are forgotten rather than destroyed one by one (a node moved
// from holds nothing to free).
class PendingNodes {
 public:
  PendingNodes() = default;
  PendingNodes(const PendingNodes&) = delete;
  PendingNodes& operator=(const PendingNodes&) = delete;
  ~PendingNodes() {
    std::destroy_n(data_, size_);
    ::operator delete(data_);
  }

  std::size_t size() const noexcept { return size_; }
  native::Node& operator[](std::size_t i) noexcept { return data_[i]; }
  native::Node& back() noexcept { return data_[size_ - 1]; }
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }
  /// A new last node holding a T made from `args`.
  template <class T, class... A>
  [[gnu::always_inline]] void emplace(A&&... args) {
    if (size_ == capacity_) [[unlikely]] grow(std::max<std::size_t>(capacity_ * 2, 64));
    ::new (static_cast<void*>(data_ + size_)) native::Node{decltype(native::Node::v)(std::in_place_type<T>, std::forward<A>(args)...)};
    ++size_;
  }
  /// Drops the nodes from `first` on, every one of them moved from.
  void forget_from(std::size_t first) noexcept { size_ = first; }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    auto* block = static_cast<native::Node*>(::operator new(n * sizeof(native::Node)));
    for (std::size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(block + i)) native::Node(std::move(data_[i]));
      data_[i].~Node();
    }
    ::operator delete(data_);
    data_ = block;
    capacity_ = n;
  }

  native::Node* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Reader {
 public:
  Reader(std::string_view input, const velmox_core::Limits& limits, velmox_core::ModelBudget budget,
         Texts texts = Texts::All, native::TreeStorage* storage = nullptr)
      : scanner_(input, true),
        max_objects_(limits.max_objects),
        max_string_(limits.max_string_bytes),
        max_decoded_(limits.max_decompressed_bytes),
        depth_cap_(std::min(limits.max_depth, velmox_core::nesting::kCheckedDepth)),
        budget_(budget),
        all_texts_(texts == Texts::All),
        storage_(storage) {
    scanner_.lead_texts(true);
  }

  Result<native::CityGmlDocument> run() {
    while (true) {
      if (!scanner_.advance()) [[unlikely]] return std::unexpected(scanner_.error());
      const Event& e = scanner_.event();
      if (e.kind == EventKind::End) break;
      if (!e.lead.empty()) {
        // The text before the tag, as the event it would be on its own.
        VELMOX_TRY(count_text(e.lead.size()));
        VELMOX_TRY(push_input_text(e.lead, e.lead_offset));
        if (decoded_ > max_decoded_) return std::unexpected(Error::limit("XML decoded bytes"));
      }
      VELMOX_TRY(handle(e));
      if (decoded_ > max_decoded_) return std::unexpected(Error::limit("XML decoded bytes"));
    }
    if (!open_.empty()) return std::unexpected(Error::invalid(scanner_.end_offset(), "unclosed XML element"));
    if (!root_ || !root_->name.is(native::ns::kCore, "CityModel")) {
      return std::unexpected(Error::unknown_format());
    }
    if (differs_) return std::unexpected(Error::invalid(0, "XML namespace declarations disagree with model names"));
    return native::CityGmlDocument(std::move(*root_));
  }

  // Compares every element read with the element of `written` at the same
  // place as it closes, then drops it: the tree is not kept. `same` is the
  // comparison of one element's name, attributes and text.
  void check_against(const Element& written, bool (*same)(const Element&, const Element&)) {
    written_ = &written;
    same_ = same;
  }

 private:
  struct SharedName;

  // Every event but an end tag is counted; texts, CDATA, comments and
  // references are bounded by their bytes before that.
  [[gnu::always_inline]] Status count_event() {
    if (events_ == max_objects_) [[unlikely]] return std::unexpected(Error::limit("XML nodes"));
    ++events_;
    return {};
  }
  [[gnu::always_inline]] Status count_text(std::uint64_t raw_length) {
    if (raw_length > max_string_ || velmox_core::sat::add(decoded_, raw_length) > max_decoded_) [[unlikely]] {
      return std::unexpected(Error::limit("XML text bytes"));
    }
    return count_event();
  }

  // One event: its limits, then what it adds to the tree. A run of text,
  // CDATA and references ends at any other event.
  [[gnu::always_inline]] Status handle(const Event& e) {
    switch (e.kind) {
      case EventKind::StartTag:
      case EventKind::EmptyTag:
        VELMOX_TRY(count_event());
        if (text_open_) close_text();
        return start_tag(e);
      case EventKind::EndTag: {
        if (text_open_) close_text();
        if (open_.empty()) return std::unexpected(Error::invalid(e.offset, "unexpected XML end"));
        // The element is finished where it stands and moved once, to its
        // parent's children or to the root.
        Open& open = open_.back();
        Element& done = open.element;
        kept_ = open_.size() == 1 || open_[open_.size() - 2].kept;
        // The children collected for this element move into a list of
        // exactly their size (charged as they were collected); the
        // collecting list keeps its capacity.
        const std::size_t first = open.first;
        const std::size_t counted_first = open.counted_first;
        if (counted_size_ > counted_first) VELMOX_TRY(budget_.charge(kListHeadBytes));
        if (pending_.size() > first) {
          // A lone child element keeps a list of its own when asked: a
          // chain of single elements would otherwise pad each list.
          const bool lone_element = pending_.size() - first == 1 && storage_ != nullptr &&
                                    storage_->single_on_heap &&
                                    native::holds_alternative<Element>(pending_[first].v);
          if (lone_element) {
            done.children.reserve(1);
          } else {
            reserve_list(done.children, pending_.size() - first);
          }
          for (std::size_t i = first; i < pending_.size(); ++i) done.children.emplace_back(std::move(pending_[i]));
          pending_.forget_from(first);
        }
        counted_size_ = counted_first;
        last_text_ = open.has_last_text ? std::optional<std::size_t>(open.last_text) : std::nullopt;
        const Status attached = attach(std::move(done), open_.size() > 1);
        open_.pop_back();
        return attached;
      }
      case EventKind::Text:
      case EventKind::CData:
        VELMOX_TRY(count_text(e.raw_length));
        if (e.without_cr || e.text.find('\r') == std::string_view::npos) {
          return push_input_text(e.text, e.offset);
        }
        scratch_.clear();
        append_normalized_lines(scratch_, e.text);
        return push_text(scratch_, e.offset, false, false);
      case EventKind::Reference: {
        VELMOX_TRY(count_text(e.raw_length));
        std::string message;
        const auto c = resolve_reference(e.text, message);
        if (!c) return std::unexpected(Error::invalid(e.offset, message));
        scratch_.clear();
        velmox_core::utf8::append(scratch_, *c);
        return push_text(scratch_, e.offset, true, false);
      }
      case EventKind::Comment:
        VELMOX_TRY(count_text(e.raw_length));
        if (text_open_) close_text();
        decoded_ = velmox_core::sat::add(decoded_, e.text.size());
        if (!open_.empty()) {
          VELMOX_TRY(budget_.charge(kNodeBytes + e.text.size()));
          VELMOX_TRY(make_room());
          // Comments are kept only where texts are: an element whose texts
          // go keeps none either, and one is counted and charged as if kept.
          // A comment is held as a text is, as written in the input.
          if (kept_) pending_.emplace<native::Comment>(native::Comment{hold(e.text, true)});
          ++counted_size_;
          last_text_.reset();
        }
        return {};
      case EventKind::Declaration:
        VELMOX_TRY(count_event());
        if (text_open_) close_text();
        return declaration(e);
      case EventKind::ProcessingInstruction:
        VELMOX_TRY(count_event());
        return std::unexpected(Error::unsupported("XML processing instructions"));
      case EventKind::Doctype:
        VELMOX_TRY(count_event());
        return std::unexpected(Error::invalid(e.offset, "DTD declarations are forbidden"));
      case EventKind::End: return {};
    }
    return {};
  }

  // The URI of a resolved prefix, shared with every earlier name of the
  // same URI; a URI text not seen before is charged once when taken.
  Result<native::Uri> namespace_of(Resolution r, std::uint64_t offset) {
    uri_kept_ = true;
    switch (r.kind) {
      case Resolution::Kind::None: return native::Uri();
      case Resolution::Kind::Bound: return intern(r.uri);
      case Resolution::Kind::Unbound: break;
    }
    return std::unexpected(Error::invalid(offset, "undeclared XML namespace prefix"));
  }

  Result<native::Uri> intern(std::string_view text) {
    for (const native::Uri& seen : uris_) {
      if (seen == text) return seen;
    }
    native::Uri uri(text);
    if (uri.owns_text()) VELMOX_TRY(budget_.charge(text.size()));
    // A document declares a handful of URIs; past that they are not shared,
    // so a search here never grows with a crafted file.
    if (uris_.size() < kSharedUris) {
      uris_.push_back(uri);
    } else {
      uri_kept_ = !uri.owns_text();
    }
    return uri;
  }

  // The name record of (`qualified`, `uri`), shared with every earlier name
  // of the document that has both; a new record is charged when taken.
  Result<native::Name> name_of(std::string_view qualified, native::Uri uri) {
    const auto found = names_.find(qualified);
    if (found != names_.end()) {
      if (found->second.name.namespace_uri() == uri) return found->second.name;
      return second_name_of(found->second, qualified, std::move(uri));
    }
    VELMOX_TRY(budget_.charge(kNameBytes + qualified.size()));
    // A shared record is pinned in the storage when it asks: the tree's
    // elements then copy and drop it without counting.
    const bool shared = names_.size() < kSharedNames;
    native::Name name = shared ? pinned_or_not(qualified, std::move(uri)) : native::Name(qualified, std::move(uri));
    if (shared) names_.emplace(name.qualified(), SharedName{name});
    return name;
  }

  // The name record of `qualified` under `uri`, a URI other than that of
  // its shared name `first`. An unprefixed name may be an element's in the
  // default namespace and an attribute's in none (a generic attribute's
  // `name` beside `<name>` elements): a few names have a shared record
  // under a second URI too.
  [[gnu::noinline]] Result<native::Name> second_name_of(const SharedName& first, std::string_view qualified,
                                                        native::Uri uri) {
    bool second = false;  // whether `first` has its record under a second URI
    for (const auto& [of, name] : second_names_) {
      if (of != &first) continue;
      if (name.namespace_uri() == uri) return name;
      second = true;
      break;
    }
    VELMOX_TRY(budget_.charge(kNameBytes + qualified.size()));
    const bool shared = !second && second_names_.size() < kSecondNames;
    native::Name name = shared ? pinned_or_not(qualified, std::move(uri)) : native::Name(qualified, std::move(uri));
    if (shared) second_names_.emplace_back(&first, name);
    return name;
  }

  // A record to be shared: pinned in the storage when it asks, so that the
  // tree's elements copy and drop it without counting.
  native::Name pinned_or_not(std::string_view qualified, native::Uri uri) {
    if (storage_ != nullptr && storage_->pin_names) return native::Name::pinned(qualified, std::move(uri), storage_->names);
    return native::Name(qualified, std::move(uri));
  }

  // The shared name that `qualified` resolved to, as an element or an
  // attribute name (`kind`), when no binding has changed since: resolving
  // it again would give the same record and charge nothing.
  const native::Name* known_name(std::string_view qualified, std::uint8_t kind) {
    return known_name(shared_of(qualified), kind);
  }
  const native::Name* known_name(const SharedName* found, std::uint8_t kind) {
    if (found == nullptr) return nullptr;
    const SharedName& shared = *found;
    if (shared.version != scanner_.bindings_version() || (shared.kinds & kind) == 0) return nullptr;
    return &shared.name;
  }

  // Records that `name`, just resolved in full, is what `known_name` may
  // answer until the bindings change: when it is the shared record and its
  // URI is one that resolving again finds without a charge.
  void remember(std::uint8_t kind, const native::Name& name) {
    if (!uri_kept_) return;
    SharedName* found = shared_of(name.qualified());
    if (found == nullptr || !found->name.same_record(name)) return;
    SharedName& shared = *found;
    if (shared.version != scanner_.bindings_version()) {
      shared.version = scanner_.bindings_version();
      shared.kinds = 0;
    }
    shared.kinds |= kind;
  }

  Status start_tag(const Event& e) {
    if (open_.size() >= depth_cap_) return std::unexpected(Error::limit("XML depth"));
    if (e.text.size() > max_string_) return std::unexpected(Error::limit("XML name bytes"));
    // A start tag's element is made where it stays open; on an error the
    // reading stops, so a half-made one is never read.
    std::optional<Element> empty;
    Element& element = e.kind == EventKind::StartTag ? open_.emplace_back().element : empty.emplace();
    // The shared name of a tag name that the scanner knows is found by the
    // mark it keeps with it, without a lookup.
    const std::uint32_t mark = scanner_.tag_mark();
    SharedName* const shared = mark != 0 ? marked_[mark - 1] : shared_of(e.text);
    if (const native::Name* known = known_name(shared, kElementName)) {
      decoded_ = velmox_core::sat::add(decoded_, velmox_core::sat::add(e.text.size(), known->namespace_uri().size()));
      VELMOX_TRY(budget_.charge(kNodeBytes));
      element.name = *known;
    } else {
      auto uri = namespace_of(scanner_.resolve(prefix_of(e.text), true), e.offset);
      if (!uri) return std::unexpected(std::move(uri).error());
      decoded_ = velmox_core::sat::add(decoded_, velmox_core::sat::add(e.text.size(), uri->size()));
      VELMOX_TRY(budget_.charge(kNodeBytes));
      auto name = name_of(e.text, std::move(*uri));
      if (!name) return std::unexpected(std::move(name).error());
      element.name = std::move(*name);
      remember(kElementName, element.name);
    }
    if (mark == 0) mark_tag(shared != nullptr ? shared : shared_of(e.text));
    element.offset = e.offset;
    const auto raw = scanner_.attributes();
    if (!raw.empty()) {
      VELMOX_TRY(budget_.charge(kListHeadBytes));
      reserve_list(element.attributes, std::min(raw.size(), kMaxAttributes));
    }
    for (const RawAttribute& a : raw) {
      if (element.attributes.size() == kMaxAttributes) {
        return std::unexpected(Error::limit("XML attributes per element"));
      }
      if (a.value.size() > max_string_ || a.qualified.size() > max_string_) {
        return std::unexpected(Error::limit("XML attribute bytes"));
      }
      native::XmlAttribute attribute;
      if (const native::Name* known = known_name(a.qualified, kAttributeName)) {
        attribute.name = *known;
      } else {
        native::Uri attribute_uri;
        if (a.qualified == "xmlns" || a.qualified.starts_with("xmlns:")) {
          attribute_uri = xmlns_;
          uri_kept_ = true;
        } else {
          auto ns = namespace_of(scanner_.resolve(prefix_of(a.qualified), false), e.offset);
          if (!ns) return std::unexpected(std::move(ns).error());
          attribute_uri = std::move(*ns);
        }
        auto attribute_name = name_of(a.qualified, std::move(attribute_uri));
        if (!attribute_name) return std::unexpected(std::move(attribute_name).error());
        attribute.name = std::move(*attribute_name);
        remember(kAttributeName, attribute.name);
      }
      const std::string_view local = attribute.name.local();
      for (const native::XmlAttribute& other : element.attributes) {
        if (other.name.namespace_uri() == attribute.name.namespace_uri() && other.name.local() == local) {
          return std::unexpected(Error::invalid(e.offset, "duplicate expanded XML attribute"));
        }
      }
      // The value as written bounds the value normalised.
      VELMOX_TRY(budget_.charge(kAttributeBytes + a.value.size()));
      // Most values are kept as written, without a copy.
      std::string_view value = a.value;
      if (a.may_change && normalization_changes(a.value)) {
        std::string message;
        if (!normalize_attribute(a.value, value_, message)) {
          return std::unexpected(Error::invalid(e.offset, message));
        }
        if (a.value.find('&') != std::string_view::npos) VELMOX_TRY(check_chars(value_, e.offset));
        value = value_;
      }
      attribute.value = hold_value(value, a.value);
      decoded_ = velmox_core::sat::add(decoded_, a.qualified.size());
      decoded_ = velmox_core::sat::add(decoded_, attribute.name.namespace_uri().size());
      decoded_ = velmox_core::sat::add(decoded_, value.size());
      budget_.release(a.value.size() - value.size());
      element.attributes.push_back(std::move(attribute));
    }
    if (const auto& error = scanner_.attribute_error()) {
      if (element.attributes.size() == kMaxAttributes) {
        return std::unexpected(Error::limit("XML attributes per element"));
      }
      return std::unexpected(Error::invalid(e.offset, *error));
    }
    if (written_ != nullptr) expected_.push_back({next_written(), 0});
    if (e.kind == EventKind::EmptyTag) return attach(std::move(element), !open_.empty());
    kept_ = all_texts_ || imported_text(element.name, shared);
    Open& open = open_.back();
    open.kept = kept_;
    open.first = pending_.size();
    open.counted_first = counted_size_;
    open.has_last_text = last_text_.has_value();
    open.last_text = last_text_.value_or(0);
    last_text_.reset();
    return {};
  }

  // As below, kept with `shared` when `name` is its record.
  static bool imported_text(const native::Name& name, SharedName* shared) {
    if (shared == nullptr || !shared->name.same_record(name)) return imported_text(name);
    if (shared->imported == kNotKnown) shared->imported = imported_text(name) ? 1 : 0;
    return shared->imported != 0;
  }

  // The elements whose text the import and its validation read: positions,
  // names and generic attribute values.
  static bool imported_text(const native::Name& name) {
    if (name.namespace_uri() == native::ns::kGml) {
      const std::string_view local = name.local();
      return local == "pos" || local == "posList" || local == "name";
    }
    return name.is(native::ns::kGenerics, "value");
  }

  // `has_parent`: an element is open around `element`. Most elements go to
  // a parent with no tree to compare against: that is done in place.
  [[gnu::always_inline]] Status attach(Element&& element, bool has_parent) {
    if (has_parent && written_ == nullptr) {
      VELMOX_TRY(make_room());
      pending_.emplace<Element>(std::move(element));
      ++counted_size_;
      last_text_.reset();
      return {};
    }
    return attach_other(std::move(element), has_parent);
  }
  [[gnu::noinline]] Status attach_other(Element&& element, bool has_parent) {
    if (written_ != nullptr) {
      compare(element);
      if (has_parent) return {};
    }
    if (has_parent) {
      VELMOX_TRY(make_room());
      pending_.emplace<Element>(std::move(element));
      ++counted_size_;
      last_text_.reset();
      return {};
    }
    if (root_) return std::unexpected(Error::invalid(element.offset, "multiple XML roots"));
    root_ = std::move(element);
    return {};
  }

  // A text that lies unaltered in the input (no reference, no carriage
  // return). Most are the first text of their run inside an element: that
  // is done in place, the rest by `push_text`, which does the same.
  [[gnu::always_inline]] Status push_input_text(std::string_view text, std::uint64_t offset) {
    if (last_text_ || open_.empty() || text.size() > max_string_) [[unlikely]] {
      return push_text(text, offset, false, true);
    }
    decoded_ = velmox_core::sat::add(decoded_, text.size());
    VELMOX_TRY(budget_.charge(kNodeBytes + text.size()));
    VELMOX_TRY(make_room());
    ++counted_size_;
    last_text_ = text.size();
    if (kept_) {
      text_open_ = true;
      text_joined_ = false;
      text_piece_ = text;
    }
    return {};
  }

  // `from_reference`: only a character reference can bring a forbidden
  // character here; text and CDATA were checked with the whole input.
  // `in_input`: `text` lies in the input, which outlives the reading.
  Status push_text(std::string_view text, std::uint64_t offset, bool from_reference, bool in_input) {
    if (from_reference) VELMOX_TRY(check_chars(text, offset));
    if (text.size() > max_string_) return std::unexpected(Error::limit("XML text bytes"));
    decoded_ = velmox_core::sat::add(decoded_, text.size());
    if (open_.empty()) {
      if (chars::only_white_space(text)) return {};
      return std::unexpected(Error::invalid(offset, "text outside XML root"));
    }
    // A text that is not kept is charged and counted as if it were, so
    // that every limit and the budget end as they would with it.
    const bool kept = kept_;
    if (last_text_) {
      if (*last_text_ + text.size() > max_string_) return std::unexpected(Error::limit("XML text bytes"));
      VELMOX_TRY(budget_.charge(text.size()));
      if (kept) {
        if (!text_joined_) text_.assign(text_piece_);
        text_joined_ = true;
        text_.append(text);
      }
      *last_text_ += text.size();
      return {};
    }
    VELMOX_TRY(budget_.charge(kNodeBytes + text.size()));
    VELMOX_TRY(make_room());
    ++counted_size_;
    last_text_ = text.size();
    if (!kept) return {};
    // The node is made with its text when the run of text, CDATA and
    // references ends (`close_text`): a text from the input is not copied
    // before then.
    text_open_ = true;
    text_joined_ = !in_input;
    if (in_input) {
      text_piece_ = text;
    } else {
      text_.assign(text);
    }
    return {};
  }

  // Collects the text node of the run of text that ends here. Most are one
  // short piece of the input, held in place: made here, without a call.
  [[gnu::always_inline]] void close_text() {
    if (!text_joined_ && text_piece_.size() < native::CharStorage::kInPlace) {
      text_open_ = false;
      pending_.emplace<native::Text>(native::Text{native::Chars(text_piece_)});
      return;
    }
    close_other_text();
  }
  [[gnu::noinline]] void close_other_text() {
    text_open_ = false;
    const std::string_view text = text_joined_ ? std::string_view(text_) : text_piece_;
    pending_.emplace<native::Text>(native::Text{hold(text, !text_joined_)});
  }

  // `text` in the storage when there is one. The white space between tags
  // repeats through a document: such a text, when short, is held once and
  // shared. A text that lies unaltered in the input (`in_input`) is held
  // where it lies when the storage says the input outlives the tree.
  native::Chars hold(std::string_view text, bool in_input) {
    if (text.size() < native::CharStorage::kInPlace) return native::Chars(text);
    if (in_input && storage_ != nullptr && storage_->texts_in_input) {
      return native::Chars::held(text.data(), text.size());
    }
    if (storage_ == nullptr || !storage_->hold_texts) {
      return native::Chars(text);
    }
    native::CharStorage& room = storage_->chars;
    const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    if (text.size() <= kSharedSpaceBytes && std::all_of(text.begin(), text.end(), space)) {
      SharedSpace& slot = shared_spaces_[(text.size() * 7 + static_cast<unsigned char>(text.back())) % kSharedSpaces];
      if (slot.size == text.size() && std::string_view(slot.at, slot.size) == text) {
        return native::Chars::held(slot.at, slot.size);
      }
      native::Chars made = room.hold(text);
      slot = {made.data(), made.size()};
      return made;
    }
    return room.hold(text);
  }

  // An attribute value in the storage when there is one (texts or not: a
  // value lives as long as the tree), on the heap otherwise; where it lies
  // unaltered in the input (`written`, as written there) when the storage
  // says the input outlives the tree.
  native::Chars hold_value(std::string_view value, std::string_view written) {
    if (value.size() < native::CharStorage::kInPlace) return native::Chars(value);
    if (storage_ != nullptr && storage_->texts_in_input && value == written) {
      return native::Chars::held(written.data(), written.size());
    }
    if (storage_ == nullptr) return native::Chars(value);
    return storage_->chars.hold(value);
  }

  // The written element that the element being opened must match: the
  // next child element of the written parent (null when there is none).
  const Element* next_written() {
    if (expected_.empty()) return root_ ? nullptr : written_;
    Expected& parent = expected_.back();
    if (parent.element == nullptr) return nullptr;
    const auto& children = parent.element->children;
    while (parent.next < children.size()) {
      if (const auto* child = native::get_if<Element>(&children[parent.next++].v)) return child;
    }
    return nullptr;
  }

  void compare(const Element& element) {
    const Expected want = expected_.back();
    expected_.pop_back();
    if (want.element == nullptr || !same_(*want.element, element)) {
      differs_ = true;
      return;
    }
    const auto& children = want.element->children;
    for (std::size_t i = want.next; i < children.size(); ++i) {
      if (native::holds_alternative<Element>(children[i].v)) differs_ = true;
    }
  }

  // Room for `n` elements in `list`, in the storage when there is one.
  template <class T>
  void reserve_list(velmox_core::model::ThinList<T>& list, std::size_t n) {
    if (storage_ == nullptr) return list.reserve(n);
    velmox_core::model::ListStorage<T>* room = nullptr;
    if constexpr (std::is_same_v<T, native::Node>) {
      room = &storage_->children;
    } else {
      room = &storage_->attributes;
    }
    list.reserve_in(*room, n);
  }

  // Room for one more collected child; a larger list is charged before it
  // is taken.
  [[gnu::always_inline]] Status make_room() {
    if (counted_size_ < counted_capacity_) return {};
    return grow_room();
  }
  [[gnu::noinline]] Status grow_room() {
    const std::size_t more = std::max<std::size_t>(counted_capacity_, 64);
    VELMOX_TRY(budget_.charge(more * kNodeBytes));
    counted_capacity_ += more;
    pending_.reserve(counted_capacity_);
    return {};
  }

  Status declaration(const Event& e) {
    if (declared_ || root_ || !open_.empty() || e.offset > 3) {
      return std::unexpected(Error::invalid(e.offset, "misplaced XML declaration"));
    }
    std::vector<PseudoAttribute> pairs;
    if (!pseudo_attributes(e.text, pairs)) return std::unexpected(Error::invalid(e.offset, "malformed XML declaration"));
    if (pairs.empty() || pairs[0].name != "version" || !version_number(pairs[0].value)) {
      return std::unexpected(Error::invalid(e.offset, "XML declaration without a valid version"));
    }
    if (pairs[0].value != "1.0") return std::unexpected(Error::unsupported("XML version must be 1.0"));
    std::size_t k = 1;
    if (k < pairs.size() && pairs[k].name == "encoding") {
      if (!encoding_name(pairs[k].value)) {
        return std::unexpected(Error::invalid(e.offset, "malformed encoding in XML declaration"));
      }
      if (!velmox_core::ascii::equals_nocase(pairs[k].value, "UTF-8")) {
        return std::unexpected(Error::unsupported("CityGML XML encoding must be UTF-8"));
      }
      ++k;
    }
    if (k < pairs.size() && pairs[k].name == "standalone") ++k;
    if (k != pairs.size()) return std::unexpected(Error::invalid(e.offset, "malformed XML declaration"));
    declared_ = true;
    return {};
  }

  Scanner scanner_;
  std::uint64_t max_objects_;
  std::uint64_t max_string_;
  std::uint64_t max_decoded_;
  std::uint32_t depth_cap_;
  // What the tree holds: nodes, attributes, strings and the collecting list.
  velmox_core::ModelBudget budget_;

  // The children of every open element, collected one after the other.
  PendingNodes pending_;
  // Texts::Imported: which open elements keep their texts. The children as
  // counted, texts not kept included: how many are collected, where those
  // of each open element start, the capacity charged, and the size of the
  // last one when it is a text (which a further text joins).
  const bool all_texts_;
  native::TreeStorage* storage_;
  bool kept_ = true;  // whether the innermost open element keeps its texts
  std::size_t counted_size_ = 0;
  // An open element, where its children start in `pending_` and as
  // counted, and whether it keeps its texts (set once its start tag is read).
  struct Open {
    Element element;
    std::size_t first = 0;
    std::size_t counted_first = 0;
    std::size_t last_text = 0;  // the parent's, restored at the end tag
    bool has_last_text = false;
    bool kept = true;
  };
  // A power of two: the depth is the stack's size, taken often.
  static_assert(sizeof(Open) == 64);
  std::vector<Open> open_;
  std::size_t counted_capacity_ = 0;
  std::optional<std::size_t> last_text_;
  std::optional<Element> root_;
  // Checking against a written tree: the written element of each open
  // element and the index of the next child to look at in it.
  struct Expected {
    const Element* element;
    std::size_t next;
  };
  const Element* written_ = nullptr;
  bool (*same_)(const Element&, const Element&) = nullptr;
  std::vector<Expected> expected_;
  bool differs_ = false;
  bool declared_ = false;
  std::vector<native::Uri> uris_;
  // A shared name, and the bindings version at which it was last what its
  // qualified name resolves to as an element and/or attribute name.
  static constexpr std::uint8_t kElementName = 1;
  static constexpr std::uint8_t kAttributeName = 2;
  static constexpr std::uint8_t kNotKnown = 2;
  struct SharedName {
    native::Name name;
    std::uint64_t version = ~std::uint64_t{0};
    std::uint8_t kinds = 0;
    std::uint32_t mark = 0;  // its tag mark in the scanner, 0 before it has one
    std::uint8_t imported = kNotKnown;  // imported_text() of the name, once asked
  };
  std::unordered_map<std::string_view, SharedName> names_;
  // The shared names by their tag marks less one.
  std::vector<SharedName*> marked_;

  // Keeps the mark of `shared` (if any) with the last tag name.
  void mark_tag(SharedName* shared) {
    if (shared == nullptr) return;
    if (shared->mark == 0) {
      marked_.push_back(shared);
      shared->mark = static_cast<std::uint32_t>(marked_.size());
    }
    scanner_.set_tag_mark(shared->mark);
  }
  // Entries of `names_` (never removed, so never moved) by `front_slot`.
  struct RecentName {
    std::string_view key;
    SharedName* shared = nullptr;
  };
  static constexpr std::size_t kRecentNames = 256;
  std::array<RecentName, kRecentNames> recent_names_{};

  // The shared name of `qualified`, if any. A few dozen names make most
  // documents; the last one seen in each of a few slots is found by one
  // comparison, without hashing, and the table answers the others.
  SharedName* shared_of(std::string_view qualified) {
    const std::size_t slot = qualified.empty() ? 0 : front_slot(qualified);
    RecentName& recent = recent_names_[slot];
    if (recent.shared != nullptr && recent.key.size() == qualified.size() &&
        chars::same_bytes(recent.key.data(), qualified.data(), qualified.size())) {
      return recent.shared;
    }
    const auto found = names_.find(qualified);
    if (found == names_.end()) return nullptr;
    recent = {found->first, &found->second};
    return &found->second;
  }

  // Mixes the first and last bytes (up to eight of each) and the size:
  // names of one document mostly differ there, so few share a slot.
  static std::size_t front_slot(std::string_view q) noexcept {
    const std::size_t n = q.size();
    const char* p = q.data();
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x;
      std::uint32_t y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else {
      a = static_cast<unsigned char>(p[0]) | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8;
      b = static_cast<unsigned char>(p[n - 1]);
    }
    const std::uint64_t h = (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL) ^ n;
    return static_cast<std::size_t>((h * 0xFF51AFD7ED558CCDULL) >> 56) % kRecentNames;
  }

  bool uri_kept_ = true;  // the last URI resolved is found again without a charge
  const native::Uri xmlns_{native::ns::kXmlns};
  std::uint64_t events_ = 0;
  std::uint64_t decoded_ = 0;
  std::string scratch_;
  std::string value_;  // the attribute value being normalised
  // The run of text that the last collected node is to hold, while it is
  // open: its one piece in the input, or its pieces joined.
  bool text_open_ = false;
  bool text_joined_ = false;
  std::string_view text_piece_;
  std::string text_;
  // Short white-space texts held in the storage, by size and last byte.
  static constexpr std::size_t kSharedSpaceBytes = 64;
  static constexpr std::size_t kSharedSpaces = 128;
  struct SharedSpace {
    const char* at = nullptr;
    std::size_t size = 0;
  };
  std::array<SharedSpace, kSharedSpaces> shared_spaces_{};
  // The records of shared names met under a second URI, by the shared name
  // (entries of `names_` never move); a short list, searched in full.
  static constexpr std::size_t kSecondNames = 16;
  std::vector<std::pair<const SharedName*, native::Name>> second_names_;
};

}  // namespace

Status check_chars(std::string_view text, std::uint64_t offset) {
  if (chars::all_xml_chars(text)) return {};
  return std::unexpected(Error::invalid(offset, "forbidden XML 1.0 character"));
}

namespace {

// The error of an input that holds a byte or character outside the XML
// Char set: malformed UTF-8 first, then a forbidden character.
Error character_error(std::string_view input) {
  if (!velmox_core::utf8::valid(input)) return Error::invalid(0, "XML must be UTF-8");
  return Error::invalid(0, "forbidden XML 1.0 character");
}

}  // namespace

Result<native::CityGmlDocument> parse(std::span<const std::uint8_t> bytes, const velmox_core::ReadOptions& options,
                                      Texts texts, native::TreeStorage* storage) {
  VELMOX_TRY(velmox_core::check_input_size(bytes.size(), options.limits.max_input_bytes, "XML input bytes"));
  const std::string_view whole(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A character error wins over anything the reader finds.
  if (!chars::all_xml_chars(whole)) return std::unexpected(character_error(whole));
  std::string_view input = whole;
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  Reader reader(input, options.limits, velmox_core::ModelBudget(bytes.size(), kTreeTimes), texts, storage);
  return reader.run();
}

Status check_written(std::span<const std::uint8_t> bytes, const native::Element& root, std::uint32_t depth_cap,
                     bool (*same)(const native::Element&, const native::Element&)) {
  // Escapes make the written text longer than the text it stands for and
  // split it into more events, so only the depth cap of the limits on input
  // applies. What is held is bounded by the output: the open elements and
  // their text.
  velmox_core::Limits limits;
  limits.max_input_bytes = bytes.size();
  limits.max_decompressed_bytes = std::numeric_limits<std::uint64_t>::max();
  limits.max_objects = std::numeric_limits<std::uint64_t>::max();
  limits.max_depth = depth_cap;
  limits.max_string_bytes = std::numeric_limits<std::uint32_t>::max();
  // Every string of the tree passed the structural walk's character test
  // and the writer adds only ASCII markup, so the characters are not looked
  // at again.
  VELMOX_TRY(velmox_core::check_input_size(bytes.size(), limits.max_input_bytes, "XML input bytes"));
  const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Reader reader(input, limits, velmox_core::ModelBudget(std::numeric_limits<std::uint64_t>::max(), 1));
  reader.check_against(root, same);
  auto tree = reader.run();
  if (!tree) return std::unexpected(std::move(tree).error());
  return {};
}

}  // namespace velmox_gml::xml
