// Fuzz entry point: recognition and reading of arbitrary bytes by every
// reader behind the front end. Each input is read twice: with the default
// options, and with tight limits, raw records kept and a fallback code page,
// so the limit paths are reached as well. Any byte string must give a
// document or an error; a crash, hang or leak is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "front/front.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)velmox::detect(bytes);

  (void)velmox::read_with(bytes, velmox_core::ReadOptions{});

  velmox_core::ReadOptions tight;
  tight.limits.max_objects = 200;
  tight.limits.max_depth = 3;
  tight.limits.max_string_bytes = 256;
  tight.limits.max_vertices = 16;
  tight.limits.max_total_vertices = 64;
  tight.limits.max_decompressed_bytes = 1 << 20;
  tight.keep_raw = true;
  tight.fallback_codepage = "windows-1251";
  (void)velmox::read_with(bytes, tight);
  return 0;
}
