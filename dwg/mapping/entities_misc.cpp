// Images, viewports, planar faces, and the extra properties of entities that
// the model has no kind for (wipeouts, rays, shapes, tolerances, multilines,
// OLE frames, ACIS bodies).
#include <cmath>

#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping::entity {

using model::PropertyMap;
using model::Value;

namespace {

// A pixel count that fits in 32 bits unsigned, truncated; none otherwise.
std::optional<std::uint32_t> pixels(double v) {
  // The upper bound is the largest 32-bit unsigned value. Values inside the range are truncated,
  // so 1023.9 becomes 1023 and -0.5 gives none.
  if (!(v >= 0.0 && v <= 4294967295.0)) return std::nullopt;  // NaN fails too
  return static_cast<std::uint32_t>(v);
}

Vec3 scaled(const Vec3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }

// Exact comparison of all three coordinates. A NaN in either point makes them differ.
bool differs(const Point3& a, const Point3& b) { return !(a.x == b.x && a.y == b.y && a.z == b.z); }

}  // namespace

model::EntityKind image_kind(const Mapper& m, const native::Image& d, PropertyMap& props) {
  props.set(literal_key("dwg.image_flags"), Value::integer(static_cast<std::int16_t>(d.display_flags)));
  // Clip vertices are stored only when clipping is on. For other image classes, unknown_props
  // writes them whether or not clipping is on.
  if (d.clipping) props.set(literal_key("dwg.clip_vertices"), list2s(d.clip_vertices));
  const Point3 size = p2(d.size);
  model::Image img;
  const auto w = pixels(size.x), h = pixels(size.y);
  // The pixel size is set only when both width and height pass pixels(); one bad side leaves it
  // unset.
  if (w && h) img.size_px = std::array<std::uint32_t, 2>{*w, *h};
  img.path = name_in(m.names.image_defs, d.imagedef);
  img.position = p3(d.insertion_point);
  // The vectors are scaled by the raw size values even when pixels() rejected them. A NaN size
  // therefore still yields NaN vectors.
  img.u_vector = scaled(v3(d.u_vector), size.x);
  img.v_vector = scaled(v3(d.v_vector), size.y);
  return img;
}

model::EntityKind viewport_kind(const Mapper& m, const native::entities::Viewport& d, PropertyMap& props) {
  props.set(literal_key("dwg.viewport_status"), Value::integer(static_cast<std::int32_t>(d.status_flags)));
  props.set(literal_key("dwg.view_direction"), list3(p3(d.view_direction)));
  props.set(literal_key("dwg.view_target"), list3(p3(d.view_target)));
  if (d.twist_angle != 0.0) props.set(literal_key("dwg.twist"), Value::real(d.twist_angle));
  if (!d.frozen_layers.empty()) {
    model::ValueList names;
    // Handles that do not resolve to a layer name are skipped, so the list can be shorter than
    // frozen_layers. It is still stored, possibly empty, whenever any handle was given.
    for (const std::uint64_t h : d.frozen_layers) {
      if (auto name = name_in(m.names.layers, h)) names.push_back(Value::text(std::move(*name)));
    }
    props.set(literal_key("dwg.frozen_layers"), Value::list(std::move(names)));
  }
  model::Viewport vp;
  vp.center = p3(d.center);
  vp.width = d.width;
  vp.height = d.height;
  vp.view_center = p2(d.view_center);
  vp.view_height = d.view_height;
  return vp;
}

model::EntityKind face_kind(const native::Face& d, PropertyMap& props) {
  const bool planar = d.kind != native::FaceKind::Face3d;  // SOLID and TRACE lie in their OCS
  const Vec3 e = v3(d.extrusion);
  std::array<Point3, 4> c;
  // Corners of a 3DFACE are used as stored. Those of SOLID and TRACE are moved from their
  // extrusion's coordinate system to world.
  for (std::size_t i = 0; i < 4; ++i) c[i] = planar ? ocs_to_world(p3(d.corners[i]), e) : p3(d.corners[i]);
  model::Face f;
  // A fourth corner equal to the third makes a triangle. Otherwise, SOLID and TRACE corners stored
  // as (0,0), (1,0), (0,1), (1,1) become the outline (0,0), (1,0), (1,1), (0,1).
  if (differs(c[3], c[2])) {
    // SOLID and TRACE store their corners in zig-zag order.
    f.points = planar ? std::vector<Point3>{c[0], c[1], c[3], c[2]} : std::vector<Point3>{c[0], c[1], c[2], c[3]};
  } else {
    f.points = {c[0], c[1], c[2]};
  }
  if (d.thickness != 0.0) props.set(literal_key("dwg.thickness"), Value::real(d.thickness));
  if (d.invisible_edges != 0) props.set(literal_key("dwg.invisible_edges"), Value::integer(static_cast<std::int16_t>(d.invisible_edges)));
  // Any kind other than Solid or Trace is named 3DFACE, matching how planar was decided above.
  const char* type = d.kind == native::FaceKind::Solid ? "SOLID" : d.kind == native::FaceKind::Trace ? "TRACE" : "3DFACE";
  props.set(literal_key("dwg.face_type"), Value::text(type));
  // Only the planar kinds, SOLID and TRACE, are marked filled.
  f.filled = planar;
  return f;
}

