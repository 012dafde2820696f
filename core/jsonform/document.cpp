/*
 * Reads the document form's top-level records (source info, units, warnings and the whole
 * document), from JSON text only. Each reader pairs a RecordShape, which lists field names in a
 * fixed order, with a lambda. read_fields calls that lambda once for each field present, passing
 * the field's index, and the lambda's switch maps the index to a member that read_into fills. The
 * document reader keeps a SharedNameScope alive for the whole of its read.
 */
#include "core/jsonform/document.h"

#include <utility>

#include "core/json_fields.h"
#include "core/jsonform/geometry.h"
#include "core/jsonform/tables.h"
#include "core/jsonform/values.h"

namespace velmox_core::json {
namespace {

// Fields marked kOpt may be absent. An absent field keeps the value of the default-built record,
// because the lambda is called only for fields that are present.
constexpr Field kSourceFields[] = {{"format"}, {"version"}, {"application", kOpt}, {"codepage", kOpt}};
constexpr RecordShape kSource{"struct SourceInfo", kSourceFields};

constexpr Field kUnitsFields[] = {{"unit"}, {"meters_per_unit", kOpt}};
constexpr RecordShape kUnits{"struct Units", kUnitsFields};

constexpr Field kWarningFields[] = {{"code"}, {"message"}, {"offset", kOpt}, {"object", kOpt}};
constexpr RecordShape kWarning{"struct Warning", kWarningFields};

// There are nine fields and none carries a mark, so indexes 0 to 8 each map to one case below.
// Warnings, at index 8, is taken by the default branch.
constexpr Field kDocumentFields[] = {{"source"}, {"units"},  {"layers"}, {"linetypes"}, {"text_styles"},
                                     {"blocks"}, {"models"}, {"props"},  {"warnings"}};
constexpr RecordShape kDocument{"struct Document", kDocumentFields};

}  // namespace

JsonResult<model::SourceInfo> JsonRead<model::SourceInfo>::read(TextSource src) {
  return read_fields<model::SourceInfo>(src, kSource,
                                        [](model::SourceInfo& s, std::size_t field, TextSource v) -> JsonStatus {
                                          // As in every switch in this file, default takes the
                                          // last field. A new field needs its own case before
                                          // default, or it would be read into codepage.
                                          switch (field) {
                                            case 0: return read_into(v, s.format);
                                            case 1: return read_into(v, s.version);
                                            case 2: return read_into(v, s.application);
                                            default: return read_into(v, s.codepage);
                                          }
                                        });
}

JsonResult<model::Units> JsonRead<model::Units>::read(TextSource src) {
  return read_fields<model::Units>(src, kUnits, [](model::Units& u, std::size_t field, TextSource v) -> JsonStatus {
    // With only two fields a ternary is enough: index 0 is unit, and every other index is
    // meters_per_unit.
    return field == 0 ? read_into(v, u.unit) : read_into(v, u.meters_per_unit);
  });
}

// Field indexes follow kWarningFields: code 0, message 1, offset 2, object 3.
JsonResult<model::Warning> JsonRead<model::Warning>::read(TextSource src) {
  return read_fields<model::Warning>(src, kWarning,
                                     [](model::Warning& w, std::size_t field, TextSource v) -> JsonStatus {
                                       switch (field) {
                                         case 0: return read_into(v, w.code);
                                         case 1: return read_into(v, w.message);
                                         case 2: return read_into(v, w.offset);
                                         default: return read_into(v, w.object);
                                       }
                                     });
}

JsonResult<model::Document> JsonRead<model::Document>::read(TextSource src) {
  // This is constructed before read_fields runs and destroyed only after it returns, so it spans
  // the reading of every nested record. It is not passed to the lambda.
  const SharedNameScope names;
  return read_fields<model::Document>(src, kDocument,
                                      [](model::Document& d, std::size_t field, TextSource v) -> JsonStatus {
                                        // Index 7 reads props and index 8 (through default) reads
                                        // warnings. These cases must stay in step with the order
                                        // of kDocumentFields.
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
}

}  // namespace velmox_core::json
