// World-space extents of one model: what the walker would hand to a drawing
// (blocks expanded to depth 32, hidden entities and layers left out), with
// arcs and ellipses measured exactly, splines flattened and texts estimated
// from their character count (0.6 of the height per character, 5/3 of the
// height per line of multi-line text). It never fails.
//
//   model::bbox_with       the extents of one model (Document::bbox_with)
//   ops::extend_entity     what one handed-over entity adds
//   ops::extend_box        a rotated rectangle
//   ops::extend_polyline   vertices and bulge arcs
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/geom.h"
#include "core/model.h"

namespace velmox_core::ops {

struct BboxOptions {
  std::uint64_t budget = 0;     ///< work units of the walk
  bool include_images = false;  ///< false: images add nothing
};

/// Grows `box` by the rectangle [x0, x1] x [y0, y1] turned by `rotation`
/// about `base`, through `transform`.
void extend_box(std::optional<Bbox>& box, const Point3& base, const Transform& transform, double rotation, double x0,
                double x1, double y0, double y1);

/// Grows `box` by a polyline's vertices and the exact extents of its bulge
/// arcs, the closing segment included when `closed`.
void extend_polyline(std::optional<Bbox>& box, const model::VertexList& vertices, bool closed,
                     const Vec3& normal, const Transform& transform);

/// Grows `box` by what `entity` contributes under `transform`, as an entity
/// handed over by the walker (an insert or dimension here is unexpanded).
void extend_entity(std::optional<Bbox>& box, const model::Entity& entity, const Transform& transform,
                   bool include_images);

}  // namespace velmox_core::ops

namespace velmox_core::model {

/// The extents of model `model_index` of `doc`, walking with `budget`,
/// depth 32 and blocks expanded. Absent when the index is out of range or
/// nothing finite was found; a spent budget gives the box of what was visited.
///   auto box = bbox_with(doc, 0, {20000000, true});
std::optional<ops::Bbox> bbox_with(const Document& doc, std::size_t model_index, const ops::BboxOptions& options);

}  // namespace velmox_core::model
