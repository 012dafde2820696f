#include "gml/xml/writer.h"

#include <emmintrin.h>

#include <array>
#include <bit>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/memory.h"
#include "core/nesting.h"
#include "core/parallel.h"
#include "gml/geometry.h"
#include "gml/validate.h"
#include "gml/xml/chars.h"
#include "gml/xml/reader.h"

namespace velmox_gml::xml {
namespace {

using native::Comment;
using native::Element;
using native::Node;
using native::Text;
using velmox_core::Error;
using velmox_core::Status;

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// The most attributes an element may have when read.
constexpr std::size_t kAttributesPerElement = 256;

// One step of the writer's stack.
struct Action {
  enum class Kind : std::uint8_t { Open, Write, Close };
  Kind kind;
  const Element* element = nullptr;  // Open, Close
  const Node* node = nullptr;        // Write
};

// Which bytes need a reference: in attribute values the five markup
// characters and the three white-space characters that attribute-value
// normalisation would turn into spaces; in text the five and CR (which
// line-end normalisation would drop). Bit 1: text, bit 2: attribute value.
constexpr std::array<std::uint8_t, 256> kEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {'&', '<', '>', '\'', '"', '\r'}) t[c] = 3;
  t['\t'] = 2;
  t['\n'] = 2;
  return t;
}();

constexpr std::string_view reference_of(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    default: return "&#13;";
  }
}

// The position of the first byte at or after `from` that needs a reference
// (`mask` as in kEscape), or the size of `s`. Sixteen bytes at a time while
// none of them does.
std::size_t next_escape(std::string_view s, std::size_t from, std::uint8_t mask) noexcept {
  std::size_t i = from;
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  while (s.size() - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(is(v, '&'), is(v, '<')), _mm_or_si128(is(v, '>'), is(v, '\'')));
    hit = _mm_or_si128(hit, _mm_or_si128(is(v, '"'), is(v, '\r')));
    if (mask == 2) hit = _mm_or_si128(hit, _mm_or_si128(is(v, '\t'), is(v, '\n')));
    if (const int bits = _mm_movemask_epi8(hit); bits != 0) return i + std::countr_zero(static_cast<unsigned>(bits));
    i += 16;
  }
  while (i < s.size() && (kEscape[static_cast<unsigned char>(s[i])] & mask) == 0) ++i;
  return i;
}

std::uint64_t escaped_size(std::string_view s, bool attribute) {
  const std::uint8_t mask = attribute ? 2 : 1;
  std::uint64_t n = s.size();
  for (std::size_t i = next_escape(s, 0, mask); i < s.size(); i = next_escape(s, i + 1, mask)) {
    n += reference_of(static_cast<unsigned char>(s[i])).size() - 1;
  }
  return n;
}

// The exact size of what `write_tree` writes for the subtree of `root`
// (without the declaration).
std::uint64_t subtree_size(const Element& root) {
  std::uint64_t n = 0;
  std::vector<const Element*> stack{&root};
  while (!stack.empty()) {
    const Element& e = *stack.back();
    stack.pop_back();
    n += 2 * e.name.qualified().size() + 5;  // "<" name ">" and "</" name ">"
    for (const auto& a : e.attributes) n += a.name.qualified().size() + 4 + escaped_size(a.value, true);
    for (const Node& child : e.children) {
      if (const auto* element = native::get_if<Element>(&child.v)) {
        stack.push_back(element);
      } else if (const auto* t = native::get_if<Text>(&child.v)) {
        n += escaped_size(t->text, false);
      } else {
        n += native::get<Comment>(child.v).text.size() + 7;
      }
    }
  }
  return n;
}

// The size of one child node as written.
std::uint64_t node_size(const Node& node) {
  if (const auto* element = native::get_if<Element>(&node.v)) return subtree_size(*element);
  if (const auto* t = native::get_if<Text>(&node.v)) return escaped_size(t->text, false);
  return native::get<Comment>(node.v).text.size() + 7;
}

