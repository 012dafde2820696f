// The option records as JSON text: `Limits`, `ReadOptions`, the DGN writer's
// `WriteOptions` and the CityGML validation's `ValidationOptions`.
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
#include "core/options.h"
#include "dgn/write_options.h"
#include "gml/validation_options.h"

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
template <>
struct JsonRead<velmox_dgn::writer::WriteOptions> {
  static JsonResult<velmox_dgn::writer::WriteOptions> read(TextSource src);
  static JsonResult<velmox_dgn::writer::WriteOptions> read(BufferedSource src);
  static JsonResult<velmox_dgn::writer::WriteOptions> read(TreeSource src);
};
template <>
struct JsonRead<velmox_gml::validate::ValidationOptions> {
  static JsonResult<velmox_gml::validate::ValidationOptions> read(TextSource src);
  static JsonResult<velmox_gml::validate::ValidationOptions> read(BufferedSource src);
  static JsonResult<velmox_gml::validate::ValidationOptions> read(TreeSource src);
};

}  // namespace velmox_core::json

namespace velmox_core::options {

/// Reads a whole option text (nesting budget 128).
[[nodiscard]] json::JsonResult<Limits> limits_from_json(std::string_view text);
[[nodiscard]] json::JsonResult<ReadOptions> read_options_from_json(std::string_view text);
[[nodiscard]] json::JsonResult<velmox_dgn::writer::WriteOptions> write_options_from_json(std::string_view text);
[[nodiscard]] json::JsonResult<velmox_gml::validate::ValidationOptions> validation_options_from_json(
    std::string_view text);

}  // namespace velmox_core::options
