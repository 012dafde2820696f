// DGN V8 writer: a document written on a caller-supplied seed file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"

namespace velmox_dgn::writer {

/// Options of `write_v8`, fields in the order of their JSON array form.
struct WriteOptions {
  velmox_core::Limits limits;
  std::optional<std::string> codepage;
  double timestamp_ms = 0.0;
  bool clear_seed_model = false;
  double planarity_tolerance = 0.01;
  bool preserve_seed_rasters = true;
  bool preserve_seed_controls = true;

  friend bool operator==(const WriteOptions&, const WriteOptions&) = default;
};

/// The new DGN V8 file: `document` written on the seed (read only, not kept).
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> write_v8(const velmox_core::model::Document& document,
                                                                      std::span<const std::uint8_t> seed,
                                                                      const WriteOptions& options);

}  // namespace velmox_dgn::writer