// Writes `s` with references in place of the bytes that need them; runs of
// plain bytes are written whole.
template <class Sink>
Status write_escaped(Sink& out, std::string_view s, bool attribute) {
  const std::uint8_t mask = attribute ? 2 : 1;
  std::size_t run = 0;
  for (std::size_t i = next_escape(s, 0, mask); i < s.size(); i = next_escape(s, run, mask)) {
    VELMOX_TRY(out.write_all(s.substr(run, i - run)));
    VELMOX_TRY(out.write_all(reference_of(static_cast<unsigned char>(s[i]))));
    run = i + 1;
  }
  return out.write_all(s.substr(run));
}

template <class Sink>
Status write_start_tag(Sink& out, const Element& e) {
  VELMOX_TRY(out.write_all("<"));
  VELMOX_TRY(out.write_all(e.name.qualified()));
  for (const auto& a : e.attributes) {
    VELMOX_TRY(out.write_all(" "));
    VELMOX_TRY(out.write_all(a.name.qualified()));
    VELMOX_TRY(out.write_all("=\""));
    VELMOX_TRY(write_escaped(out, a.value, true));
    VELMOX_TRY(out.write_all("\""));
  }
  return out.write_all(">");
}

// The text of an element: its direct text children, in order. Most elements
// hold one text node or none, which is compared without a copy.
class ElementText {
 public:
  explicit ElementText(const Element& e) {
    std::size_t count = 0;
    for (const auto& child : e.children) {
      if (const auto* t = native::get_if<Text>(&child.v)) {
        if (t->text.empty()) continue;
        if (++count == 1) {
          view_ = t->text;
        } else {
          if (count == 2) joined_.assign(view_);
          joined_ += t->text;
        }
      }
    }
    if (count > 1) view_ = joined_;
  }
  std::string_view view() const noexcept { return view_; }

 private:
  std::string_view view_;
  std::string joined_;
};

bool same_name(const native::Name& a, const native::Name& b) {
  return a.same_record(b) || (a.qualified() == b.qualified() && a.namespace_uri() == b.namespace_uri());
}

// The shallow part of `same_names`: everything but the child elements'
// own contents.
bool same_shallow(const Element& a, const Element& b) {
  if (!same_name(a.name, b.name) || a.attributes.size() != b.attributes.size()) return false;
  for (std::size_t i = 0; i < a.attributes.size(); ++i) {
    if (!same_name(a.attributes[i].name, b.attributes[i].name) || a.attributes[i].value != b.attributes[i].value) {
      return false;
    }
  }
  return ElementText(a).view() == ElementText(b).view();
}

// One namespace declaration in scope while the tree is walked.
struct Binding {
  std::string_view prefix;  // empty: the default namespace
  std::string_view uri;     // empty: undeclared default
};

using chars::prefix_of;

// The namespace a reader gives `prefix` under `bindings` (empty: none), or
// nothing when the prefix is bound nowhere. Unprefixed attributes never take
// the default namespace.
std::optional<std::string_view> resolve(const std::vector<Binding>& bindings, std::string_view prefix, bool element) {
  if (prefix.empty() && !element) return std::string_view{};
  if (prefix == "xml") return native::ns::kXml;
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
    if (it->prefix == prefix) return it->uri;
  }
  if (prefix.empty()) return std::string_view{};
  return std::nullopt;
}

bool is_declaration(std::string_view qualified) noexcept {
  return qualified == "xmlns" || qualified.starts_with("xmlns:");
}

// Whether a reader accepts this declaration of `prefix` as `uri`.
bool acceptable_declaration(std::string_view prefix, std::string_view uri) noexcept {
  const bool xml_uri = uri == native::ns::kXml;
  if (prefix == "xmlns" || (prefix == "xml") != xml_uri || uri == native::ns::kXmlns) return false;
  return prefix.empty() || !uri.empty();
}

// The attributes of `e` as a reader sees them once the element's own
// declarations are in `bindings`: each in the namespace the tree gives it,
// no two with one expanded name.
bool attributes_read_back(const Element& e, const std::vector<Binding>& bindings) {
  const auto& attributes = e.attributes;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const native::Name& name = attributes[i].name;
    if (is_declaration(name.qualified())) {
      if (name.namespace_uri() != native::ns::kXmlns) return false;
    } else {
      const auto uri = resolve(bindings, prefix_of(name.qualified()), false);
      if (!uri || name.namespace_uri() != *uri) return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (attributes[j].name.namespace_uri() == name.namespace_uri() && attributes[j].name.local() == name.local()) {
        return false;
      }
    }
  }
  return true;
}

