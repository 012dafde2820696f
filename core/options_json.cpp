/*
 * Reads Limits and ReadOptions from JSON. It pairs each record's field table with a lambda that
 * stores the field at a given index, and read_fields walks the table. The text, buffered and tree
 * readers all go through the same template for their record. The two free functions read a whole
 * text through read_text.
 */
#include "core/options_json.h"

namespace velmox_core::json {
namespace {

constexpr auto kDefaulted = Presence::Defaulted;

// The order here is the order of the array form and of the indices the lambda below switches on; a
// field added or moved must change both in step.
constexpr Field kLimitsFields[] = {
    {"max_input_bytes", kDefaulted},  {"max_decompressed_bytes", kDefaulted}, {"max_objects", kDefaulted},
    {"max_depth", kDefaulted},        {"max_string_bytes", kDefaulted},       {"max_vertices", kDefaulted},
    {"max_total_vertices", kDefaulted},
};
constexpr RecordShape kLimits{"struct Limits", kLimitsFields};

constexpr Field kReadOptionsFields[] = {
    {"limits", kDefaulted}, {"keep_raw", kDefaulted}, {"fallback_codepage", kDefaulted}};
constexpr RecordShape kReadOptions{"struct ReadOptions", kReadOptionsFields};

template <class Src>
JsonResult<Limits> limits(Src src) {
  // `i` is the field's position in kLimitsFields, so case 0 is max_input_bytes and the default
  // case takes index 6, max_total_vertices.
  return read_fields<Limits>(src, kLimits, [](Limits& l, std::size_t i, Src v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, l.max_input_bytes);
      case 1: return read_into(v, l.max_decompressed_bytes);
      case 2: return read_into(v, l.max_objects);
      case 3: return read_into(v, l.max_depth);
      case 4: return read_into(v, l.max_string_bytes);
      case 5: return read_into(v, l.max_vertices);
      default: return read_into(v, l.max_total_vertices);
    }
  });
}

template <class Src>
JsonResult<ReadOptions> read_options(Src src) {
  // Index 0 reads the whole nested limits record through read_into; index 2, fallback_codepage,
  // falls to the default case.
  return read_fields<ReadOptions>(src, kReadOptions, [](ReadOptions& o, std::size_t i, Src v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, o.limits);
      case 1: return read_into(v, o.keep_raw);
      default: return read_into(v, o.fallback_codepage);
    }
  });
}

}  // namespace

// The templates live in an unnamed namespace, so these out-of-line entries are where each source
// kind gets its instantiation.
JsonResult<Limits> JsonRead<Limits>::read(TextSource src) { return limits(src); }
JsonResult<Limits> JsonRead<Limits>::read(BufferedSource src) { return limits(src); }
JsonResult<Limits> JsonRead<Limits>::read(TreeSource src) { return limits(src); }
JsonResult<ReadOptions> JsonRead<ReadOptions>::read(TextSource src) { return read_options(src); }
JsonResult<ReadOptions> JsonRead<ReadOptions>::read(BufferedSource src) { return read_options(src); }
JsonResult<ReadOptions> JsonRead<ReadOptions>::read(TreeSource src) { return read_options(src); }
}  // namespace velmox_core::json

namespace velmox_core::options {

json::JsonResult<Limits> limits_from_json(std::string_view text) { return json::read_text<Limits>(text); }
json::JsonResult<ReadOptions> read_options_from_json(std::string_view text) {
  return json::read_text<ReadOptions>(text);
}
}  // namespace velmox_core::options
