// Readers of hatch boundaries: loops and their tagged edges.
//
//   loop: {"edges":[...],"external":true}  or  [[...],true]
//   edge: {"type":"line","start":[0,0,0],"end":[1,0,0]}  or  ["line",[0,0,0],[1,0,0]]
//
// A hatch lives inside an entity kind, which is held before it is read
// unless it takes the writer's shape, so these readers take buffered content
// only; an edge's tag may also be its variant index (0 line, 1 arc,
// 2 ellipse, 3 spline, 4 polyline). The kind reader's direct way reads the
// writer's loops straight from the text with `direct_hatch_loops`.
#pragma once

#include <vector>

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

/// The loops as the writer writes them ({"edges":[...],"external":true}, each
/// edge "type" first and its keys in declared order, no blanks), read from
/// the text into `loops`. False on any other shape or fault, with the reader
/// and `loops` in any state: the caller reads the kind again the general way.
[[nodiscard]] bool direct_hatch_loops(JsonTextReader& r, std::vector<model::HatchLoop>& loops);

}  // namespace velmox_core::json