// Whether reading back what `write_tree` wrote for `root` (`size` bytes) is
// sure to succeed and give every element's name, namespace, attributes and
// text as the tree holds them, decided from the tree alone: the root is a
// city model within the depth cap, every declaration is one a reader
// accepts, every prefix resolves through the declarations in scope to the
// namespace its name holds, no element has two attributes of one expanded
// name and no comment holds "--". Escaping gives back every value and text.
// Names and attribute counts were checked by the structural walk. When this
// is not sure, the output is read back, which names the first problem.
bool reads_back_same(const Element& root, std::uint32_t depth_cap, std::uint64_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max() || !root.name.is(native::ns::kCore, "CityModel")) {
    return false;
  }
  const std::uint32_t cap = std::min(depth_cap, velmox_core::nesting::kCheckedDepth);
  std::vector<Binding> bindings;
  // An element to enter at `depth`, or (element null) the end of one whose
  // declarations go out of scope, leaving `outer` in scope.
  struct Step {
    const Element* element;
    std::uint32_t depth;
    std::size_t outer;
  };
  std::vector<Step> stack{{&root, 0, 0}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.element == nullptr) {
      bindings.resize(step.outer);
      continue;
    }
    const Element& e = *step.element;
    if (step.depth >= cap || e.attributes.size() > kAttributesPerElement) return false;
    const std::size_t outer = bindings.size();
    for (const auto& a : e.attributes) {
      const std::string_view q = a.name.qualified();
      if (!is_declaration(q)) continue;
      const std::string_view prefix = q.size() == 5 ? std::string_view{} : q.substr(6);
      if (!acceptable_declaration(prefix, a.value)) return false;
      bindings.push_back({prefix, a.value});
    }
    const auto uri = resolve(bindings, prefix_of(e.name.qualified()), true);
    if (!uri || e.name.namespace_uri() != *uri || !attributes_read_back(e, bindings)) return false;
    stack.push_back({nullptr, 0, outer});
    for (const Node& child : e.children) {
      if (const auto* element = native::get_if<Element>(&child.v)) {
        stack.push_back({element, step.depth + 1, 0});
      } else if (const auto* c = native::get_if<Comment>(&child.v)) {
        if (c->text.view().find("--") != std::string_view::npos || c->text.view().ends_with('-')) return false;
      }
    }
  }
  return true;
}

Status over_cap() {
  return std::unexpected(Error::io(velmox_core::error::IoKind::Other, "XML output byte limit"));
}

// The sink over room of the exact output size: every write a plain copy.
class Fixed {
 public:
  Fixed(std::uint8_t* at, std::size_t size) noexcept : begin_(at), at_(at), end_(at + size) {}

  Status write_all(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(end_ - at_)) return over_cap();
    if (!bytes.empty()) std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
    return {};
  }
  std::span<const std::uint8_t> bytes() const noexcept { return {begin_, at_}; }

 private:
  std::uint8_t* begin_;
  std::uint8_t* at_;
  std::uint8_t* end_;
};

// Room in a vector of its own.
class VectorRoom final : public Destination {
 public:
  std::uint8_t* room(std::size_t n) override {
    bytes.resize(n);
    return bytes.data();
  }
  std::vector<std::uint8_t> bytes;
};

