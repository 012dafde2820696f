// LWPOLYLINE and POLYLINE as `polyline`. LWPOLYLINE vertices are 2D object
// coordinates at one elevation; a 2D POLYLINE's VERTEX records are object
// coordinates, a 3D one's world coordinates. POLYLINE meshes are handed on
// to entities_meshes.cpp.
#include <algorithm>
#include <optional>

#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

using velmox_core::Error;

constexpr std::int64_t kPolylineClosed = 1;
constexpr std::int64_t kCurveFit = 2;
constexpr std::int64_t kSplineFit = 4;
constexpr std::int64_t k3d = 8;
constexpr std::int64_t kPolygonMesh = 16;
constexpr std::int64_t kPolyfaceMesh = 64;
constexpr std::int64_t kPlinegen = 128;

velmox_core::Error vertex_limit(std::uint32_t limit) {
  return Error::limit("vertex count exceeds " + std::to_string(limit));
}

}  // namespace

velmox_core::Result<model::EntityKind> lwpolyline(const Input& in, model::PropertyMap& props) {
  const std::int64_t flags = in.body.i64(70).value_or(0);
  const double elevation = in.body.f64_or(38, 0.0);
  const double width = in.body.f64_or(43, 0.0);
  const std::uint32_t limit = in.options.limits.max_vertices;

  // Repeated groups: 10 starts a vertex, 20/40/41/42 fill the last one.
  // Each vertex is built in object coordinates, its widths those of the
  // whole polyline until its own come, and added once the next begins.
  // The groups before the first vertex are none of its.
  model::Polyline pl;
  const native::Pair* first = in.body.find(10);
  const std::span<const native::Pair> run =
      first == nullptr ? std::span<const native::Pair>{} : in.body.pairs().subspan(first - in.body.pairs().data());
  pl.vertices.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(
          std::count_if(run.begin(), run.end(), [](const native::Pair& p) { return p.code == 10; })),
      limit));
  const bool identity = in.ocs.is_identity();
  model::Vertex last;
  bool open = false;
  const auto add_last = [&] {
    if (!identity) last.position = in.ocs.to_world(last.position);
    pl.vertices.push_back(last);
  };
  for (const native::Pair& p : run) {
    // Only of the codes used: a text value costs a parse.
    auto v = [&p] {
      double d = 0.0;
      records::Group::number_to(&p, d);
      return d;
    };
    if (p.code == 10) {
      if (pl.vertices.size() + (open ? 1 : 0) >= limit) return std::unexpected(vertex_limit(limit));
      if (open) add_last();
      last = model::Vertex{{v(), 0.0, elevation}, 0.0, width, width};
      open = true;
      continue;
    }
    if (!open) continue;
    switch (p.code) {
      case 20: last.position.y = v(); break;
      case 40: last.start_width = v(); break;
      case 41: last.end_width = v(); break;
      case 42: last.bulge = v(); break;
      default: break;
    }
  }
  if (open) add_last();
  pl.closed = (flags & kPolylineClosed) != 0;
  pl.normal = in.ocs.az;
  if ((flags & kPlinegen) != 0) props.set("dxf.plinegen", model::Value::boolean(true));
  return pl;
}

velmox_core::Result<model::EntityKind> polyline(const Input& in, model::PropertyMap& props) {
  const std::int64_t flags = in.body.i64(70).value_or(0);
  const std::uint32_t limit = in.options.limits.max_vertices;

  // Every VERTEX counts against the limit, also those skipped below.
  std::vector<const records::Record*> vertices;
  for (const records::Record& sub : in.sub_records) {
    if (sub.type_name != "VERTEX") continue;
    if (vertices.size() >= limit) return std::unexpected(vertex_limit(limit));
    vertices.push_back(&sub);
  }
  if ((flags & kPolyfaceMesh) != 0) return polyface_mesh(vertices, props);
  if ((flags & kPolygonMesh) != 0) return polygon_mesh(in.body, flags, vertices, props);

  const bool is_3d = (flags & k3d) != 0;
  const double elevation = in.body.f64_or(30, 0.0);
  const double start_width = in.body.f64_or(40, 0.0);
  const double end_width = in.body.f64_or(41, 0.0);

  model::Polyline pl;
  for (const records::Record* v : vertices) {
    const records::CodeSummary summary = records::CodeSummary::of(v->body());
    const records::Group body(v->body(), summary);
    if (const auto vflags = body.i64(70); vflags && (*vflags & kVertexFrame) != 0) continue;
    const model::Point3 p = body.point(10).value_or(model::Point3{});
    model::Vertex out;
    if (is_3d) {
      out.position = p;
    } else {
      // A non-zero polyline elevation overrides the vertex z.
      out.position = in.ocs.to_world({p.x, p.y, elevation != 0.0 ? elevation : p.z});
    }
    out.bulge = body.f64_or(42, 0.0);
    out.start_width = body.f64_or(40, start_width);
    out.end_width = body.f64_or(41, end_width);
    pl.vertices.push_back(out);
  }
  pl.closed = (flags & kPolylineClosed) != 0;
  pl.normal = is_3d ? model::kZAxis : in.ocs.az;

  if (is_3d) props.set("dxf.polyline_3d", model::Value::boolean(true));
  if ((flags & kCurveFit) != 0) {
    props.set("dxf.polyline_fit", model::Value::text("curve"));
  } else if ((flags & kSplineFit) != 0) {
    props.set("dxf.polyline_fit", model::Value::text("spline"));
  }
  if ((flags & kPlinegen) != 0) props.set("dxf.plinegen", model::Value::boolean(true));
  return pl;
}

}  // namespace velmox_dxf::reader::entities
