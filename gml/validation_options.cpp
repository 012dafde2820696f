/*
 * Reads a `ValidationOptions` record from JSON through the shared option-record reader. The field
 * table names the five keys, and one setter that switches on the field index fills the matching
 * member. The three `read` overloads (text, buffered and tree sources) each call the same
 * template. `validation_options_from_json` reads a whole text through `read_text`.
 */
#include "gml/validation_options.h"

namespace velmox_core::json {
namespace {

using velmox_gml::validate::ValidationOptions;

constexpr auto kDefaulted = Presence::Defaulted;
// All five keys are defaulted, so a missing key keeps the member's initializer from the header
// (for example, `tolerance` stays 0.000001). The order of the keys here must match the case
// indices below.
constexpr Field kValidationOptionsFields[] = {
    {"limits", kDefaulted},    {"geometry", kDefaulted},          {"tolerance", kDefaulted},
    {"planarity_tolerance", kDefaulted}, {"max_geometry_work", kDefaulted},
};
constexpr RecordShape kValidationOptions{"struct ValidationOptions", kValidationOptionsFields};

template <class Src>
JsonResult<ValidationOptions> validation_options(Src src) {
  return read_fields<ValidationOptions>(src, kValidationOptions,
                                        [](ValidationOptions& o, std::size_t i, Src v) -> JsonStatus {
                                          switch (i) {
                                            case 0: return read_into(v, o.limits);
                                            case 1: return read_into(v, o.geometry);
                                            case 2: return read_into(v, o.tolerance);
                                            case 3: return read_into(v, o.planarity_tolerance);
                                            // Index 4 (`max_geometry_work`) lands here, and so
                                            // would any field appended to the table unless a case
                                            // is added for it.
                                            default: return read_into(v, o.max_geometry_work);
                                          }
                                        });
}

}  // namespace

JsonResult<ValidationOptions> JsonRead<ValidationOptions>::read(TextSource src) { return validation_options(src); }
JsonResult<ValidationOptions> JsonRead<ValidationOptions>::read(BufferedSource src) {
  return validation_options(src);
}
JsonResult<ValidationOptions> JsonRead<ValidationOptions>::read(TreeSource src) { return validation_options(src); }

}  // namespace velmox_core::json

namespace velmox_gml::validate {

velmox_core::json::JsonResult<ValidationOptions> validation_options_from_json(std::string_view text) {
  return velmox_core::json::read_text<ValidationOptions>(text);
}

}  // namespace velmox_gml::validate
