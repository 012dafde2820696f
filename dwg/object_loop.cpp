// The object loop.
#include "dwg/object_loop.h"

#include <algorithm>
#include <memory>

#include "core/saturating.h"
#include "dwg/object_decode.h"
#include "dwg/object_frame.h"
#include "dwg/object_places.h"

namespace velmox_dwg::reader {

using velmox_core::Error;
using velmox_core::Result;
using object::Streams;

namespace {

// Objects a lean loop keeps decoded: the records the mapping looks up by
// handle (symbol tables and their controls, layouts, colour-book colours,
// image definitions) and the block entities, whose names name their blocks.
bool kept_in_lean(const native::DwgObject& obj) {
  const native::ObjectData& d = obj.data;
  return d.holds<native::Control>() || d.holds<native::BlockHeader>() || d.holds<native::LayerRecord>() ||
         d.holds<native::LinetypeRecord>() || d.holds<native::TextStyleRecord>() || d.holds<native::TableEntry>() ||
         d.holds<native::LayoutData>() || d.holds<native::DbColor>() || d.holds<native::ImageDef>() ||
         d.holds<native::Block>();
}

constexpr std::uint64_t kObject = sizeof(std::pair<std::uint64_t, native::DwgObject>);
constexpr std::uint64_t kSlot = sizeof(std::pair<std::uint64_t, native::ObjectSlot>);

}  // namespace

Result<LoopOutcome> run_object_loop(const ObjectMap& map, const LoopInput& in,
                                    Warnings& sink) {
  LoopOutcome out;
  const container::Section& section = *in.objects;
  // Room for the objects of the map at once, so that none is moved again;
  // held to one object per eight bytes of object data, and to what the
  // model budget still allows (without one, to 8 MiB), so that a map of many
  // entries (over data that may have been expanded from a few bytes) cannot
  // claim more memory up front than its objects could cost. Past that the
  // array grows as objects are decoded. A lean loop reserves its slots so.
  const std::uint64_t each = in.lean ? kSlot : kObject;
  const std::uint64_t most_reserved =
      in.model != nullptr ? in.model->remaining() / each : (std::uint64_t{8} << 20) / each;
  const auto reserved = static_cast<std::size_t>(
      std::min({static_cast<std::uint64_t>(map.size()), section.bytes().size() / 8, most_reserved}));
  if (in.lean) {
    out.slots.reserve(reserved);
  } else {
    out.objects.reserve(reserved);
  }
  std::uint64_t budget = in.budget;
  std::uint64_t framed_total = 0;
  // The objects lie in the data in any order: the bytes of the object a few
  // places ahead are asked for early, so that they are at hand when framed.
  constexpr std::size_t kAhead = 4;
  const auto data = section.bytes();
  auto prefetch = [&data](std::uint64_t at) {
    if (at < data.size()) __builtin_prefetch(data.data() + at);
  };
  for (std::size_t i = 0; i < std::min(kAhead, map.size()); ++i) prefetch(map[i].second);
  // One object and one set of streams serve the objects the loop frames
  // itself, each object as a fresh one: of one only framed (a deferred
  // entity, an object that did not frame) what framing set is cleared; one
  // decoded or kept (moved out) is made again.
  native::DwgObject obj;
  Streams s = streams_of(in, in.model);
  enum class Used { kNo, kFramed, kMore } used = Used::kNo;
  for (std::size_t next = 0; next < map.size(); ++next) {
    const auto& [handle, offset] = map[next];
    if (next + kAhead < map.size()) {
      const std::uint64_t ahead = map[next + kAhead].second;
      prefetch(ahead);
      prefetch(ahead + 64);
      prefetch(ahead + 128);
    }
    if (used == Used::kFramed) {
      clear_framed(obj);
      obj.list_bytes = 0;
    } else if (used == Used::kMore) {
      std::destroy_at(&obj);
      std::construct_at(&obj);
    }
    if (used != Used::kNo) clear_framed(s);
    used = Used::kFramed;
    obj.handle = handle;
    obj.offset = offset;
    object::ObjectFrame frame;
    object::Decoder decoder = nullptr;
    // Where the object lies, for its warnings only.
    auto where = [&section, object_offset = offset] { return position_text(section, object_offset); };
    const auto at = file_offset(section, offset);
    bool fatal = false;
    sink.move_to({handle, 0});
    bool deferred = false;
    CrcCheck crc;
    std::uint64_t handles_from = 0;
    auto framed = frame_object(in, offset, obj, s, frame, decoder, budget, framed_total, fatal, deferred, &crc,
                               nullptr, &handles_from);
    // A spent model budget ends the read, wherever in the object it ran out.
    if (!framed && in.model != nullptr && !in.model->charge(0)) fatal = true;
    if (!framed) {
      if (fatal) {
        return std::unexpected(std::move(framed).error());
      }
      const Error e = container::in_section(section.owned_name(), std::move(framed).error());
      sink.push({"dwg.object_error", "object " + upper_hex(handle) + " at " + where() + ": " + e.display(), at, handle});
      continue;
    }
    if (!deferred) {
      used = Used::kMore;
      VELMOX_TRY(decode_payload(decoder, s, obj, in.model));
    }
    if (obj.decoded && in.keep_raw) {
      out.unread.push_back({handle, s.data.remaining(), s.strings ? s.strings->remaining() : 0,
                            frame.string_stream.has_value()});
    }
    const bool keep = !in.lean || kept_in_lean(obj);
    if (in.keep_raw && keep) keep_raw_bytes(section, frame, obj);
    obj.list_bytes = s.charged;
    if (s.handle != handle) {
      sink.push({"dwg.handle_mismatch",
                 "object at " + where() + " has handle " + upper_hex(s.handle) + ", map says " + upper_hex(handle),
                 at, handle});
    }
    if (in.model != nullptr) {
      if (!keep) in.model->release(s.charged);  // the payload is dropped below
      VELMOX_TRY(in.model->charge((in.lean ? kSlot : 0) +
                                  (keep ? kObject + obj.data.boxed_bytes() + obj.raw_held() : 0)));
    }
    if (crc.due) obj.crc_ok = crc_matches(data, crc);
    if (obj.crc_ok == false) ++out.crc_mismatches;
    sink.move_to({handle, 1});
    report_decode(section, obj, s, [&sink](Warning w) { sink.push(std::move(w)); });
    if (in.lean) {
      native::ObjectSlot& slot = out.slots.emplace(handle, native::ObjectSlot::of(obj)).first->second;
      slot.deferred = deferred;
      if (deferred) mark_resumable(in, obj, s, frame, handles_from, slot);
    }
    if (keep) {
      used = Used::kMore;
      out.objects.emplace(handle, std::move(obj));
    }
  }
  sink.move_to(Warnings::kAfterObjects);
  return out;
}

}  // namespace velmox_dwg::reader
