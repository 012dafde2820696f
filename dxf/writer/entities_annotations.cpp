// DIMENSION, LEADER (a 3D polyline in R12), IMAGE and VIEWPORT.
#include <cmath>

#include "core/utf8.h"
#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

// code is the base dimension type written in group 70; roles lists, in point order, the group
// codes the points fill when no roles were kept.
struct DimType {
  std::int64_t code;
  std::string_view subclass;
  std::vector<std::string_view> roles;
};

// By `DimensionType` order: linear, aligned, angular, angular3_point,
// diameter, radius, ordinate.
const DimType kDimTypes[7] = {
    {0, "AcDbAlignedDimension", {"10", "13", "14"}},
    {1, "AcDbAlignedDimension", {"10", "13", "14"}},
    {2, "AcDb2LineAngularDimension", {"10", "13", "14", "15", "16"}},
    {5, "AcDb3PointAngularDimension", {"10", "13", "14", "15"}},
    {3, "AcDbDiametricDimension", {"10", "15"}},
    {4, "AcDbRadialDimension", {"10", "15"}},
    {6, "AcDbOrdinateDimension", {"10", "13", "14"}},
};

}  // namespace

// Dimensions of the ArcLength and Other types are skipped. For the rest, kDimTypes is indexed by
// the enum's numeric value, so the first seven DimensionType values must keep the order listed
// above the table.
bool Writer::dimension(out::Out& out, const model::Dimension& k, const model::Entity& e,
                       const entities::Attr& attr) {
  using DT = model::DimensionType;
  if (k.dimension_type == DT::ArcLength || k.dimension_type == DT::Other) {
    skip("DIMENSION", "arc-length and unclassified dimensions have no writer");
    return false;
  }
  const DimType& type = kDimTypes[static_cast<std::size_t>(k.dimension_type)];

  // Which group each point goes to: the roles a DXF reader kept, when they
  // match the points one to one; else the type's defaults.
  std::vector<std::string> roles;
  const model::Value* kept = e.props.find("dxf.dim.roles");
  const auto* list = kept ? kept->if_list() : nullptr;
  // Kept roles are used only when there is exactly one per point; e.g. a radius dimension with
  // three points and no kept roles gets {"10", "15"}, and its third point is not written.
  if (list != nullptr && list->size() == k.points.size()) {
    for (const auto& v : *list) roles.push_back(entities::value_text(v));
  } else {
    for (std::size_t i = 0; i < type.roles.size() && i < k.points.size(); ++i) roles.emplace_back(type.roles[i]);
  }
  auto find_role = [&](std::string_view c) -> const Point3* {
    for (std::size_t i = 0; i < roles.size() && i < k.points.size(); ++i) {
      if (roles[i] == c) return &k.points[i];
    }
    return nullptr;
  };
  // The definition point is the role-10 point, else the first point, else the origin. Any role
  // with no point falls back to it.
  Point3 def{};
  if (const Point3* p = find_role("10")) {
    def = *p;
  } else if (!k.points.empty()) {
    def = k.points[0];
  }
  auto point_of = [&](std::string_view c) {
    const Point3* p = find_role(c);
    return p ? *p : def;
  };

  // Only a registered block name is written. Outside R12 a block adds 32 to the flags. Kept flags
  // replace the computed ones only if their low three bits match the type code; e.g. radius (4)
  // with a block gives 36, and kept flags of 132 would also pass.
  const std::string* block = k.block ? block_names.find(*k.block) : nullptr;
  std::int64_t flags = type.code + (block != nullptr && !r12 ? 32 : 0);
  if (const auto kept_flags = entities::prop_int(e.props, "dxf.dim.flags"); kept_flags && (*kept_flags & 7) == type.code) {
    flags = *kept_flags;
  }
  // A style is used only if it is registered as a dimstyle; otherwise the default, in upper case
  // for R12.
  std::string_view style = r12 ? "STANDARD" : "Standard";
  if (k.style && !velmox_core::utf8::trim_white_space(*k.style).empty()) {
    if (const std::string* s = dimstyle_names.find(*k.style)) style = *s;
  }

  (void)head(out, "DIMENSION", attr, "AcDbDimension");
  if (block != nullptr) out.text(2, *block);
  out.point(10, def);
  out.point(11, k.text_position ? *k.text_position : def);
  if (const Point3* p = find_role("12")) out.point(12, *p);
  out.integer(70, flags);
  if (const auto v = entities::prop_int(e.props, "dxf.dim.attachment")) out.integer(71, *v);
  if (k.text) out.text(1, *k.text);
  if (const auto v = entities::prop_f64(e.props, "dxf.dim.line_spacing")) out.real(41, *v);
  out.text(3, style);
  // Group 42 is written from version 3 on only.
  if (k.measurement && version >= 3) out.real(42, *k.measurement);
  if (const auto v = entities::prop_f64(e.props, "dxf.dim.text_rotation")) out.real(53, *v);
  if (!r12) out.word(100, type.subclass);
  const DT t = k.dimension_type;
  // Each type writes only the point groups it owns, in ascending group order.
  if (t == DT::Linear || t == DT::Aligned || t == DT::Ordinate || t == DT::Angular || t == DT::Angular3Point) {
    out.point(13, point_of("13"));
    out.point(14, point_of("14"));
  }
  if (t == DT::Angular || t == DT::Angular3Point || t == DT::Diameter || t == DT::Radius) out.point(15, point_of("15"));
  if (t == DT::Angular) out.point(16, point_of("16"));
  if (t == DT::Diameter || t == DT::Radius) out.real(40, 0.0);
  // A linear dimension is written as aligned and then marked with the rotated subclass, after its
  // optional rotation.
  if (t == DT::Linear) {
    if (const auto v = entities::prop_f64(e.props, "dxf.dim.rotation")) out.real(50, *v);
    if (!r12) out.word(100, "AcDbRotatedDimension");
  }
  return true;
}