// Writes `nodes`, children of `parent` whose start tag is already written,
// each whole; `parent` gives the offset of a refused comment among them.
template <class Sink>
Status write_nodes(std::span<const Node> nodes, const Element& parent, Sink& out) {
  std::vector<Action> stack;
  for (std::size_t i = nodes.size(); i-- > 0;) stack.push_back({Action::Kind::Write, nullptr, &nodes[i]});
  // The element whose children are being written, for the offset of a
  // refused comment.
  std::vector<const Element*> open{&parent};
  while (!stack.empty()) {
    const Action a = stack.back();
    stack.pop_back();
    const Element* element = a.element;
    if (a.kind == Action::Kind::Write) {
      if (const auto* t = native::get_if<Text>(&a.node->v)) {
        VELMOX_TRY(write_escaped(out, t->text, false));
        continue;
      }
      if (const auto* c = native::get_if<Comment>(&a.node->v)) {
        if (!c->text.empty() && c->text.view().back() == '-') {
          return std::unexpected(Error::invalid(open.back()->offset, "XML comment must not end with '-'"));
        }
        VELMOX_TRY(out.write_all("<!--"));
        VELMOX_TRY(out.write_all(c->text));
        VELMOX_TRY(out.write_all("-->"));
        continue;
      }
      element = &native::get<Element>(a.node->v);
    }
    if (a.kind == Action::Kind::Close) {
      open.pop_back();
      VELMOX_TRY(out.write_all("</"));
      VELMOX_TRY(out.write_all(element->name.qualified()));
      VELMOX_TRY(out.write_all(">"));
      continue;
    }
    VELMOX_TRY(write_start_tag(out, *element));
    open.push_back(element);
    stack.push_back({Action::Kind::Close, element, nullptr});
    for (std::size_t i = element->children.size(); i-- > 0;) {
      stack.push_back({Action::Kind::Write, nullptr, &element->children[i]});
    }
  }
  return {};
}

template <class Sink>
Status write_end_tag(Sink& out, const Element& e) {
  VELMOX_TRY(out.write_all("</"));
  VELMOX_TRY(out.write_all(e.name.qualified()));
  return out.write_all(">");
}

template <class Sink>
Status write_to(const native::CityGmlDocument& document, Sink& out) {
  VELMOX_TRY(out.write_all(kDeclaration));
  const Element& root = document.root;
  VELMOX_TRY(write_start_tag(out, root));
  VELMOX_TRY(write_nodes(std::span<const Node>(root.children.begin(), root.children.end()), root, out));
  return write_end_tag(out, root);
}

// Root children sized together on one thread.
constexpr std::size_t kSizedChildren = 256;
// About this many bytes of output are written as one piece: few enough
// pieces that spreading them costs little, enough to share among threads.
constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 20;

// The output of `write_to` in pieces that threads write independently: the
// head (declaration and the root's start tag), runs of whole children of the
// root, the root's end tag. Each run goes to its own place in the room, so
// the bytes are those of one writer; the first error is that of the lowest
// failing run, which is where one writer stops.
class Pieces {
 public:
  explicit Pieces(const Element& root) : root_(root) {}

  // The exact size of the whole output, the child sizes kept for `write`.
  std::uint64_t measure(unsigned threads) {
    const auto& children = root_.children;
    sizes_.assign(children.size(), 0);
    const std::size_t groups = (children.size() + kSizedChildren - 1) / kSizedChildren;
    const auto workers = static_cast<unsigned>(groups < 4 ? 1 : std::min<std::size_t>(groups, threads));
    velmox_core::parallel::for_each_index(groups, workers, [&](unsigned, std::size_t g) {
      const std::size_t end = std::min(children.size(), (g + 1) * kSizedChildren);
      for (std::size_t i = g * kSizedChildren; i < end; ++i) sizes_[i] = node_size(children[i]);
    });
    head_ = kDeclaration.size() + start_tag_size(root_);
    std::uint64_t total = head_;
    for (const std::uint64_t n : sizes_) total += n;
    return total + root_.name.qualified().size() + 3;
  }

