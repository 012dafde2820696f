// DIMENSION as `dimension` and LEADER as `leader`. A dimension keeps its
// definition points with their group numbers as roles; its graphics stay in
// the block it names.
#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

// Definition points in the order they are read; 16 and 12 are written in
// object coordinates, the others in world coordinates.
struct DefPoint {
  std::int32_t code;
  const char* role;
  bool object_frame;
};
constexpr DefPoint kDefPoints[] = {
    {10, "10", false}, {13, "13", false}, {14, "14", false},
    {15, "15", false}, {16, "16", true},  {12, "12", true},
};

// Flags mod 8, by value: linear, aligned, angular, diameter, radius,
// angular3_point, ordinate, arc_length.
constexpr model::DimensionType kTypes[] = {
    model::DimensionType::Linear,   model::DimensionType::Aligned,       model::DimensionType::Angular,
    model::DimensionType::Diameter, model::DimensionType::Radius,        model::DimensionType::Angular3Point,
    model::DimensionType::Ordinate, model::DimensionType::ArcLength,
};

}  // namespace

velmox_core::Result<model::EntityKind> dimension(const Input& in, model::PropertyMap& props) {
  const std::int64_t flags = in.body.i64(70).value_or(0);
  props.set("dxf.dim.flags", model::Value::integer(flags));

  model::Dimension d;
  model::ValueList roles;
  for (const DefPoint& row : kDefPoints) {
    std::optional<model::Point3> p = in.body.point(row.code);
    if (!p) {
      if (row.code != 10) continue;
      p = model::Point3{};  // the one point every dimension has
    }
    d.points.push_back(row.object_frame ? in.ocs.to_world(*p) : *p);
    roles.push_back(model::Value::text(row.role));
  }
  props.set("dxf.dim.roles", model::Value::list(std::move(roles)));
  // Kept as written: angles stay in degrees.
  if (const auto v = in.body.f64(50)) props.set("dxf.dim.rotation", model::Value::real(*v));
  if (const auto v = in.body.f64(52)) props.set("dxf.dim.oblique", model::Value::real(*v));
  if (const auto v = in.body.f64(53)) props.set("dxf.dim.text_rotation", model::Value::real(*v));
  if (const auto v = in.body.f64(41)) props.set("dxf.dim.line_spacing", model::Value::real(*v));
  if (const auto v = in.body.i64(71)) props.set("dxf.dim.attachment", model::Value::integer(*v));

  d.dimension_type = kTypes[static_cast<std::uint64_t>(flags) & 7];
  if (const auto p = in.body.point(11)) d.text_position = in.ocs.to_world(*p);
  d.measurement = in.body.f64(42);
  if (auto t = in.body.string(1); t && !t->empty()) d.text = std::move(t);
  d.block = in.body.string(2);
  d.style = in.body.string(3);
  return d;
}

velmox_core::Result<model::EntityKind> leader(const Input& in, model::PropertyMap& props) {
  auto vertices = collect_points(in.body.pairs(), 10, in.options);
  if (!vertices) return std::unexpected(std::move(vertices).error());
  if (auto style = in.body.string(3)) props.set("dxf.leader.dimstyle", model::Value::text(std::move(*style)));
  if (const auto path = in.body.i64(72)) props.set("dxf.leader.path_type", model::Value::integer(*path));
  model::Leader l;
  l.vertices = std::move(*vertices);
  const auto arrow = in.body.i64(71);
  l.arrowhead = !(arrow && *arrow == 0);
  return l;
}

}  // namespace velmox_dxf::reader::entities
