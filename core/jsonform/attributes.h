// Readers of an entity's attributes and their display.
//
//   {"tag":"A","value":1,"set":null,"position":null,"invisible":false}
//   ["A",1,null,null,false]          (layer, display and props may be left off)
//   display: {"height":2.5,"width":10,"style":null,"halign":"left",
//             "valign":"baseline","rotation":0}
#pragma once

#include "core/json/record.h"
#include "core/model.h"

namespace velmox_core::json {

/// "struct AttributeDisplay": height, width, style (optional), halign,
/// valign, rotation.
template <>
struct JsonRead<model::AttributeDisplay> {
  static JsonResult<model::AttributeDisplay> read(TextSource src);
  static JsonResult<model::AttributeDisplay> read(BufferedSource src);
  static JsonResult<model::AttributeDisplay> read(TreeSource src);
};

/// "struct Attribute": tag, value, set and position (optional), invisible,
/// then layer, display (default none) and props (default empty), which the
/// array form may leave off.
template <>
struct JsonRead<model::Attribute> {
  static JsonResult<model::Attribute> read(TextSource src);
  static JsonResult<model::Attribute> read(BufferedSource src);
  static JsonResult<model::Attribute> read(TreeSource src);
};

}  // namespace velmox_core::json
