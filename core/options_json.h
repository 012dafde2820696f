// The core option records as JSON text: `Limits` and `ReadOptions`. The
// formats read their own option records (dgn/write_options.h,
// gml/validation_options.h) with `read_fields` (core/json_fields.h) and the
// limits reader here.
//
// Each text is an object (every key optional, an absent key takes its
// default, unknown keys ignored, a repeated key "duplicate field `{key}`") or
// an array of the fields in declared order (missing trailing fields take
// their defaults, extra elements are "trailing characters"), followed by
// nothing but whitespace. A failure is a JsonReadError whose display text is
// the reader's message and " at line L column C":
//
//   auto opts = velmox_core::options::read_options_from_json(R"({"keep_raw":true})");
//   if (!opts) raise_value_error(opts.error().display());
#pragma once

#include <string_view>

#include "core/json/record.h"
#include "core/json_fields.h"
#include "core/options.h"

namespace velmox_core::json {

// Readers of the option records over every source; `limits` fields nest.
template <>
struct JsonRead<Limits> {
  static JsonResult<Limits> read(TextSource src);
  static JsonResult<Limits> read(BufferedSource src);
  static JsonResult<Limits> read(TreeSource src);
};
template <>
struct JsonRead<ReadOptions> {
  static JsonResult<ReadOptions> read(TextSource src);
  static JsonResult<ReadOptions> read(BufferedSource src);
  static JsonResult<ReadOptions> read(TreeSource src);
};

}  // namespace velmox_core::json

namespace velmox_core::options {

/// Reads a whole option text (nesting budget 128).
[[nodiscard]] json::JsonResult<Limits> limits_from_json(std::string_view text);
[[nodiscard]] json::JsonResult<ReadOptions> read_options_from_json(std::string_view text);

}  // namespace velmox_core::options