  // Writes the whole output into `room` of the size `measure` gave; beside
  // it, `reads_back` is set to reads_back_same of the root.
  Status write(std::uint8_t* room, std::uint64_t size, unsigned threads, std::uint32_t depth_cap,
               bool& reads_back) {
    // Runs of children of about kPieceBytes each: [first child, end child).
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::vector<std::uint64_t> at;  // where each run starts in the room
    std::uint64_t offset = head_;
    for (std::size_t i = 0; i < sizes_.size();) {
      const std::size_t first = i;
      std::uint64_t bytes = 0;
      while (i < sizes_.size() && (bytes == 0 || bytes + sizes_[i] <= kPieceBytes)) bytes += sizes_[i++];
      runs.emplace_back(first, i);
      at.push_back(offset);
      offset += bytes;
    }
    // Filled front to back: huge pages where the system gives them, each
    // piece faulted in by one call of its own thread.
    velmox_core::memory::prefer_huge_pages(room, static_cast<std::size_t>(size));
    std::vector<Status> done(runs.size() + 2);
    const auto piece = [&](unsigned, std::size_t k) {
      if (k == 0) {
        // Taken first, so it runs while the other threads write.
        reads_back = reads_back_same(root_, depth_cap, size);
        Fixed out(room, static_cast<std::size_t>(head_));
        done[0] = write_head(out);
        return;
      }
      if (k == runs.size() + 1) {
        Fixed out(room + offset, static_cast<std::size_t>(size - offset));
        velmox_core::memory::prefault(room + offset, static_cast<std::size_t>(size - offset));
        done[k] = write_end_tag(out, root_);
        if (done[k] && out.bytes().size() != size - offset) done[k] = size_mismatch();
        return;
      }
      const auto [first, end] = runs[k - 1];
      const std::uint64_t bytes = (k < runs.size() ? at[k] : offset) - at[k - 1];
      std::uint8_t* const begin = room + at[k - 1];
      velmox_core::memory::prefault(begin, static_cast<std::size_t>(bytes));
      Fixed out(begin, static_cast<std::size_t>(bytes));
      const std::span<const Node> nodes(root_.children.begin() + first, root_.children.begin() + end);
      done[k] = write_nodes(nodes, root_, out);
      if (done[k] && out.bytes().size() != bytes) done[k] = size_mismatch();
    };
    const unsigned workers =
        runs.empty() ? 1 : std::min(threads, velmox_core::parallel::workers_for(runs.size(), size / runs.size()));
    velmox_core::parallel::for_each_index(done.size(), workers, piece);
    for (Status& s : done) {
      if (!s) return s;
    }
    return {};
  }

 private:
  static Status size_mismatch() {
    return std::unexpected(Error::io(velmox_core::error::IoKind::Other, "XML output size mismatch"));
  }
  static std::uint64_t start_tag_size(const Element& e) {
    std::uint64_t n = e.name.qualified().size() + 2;
    for (const auto& a : e.attributes) n += a.name.qualified().size() + 4 + escaped_size(a.value, true);
    return n;
  }
  template <class Sink>
  Status write_head(Sink& out) const {
    VELMOX_TRY(out.write_all(kDeclaration));
    VELMOX_TRY(write_start_tag(out, root_));
    if (out.bytes().size() != head_) return size_mismatch();
    return {};
  }

  const Element& root_;
  std::vector<std::uint64_t> sizes_;
  std::uint64_t head_ = 0;
};

}  // namespace

Status Output::over() const { return over_cap(); }

Status Output::grow_and_write(std::string_view bytes) {
  buf_.resize(used_);
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  used_ = buf_.size();
  return {};
}

Status write_tree(const native::CityGmlDocument& document, Output& out) { return write_to(document, out); }

bool same_names(const Element& a, const Element& b) {
  std::vector<std::pair<const Element*, const Element*>> stack{{&a, &b}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (!same_shallow(*x, *y)) return false;
    auto ix = x->children.begin();
    auto iy = y->children.begin();
    for (;;) {
      while (ix != x->children.end() && !native::holds_alternative<Element>(ix->v)) ++ix;
      while (iy != y->children.end() && !native::holds_alternative<Element>(iy->v)) ++iy;
      if (ix == x->children.end() || iy == y->children.end()) {
        if (ix != x->children.end() || iy != y->children.end()) return false;
        break;
      }
      stack.emplace_back(&native::get<Element>(ix->v), &native::get<Element>(iy->v));
      ++ix;
      ++iy;
    }
  }
  return true;
}

namespace {

// `serialize_into` after its checks, in two steps: `begin` sizes the output
// and takes its room (on the caller's thread: the room may be taken where
// only it can), `finish` writes it and makes sure that it reads back.
class Writing {
 public:
  Writing(const native::CityGmlDocument& document, const velmox_core::ReadOptions& options) noexcept
      : document_(document), options_(options), pieces_(document.root) {}

