#include "core/jsonform/kinds.h"

#include <array>
#include <optional>
#include <type_traits>

#include "core/jsonform/geometry.h"
#include "core/jsonform/group.h"
#include "core/jsonform/hatch.h"
#include "core/jsonform/rest.h"

namespace velmox_core::json {
namespace {

namespace m = velmox_core::model;
using rest::content_error;

constexpr std::string_view kKindExpected = "internally tagged enum EntityKind";

// ---- field tables, in declared order ----

constexpr Field kPointFields[] = {{"position"}};
constexpr Field kLineFields[] = {{"start"}, {"end"}};
constexpr Field kPolylineFields[] = {{"vertices"}, {"closed"}, {"normal"}};
constexpr Field kCircleFields[] = {{"center"}, {"radius"}, {"normal"}};
constexpr Field kArcFields[] = {{"center"}, {"radius"}, {"start_angle"}, {"end_angle"}, {"normal"}};
constexpr Field kEllipseFields[] = {{"center"}, {"major_axis"}, {"ratio"}, {"start_param"}, {"end_param"}, {"normal"}};
constexpr Field kSplineFields[] = {{"degree"}, {"knots"}, {"control_points"}, {"weights"}, {"fit_points"}, {"closed"}};
constexpr Field kTextFields[] = {{"position"},     {"end_point", kOpt}, {"height"}, {"rotation"},
                                 {"width_factor"}, {"oblique"},         {"value"},  {"style", kOpt},
                                 {"halign"},       {"valign"},          {"normal"}};
constexpr Field kMTextFields[] = {{"position"}, {"height"},      {"width"},      {"rotation"},     {"value"},
                                  {"plain"},    {"style", kOpt}, {"attachment"}, {"line_spacing"}, {"normal"}};
constexpr Field kInsertFields[] = {{"block"},   {"position"}, {"scale"},          {"rotation"},   {"normal"},
                                   {"columns"}, {"rows"},     {"column_spacing"}, {"row_spacing"}};
constexpr Field kHatchFields[] = {{"loops"},         {"solid"},         {"pattern", kOpt},
                                  {"pattern_scale"}, {"pattern_angle"}, {"normal"}};
constexpr Field kDimensionFields[] = {{"dimension_type"},    {"points"},     {"text_position", kOpt},
                                      {"measurement", kOpt}, {"text", kOpt}, {"block", kOpt},
                                      {"style", kOpt}};
constexpr Field kFaceFields[] = {{"points"}, {"filled"}};
constexpr Field kPolygonFields[] = {{"exterior"}, {"interiors"}};
constexpr Field kLeaderFields[] = {{"vertices"}, {"arrowhead"}};
constexpr Field kImageFields[] = {{"path", kOpt}, {"position"}, {"u_vector"}, {"v_vector"}, {"size_px", kOpt}};
constexpr Field kViewportFields[] = {{"center"}, {"width"}, {"height"}, {"view_center"}, {"view_height"}};
constexpr Field kMeshFields[] = {{"vertices"}, {"faces"}};
constexpr Field kUnknownFields[] = {{"type_name"}};

constexpr RecordShape kPoint{"struct variant EntityKind::Point", kPointFields};
constexpr RecordShape kLine{"struct variant EntityKind::Line", kLineFields};
constexpr RecordShape kPolyline{"struct variant EntityKind::Polyline", kPolylineFields};
constexpr RecordShape kCircle{"struct variant EntityKind::Circle", kCircleFields};
constexpr RecordShape kArc{"struct variant EntityKind::Arc", kArcFields};
constexpr RecordShape kEllipse{"struct variant EntityKind::Ellipse", kEllipseFields};
constexpr RecordShape kSpline{"struct variant EntityKind::Spline", kSplineFields};
constexpr RecordShape kText{"struct variant EntityKind::Text", kTextFields};
constexpr RecordShape kMText{"struct variant EntityKind::MText", kMTextFields};
constexpr RecordShape kInsert{"struct variant EntityKind::Insert", kInsertFields};
constexpr RecordShape kHatch{"struct variant EntityKind::Hatch", kHatchFields};
constexpr RecordShape kDimension{"struct variant EntityKind::Dimension", kDimensionFields};
constexpr RecordShape kFace{"struct variant EntityKind::Face", kFaceFields};
constexpr RecordShape kPolygon{"struct variant EntityKind::Polygon", kPolygonFields};
constexpr RecordShape kLeader{"struct variant EntityKind::Leader", kLeaderFields};
constexpr RecordShape kImage{"struct variant EntityKind::Image", kImageFields};
constexpr RecordShape kViewport{"struct variant EntityKind::Viewport", kViewportFields};
constexpr RecordShape kMesh{"struct variant EntityKind::Mesh", kMeshFields};
constexpr RecordShape kUnknown{"struct variant EntityKind::Unknown", kUnknownFields};

// ---- field readers ----

template <class T>
JsonStatus read_field(BufferedSource v, T& out) {
  return read_into(v, out);
}

// An image's size in pixels: null, or exactly two u32 values.
JsonStatus read_field(BufferedSource v, std::optional<std::array<std::uint32_t, 2>>& out) {
  constexpr std::string_view kPair = "an array of length 2";
  BufferedContent& held = *v.value;
  if (held.is_null()) {
    out.reset();
    return {};
  }
  if (held.kind() != BufferedContent::Kind::Sequence) {
    return std::unexpected(content_error(msg::invalid_type(held.describe(), kPair)));
  }
  auto items = held.items();
  std::array<std::uint32_t, 2> pair{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i == items.size()) return std::unexpected(content_error(msg::invalid_length(i, kPair)));
    if (auto s = read_into(BufferedSource{&items[i]}, pair[i]); !s) return s;
  }
  if (items.size() > 2) {
    return std::unexpected(content_error(msg::invalid_length(items.size(), msg::elements_in_sequence(2))));
  }
  out = pair;
  return {};
}

// A variant whose fields are the members `Members...` in declared order,
// read in place into `out`.
template <class T, auto... Members>
JsonStatus read_variant(rest::Rest held, const RecordShape& shape, m::EntityKind& out) {
  T& k = out.emplace<T>();
  return rest::read_rest(held, shape, [&k](std::size_t field, BufferedSource v) -> JsonStatus {
    JsonStatus result;
    std::size_t n = 0;
    (void)((n++ == field && (result = read_field(v, k.*Members), true)) || ...);
    return result;
  });
}

// The variant of `tag` with its fields as members in declared order: calls
// `members.template operator()<T, &T::field...>(shape)` and gives its result;
// for the group, whose children are read under a depth bound, gives
// `group()` instead.
template <class OnMembers, class OnGroup>
auto with_variant(std::size_t tag, OnMembers&& members, OnGroup&& group) {
  using namespace velmox_core::model;
  switch (tag) {
    case 0:
      return members.template operator()<Point, &Point::position>(kPoint);
    case 1:
      return members.template operator()<Line, &Line::start, &Line::end>(kLine);
    case 2:
      return members.template operator()<Polyline, &Polyline::vertices, &Polyline::closed, &Polyline::normal>(
          kPolyline);
    case 3:
      return members.template operator()<Circle, &Circle::center, &Circle::radius, &Circle::normal>(kCircle);
    case 4:
      return members
          .template operator()<Arc, &Arc::center, &Arc::radius, &Arc::start_angle, &Arc::end_angle, &Arc::normal>(
              kArc);
    case 5:
      return members.template operator()<Ellipse, &Ellipse::center, &Ellipse::major_axis, &Ellipse::ratio,
                                         &Ellipse::start_param, &Ellipse::end_param, &Ellipse::normal>(kEllipse);
    case 6:
      return members.template operator()<Spline, &Spline::degree, &Spline::knots, &Spline::control_points,
                                         &Spline::weights, &Spline::fit_points, &Spline::closed>(kSpline);
    case 7:
      return members.template operator()<Text, &Text::position, &Text::end_point, &Text::height, &Text::rotation,
                                         &Text::width_factor, &Text::oblique, &Text::value, &Text::style,
                                         &Text::halign, &Text::valign, &Text::normal>(kText);
    case 8:
      return members.template operator()<MText, &MText::position, &MText::height, &MText::width, &MText::rotation,
                                         &MText::value, &MText::plain, &MText::style, &MText::attachment,
                                         &MText::line_spacing, &MText::normal>(kMText);
    case 9:
      return members.template operator()<Insert, &Insert::block, &Insert::position, &Insert::scale,
                                         &Insert::rotation, &Insert::normal, &Insert::columns, &Insert::rows,
                                         &Insert::column_spacing, &Insert::row_spacing>(kInsert);
    case 10:
      return members.template operator()<Hatch, &Hatch::loops, &Hatch::solid, &Hatch::pattern,
                                         &Hatch::pattern_scale, &Hatch::pattern_angle, &Hatch::normal>(kHatch);
    case 11:
      return members.template operator()<Dimension, &Dimension::dimension_type, &Dimension::points,
                                         &Dimension::text_position, &Dimension::measurement, &Dimension::text,
                                         &Dimension::block, &Dimension::style>(kDimension);
    case 12:
      return members.template operator()<Face, &Face::points, &Face::filled>(kFace);
    case 13:
      return members.template operator()<Polygon, &Polygon::exterior, &Polygon::interiors>(kPolygon);
    case 14:
      return members.template operator()<Leader, &Leader::vertices, &Leader::arrowhead>(kLeader);
    case 15:
      return members.template operator()<Image, &Image::path, &Image::position, &Image::u_vector, &Image::v_vector,
                                         &Image::size_px>(kImage);
    case 16:
      return members.template operator()<Viewport, &Viewport::center, &Viewport::width, &Viewport::height,
                                         &Viewport::view_center, &Viewport::view_height>(kViewport);
    case 17:
      return members.template operator()<Mesh, &Mesh::vertices, &Mesh::faces>(kMesh);
    case 18:
      return group();
    default:
      return members.template operator()<Unknown, &Unknown::type_name>(kUnknown);
  }
}

JsonStatus read_kind_variant(std::size_t tag, rest::Rest held, m::EntityKind& out) {
  return with_variant(
      tag,
      [&]<class T, auto... Members>(const RecordShape& shape) { return read_variant<T, Members...>(held, shape, out); },
      [&] { return kinds::read_group(held, out.emplace<m::Group>()); });
}

// ---- the direct way from text ----
//
// The kinds as the writer writes them ("type" first, then the variant's own
// keys, once each) are read straight from the text into the variant, with
// no held values. Any other shape, and any fault, gives up: the caller then
// reads the kind again the general way from where it started, so results,
// messages and positions are those of the general way. For that, the direct
// way accepts only what the general way accepts alike: no member that
// nothing knows (the general way holds those, counting their nesting), at
// any depth, and every array and object spends the nesting budget as a held
// value would.

// The members after the tag: every key of the variant in declared order,
// found as literal text, each value read by its own reader; up to and
// excluding the closing brace.
template <class T>
bool direct_field(JsonTextReader& r, T& out) {
  return read_into(TextSource{&r}, out).has_value();
}
bool direct_field(JsonTextReader& r, std::vector<m::HatchLoop>& loops) { return direct_hatch_loops(r, loops); }

template <class T, auto... Members>
bool direct_variant(JsonTextReader& r, const RecordShape& shape, m::EntityKind& out) {
  T& k = out.emplace<T>();
  std::size_t field = 0;
  const bool ok = ((r.take_next_key(shape.fields[field++].key) && direct_field(r, k.*Members)) && ...);
  return ok && r.peek() == '}';
}

bool direct_kind(JsonTextReader& r, m::EntityKind& out) {
  if (r.peek_nonspace() != '{' || r.budget() <= 1 || !r.take_literal(R"({"type":)") || r.peek() != '"') return false;
  (void)r.enter();  // the unit the general way spends on the object
  auto name = r.read_string();
  if (!name) return false;
  auto tag = rest::variant_of(*name, names::kEntityKind);
  if (!tag) return false;
  const bool ok = with_variant(
      *tag,
      [&]<class T, auto... Members>(const RecordShape& shape) {
        // The image's size is read from held content only.
        if constexpr (std::is_same_v<T, m::Image>) {
          return false;
        } else {
          return direct_variant<T, Members...>(r, shape, out);
        }
      },
      [&] { return kinds::direct_group(r, out.emplace<m::Group>()); });
  if (!ok) return false;
  r.leave();
  r.take();  // `}`, which ended the members
  return true;
}

JsonStatus held_kind(BufferedContent& v, bool allow_index, m::EntityKind& out) {
  auto split = rest::split_held(v, names::kEntityKind, allow_index, kKindExpected);
  if (!split) return std::unexpected(std::move(split).error());
  return read_kind_variant(split->tag, split->rest, out);
}

JsonResult<m::EntityKind> result_of(JsonStatus st, m::EntityKind&& kind) {
  if (!st) return std::unexpected(std::move(st).error());
  return std::move(kind);
}

}  // namespace

