// read_citygml's entry: parse, then validate with the geometry checks off.
#include "gml/gml.h"
#include "gml/validate.h"
#include "gml/xml/reader.h"

namespace velmox_gml {

velmox_core::Result<native::CityGmlDocument> read_native(std::span<const std::uint8_t> bytes,
                                                         const velmox_core::ReadOptions& options) {
  auto out = xml::parse(bytes, options);
  if (!out) return out;
  validate::ValidationOptions validation;
  validation.limits = options.limits;
  validation.geometry = false;
  // Every string of the tree comes from input the parser checked.
  if (auto checked = validate::validate(*out, validation, validate::Strings::Checked); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return out;
}

}  // namespace velmox_gml
