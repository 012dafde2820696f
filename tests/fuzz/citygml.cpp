// Fuzz entry point: the CityGML read side on arbitrary bytes. Each input is
// recognised, read with the default limits and with tight ones, and a tree
// that reads is validated with the geometry checks on and a small work
// budget. Any byte string must give a tree or an error; a crash, hang or
// leak is a finding. The reader's verdict must not depend on the limits
// except through a limit error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gml/gml.h"
#include "gml/validate.h"
#include "gml/xml/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)velmox_gml::sniff(bytes);
  const auto loose = velmox_gml::xml::parse(bytes, {});
  velmox_core::ReadOptions tight;
  tight.limits.max_depth = 6;
  tight.limits.max_objects = 200;
  tight.limits.max_string_bytes = 64;
  tight.limits.max_vertices = 8;
  tight.limits.max_total_vertices = 32;
  const auto strict = velmox_gml::xml::parse(bytes, tight);
  if (strict && !loose) std::abort();  // tighter limits cannot make an input readable
  if (!loose) return 0;
  velmox_gml::validate::ValidationOptions options;
  options.max_geometry_work = 5000;
  (void)velmox_gml::validate::validate(*loose, options);
  options.limits = tight.limits;
  (void)velmox_gml::validate::validate(*loose, options);
  return 0;
}
