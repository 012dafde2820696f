// Lightweight polylines, old-style 2D and 3D polylines, polyface meshes and
// polygon meshes.
#include <bit>      // std::bit_cast
#include <cstdlib>

#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping::entity {

using model::PropertyMap;
using model::Value;

namespace {

constexpr std::uint8_t kSplineFrame = 0x10;  // vertex flag: spline frame control point

// Type codes of the children of an old-style polyline.
constexpr std::uint16_t kVertex2dType = 10, kVertex3dType = 11, kVertexMeshType = 12, kVertexPfaceType = 13,
                        kFaceRecordType = 14;

struct Child {
  std::uint16_t type_code;
  native::entities::PolylineVertex vertex;
};

/// The vertices and face records of a polyline, copied out of their objects
/// (each object is dropped once read); charged while held.
struct Children {
  std::vector<Child> vertices;
  std::vector<native::PfaceFace> faces;
  Mapper* m = nullptr;
  std::uint64_t charged = 0;

  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    if (m != nullptr) m->release(charged);
  }
};

void collect(Mapper& m, const native::Polyline& d, Children& out) {
  const auto handles = m.child_handles(d.vertex_handles, d.handle_range,
                                       {kVertex2dType, kVertex3dType, kVertexMeshType, kVertexPfaceType, kFaceRecordType});
  out.m = &m;
  for (const std::uint64_t h : handles) {
    const std::size_t mark = m.loaded.size();
    const native::DwgObject* obj = m.load(h);
    if (obj == nullptr) continue;
    if (const auto* v = data_as<kVertex>(*obj)) {
      if (m.charge(sizeof(Child))) out.charged += sizeof(Child);
      out.vertices.push_back({obj->type_code, *v});
    } else if (const auto* f = data_as<kPfaceFace>(*obj)) {
      if (m.charge(sizeof(native::PfaceFace))) out.charged += sizeof(native::PfaceFace);
      out.faces.push_back(*f);
    }
    m.drop_loaded(mark);
    if (m.pending_error) break;
  }
}

model::EntityKind polyface(const Children& c, PropertyMap& props) {
  model::Mesh mesh;
  for (const Child& v : c.vertices) {
    if (v.type_code == kVertexPfaceType) mesh.vertices.push_back(p3(v.vertex.position));
  }
  const std::size_t n = mesh.vertices.size();
  for (const native::PfaceFace& f : c.faces) {
    std::vector<std::uint32_t> face;
    for (const auto raw : f.indices) {
      const int i = std::abs(static_cast<int>(raw));  // negative: invisible edge
      if (i == 0 || static_cast<std::size_t>(i) > n) continue;
      face.push_back(static_cast<std::uint32_t>(i - 1));
    }
    if (face.size() >= 3) mesh.faces.push_back(std::move(face));
  }
  props.set(literal_key("dwg.polyface"), Value::boolean(true));
  return mesh;
}

model::EntityKind polygon_mesh(const native::Polyline& d, const Children& c, PropertyMap& props) {
  model::Mesh mesh;
  for (const Child& v : c.vertices) {
    if (v.type_code == kVertexMeshType && !(v.vertex.flags & kSplineFrame)) mesh.vertices.push_back(p3(v.vertex.position));
  }
  const std::int64_t rows = static_cast<std::int16_t>(d.m_count);
  const std::int64_t cols = static_cast<std::int16_t>(d.n_count);
  props.set(literal_key("dwg.polygon_mesh"), Value::list({Value::integer(rows), Value::integer(cols)}));
  // Both counts are at most 32767, so the product fits; the vertex check
  // keeps every index below the vertex count.
  if (rows > 1 && cols > 1 && static_cast<std::uint64_t>(rows * cols) <= mesh.vertices.size()) {
    const std::int64_t cm = (d.flags & 0x01) ? 1 : 0;
    const std::int64_t cn = (d.flags & 0x20) ? 1 : 0;
    for (std::int64_t i = 0; i <= rows - 2 + cm; ++i) {
      for (std::int64_t j = 0; j <= cols - 2 + cn; ++j) {
        const std::int64_t i1 = (i + 1) % rows, j1 = (j + 1) % cols;
        mesh.faces.push_back({static_cast<std::uint32_t>(i * cols + j), static_cast<std::uint32_t>(i1 * cols + j),
                              static_cast<std::uint32_t>(i1 * cols + j1), static_cast<std::uint32_t>(i * cols + j1)});
      }
    }
  }
  return mesh;
}

