/*
 * Converts one entity record into a model Entity. kind_of picks a conversion by type name.
 * convert_into then computes the OCS, runs the kind conversion or the unknown path, and adds the
 * shared data: handle, layer, linetype, colour, lineweight, visibility, thickness, scale and
 * extended data. Unmodelled types share one warning per type name in Ctx, and finish() rewrites
 * its message with the final count once all records are converted. collect_points gathers repeated
 * coordinate groups up to the vertex limit.
 */
#include "dxf/reader/entities.h"

#include <cmath>
#include <cstring>

#include "core/geom.h"
#include "dxf/reader/common.h"

namespace velmox_dxf::reader::entities {
namespace {

using velmox_core::Error;
using velmox_core::Result;

// Whether `t`, of the length of `name`, is `name`: a compare of a known
// length, made inline.
template <std::size_t N>
bool is(std::string_view t, const char (&name)[N]) {
  // Precondition: t.size() is N - 1, because memcmp reads that many bytes of t. kind_of guarantees
  // this by switching on the length first.
  return std::memcmp(t.data(), name, N - 1) == 0;
}

// The extrusion of codes 210/220/230, normalised; (0, 0, 1) when absent or
// degenerate. A direction with some of the groups defaults x, y to 0, z to 1.
model::Vec3 extrusion(const std::optional<double>& x, const std::optional<double>& y,
                      const std::optional<double>& z) {
  // With all three groups absent, the Z axis is returned without normalising.
  if (!x && !y && !z) return model::kZAxis;
  // For example, only 230 = -2 gives (0, 0, -2), length 2, normalised to (0, 0, -1).
  const model::Vec3 d{x.value_or(0.0), y.value_or(0.0), z.value_or(1.0)};
  const double len = velmox_core::geom_ops::length(d);
  // An infinite, NaN or near-zero length would make the division meaningless, so the Z axis is
  // used instead.
  if (!std::isfinite(len) || len <= 1e-300) return model::kZAxis;
  const double inv = 1.0 / len;
  return {d.x * inv, d.y * inv, d.z * inv};
}

model::Color color_of(const records::Group& body) {
  // True colour 420 wins over 62. For example, 0xFF8000 gives rgb(255, 128, 0); the casts drop
  // bits above 24.
  if (std::int64_t rgb = 0; body.i64_to(420, rgb)) {
    const auto v = static_cast<std::uint64_t>(rgb);
    return model::Color::rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v));
  }
  std::int64_t aci = 0;
  if (!body.i64_to(62, aci)) return model::Color::by_layer();
  if (aci == 0) return model::Color::by_block();
  if (aci >= 1 && aci <= 255) return model::Color::aci(static_cast<std::uint8_t>(aci));
  // A negative index marks a layer that is off; the entity keeps the colour.
  if (aci >= -255 && aci <= -1) return model::Color::aci(static_cast<std::uint8_t>(-aci));
  // Values outside 0 and ±1..255, such as 256 or -300, fall back to by-layer.
  return model::Color::by_layer();
}

model::Lineweight lineweight_of(const records::Group& body) {
  std::int64_t lw = 0;
  if (!body.i64_to(370, lw)) return model::Lineweight::by_layer();
  if (lw == -3) return model::Lineweight::default_width();
  if (lw == -2) return model::Lineweight::by_block();
  // This covers -1 and any value below -3.
  if (lw < 0) return model::Lineweight::by_layer();
  // Code 370 is in hundredths of a millimetre: 25 gives 0.25 mm.
  return model::Lineweight::millimeters(static_cast<double>(lw) / 100.0);
}

// The text of `p`, or nullptr.
const std::string* text_of(const native::Pair* p) { return p != nullptr ? p->value.text() : nullptr; }

