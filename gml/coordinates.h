// Internal helpers shared by the GML readers, validation and inspection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::coordinates {

/// A decimal number in the coordinate grammar (optional sign, digits with
/// an optional fraction or a fraction alone, optional exponent; or inf,
/// infinity, nan in any case), nearest double; an overflow is an infinity.
/// Nothing for any other text.
std::optional<double> parse_number(std::string_view token);

/// The element's own srsDimension ("2" or "3" exactly), else `inherited`.
[[nodiscard]] velmox_core::Result<std::uint8_t> dimension_of(const native::Element& element, std::uint8_t inherited);

/// Receives each gml:pos / gml:posList that a polygon read, with its count.
struct RingChildren {
  virtual void read(const native::Element& child, std::size_t positions) = 0;

 protected:
  ~RingChildren() = default;
};

/// validate::polygon, telling `seen` about every ring child it read.
[[nodiscard]] velmox_core::Result<native::Polygon> polygon(const native::Element& element, std::uint8_t dimension,
                                                           const velmox_core::Limits& limits, RingChildren* seen);

}  // namespace velmox_gml::coordinates
