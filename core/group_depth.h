// How deep groups may nest in a document: one bound for every reader and
// every consumer, so that whatever a reader produces can be written as
// JSON, read back, converted for Python, walked and exported.
//
// The group depth of an entity is the number of groups around it: 0 at the
// top level of a model or block. A group lies at a depth below
// kMaxGroupDepth, so no entity lies deeper than kMaxGroupDepth. Readers cut
// (DGN: the group is kept without its children, with a warning) or refuse
// (CityGML, the JSON form: their depth error) anything deeper.
#pragma once

#include <algorithm>
#include <cstdint>

namespace velmox_core {

inline constexpr std::uint32_t kMaxGroupDepth = 32;

/// The depth at which a reader given `max_depth` keeps groups without their
/// children: `max_depth` itself, and never beyond the bound above.
constexpr std::uint32_t group_cut_depth(std::uint32_t max_depth) { return std::min(max_depth, kMaxGroupDepth - 1); }

// The JSON form of a document nests its containers as follows: the entity
// object of a top-level entity is the fifth container open (document,
// "models" or "blocks", the model or block, "entities", the entity), and
// each group level adds three ("kind", "children", the child entity). Below
// its entity object an entity's own members open at most
// kJsonEntityContentLevels containers (a hatch: "kind", "loops", loop,
// "edges", edge, points, point), property values aside, which add their own
// list nesting below "props" (or "attributes", attribute, "props").
inline constexpr std::uint32_t kJsonTopEntityLevel = 5;
inline constexpr std::uint32_t kJsonLevelsPerGroup = 3;
inline constexpr std::uint32_t kJsonEntityContentLevels = 7;

/// The JSON nesting of the deepest entity that the bound allows, with its
/// own members: 5 + 3 x 32 + 7 = 108 containers.
inline constexpr std::uint32_t kJsonDeepestEntityLevels =
    kJsonTopEntityLevel + kJsonLevelsPerGroup * kMaxGroupDepth + kJsonEntityContentLevels;

}  // namespace velmox_core
