// The native tree's operations: names, lookups, building, and copying and
// destroying without recursion.
#include "gml/native.h"

#include <utility>

namespace velmox_gml::native {

namespace {

// The URIs the writers and the reader compare, held for the whole process:
// a `Uri` of one of them points here without owning it.
const std::string kKnownUris[] = {std::string(ns::kCore),   std::string(ns::kGml),   std::string(ns::kBuilding),
                                  std::string(ns::kGenerics), std::string(ns::kGroup), std::string(ns::kXlink),
                                  std::string(ns::kXml),    std::string(ns::kXmlns)};

}  // namespace

Uri::Uri(std::string_view text) {
  if (text.empty()) return;
  for (const std::string& known : kKnownUris) {
    if (known == text) {
      text_ = std::shared_ptr<const std::string>(std::shared_ptr<const std::string>(), &known);
      return;
    }
  }
  text_ = std::make_shared<const std::string>(text);
}

std::string_view Name::local() const noexcept {
  const std::string_view q = qualified;
  const auto colon = q.rfind(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

bool Name::is(std::string_view namespace_uri_, std::string_view local_name) const noexcept {
  return namespace_uri == namespace_uri_ && local() == local_name;
}

Element& Element::operator=(Element&&) noexcept = default;

Element::Element(const Element& other) : name(other.name), attributes(other.attributes), offset(other.offset) {
  // Each pair is a source element and its copy whose children are still to
  // be filled; a child element is first copied without its children.
  std::vector<std::pair<const Element*, Element*>> stack{{&other, this}};
  while (!stack.empty()) {
    const auto [src, dst] = stack.back();
    stack.pop_back();
    dst->children.reserve(src->children.size());
    for (const Node& node : src->children) {
      if (const auto* e = std::get_if<Element>(&node.v)) {
        Element shallow;
        shallow.name = e->name;
        shallow.attributes = e->attributes;
        shallow.offset = e->offset;
        dst->children.push_back(Node{std::move(shallow)});
      } else {
        dst->children.push_back(node);
      }
    }
    // `dst->children` is not resized again, so these pointers stay valid.
    for (std::size_t i = 0; i < src->children.size(); ++i) {
      if (const auto* e = std::get_if<Element>(&src->children[i].v)) {
        stack.emplace_back(e, std::get_if<Element>(&dst->children[i].v));
      }
    }
  }
}

Element& Element::operator=(const Element& other) {
  if (this != &other) *this = Element(other);
  return *this;
}

Element::~Element() {
  if (children.empty()) return;
  // Child lists are moved out before their owners die, so every element
  // destroyed here has no children left and the teardown never nests.
  std::vector<std::vector<Node>> stack;
  stack.push_back(std::move(children));
  while (!stack.empty()) {
    std::vector<Node> nodes = std::move(stack.back());
    stack.pop_back();
    for (Node& node : nodes) {
      if (auto* e = std::get_if<Element>(&node.v); e != nullptr && !e->children.empty()) {
        stack.push_back(std::move(e->children));
      }
    }
  }
}

Element Element::create(std::string_view namespace_uri, std::string_view qualified) {
  Element e;
  e.name.qualified = qualified;
  e.name.namespace_uri = namespace_uri;
  return e;
}

Element Element::with_text(std::string_view namespace_uri, std::string_view qualified, std::string_view text) {
  Element e = create(namespace_uri, qualified);
  e.children.push_back(Node{Text{std::string(text)}});
  return e;
}

void Element::push(Element child) { children.push_back(Node{std::move(child)}); }

void Element::set_attribute(std::string_view namespace_uri, std::string_view qualified, std::string_view value) {
  const Name wanted{std::string(qualified), Uri(namespace_uri)};
  for (XmlAttribute& a : attributes) {
    if (a.name.is(namespace_uri, wanted.local())) {
      a.value = value;
      return;
    }
  }
  attributes.push_back(XmlAttribute{wanted, std::string(value)});
}

const std::string* Element::attribute(std::string_view namespace_uri, std::string_view local_name) const noexcept {
  for (const XmlAttribute& a : attributes) {
    if (a.name.is(namespace_uri, local_name)) return &a.value;
  }
  return nullptr;
}

std::string Element::text() const {
  std::string out;
  for (const Node& node : children) {
    if (const auto* t = std::get_if<Text>(&node.v)) out += t->text;
  }
  return out;
}

const Element* Element::ElementRange::find(std::string_view namespace_uri,
                                           std::string_view local_name) const noexcept {
  for (const Element& e : *this) {
    if (e.name.is(namespace_uri, local_name)) return &e;
  }
  return nullptr;
}

std::size_t Element::ElementRange::count() const noexcept {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

}  // namespace velmox_gml::native
