// The JSON form of the document model: one writer per record, driving any
// JSON sink (JsonWriter compact or pretty, the value-tree writer, the export
// byte counter) through the same events, so every output agrees on keys,
// order, tags, left-out members and nulls.
//
// A sink offers begin_object, key, end_object, begin_array, end_array,
// null_value, bool_value, uint_value, int_value, double_value (non-finite
// becomes null) and string_value, each returning false once the sink has
// failed; the writers then stop at once and return false.
//
//   std::string text = velmox_core::json::to_json(doc, JsonLayout::Pretty);
//   std::string one  = velmox_core::json::to_json_text(doc.models[0].entities[0]);
//
// Property lists and groups nest to any depth; both are written with explicit
// stacks, never by recursion on their depth.
#pragma once

#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/writer.h"
#include "core/model.h"

namespace velmox_core::json {

namespace m = velmox_core::model;

// Every writer is declared first, so that calls between them resolve
// whatever namespace the sink type lives in.
template <class S> bool serialize(const m::Point3& p, S& s);
// Each writer is only declared here; the definitions below call one another freely, and every one
// of them returns the result of the last sink call it made.
template <class S> bool serialize(const m::Vec3& p, S& s);
template <class S> bool serialize(const m::Vertex& v, S& s);
template <class S> bool serialize(const m::Color& c, S& s);
template <class S> bool serialize(const m::Lineweight& w, S& s);
// The std::vector and ThinList overloads are both declared here, so a record can hold a list of
// records whose writers are defined further down.
template <class T, class S> bool serialize(const std::vector<T>& list, S& s);
template <class T, class S> bool serialize(const m::ThinList<T>& list, S& s);
template <class S> bool serialize(const m::VertexList& list, S& s);
template <class S> bool serialize(const m::Value& v, S& s);
template <class S> bool serialize(const m::PropertyMap& props, S& s);
template <class S> bool serialize(const m::Raw& r, S& s);
template <class S> bool serialize(const m::AttributeDisplay& d, S& s);
template <class S> bool serialize(const m::Attribute& a, S& s);
template <class S> bool serialize(const m::HatchEdge& e, S& s);
template <class S> bool serialize(const m::HatchLoop& l, S& s);
template <class S> bool serialize(const m::Entity& root, S& s);
template <class S> bool serialize(const m::EntityKind& kind, S& s);
template <class S> bool serialize(const m::SourceInfo& v, S& s);
template <class S> bool serialize(const m::Units& u, S& s);
template <class S> bool serialize(const m::Layer& l, S& s);
template <class S> bool serialize(const m::Linetype& l, S& s);
template <class S> bool serialize(const m::TextStyle& t, S& s);
template <class S> bool serialize(const m::Block& b, S& s);
template <class S> bool serialize(const m::Model& md, S& s);
template <class S> bool serialize(const m::Warning& w, S& s);
template <class S> bool serialize(const m::Document& d, S& s);

// ---- leaves ----

template <class S>
bool serialize(const m::Point3& p, S& s) {
  // Keys always come in the fixed order x, y, z. Each && stops the chain at the first false, so
  // nothing more is sent to a failed sink. For example, the point (1, 2, 3) gives
  // {"x":1,"y":2,"z":3}.
  return s.begin_object() && s.key("x") && s.double_value(p.x) && s.key("y") && s.double_value(p.y) && s.key("z") &&
         s.double_value(p.z) && s.end_object();
}

template <class S>
bool serialize(const m::Vec3& p, S& s) {
  // This has the same shape and keys as Point3, so a direction cannot be told apart from a
  // position in the output.
  return s.begin_object() && s.key("x") && s.double_value(p.x) && s.key("y") && s.double_value(p.y) && s.key("z") &&
         s.double_value(p.z) && s.end_object();
}

// The requires clause limits this overload to enumerations. Each one is written as the string
// m::name_of returns for it, never as its underlying number.
template <class E, class S>
  requires std::is_enum_v<E>
bool serialize(E e, S& s) {
  return s.string_value(m::name_of(e));
}

template <class S>
bool serialize(const m::Vertex& v, S& s) {
  // The position is nested as its own object. Bulge and the two widths follow as plain numbers,
  // always in this order.
  return s.begin_object() && s.key("position") && serialize(v.position, s) && s.key("bulge") &&
         s.double_value(v.bulge) && s.key("start_width") && s.double_value(v.start_width) && s.key("end_width") &&
         s.double_value(v.end_width) && s.end_object();
}

template <class S>
bool serialize(const m::Color& c, S& s) {
  // The object and its "type" key are opened before the switch, so each case adds only its tag,
  // its own members and the closing brace. For example, an ACI color with index 7 gives
  // {"type":"aci","index":7}.
  if (!s.begin_object() || !s.key("type")) return false;
  switch (c.kind) {
    case m::Color::Kind::ByLayer: return s.string_value("by_layer") && s.end_object();
    case m::Color::Kind::ByBlock: return s.string_value("by_block") && s.end_object();
    case m::Color::Kind::Aci: return s.string_value("aci") && s.key("index") && s.uint_value(c.index) && s.end_object();
    case m::Color::Kind::Rgb:
      return s.string_value("rgb") && s.key("r") && s.uint_value(c.r) && s.key("g") && s.uint_value(c.g) &&
             s.key("b") && s.uint_value(c.b) && s.end_object();
  }
  // This is reached only for a kind outside the four cases. It returns false with the object left
  // open, the same result a failed sink would give.
  return false;
}

template <class S>
bool serialize(const m::Lineweight& w, S& s) {
  // The kind and millimeter value are read through accessors. Only the millimeters case carries a
  // "value" member, for example {"type":"millimeters","value":0.25}. The other three cases write
  // the tag alone.
  if (!s.begin_object() || !s.key("type")) return false;
  switch (w.kind()) {
    case m::Lineweight::Kind::ByLayer: return s.string_value("by_layer") && s.end_object();
    case m::Lineweight::Kind::ByBlock: return s.string_value("by_block") && s.end_object();
    case m::Lineweight::Kind::Default: return s.string_value("default") && s.end_object();
    case m::Lineweight::Kind::Millimeters:
      return s.string_value("millimeters") && s.key("value") && s.double_value(w.mm()) && s.end_object();
  }
  // As with Color, a kind outside the switch reports failure.
  return false;
}

// These three overloads give one call for every optional-text field type. A set value writes its
// text and an empty one writes null, so the key is always present.
template <class S>
bool serialize_opt_string(const std::optional<std::string>& v, S& s) {
  return v ? s.string_value(*v) : s.null_value();
}
template <class S>
bool serialize_opt_string(const m::SharedName& v, S& s) {
  return v ? s.string_value(*v) : s.null_value();
}
template <class S>
bool serialize_opt_string(const m::Boxed<std::string>& v, S& s) {
  return v ? s.string_value(*v) : s.null_value();
}

// An optional unsigned number, such as an id or offset, is written as itself when set and as null
// when empty.
template <class S>
bool serialize_opt_u64(const std::optional<std::uint64_t>& v, S& s) {
  return v ? s.uint_value(*v) : s.null_value();
}

// An absent point is written as null rather than leaving its key out.
template <class S>
bool serialize_opt_point(const std::optional<m::Point3>& v, S& s) {
  return v ? serialize(*v, s) : s.null_value();
}

// Bytes are written as an array of integers from 0 to 255, one per byte; for example, the bytes 1,
// 255 give [1,255]. Reading such an array back as a property value gives a list, not bytes.
template <class S>
bool serialize_bytes(const m::Bytes& b, S& s) {
  if (!s.begin_array()) return false;
  for (std::uint8_t x : b) {
    if (!s.uint_value(x)) return false;
  }
  return s.end_array();
}

// Plain number arrays, such as knots, weights and a linetype pattern, are written here. A
// non-finite entry is left to double_value, which writes null.
template <class S>
bool serialize_doubles(const std::vector<double>& v, S& s) {
  if (!s.begin_array()) return false;
  for (double x : v) {
    if (!s.double_value(x)) return false;
  }
  return s.end_array();
}

/// Any list of records: "[", the records, "]".
template <class T, class S>
bool serialize_list(std::span<const T> list, S& s) {
  // Each element goes to its own serialize overload, so the record type decides the element shape.
  // An empty span gives [].
  if (!s.begin_array()) return false;
  for (const T& x : list) {
    if (!serialize(x, s)) return false;
  }
  return s.end_array();
}
template <class T, class S>
bool serialize(const std::vector<T>& list, S& s) {
  // The vector is viewed as a span so both list types share the loop in serialize_list.
  return serialize_list(std::span<const T>(list), s);
}
template <class T, class S>
bool serialize(const m::ThinList<T>& list, S& s) {
  // The ThinList is viewed through data() and size() as a contiguous span of T.
  return serialize_list(std::span<const T>(list.data(), list.size()), s);
}
template <class S>
bool serialize(const m::VertexList& list, S& s) {
  // VertexList has its own loop, taking each vertex by value as its iteration yields it, and
  // writing each one through the Vertex writer.
  if (!s.begin_array()) return false;
  for (const m::Vertex v : list) {
    if (!serialize(v, s)) return false;
  }
  return s.end_array();
}

// A value that is not a list.
template <class S>
bool serialize_flat_value(const m::Value& v, S& s) {
  // The writer dispatches on the stored alternative's index. serialize(Value) passes only non-list
  // values here; any other index, a list included, falls to default and returns false.
  switch (v.index()) {
    case m::Value::kNull: return s.null_value();
    case m::Value::kBool: return s.bool_value(v.as_bool());
    // Integers go to int_value and floats to double_value, so the two kinds reach different sink
    // calls and keep distinct forms in the output.
    case m::Value::kInt: return s.int_value(v.as_int());
    case m::Value::kFloat: return s.double_value(v.as_real());
    case m::Value::kText: return s.string_value(v.as_text());
    case m::Value::kBytes: return serialize_bytes(v.as_bytes(), s);
    default: return false;
  }
}

/// A property value, untagged; nested lists use an explicit stack.
template <class S>
bool serialize(const m::Value& v, S& s) {
  // A value that is not a list needs no stack and is written directly.
  const auto* top = v.if_list();
  if (top == nullptr) return serialize_flat_value(v, s);
  // Each frame holds one open list and the index of its next element. The stack grows with nesting
  // depth on the heap, so deep nesting never deepens the call stack.
  struct Frame {
    const m::ValueList* list;
    std::size_t next;
  };
  std::vector<Frame> stack;
  // The outer array is opened before its frame is pushed. Every frame on the stack has exactly one
  // open array, which is closed when that frame is popped.
  if (!s.begin_array()) return false;
  stack.push_back({top, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    // Example for [1,[2,[]]]: open the outer list, write 1, open [2,[]], write 2, and open [].
    // That frame has size 0, so it pops and closes; then the middle frame pops and closes, then
    // the outer one, and the empty stack ends the loop.
    if (f.next == f.list->size()) {
      stack.pop_back();
      if (!s.end_array()) return false;
      continue;
    }
    // The index is advanced before any push. When the inner frame later pops, this frame resumes
    // at the element after the nested list.
    const m::Value& x = (*f.list)[f.next++];
    if (const auto* inner = x.if_list()) {
      if (!s.begin_array()) return false;
      stack.push_back({inner, 0});  // may move `f`; it is not used after this
    } else if (!serialize_flat_value(x, s)) {
      return false;
    }
  }
  // This is reached only after every array opened above has been closed.
  return true;
}

template <class S>
bool serialize(const m::PropertyMap& props, S& s) {
  // Entries are written in the map's own iteration order, each as a key followed by its untagged
  // value. An empty map gives {}.
  if (!s.begin_object()) return false;
  for (const auto& [k, v] : props) {
    if (!s.key(k) || !serialize(v, s)) return false;
  }
  return s.end_object();
}

template <class S>
bool serialize(const m::Raw& r, S& s) {
  // A raw record is written as its numeric type code plus its bytes as an integer array.
  return s.begin_object() && s.key("type_code") && s.uint_value(r.type_code) && s.key("bytes") &&
         serialize_bytes(r.bytes, s) && s.end_object();
}

template <class S>
bool serialize(const m::AttributeDisplay& d, S& s) {
  // Every display member is always written. A missing style becomes null, and the two alignments
  // are written through their own overloads.
  return s.begin_object() && s.key("height") && s.double_value(d.height) && s.key("width") &&
         s.double_value(d.width) && s.key("style") && serialize_opt_string(d.style, s) && s.key("halign") &&
         serialize(d.halign, s) && s.key("valign") && serialize(d.valign, s) && s.key("rotation") &&
         s.double_value(d.rotation) && s.end_object();
}

template <class S>
bool serialize(const m::Attribute& a, S& s) {
  // The first five members are always present. "set" and "position" are written as null when empty
  // rather than left out.
  if (!(s.begin_object() && s.key("tag") && s.string_value(a.tag) && s.key("value") && serialize(a.value, s) &&
        s.key("set") && serialize_opt_string(a.set, s) && s.key("position") && serialize_opt_point(a.position, s) &&
        s.key("invisible") && s.bool_value(a.invisible))) {
    return false;
  }
  // Unlike the members above, layer, display and props are left out entirely when absent or empty,
  // so an attribute's member count varies. When present, they keep this order.
  if (a.layer && !(s.key("layer") && s.string_value(*a.layer))) return false;
  if (a.display && !(s.key("display") && serialize(*a.display, s))) return false;
  if (!a.props.empty() && !(s.key("props") && serialize(a.props, s))) return false;
  return s.end_object();
}

// ---- hatch records ----

template <class S>
bool serialize(const m::HatchEdge& e, S& s) {
  // The edge object and its "type" key are opened before the visit. Each alternative then writes
  // its own tag and members and closes the object itself.
  if (!s.begin_object() || !s.key("type")) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        // if constexpr picks one branch per alternative type held in e.v, at compile time.
        if constexpr (std::is_same_v<T, m::LineEdge>) {
          return s.string_value("line") && s.key("start") && serialize(x.start, s) && s.key("end") &&
                 serialize(x.end, s) && s.end_object();
        } else if constexpr (std::is_same_v<T, m::ArcEdge>) {
          return s.string_value("arc") && s.key("center") && serialize(x.center, s) && s.key("radius") &&
                 s.double_value(x.radius) && s.key("start_angle") && s.double_value(x.start_angle) &&
                 s.key("end_angle") && s.double_value(x.end_angle) && s.key("ccw") && s.bool_value(x.ccw) &&
                 s.end_object();
        } else if constexpr (std::is_same_v<T, m::EllipseEdge>) {
          return s.string_value("ellipse") && s.key("center") && serialize(x.center, s) && s.key("major_axis") &&
                 serialize(x.major_axis, s) && s.key("ratio") && s.double_value(x.ratio) && s.key("start_param") &&
                 s.double_value(x.start_param) && s.key("end_param") && s.double_value(x.end_param) &&
                 s.key("ccw") && s.bool_value(x.ccw) && s.end_object();
        } else if constexpr (std::is_same_v<T, m::SplineEdge>) {
          return s.string_value("spline") && s.key("degree") && s.uint_value(x.degree) && s.key("knots") &&
                 serialize_doubles(x.knots, s) && s.key("control_points") && serialize(x.control_points, s) &&
                 s.key("weights") && serialize_doubles(x.weights, s) && s.end_object();
        } else {
          // This last branch has no type test: any alternative other than the four named above is
          // written as a polyline with vertices and closed.
          return s.string_value("polyline") && s.key("vertices") && serialize(x.vertices, s) && s.key("closed") &&
                 s.bool_value(x.closed) && s.end_object();
        }
      },
      e.v);
}

