// The SVG renderer: one model of a document drawn as SVG text.
//
//   core/svg/render.cpp     frame, background, walk with budgets, assembly
//   core/svg/entities.cpp   geometry of each entity kind, colours, layers
//   core/svg/text.cpp       text and multi-line text
//   core/svg/hatch.cpp      hatch boundaries as one even-odd path
//   core/svg/path.cpp       number text, escaping, path data
//   core/svg/layers.cpp     per-layer element collector, contrast rule
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/model.h"
#include "core/text_store.h"

namespace velmox_core::svg {

/// The options of one drawing. The defaults are those of `Document.to_svg`.
struct SvgOptions {
  /// Fill of the background rectangle and the colour that entity colours
  /// must stand out from; absent: no rectangle, contrast against white.
  std::optional<std::string> background = std::string("#ffffff");
  std::uint64_t model = 0;                ///< index into `Document::models`
  double width = 1600.0;                  ///< drawing width in pixels; not finite or <= 0: 1600
  double stroke = 1.0;                    ///< outline width in pixels; not finite or <= 0: 1
  std::uint64_t max_work = 20000000;      ///< work budget of the walk and of each measuring walk
  std::uint64_t max_bytes = 268435456;    ///< budget of the drawn elements' bytes
  bool text = true;                       ///< draw text and multi-line text
  bool expand_blocks = true;              ///< draw block contents of inserts and dimensions
  bool images = true;                     ///< draw image outlines
};

/// Draws model `options.model` of `doc` as SVG text. Never fails: a model
/// index out of range or a model with nothing to draw gives an empty
/// 100 x 100 frame, and a spent budget ends the drawing early with
/// `data-truncated="true"` on the root and a comment saying so.
///   auto svg = render(doc, {});            // white background, 1600 px wide
///   // <svg xmlns="http://www.w3.org/2000/svg" width="1600" height="61.54" viewBox="-2 -2 104 4">
std::string render(const model::Document& doc, const SvgOptions& options);

/// The result of `render_to`: the SVG text is the first `size` bytes of the
/// store's block.
struct Rendered {
  std::size_t size = 0;
  bool ascii = true;  ///< no byte of the text is above 0x7F
};

/// `render` into the block of `store`: the text is assembled there and not
/// copied afterwards.
Rendered render_to(const model::Document& doc, const SvgOptions& options, TextStore& store);

}  // namespace velmox_core::svg
