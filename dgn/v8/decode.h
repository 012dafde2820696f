// V8 element decoding: one raw element record (dgn/v8/file.h) into the
// element record of dgn/element.h.
//
// Element layout (little-endian): element word (type in bits 0-15, complex
// bit 29, component bit 30), size in words, attribute offset A in words,
// level, element id, modification time; graphic elements of at least 104
// bytes then carry graphic group, properties (bit 11: 3D), style, weight,
// colour and the range as 64-bit integers; the body by type starts at 104.
// The body is the first min(2A, length) bytes; the linkages follow it.
//
//   element::Element e = velmox_dgn::v8::decode(raw, enc, options.limits);
//   if (e.problem) ...;  // data is Other
#pragma once

#include <span>
#include <string>

#include "core/encoding/encoding.h"
#include "core/options.h"
#include "dgn/element.h"
#include "dgn/linkage.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::v8 {

/// The problem text of a body too short for its type.
inline constexpr const char* kShort = "element body is too short";

/// Decodes one element. Never fails: data that cannot be decoded gives
/// `data` = Other with the reason in `problem`; the header and linkages stay.
[[nodiscard]] element::Element decode(std::span<const std::uint8_t> bytes, const velmox_core::encoding::Encoding& enc,
                                      const velmox_core::Limits& limits);
/// `decode` into `out`, a default-constructed element: what an element
/// list made room for is decoded in place rather than moved there.
/// `long_bytes` says what its linkages keep of bytes too long to hold in
/// place.
void decode_into(std::span<const std::uint8_t> bytes, const velmox_core::encoding::Encoding& enc,
                 const velmox_core::Limits& limits, element::Element& out,
                 linkage::LongBytes long_bytes = linkage::LongBytes::Held);
/// The header words alone of one element into `out`, a default-constructed
/// element: its element word (type and flags), level, id and modification
/// time as `decode_into` gives them; no display header, linkages or data.
void decode_head_into(std::span<const std::uint8_t> bytes, element::Element& out);
[[nodiscard]] inline element::Element decode(const RawElement& raw, const velmox_core::encoding::Encoding& enc,
                                             const velmox_core::Limits& limits) {
  return decode(raw.bytes, enc, limits);
}

/// The heap bytes a decoded element holds besides itself: its linkages with
/// their bytes, texts and values, its point and value lists, texts and
/// tables. What a read charges for keeping it.
[[nodiscard]] std::uint64_t heap_bytes(const element::Element& e);
/// The heap bytes of a string's text: none while it is held inside the
/// string object.
[[nodiscard]] std::uint64_t heap_bytes(const std::string& s);

/// Whether a V8 element type has no display header.
[[nodiscard]] bool is_non_graphic(std::uint16_t type);

}  // namespace velmox_dgn::v8