template <class S>
bool serialize(const m::HatchLoop& l, S& s) {
  // A loop is its edges array, each edge a tagged object, followed by the external flag.
  return s.begin_object() && s.key("edges") && serialize(l.edges, s) && s.key("external") &&
         s.bool_value(l.external) && s.end_object();
}

// ---- entity kinds ----

// The members of one kind after "type". A group writes its head and opens
// "children"; its caller writes the children and closes it.
template <class S>
bool serialize_kind_members(const m::EntityKind& kind, S& s) {
  // Each branch writes only members, never braces; the caller owns the kind object's "{", "type"
  // and "}". The Group branch alone leaves an array open.
  return kind.visit([&](const auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, m::Point>) {
          return s.key("position") && serialize(k.position, s);
        } else if constexpr (std::is_same_v<T, m::Line>) {
          return s.key("start") && serialize(k.start, s) && s.key("end") && serialize(k.end, s);
        } else if constexpr (std::is_same_v<T, m::Polyline>) {
          return s.key("vertices") && serialize(k.vertices, s) && s.key("closed") && s.bool_value(k.closed) &&
                 s.key("normal") && serialize(k.normal, s);
        } else if constexpr (std::is_same_v<T, m::Circle>) {
          return s.key("center") && serialize(k.center, s) && s.key("radius") && s.double_value(k.radius) &&
                 s.key("normal") && serialize(k.normal, s);
        } else if constexpr (std::is_same_v<T, m::Arc>) {
          return s.key("center") && serialize(k.center, s) && s.key("radius") && s.double_value(k.radius) &&
                 s.key("start_angle") && s.double_value(k.start_angle) && s.key("end_angle") &&
                 s.double_value(k.end_angle) && s.key("normal") && serialize(k.normal, s);
        } else if constexpr (std::is_same_v<T, m::Ellipse>) {
          return s.key("center") && serialize(k.center, s) && s.key("major_axis") && serialize(k.major_axis, s) &&
                 s.key("ratio") && s.double_value(k.ratio) && s.key("start_param") && s.double_value(k.start_param) &&
                 s.key("end_param") && s.double_value(k.end_param) && s.key("normal") && serialize(k.normal, s);
        } else if constexpr (std::is_same_v<T, m::Spline>) {
          return s.key("degree") && s.uint_value(k.degree) && s.key("knots") && serialize_doubles(k.knots, s) &&
                 s.key("control_points") && serialize(k.control_points, s) && s.key("weights") &&
                 serialize_doubles(k.weights, s) && s.key("fit_points") && serialize(k.fit_points, s) &&
                 s.key("closed") && s.bool_value(k.closed);
        } else if constexpr (std::is_same_v<T, m::Text>) {
          return s.key("position") && serialize(k.position, s) && s.key("end_point") &&
                 serialize_opt_point(k.end_point, s) && s.key("height") && s.double_value(k.height) &&
                 s.key("rotation") && s.double_value(k.rotation) && s.key("width_factor") &&
                 s.double_value(k.width_factor) && s.key("oblique") && s.double_value(k.oblique) && s.key("value") &&
                 s.string_value(k.value) && s.key("style") && serialize_opt_string(k.style, s) && s.key("halign") &&
                 serialize(k.halign, s) && s.key("valign") && serialize(k.valign, s) && s.key("normal") &&
                 serialize(k.normal, s);
        } else if constexpr (std::is_same_v<T, m::MText>) {
          return s.key("position") && serialize(k.position, s) && s.key("height") && s.double_value(k.height) &&
                 s.key("width") && s.double_value(k.width) && s.key("rotation") && s.double_value(k.rotation) &&
                 s.key("value") && s.string_value(k.value) && s.key("plain") && s.string_value(k.plain) &&
                 s.key("style") && serialize_opt_string(k.style, s) && s.key("attachment") &&
                 serialize(k.attachment, s) && s.key("line_spacing") && s.double_value(k.line_spacing) &&
                 s.key("normal") && serialize(k.normal, s);
        } else if constexpr (std::is_same_v<T, m::Insert>) {
          return s.key("block") && s.string_value(k.block) && s.key("position") && serialize(k.position, s) &&
                 s.key("scale") && serialize(k.scale, s) && s.key("rotation") && s.double_value(k.rotation) &&
                 s.key("normal") && serialize(k.normal, s) && s.key("columns") && s.uint_value(k.columns) &&
                 s.key("rows") && s.uint_value(k.rows) && s.key("column_spacing") &&
                 s.double_value(k.column_spacing) && s.key("row_spacing") && s.double_value(k.row_spacing);
        } else if constexpr (std::is_same_v<T, m::Hatch>) {
          return s.key("loops") && serialize(k.loops, s) && s.key("solid") && s.bool_value(k.solid) &&
                 s.key("pattern") && serialize_opt_string(k.pattern, s) && s.key("pattern_scale") &&
                 s.double_value(k.pattern_scale) && s.key("pattern_angle") && s.double_value(k.pattern_angle) &&
                 s.key("normal") && serialize(k.normal, s);
        } else if constexpr (std::is_same_v<T, m::Dimension>) {
          // The optional measurement is handled inline, giving a number when set and null when
          // empty, since no optional-double helper exists.
          return s.key("dimension_type") && serialize(k.dimension_type, s) && s.key("points") &&
                 serialize(k.points, s) && s.key("text_position") && serialize_opt_point(k.text_position, s) &&
                 s.key("measurement") && (k.measurement ? s.double_value(*k.measurement) : s.null_value()) &&
                 s.key("text") && serialize_opt_string(k.text, s) && s.key("block") &&
                 serialize_opt_string(k.block, s) && s.key("style") && serialize_opt_string(k.style, s);
        } else if constexpr (std::is_same_v<T, m::Face>) {
          return s.key("points") && serialize(k.points, s) && s.key("filled") && s.bool_value(k.filled);
        } else if constexpr (std::is_same_v<T, m::Polygon>) {
          // The interior rings are collected in a hand-built array, with each ring written through
          // its own serialize overload.
          if (!(s.key("exterior") && serialize(k.exterior, s) && s.key("interiors") && s.begin_array())) return false;
          for (const auto& ring : k.interiors) {
            if (!serialize(ring, s)) return false;
          }
          return s.end_array();
        } else if constexpr (std::is_same_v<T, m::Leader>) {
          return s.key("vertices") && serialize(k.vertices, s) && s.key("arrowhead") && s.bool_value(k.arrowhead);
        } else if constexpr (std::is_same_v<T, m::Image>) {
          if (!(s.key("path") && serialize_opt_string(k.path, s) && s.key("position") && serialize(k.position, s) &&
                s.key("u_vector") && serialize(k.u_vector, s) && s.key("v_vector") && serialize(k.v_vector, s) &&
                s.key("size_px"))) {
            return false;
          }
          // An absent size gives "size_px": null. Otherwise the size is a two-element integer
          // array, for example [640,480].
          if (!k.size_px) return s.null_value();
          return s.begin_array() && s.uint_value((*k.size_px)[0]) && s.uint_value((*k.size_px)[1]) && s.end_array();
        } else if constexpr (std::is_same_v<T, m::Viewport>) {
          return s.key("center") && serialize(k.center, s) && s.key("width") && s.double_value(k.width) &&
                 s.key("height") && s.double_value(k.height) && s.key("view_center") && serialize(k.view_center, s) &&
                 s.key("view_height") && s.double_value(k.view_height);
        } else if constexpr (std::is_same_v<T, m::Mesh>) {
          // Faces are written as an array of index arrays; for example, faces {0,1,2} and {2,3,0}
          // give [[0,1,2],[2,3,0]].
          if (!(s.key("vertices") && serialize(k.vertices, s) && s.key("faces") && s.begin_array())) return false;
          for (const auto& face : k.faces) {
            if (!s.begin_array()) return false;
            for (std::uint32_t i : face) {
              if (!s.uint_value(i)) return false;
            }
            if (!s.end_array()) return false;
          }
          return s.end_array();
        } else if constexpr (std::is_same_v<T, m::Group>) {
          // The group's head members are written, then "children" is opened with begin_array and
          // left open. Whoever called this must write the children, then end_array, then close the
          // kind object.
          return s.key("group_kind") && serialize(k.group_kind, s) && s.key("name") &&
                 serialize_opt_string(k.name, s) && s.key("origin") && serialize_opt_point(k.origin, s) &&
                 s.key("children") && s.begin_array();
        } else {
          // The static_assert stops compilation if EntityKind gains an alternative not handled
          // above, because the final else must then be Unknown.
          static_assert(std::is_same_v<T, m::Unknown>);
          return s.key("type_name") && s.string_value(k.type_name);
        }
      });
}

