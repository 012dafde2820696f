#include "core/jsonform/hatch.h"

#include "core/jsonform/geometry.h"
#include "core/jsonform/rest.h"

namespace velmox_core::json {
namespace {

constexpr std::string_view kEdgeTags[] = {"line", "arc", "ellipse", "spline", "polyline"};

constexpr Field kLineFields[] = {{"start"}, {"end"}};
constexpr RecordShape kLine{"struct variant HatchEdge::Line", kLineFields};
constexpr Field kArcFields[] = {{"center"}, {"radius"}, {"start_angle"}, {"end_angle"}, {"ccw"}};
constexpr RecordShape kArc{"struct variant HatchEdge::Arc", kArcFields};
constexpr Field kEllipseFields[] = {{"center"}, {"major_axis"}, {"ratio"}, {"start_param"}, {"end_param"}, {"ccw"}};
constexpr RecordShape kEllipse{"struct variant HatchEdge::Ellipse", kEllipseFields};
constexpr Field kSplineFields[] = {{"degree"}, {"knots"}, {"control_points"}, {"weights"}};
constexpr RecordShape kSpline{"struct variant HatchEdge::Spline", kSplineFields};
constexpr Field kPolylineFields[] = {{"vertices"}, {"closed"}};
constexpr RecordShape kPolyline{"struct variant HatchEdge::Polyline", kPolylineFields};

constexpr Field kLoopFields[] = {{"edges"}, {"external"}};
constexpr RecordShape kLoop{"struct HatchLoop", kLoopFields};

template <class T, class F>
JsonResult<model::HatchEdge> edge_of(rest::Rest held, const RecordShape& shape, T edge, F&& field) {
  auto st = rest::read_rest(held, shape, [&](std::size_t i, BufferedSource v) { return field(edge, i, v); });
  if (!st) return std::unexpected(std::move(st).error());
  return model::HatchEdge{std::move(edge)};
}

JsonResult<model::HatchEdge> edge_variant(std::size_t tag, rest::Rest held) {
  switch (tag) {
    case 0:
      return edge_of(held, kLine, model::LineEdge{}, [](model::LineEdge& e, std::size_t i, BufferedSource v) {
        return i == 0 ? read_into(v, e.start) : read_into(v, e.end);
      });
    case 1:
      return edge_of(held, kArc, model::ArcEdge{}, [](model::ArcEdge& e, std::size_t i, BufferedSource v) {
        switch (i) {
          case 0: return read_into(v, e.center);
          case 1: return read_into(v, e.radius);
          case 2: return read_into(v, e.start_angle);
          case 3: return read_into(v, e.end_angle);
          default: return read_into(v, e.ccw);
        }
      });
    case 2:
      return edge_of(held, kEllipse, model::EllipseEdge{},
                     [](model::EllipseEdge& e, std::size_t i, BufferedSource v) {
                       switch (i) {
                         case 0: return read_into(v, e.center);
                         case 1: return read_into(v, e.major_axis);
                         case 2: return read_into(v, e.ratio);
                         case 3: return read_into(v, e.start_param);
                         case 4: return read_into(v, e.end_param);
                         default: return read_into(v, e.ccw);
                       }
                     });
    case 3:
      return edge_of(held, kSpline, model::SplineEdge{}, [](model::SplineEdge& e, std::size_t i, BufferedSource v) {
        switch (i) {
          case 0: return read_into(v, e.degree);
          case 1: return read_into(v, e.knots);
          case 2: return read_into(v, e.control_points);
          default: return read_into(v, e.weights);
        }
      });
    default:
      return edge_of(held, kPolyline, model::PolylineEdge{},
                     [](model::PolylineEdge& e, std::size_t i, BufferedSource v) {
                       return i == 0 ? read_into(v, e.vertices) : read_into(v, e.closed);
                     });
  }
}

}  // namespace

JsonResult<model::HatchEdge> JsonRead<model::HatchEdge>::read(BufferedSource src) {
  auto split = rest::split_held(*src.value, kEdgeTags, true, "internally tagged enum HatchEdge");
  if (!split) return std::unexpected(std::move(split).error());
  return edge_variant(split->tag, split->rest);
}

JsonResult<model::HatchLoop> JsonRead<model::HatchLoop>::read(BufferedSource src) {
  model::HatchLoop loop;
  auto st = read_record(src, kLoop, [&loop](std::size_t field, BufferedSource value) -> JsonStatus {
    return field == 0 ? read_into(value, loop.edges) : read_into(value, loop.external);
  });
  if (!st) return std::unexpected(std::move(st).error());
  return loop;
}

}  // namespace velmox_core::json
