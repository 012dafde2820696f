// Shared by the read targets: the tight read options that reach a reader's
// limit paths, and a read under both those and the defaults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "core/options.h"

namespace velmox_fuzz {

/// Limits far below any real file's needs, raw records kept.
inline velmox_core::ReadOptions tight_read_options() {
  velmox_core::ReadOptions tight;
  tight.limits.max_objects = 200;
  tight.limits.max_depth = 3;
  tight.limits.max_string_bytes = 256;
  tight.limits.max_vertices = 16;
  tight.limits.max_total_vertices = 64;
  tight.limits.max_decompressed_bytes = 1 << 20;
  tight.keep_raw = true;
  return tight;
}

/// Reads `bytes` with `read` under the default options and the tight ones.
/// A tighter limit can only refuse more, and raw records only add to the
/// document: an input that reads under the tight options but not under the
/// defaults stops the run.
template <class Read>
void read_default_and_tight(const char* target, std::span<const std::uint8_t> bytes, Read read) {
  const auto loose = read(bytes, velmox_core::ReadOptions{});
  const auto strict = read(bytes, tight_read_options());
  if (strict && !loose) {
    std::fprintf(stderr, "%s: reads under tight limits, not under the defaults: %s\n", target,
                 loose.error().display().c_str());
    std::abort();
  }
}

}  // namespace velmox_fuzz
