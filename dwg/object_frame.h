// Framing one object of the object data: its size and type, its data,
// string and handle streams, its own handle, extended data and common data,
// checked against the section and the read's budgets; and what a lean loop
// keeps of a deferred entity's framing in its slot.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "core/error.h"
#include "core/model_budget.h"
#include "dwg/native.h"
#include "dwg/object/framing.h"
#include "dwg/object_loop.h"

namespace velmox_dwg::reader {

/// The largest offset, size or budget.
inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

/// The bytes of one object's CRC check and the CRC stored after them.
struct CrcCheck {
  std::uint64_t at = 0;
  std::uint64_t bytes = 0;
  std::uint16_t stored = 0;
  bool due = false;
};

/// Whether the bytes of `c` in `data` have the CRC stored after them.
bool crc_matches(std::span<const std::uint8_t> data, const CrcCheck& c);

/// Steps 1 to 6 of one object: frame, type, streams, own handle, extended
/// data, common data. Errors skip the object. With `crc_later`, the CRC
/// check is described there instead of made.
/// `deferred`: the loop defers the object's decode (`LoopInput::defer_entities`);
/// its type name is then left empty, as nothing of the loop names it.
/// `resume`: the slot of a resumable entity, framed before; steps 4 to 6
/// come from it. `handles_from`, when given, receives the handle stream's
/// first bit (0 when the object has none yet).
velmox_core::Status frame_object(const LoopInput& in, std::uint64_t offset, native::DwgObject& obj,
                                 object::Streams& s, object::ObjectFrame& frame, object::Decoder& decoder,
                                 std::uint64_t& budget, std::uint64_t& framed_total, bool& fatal, bool& deferred,
                                 CrcCheck* crc_later = nullptr, const native::ObjectSlot* resume = nullptr,
                                 std::uint64_t* handles_from = nullptr);

/// Frames a resumable entity again the short way, from what its slot says
/// and what its first framing proved: the object lies within the data, its
/// type code is the slot's and its handle stream lies within it. Of R2000
/// and R2004 objects only (no string stream, no handle-stream size before
/// the type); sets what `frame_object` sets for it, without the checks and
/// charges that passed then (the source frames with no byte budget and no
/// CRC check). False, with nothing that matters set, when the bytes do not
/// read the quick way: `frame_object` then frames it.
bool reframe_resumed(const LoopInput& in, const native::ObjectSlot& slot, native::DwgObject& obj,
                     object::Streams& s, object::ObjectFrame& frame, object::Decoder& decoder);

/// Keeps in `slot` what the mapping reads of a deferred entity's common data,
/// and where its payload begins, when all of it fits the slot; else the
/// mapping reads the common data again. It fits for R2000 and later, for an
/// entity without extended data or reactors, whose own handle is the map's,
/// whose next entity is the following handle, whose colour is an index, and
/// with linetype scale 1, linetype flags below 3, no plot style, material or
/// colour book, a layer handle of 32 bits and a common part of fewer than
/// 65536 bits in either stream.
void mark_resumable(const LoopInput& in, const native::DwgObject& obj, const object::Streams& s,
                    const object::ObjectFrame& frame, std::uint64_t handles_from, native::ObjectSlot& slot);

/// Clears what framing set of the object framed before: the object is then
/// as framing finds a fresh one. Framing sets nothing else of it (no payload,
/// no decode error, no record bytes).
void clear_framed(native::DwgObject& obj) noexcept;
/// Sets what framing and decoding an object set of the streams as
/// `streams_of` has them (what they charged is the caller's).
void clear_framed(object::Streams& s) noexcept;
/// Fresh streams for the objects of `in`, charging `model` (when given).
object::Streams streams_of(const LoopInput& in, velmox_core::ModelBudget* model);

}  // namespace velmox_dwg::reader
