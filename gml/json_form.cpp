// The JSON form of the native tree: the writer (an explicit stack over the
// elements) and the reader (the record rules of core/json over text and
// buffered content).
#include "gml/json_form.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/buffered.h"
#include "core/json/messages.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/jsonform/rest.h"
#include "gml/gml.h"
#include "gml/validate.h"

namespace velmox_gml {
namespace {

using native::Comment;
using native::Element;
using native::Name;
using native::Node;
using native::Text;
using native::XmlAttribute;
namespace json = velmox_core::json;
namespace msg = velmox_core::json::msg;
using json::BufferedContent;
using json::BufferedSource;
using json::Field;
using json::JsonReadError;
using json::JsonResult;
using json::JsonStatus;
using json::JsonTextReader;
using json::Presence;
using json::RecordShape;
using json::TextSource;

// ---- writer ----

void write_name(std::string& out, const Name& n) {
  // A name is written as an object holding its qualified form and namespace URI, the shape
  // read_name reads back.
  out += R"({"qualified":)";
  json::write_json_string(out, n.qualified());
  out += R"(,"namespace":)";
  json::write_json_string(out, n.namespace_uri());
  out += '}';
}

// Everything of an element up to and including the "[" of its children.
void write_element_head(std::string& out, const Element& e) {
  out += R"({"name":)";
  write_name(out, e.name);
  // Attributes are written in the element's stored order, each as a name object and a string
  // value.
  out += R"(,"attributes":[)";
  bool first = true;
  for (const auto& a : e.attributes) {
    if (!first) out += ',';
    first = false;
    out += R"({"name":)";
    write_name(out, a.name);
    out += R"(,"value":)";
    json::write_json_string(out, a.value);
    out += '}';
  }
  // The children array is left open: serialize writes the children, and write_element_tail closes
  // the array.
  out += R"(],"children":[)";
}

void write_element_tail(std::string& out, const Element& e) {
  // The offset follows the children, so the tail can be written only once every child is done.
  out += R"(],"offset":)";
  json::write_json_integer(out, e.offset);
  out += '}';
}

// ---- reader ----

JsonReadError content_error(std::string message) { return JsonReadError::content(std::move(message)); }

// A kind's position in this table is the tag read_content receives: 0 for element, 1 for text, 2
// for comment.
constexpr std::string_view kNodeKinds[] = {"element", "text", "comment"};
constexpr std::size_t kElementKind = 0;
constexpr std::size_t kTextKind = 1;
constexpr std::string_view kNodeExpected = "adjacently tagged enum Node";

constexpr Field kDocumentFields[] = {{"root"}};
constexpr RecordShape kDocumentShape{"struct CityGmlDocument", kDocumentFields};
// Only offset may be absent; an element read without it keeps the offset Element starts with.
constexpr Field kElementFields[] = {{"name"}, {"attributes"}, {"children"}, {"offset", Presence::Defaulted}};
constexpr RecordShape kElementShape{"struct Element", kElementFields};
constexpr Field kNameFields[] = {{"qualified"}, {"namespace"}};
constexpr RecordShape kNameShape{"struct Name", kNameFields};
constexpr Field kAttributeFields[] = {{"name"}, {"value"}};
constexpr RecordShape kAttributeShape{"struct XmlAttribute", kAttributeFields};

// Two overloads, so one callback can fill either a std::string or an attribute's native::Chars.
template <class Src>
JsonStatus read_string_into(Src src, std::string& out) {
  auto s = json::read_string(src);
  if (!s) return std::unexpected(std::move(s).error());
  out = std::move(*s);
  return {};
}

template <class Src>
JsonStatus read_string_into(Src src, native::Chars& out) {
  auto s = json::read_string(src);
  if (!s) return std::unexpected(std::move(s).error());
  out = native::Chars(*s);
  return {};
}

template <class Src>
JsonResult<Name> read_name(Src src) {
  std::string qualified;
  std::string uri;
  // The field index follows kNameFields: 0 is qualified, 1 is namespace.
  auto st = json::read_record(src, kNameShape, [&](std::size_t field, Src value) -> JsonStatus {
    return read_string_into(value, field == 0 ? qualified : uri);
  });
  if (!st) return std::unexpected(std::move(st).error());
  return Name(qualified, native::Uri(uri));
}

template <class Src>
JsonResult<XmlAttribute> read_attribute(Src src) {
  XmlAttribute a;
  auto st = json::read_record(src, kAttributeShape, [&](std::size_t field, Src value) -> JsonStatus {
    if (field == 0) {
      auto n = read_name(value);
      if (!n) return std::unexpected(std::move(n).error());
      a.name = std::move(*n);
      return {};
    }
    return read_string_into(value, a.value);
  });
  if (!st) return std::unexpected(std::move(st).error());
  return a;
}

// Declared ahead because elements hold nodes and nodes hold elements, so read_element, read_node
// and read_content call one another.
template <class Src>
JsonResult<Element> read_element(Src src);

// The content of a node of kind `tag`: an element or a string.
template <class Src>
JsonResult<Node> read_content(Src src, std::size_t tag) {
  if (tag == kElementKind) {
    auto e = read_element(src);
    if (!e) return std::unexpected(std::move(e).error());
    return Node{std::move(*e)};
  }
  // Text and comment nodes both carry a JSON string; any tag other than element or text becomes a
  // comment.
  std::string s;
  if (auto st = read_string_into(src, s); !st) return std::unexpected(std::move(st).error());
  if (tag == kTextKind) return Node{Text{std::move(s)}};
  return Node{Comment{std::move(s)}};
}

// ---- nodes, from text or held ----

constexpr json::rest::Adjacent kNodeForm{"kind", kNodeKinds, kNodeExpected};

// A node: its kind and its content, both required, in the shared forms of
// an adjacently tagged union.
template <class Src>
JsonResult<Node> read_node(Src src) {
  // Set by the content callback. The closing callback refuses a node whose content was never read,
  // and the final dereference of out relies on that.
  std::optional<Node> out;
  auto st = json::rest::read_adjacent(
      src, kNodeForm,
      [&out](auto content, std::size_t tag) -> JsonStatus {
        auto node = read_content(content, tag);
        if (!node) return std::unexpected(std::move(node).error());
        out = std::move(*node);
        return {};
      },
      [](std::size_t, bool content_read) -> JsonStatus {
        if (!content_read) return std::unexpected(content_error(msg::missing_field("value")));
        return {};
      });
  if (!st) return std::unexpected(std::move(st).error());
  return std::move(*out);
}

template <class Src>
JsonResult<Element> read_element(Src src) {
  Element e;
  // The case numbers follow kElementFields: name, attributes, children, then offset.
  auto st = json::read_record(src, kElementShape, [&](std::size_t field, Src value) -> JsonStatus {
    switch (field) {
      case 0: {
        auto n = read_name(value);
        if (!n) return std::unexpected(std::move(n).error());
        e.name = std::move(*n);
        return {};
      }
      case 1:
        return json::read_sequence(value, [&](Src item) -> JsonStatus {
          auto a = read_attribute(item);
          if (!a) return std::unexpected(std::move(a).error());
          e.attributes.push_back(std::move(*a));
          return {};
        });
      case 2:
        return json::read_sequence(value, [&](Src item) -> JsonStatus {
          auto n = read_node(item);
          if (!n) return std::unexpected(std::move(n).error());
          e.children.push_back(std::move(*n));
          return {};
        });
      default: {
        // Read over the full unsigned 64-bit range first, so an over-large offset gets the
        // specific message below instead of a range error.
        auto o = json::read_unsigned(value, ~std::uint64_t{0}, msg::kU64);
        if (!o) return std::unexpected(std::move(o).error());
        // An element holds its offset in 56 bits; a larger one is refused
        // rather than cut.
        if (*o > Element::kMaxOffset) {
          return std::unexpected(content_error(msg::invalid_value(msg::found_unsigned(*o), "a byte offset below 2^56")));
        }
        e.offset = *o;
        return {};
      }
    }
  });
  if (!st) return std::unexpected(std::move(st).error());
  return e;
}

}  // namespace

void native::CityGmlDocument::serialize(std::string& out) const {
  // Frames of the elements being written, with the index of the next child.
  struct Frame {
    const Element* element;
    std::size_t next;
  };
  out += R"({"root":)";
  std::vector<Frame> stack;
  write_element_head(out, root);
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    // The reference into stack must not be used after the push_back below, which may move the
    // frames.
    Frame& f = stack.back();
    const auto& children = f.element->children;
    if (f.next == children.size()) {
      write_element_tail(out, *f.element);
      stack.pop_back();
      // A finished child element also closes the node object wrapping it; the root has no such
      // wrapper.
      if (!stack.empty()) out += '}';  // the node around a child element
      continue;
    }
    const Node& child = children[f.next];
    // A comma goes before every child but the first.
    if (f.next++ > 0) out += ',';
    if (const auto* t = native::get_if<Text>(&child.v)) {
      out += R"({"kind":"text","value":)";
      json::write_json_string(out, t->text);
      out += '}';
    } else if (const auto* c = native::get_if<Comment>(&child.v)) {
      out += R"({"kind":"comment","value":)";
      json::write_json_string(out, c->text);
      out += '}';
    } else {
      const Element& e = native::get<Element>(child.v);
      out += R"({"kind":"element","value":)";
      write_element_head(out, e);
      // The child's children are written from the top of the loop; its siblings resume once its
      // frame is popped.
      stack.push_back({&e, 0});
    }
  }
  // Closes the document object opened with "root".
  out += '}';
}