// The vertices of a lightweight polyline with bulges, widths or an
// extrusion of its own.
void lwpolyline_vertices(const native::LwPolyline& d, const Vec3& e, model::VertexList& out) {
  // The positions are made at once, then the bulges and widths set where
  // they are not zero: the list's extras, when a vertex has any, are made
  // once at their full size instead of grown vertex by vertex.
  const std::size_t n = d.points.size();
  out.resize(n);
  const auto positions = out.positions();
  for (std::size_t i = 0; i < n; ++i) positions[i] = ocs_to_world(p2(d.points[i], d.elevation), e);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < d.bulges.size()) out.set_bulge(i, d.bulges[i]);
    if (i < d.widths.size()) {
      const Point3 w = p2(d.widths[i]);
      out.set_widths(i, w.x, w.y);
    } else {
      out.set_widths(i, d.const_width, d.const_width);
    }
  }
}

}  // namespace

model::EntityKind lwpolyline_kind(const native::LwPolyline& d, PropertyMap& props) {
  const Vec3 e = v3(d.normal);
  model::Polyline pl;
  if (is_z_axis(e) && d.bulges.empty() && d.widths.empty() && std::bit_cast<std::uint64_t>(d.const_width) == 0) {
    // The usual polyline: bare positions in its own plane, which
    // `lwpolyline_vertices` would push one by one, each found to need no
    // extras.
    pl.vertices.resize(d.points.size());
    const auto positions = pl.vertices.positions();
    for (std::size_t i = 0; i < d.points.size(); ++i) positions[i] = p2(d.points[i], d.elevation);
  } else {
    lwpolyline_vertices(d, e, pl.vertices);
  }
  if (d.thickness != 0.0) props.set(literal_key("dwg.thickness"), Value::real(d.thickness));
  if (d.flags & 0x100) props.set(literal_key("dwg.plinegen"), Value::boolean(true));
  if (!d.vertex_ids.empty()) {
    model::ValueList ids;
    ids.reserve(d.vertex_ids.size());
    for (const auto id : d.vertex_ids) ids.push_back(Value::integer(id));
    props.set(literal_key("dwg.vertex_ids"), Value::list(std::move(ids)));
  }
  pl.closed = (d.flags & 0x200) != 0;
  pl.normal = normal_of(e);
  return pl;
}

model::EntityKind polyline_kind(Mapper& m, const native::Polyline& d, PropertyMap& props) {
  Children c;
  collect(m, d, c);
  if (d.kind == native::PolylineKind::Polyface) return polyface(c, props);
  if (d.kind == native::PolylineKind::Mesh) return polygon_mesh(d, c, props);

  const bool is_3d = d.kind == native::PolylineKind::Curve3d;
  const Vec3 e = v3(d.extrusion);
  model::Polyline pl;
  for (const Child& child : c.vertices) {
    const auto& v = child.vertex;
    if (v.flags & kSplineFrame) continue;
    model::Vertex out;
    Point3 p = p3(v.position);
    if (!is_3d) {
      if (d.elevation != 0.0) p.z = d.elevation;
      p = ocs_to_world(p, e);
    }
    out.position = p;
    out.bulge = v.bulge;
    out.start_width = v.start_width;
    out.end_width = v.end_width;
    pl.vertices.push_back(out);
  }
  if (d.thickness != 0.0) props.set(literal_key("dwg.thickness"), Value::real(d.thickness));
  if (is_3d) props.set(literal_key("dwg.polyline_3d"), Value::boolean(true));
  if (d.flags & 0x02) {
    props.set(literal_key("dwg.polyline_fit"), Value::text("curve"));
  } else if (d.flags & 0x04) {
    props.set(literal_key("dwg.polyline_fit"), Value::text("spline"));
  }
  if (d.flags & 0x80) props.set(literal_key("dwg.plinegen"), Value::boolean(true));
  pl.closed = (d.flags & 0x01) != 0;
  pl.normal = is_3d ? model::kZAxis : normal_of(e);
  return pl;
}

}  // namespace velmox_dwg::mapping::entity
