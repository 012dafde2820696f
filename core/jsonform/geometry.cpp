#include "core/jsonform/geometry.h"

#include "core/json_fields.h"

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
  return read_fields<model::Vertex>(src, kVertex, [](model::Vertex& v, std::size_t field, Src value) -> JsonStatus {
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
}

// ---- the direct way from text ----
//
// Points and vertices as the writer writes them, {"x":1.0,"y":2.0,"z":0.0}
// without blanks, are read straight from the text; any other shape or fault
// gives up, and the caller reads the record again the general way from
// where it started, with the same results, messages and positions. The
// general way would spend one unit of the nesting budget per object, so the
// direct way requires that many to be left.

bool direct_number(JsonTextReader& r, double& out) {
  const int c = r.peek();
  if (c != '-' && (c < '0' || c > '9')) return false;
  auto n = r.read_number();
  if (!n) return false;
  out = n->as_double();
  return true;
}

template <class T>
bool direct_xyz(JsonTextReader& r, T& p) {
  return r.budget() > 1 && r.take_literal(R"({"x":)") && direct_number(r, p.x) && r.take_literal(R"(,"y":)") &&
         direct_number(r, p.y) && r.take_literal(R"(,"z":)") && direct_number(r, p.z) && r.take_literal("}");
}

bool direct_vertex(JsonTextReader& r, model::Vertex& v) {
  return r.budget() > 2 && r.take_literal(R"({"position":)") && direct_xyz(r, v.position) &&
         r.take_literal(R"(,"bulge":)") && direct_number(r, v.bulge) && r.take_literal(R"(,"start_width":)") &&
         direct_number(r, v.start_width) && r.take_literal(R"(,"end_width":)") && direct_number(r, v.end_width) &&
         r.take_literal("}");
}

template <class T>
JsonResult<T> read_xyz_text(TextSource src, const RecordShape& shape) {
  JsonTextReader& r = *src.reader;
  r.peek_nonspace();
  const JsonTextReader::Mark start = r.mark();
  T p;
  if (direct_xyz(r, p)) return p;
  r.reset(start);
  return read_xyz<T>(src, shape);
}

}  // namespace

JsonResult<model::Point3> JsonRead<model::Point3>::read(TextSource src) {
  return read_xyz_text<model::Point3>(src, kPoint3);
}
JsonResult<model::Point3> JsonRead<model::Point3>::read(BufferedSource src) {
  return read_xyz<model::Point3>(src, kPoint3);
}
JsonResult<model::Point3> JsonRead<model::Point3>::read(TreeSource src) {
  return read_xyz<model::Point3>(src, kPoint3);
}

JsonResult<model::Vec3> JsonRead<model::Vec3>::read(TextSource src) { return read_xyz_text<model::Vec3>(src, kVec3); }
JsonResult<model::Vec3> JsonRead<model::Vec3>::read(BufferedSource src) { return read_xyz<model::Vec3>(src, kVec3); }
JsonResult<model::Vec3> JsonRead<model::Vec3>::read(TreeSource src) { return read_xyz<model::Vec3>(src, kVec3); }

JsonResult<model::Vertex> JsonRead<model::Vertex>::read(TextSource src) {
  JsonTextReader& r = *src.reader;
  r.peek_nonspace();
  const JsonTextReader::Mark start = r.mark();
  model::Vertex v;
  if (direct_vertex(r, v)) return v;
  r.reset(start);
  return read_vertex(src);
}
JsonResult<model::Vertex> JsonRead<model::Vertex>::read(BufferedSource src) { return read_vertex(src); }
JsonResult<model::Vertex> JsonRead<model::Vertex>::read(TreeSource src) { return read_vertex(src); }

}  // namespace velmox_core::json