  Status begin(Destination& to) {
    size_ = pieces_.measure(threads_);
    if (size_ > options_.limits.max_input_bytes) {
      // Written as far as the cap allows, so that a refused comment before
      // the cap is reported as such.
      Output partial(options_.limits.max_input_bytes);
      VELMOX_TRY(write_to(document_, partial));
      return over_cap();
    }
    room_ = to.room(static_cast<std::size_t>(size_));
    return {};
  }

  Status finish() {
    bool reads_back = false;
    VELMOX_TRY(pieces_.write(room_, size_, threads_, options_.limits.max_depth, reads_back));
    if (!reads_back) {
      const std::span<const std::uint8_t> written(room_, static_cast<std::size_t>(size_));
      VELMOX_TRY(check_written(written, document_.root, options_.limits.max_depth, same_shallow));
    }
    return {};
  }

 private:
  const native::CityGmlDocument& document_;
  const velmox_core::ReadOptions& options_;
  const unsigned threads_ = velmox_core::parallel::usable_threads();
  Pieces pieces_;
  std::uint64_t size_ = 0;
  std::uint8_t* room_ = nullptr;
};

}  // namespace

Status serialize_into(const native::CityGmlDocument& document, const velmox_core::ReadOptions& options,
                      validate::Strings strings, Destination& to) {
  if (strings != validate::Strings::Walked) VELMOX_TRY(validate::elements(document.root, options.limits, strings));
  Writing writing(document, options);
  VELMOX_TRY(writing.begin(to));
  return writing.finish();
}

Status validated_serialize_into(const native::CityGmlDocument& document, const validate::ValidationOptions& options,
                                Destination& to) {
  velmox_core::ReadOptions read;
  read.limits = options.limits;
  // The validation in its two parts, as it takes them in turn: the
  // structural checks, then the geometry checks over the same walk, which
  // are gathered from the tree here so that both run at once. The
  // structural checks stay on this thread, whose heap their large lists
  // come from (as do the tree's and the output's), so that calls in turn
  // reuse that room instead of leaving it spread over other threads' heaps.
  validate::ValidationOptions structural = options;
  structural.geometry = false;
  Status valid;
  std::exception_ptr valid_failure;
  velmox_core::Result<std::vector<geometry::GeometryIssue>> issues;
  std::exception_ptr geometry_failure;
  const auto check_geometry = [&]() noexcept {
    try {
      issues = geometry::inspect_tree(document.root, options);
    } catch (...) {
      geometry_failure = std::current_exception();
    }
  };
  Writing writing(document, read);
  Status written;
  std::exception_ptr write_failure;
  const auto write = [&]() noexcept {
    try {
      written = writing.finish();
    } catch (...) {
      write_failure = std::current_exception();
    }
  };
  // Each on a thread of its own; where none can be started, on this one.
  const auto beside = [](auto& work) {
    try {
      return std::jthread(work);
    } catch (const std::system_error&) {
      work();
      return std::jthread();
    }
  };
  std::jthread shapes = options.geometry ? beside(check_geometry) : std::jthread();
  try {
    written = writing.begin(to);
  } catch (...) {
    write_failure = std::current_exception();
  }
  std::jthread writer = written && !write_failure ? beside(write) : std::jthread();
  try {
    auto report = validate::validate(document, structural);
    if (!report) valid = std::unexpected(std::move(report).error());
  } catch (...) {
    valid_failure = std::current_exception();
  }
  if (writer.joinable()) writer.join();
  if (shapes.joinable()) shapes.join();
  if (valid_failure) std::rethrow_exception(valid_failure);
  VELMOX_TRY(valid);
  if (geometry_failure) std::rethrow_exception(geometry_failure);
  if (!issues) return std::unexpected(std::move(issues).error());
  if (!issues->empty()) return std::unexpected(Error::invalid(issues->front().offset, issues->front().message));
  if (write_failure) std::rethrow_exception(write_failure);
  return written;
}

velmox_core::Result<std::vector<std::uint8_t>> serialize(const native::CityGmlDocument& document,
                                                         const velmox_core::ReadOptions& options,
                                                         validate::Strings strings) {
  VectorRoom room;
  VELMOX_TRY(serialize_into(document, options, strings, room));
  return std::move(room.bytes);
}

}  // namespace velmox_gml::xml