// Adds the stored fields of entities that map to the unknown kind, chosen by the decoded data's
// variant index. Any other index adds nothing.
void unknown_props(const Mapper& m, const native::DwgObject& obj, PropertyMap& props) {
  switch (obj.data.index()) {
    case kImage: {  // WIPEOUT and other image classes
      const auto& d = *data_as<kImage>(obj);
      props.set(literal_key("dwg.insertion_point"), list3(p3(d.insertion_point)));
      props.set(literal_key("dwg.u_vector"), list3(p3(d.u_vector)));
      props.set(literal_key("dwg.v_vector"), list3(p3(d.v_vector)));
      props.set(literal_key("dwg.clip_vertices"), list2s(d.clip_vertices));
      break;
    }
    case kRay: {
      const auto& d = *data_as<kRay>(obj);
      props.set(literal_key("dwg.point"), list3(p3(d.point)));
      props.set(literal_key("dwg.direction"), list3(p3(d.direction)));
      break;
    }
    case kShape: {
      const auto& d = *data_as<kShape>(obj);
      // Only the shape's insertion point is converted through its extrusion. Tolerance and image
      // points below are stored as given.
      props.set(literal_key("dwg.insertion_point"), list3(ocs_to_world(p3(d.insertion_point), v3(d.extrusion))));
      props.set(literal_key("dwg.size"), Value::real(d.scale));
      props.set(literal_key("dwg.rotation"), Value::real(d.rotation));
      props.set(literal_key("dwg.shape_index"), Value::integer(static_cast<std::int16_t>(d.shape_number)));
      if (auto style = name_in(m.names.text_styles, d.style)) props.set(literal_key("dwg.style"), Value::text(std::move(*style)));
      break;
    }
    case kTolerance: {
      const auto& d = *data_as<kTolerance>(obj);
      props.set(literal_key("dwg.insertion_point"), list3(p3(d.insertion_point)));
      props.set(literal_key("dwg.direction"), list3(p3(d.x_direction)));
      props.set(literal_key("dwg.text"), Value::text(d.text));
      if (auto style = name_in(m.names.dim_styles, d.dimstyle)) props.set(literal_key("dwg.dimstyle"), Value::text(std::move(*style)));
      break;
    }
    case kMLine: {
      const auto& d = *data_as<kMLine>(obj);
      model::ValueList vertices;
      vertices.reserve(d.vertices.size());
      for (const auto& v : d.vertices) vertices.push_back(list3(p3(v)));
      props.set(literal_key("dwg.vertices"), Value::list(std::move(vertices)));
      props.set(literal_key("dwg.scale"), Value::real(d.scale));
      // Closed only when open_closed is exactly 3; every other value stores false.
      props.set(literal_key("dwg.closed"), Value::boolean(d.open_closed == 3));
      break;
    }
    case kOle2Frame:
      props.set(literal_key("dwg.ole_data_size"), Value::integer(static_cast<std::int32_t>(data_as<kOle2Frame>(obj)->data_size)));
      break;
    case kAcis: {
      const auto& d = *data_as<kAcis>(obj);
      props.set(literal_key("dwg.acis_empty"), Value::boolean(d.empty));
      props.set(literal_key("dwg.acis_version"), Value::integer(static_cast<std::int16_t>(d.version)));
      if (d.sat_bytes) {
        // Sizes beyond the signed range stay at its largest value.
        const std::uint64_t n = *d.sat_bytes;
        // For example, a count of 2^63 is stored as INT64_MAX, while 4096 is stored as 4096.
        props.set(literal_key("dwg.acis_sat_bytes"),
                  Value::integer(n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n)));
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace velmox_dwg::mapping::entity