// ---- entities ----

// From "{" to the kind's members; a group stops with "children" open.
template <class S>
bool serialize_entity_head(const m::Entity& e, S& s) {
  // The entity's common members are written, then the nested "kind" object is opened with its
  // "type" from json_name() and its members. It ends with the kind object still open, plus the
  // children array for a group.
  return s.begin_object() && s.key("id") && serialize_opt_u64(e.id, s) && s.key("layer") &&
         serialize_opt_string(e.layer, s) && s.key("color") && serialize(e.color, s) && s.key("linetype") &&
         serialize_opt_string(e.linetype, s) && s.key("lineweight") && serialize(e.lineweight, s) &&
         s.key("visible") && s.bool_value(e.visible) && s.key("kind") && s.begin_object() && s.key("type") &&
         s.string_value(e.kind.json_name()) && serialize_kind_members(e.kind, s);
}

// From the end of the kind object to the entity's "}".
template <class S>
bool serialize_entity_tail(const m::Entity& e, S& s) {
  // The tail first closes the kind object left open by the head, then writes attributes and props.
  // Raw is written only when present, and the entity's brace comes last.
  if (!(s.end_object() && s.key("attributes") && serialize(e.attributes, s) && s.key("props") &&
        serialize(e.props, s))) {
    return false;
  }
  if (e.raw && !(s.key("raw") && serialize(*e.raw, s))) return false;
  return s.end_object();
}

