#include "core/jsonform/geometry.h"

namespace velmox_core::json {
namespace {

constexpr Field kXyzFields[] = {{"x"}, {"y"}, {"z"}};
constexpr RecordShape kPoint3{"struct Point3", kXyzFields};
constexpr RecordShape kVec3{"struct Vec3", kXyzFields};

constexpr Field kVertexFields[] = {{"position"}, {"bulge"}, {"start_width"}, {"end_width"}};
constexpr RecordShape kVertex{"struct Vertex", kVertexFields};

// Point3 and Vec3 share their keys and differ in their expected texts.
template <class T, class Src>
JsonResult<T> read_xyz(Src src, const RecordShape& shape) {
  T p;
  double* slots[] = {&p.x, &p.y, &p.z};
  auto st = read_record(
      src, shape, [&slots](std::size_t field, Src value) -> JsonStatus { return read_into(value, *slots[field]); });
  if (!st) return std::unexpected(std::move(st).error());
  return p;
}

template <class Src>
JsonResult<model::Vertex> read_vertex(Src src) {
  model::Vertex v;
  auto st = read_record(src, kVertex, [&v](std::size_t field, Src value) -> JsonStatus {
    switch (field) {
      case 0:
        return read_into(value, v.position);
      case 1:
        return read_into(value, v.bulge);
      case 2:
        return read_into(value, v.start_width);
      default:
        return read_into(value, v.end_width);
    }
  });
  if (!st) return std::unexpected(std::move(st).error());
  return v;
}

}  // namespace

JsonResult<model::Point3> JsonRead<model::Point3>::read(TextSource src) {
  return read_xyz<model::Point3>(src, kPoint3);
}
JsonResult<model::Point3> JsonRead<model::Point3>::read(BufferedSource src) {
  return read_xyz<model::Point3>(src, kPoint3);
}
JsonResult<model::Point3> JsonRead<model::Point3>::read(TreeSource src) {
  return read_xyz<model::Point3>(src, kPoint3);
}

JsonResult<model::Vec3> JsonRead<model::Vec3>::read(TextSource src) { return read_xyz<model::Vec3>(src, kVec3); }
JsonResult<model::Vec3> JsonRead<model::Vec3>::read(BufferedSource src) { return read_xyz<model::Vec3>(src, kVec3); }
JsonResult<model::Vec3> JsonRead<model::Vec3>::read(TreeSource src) { return read_xyz<model::Vec3>(src, kVec3); }

JsonResult<model::Vertex> JsonRead<model::Vertex>::read(TextSource src) { return read_vertex(src); }
JsonResult<model::Vertex> JsonRead<model::Vertex>::read(BufferedSource src) { return read_vertex(src); }
JsonResult<model::Vertex> JsonRead<model::Vertex>::read(TreeSource src) { return read_vertex(src); }

}  // namespace velmox_core::json
