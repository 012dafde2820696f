// read_citygml's entry: parse and validate, with the geometry checks off.
#include <memory>

#include "gml/gml.h"
#include "gml/validate.h"
#include "gml/xml/reader.h"

namespace velmox_gml {

velmox_core::Result<native::CityGmlDocument> read_native(std::span<const std::uint8_t> bytes,
                                                         const velmox_core::ReadOptions& options) {
  // The tree's lists and texts go to room held by the document: reading
  // takes a few dozen blocks rather than a block per list or long text, and
  // the tree is freed the same way.
  auto storage = std::make_unique<native::TreeStorage>();
  storage->hold_texts = true;
  storage->single_on_heap = true;
  validate::ValidationOptions validation;
  validation.limits = options.limits;
  validation.geometry = false;
  auto out = xml::parse(bytes, options, xml::Texts::All, storage.get());
  if (!out) return out;
  out->storage = std::move(storage);
  // Every string of the tree comes from input the parser checked.
  if (auto checked = validate::validate(*out, validation, validate::Strings::Checked); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  return out;
}

}  // namespace velmox_gml