JsonStatus JsonRead<model::EntityKind>::read_in_place(TextSource src, model::EntityKind& out) {
  const JsonTextReader::Mark start = src.reader->mark();
  if (direct_kind(*src.reader, out) && src.reader->skipped() == start.skipped) return {};
  if (kinds::inside_direct_group()) return std::unexpected(kinds::gave_up());
  src.reader->reset(start);
  // The whole kind is taken in before any field is read, so its syntax and
  // nesting errors come first; the variant's errors get their position from
  // the entity reader.
  auto split = rest::split_text(*src.reader, names::kEntityKind, kKindExpected);
  if (!split) return std::unexpected(std::move(split).error());
  return read_kind_variant(split->tag, split->rest(), out);
}

JsonStatus JsonRead<model::EntityKind>::read_in_place(BufferedSource src, model::EntityKind& out) {
  return held_kind(*src.value, true, out);
}

JsonStatus JsonRead<model::EntityKind>::read_in_place(TreeSource src, model::EntityKind& out) {
  BufferedContent held = BufferedContent::from_tree(*src.value);
  return held_kind(held, false, out);
}

JsonResult<model::EntityKind> JsonRead<model::EntityKind>::read(TextSource src) {
  model::EntityKind k;
  auto st = read_in_place(src, k);
  return result_of(std::move(st), std::move(k));
}

JsonResult<model::EntityKind> JsonRead<model::EntityKind>::read(BufferedSource src) {
  model::EntityKind k;
  auto st = read_in_place(src, k);
  return result_of(std::move(st), std::move(k));
}

JsonResult<model::EntityKind> JsonRead<model::EntityKind>::read(TreeSource src) {
  model::EntityKind k;
  auto st = read_in_place(src, k);
  return result_of(std::move(st), std::move(k));
}

}  // namespace velmox_core::json