// The DXF key wins over the DWG key; a blank or whitespace-only style counts as none.
std::optional<std::string_view> entities::leader_style(const model::PropertyMap& props) {
  if (props.empty()) return std::nullopt;
  auto style = entities::prop_text(props, "dxf.leader.dimstyle");
  if (!style) style = entities::prop_text(props, "dwg.dimstyle");
  if (!style || velmox_core::utf8::trim_white_space(*style).empty()) return std::nullopt;
  return style;
}

// In R12 the vertices become an open 3D polyline. Otherwise a style that is not a registered
// dimstyle falls back to Standard. The normal (210) is fixed to +Z and the direction (211) to +X,
// whatever the vertices are.
bool Writer::leader(out::Out& out, const model::Leader& k, const model::Entity& e, const entities::Attr& attr) {
  if (k.vertices.size() < 2) {
    skip("LEADER", "needs at least two vertices");
    return false;
  }
  if (r12) {
    polyline3d(out, attr, k.vertices, false);
    return true;
  }
  (void)head(out, "LEADER", attr, "AcDbLeader");
  const std::string* style = nullptr;
  if (const auto kept = entities::leader_style(e.props)) style = dimstyle_names.find(*kept);
  if (style != nullptr) {
    out.text(3, *style);
  } else {
    out.word(3, "Standard");
  }
  out.integer(71, k.arrowhead ? 1 : 0);
  out.integer(72, entities::prop_int(e.props, "dxf.leader.path_type").value_or(0));
  out.integer(73, 3);
  out.integer(74, 1);
  out.integer(75, 0);
  out.integer(76, static_cast<std::int64_t>(k.vertices.size()));
  for (const auto& v : k.vertices) out.point(10, v);
  out.point(210, {0.0, 0.0, 1.0});
  out.point(211, {1.0, 0.0, 0.0});
  out.point(212, {0.0, 0.0, 0.0});
  out.point(213, {0.0, 0.0, 0.0});
  return true;
}

