// The entity head shared by every record, the dispatch by entity kind, and
// the small helpers the kind writers share (colours, lineweights,
// properties, OCS, text chunks, VERTEX/SEQEND sub-records).
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

#include "core/color.h"
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {

namespace entities {

Attr owned_by(const Attr& attr, std::uint64_t owner) {
  Attr a = attr;
  a.owner = owner;
  return a;
}

// A DXF key wins over the matching DWG key. A value is kept only if it is finite and not the
// default: thickness must be non-zero, and scale must be positive and not 1.
void set_thickness_and_scale(Attr& attr, const model::PropertyMap& props) {
  if (props.empty()) return;
  auto either = [&](std::string_view dxf_key, std::string_view dwg_key) {
    const auto v = prop_f64(props, dxf_key);
    return v ? v : prop_f64(props, dwg_key);
  };
  if (const auto t = either("dxf.thickness", "dwg.thickness"); t && std::isfinite(*t) && *t != 0.0) {
    attr.thickness = *t;
  }
  if (const auto s = either("dxf.linetype_scale", "dwg.linetype_scale");
      s && std::isfinite(*s) && *s > 0.0 && *s != 1.0) {
    attr.linetype_scale = *s;
  }
}

// Group 39 appears only when set_thickness_and_scale found a usable thickness.
void thickness(out::Out& out, const Attr& attr) {
  if (attr.thickness) out.real(39, *attr.thickness);
}

// Searches ACI indices 1 to 255 by squared RGB distance; a tie keeps the lower index, and the loop
// stops early on an exact match. 0 and 256 are left out because color_codes uses them for ByBlock
// and ByLayer.
int nearest_color_index(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto distance = [&](const velmox_core::ops::Rgb& p) {
    const int dr = p.r - r, dg = p.g - g, db = p.b - b;
    return dr * dr + dg * dg + db * db;
  };
  int best = 1;
  int best_d = distance(velmox_core::ops::ACI_PALETTE[1]);
  for (int i = 2; i <= 255 && best_d != 0; ++i) {
    const int d = distance(velmox_core::ops::ACI_PALETTE[static_cast<std::size_t>(i)]);
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// RGB keeps both a nearest index (group 62) and the packed 24-bit value (group 420); e.g. (255,
// 128, 0) packs to 16711680 + 32768 + 0 = 16744448.
ColorCodes color_codes(const model::Color& color) {
  switch (color.kind) {
    case model::Color::Kind::ByLayer:
      return {256, std::nullopt};
    case model::Color::Kind::ByBlock:
      return {0, std::nullopt};
    case model::Color::Kind::Aci:
      return {color.index, std::nullopt};
    case model::Color::Kind::Rgb:
      return {nearest_color_index(color.r, color.g, color.b),
              (std::uint32_t{color.r} << 16) | (std::uint32_t{color.g} << 8) | color.b};
  }
  // Reached only for a kind outside the switch; it falls back to ByLayer.
  return {256, std::nullopt};
}

namespace {
// Standard lineweights in hundredths of a millimetre, ascending.
constexpr int kStandardWeights[] = {0,  5,  9,  13, 15, 18,  20,  25,  30,  35,  40,  50,
                                    53, 60, 70, 80, 90, 100, 106, 120, 140, 158, 200, 211};
}  // namespace

// ByLayer gives nullopt, so head omits group 370. A width in millimetres is scaled by 100, rounded
// and snapped to the nearest standard value. Non-finite or non-positive widths give 0, and 2.11 mm
// or more gives 211. A tie keeps the smaller value; e.g. 0.07 mm → 7, which is 2 from both 5 and 9
// → 5, and 0.33 mm → 33 → 35.
std::optional<int> lineweight_code(const model::Lineweight& lw) {
  switch (lw.kind()) {
    case model::Lineweight::Kind::ByLayer:
      return std::nullopt;
    case model::Lineweight::Kind::ByBlock:
      return -2;
    case model::Lineweight::Kind::Default:
      return -3;
    case model::Lineweight::Kind::Millimeters:
      break;
  }
  // Rounded half away from zero; compared as a double so that huge widths
  // cannot overflow an integer.
  const double x = std::isfinite(lw.mm()) ? std::round(lw.mm() * 100.0) : 0.0;
  if (x <= 0.0) return 0;
  if (x >= 211.0) return 211;
  int best = kStandardWeights[0];
  double best_d = std::fabs(x - best);
  for (const int v : kStandardWeights) {
    const double d = std::fabs(x - v);
    if (d < best_d) {
      best = v;
      best_d = d;
    }
  }
  return best;
}

namespace {
// Integers are widened to double; any other value kind is not a number.
std::optional<double> number_of(const model::Value& v) {
  if (const auto i = v.if_int()) return static_cast<double>(*i);
  if (const auto d = v.if_real()) return *d;
  return std::nullopt;
}
}  // namespace

// Only a list of exactly three numeric entries makes a point; anything else gives nullopt.
std::optional<Point3> prop_point(const model::PropertyMap& props, std::string_view key) {
  const model::Value* v = props.find(key);
  if (v == nullptr) return std::nullopt;
  const auto* list = v->if_list();
  if (list == nullptr || list->size() != 3) return std::nullopt;
  const auto x = number_of((*list)[0]), y = number_of((*list)[1]), z = number_of((*list)[2]);
  if (!x || !y || !z) return std::nullopt;
  return Point3{*x, *y, *z};
}

std::optional<double> prop_f64(const model::PropertyMap& props, std::string_view key) {
  const model::Value* v = props.find(key);
  if (v == nullptr) return std::nullopt;
  return number_of(*v);
}

// Strict: a real value gives nullopt rather than being truncated; prop_bool and prop_text are
// strict in the same way.
std::optional<std::int64_t> prop_int(const model::PropertyMap& props, std::string_view key) {
  const model::Value* v = props.find(key);
  if (v == nullptr) return std::nullopt;
  if (const auto i = v->if_int()) return *i;
  return std::nullopt;
}

std::optional<bool> prop_bool(const model::PropertyMap& props, std::string_view key) {
  const model::Value* v = props.find(key);
  if (v == nullptr) return std::nullopt;
  if (const auto b = v->if_bool()) return *b;
  return std::nullopt;
}

std::optional<std::string_view> prop_text(const model::PropertyMap& props, std::string_view key) {
  const model::Value* v = props.find(key);
  if (v == nullptr) return std::nullopt;
  return v->if_text();
}

// Lists and other value kinds give an empty string.
std::string value_text(const model::Value& value) {
  switch (value.index()) {
    case model::Value::kBool:
      return value.as_bool() ? "1" : "0";
    case model::Value::kInt:
      return std::to_string(value.as_int());
    case model::Value::kFloat:
      return out::fmt_f64(value.as_real());
    case model::Value::kText:
      return std::string(value.as_text());
    default:
      return {};
  }
}

// The identity flag lets ext leave out group 210 for the default extrusion.
Frame ocs_of(const Vec3& normal) {
  const Ocs ocs = Ocs::from_extrusion(normal);
  return {ocs.ax, ocs.ay, ocs.az, ocs.is_identity()};
}

void ext(out::Out& out, const Frame& ocs) {
  if (!ocs.identity) out.vec(210, ocs.az);
}

// Splits into pieces of at most size bytes and moves each cut back off UTF-8 continuation bytes;
// e.g. "abcé" (5 bytes) with size 4 cuts at 3, giving "abc" and "é". A size of 0, or a window made
// only of continuation bytes, leaves the remainder as one longer piece. The result always has at
// least one piece, possibly empty.
std::vector<std::string_view> chunks(std::string_view text, std::size_t size) {
  std::vector<std::string_view> pieces;
  while (size != 0 && text.size() > size) {
    std::size_t p = size;
    while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
    if (p == 0) break;
    pieces.push_back(text.substr(0, p));
    text.remove_prefix(p);
  }
  pieces.push_back(text);
  return pieces;
}

}  // namespace entities

using entities::Attr;

// The message is "TYPE: reason" under the one code dxf.write.skipped.
void Writer::skip(std::string_view record_type, std::string_view reason) {
  std::string message(record_type);
  message += ": ";
  message += reason;
  warn("dxf.write.skipped", std::move(message));
}

// Writes the common entity groups in a fixed order: 0 and layer 8 always. Outside R12 it also
// writes handle 5, owner 330 and AcDbEntity, and ends with the subclass marker. Colour 62 is left
// out for ByLayer, 420 appears only from version 2, and 370, 48 and 60 only outside R12. The
// returned handle (0 in R12) becomes the owner of any sub-records.
std::uint64_t Writer::head(out::Out& out, std::string_view record_type, const Attr& attr, std::string_view subclass) {
  out.word(0, record_type);
  std::uint64_t h = 0;
  if (!r12) {
    h = take_handle();
    out.handle(5, h);
    out.handle(330, attr.owner);
    out.word(100, "AcDbEntity");
  }
  if (attr.paper_space) out.integer(67, 1);
  out.text(8, attr.layer);
  if (attr.linetype) out.text(6, *attr.linetype);
  const auto cc = entities::color_codes(attr.color);
  if (cc.number != 256) out.integer(62, cc.number);
  if (!r12) {
    if (const auto lw = entities::lineweight_code(attr.lineweight)) out.integer(370, *lw);
  }
  if (cc.true_color && r2004) out.integer(420, *cc.true_color);
  if (!r12) {
    if (attr.linetype_scale) out.real(48, *attr.linetype_scale);
    if (!attr.visible) out.integer(60, 1);
    if (!subclass.empty()) out.word(100, subclass);
  }
  return h;
}

// VERTEX records carry only the layer and paper-space flag, not colour or linetype.
void Writer::vertex_head(out::Out& out, const Attr& attr, std::string_view subclass) {
  out.word(0, "VERTEX");
  if (!r12) {
    out.handle(5, take_handle());
    out.handle(330, attr.owner);
    out.word(100, "AcDbEntity");
  }
  if (attr.paper_space) out.integer(67, 1);
  out.text(8, attr.layer);
  if (!r12) {
    out.word(100, "AcDbVertex");
    out.word(100, subclass);
  }
}

void Writer::seqend(out::Out& out, const Attr& attr) {
  out.word(0, "SEQEND");
  if (!r12) {
    out.handle(5, take_handle());
    out.handle(330, attr.owner);
    out.word(100, "AcDbEntity");
  }
  if (attr.paper_space) out.integer(67, 1);
  out.text(8, attr.layer);
}

// Fewer than two points writes nothing and warns nothing. The 66 flag announces the VERTEX records
// that follow; 70 is 8 for a 3D polyline plus 1 when closed, and each vertex is flagged 32.
// Vertices and SEQEND are owned by the polyline's handle.
void Writer::polyline3d(out::Out& out, const Attr& attr, std::span<const Point3> points, bool closed) {
  if (points.size() < 2) return;
  const std::uint64_t h = head(out, "POLYLINE", attr, "AcDb3dPolyline");
  const Attr sub = entities::owned_by(attr, h);
  out.integer(66, 1);
  out.point(10, {0.0, 0.0, 0.0});
  out.integer(70, closed ? 9 : 8);
  for (const auto& p : points) {
    vertex_head(out, sub, "AcDb3dPolylineVertex");
    out.point(10, p);
    out.integer(70, 32);
  }
  seqend(out, sub);
}

bool Writer::point(out::Out& out, const model::Point& k, const Attr& attr) {
  (void)head(out, "POINT", attr, "AcDbPoint");
  out.point(10, k.position);
  entities::thickness(out, attr);
  return true;
}

bool Writer::line(out::Out& out, const model::Line& k, const Attr& attr) {
  (void)head(out, "LINE", attr, "AcDbLine");
  entities::thickness(out, attr);
  out.point(10, k.start);
  out.point(11, k.end);
  return true;
}

// Every entity registers its layer, with "0" when none is given, and its linetype, even if its
// kind is then skipped. Extended data is appended only when the kind writer returns true.
void Writer::write_entity(out::Out& out, const model::Entity& e, std::uint64_t owner, bool paper_space,
                          const std::string* group, std::uint32_t depth) {
  Attr attr;
  attr.layer = layer_names.add(e.layer ? std::string_view(*e.layer) : std::string_view("0"));
  if (e.linetype) attr.linetype = linetype_name(*e.linetype);
  attr.color = e.color;
  attr.lineweight = e.lineweight;
  attr.visible = e.visible;
  attr.paper_space = paper_space;
  attr.owner = owner;
  entities::set_thickness_and_scale(attr, e.props);

  // Dispatch by the kind's type, so that a change in the kinds' order
  // cannot send one kind to another's writer. The insert, hatch and polygon
  // write their own extended data; a group writes its children.
  const auto writes = [&](const auto& k) -> bool {
    using K = std::decay_t<decltype(k)>;
    if constexpr (std::is_same_v<K, model::Point>) {
      return point(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::Line>) {
      return line(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::Polyline>) {
      return polyline(out, k, e, attr);
    } else if constexpr (std::is_same_v<K, model::Circle>) {
      return circle(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::Arc>) {
      return arc(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::Ellipse>) {
      return ellipse(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::Spline>) {
      return spline(out, k, e, attr);
    } else if constexpr (std::is_same_v<K, model::Text>) {
      return text(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::MText>) {
      return mtext(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::Insert>) {
      insert(out, k, e, attr, group);  // its extended data goes before the attributes
      return false;
    } else if constexpr (std::is_same_v<K, model::Hatch>) {
      hatch(out, e, attr, k.loops, k.solid, k.pattern, k.pattern_scale, k.pattern_angle, k.normal, group, depth);
      return false;
    } else if constexpr (std::is_same_v<K, model::Dimension>) {
      return dimension(out, k, e, attr);
    } else if constexpr (std::is_same_v<K, model::Face>) {
      return face(out, k, e, attr);
    } else if constexpr (std::is_same_v<K, model::Polygon>) {
      polygon(out, k, e, attr, group, depth);
      return false;
    } else if constexpr (std::is_same_v<K, model::Leader>) {
      return leader(out, k, e, attr);
    } else if constexpr (std::is_same_v<K, model::Image>) {
      return image(out, k, e, attr);
    } else if constexpr (std::is_same_v<K, model::Viewport>) {
      return viewport(out, k, e, attr);
    } else if constexpr (std::is_same_v<K, model::Mesh>) {
      return mesh(out, k, attr);
    } else if constexpr (std::is_same_v<K, model::Group>) {
      // Groups nested kelvmox_core::nesting::kWrittenGroups deep or more are dropped with a
      // warning instead of recursing further.
      if (depth >= velmox_core::nesting::kWrittenGroups) {
        skip("GROUP", "nesting too deep");
        return false;
      }
      // A child inherits the nearest enclosing group's name when its own group is unnamed.
      const std::string* name = k.name ? &*k.name : group;
      for (const auto& child : k.children) write_entity(out, child, owner, paper_space, name, depth + 1);
      return false;
    } else {
      static_assert(std::is_same_v<K, model::Unknown>, "every entity kind has a writer");
      // An unknown record that attdef accepts is written as such; any other is skipped with its
      // original type name.
      if (is_attdef(k) && attdef(out, e, attr)) return true;
      skip(k.type_name, "no DXF writer for this record");
      return false;
    }
  };
  const bool wrote = e.kind.visit(writes);
  if (wrote) xdata(out, e.props, group);
}

}  // namespace velmox_dxf::writer
