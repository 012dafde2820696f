// Stand-in for the CityGML XML reader, recognition and validation until it is built. Replace this file.
#include "gml/export.h"
#include "gml/gml.h"
#include "gml/mapping.h"
#include "gml/native.h"
#include "gml/tkgm.h"
#include "gml/validate.h"
#include "gml/xml/writer.h"

namespace velmox_gml {
namespace {

// The single unsupported error returned by each refusing function in this file.
velmox_core::Error pending() { return velmox_core::Error::unsupported("CityGML is not available yet"); }

}  // namespace


// Returns false whatever the input, empty included.
bool sniff(std::span<const std::uint8_t>) { return false; }
// Refuses every input before parsing.
velmox_core::Result<native::CityGmlDocument> read_native(std::span<const std::uint8_t>,
                                                         const velmox_core::ReadOptions&) {
  return std::unexpected(pending());
}
// Writes the seven counters as one compact JSON object, keys in fixed order, comma before all but
// the first.
void validate::ValidationReport::serialize(std::string& out) const {
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"elements", elements}, {"ids", ids},           {"references", references}, {"polygons", polygons},
      {"interiors", interiors}, {"positions", positions}, {"attributes", attributes},
  };
  out += '{';
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
  }
  out += '}';
}
// Refuses without checking the tree or reading the options.
velmox_core::Result<validate::ValidationReport> validate::validate(const native::CityGmlDocument&,
                                                                   const ValidationOptions&) {
  return std::unexpected(pending());
}

}  // namespace velmox_gml