bool Writer::image(out::Out& out, const model::Image& k, const model::Entity& e, const entities::Attr& attr) {
  if (r12) {
    skip("IMAGE", "not available in R12");
    return false;
  }
  if (!k.path || k.path->empty()) {
    skip("IMAGE", "no image path");
    return false;
  }
  // Without a pixel size the image counts as 1 × 1.
  const std::uint32_t w = k.size_px ? (*k.size_px)[0] : 1;
  const std::uint32_t h = k.size_px ? (*k.size_px)[1] : 1;
  // The entity, definition and reactor handles are taken in this order, one after another.
  const std::uint64_t handle = head(out, "IMAGE", attr, "AcDbRasterImage");
  entities::ImageUse use;
  use.path = *k.path;
  use.def = take_handle();
  use.reactor = take_handle();
  use.image = handle;
  use.size = {w, h};
  // Images of one path share the definition of the first.
  const std::uint64_t def = image_defs_.try_emplace(use.path, use.def).first->second;
  const std::uint64_t reactor = use.reactor;
  image_uses.push_back(std::move(use));

  // The u and v vectors are divided by the pixel counts to give per-pixel steps; e.g. u (10, 0, 0)
  // over 200 px becomes (0.05, 0, 0). The max with 1 keeps a zero size from dividing by zero.
  const double du = std::max<std::uint32_t>(w, 1), dv = std::max<std::uint32_t>(h, 1);
  out.integer(90, 0);
  out.point(10, k.position);
  out.vec(11, {k.u_vector.x / du, k.u_vector.y / du, k.u_vector.z / du});
  out.vec(12, {k.v_vector.x / dv, k.v_vector.y / dv, k.v_vector.z / dv});
  out.real(13, static_cast<double>(w));
  out.real(23, static_cast<double>(h));
  out.handle(340, def);
  out.integer(70, entities::prop_int(e.props, "dxf.image.display_flags").value_or(7));
  out.integer(280, 1);
  out.integer(281, 50);
  out.integer(282, 50);
  out.integer(283, 0);
  out.handle(360, reactor);
  return true;
}

// A viewport outside paper space is skipped. Ids come from one counter, increasing with each
// viewport written. A missing view direction defaults to +Z, a missing target to the origin, and a
// missing twist to 0.
bool Writer::viewport(out::Out& out, const model::Viewport& k, const model::Entity& e, const entities::Attr& attr) {
  if (!attr.paper_space) {
    skip("VIEWPORT", "only valid in paper space");
    return false;
  }
  const std::uint64_t id = ++viewport_counter;
  const Point3 dir = entities::prop_point(e.props, "dxf.viewport.view_direction").value_or(Point3{0.0, 0.0, 1.0});
  const Point3 target = entities::prop_point(e.props, "dxf.viewport.view_target").value_or(Point3{});
  const double twist = entities::prop_f64(e.props, "dxf.viewport.twist").value_or(0.0);
  (void)head(out, "VIEWPORT", attr, "AcDbViewport");
  out.point(10, k.center);
  out.real(40, k.width);
  out.real(41, k.height);
  out.integer(68, 1);
  out.integer(69, static_cast<std::int64_t>(id));
  if (!r12) {
    out.real(12, k.view_center.x);
    out.real(22, k.view_center.y);
    entities::snap_grid_defaults(out);
    out.point(16, dir);
    out.point(17, target);
    out.real(42, 50.0);
    out.real(43, 0.0);
    out.real(44, 0.0);
    out.real(45, k.view_height);
    out.real(50, 0.0);
    out.real(51, twist);
    out.integer(72, 1000);
    out.integer(90, 32768);
    out.word(1, "");
    return true;
  }
  // R12 keeps the view in the ACAD application's MVIEW data, unless the
  // entity brings its own.
  if (e.props.contains("dxf.xdata.ACAD")) return true;
  // The view target and direction go first as 1010 points, then twist, view height and view centre
  // as 1040 reals, followed by fixed values and an empty nested brace group.
  out.word(1001, "ACAD");
  out.word(1000, "MVIEW");
  out.word(1002, "{");
  out.integer(1070, 16);
  out.point(1010, target);
  out.point(1010, dir);
  out.real(1040, twist);
  out.real(1040, k.view_height);
  out.real(1040, k.view_center.x);
  out.real(1040, k.view_center.y);
  out.real(1040, 50.0);
  out.real(1040, 0.0);
  out.real(1040, 0.0);
  for (const std::int64_t v : {0, 1000, 1, 1, 0, 0, 0, 0}) out.integer(1070, v);
  for (const double v : {0.0, 0.0, 0.0, 0.5, 0.5, 0.5, 0.5}) out.real(1040, v);
  out.integer(1070, 0);
  out.word(1002, "{");
  out.word(1002, "}");
  out.word(1002, "}");
  return true;
}

}  // namespace velmox_dxf::writer
