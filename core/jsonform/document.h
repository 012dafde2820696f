// The document reader: a whole `Document` from its JSON form, the road of
// `Document.from_json`.
//
// Stages of the document form reader (core/jsonform/), on top of the JSON
// facility of core/json/:
//   geometry.h    points, vectors, vertices and the closed name lists
//   style.h       colours (internally tagged), lineweights (adjacently tagged)
//   values.h      property values (untagged) and property maps
//   attributes.h  attributes and their display
//   hatch.h       hatch loops and edges (held content only)
//   kinds.h       the entity kind union and its variants
//   entities.h    entities and groups (text, held content, value tree)
//   tables.h      layers, linetypes, text styles, blocks, models (text only)
//   document.h    source, units, warnings and the document (the entry point,
//                 document_from_json, is core/export.h: it adds the limit check)
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/json/record.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_core::json {

/// "struct SourceInfo": format, version, application, codepage.
template <>
struct JsonRead<model::SourceInfo> {
  static JsonResult<model::SourceInfo> read(TextSource src);
};

/// "struct Units": unit, meters_per_unit.
template <>
struct JsonRead<model::Units> {
  static JsonResult<model::Units> read(TextSource src);
};

/// "struct Warning": code, message, offset, object.
template <>
struct JsonRead<model::Warning> {
  static JsonResult<model::Warning> read(TextSource src);
};

/// "struct Document": source, units, layers, linetypes, text_styles, blocks,
/// models, props, warnings.
template <>
struct JsonRead<model::Document> {
  static JsonResult<model::Document> read(TextSource src);
};

}  // namespace velmox_core::json
