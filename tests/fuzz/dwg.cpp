// Fuzz entry point: the DWG reader on arbitrary bytes, called directly (no
// recognition by the front end, so every input reaches the version check and
// what follows it). Each input is read with the default options, then with
// tight limits and raw records kept, so the limit paths are reached too. Any
// byte string must give a document or an error; a crash, hang or leak is a
// finding. A document read under tight limits must also read under the
// default ones: a tighter limit can only refuse more, and raw records only
// add to the document.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "dwg/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto loose = velmox_dwg::read(bytes, velmox_core::ReadOptions{});

  velmox_core::ReadOptions tight;
  tight.limits.max_objects = 200;
  tight.limits.max_depth = 3;
  tight.limits.max_string_bytes = 256;
  tight.limits.max_vertices = 16;
  tight.limits.max_total_vertices = 64;
  tight.limits.max_decompressed_bytes = 1 << 20;
  tight.keep_raw = true;
  const auto strict = velmox_dwg::read(bytes, tight);
  if (strict && !loose) {
    std::fprintf(stderr, "fuzz_dwg: reads under tight limits, not under the defaults: %s\n",
                 loose.error().display().c_str());
    std::abort();
  }
  return 0;
}
