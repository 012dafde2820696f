// Objects of a lean read decoded again for the mapping.
#include "dwg/object_source.h"

#include "dwg/object_decode.h"
#include "dwg/object_frame.h"

namespace velmox_dwg::native {

// The copy of `in` still points at the caller's object section and class table. The body repoints
// it at the members, so the source reads only through what it holds. `read_file` moves the object
// section into the source and then drops its container.
ObjectSource::ObjectSource(container::Section objects, const reader::LoopInput& in)
    : objects_(std::move(objects)), classes_(*in.classes), in_(in) {
  in_.objects = &objects_;
  in_.classes = &classes_;
  // No model budget is kept: each decode is charged to the `model` given to that call. With
  // `kMax`, the loop's decompressed-bytes budget places no limit on a later decode.
  in_.model = nullptr;
  in_.budget = reader::kMax;
  in_.check_crc = false;  // checked, and counted, in the first decode
  // Every object handed to the source is decoded in full, never only framed.
  in_.defer_entities = false;
}

velmox_core::Result<DwgObject> ObjectSource::decode(Handle handle, std::uint64_t offset, velmox_core::ModelBudget* model) const {
  DwgObject obj;
  VELMOX_TRY(decode_into(handle, offset, model, obj));
  return obj;
}

velmox_core::Status ObjectSource::decode_into(Handle handle, std::uint64_t offset, velmox_core::ModelBudget* model,
                                              DwgObject& obj, std::vector<velmox_core::model::Warning>* report) const {
  return decode_from(handle, offset, nullptr, model, obj, report);
}

velmox_core::Status ObjectSource::resume_into(Handle handle, const ObjectSlot& slot, velmox_core::ModelBudget* model,
                                              DwgObject& obj, std::vector<velmox_core::model::Warning>* report) const {
  return decode_from(handle, slot.offset, slot.resumable ? &slot : nullptr, model, obj, report);
}

// With a resumable slot, `reframe_resumed` may rebuild the frame and decoder from the slot. When
// there is no slot, or that call returns false, the object is framed from `offset` as the loop
// frames it.
velmox_core::Status ObjectSource::decode_from(Handle handle, std::uint64_t offset, const ObjectSlot* resume,
                                              velmox_core::ModelBudget* model, DwgObject& obj,
                                              std::vector<velmox_core::model::Warning>* report) const {
  obj.handle = handle;
  obj.offset = offset;
  object::Streams s = reader::streams_of(in_, model);
  object::ObjectFrame frame;
  object::Decoder decoder = nullptr;
  // These locals stand in for the loop's running totals and flags. Each call starts them fresh,
  // and their values are discarded after framing.
  std::uint64_t budget = reader::kMax, framed_total = 0;
  bool fatal = false, deferred = false;
  if (resume == nullptr || !reader::reframe_resumed(in_, *resume, obj, s, frame, decoder)) {
    VELMOX_TRY(reader::frame_object(in_, offset, obj, s, frame, decoder, budget, framed_total, fatal, deferred,
                                    nullptr, resume));
  }
  // On failure `obj` is left partly filled, and the caller drops it.
  VELMOX_TRY(reader::decode_payload(decoder, s, obj, model));
  if (report != nullptr) {
    // Warnings are worded against `objects_`, so places name the same section the loop used.
    reader::report_decode(objects_, obj, s, [report](velmox_core::model::Warning w) { report->push_back(std::move(w)); });
  }
  if (in_.keep_raw) reader::keep_raw_bytes(objects_, frame, obj);
  // `list_bytes` is whatever the streams charged to `model` during this decode.
  obj.list_bytes = s.charged;
  return {};
}

}  // namespace velmox_dwg::native
