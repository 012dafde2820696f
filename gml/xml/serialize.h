// The checked writing of a native CityGML tree: the structural walk (or the
// whole validation), the XML text (gml/xml/writer.h), then the confirmation
// that it reads back as the tree (gml/xml/read_back.h).
//
//   auto bytes = velmox_gml::xml::serialize(doc, velmox_core::ReadOptions{});
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"
#include "gml/validate.h"
#include "gml/validation_options.h"
#include "gml/xml/writer.h"

namespace velmox_gml::xml {

/// The tree as UTF-8 XML with a declaration, checked against the limits and
/// confirmed to read back with the same names. `strings` is Checked when
/// the caller has just validated the same tree with the character test,
/// Walked when it did so under the same limits (the structural walk is then
/// not repeated).
[[nodiscard]] velmox_core::Result<std::vector<std::uint8_t>> serialize(
    const native::CityGmlDocument& document, const velmox_core::ReadOptions& options,
    validate::Strings strings = validate::Strings::Check);

/// As `serialize`, writing into room taken from `to`: no buffer of the
/// writer's own and no copy. No room is taken when the tree fails its
/// checks or the output would pass the cap; on an error after room was
/// taken, its content is unspecified.
[[nodiscard]] velmox_core::Status serialize_into(const native::CityGmlDocument& document,
                                                 const velmox_core::ReadOptions& options, validate::Strings strings,
                                                 Destination& to);

/// `validate::validate(document, options)`, then, when it passes,
/// `serialize_into` with the options' limits: the structural checks, then
/// the geometry checks, then the writing, each error (or exception) ending
/// the call. No room is taken when the validation fails.
[[nodiscard]] velmox_core::Status validated_serialize_into(const native::CityGmlDocument& document,
                                                           const validate::ValidationOptions& options,
                                                           Destination& to);

}  // namespace velmox_gml::xml
