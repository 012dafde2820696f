// How deep groups may nest in a document.
//
// The group depth of an entity is the number of groups around it: 0 at the
// top level of a model or block. Two bounds:
// - kMaxDocumentGroupDepth: no entity of any document lies deeper. It is
//   what the JSON form's nesting budget admits (a point whose position is
//   an object or an array, inside 40 groups), so every stored document text
//   reads back; every consumer (writers, walks, the export check, the
//   conversion for Python) handles it.
// - kMaxGroupDepth: the drawing readers keep groups at a depth below it, so
//   no entity they produce lies deeper than kMaxGroupDepth. They cut (DGN:
//   the group is kept without its children, with a warning) or refuse
//   (CityGML: its depth error) anything deeper. The bound lies below the
//   document bound by the room an entity's own members need in the JSON
//   form, so whatever a reader produces is written as JSON and read back.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/nesting.h"

namespace velmox_core {

inline constexpr std::uint32_t kMaxGroupDepth = 32;

/// The depth at which a reader given `max_depth` keeps groups without their
/// children: `max_depth` itself, and never beyond the readers' bound.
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

/// The deepest entity of any document: a point's position ("kind",
/// "position") opens two containers below its entity object, and the
/// text's budget keeps at most kJsonText - 1 open, so
/// 5 + 3 x 40 + 2 = 127.
inline constexpr std::uint32_t kMaxDocumentGroupDepth =
    (nesting::kJsonText - 1 - kJsonTopEntityLevel - 2) / kJsonLevelsPerGroup;
static_assert(kMaxDocumentGroupDepth == 40);
// The budget holds no entity object one level deeper, so text alone keeps
// every document within the bound.
static_assert(kJsonTopEntityLevel + kJsonLevelsPerGroup * (kMaxDocumentGroupDepth + 1) >= nesting::kJsonText);
// The drawing writers follow groups that deep.
static_assert(kMaxDocumentGroupDepth < nesting::kWrittenGroups);

/// The JSON nesting of the deepest entity that the readers' bound allows,
/// with its own members: 5 + 3 x 32 + 7 = 108 containers.
inline constexpr std::uint32_t kJsonDeepestEntityLevels =
    kJsonTopEntityLevel + kJsonLevelsPerGroup * kMaxGroupDepth + kJsonEntityContentLevels;
static_assert(kJsonDeepestEntityLevels < nesting::kJsonText,
              "the JSON form of everything a reader produces must fit the text's nesting budget");
static_assert(kMaxGroupDepth <= kMaxDocumentGroupDepth);

}  // namespace velmox_core
