// Colour resolution: turns a `Color` (by layer, by block, colour index or
// RGB) into the RGB triple that is drawn, and the 256-entry colour-index
// palette shared by the renderer and the writers.
//
//   ops::ACI_PALETTE               the palette, exactly as the system lists it
//   ops::resolve_color             the rules, over any layer lookup
//   ops::layer_rgb                 a layer's own colour, without indirection
//   model::resolved_color_in       an entity's colour during a walk (core/walker.h)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model.h"

namespace velmox_core::ops {

struct WalkContext;

/// A concrete colour.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// The colour-index palette. Entry 7 is white, but index 7 resolves to black;
/// entry 0 is never reached through the rules (index 0 means by block).
extern const std::array<Rgb, 256> ACI_PALETTE;

/// A layer's colour resolved without indirection: RGB as is, index 1-255
/// other than 7 through the palette, anything else (7, 0, by layer, by
/// block) black.
Rgb layer_rgb(const model::Color& color);

/// The drawn colour of `color`. By block and index 0 take `block_color`
/// (black without one); by layer asks `lookup(layer)` for the layer's
/// `const model::Color*` (null when there is no such layer: black).
///   resolve_color(Color::aci(1), {}, "0", lookup) == Rgb{255, 0, 0}
template <class LayerLookup>
Rgb resolve_color(const model::Color& color, std::optional<Rgb> block_color, std::string_view layer,
                  LayerLookup&& lookup) {
  using Kind = model::Color::Kind;
  switch (color.kind) {
    case Kind::Rgb:
      return Rgb{color.r, color.g, color.b};
    case Kind::Aci:
      if (color.index == 0) return block_color.value_or(Rgb{});
      if (color.index == 7) return Rgb{};
      return ACI_PALETTE[color.index];
    case Kind::ByBlock:
      return block_color.value_or(Rgb{});
    case Kind::ByLayer: {
      const model::Color* found = lookup(layer);
      return found ? layer_rgb(*found) : Rgb{};
    }
  }
  return Rgb{};
}

}  // namespace velmox_core::ops

namespace velmox_core::model {

/// The display colour of `entity` as the walker hands it over with `ctx`:
/// its colour, the context's block colour and its effective layer's colour
/// (through the context's layer-colour map, or the first layer of that name
/// in `doc` when the context has none).
ops::Rgb resolved_color_in(const Entity& entity, const ops::WalkContext& ctx, const Document& doc);

}  // namespace velmox_core::model
