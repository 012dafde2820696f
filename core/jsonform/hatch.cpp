/*
 * Reads hatch boundary loops and their edges in the document form, where each edge is an object
 * tagged by its "type" member. From buffered content, the tag is split off the held object and the
 * remaining members are read into the matching edge record by field index (edge_variant, edge_of).
 * From text, direct_hatch_loops reads the writer's exact shape straight from the characters and
 * spends the nesting budget as the general way would. It returns false on anything else, and the
 * kind reader then reads the whole kind again the general way. Both ways map a tag to an edge type
 * by its index in kEdgeTags.
 */
#include "core/jsonform/hatch.h"

#include "core/json_fields.h"
#include "core/jsonform/geometry.h"
#include "core/jsonform/rest.h"

namespace velmox_core::json {
namespace {

// A name's index is the edge's tag: edge_variant and direct_edge both switch on it, so this order
// must match their cases, with polyline last as their default.
constexpr std::string_view kEdgeTags[] = {"line", "arc", "ellipse", "spline", "polyline"};

constexpr Field kLineEdgeFields[] = {{"start"}, {"end"}};
constexpr RecordShape kLineEdge{"struct variant HatchEdge::Line", kLineEdgeFields};
constexpr Field kArcEdgeFields[] = {{"center"}, {"radius"}, {"start_angle"}, {"end_angle"}, {"ccw"}};
constexpr RecordShape kArcEdge{"struct variant HatchEdge::Arc", kArcEdgeFields};
constexpr Field kEllipseEdgeFields[] = {{"center"}, {"major_axis"}, {"ratio"}, {"start_param"}, {"end_param"}, {"ccw"}};
constexpr RecordShape kEllipseEdge{"struct variant HatchEdge::Ellipse", kEllipseEdgeFields};
constexpr Field kSplineEdgeFields[] = {{"degree"}, {"knots"}, {"control_points"}, {"weights"}};
constexpr RecordShape kSplineEdge{"struct variant HatchEdge::Spline", kSplineEdgeFields};
constexpr Field kPolylineEdgeFields[] = {{"vertices"}, {"closed"}};
constexpr RecordShape kPolylineEdge{"struct variant HatchEdge::Polyline", kPolylineEdgeFields};

constexpr Field kLoopFields[] = {{"edges"}, {"external"}};
constexpr RecordShape kLoop{"struct HatchLoop", kLoopFields};

// Fills a default edge of one variant from the held rest, passing `field` each member's index in
// `shape`, then wraps the edge in the HatchEdge variant; on error the partly read edge is dropped.
template <class T, class F>
JsonResult<model::HatchEdge> edge_of(rest::Rest held, const RecordShape& shape, T edge, F&& field) {
  auto st = rest::read_rest(held, shape, [&](std::size_t i, BufferedSource v) { return field(edge, i, v); });
  if (!st) return std::unexpected(std::move(st).error());
  return model::HatchEdge{std::move(edge)};
}

JsonResult<model::HatchEdge> edge_variant(std::size_t tag, rest::Rest held) {
  switch (tag) {
    case 0:
      return edge_of(held, kLineEdge, model::LineEdge{}, [](model::LineEdge& e, std::size_t i, BufferedSource v) {
        return i == 0 ? read_into(v, e.start) : read_into(v, e.end);
      });
    case 1:
      return edge_of(held, kArcEdge, model::ArcEdge{}, [](model::ArcEdge& e, std::size_t i, BufferedSource v) {
        switch (i) {
          case 0: return read_into(v, e.center);
          case 1: return read_into(v, e.radius);
          case 2: return read_into(v, e.start_angle);
          case 3: return read_into(v, e.end_angle);
          default: return read_into(v, e.ccw);
        }
      });
    case 2:
      return edge_of(held, kEllipseEdge, model::EllipseEdge{},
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
      return edge_of(held, kSplineEdge, model::SplineEdge{}, [](model::SplineEdge& e, std::size_t i, BufferedSource v) {
        switch (i) {
          case 0: return read_into(v, e.degree);
          case 1: return read_into(v, e.knots);
          case 2: return read_into(v, e.control_points);
          default: return read_into(v, e.weights);
        }
      });
    // Tag 4, polyline, the last name of kEdgeTags.
    default:
      return edge_of(held, kPolylineEdge, model::PolylineEdge{},
                     [](model::PolylineEdge& e, std::size_t i, BufferedSource v) {
                       return i == 0 ? read_into(v, e.vertices) : read_into(v, e.closed);
                     });
  }
}

// ---- the direct way from text ----
//
// Edges and loops as the writer writes them ("type" first, every key once in
// declared order, no blanks) are read straight from the text. Any other
// shape or fault gives up; the kind reader then reads the whole kind again
// the general way, with its results, messages and positions. Each array and
// object needs a unit of the nesting budget, as a held value would spend.

bool direct_edge(JsonTextReader& r, model::HatchEdge& out) {
  // As in direct_xyz, one object needs more than one unit left; the type must be a string so that
  // read_string is tried only on one.
  if (r.budget() <= 1 || !r.take_literal(R"({"type":)") || r.peek() != '"') return false;
  (void)r.enter();
  auto name = r.read_string();
  if (!name) return false;
  // An unknown type name gives up, so the general way reports it with its own message and
  // position.
  auto tag = rest::variant_of(*name, kEdgeTags);
  if (!tag) return false;
  const TextSource src{&r};
  // Each key must come next, in declared order; a failed read turns into false instead of an
  // error.
  auto field = [&](std::string_view key, auto& slot) { return r.take_next_key(key) && read_into(src, slot).has_value(); };
  bool ok = false;
  switch (*tag) {
    case 0: {
      model::LineEdge e;
      ok = field("start", e.start) && field("end", e.end);
      // `out` is set even when a field failed; the caller discards it by reading again from the
      // start.
      out = model::HatchEdge{std::move(e)};
      break;
    }
    case 1: {
      model::ArcEdge e;
      ok = field("center", e.center) && field("radius", e.radius) && field("start_angle", e.start_angle) &&
           field("end_angle", e.end_angle) && field("ccw", e.ccw);
      out = model::HatchEdge{std::move(e)};
      break;
    }
    case 2: {
      model::EllipseEdge e;
      ok = field("center", e.center) && field("major_axis", e.major_axis) && field("ratio", e.ratio) &&
           field("start_param", e.start_param) && field("end_param", e.end_param) && field("ccw", e.ccw);
      out = model::HatchEdge{std::move(e)};
      break;
    }
    case 3: {
      model::SplineEdge e;
      ok = field("degree", e.degree) && field("knots", e.knots) && field("control_points", e.control_points) &&
           field("weights", e.weights);
      out = model::HatchEdge{std::move(e)};
      break;
    }
    default: {
      model::PolylineEdge e;
      ok = field("vertices", e.vertices) && field("closed", e.closed);
      out = model::HatchEdge{std::move(e)};
      break;
    }
  }
  // The brace must follow the last field directly; leave pairs with the enter above.
  if (!ok || !r.take_literal("}")) return false;
  r.leave();
  return true;
}

}  // namespace

// Appends to `loops`, so on false they hold partial loops, which the caller replaces by reading
// again. For example, `[{"edges":[],"external":true}]` appends one loop with no edges.
bool direct_hatch_loops(JsonTextReader& r, std::vector<model::HatchLoop>& loops) {
  if (r.budget() <= 1 || !r.take_literal("[")) return false;
  (void)r.enter();
  // An empty array adds no loops and spends only the array's unit.
  if (!r.take_literal("]")) {
    do {
      // The loop's object and its edges' array.
      if (r.budget() <= 2 || !r.take_literal(R"({"edges":[)")) return false;
      (void)r.enter();
      (void)r.enter();
      model::HatchLoop& loop = loops.emplace_back();
      if (!r.take_literal("]")) {
        do {
          if (!direct_edge(r, loop.edges.emplace_back())) return false;
        } while (r.take_literal(","));
        if (!r.take_literal("]")) return false;
      }
      // Closes the edges array; the leave after the external member closes the loop object.
      r.leave();
      // The external flag goes through its own text reader, as the general way reads it.
      if (!r.take_literal(R"(,"external":)") || !read_into(TextSource{&r}, loop.external) || !r.take_literal("}")) {
        return false;
      }
      r.leave();
    } while (r.take_literal(","));
    if (!r.take_literal("]")) return false;
  }
  r.leave();
  return true;
}

JsonResult<model::HatchEdge> JsonRead<model::HatchEdge>::read(BufferedSource src) {
  // Separates the "type" tag from the other members of the held object and names the enum in its
  // errors.
  auto split = rest::split_held(*src.value, kEdgeTags, true, "internally tagged enum HatchEdge");
  if (!split) return std::unexpected(std::move(split).error());
  return edge_variant(split->tag, split->rest);
}

JsonResult<model::HatchLoop> JsonRead<model::HatchLoop>::read(BufferedSource src) {
  return read_fields<model::HatchLoop>(
      src, kLoop, [](model::HatchLoop& loop, std::size_t field, BufferedSource value) -> JsonStatus {
        // Field 0 is the edges, read through the HatchEdge list reader; field 1 is the external
        // flag.
        return field == 0 ? read_into(value, loop.edges) : read_into(value, loop.external);
      });
}

}  // namespace velmox_core::json
