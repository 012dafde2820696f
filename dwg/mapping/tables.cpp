// Symbol tables: handle-to-name tables, table order, and the layers,
// linetypes and text styles of the document.
#include <unordered_set>

#include "core/ascii.h"
#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping {

using model::Value;

namespace {

// Type codes that separate APPID and DIMSTYLE entries from the other generic table entries, which
// all share one payload tag.
constexpr std::uint16_t kAppIdType = 67, kDimStyleType = 69;

}  // namespace

// Records, under the object's handle, the name of a layer, linetype, text style, APPID or DIMSTYLE
// entry, or the file path of an image definition; every other object is ignored.
void collect_table_names(Names& names, const native::DwgObject& obj) {
  switch (obj.data.index()) {
    case kLayer: names.layers[obj.handle] = data_as<kLayer>(obj)->entry.name; break;
    case kLinetype: names.linetypes[obj.handle] = data_as<kLinetype>(obj)->entry.name; break;
    case kTextStyle: names.text_styles[obj.handle] = data_as<kTextStyle>(obj)->entry.name; break;
    // Generic table entries of other type codes (VIEW, UCS, VPORT and the rest) share this tag but
    // are not recorded.
    case kTableEntry:
      if (obj.type_code == kAppIdType) names.applications[obj.handle] = data_as<kTableEntry>(obj)->name;
      if (obj.type_code == kDimStyleType) names.dim_styles[obj.handle] = data_as<kTableEntry>(obj)->name;
      break;
    case kImageDef: names.image_defs[obj.handle] = data_as<kImageDef>(obj)->file_path; break;
    default: break;
  }
}

// Lists the entry handles of the table whose control object the header names under `control`:
// entries first, then extra, skipping zero and repeated handles. If the header lacks that handle,
// holds 0, or names a missing or non-control object, it instead returns every object of
// `type_code` in ascending handle order.
std::vector<std::uint64_t> Mapper::table_entries(const native::DwgFile& file, std::string_view control,
                                                 std::uint16_t type_code) {
  std::vector<std::uint64_t> out;
  const auto it = file.header.handles.find(std::string(control));
  if (it != file.header.handles.end() && it->second != 0) {
    const auto obj = file.objects.find(it->second);
    if (obj != file.objects.end()) {
      if (const auto* c = data_as<kControl>(obj->second)) {
        std::unordered_set<std::uint64_t> seen;
        for (const auto* list : {&c->entries, &c->extra}) {
          for (const std::uint64_t h : *list) {
            if (h != 0 && seen.insert(h).second) out.push_back(h);
          }
        }
        // A control object that is found is final even when both its lists are empty; the scan by
        // type code runs only when there is none.
        return out;
      }
    }
  }
  for (const auto& [h, obj] : file.objects) {
    if (obj.type_code == type_code) out.push_back(h);
  }
  return out;
}

namespace {

// The layer description kept by the layer-standards application.
std::optional<std::string> layer_description(const Mapper& m, const native::DwgObject& obj) {
  // Looks for the first extended-data block whose application name matches acaeclayerstandard,
  // ignoring case; blocks with an unnamed application are skipped. The description is that block's
  // second item, but only when it is a non-empty string.
  for (const native::EedBlock& block : obj.common.eed()) {
    const auto app = name_in(m.names.applications, block.application);
    if (!app || !velmox_core::ascii::equals_nocase(*app, "acaeclayerstandard")) continue;
    if (block.items.size() >= 2) {
      if (const auto* s = std::get_if<native::eed::String>(&block.items[1]); s && !s->text.empty()) {
        return s->text;
      }
    }
    return std::nullopt;  // only the first matching block counts
  }
  return std::nullopt;
}

}  // namespace

// Builds one model layer per LAYER record, in the order table_records yields them, using the
// record's handle as the layer id.
void map_layers(const Mapper& m, model::Document& doc) {
  for (const auto& [h, obj, rec] : m.table_records<kLayer>("LAYER_CONTROL_OBJECT", 51)) {
    model::Layer layer;
    layer.name = rec.entry.name;
    layer.id = h;
    layer.color = layer_color(rec.color);
    layer.linetype = name_in(m.names.linetypes, rec.linetype);
    layer.lineweight = lineweight_of(rec.lineweight);
    // Visibility needs both the on flag and a colour index of zero or more; a negative index hides
    // the layer even when its on flag is set.
    layer.visible = rec.on && rec.color.index >= 0;
    layer.frozen = rec.frozen;
    layer.locked = rec.locked;
    layer.plottable = rec.plottable;
    layer.description = layer_description(m, obj);
    // Colour names, frozen-in-new-viewports and xref dependence become properties only when
    // present or true, so a missing key means the default.
    if (rec.color.name) layer.props.set(literal_key("dwg.color_name"), Value::text(*rec.color.name));
    if (rec.color.book_name) layer.props.set(literal_key("dwg.color_book"), Value::text(*rec.color.book_name));
    if (rec.frozen_in_new) layer.props.set(literal_key("dwg.frozen_new_viewports"), Value::boolean(true));
    if (rec.entry.xdep) layer.props.set(literal_key("dwg.xref_dependent"), Value::boolean(true));
    doc.layers.push_back(std::move(layer));
  }
}

// Each dash length is kept in stored order. The linetype is marked complex when any dash has a
// nonzero shape flag, and its pattern length is always stored, even with no dashes.
void map_linetypes(const Mapper& m, model::Document& doc) {
  for (const auto& [h, obj, rec] : m.table_records<kLinetype>("LINETYPE_CONTROL_OBJECT", 57)) {
    model::Linetype lt;
    lt.name = rec.entry.name;
    if (!rec.description.empty()) lt.description = rec.description;
    bool complex = false;
    lt.pattern.reserve(rec.dashes.size());
    for (const auto& dash : rec.dashes) {
      lt.pattern.push_back(dash.length);
      complex = complex || dash.shape_flag != 0;
    }
    lt.props.set(literal_key("dwg.pattern_length"), Value::real(rec.pattern_length));
    if (complex) lt.props.set(literal_key("dwg.complex"), Value::boolean(true));
    doc.linetypes.push_back(std::move(lt));
  }
}

// Height, width factor and oblique angle are always copied, while font and big font are kept only
// when non-empty, and shape-file, vertical and generation only when set or nonzero.
void map_text_styles(const Mapper& m, model::Document& doc) {
  for (const auto& [h, obj, rec] : m.table_records<kTextStyle>("STYLE_CONTROL_OBJECT", 53)) {
    model::TextStyle st;
    st.name = rec.entry.name;
    if (!rec.font.empty()) st.font = rec.font;
    st.height = rec.fixed_height;
    st.width_factor = rec.width_factor;
    st.oblique = rec.oblique_angle;
    if (!rec.big_font.empty()) st.props.set(literal_key("dwg.big_font"), Value::text(rec.big_font));
    if (rec.shape_file) st.props.set(literal_key("dwg.shape_file"), Value::boolean(true));
    if (rec.vertical) st.props.set(literal_key("dwg.vertical"), Value::boolean(true));
    if (rec.generation != 0) st.props.set(literal_key("dwg.generation"), Value::integer(rec.generation));
    doc.text_styles.push_back(std::move(st));
  }
}

}  // namespace velmox_dwg::mapping
