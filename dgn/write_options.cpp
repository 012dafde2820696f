/*
 * Reads the DGN writer's options from JSON: a table of seven field names, each marked defaulted,
 * gives the record's shape, and one template maps each field's index in that table to its member
 * for all three source kinds, text reads going through `read_text`.
 */
#include "dgn/write_options.h"

namespace velmox_core::json {
namespace {

using velmox_dgn::writer::WriteOptions;

constexpr auto kDefaulted = Presence::Defaulted;
// The position of each name here is the index the switch in `write_options` dispatches on, so
// adding or moving a field means changing both together.
constexpr Field kWriteOptionsFields[] = {
    {"limits", kDefaulted},          {"codepage", kDefaulted},
    {"timestamp_ms", kDefaulted},    {"clear_seed_model", kDefaulted},
    {"planarity_tolerance", kDefaulted}, {"preserve_seed_rasters", kDefaulted},
    {"preserve_seed_controls", kDefaulted},
};
constexpr RecordShape kWriteOptions{"struct WriteOptions", kWriteOptionsFields};

template <class Src>
JsonResult<WriteOptions> write_options(Src src) {
  return read_fields<WriteOptions>(src, kWriteOptions, [](WriteOptions& o, std::size_t i, Src v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, o.limits);
      case 1: return read_into(v, o.codepage);
      case 2: return read_into(v, o.timestamp_ms);
      case 3: return read_into(v, o.clear_seed_model);
      case 4: return read_into(v, o.planarity_tolerance);
      case 5: return read_into(v, o.preserve_seed_rasters);
      // Index 6 is handled by the default branch, so a new eighth field needs its own case placed
      // before it.
      default: return read_into(v, o.preserve_seed_controls);
    }
  });
}

}  // namespace

JsonResult<WriteOptions> JsonRead<WriteOptions>::read(TextSource src) { return write_options(src); }
JsonResult<WriteOptions> JsonRead<WriteOptions>::read(BufferedSource src) { return write_options(src); }
JsonResult<WriteOptions> JsonRead<WriteOptions>::read(TreeSource src) { return write_options(src); }

}  // namespace velmox_core::json

namespace velmox_dgn::writer {

velmox_core::json::JsonResult<WriteOptions> write_options_from_json(std::string_view text) {
  return velmox_core::json::read_text<WriteOptions>(text);
}

}  // namespace velmox_dgn::writer
