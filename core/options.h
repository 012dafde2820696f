// Read options and resource limits, shared by every reader and checker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmox_core::options {

/// Resource limits of one read or check. Defaults are the system's one set.
struct Limits {
  std::uint64_t max_input_bytes = 2147483648ULL;         ///< 2 GiB
  std::uint64_t max_decompressed_bytes = 4294967296ULL;  ///< 4 GiB; also the export byte budget
  std::uint64_t max_objects = 20000000;
  std::uint32_t max_depth = 64;
  std::uint32_t max_string_bytes = 16777216;  ///< 16 MiB
  std::uint32_t max_vertices = 10000000;      ///< per entity
  std::uint64_t max_total_vertices = 100000000;

  friend bool operator==(const Limits&, const Limits&) = default;
};

struct ReadOptions {
  Limits limits;
  bool keep_raw = false;
  /// A code-page label assumed where the file does not settle its code page.
  std::optional<std::string> fallback_codepage;

  friend bool operator==(const ReadOptions&, const ReadOptions&) = default;
};

}  // namespace velmox_core::options

namespace velmox_core {
using options::Limits;
using options::ReadOptions;
}  // namespace velmox_core
