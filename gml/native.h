// The native CityGML tree: the XML as elements, attributes, text and comments.
//
// Every value owns its strings and children; there are no parent links. The
// tree is built by the XML reader (gml/xml/reader.h), by the reader of its
// JSON form and by the export; everything else only reads it. Deep trees are
// copied and destroyed without recursion (gml/native.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model.h"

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

/// A namespace URI, shared by every name that holds it: the URIs above
/// need no allocation, any other text is allocated once per `Uri` made from
/// text and shared by its copies (the XML reader makes one per distinct URI
/// of a document).
///   Uri u(ns::kGml); u == ns::kGml; std::string_view(u).size() == 26
class Uri {
 public:
  Uri() noexcept = default;
  Uri(std::string_view text);
  Uri(const std::string& text) : Uri(std::string_view(text)) {}
  Uri(const char* text) : Uri(std::string_view(text)) {}

  std::string_view view() const noexcept { return text_ ? std::string_view(*text_) : std::string_view{}; }
  operator std::string_view() const noexcept { return view(); }
  bool empty() const noexcept { return !text_ || text_->empty(); }
  std::size_t size() const noexcept { return text_ ? text_->size() : 0; }
  /// Whether the text is held by this URI alone (counted by the reader's budget).
  bool owns_text() const noexcept { return text_.use_count() > 0; }

  friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.text_ == b.text_ || a.view() == b.view(); }
  friend bool operator==(const Uri& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Uri& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Uri& a, const char* b) noexcept { return a.view() == std::string_view(b); }

 private:
  std::shared_ptr<const std::string> text_;
};

struct Name {
  std::string qualified;  ///< as written: prefix, colon and local part
  Uri namespace_uri;  ///< empty when the name belongs to no namespace

  /// The text after the last ':' of `qualified` (all of it without ':').
  ///   Name{"a:b:c", ""}.local() == "c"
  std::string_view local() const noexcept;
  /// Whether the expanded name is (`namespace_uri`, `local_name`).
  bool is(std::string_view namespace_uri_, std::string_view local_name) const noexcept;

  friend bool operator==(const Name&, const Name&) = default;
};

struct XmlAttribute {
  Name name;
  std::string value;

  friend bool operator==(const XmlAttribute&, const XmlAttribute&) = default;
};

struct Node;

struct Element {
  Name name;
  std::vector<XmlAttribute> attributes;
  std::vector<Node> children;
  std::uint64_t offset = 0;  ///< byte position of the start tag; 0 when built in memory

  Element() = default;
  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept;
  /// Copies without recursion, however deep the tree.
  Element(const Element& other);
  Element& operator=(const Element& other);
  /// Tears the subtree down without recursion, however deep it is.
  ~Element();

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
  const std::string* attribute(std::string_view namespace_uri, std::string_view local_name) const noexcept;

  /// The direct Text children joined, without trimming; child elements and
  /// comments are skipped.
  std::string text() const;

  /// The child elements in document order (Text and Comment skipped).
  class ElementRange;
  ElementRange elements() const noexcept;
};

struct Text {
  std::string text;

  friend bool operator==(const Text&, const Text&) = default;
};
struct Comment {
  std::string text;

  friend bool operator==(const Comment&, const Comment&) = default;
};

struct Node {
  std::variant<Element, Text, Comment> v;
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
    const Element& operator*() const noexcept { return *std::get_if<Element>(&at_->v); }
    const Element* operator->() const noexcept { return std::get_if<Element>(&at_->v); }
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
      while (at_ != end_ && !std::holds_alternative<Element>(at_->v)) ++at_;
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

/// The rings of one gml:Polygon, each with its closing position.
struct Polygon {
  std::vector<velmox_core::geom::Point3> exterior;
  std::vector<std::vector<velmox_core::geom::Point3>> interiors;  ///< in document order
  std::optional<std::string> id;  ///< the polygon's gml:id

  friend bool operator==(const Polygon&, const Polygon&) = default;
};

struct CityGmlDocument {
  Element root;

  /// Appends the compact JSON form of the tree to `out` (UTF-8); cannot fail.
  void serialize(std::string& out) const;
};

}  // namespace velmox_gml::native