// The road of a type without a kind: one warning per type name, the body's
// groups kept as "dxf.codes".
model::EntityKind unknown(Ctx& ctx, const records::Record& record, const records::Group& body,
                          model::PropertyMap& props) {
  // On the first occurrence, the stored index is warnings.size(), which is the position the
  // push_back below takes. Later occurrences only raise the count.
  auto [it, inserted] = ctx.unrecognised.try_emplace(record.type_name, ctx.warnings.size(), 0);
  ++it->second.second;
  if (inserted) {
    ctx.warnings.push_back(model::Warning{"dxf.unknown_entity", "entity type " + record.type_name + " is not modelled",
                                          record.offset, common::handle(body.pairs())});
  }
  // All body groups are kept in file order, each as [code, value].
  model::ValueList codes;
  codes.reserve(body.pairs().size());
  for (const native::Pair& p : body.pairs()) {
    codes.push_back(model::Value::list({model::Value::integer(p.code), common::to_value(p.value)}));
  }
  props.set("dxf.codes", model::Value::list(std::move(codes)));
  // For example, type FOO gives the kind name "dxf.FOO".
  return model::Unknown{"dxf." + record.type_name};
}

}  // namespace

ocs::Ocs ocs_of(const records::Group& body) {
  const native::Pair* x = body.find(210);
  const native::Pair* y = body.find(220);
  const native::Pair* z = body.find(230);
  // No extrusion: the world frame, which the arbitrary-axis algorithm gives too.
  if (x == nullptr && y == nullptr && z == nullptr) return ocs::Ocs{};
  using G = records::Group;
  // Present groups pass through extrusion(), which fills missing components and normalises.
  return ocs::Ocs::from_extrusion(extrusion(G::number(x), G::number(y), G::number(z)));
}

void Ctx::finish() {
  // This should run after every record is converted, so that the counts are final.
  for (const auto& [type_name, entry] : unrecognised) {
    const auto [index, count] = entry;
    // Only warnings at indexes still inside the vector are rewritten.
    if (index < warnings.size()) {
      warnings[index].message = "entity type " + type_name + " is not modelled (" + std::to_string(count) +
                                " occurrence(s)); kept as dxf." + type_name;
    }
  }
}

TypeKind kind_of(std::string_view t) {
  // Type names with an entity kind, or with none at all (the sub-records and
  // the empty name), by length. Every other type becomes `unknown`.
  constexpr TypeKind kNone{false, nullptr};
  switch (t.size()) {
    // The empty name yields no entity.
    case 0: return kNone;
    case 3:
      if (is(t, "ARC")) return {true, arc};
      break;
    case 4:
      if (is(t, "LINE")) return {true, line};
      if (is(t, "TEXT")) return {true, text};
      break;
    case 5:
      if (is(t, "POINT")) return {true, point};
      if (is(t, "SOLID") || is(t, "TRACE")) return {true, face};
      if (is(t, "MTEXT")) return {true, mtext};
      if (is(t, "HATCH")) return {true, hatch};
      if (is(t, "IMAGE")) return {true, image};
      break;
    case 6:
      if (is(t, "CIRCLE")) return {true, circle};
      if (is(t, "3DFACE")) return {true, face};
      if (is(t, "SPLINE")) return {true, spline};
      if (is(t, "INSERT")) return {true, insert};
      if (is(t, "ATTDEF")) return {true, attdef};
      if (is(t, "LEADER")) return {true, leader};
      // Sub-record types yield no entity; convert returns nullopt for them.
      if (is(t, "VERTEX") || is(t, "SEQEND") || is(t, "ATTRIB")) return kNone;
      break;
    case 7:
      if (is(t, "ELLIPSE")) return {true, ellipse};
      break;
    case 8:
      if (is(t, "POLYLINE")) return {true, polyline};
      if (is(t, "VIEWPORT")) return {true, viewport};
      break;
    case 9:
      if (is(t, "DIMENSION")) return {true, dimension};
      break;
    case 10:
      if (is(t, "LWPOLYLINE")) return {true, lwpolyline};
      break;
    default: break;
  }
  // The default TypeKind has entity true and convert null, so the record takes the unknown path.
  return {};
}

Result<std::optional<Parsed>> convert(Ctx& ctx, const records::Record& record,
                                      std::span<const records::Record> sub_records) {
  const TypeKind kind = kind_of(record.type_name);
  // This is not an error: the record is simply skipped.
  if (!kind.entity) return std::nullopt;
  Parsed out;
  VELMOX_TRY(convert_into(ctx, record, kind, sub_records, out.entity, out.owner, out.paper_space));
  return out;
}

