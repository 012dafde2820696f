// The writer's confirmation that its output reads back as the tree it came
// from: from the tree's declarations and names where that settles it, else
// by reading the output back with the strict reader.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "gml/native.h"

namespace velmox_gml::xml {

/// Whether two trees agree in names, namespaces, attributes (in order), the
/// text of every element and the child elements, pairwise. Comments, offsets
/// and the split of text into nodes are not compared.
[[nodiscard]] bool same_names(const native::Element& a, const native::Element& b);

/// Succeeds when reading `written`, what `write_tree` wrote for the tree
/// under `root` (checked by the structural walk), gives back the names,
/// attributes and text of that tree; otherwise the reading error, or
/// invalid data "XML namespace declarations disagree with model names" at
/// offset 0 (see xml::check_written).
[[nodiscard]] velmox_core::Status confirm_read_back(std::span<const std::uint8_t> written,
                                                    const native::Element& root, std::uint32_t depth_cap);

}  // namespace velmox_gml::xml
