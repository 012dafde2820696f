// The options record of the DGN V8 writer and its JSON text form.
#pragma once

#include <optional>
#include <string>

#include "core/options.h"
#include "core/options_json.h"

namespace velmox_dgn::writer {

struct WriteOptions {
  /// All budgets of the write (seed, streams, output, records, vertices).
  velmox_core::Limits limits;
  /// Code page label or number for the seed's text; also the fallback code
  /// page of the read options built for the seed.
  std::optional<std::string> codepage;
  /// Modification time of the new element records; must be finite.
  double timestamp_ms = 0.0;
  /// Allows a seed whose model already holds elements.
  bool clear_seed_model = false;
  /// Tolerance of the polygon check; must be finite and positive.
  double planarity_tolerance = 0.01;
  bool preserve_seed_rasters = true;
  bool preserve_seed_controls = true;

  friend bool operator==(const WriteOptions&, const WriteOptions&) = default;
};

}  // namespace velmox_dgn::writer

namespace velmox_dgn::writer {

/// Reads a whole `WriteOptions` text (nesting budget 128): an object of
/// optional keys or an array of the fields in order, as every option record.
[[nodiscard]] velmox_core::json::JsonResult<WriteOptions> write_options_from_json(std::string_view text);

}  // namespace velmox_dgn::writer

template <>
struct velmox_core::json::JsonRead<velmox_dgn::writer::WriteOptions> {
  static JsonResult<velmox_dgn::writer::WriteOptions> read(TextSource src);
  static JsonResult<velmox_dgn::writer::WriteOptions> read(BufferedSource src);
  static JsonResult<velmox_dgn::writer::WriteOptions> read(TreeSource src);
};
