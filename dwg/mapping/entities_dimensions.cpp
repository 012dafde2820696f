// Dimensions (all seven types) and leaders.
#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping::entity {

using model::DimensionType;
using model::PropertyMap;
using model::Value;

namespace {

DimensionType type_of(std::uint16_t code) {
  // Only the codes 20 to 26 have a type of their own; any other code, including one with extra
  // flag bits set, maps to Other.
  switch (code) {
    case 20: return DimensionType::Ordinate;
    case 21: return DimensionType::Linear;
    case 22: return DimensionType::Aligned;
    case 23: return DimensionType::Angular3Point;
    case 24: return DimensionType::Angular;
    case 25: return DimensionType::Radius;
    case 26: return DimensionType::Diameter;
    default: return DimensionType::Other;
  }
}

// The ordinate flags byte: bit 0 set for an x ordinate.
std::optional<bool> ordinate_x(const native::Dimension& d) {
  if (!d.ordinate_flags) return std::nullopt;
  // Only bit 0 is tested: flags 0x03 give true and 0x02 give false.
  return (*d.ordinate_flags & 0x01) != 0;
}

}  // namespace

model::EntityKind dimension_kind(const Mapper& m, const native::Dimension& d, PropertyMap& props) {
  const Vec3 e = v3(d.extrusion);
  model::Dimension dim;
  model::ValueList roles;
  // Keeps the points and their role texts in step, so the i-th role names the i-th point of
  // dim.points.
  const auto add = [&](const Point3& p, const char* role) {
    dim.points.push_back(p);
    roles.push_back(Value::text(role));
  };
  // The definition point is always first. The optional points follow only when present, in the
  // order 13, 14, 15, 16 and then 12, so a role list such as ["10","14","12"] shows which points
  // were stored.
  add(p3(d.definition_point), "10");
  if (d.point_13) add(p3(*d.point_13), "13");
  if (d.point_14) add(p3(*d.point_14), "14");
  if (d.point_15) add(p3(*d.point_15), "15");
  // Point 16 is a 2D point in the extrusion's coordinate system. It takes the elevation as its z
  // and is moved to world coordinates, while points 13 to 15 are taken as they stand.
  if (d.point_16) add(ocs_to_world(p2(*d.point_16, d.elevation), e), "16");
  const Point3 clone = p2(d.insertion_point, d.elevation);
  // An insertion point at x = y = 0 is left out, even when the elevation makes its z non-zero.
  if (clone.x != 0.0 || clone.y != 0.0) add(ocs_to_world(clone, e), "12");
  props.set(literal_key("dwg.dim_roles"), Value::list(std::move(roles)));
  dim.dimension_type = type_of(d.dim_type);

  if (d.dim_rotation) props.set(literal_key("dwg.dim_rotation"), Value::real(*d.dim_rotation));
  if (d.ext_line_rotation) props.set(literal_key("dwg.dim_ext_line_rotation"), Value::real(*d.ext_line_rotation));
  if (d.leader_length) props.set(literal_key("dwg.dim_leader_length"), Value::real(*d.leader_length));
  if (d.text_rotation != 0.0) props.set(literal_key("dwg.dim_text_rotation"), Value::real(d.text_rotation));
  if (const auto x = ordinate_x(d)) props.set(literal_key("dwg.dim_ordinate_x"), Value::boolean(*x));
  // True when bit 0 of the flags is clear: flags 0x00 give true and 0x01 give false. The key is
  // stored for every dimension.
  props.set(literal_key("dwg.dim_user_text_position"), Value::boolean((d.flags & 0x01) == 0));

  dim.text_position = ocs_to_world(p2(d.text_midpoint, d.elevation), e);
  dim.measurement = d.actual_measurement;
  // An empty user text leaves dim.text unset rather than setting it to an empty string.
  if (!d.user_text.empty()) dim.text = d.user_text;
  // A missing handle, or one not found in the names table, leaves the block or style unset.
  dim.block = name_in(m.names.blocks, d.block);
  dim.style = name_in(m.names.dim_styles, d.dimstyle);
  return dim;
}

model::EntityKind leader_kind(const Mapper& m, const native::Leader& d, PropertyMap& props) {
  props.set(literal_key("dwg.path_type"), Value::integer(static_cast<std::int16_t>(d.path_type)));
  // The style name is stored only when the handle resolves in the dimension-style names.
  if (auto style = name_in(m.names.dim_styles, d.dimstyle)) props.set(literal_key("dwg.dimstyle"), Value::text(std::move(*style)));
  model::Leader l;
  l.vertices.reserve(d.points.size());
  for (const auto& p : d.points) l.vertices.push_back(p3(p));
  l.arrowhead = d.arrowhead_on;
  return l;
}

}  // namespace velmox_dwg::mapping::entity
