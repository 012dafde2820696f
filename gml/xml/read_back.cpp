// Whether what the writer wrote reads back as the tree it came from.
#include "gml/xml/read_back.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/nesting.h"
#include "gml/xml/chars.h"
#include "gml/xml/reader.h"

namespace velmox_gml::xml {
namespace {

using native::Comment;
using native::Element;
using native::Node;
using native::Text;
using velmox_core::Status;

// The most attributes an element may have when read.
constexpr std::size_t kAttributesPerElement = 256;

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

}  // namespace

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

Status confirm_read_back(std::span<const std::uint8_t> written, const native::Element& root, std::uint32_t depth_cap) {
  if (reads_back_same(root, depth_cap, written.size())) return {};
  return check_written(written, root, depth_cap, same_shallow);
}

}  // namespace velmox_gml::xml
