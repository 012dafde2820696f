// Reading the `Raw` record (the source record of an entity): the worked
// example of the record rules, over the three sources.
//
//   {"type_code": 17, "bytes": [1, 2, 3]}   or   [17, [1, 2, 3]]
#pragma once

#include "core/json/record.h"
#include "core/jsonform/values.h"
#include "core/model.h"

namespace velmox_core::json {

/// "struct Raw": `type_code` (u32) and `bytes` (list of u8), both required.
template <>
struct JsonRead<model::Raw> {
  static JsonResult<model::Raw> read(TextSource src);
  static JsonResult<model::Raw> read(BufferedSource src);
  static JsonResult<model::Raw> read(TreeSource src);
};

/// The entity's optional raw record: null (or, for the caller, an absent
/// key or element) gives none; anything else is read as a `Raw`.
template <JsonSource Src>
[[nodiscard]] JsonResult<std::optional<model::Raw>> read_optional_raw(Src src) {
  return read_as<std::optional<model::Raw>>(src);
}

}  // namespace velmox_core::json
