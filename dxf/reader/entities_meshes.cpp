// POLYLINE meshes as `mesh`: a polyface mesh (flag 64) lists its vertices
// and then face records of 1-based indices; a polygon mesh (flag 16) is an
// M x N grid of vertices whose faces are the grid's quadrilaterals. Mesh
// vertices are world coordinates; the POLYLINE's extrusion is not applied.
#include <cstdlib>
#include <limits>

#include "dxf/reader/entities.h"

namespace velmox_dxf::reader::entities {
namespace {

constexpr std::int64_t kClosedM = 1;
constexpr std::int64_t kClosedN = 32;
constexpr std::int64_t kMeshVertex = 64;
constexpr std::int64_t kFaceRecord = 128;

}  // namespace

model::EntityKind polyface_mesh(std::span<const records::Record* const> vertices, model::PropertyMap& props) {
  model::Mesh mesh;
  std::vector<const records::Record*> faces;
  for (const records::Record* v : vertices) {
    const records::Group body(v->body());
    const native::Pair* flags_pair = body.find(70);
    if (flags_pair == nullptr) continue;  // also an empty body
    const std::int64_t flags = flags_pair->value.as_i64().value_or(0);
    if ((flags & kMeshVertex) != 0) {
      mesh.vertices.push_back(body.point(10).value_or(model::Point3{}));
    } else if ((flags & kFaceRecord) != 0) {
      faces.push_back(v);
    }
  }

  // Indices are 1-based; a negative one marks an invisible edge. Faces may
  // come before vertices, so they are resolved against all of them.
  const std::uint64_t count = mesh.vertices.size();
  for (const records::Record* f : faces) {
    const records::Group body(f->body());
    std::vector<std::uint32_t> face;
    for (const std::int32_t code : {71, 72, 73, 74}) {
      const auto k = body.i64(code);
      if (!k || *k == std::numeric_limits<std::int64_t>::min()) continue;
      const std::uint64_t index = static_cast<std::uint64_t>(*k < 0 ? -*k : *k);
      if (index >= 1 && index <= count) face.push_back(static_cast<std::uint32_t>(index - 1));
    }
    if (face.size() >= 3) mesh.faces.push_back(std::move(face));
  }
  props.set("dxf.polyface", model::Value::boolean(true));
  return mesh;
}

model::EntityKind polygon_mesh(const records::Group& body, std::int64_t flags,
                               std::span<const records::Record* const> vertices, model::PropertyMap& props) {
  const std::int64_t m = body.i64(71).value_or(0);
  const std::int64_t n = body.i64(72).value_or(0);
  const std::uint64_t mm = m > 0 ? static_cast<std::uint64_t>(m) : 0;
  const std::uint64_t nn = n > 0 ? static_cast<std::uint64_t>(n) : 0;

  model::Mesh mesh;
  for (const records::Record* v : vertices) {
    const records::Group vb(v->body());
    if (const auto vflags = vb.i64(70); vflags && (*vflags & kVertexFrame) != 0) continue;
    mesh.vertices.push_back(vb.point(10).value_or(model::Point3{}));
  }

  // Faces only for a grid that the vertices fill; since V <= max_vertices
  // (checked by the caller), so are M*N and the face count.
  const std::uint64_t v = mesh.vertices.size();
  const bool overflows = nn != 0 && mm > std::numeric_limits<std::uint64_t>::max() / nn;
  if (m >= 2 && n >= 2 && !overflows && mm * nn <= v) {
    const std::uint64_t rows = mm - 1 + ((flags & kClosedM) != 0 ? 1 : 0);
    const std::uint64_t cols = nn - 1 + ((flags & kClosedN) != 0 ? 1 : 0);
    mesh.faces.reserve(rows * cols);
    for (std::uint64_t i = 0; i < rows; ++i) {
      const std::uint64_t next_i = (i + 1) % mm;
      for (std::uint64_t j = 0; j < cols; ++j) {
        const std::uint64_t next_j = (j + 1) % nn;
        mesh.faces.push_back({static_cast<std::uint32_t>(i * nn + j), static_cast<std::uint32_t>(next_i * nn + j),
                              static_cast<std::uint32_t>(next_i * nn + next_j),
                              static_cast<std::uint32_t>(i * nn + next_j)});
      }
    }
  }
  props.set("dxf.polygon_mesh", model::Value::list({model::Value::integer(static_cast<std::int64_t>(mm)),
                                                    model::Value::integer(static_cast<std::int64_t>(nn))}));
  return mesh;
}

}  // namespace velmox_dxf::reader::entities