/// An entity with its whole group subtree, depth-first with an explicit stack.
template <class S>
bool serialize(const m::Entity& root, S& s) {
  // Each frame is one group whose children array is open, plus the index of its next child. A
  // subtree of any depth is walked without recursion.
  struct Frame {
    const m::Entity* entity;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const m::Entity* cur = &root;
  for (;;) {
    // Every entity gets its head. A non-group is finished at once with its tail, while a group is
    // pushed with its children still pending.
    if (!serialize_entity_head(*cur, s)) return false;
    if (cur->kind.holds<m::Group>()) {
      stack.push_back({cur, 0});
    } else if (!serialize_entity_tail(*cur, s)) {
      return false;
    }
    // Next entity to open, closing every group whose children are done.
    for (;;) {
      // Example: for group G with line A and empty group H, write G's head and push it; A is
      // written whole; H's head is written and H pushed. H has no children, so it is closed and
      // popped; then G is closed and popped, and the empty stack returns true.
      if (stack.empty()) return true;
      Frame& f = stack.back();
      const auto& children = f.entity->kind.template get<m::Group>().children;
      // The child index is advanced before the break, so this frame resumes after the child once
      // that child's whole subtree has closed.
      if (f.next < children.size()) {
        cur = &children[f.next++];
        break;
      }
      // The group pointer is copied before pop_back, because the reference f no longer refers to a
      // valid element after the pop.
      const m::Entity* done = f.entity;
      stack.pop_back();
      if (!(s.end_array() && serialize_entity_tail(*done, s))) return false;
    }
  }
}

template <class S>
bool serialize(const m::EntityKind& kind, S& s) {
  // A kind on its own is a complete object with "type" and members, the same shape as the kind
  // object inside an entity.
  if (!kind.holds<m::Group>()) {
    return s.begin_object() && s.key("type") && s.string_value(kind.json_name()) && serialize_kind_members(kind, s) &&
           s.end_object();
  }
  const auto& g = kind.get<m::Group>();
  // For a group, the children array left open by serialize_kind_members is filled with each child
  // entity, and each child's subtree is walked by the stacked entity writer. Then the array and
  // the kind object are closed.
  return s.begin_object() && s.key("type") && s.string_value(kind.json_name()) && serialize_kind_members(kind, s) &&
         [&] {
           for (const auto& child : g.children) {
             if (!serialize(child, s)) return false;
           }
           return true;
         }() &&
         s.end_array() && s.end_object();
}

// ---- document and tables ----

template <class S>
bool serialize(const m::SourceInfo& v, S& s) {
  // Source info always writes all four members, with a missing application or codepage written as
  // null.
  return s.begin_object() && s.key("format") && serialize(v.format, s) && s.key("version") &&
         s.string_value(v.version) && s.key("application") && serialize_opt_string(v.application, s) &&
         s.key("codepage") && serialize_opt_string(v.codepage, s) && s.end_object();
}

template <class S>
bool serialize(const m::Units& u, S& s) {
  // meters_per_unit is written inline as a number or as null.
  return s.begin_object() && s.key("unit") && serialize(u.unit, s) && s.key("meters_per_unit") &&
         (u.meters_per_unit ? s.double_value(*u.meters_per_unit) : s.null_value()) && s.end_object();
}

template <class S>
bool serialize(const m::Layer& l, S& s) {
  // Every layer member is always written, whether set or not: a missing id, linetype or
  // description is null, and props is at least {}.
  return s.begin_object() && s.key("name") && s.string_value(l.name) && s.key("id") && serialize_opt_u64(l.id, s) &&
         s.key("color") && serialize(l.color, s) && s.key("linetype") && serialize_opt_string(l.linetype, s) &&
         s.key("lineweight") && serialize(l.lineweight, s) && s.key("visible") && s.bool_value(l.visible) &&
         s.key("frozen") && s.bool_value(l.frozen) && s.key("locked") && s.bool_value(l.locked) &&
         s.key("plottable") && s.bool_value(l.plottable) && s.key("description") &&
         serialize_opt_string(l.description, s) && s.key("props") && serialize(l.props, s) && s.end_object();
}

template <class S>
bool serialize(const m::Linetype& l, S& s) {
  // A linetype's pattern is a plain number array, and an empty pattern gives [].
  return s.begin_object() && s.key("name") && s.string_value(l.name) && s.key("description") &&
         serialize_opt_string(l.description, s) && s.key("pattern") && serialize_doubles(l.pattern, s) &&
         s.key("props") && serialize(l.props, s) && s.end_object();
}

template <class S>
bool serialize(const m::TextStyle& t, S& s) {
  // All text style members are always present, with a missing font written as null.
  return s.begin_object() && s.key("name") && s.string_value(t.name) && s.key("font") &&
         serialize_opt_string(t.font, s) && s.key("height") && s.double_value(t.height) && s.key("width_factor") &&
         s.double_value(t.width_factor) && s.key("oblique") && s.double_value(t.oblique) && s.key("props") &&
         serialize(t.props, s) && s.end_object();
}

template <class S>
bool serialize(const m::Block& b, S& s) {
  // A block's entities go through the list writer, which calls the stacked entity writer once per
  // top-level entity.
  return s.begin_object() && s.key("name") && s.string_value(b.name) && s.key("id") && serialize_opt_u64(b.id, s) &&
         s.key("base_point") && serialize(b.base_point, s) && s.key("entities") && serialize(b.entities, s) &&
         s.key("is_xref") && s.bool_value(b.is_xref) && s.key("xref_path") && serialize_opt_string(b.xref_path, s) &&
         s.key("description") && serialize_opt_string(b.description, s) && s.key("props") &&
         serialize(b.props, s) && s.end_object();
}

template <class S>
bool serialize(const m::Model& md, S& s) {
  // A model has the same entity list shape as a block, with its kind written through the
  // enumeration writer.
  return s.begin_object() && s.key("name") && s.string_value(md.name) && s.key("id") &&
         serialize_opt_u64(md.id, s) && s.key("kind") && serialize(md.kind, s) && s.key("is_3d") &&
         s.bool_value(md.is_3d) && s.key("entities") && serialize(md.entities, s) && s.key("props") &&
         serialize(md.props, s) && s.end_object();
}

template <class S>
bool serialize(const m::Warning& w, S& s) {
  // A warning's offset and object are optional unsigned numbers, each written as null when absent.
  return s.begin_object() && s.key("code") && s.string_value(w.code) && s.key("message") &&
         s.string_value(w.message) && s.key("offset") && serialize_opt_u64(w.offset, s) && s.key("object") &&
         serialize_opt_u64(w.object, s) && s.end_object();
}

template <class S>
bool serialize(const m::Document& d, S& s) {
  // The top-level keys always appear in the fixed order source, units, layers, linetypes,
  // text_styles, blocks, models, props, warnings, and each table is an array.
  return s.begin_object() && s.key("source") && serialize(d.source, s) && s.key("units") && serialize(d.units, s) &&
         s.key("layers") && serialize(d.layers, s) && s.key("linetypes") && serialize(d.linetypes, s) &&
         s.key("text_styles") && serialize(d.text_styles, s) && s.key("blocks") && serialize(d.blocks, s) &&
         s.key("models") && serialize(d.models, s) && s.key("props") && serialize(d.props, s) &&
         s.key("warnings") && serialize(d.warnings, s) && s.end_object();
}

// ---- text entry points ----

/// The whole document as JSON text.
std::string to_json(const m::Document& doc, JsonLayout layout = JsonLayout::Compact);

/// The compact JSON text of any record or list of records.
template <class T>
std::string to_json_text(const T& value) {
  // Each call builds a fresh compact writer, walks the value into it, and then takes the writer's
  // accumulated text.
  JsonWriter w(JsonLayout::Compact);
  serialize(value, w);
  return w.take();
}

}  // namespace velmox_core::json
