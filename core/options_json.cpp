#include "core/options_json.h"

namespace velmox_core::json {
namespace {

using velmox_dgn::writer::WriteOptions;
using velmox_gml::validate::ValidationOptions;

constexpr auto kDefaulted = Presence::Defaulted;

constexpr Field kLimitsFields[] = {
    {"max_input_bytes", kDefaulted},  {"max_decompressed_bytes", kDefaulted}, {"max_objects", kDefaulted},
    {"max_depth", kDefaulted},        {"max_string_bytes", kDefaulted},       {"max_vertices", kDefaulted},
    {"max_total_vertices", kDefaulted},
};
constexpr RecordShape kLimits{"struct Limits", kLimitsFields};

constexpr Field kReadOptionsFields[] = {
    {"limits", kDefaulted}, {"keep_raw", kDefaulted}, {"fallback_codepage", kDefaulted}};
constexpr RecordShape kReadOptions{"struct ReadOptions", kReadOptionsFields};

constexpr Field kWriteOptionsFields[] = {
    {"limits", kDefaulted},          {"codepage", kDefaulted},
    {"timestamp_ms", kDefaulted},    {"clear_seed_model", kDefaulted},
    {"planarity_tolerance", kDefaulted}, {"preserve_seed_rasters", kDefaulted},
    {"preserve_seed_controls", kDefaulted},
};
constexpr RecordShape kWriteOptions{"struct WriteOptions", kWriteOptionsFields};

constexpr Field kValidationOptionsFields[] = {
    {"limits", kDefaulted},    {"geometry", kDefaulted},          {"tolerance", kDefaulted},
    {"planarity_tolerance", kDefaulted}, {"max_geometry_work", kDefaulted},
};
constexpr RecordShape kValidationOptions{"struct ValidationOptions", kValidationOptionsFields};

template <class T, class Src, class F>
JsonResult<T> read_with(Src src, const RecordShape& shape, F&& fields) {
  T out;
  auto st = read_record(src, shape, [&](std::size_t i, Src value) { return fields(out, i, value); });
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

template <class Src>
JsonResult<Limits> limits(Src src) {
  return read_with<Limits>(src, kLimits, [](Limits& l, std::size_t i, Src v) -> JsonStatus {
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
  return read_with<ReadOptions>(src, kReadOptions, [](ReadOptions& o, std::size_t i, Src v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, o.limits);
      case 1: return read_into(v, o.keep_raw);
      default: return read_into(v, o.fallback_codepage);
    }
  });
}

template <class Src>
JsonResult<WriteOptions> write_options(Src src) {
  return read_with<WriteOptions>(src, kWriteOptions, [](WriteOptions& o, std::size_t i, Src v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, o.limits);
      case 1: return read_into(v, o.codepage);
      case 2: return read_into(v, o.timestamp_ms);
      case 3: return read_into(v, o.clear_seed_model);
      case 4: return read_into(v, o.planarity_tolerance);
      case 5: return read_into(v, o.preserve_seed_rasters);
      default: return read_into(v, o.preserve_seed_controls);
    }
  });
}

template <class Src>
JsonResult<ValidationOptions> validation_options(Src src) {
  return read_with<ValidationOptions>(src, kValidationOptions,
                                      [](ValidationOptions& o, std::size_t i, Src v) -> JsonStatus {
                                        switch (i) {
                                          case 0: return read_into(v, o.limits);
                                          case 1: return read_into(v, o.geometry);
                                          case 2: return read_into(v, o.tolerance);
                                          case 3: return read_into(v, o.planarity_tolerance);
                                          default: return read_into(v, o.max_geometry_work);
                                        }
                                      });
}

}  // namespace

JsonResult<Limits> JsonRead<Limits>::read(TextSource src) { return limits(src); }
JsonResult<Limits> JsonRead<Limits>::read(BufferedSource src) { return limits(src); }
JsonResult<Limits> JsonRead<Limits>::read(TreeSource src) { return limits(src); }
JsonResult<ReadOptions> JsonRead<ReadOptions>::read(TextSource src) { return read_options(src); }
JsonResult<ReadOptions> JsonRead<ReadOptions>::read(BufferedSource src) { return read_options(src); }
JsonResult<ReadOptions> JsonRead<ReadOptions>::read(TreeSource src) { return read_options(src); }
JsonResult<WriteOptions> JsonRead<WriteOptions>::read(TextSource src) { return write_options(src); }
JsonResult<WriteOptions> JsonRead<WriteOptions>::read(BufferedSource src) { return write_options(src); }
JsonResult<WriteOptions> JsonRead<WriteOptions>::read(TreeSource src) { return write_options(src); }
JsonResult<ValidationOptions> JsonRead<ValidationOptions>::read(TextSource src) { return validation_options(src); }
JsonResult<ValidationOptions> JsonRead<ValidationOptions>::read(BufferedSource src) {
  return validation_options(src);
}
JsonResult<ValidationOptions> JsonRead<ValidationOptions>::read(TreeSource src) { return validation_options(src); }

}  // namespace velmox_core::json

namespace velmox_core::options {

json::JsonResult<Limits> limits_from_json(std::string_view text) { return json::read_text<Limits>(text); }
json::JsonResult<ReadOptions> read_options_from_json(std::string_view text) {
  return json::read_text<ReadOptions>(text);
}
json::JsonResult<velmox_dgn::writer::WriteOptions> write_options_from_json(std::string_view text) {
  return json::read_text<velmox_dgn::writer::WriteOptions>(text);
}
json::JsonResult<velmox_gml::validate::ValidationOptions> validation_options_from_json(std::string_view text) {
  return json::read_text<velmox_gml::validate::ValidationOptions>(text);
}

}  // namespace velmox_core::options
