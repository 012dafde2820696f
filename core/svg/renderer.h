// The drawing state of one SVG render and the operations that draw one
// entity into it (core/svg/entities.cpp, text.cpp, hatch.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/geom.h"
#include "core/model.h"
#include "core/svg.h"
#include "core/svg/layers.h"
#include "core/svg/path.h"

namespace velmox_core::svg {

using geom_ops::Transform;

/// What a text element holds: one text, or lines placed `line_height` apart.
struct TextContent {
  std::string_view single;
  std::span<const std::string_view> lines;
  double line_height = 0.0;
  bool multiline = false;
};

struct Renderer {
  Layers layers;
  const model::Document& document;
  const SvgOptions& options;
  unsigned decimals = 3;  ///< digits after the point of coordinates
  /// Model space to SVG space: y mirrored, nothing else (the view box frames).
  Transform transform{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}};
  double cross_size = 0.0;  ///< half the arm of the cross marking points and unexpanded inserts
  Rgb background{255, 255, 255};

  Renderer(const model::Document& doc, const SvgOptions& opts) : document(doc), options(opts) {}

  /// Draws one entity that the walk handed over: `layer` is its group,
  /// `resolved` its colour before the contrast rule, `local` its transform
  /// to model space.
  void draw(const model::Entity& entity, std::string_view layer, const Rgb& resolved, const Transform& local);

  /// ` stroke="#rrggbb" vector-effect="non-scaling-stroke"`.
  void append_stroke(std::string& out, Rgb c) const;
  /// Pushes `<path d=".." stroke=../>` when `path.d` is not empty.
  void stroke_path(std::string_view layer, Rgb c);
  /// Pushes `<path d="..">` of `path.d`, empty or not: filled with `c` when
  /// `filled` (`fill_rule`, when given, after the fill), and stroked.
  void fill_path(std::string_view layer, Rgb c, bool filled, std::string_view fill_rule);

  void text(std::string_view layer, Rgb c, const Transform& t, const geom::Point3& position, double height,
            double rotation, const geom::Vec3& normal, const TextContent& content, int halign, int valign);
  void text_between(std::string_view layer, Rgb c, const Transform& t, const geom::Point3& position,
                    const geom::Point3& end_point, double height, double width_factor, const geom::Vec3& normal,
                    std::string_view value, bool fit);
  void hatch(std::string_view layer, Rgb c, const Transform& t, const model::Hatch& h);

  /// What drawing needs of one effective layer name, found once per name:
  /// names repeat across thousands of entities.
  struct LayerInfo {
    Rgb color;                     ///< the colour of a by-layer entity on it, before the contrast rule
    std::size_t group = SIZE_MAX;  ///< position of its group in `layers.groups`, once it has one
  };
  /// Keys view the document's own strings, which outlive the drawing.
  std::unordered_map<std::string_view, LayerInfo, Layers::Hash, std::equal_to<>> layer_info;

  // Scratch reused by every entity, so drawing allocates only as the
  // output grows.
  PathBuilder path;
  std::string element;
  // `transform` composed with the last entity's local transform.
  Transform composed_local, composed;
  bool composed_valid = false;
  double background_luminance = 1.0;
};

}  // namespace velmox_core::svg
