// The boundary paths, fill and pattern of one HATCH record.
//
// Boundary data is positional: the same codes (10, 40, 73, ...) mean
// different things at different places, so it is read with a cursor that
// accepts only the codes expected next. Every declared count is checked
// against `max_vertices` before its list is read.
//
//   auto h = hatch::parse(body, ocs, options.limits.max_vertices, props);
//   if (!h) return std::unexpected(h.error());   // "hatch edge count 11 exceeds 10"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "dxf/ocs.h"
#include "dxf/reader/records.h"
#include "dxf/tokenizer.h"

namespace velmox_dxf::reader::hatch {

struct Parsed {
  std::vector<velmox_core::model::HatchLoop> loops;  ///< one per boundary path read
  std::optional<std::string> pattern;                ///< code 2 when not empty
  double pattern_scale = 1.0;                        ///< code 41 after the boundary
  double pattern_angle = 0.0;                        ///< code 52 after the boundary, radians
  bool solid = false;                                ///< code 70 is exactly 1
};

/// Reads the hatch from its body groups (with their index, for the lookups
/// over the whole body); adds the "dxf.hatch.*" properties
/// to `props`. Fails only on a declared count above `max_vertices` ("hatch
/// {item} count {n} exceeds {limit}") or on polyline paths that together
/// declare more vertices ("hatch vertex budget exceeded").
[[nodiscard]] velmox_core::Result<Parsed> parse(const records::Group& body, const ocs::Ocs& ocs,
                                                std::uint32_t max_vertices, velmox_core::model::PropertyMap& props);

}  // namespace velmox_dxf::reader::hatch
