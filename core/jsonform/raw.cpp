/*
 * Reads a Raw record from any of the three sources through one template, which hands read_fields
 * the two-field shape and a lambda that stores each field by its index.
 */
#include "core/jsonform/raw.h"

#include "core/json_fields.h"

namespace velmox_core::json {
namespace {

constexpr Field kRawFields[] = {{"type_code"}, {"bytes"}};
constexpr RecordShape kRaw{"struct Raw", kRawFields};

template <class Src>
JsonResult<model::Raw> read_raw(Src src) {
  // Indices follow kRawFields order: 0 is type_code, and any other index is bytes, the shape's
  // only other field.
  return read_fields<model::Raw>(src, kRaw, [](model::Raw& raw, std::size_t field, Src value) -> JsonStatus {
    if (field == 0) return read_into(value, raw.type_code);
    return read_into(value, raw.bytes);
  });
}

}  // namespace

JsonResult<model::Raw> JsonRead<model::Raw>::read(TextSource src) { return read_raw(src); }
JsonResult<model::Raw> JsonRead<model::Raw>::read(BufferedSource src) { return read_raw(src); }
JsonResult<model::Raw> JsonRead<model::Raw>::read(TreeSource src) { return read_raw(src); }

}  // namespace velmox_core::json
