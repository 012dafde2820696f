#include "core/jsonform/document.h"

#include <utility>

#include "core/jsonform/geometry.h"
#include "core/jsonform/tables.h"
#include "core/jsonform/values.h"

namespace velmox_core::json {
namespace {

constexpr Field kSourceFields[] = {{"format"}, {"version"}, {"application", kOpt}, {"codepage", kOpt}};
constexpr RecordShape kSource{"struct SourceInfo", kSourceFields};

constexpr Field kUnitsFields[] = {{"unit"}, {"meters_per_unit", kOpt}};
constexpr RecordShape kUnits{"struct Units", kUnitsFields};

constexpr Field kWarningFields[] = {{"code"}, {"message"}, {"offset", kOpt}, {"object", kOpt}};
constexpr RecordShape kWarning{"struct Warning", kWarningFields};

constexpr Field kDocumentFields[] = {{"source"}, {"units"},  {"layers"}, {"linetypes"}, {"text_styles"},
                                     {"blocks"}, {"models"}, {"props"},  {"warnings"}};
constexpr RecordShape kDocument{"struct Document", kDocumentFields};

}  // namespace

JsonResult<model::SourceInfo> JsonRead<model::SourceInfo>::read(TextSource src) {
  model::SourceInfo s;
  auto st = read_record(src, kSource, [&s](std::size_t field, TextSource v) -> JsonStatus {
    switch (field) {
      case 0: return read_into(v, s.format);
      case 1: return read_into(v, s.version);
      case 2: return read_into(v, s.application);
      default: return read_into(v, s.codepage);
    }
  });
  if (!st) return std::unexpected(std::move(st).error());
  return s;
}

JsonResult<model::Units> JsonRead<model::Units>::read(TextSource src) {
  model::Units u;
  auto st = read_record(src, kUnits, [&u](std::size_t field, TextSource v) -> JsonStatus {
    return field == 0 ? read_into(v, u.unit) : read_into(v, u.meters_per_unit);
  });
  if (!st) return std::unexpected(std::move(st).error());
  return u;
}

JsonResult<model::Warning> JsonRead<model::Warning>::read(TextSource src) {
  model::Warning w;
  auto st = read_record(src, kWarning, [&w](std::size_t field, TextSource v) -> JsonStatus {
    switch (field) {
      case 0: return read_into(v, w.code);
      case 1: return read_into(v, w.message);
      case 2: return read_into(v, w.offset);
      default: return read_into(v, w.object);
    }
  });
  if (!st) return std::unexpected(std::move(st).error());
  return w;
}

JsonResult<model::Document> JsonRead<model::Document>::read(TextSource src) {
  const SharedNameScope names;
  model::Document d;
  auto st = read_record(src, kDocument, [&d](std::size_t field, TextSource v) -> JsonStatus {
    switch (field) {
      case 0: return read_into(v, d.source);
      case 1: return read_into(v, d.units);
      case 2: return read_into(v, d.layers);
      case 3: return read_into(v, d.linetypes);
      case 4: return read_into(v, d.text_styles);
      case 5: return read_into(v, d.blocks);
      case 6: return read_into(v, d.models);
      case 7: return read_into(v, d.props);
      default: return read_into(v, d.warnings);
    }
  });
  if (!st) return std::unexpected(std::move(st).error());
  return d;
}

}  // namespace velmox_core::json
