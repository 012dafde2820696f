#include "core/jsonform/raw.h"

namespace velmox_core::json {
namespace {

constexpr Field kRawFields[] = {{"type_code"}, {"bytes"}};
constexpr RecordShape kRaw{"struct Raw", kRawFields};

template <class Src>
JsonResult<model::Raw> read_raw(Src src) {
  model::Raw raw;
  auto st = read_record(src, kRaw, [&raw](std::size_t field, Src value) -> JsonStatus {
    if (field == 0) return read_into(value, raw.type_code);
    return read_into(value, raw.bytes);
  });
  if (!st) return std::unexpected(std::move(st).error());
  return raw;
}

}  // namespace

JsonResult<model::Raw> JsonRead<model::Raw>::read(TextSource src) { return read_raw(src); }
JsonResult<model::Raw> JsonRead<model::Raw>::read(BufferedSource src) { return read_raw(src); }
JsonResult<model::Raw> JsonRead<model::Raw>::read(TreeSource src) { return read_raw(src); }

}  // namespace velmox_core::json
