// Nesting ceilings, one per meaning. Nesting depth comes from the input, so
// each road that follows it stops at a fixed depth, whatever the caller's
// `Limits::max_depth` asks, to keep stacks and work bounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmox_core::nesting {

/// The budget of one JSON text: at most 127 arrays and objects open at once
/// (documents, option texts, native CityGML JSON).
inline constexpr std::uint8_t kJsonText = 128;

// How deep groups may nest in a document, and in what the drawing readers
// produce, are the group bounds of core/group_depth.h.

/// The deepest `Limits::max_depth` that the checks of nested input honour:
/// the export limit check, and the CityGML reader, validation and
/// inspection.
inline constexpr std::uint32_t kCheckedDepth = 256;

/// The deepest nesting of inserts and groups that a walk expands.
inline constexpr std::uint32_t kWalk = 1024;

/// Group levels a drawing writer follows: the DXF writer leaves deeper
/// groups out with a message, the CityGML export fails with "CityGML
/// export depth".
inline constexpr std::uint32_t kWrittenGroups = 64;

}  // namespace velmox_core::nesting
