// Readers of the document's tables and containers: layers, linetypes, text
// styles, blocks and models. They stand only in the document root, so they
// are read from JSON text only (object form with every key, or array form
// with every slot, null for an absent optional value).
//
//   {"name":"0","id":null,"color":{"type":"aci","index":7},"linetype":null,
//    "lineweight":{"type":"default"},"visible":true,"frozen":false,
//    "locked":false,"plottable":true,"description":null,"props":{}}
#pragma once

#include "core/json/record.h"
#include "core/model.h"

namespace velmox_core::json {

/// "struct Layer" with 11 fields.
template <>
struct JsonRead<model::Layer> {
  static JsonResult<model::Layer> read(TextSource src);
};

/// "struct Linetype" with 4 fields.
template <>
struct JsonRead<model::Linetype> {
  static JsonResult<model::Linetype> read(TextSource src);
};

/// "struct TextStyle" with 6 fields.
template <>
struct JsonRead<model::TextStyle> {
  static JsonResult<model::TextStyle> read(TextSource src);
};

/// "struct Block" with 8 fields; its entities are read from the text.
template <>
struct JsonRead<model::Block> {
  static JsonResult<model::Block> read(TextSource src);
};

/// "struct Model" with 6 fields.
template <>
struct JsonRead<model::Model> {
  static JsonResult<model::Model> read(TextSource src);
};

}  // namespace velmox_core::json
