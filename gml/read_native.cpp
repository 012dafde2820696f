// read_citygml's entry: parse, then validate with the geometry checks off.
#include "gml/gml.h"
#include "gml/validate.h"
#include "gml/xml/reader.h"

namespace velmox_gml {

velmox_core::Result<native::CityGmlDocument> read_native(std::span<const std::uint8_t> bytes,
                                                         const velmox_core::ReadOptions& options) {
  auto document = xml::parse(bytes, options);
  if (!document) return document;
  validate::ValidationOptions validation;
  validation.limits = options.limits;
  validation.geometry = false;
  // Every string of the tree comes from input the parser checked.
  VELMOX_TRY(validate::validate(*document, validation, validate::Strings::Checked));
  return document;
}

}  // namespace velmox_gml
