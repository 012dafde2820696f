// Entity conversion: one entity record (with the VERTEX / ATTRIB records
// gathered behind it) becomes one `Entity`.
//
// `convert` computes the record's OCS, dispatches on the type name to a kind
// conversion, then adds the data every entity shares. A kind conversion is a
// function of type `KindFn`; each family lives in its own file
// (entities_curves.cpp, entities_faces.cpp, ...) and gets one row in the
// dispatch table of entities.cpp. Types without a row keep their groups as
// an `unknown` entity.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/name_cache.h"
#include "core/options.h"
#include "dxf/ocs.h"
#include "dxf/reader/records.h"

namespace velmox_dxf::reader::entities {

namespace model = velmox_core::model;

/// The conversion context of one read.
struct Ctx {
  explicit Ctx(const velmox_core::ReadOptions& opts) : options(opts) {}

  std::vector<model::Warning> warnings;        ///< every warning of the read, in order
  const velmox_core::ReadOptions& options;     ///< the caller's options
  /// Type names without an entity kind: (index of its warning, occurrences).
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> unrecognised;
  std::uint64_t images = 0;  ///< image entities converted, whose paths are looked up at the end
  /// Layer names, one per distinct name, each charged to `budget` (when
  /// set) as it is made.
  velmox_core::NameCache layer_names;
  /// Entity linetype names likewise.
  velmox_core::NameCache linetype_names;
  velmox_core::ModelBudget* budget = nullptr;

  /// Completes the message of each "dxf.unknown_entity" warning with its count.
  void finish();
};

/// One converted entity and where its record says it belongs.
struct Parsed {
  model::Entity entity;
  std::optional<std::uint64_t> owner;  ///< code 330, when it parses as a handle
  bool paper_space = false;            ///< code 67 present and not 0
};

/// What a kind conversion reads. Lookups use `body` (before extended data
/// and embedded objects) unless a kind says otherwise.
struct Input {
  const records::Record& record;
  const records::Group& body;  // not a copy: one read back over the stores that just made it stalls
  const ocs::Ocs& ocs;
  std::span<const records::Record> sub_records;
  const velmox_core::ReadOptions& options;
};

/// A kind conversion: the kind, with its "dxf.*" properties added to `props`.
using KindFn = velmox_core::Result<model::EntityKind> (*)(const Input& in, model::PropertyMap& props);

/// Converts one entity record; nullopt when the type yields no entity
/// (VERTEX, SEQEND, ATTRIB, an empty type name). Fails only on a limit.
[[nodiscard]] velmox_core::Result<std::optional<Parsed>> convert(Ctx& ctx, const records::Record& record,
                                                                 std::span<const records::Record> sub_records);

/// How the records of one type name convert.
struct TypeKind {
  bool entity = true;        ///< false for VERTEX, SEQEND, ATTRIB and the empty name
  KindFn convert = nullptr;  ///< the kind conversion; nullptr for a type without a kind
};

/// The conversion of records named `type_name`.
TypeKind kind_of(std::string_view type_name);

/// `convert` for a record whose type yields an entity (`kind` is of its
/// type name), built in `out` (a default-made entity, in the list that
/// keeps it); where the record says it belongs goes to `owner` and
/// `paper_space`. Fails only on a limit.
[[nodiscard]] velmox_core::Status convert_into(Ctx& ctx, const records::Record& record, const TypeKind& kind,
                                               std::span<const records::Record> sub_records, model::Entity& out,
                                               std::optional<std::uint64_t>& owner, bool& paper_space);

/// Points from repeated groups: code c starts a point, c+10 and c+20 set y
/// and z of the last one. At most `max_vertices` points.
[[nodiscard]] velmox_core::Result<std::vector<model::Point3>> collect_points(std::span<const native::Pair> pairs,
                                                                             std::int32_t c,
                                                                             const velmox_core::ReadOptions& options);

/// The object coordinate system of a record's 210/220/230 extrusion.
ocs::Ocs ocs_of(const records::Group& body);

/// The degrees-to-radians factor of entity angles.
inline constexpr double kDegToRad = 0.017453292519943295;
/// VERTEX flag 16: a spline frame control point, not a vertex of the shape.
inline constexpr std::int64_t kVertexFrame = 16;

// ---- kind conversions ----

// entities_curves.cpp: POINT, LINE, CIRCLE, ARC, ELLIPSE
[[nodiscard]] velmox_core::Result<model::EntityKind> point(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> line(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> circle(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> arc(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> ellipse(const Input& in, model::PropertyMap& props);

// entities_faces.cpp: SOLID, TRACE, 3DFACE
[[nodiscard]] velmox_core::Result<model::EntityKind> face(const Input& in, model::PropertyMap& props);

// entities_polylines.cpp: LWPOLYLINE; POLYLINE (meshes go on to entities_meshes.cpp)
[[nodiscard]] velmox_core::Result<model::EntityKind> lwpolyline(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> polyline(const Input& in, model::PropertyMap& props);

// entities_meshes.cpp: POLYLINE with the polyface (64) or polygon mesh (16) flag
/// `vertices`: the VERTEX sub-records, already checked against `max_vertices`.
model::EntityKind polyface_mesh(std::span<const records::Record* const> vertices, model::PropertyMap& props);
model::EntityKind polygon_mesh(const records::Group& body, std::int64_t flags,
                               std::span<const records::Record* const> vertices, model::PropertyMap& props);

// entities_splines.cpp: SPLINE
[[nodiscard]] velmox_core::Result<model::EntityKind> spline(const Input& in, model::PropertyMap& props);

// entities_texts.cpp: TEXT, MTEXT
[[nodiscard]] velmox_core::Result<model::EntityKind> text(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> mtext(const Input& in, model::PropertyMap& props);

// entities_inserts.cpp: INSERT, its ATTRIB sub-records, ATTDEF
[[nodiscard]] velmox_core::Result<model::EntityKind> insert(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> attdef(const Input& in, model::PropertyMap& props);
/// One attribute per ATTRIB sub-record, in order; other sub-records add none.
std::vector<model::Attribute> attributes(std::span<const records::Record> sub_records);
/// The text of an embedded object (its 3 groups, then its first 1), else the
/// first code-1 text of `body`, else the empty text.
std::string embedded_or(std::span<const native::Pair> pairs, const records::Group& body);

// entities_dimensions.cpp: DIMENSION, LEADER
[[nodiscard]] velmox_core::Result<model::EntityKind> dimension(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> leader(const Input& in, model::PropertyMap& props);

// entities_images.cpp: IMAGE, VIEWPORT
[[nodiscard]] velmox_core::Result<model::EntityKind> image(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> viewport(const Input& in, model::PropertyMap& props);

// hatch.cpp: HATCH (boundary and pattern by hatch::parse)
[[nodiscard]] velmox_core::Result<model::EntityKind> hatch(const Input& in, model::PropertyMap& props);

}  // namespace velmox_dxf::reader::entities
