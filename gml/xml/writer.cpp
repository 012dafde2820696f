// The XML text of a native tree: escaping, tags, the exact size of the
// output, and the writing itself, into a growing buffer or into room of
// that exact size.
#include "gml/xml/writer.h"

#include <emmintrin.h>

#include <array>
#include <bit>

namespace velmox_gml::xml {
namespace {

using native::Comment;
using native::Element;
using native::Node;
using native::Text;
using velmox_core::Error;
using velmox_core::Status;

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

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

Status size_mismatch() {
  return std::unexpected(Error::io(velmox_core::error::IoKind::Other, "XML output size mismatch"));
}

}  // namespace

Status Output::over() const { return over_cap(); }

Status Output::grow_and_write(std::string_view bytes) {
  buf_.resize(used_);
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  used_ = buf_.size();
  return {};
}

Status write_tree(const native::CityGmlDocument& document, Output& out) { return write_to(document, out); }

std::uint64_t output_size(const native::CityGmlDocument& document) {
  return kDeclaration.size() + subtree_size(document.root);
}

Status write_exact(const native::CityGmlDocument& document, std::uint8_t* room, std::uint64_t size) {
  Fixed out(room, static_cast<std::size_t>(size));
  VELMOX_TRY(write_to(document, out));
  if (out.bytes().size() != size) return size_mismatch();
  return {};
}

}  // namespace velmox_gml::xml
