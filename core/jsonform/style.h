// Readers of the colour and the lineweight of the document form.
//
//   {"type":"aci","index":7}  or  {"index":7,"type":"aci"}  or  ["aci",7]
//   {"type":"millimeters","value":0.35}  or  {"value":0.35,"type":"millimeters"}
//   or ["millimeters",0.35]
//
// The colour is internally tagged: its tag is read, the rest is held and
// then read as the chosen variant (from text, the writer's own shape is
// matched directly first, with the same outcome). The lineweight is adjacently tagged: the
// tag under "type", the content under "value". A tag given as a variant
// index (colour: any held form; lineweight: the held array form) is taken
// only from buffered content, that is for the entities inside a group.
#pragma once

#include "core/json/record.h"
#include "core/model.h"

namespace velmox_core::json {

template <>
struct JsonRead<model::Color> {
  static JsonResult<model::Color> read(TextSource src);
  static JsonResult<model::Color> read(BufferedSource src);
  static JsonResult<model::Color> read(TreeSource src);
};

template <>
struct JsonRead<model::Lineweight> {
  static JsonResult<model::Lineweight> read(TextSource src);
  static JsonResult<model::Lineweight> read(BufferedSource src);
  static JsonResult<model::Lineweight> read(TreeSource src);
};

}  // namespace velmox_core::json
