// User-data linkages (the tagged records after an element's data), tag
// definitions and tag values, for V7 and V8 alike. Nothing here fails:
// unreadable data becomes a raw linkage or ends a list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/encoding/encoding.h"
#include "dgn/element.h"

namespace velmox_dgn::linkage {

enum class Mode : std::uint8_t { V7, V8 };

/// What a linkage keeps of bytes too long to hold in place: the bytes
/// (`Held`), or only their number (`Counted`), for a reader that maps the
/// linkages' payloads and reads no linkage's bytes.
enum class LongBytes : std::uint8_t { Held, Counted };

/// Splits a linkage area into linkages; `area_offset` (the area's offset
/// within its element or record) is added to each linkage's offset.
[[nodiscard]] std::vector<Linkage> parse(std::span<const std::uint8_t> area, std::uint64_t area_offset, Mode mode,
                                         const velmox_core::encoding::Encoding& enc,
                                         LongBytes long_bytes = LongBytes::Held);

/// What a list of linkages holds on the heap (for the model budget; the
/// texts and values of parsed payloads are left out, as they are bounded by
/// the bytes each linkage holds).
[[nodiscard]] std::uint64_t held_bytes(const std::vector<Linkage>& linkages);

/// The text of the first text linkage with `string_id`, possibly empty.
[[nodiscard]] std::optional<std::string> string(const std::vector<Linkage>& linkages, std::uint32_t string_id);

/// A list of tag definitions, as stored in a tag set (at most 4096).
[[nodiscard]] std::vector<element::TagDef> parse_tag_defs(std::span<const std::uint8_t> bytes,
                                                          const velmox_core::encoding::Encoding& enc);

/// One tag value of the given value type (1 text, 3 integer, 4 double,
/// anything else or too short: bytes).
[[nodiscard]] element::TagValue tag_value(std::uint16_t value_type, std::span<const std::uint8_t> bytes,
                                          const velmox_core::encoding::Encoding& enc);

}  // namespace velmox_dgn::linkage