velmox_core::Result<native::CityGmlDocument> json_form::parse(std::string_view text) {
  JsonTextReader r(text);
  native::CityGmlDocument doc;
  // The document record has one field, root, which is read as an element.
  auto st = json::read_record(TextSource{&r}, kDocumentShape, [&](std::size_t, TextSource value) -> JsonStatus {
    auto e = read_element(value);
    if (!e) return std::unexpected(std::move(e).error());
    doc.root = std::move(*e);
    return {};
  });
  // finish runs only after a successful record, and rejects text left after the document.
  if (st) st = r.finish();
  // An error is placed at the reader's position before it becomes a core error.
  if (!st) return std::unexpected(json::to_error(r.placed(std::move(st).error())));
  return doc;
}

velmox_core::Result<native::CityGmlDocument> read_native_json(std::string_view text,
                                                              const velmox_core::ReadOptions& options) {
  // The size limit is checked before any parsing.
  VELMOX_TRY(velmox_core::check_input_size(text.size(), options.limits.max_input_bytes, "CityGML JSON input bytes"));
  auto doc = json_form::parse(text);
  if (!doc) return doc;
  validate::ValidationOptions v;
  v.limits = options.limits;
  // Structural validation only; the polygons and solids are not inspected here.
  v.geometry = false;
  VELMOX_TRY(validate::validate(*doc, v));
  return doc;
}

}  // namespace velmox_gml
