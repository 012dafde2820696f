// Reader of the entity kind: the tagged union of the 20 kinds.
//
//   {"type":"circle","center":[0,0,0],"radius":1,"normal":[0,0,1]}
//   ["circle",[0,0,0],1,[0,0,1]]
//
// The tag ("type", or the first element) may stand anywhere in the object;
// everything else is held as buffered content and read as the chosen
// variant once the whole kind has been taken in, so the variants' fields
// are read as buffered content would be. (From text, a kind in the writer's
// own shape is read straight into its variant first; any other shape, or a
// fault, is read again the held way, with the same outcome.) An integer tag
// (the variant's index) is taken only where the kind itself is held, that
// is for the entities inside a group; from text and from a value tree the
// tag is text.
#pragma once

#include <span>
#include <string_view>

#include "core/json/record.h"
#include "core/model.h"

namespace velmox_core::json {

/// "internally tagged enum EntityKind".
template <>
struct JsonRead<model::EntityKind> {
  static JsonResult<model::EntityKind> read(TextSource src);
  static JsonResult<model::EntityKind> read(BufferedSource src);
  static JsonResult<model::EntityKind> read(TreeSource src);
  /// The same readers, building the variant in `out` (an entity's own kind),
  /// which holds a partly read variant after an error.
  static JsonStatus read_in_place(TextSource src, model::EntityKind& out);
  static JsonStatus read_in_place(BufferedSource src, model::EntityKind& out);
  static JsonStatus read_in_place(TreeSource src, model::EntityKind& out);
};

namespace names {
/// The 20 kind tags in variant order.
inline constexpr std::string_view kEntityKind[] = {
    "point",   "line",    "polyline", "circle",  "arc",    "ellipse",  "spline",
    "text",    "m_text",  "insert",   "hatch",   "dimension", "face",  "polygon",
    "leader",  "image",   "viewport", "mesh",    "group",  "unknown"};
}  // namespace names

}  // namespace velmox_core::json
