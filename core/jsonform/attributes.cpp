/*
 * Reads an attribute and its display from any of the three sources (JSON text, held content, value
 * tree), with one template body per record. Each record's field names form a RecordShape.
 * read_fields starts from a default-built model value and calls the lambda once for each field
 * present, passing that field's index in the shape. The lambda's switch sends the index to the
 * matching member through read_into. The public JsonRead overloads only pick the template instance
 * for their source type.
 */
#include "core/jsonform/attributes.h"

#include "core/json_fields.h"
#include "core/jsonform/geometry.h"
#include "core/jsonform/values.h"

namespace velmox_core::json {
namespace {

// The order here fixes the indexes used by read_display: height is 0 and rotation is 5. Only style
// carries a presence mark (Optional).
constexpr Field kDisplayFields[] = {{"height"},
                                    {"width"},
                                    {"style", Presence::Optional},
                                    {"halign"},
                                    {"valign"},
                                    {"rotation"}};
constexpr RecordShape kDisplay{"struct AttributeDisplay", kDisplayFields};

// The order fixes the indexes used by read_attribute, from tag at 0 to props at 7. The lambda runs
// only for fields that are present, so a field that is left off keeps the value of the
// default-built Attribute.
constexpr Field kAttributeFields[] = {{"tag"},
                                      {"value"},
                                      {"set", Presence::Optional},
                                      {"position", Presence::Optional},
                                      {"invisible"},
                                      {"layer", Presence::Defaulted},
                                      {"display", Presence::Defaulted},
                                      {"props", Presence::Defaulted}};
constexpr RecordShape kAttribute{"struct Attribute", kAttributeFields};

// One body serves every source type, and each field's value is handed to the lambda as the same
// Src type.
template <class Src>
JsonResult<model::AttributeDisplay> read_display(Src src) {
  return read_fields<model::AttributeDisplay>(
      src, kDisplay, [](model::AttributeDisplay& d, std::size_t field, Src value) -> JsonStatus {
        // The default branch takes index 5 and anything past it. A field added to kDisplayFields
        // needs its own case before default, or it would be read into rotation.
        switch (field) {
          case 0: return read_into(value, d.height);
          case 1: return read_into(value, d.width);
          case 2: return read_into(value, d.style);
          case 3: return read_into(value, d.halign);
          case 4: return read_into(value, d.valign);
          default: return read_into(value, d.rotation);
        }
      });
}

template <class Src>
JsonResult<model::Attribute> read_attribute(Src src) {
  return read_fields<model::Attribute>(src, kAttribute,
                                       [](model::Attribute& a, std::size_t field, Src value) -> JsonStatus {
                                         // For {"tag":"A",...,"invisible":false}, the key
                                         // invisible has index 4 and lands in a.invisible. Index 7
                                         // and anything above it fall to props.
                                         switch (field) {
                                           case 0: return read_into(value, a.tag);
                                           case 1: return read_into(value, a.value);
                                           case 2: return read_into(value, a.set);
                                           case 3: return read_into(value, a.position);
                                           case 4: return read_into(value, a.invisible);
                                           case 5: return read_into(value, a.layer);
                                           case 6: return read_into(value, a.display);
                                           default: return read_into(value, a.props);
                                         }
                                       });
}

}  // namespace

// The three overloads differ only in their source type, and each one instantiates read_display for
// it.
JsonResult<model::AttributeDisplay> JsonRead<model::AttributeDisplay>::read(TextSource src) {
  return read_display(src);
}
JsonResult<model::AttributeDisplay> JsonRead<model::AttributeDisplay>::read(BufferedSource src) {
  return read_display(src);
}
JsonResult<model::AttributeDisplay> JsonRead<model::AttributeDisplay>::read(TreeSource src) {
  return read_display(src);
}

JsonResult<model::Attribute> JsonRead<model::Attribute>::read(TextSource src) { return read_attribute(src); }
JsonResult<model::Attribute> JsonRead<model::Attribute>::read(BufferedSource src) { return read_attribute(src); }
JsonResult<model::Attribute> JsonRead<model::Attribute>::read(TreeSource src) { return read_attribute(src); }

}  // namespace velmox_core::json
