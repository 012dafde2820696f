// Texts, multiline texts, inserts with their attributes, attribute definitions.
#include <cmath>

#include "core/geom.h"
#include "core/text.h"
#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping::entity {

using model::PropertyMap;
using model::Value;

namespace {

// The only type code that insert_kind accepts among an insert's children.
constexpr std::uint16_t kAttribType = 2;

// Insertion point of a text record in world coordinates.
Point3 insertion_of(const native::TextData& d) {
  // The 2D insertion takes the record's elevation as z and is then moved to world coordinates by
  // its extrusion.
  return ocs_to_world(p2(d.insertion, d.elevation), v3(d.extrusion));
}

// The value of an attribute: the multi-line text when present.
const std::string& attribute_value(const native::Attrib& a) {
  // A multi-line text, when present, wins over the single-line value, so attributes and attribute
  // definitions read the same text.
  return a.mtext ? a.mtext->text : a.text.text;
}

}  // namespace

model::EntityKind text_kind(const Mapper& m, const native::TextData& d, PropertyMap& props) {
  const Vec3 e = v3(d.extrusion);
  const Point3 insertion = insertion_of(d);
  std::optional<Point3> alignment;
  // The alignment point goes through the same elevation and extrusion conversion as the insertion.
  if (d.alignment) alignment = ocs_to_world(p2(*d.alignment, d.elevation), e);

  model::Text t;
  // The alignment codes are stored as 16-bit values without sign.
  const auto h = static_cast<std::uint16_t>(d.halign), v = static_cast<std::uint16_t>(d.valign);
  // Values 0 to 5 map directly and anything else falls back to Left. A stored -1 is read as 65535
  // and so becomes Left.
  t.halign = h < 6 ? static_cast<model::HAlign>(h) : model::HAlign::Left;
  // Only 1 to 3 map directly. Both 0 and out-of-range codes give Baseline.
  t.valign = v >= 1 && v <= 3 ? static_cast<model::VAlign>(v) : model::VAlign::Baseline;
  t.position = insertion;
  // The alignment point matters only for a non-default alignment. Aligned and Fit keep the
  // insertion as start and take the alignment as end point, while the other alignments anchor the
  // text at the alignment point instead.
  if (alignment && (t.valign != model::VAlign::Baseline || t.halign != model::HAlign::Left)) {
    if (t.halign == model::HAlign::Aligned || t.halign == model::HAlign::Fit) {
      t.end_point = alignment;
    } else {
      t.position = *alignment;
    }
  }
  // Set in key order: each key is appended to the map, none inserted.
  if (alignment) props.set(literal_key("dwg.alignment_point"), list3(*alignment));
  if (d.generation != 0) props.set(literal_key("dwg.generation"), Value::integer(d.generation));
  props.set(literal_key("dwg.insertion_point"), list3(insertion));
  if (d.thickness != 0.0) props.set(literal_key("dwg.thickness"), Value::real(d.thickness));
  t.height = d.height;
  t.rotation = d.rotation;
  t.width_factor = d.width_factor;
  t.oblique = d.oblique_angle;
  t.value = d.text;
  t.style = name_in(m.names.text_styles, d.style);
  t.normal = normal_of(e);
  return t;
}

model::EntityKind mtext_kind(const Mapper& m, const native::entities::MText& d) {
  const Vec3 e = v3(d.extrusion);
  // Projects the stored x direction onto the x and y axes of the extrusion's coordinate system.
  // atan2 then gives the in-plane angle: a direction equal to axes.x gives 0, and one equal to
  // axes.y gives π/2.
  const auto axes = velmox_core::geom_ops::arbitrary_axes(e);
  const Vec3 dir = v3(d.x_axis_direction);
  const double dx = dir.x * axes.x.x + dir.y * axes.x.y + dir.z * axes.x.z;
  const double dy = dir.x * axes.y.x + dir.y * axes.y.y + dir.z * axes.y.z;
  model::MText t;
  // The insertion point is taken as stored, with no conversion through the extrusion.
  t.position = p3(d.insertion_point);
  t.height = d.text_height;
  t.width = d.rect_width;
  t.rotation = std::atan2(dy, dx);
  t.value = d.text;
  t.plain = velmox_core::text::plain_text_in(d.text);
  t.style = name_in(m.names.text_styles, d.style);
  // Codes 1 to 9 map to 0 to 8. Code 0 or anything outside gives TopLeft.
  t.attachment = d.attachment >= 1 && d.attachment <= 9 ? static_cast<model::Attachment>(d.attachment - 1)
                                                        : model::Attachment::TopLeft;
  // A missing spacing factor means 1.0.
  t.line_spacing = d.line_spacing_factor ? *d.line_spacing_factor : 1.0;
  t.normal = normal_of(e);
  return t;
}

model::EntityKind insert_kind(Mapper& m, const native::InsertData& d, model::ThinList<model::Attribute>& attributes) {
  const Vec3 e = v3(d.extrusion);
  model::Insert ins;
  const auto block = name_in(m.names.blocks, d.block);
  // An unresolved block handle gives an empty block name, not an unset one.
  ins.block = block ? *block : std::string();
  ins.position = ocs_to_world(p3(d.insertion), e);
  ins.normal = normal_of(e);
  ins.scale = v3(d.scale);
  ins.rotation = d.rotation;
  if (d.grid) {
    // Counts below 1 become 1, so a grid never has zero rows or columns.
    ins.columns = d.grid->columns >= 1 ? static_cast<std::uint32_t>(d.grid->columns) : 1;
    ins.rows = d.grid->rows >= 1 ? static_cast<std::uint32_t>(d.grid->rows) : 1;
    ins.column_spacing = d.grid->column_spacing;
    ins.row_spacing = d.grid->row_spacing;
  }
  // child_handles marks each attribute as taken, so no other insert can claim it. Objects loaded
  // for one attribute are dropped back to the mark before the next.
  for (const std::uint64_t h : m.child_handles(d.attribs, d.attrib_range, {kAttribType})) {
    const std::size_t mark = m.loaded.size();
    const native::DwgObject* obj = m.load(h);
    // A handle that cannot be loaded is skipped without counting it as unsupported.
    if (obj == nullptr) continue;
    if (const auto* a = data_as<kAttrib>(*obj)) {
      model::Attribute attr;
      attr.tag = a->tag;
      attr.value = Value::text(attribute_value(*a));
      attr.position = insertion_of(a->text);
      attr.invisible = (a->flags & 0x01) != 0;
      attributes.push_back(std::move(attr));
    } else {
      // A child that is not an attribute is counted as unsupported under its type name with an
      // "(attribute)" suffix.
      m.count_unsupported(std::string(obj->type_name()) + " (attribute)");
    }
    m.drop_loaded(mark);  // each attribute's object is dropped once read
  }
  return ins;
}

model::EntityKind attdef_kind(const native::Attrib& d, PropertyMap& props) {
  props.set(literal_key("dwg.tag"), Value::text(d.tag));
  props.set(literal_key("dwg.default"), Value::text(attribute_value(d)));
  if (d.prompt) props.set(literal_key("dwg.prompt"), Value::text(*d.prompt));
  props.set(literal_key("dwg.flags"), Value::integer(d.flags));
  props.set(literal_key("dwg.insertion_point"), list3(insertion_of(d.text)));
  props.set(literal_key("dwg.height"), Value::real(d.text.height));
  // Attribute definitions have no model kind. They become an unknown entity named "dwg.ATTDEF"
  // whose fields live only in the properties set above.
  return model::Unknown{"dwg.ATTDEF"};
}

}  // namespace velmox_dwg::mapping::entity
