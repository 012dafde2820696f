// Reader of entities, and of the group kind whose children are entities.
//
//   {"id":1,"layer":"0","color":{"type":"by_layer"},"linetype":null,
//    "lineweight":{"type":"by_layer"},"visible":true,
//    "kind":{"type":"point","position":{"x":0,"y":0,"z":0}},
//    "attributes":[],"props":{}}
//   or the same ten values as an array, "raw" last and optional.
//
// From text (the entities of blocks and models), from buffered content (the
// children of a group, at any depth) and from a value tree (the CityGML
// export's read-back of one entity):
//   auto e = json::read_as<model::Entity>(json::TreeSource{&tree});
// No entity lies deeper than `kMaxDocumentGroupDepth` groups
// (core/group_depth.h): from text the nesting budget keeps it there, on the
// held roads the entity list reader does; deeper input fails with
// "recursion limit exceeded".
#pragma once

#include <cstddef>
#include <vector>

#include "core/group_depth.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/model.h"

namespace velmox_core::json {

/// "struct Entity": id, layer, color, linetype, lineweight, visible, kind,
/// attributes, props, raw (optional, may be left off the array form).
template <>
struct JsonRead<model::Entity> {
  static JsonResult<model::Entity> read(TextSource src);
  static JsonResult<model::Entity> read(BufferedSource src);
  static JsonResult<model::Entity> read(TreeSource src);
};

/// A list of entities. From text the list grows four-fold, since an entity
/// is large and each growth moves every entity read so far.
template <>
struct JsonRead<std::vector<model::Entity>> {
  static JsonResult<std::vector<model::Entity>> read(TextSource src);
  static JsonResult<std::vector<model::Entity>> read(BufferedSource src);
  static JsonResult<std::vector<model::Entity>> read(TreeSource src);
};

}  // namespace velmox_core::json
