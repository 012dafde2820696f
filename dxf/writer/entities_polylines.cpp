// Polylines (LWPOLYLINE, 2D and 3D POLYLINE), faces (3DFACE, SOLID, TRACE),
// polyface meshes and polygons (as solid hatches).
#include <cmath>

#include "dxf/writer/state.h"

namespace velmox_dxf::writer {
namespace {

// Heights closer than this count as one plane.
constexpr double kFlat = 1e-9;

}  // namespace

// Chooses one of three forms. A 3D POLYLINE is written when the flag property asks for it or when
// any vertex's OCS height differs from the first vertex's. Otherwise, after R12, it is an
// LWPOLYLINE; in R12 it is a POLYLINE with VERTEX records and a SEQEND. Both 2D forms use OCS x
// and y and take the first vertex's height as the elevation. Returns false only when nothing is
// written.
bool Writer::polyline(out::Out& out, const model::Polyline& k, const model::Entity& e, const entities::Attr& attr) {
  if (k.vertices.empty()) {
    skip("POLYLINE", "no vertices");
    return false;
  }
  const auto ocs = entities::ocs_of(k.normal);
  // The vertices in the OCS: the positions themselves in the world's plane.
  std::vector<Point3> moved;
  // The converted copy is built only for a non-identity OCS; with the identity OCS, local reads
  // positions straight from the vertex list.
  if (!ocs.identity) {
    moved.reserve(k.vertices.size());
    for (const Point3& p : k.vertices.positions()) moved.push_back(ocs.to_local(p));
  }
  // Index i addresses the same vertex in both sources, since moved is filled in positions() order.
  const auto local = [&](std::size_t i) -> const Point3& {
    return ocs.identity ? k.vertices.position(i) : moved[i];
  };
  bool is3d = entities::prop_bool(e.props, "dxf.polyline_3d").value_or(false);
  // The scan ends at the first height difference, or at once when the property already set is3d.
  // Example: heights 5, 5 and 5.0000001 differ by 1e-7, which exceeds kFlat, so the polyline goes
  // out as 3D.
  for (std::size_t i = 1; i < k.vertices.size() && !is3d; ++i) {
    if (!(std::fabs(local(i).z - local(0).z) < kFlat)) is3d = true;  // NaN counts as a difference
  }
  if (is3d) {
    // A single vertex makes no polyline: nothing is written, and no
    // extended data may follow.
    if (k.vertices.size() < 2) return false;
    // The 3D form gets world positions, not OCS ones, and carries no widths or bulges.
    polyline3d(out, attr, k.vertices.positions(), k.closed);
    return true;
  }
  // Every height is within kFlat of vertex 0 here, so its z serves as the elevation of the whole
  // polyline.
  const double elevation = local(0).z;
  const bool plinegen = entities::prop_bool(e.props, "dxf.plinegen").value_or(false);
  // Bit 1 marks a closed polyline and bit 128 continuous linetype generation; a closed polyline
  // with plinegen gets 129.
  const std::int64_t flags = (k.closed ? 1 : 0) | (plinegen ? 128 : 0);
  if (!r12) {
    (void)head(out, "LWPOLYLINE", attr, "AcDbPolyline");
    // The count in group 90 comes first and equals the number of 10/20 pairs written below.
    out.integer(90, static_cast<std::int64_t>(k.vertices.size()));
    out.integer(70, flags);
    if (elevation != 0.0) out.real(38, elevation);
    entities::thickness(out, attr);
    for (std::size_t i = 0; i < k.vertices.size(); ++i) {
      const model::Vertex v = k.vertices[i];
      out.real(10, local(i).x);
      out.real(20, local(i).y);
      // A zero width or bulge is left out; only nonzero values are written.
      if (v.start_width != 0.0) out.real(40, v.start_width);
      if (v.end_width != 0.0) out.real(41, v.end_width);
      if (v.bulge != 0.0) out.real(42, v.bulge);
    }
    entities::ext(out, ocs);
    return true;
  }
  (void)head(out, "POLYLINE", attr, "");
  // 66 = 1 announces the VERTEX records that follow, ended by the SEQEND below; point 10 only
  // carries the elevation in its z.
  out.integer(66, 1);
  out.point(10, {0.0, 0.0, elevation});
  entities::thickness(out, attr);
  out.integer(70, flags);
  // The OCS data goes on the header, before the first VERTEX record.
  entities::ext(out, ocs);
  for (std::size_t i = 0; i < k.vertices.size(); ++i) {
    const model::Vertex v = k.vertices[i];
    vertex_head(out, attr, "");
    out.point(10, local(i));
    if (v.start_width != 0.0) out.real(40, v.start_width);
    if (v.end_width != 0.0) out.real(41, v.end_width);
    if (v.bulge != 0.0) out.real(42, v.bulge);
  }
  seqend(out, attr);
  return true;
}

// A face has 3 or 4 corners. A flat, filled face becomes a SOLID, or a TRACE or 3DFACE when the
// stored type says so; every other face becomes a 3DFACE.
bool Writer::face(out::Out& out, const model::Face& k, const model::Entity& e, const entities::Attr& attr) {
  if (k.points.size() < 3 || k.points.size() > 4) {
    skip("FACE", "needs 3 or 4 corner points");
    return false;
  }
  const Point3& p0 = k.points[0];
  const Point3& p1 = k.points[1];
  const Point3& p2 = k.points[2];
  // A triangle repeats its third corner as the fourth, so four corner groups are always written.
  const Point3& p3 = k.points.size() == 4 ? k.points[3] : k.points[2];
  bool flat = true;
  // A NaN height fails the comparison and makes the face count as not flat.
  for (const auto& p : k.points) {
    if (!(std::fabs(p.z - p0.z) < kFlat)) flat = false;
  }
  std::string_view type = "3DFACE";
  if (flat && k.filled) {
    type = "SOLID";
    // The DXF reader keeps the record type, the DWG mapping the object type.
    auto t = entities::prop_text(e.props, "dxf.type");
    // The DXF record type takes precedence; the DWG type is consulted only when it is absent.
    if (!t) t = entities::prop_text(e.props, "dwg.face_type");
    if (t) {
      if (*t == "TRACE") type = "TRACE";
      if (*t == "3DFACE") type = "3DFACE";
    }
  }
  if (type == "3DFACE") {
    (void)head(out, "3DFACE", attr, "AcDbFace");
    out.point(10, p0);
    out.point(11, p1);
    out.point(12, p2);
    out.point(13, p3);
    // The invisible-edge flags are written only when the source kept them.
    if (const auto edges = entities::prop_int(e.props, "dxf.invisible_edges")) out.integer(70, *edges);
    return true;
  }
  // SOLID and TRACE list their corners in zigzag order: the third and
  // fourth corners are exchanged.
  (void)head(out, type, attr, "AcDbTrace");
  out.point(10, p0);
  out.point(11, p1);
  // Example: the corners (0,0), (1,0), (1,1), (0,1) go out as 10=(0,0), 11=(1,0), 12=(0,1),
  // 13=(1,1). For a triangle p3 is p2, so the exchange changes nothing.
  out.point(12, p3);
  out.point(13, p2);
  entities::thickness(out, attr);
  return true;
}

// Writes a polyface mesh: a POLYLINE with flag 64, then one VERTEX per mesh vertex, then one face
// record per face, then a SEQEND. Faces with fewer than 3 indices or any index out of range are
// dropped, and larger faces are split into triangles.
bool Writer::mesh(out::Out& out, const model::Mesh& k, const entities::Attr& attr) {
  const std::size_t nv = k.vertices.size();
  std::vector<std::array<std::uint32_t, 4>> faces;  // fourth index == first: a triangle
  std::vector<std::uint8_t> sides;
  for (const auto& f : k.faces) {
    if (f.size() < 3) continue;
    bool in_range = true;
    for (const auto i : f) {
      if (i >= nv) in_range = false;
    }
    if (!in_range) continue;
    if (f.size() <= 4) {
      // For a triangle the fourth slot is unused: sides holds 3, so only three indices are
      // written.
      faces.push_back({f[0], f[1], f[2], f.size() == 4 ? f[3] : 0});
      sides.push_back(static_cast<std::uint8_t>(f.size()));
    } else {
      // A fan of triangles from the first vertex.
      for (std::size_t j = 1; j + 1 < f.size(); ++j) {
        // A face a,b,c,d,e gives the triangles (a,b,c), (a,c,d) and (a,d,e): n−2 triangles for n
        // vertices.
        faces.push_back({f[0], f[j], f[j + 1], 0});
        sides.push_back(3);
      }
    }
  }
  // The check comes after filtering, so a mesh whose faces were all dropped is skipped as well.
  if (nv == 0 || faces.empty()) {
    skip("MESH", "no vertices or faces");
    return false;
  }
  const std::uint64_t h = head(out, "POLYLINE", attr, "AcDbPolyFaceMesh");
  // The vertices, face records and SEQEND are written as owned by the POLYLINE's handle h.
  const entities::Attr sub = entities::owned_by(attr, h);
  out.integer(66, 1);
  out.point(10, {0.0, 0.0, 0.0});
  out.integer(70, 64);
  out.integer(71, static_cast<std::int64_t>(nv));
  out.integer(72, static_cast<std::int64_t>(faces.size()));
  for (const auto& v : k.vertices) {
    vertex_head(out, sub, "AcDbPolyFaceMeshVertex");
    out.point(10, v);
    // 192 marks a mesh vertex that holds a position; face records below use 128 with a dummy
    // position.
    out.integer(70, 192);
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    vertex_head(out, sub, "AcDbFaceRecord");
    out.point(10, {0.0, 0.0, 0.0});
    out.integer(70, 128);
    // Groups 71 to 74 hold 1-based vertex indices: the triangle {4,7,9} writes 71=5, 72=8 and
    // 73=10.
    for (std::uint8_t s = 0; s < sides[i]; ++s) out.integer(71 + s, std::int64_t{faces[i][s]} + 1);
  }
  seqend(out, sub);
  return true;
}

// Writes the polygon as a solid HATCH: the exterior ring is the external loop and each interior
// ring is a loop inside it.
void Writer::polygon(out::Out& out, const model::Polygon& k, const model::Entity& e, const entities::Attr& attr,
                     const std::string* group, std::uint32_t depth) {
  // Normal of the exterior ring: the sum of the fan's cross products.
  Vec3 normal{0.0, 0.0, 1.0};
  if (!k.exterior.empty()) {
    const Point3& p0 = k.exterior[0];
    double x = 0.0, y = 0.0, z = 0.0;
    // The pair that starts at p0 contributes nothing, so the ring need not repeat its first point.
    // Example: the unit square (0,0),(1,0),(1,1),(0,1) gives z = 1 + 1 = 2, length 2, normal
    // (0,0,1).
    for (std::size_t i = 0; i + 1 < k.exterior.size(); ++i) {
      const Point3& a = k.exterior[i];
      const Point3& b = k.exterior[i + 1];
      const double ax = a.x - p0.x, ay = a.y - p0.y, az = a.z - p0.z;
      const double bx = b.x - p0.x, by = b.y - p0.y, bz = b.z - p0.z;
      x += ay * bz - az * by;
      y += az * bx - ax * bz;
      z += ax * by - ay * bx;
    }
    const double len = std::hypot(std::hypot(x, y), z);
    // An empty, collinear or non-finite ring keeps the +Z normal.
    if (std::isfinite(len) && len > 0.0) normal = {x / len, y / len, z / len};
  }
  std::vector<model::HatchLoop> loops;
  loops.reserve(1 + k.interiors.size());
  auto ring_loop = [&](const std::vector<Point3>& ring, bool external) {
    model::PolylineEdge edge;
    edge.closed = true;
    edge.vertices.reserve(ring.size());
    for (const auto& p : ring) edge.vertices.emplace_back(p);
    model::HatchLoop loop;
    loop.external = external;
    loop.edges.push_back(model::HatchEdge{std::move(edge)});
    loops.push_back(std::move(loop));
  };
  ring_loop(k.exterior, true);
  for (const auto& ring : k.interiors) ring_loop(ring, false);
  hatch(out, e, attr, loops, true, std::nullopt, 1.0, 0.0, normal, group, depth);
}

}  // namespace velmox_dxf::writer
