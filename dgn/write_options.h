// The options record of the DGN V8 writer. Read from JSON text by
// velmox_core::options::write_options_from_json (core/options_json.h).
#pragma once

#include <optional>
#include <string>

#include "core/options.h"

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
