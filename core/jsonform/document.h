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
//   document.h    source, units, warnings, the document and the entry point
//                 (defined in core/export.cpp, with the limit check it runs)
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

// `export` is a keyword, so the export namespace of the design is spelled
// with a trailing underscore.
namespace velmox_core::export_ {

/// Reads a whole document from its JSON form under `limits`, then runs the
/// export limit check on it. Defined with that check in core/export.cpp,
/// which stands above the JSON form (no header of core/jsonform includes
/// core/export.h).
///
/// Fails with LimitExceeded "document JSON input bytes" for a text longer
/// than `limits.max_input_bytes` (before it is looked at), with InvalidData
/// at offset 0 whose message is the reader's message and its position (as
/// "missing field `source` at line 1 column 2") for a text that does not
/// read, and with the export limit check's error for a document that reads
/// but breaks a limit.
///   auto doc = document_from_json(text, Limits{});
[[nodiscard]] Result<model::Document> document_from_json(std::string_view text, const Limits& limits);

}  // namespace velmox_core::export_
