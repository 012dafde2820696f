// The JSON form of the native CityGML tree, both ways.
//
// Written by `CityGmlDocument::serialize` (gml/native.h) in one compact
// layout, keys in a fixed order:
//   {"root":{"name":{"qualified":"core:CityModel","namespace":"..."},
//            "attributes":[{"name":{...},"value":"..."}],
//            "children":[{"kind":"text","value":"\n"},{"kind":"element","value":{...}}],
//            "offset":0}}
// Read by `velmox_gml::read_native_json` (gml/gml.h): keys in any order,
// records also as arrays ([name, attributes, children, offset?]), nodes by
// "kind" and "value" in either order, under the JSON nesting budget of 128;
// the tree read is validated before it is handed out.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/options.h"
#include "gml/native.h"

namespace velmox_gml::json_form {

/// Reads the tree from its JSON form without validating it. Every reader
/// failure is invalid data at offset 0, "{message} at line L column C".
[[nodiscard]] velmox_core::Result<native::CityGmlDocument> parse(std::string_view text);

}  // namespace velmox_gml::json_form
