// Readers of hatch boundaries: loops and their tagged edges.
//
//   loop: {"edges":[...],"external":true}  or  [[...],true]
//   edge: {"type":"line","start":[0,0,0],"end":[1,0,0]}  or  ["line",[0,0,0],[1,0,0]]
//
// A hatch lives inside an entity kind, which is always held before it is
// read, so these readers take buffered content only; an edge's tag may
// also be its variant index (0 line, 1 arc, 2 ellipse, 3 spline, 4 polyline).
#pragma once

#include "core/json/record.h"
#include "core/model.h"

namespace velmox_core::json {

/// "internally tagged enum HatchEdge".
template <>
struct JsonRead<model::HatchEdge> {
  static JsonResult<model::HatchEdge> read(BufferedSource src);
};

/// "struct HatchLoop": edges, external.
template <>
struct JsonRead<model::HatchLoop> {
  static JsonResult<model::HatchLoop> read(BufferedSource src);
};

}  // namespace velmox_core::json
