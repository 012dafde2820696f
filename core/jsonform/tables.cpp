/*
 * Reads the document's layers, linetypes, text styles, blocks and models from JSON text only. Each
 * type has a constant field list in the writer's order, with some fields marked kOpt, and a
 * RecordShape that pairs the list with the name used in errors. read_fields is handed that shape
 * and a lambda, which receives the record, a field's position in the list and a TextSource on that
 * field's value. The lambda's switch routes the position to the matching member, and read_into
 * reads the member by its type.
 */
#include "core/jsonform/tables.h"

#include "core/json_fields.h"
#include "core/jsonform/entities.h"
#include "core/jsonform/geometry.h"
#include "core/jsonform/style.h"
#include "core/jsonform/values.h"

namespace velmox_core::json {
namespace {

// The case numbers in the layer reader below are positions in this list, so moving, adding or
// removing a field means renumbering that switch to match.
constexpr Field kLayerFields[] = {{"name"},   {"id", kOpt}, {"color"},  {"linetype", kOpt},
                                  {"lineweight"}, {"visible"}, {"frozen"}, {"locked"},
                                  {"plottable"}, {"description", kOpt}, {"props"}};
constexpr RecordShape kLayer{"struct Layer", kLayerFields};

constexpr Field kLinetypeFields[] = {{"name"}, {"description", kOpt}, {"pattern"}, {"props"}};
constexpr RecordShape kLinetype{"struct Linetype", kLinetypeFields};

constexpr Field kTextStyleFields[] = {{"name"}, {"font", kOpt}, {"height"}, {"width_factor"}, {"oblique"}, {"props"}};
constexpr RecordShape kTextStyle{"struct TextStyle", kTextStyleFields};

// entities is position 3, which the block reader's case 3 reads.
constexpr Field kBlockFields[] = {{"name"},    {"id", kOpt},        {"base_point"},         {"entities"},
                                  {"is_xref"}, {"xref_path", kOpt}, {"description", kOpt}, {"props"}};
constexpr RecordShape kBlock{"struct Block", kBlockFields};

constexpr Field kModelFields[] = {{"name"}, {"id", kOpt}, {"kind"}, {"is_3d"}, {"entities"}, {"props"}};
constexpr RecordShape kModel{"struct Model", kModelFields};

}  // namespace

JsonResult<model::Layer> JsonRead<model::Layer>::read(TextSource src) {
  // The status returned by a case is the outcome for that one field.
  return read_fields<model::Layer>(src, kLayer, [](model::Layer& l, std::size_t i, TextSource v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, l.name);
      case 1: return read_into(v, l.id);
      // The colour and the lineweight go through the readers of core/jsonform/style.h, which first
      // try the writer's exact shape.
      case 2: return read_into(v, l.color);
      case 3: return read_into(v, l.linetype);
      case 4: return read_into(v, l.lineweight);
      case 5: return read_into(v, l.visible);
      case 6: return read_into(v, l.frozen);
      case 7: return read_into(v, l.locked);
      case 8: return read_into(v, l.plottable);
      case 9: return read_into(v, l.description);
      // default stands for position 10, props, the last entry in kLayerFields.
      default: return read_into(v, l.props);
    }
  });
}

JsonResult<model::Linetype> JsonRead<model::Linetype>::read(TextSource src) {
  return read_fields<model::Linetype>(src, kLinetype,
                                      [](model::Linetype& l, std::size_t i, TextSource v) -> JsonStatus {
                                        switch (i) {
                                          case 0: return read_into(v, l.name);
                                          case 1: return read_into(v, l.description);
                                          case 2: return read_into(v, l.pattern);
                                          // Position 3, props, the last of the four fields.
                                          default: return read_into(v, l.props);
                                        }
                                      });
}

JsonResult<model::TextStyle> JsonRead<model::TextStyle>::read(TextSource src) {
  return read_fields<model::TextStyle>(src, kTextStyle,
                                       [](model::TextStyle& t, std::size_t i, TextSource v) -> JsonStatus {
                                         switch (i) {
                                           case 0: return read_into(v, t.name);
                                           case 1: return read_into(v, t.font);
                                           case 2: return read_into(v, t.height);
                                           case 3: return read_into(v, t.width_factor);
                                           case 4: return read_into(v, t.oblique);
                                           // Position 5, props, the last of the six fields.
                                           default: return read_into(v, t.props);
                                         }
                                       });
}

JsonResult<model::Block> JsonRead<model::Block>::read(TextSource src) {
  return read_fields<model::Block>(src, kBlock, [](model::Block& b, std::size_t i, TextSource v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, b.name);
      case 1: return read_into(v, b.id);
      case 2: return read_into(v, b.base_point);
      // The block's entities are read in place from the same text.
      case 3: return read_into(v, b.entities);
      case 4: return read_into(v, b.is_xref);
      case 5: return read_into(v, b.xref_path);
      case 6: return read_into(v, b.description);
      // Position 7, props; the optional description and xref_path before it take null when absent.
      default: return read_into(v, b.props);
    }
  });
}

JsonResult<model::Model> JsonRead<model::Model>::read(TextSource src) {
  return read_fields<model::Model>(src, kModel, [](model::Model& md, std::size_t i, TextSource v) -> JsonStatus {
    switch (i) {
      case 0: return read_into(v, md.name);
      case 1: return read_into(v, md.id);
      // Position 2, kind, is required, unlike id at position 1.
      case 2: return read_into(v, md.kind);
      case 3: return read_into(v, md.is_3d);
      case 4: return read_into(v, md.entities);
      // Position 5, props, the last entry in kModelFields.
      default: return read_into(v, md.props);
    }
  });
}

}  // namespace velmox_core::json
