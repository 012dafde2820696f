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
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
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
  records::Group body;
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

/// Points from repeated groups: code c starts a point, c+10 and c+20 set y
/// and z of the last one. At most `max_vertices` points.
[[nodiscard]] velmox_core::Result<std::vector<model::Point3>> collect_points(std::span<const native::Pair> pairs,
                                                                             std::int32_t c,
                                                                             const velmox_core::ReadOptions& options);

/// The degrees-to-radians factor of entity angles.
inline constexpr double kDegToRad = 0.017453292519943295;

// ---- kind conversions ----

// entities_curves.cpp: POINT, LINE, CIRCLE, ARC, ELLIPSE
[[nodiscard]] velmox_core::Result<model::EntityKind> point(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> line(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> circle(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> arc(const Input& in, model::PropertyMap& props);
[[nodiscard]] velmox_core::Result<model::EntityKind> ellipse(const Input& in, model::PropertyMap& props);

// entities_faces.cpp: SOLID, TRACE, 3DFACE
[[nodiscard]] velmox_core::Result<model::EntityKind> face(const Input& in, model::PropertyMap& props);

}  // namespace velmox_dxf::reader::entities
