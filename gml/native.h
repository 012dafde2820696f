// The native CityGML tree: the XML as elements, attributes, text and comments.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velmox_gml::native {

struct Name {
  std::string qualified;  ///< as written: prefix, colon and local part
  std::string namespace_uri;  ///< empty when the name belongs to no namespace
};

struct XmlAttribute {
  Name name;
  std::string value;
};

struct Node;

struct Element {
  Name name;
  std::vector<XmlAttribute> attributes;
  std::vector<Node> children;
  std::uint64_t offset = 0;  ///< byte position of the start tag; 0 when built in memory
};

struct Text {
  std::string text;
};
struct Comment {
  std::string text;
};

struct Node {
  std::variant<Element, Text, Comment> v;
};

struct CityGmlDocument {
  Element root;

  /// Appends the compact JSON form of the tree to `out` (UTF-8); cannot fail.
  void serialize(std::string& out) const;
};

}  // namespace velmox_gml::native