velmox_core::Status convert_into(Ctx& ctx, const records::Record& record, const TypeKind& kind,
                                 std::span<const records::Record> sub_records, model::Entity& e, std::optional<std::uint64_t>& owner, bool& paper_space) {
  // One pass over the body indexes it for the lookups below.
  const std::span<const native::Pair> pairs = record.body();
  // The code index is built once over the body and serves every find below.
  const records::CodeIndex index(pairs);
  const records::Group body(pairs, index);
  // Most entities have no extrusion: the world frame.
  const bool extruded = body.find(210) != nullptr || body.find(220) != nullptr || body.find(230) != nullptr;
  const ocs::Ocs frame = extruded ? ocs_of(body) : ocs::Ocs{};

  model::PropertyMap& props = e.props;
  // If the kind conversion fails, the function returns before id, layer or other shared fields are
  // set.
  if (kind.convert != nullptr) {
    const Input in{record, body, frame, sub_records, ctx.options};
    auto k = kind.convert(in, props);
    if (!k) return std::unexpected(std::move(k).error());
    e.kind = std::move(*k);
  } else {
    e.kind = unknown(ctx, record, body, props);
  }

  e.id = common::handle(body.find(5), body.find(105));
  const std::string* layer = text_of(body.find(8));
  // A missing code 8 means layer "0". Names are shared through the cache and charged to the
  // budget, and a limit error is returned.
  auto name = ctx.layer_names.get(layer != nullptr ? std::string_view(*layer) : std::string_view("0"), ctx.budget);
  if (!name) return std::unexpected(std::move(name).error());
  e.layer = std::move(*name);
  // Set explicitly, so an absent, empty or ByLayer name leaves no linetype.
  e.linetype = std::nullopt;
  if (auto linetype = common::normalize_linetype(text_of(body.find(6)))) {
    auto shared = ctx.linetype_names.get(*linetype, ctx.budget);
    if (!shared) return std::unexpected(std::move(shared).error());
    e.linetype = std::move(*shared);
  }
  e.color = color_of(body);
  e.lineweight = lineweight_of(body);
  // Any non-zero code 60 hides the entity; an absent code 60 means visible.
  e.visible = body.i64_or(60, 0) == 0;
  if (e.kind.holds<model::Image>()) ++ctx.images;
  // Attributes are read only for an INSERT that has sub-records.
  if (!sub_records.empty() && e.kind.holds<model::Insert>()) e.attributes = attributes(sub_records);
  // Properties are written only when they differ from the defaults of 0 thickness and 1 scale.
  if (const double t = body.f64_or(39, 0.0); t != 0.0) props.set("dxf.thickness", model::Value::real(t));
  if (const double s = body.f64_or(48, 1.0); s != 1.0) props.set("dxf.linetype_scale", model::Value::real(s));
  // A body shorter than the record means trailing groups exist, and only then is extended data
  // scanned.
  if (pairs.size() < record.pairs.size()) common::xdata_props(record, props);

  // Without code 330, owner is left untouched. With it, owner gets the parse result, which may be
  // nullopt.
  if (const std::string* h = text_of(body.find(330))) owner = records::parse_handle(*h);
  paper_space = body.i64_or(67, 0) != 0;
  return {};
}

// Trace with c = 10 and codes 10, 20, 30, 10, 20: two points, and the second keeps z = 0. A 20 or
// 30 before any 10 is ignored.
Result<std::vector<model::Point3>> collect_points(std::span<const native::Pair> pairs, std::int32_t c,
                                                 const velmox_core::ReadOptions& options) {
  // Unreadable numbers count as 0 here, unlike the single-point lookups.
  auto number = [](const native::Value& v) { return v.as_f64().value_or(0.0); };
  std::vector<model::Point3> points;
  for (const native::Pair& p : pairs) {
    if (p.code == c) {
      // Checked before the push, so at most max_vertices points are kept; a limit of 0 rejects the
      // first point.
      if (points.size() >= options.limits.max_vertices) {
        return std::unexpected(Error::limit("point count exceeds " + std::to_string(options.limits.max_vertices)));
      }
      points.push_back({number(p.value), 0.0, 0.0});
    } else if (!points.empty() && p.code == c + 10) {
      points.back().y = number(p.value);
    } else if (!points.empty() && p.code == c + 20) {
      points.back().z = number(p.value);
    }
  }
  return points;
}

}  // namespace velmox_dxf::reader::entities
