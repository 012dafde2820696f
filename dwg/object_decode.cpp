// Decoding a framed object.
#include "dwg/object_decode.h"

namespace velmox_dwg::reader {

// Without a decoder the object stays undecoded and this succeeds. A failed decode is kept on the
// object as text. Only when a model budget is given and charge(0) refuses does the decoder's error
// stop the caller.
velmox_core::Status decode_payload(object::Decoder decoder, object::Streams& s, native::DwgObject& obj,
                                   velmox_core::ModelBudget* model) {
  if (!decoder) return {};
  auto decoded = decoder(s, object::DecodeContext{obj.type_code, &obj.common});
  if (decoded) {
    obj.data = std::move(*decoded);
    obj.decoded = true;
  } else if (model != nullptr && !model->charge(0)) {
    return std::unexpected(std::move(decoded).error());
  } else {
    obj.decode_error = decoded.error().display();
  }
  return {};
}

void keep_raw_bytes(const container::Section& section, const object::ObjectFrame& frame, native::DwgObject& obj) {
  const auto bytes = section.bytes();
  // Frame positions are in bits. Example: start 80 and end 240 keep bytes 10 through 29.
  obj.raw.emplace(bytes.begin() + static_cast<std::ptrdiff_t>(frame.start / 8),
                  bytes.begin() + static_cast<std::ptrdiff_t>(frame.end / 8));
}

}  // namespace velmox_dwg::reader
