// Decoding a framed object: its payload, the warnings of the decode worded
// alike wherever the object is decoded, and its record bytes kept.
#pragma once

#include <string>

#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "dwg/container/container.h"
#include "dwg/native.h"
#include "dwg/object/decoders.h"
#include "dwg/object/framing.h"
#include "dwg/object_places.h"
#include "dwg/warnings.h"

namespace velmox_dwg::reader {

/// The warnings of one object's decode, worded alike wherever it is decoded:
/// its decode error, then its decoder's warnings.
template <class Push>
void report_decode(const container::Section& section, native::DwgObject& obj, object::Streams& s, Push&& push) {
  if (!obj.decode_error && s.warnings.empty()) return;
  const std::string label =
      std::string(obj.type_name()) + " " + upper_hex(obj.handle) + " at " + position_text(section, obj.offset) + ": ";
  const auto at = file_offset(section, obj.offset);
  if (obj.decode_error) push(Warning{"dwg.decode_error", label + *obj.decode_error, at, obj.handle});
  for (auto& w : s.warnings) push(Warning{std::move(w.code), label + w.message, at, obj.handle});
}

/// Runs the object's decoder, when it has one: the payload, or the decode
/// error kept with the object. Fails only when the model budget is spent.
velmox_core::Status decode_payload(object::Decoder decoder, object::Streams& s, native::DwgObject& obj,
                                   velmox_core::ModelBudget* model);

/// Keeps the object's record bytes, from its type code on (`keep_raw`).
void keep_raw_bytes(const container::Section& section, const object::ObjectFrame& frame, native::DwgObject& obj);

}  // namespace velmox_dwg::reader
