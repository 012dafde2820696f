// Reading a record into a fresh value, field by field: the readers of the
// option records and of the document form's records share it.
//
//   return read_fields<model::Units>(src, kUnits, [](model::Units& u, std::size_t i, TextSource v) -> JsonStatus {
//     return i == 0 ? read_into(v, u.unit) : read_into(v, u.meters_per_unit);
//   });
#pragma once

#include <cstddef>
#include <expected>
#include <utility>

#include "core/json/record.h"

namespace velmox_core::json {

/// Reads a record of `shape` into a default `T`, handing each field present
/// (by its index in the shape) to `fields(out, index, value)`.
template <class T, class Src, class F>
JsonResult<T> read_fields(Src src, const RecordShape& shape, F&& fields) {
  T out;
  auto st = read_record(src, shape, [&](std::size_t i, Src value) { return fields(out, i, value); });
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

}  // namespace velmox_core::json
