// V7 document assembly: decode every record, feed the mapper's tables from
// the control records, place the design in master units, build the element
// trees and map one model and the shared cell blocks.
#include "dgn/map/v7.h"

#include <string>

#include "dgn/map/map.h"

namespace velmox_dgn::map::v7 {

namespace {

using model::Value;
namespace el = element;

// Where the complex element headed by a record ends, from its stored word
// count: types with a 16-bit count at 36, or a 32-bit count (high word
// first) at 36.
std::optional<std::uint64_t> complex_end(std::span<const std::uint8_t> rec, std::uint64_t offset) {
  if (rec.size() < 2) return std::nullopt;
  // The element type is the low seven bits of byte 1; types not listed have no stored extent.
  const unsigned t = rec[1] & 0x7F;
  std::uint64_t words = 0, header = 0;
  switch (t) {
    case 2: case 7: case 12: case 14: case 18: case 19: case 34:
      if (rec.size() < 38) return std::nullopt;
      // Little-endian 16-bit count: at offset 1000 with 50 words the element ends at 1000 + 38 +
      // 100 = 1138.
      words = rec[36] | (rec[37] << 8);
      header = 38;
      break;
    case 24: case 27: {
      if (rec.size() < 40) return std::nullopt;
      const std::uint32_t v = velmox_dgn::v7::middle_u32(rec, 36);
      // A count that is negative when read as signed gives no end.
      if (static_cast<std::int32_t>(v) < 0) return std::nullopt;
      words = v;
      header = 40;
      break;
    }
    default: return std::nullopt;
  }
  // offset + header + 2 * words cannot overflow 64 bits for a file offset.
  return offset + header + 2 * words;
}

Value int_value(std::uint64_t v) {
  // Counts above INT64_MAX are clamped so they fit a signed integer.
  return Value::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)));
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change; other bytes, including multibyte UTF-8, pass through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

model::Document map_file(const velmox_dgn::v7::V7File& file, const velmox_core::ReadOptions& options,
                         const velmox_core::encoding::Encoding& enc) {
  Mapper mapper(options.keep_raw, options.limits.max_depth);
  model::Document doc;
  doc.warnings = file.warnings;

  std::vector<Item> items;
  std::vector<std::optional<std::uint64_t>> ends;
  items.reserve(file.records.size());
  ends.reserve(file.records.size());
  std::uint64_t deleted = 0;
  for (const auto& r : file.records) {
    Item item{velmox_dgn::v7::decode(r.bytes, file.is_3d, enc, options.limits), r.bytes, r.offset};
    const Element& e = item.element;
    if (e.deleted) ++deleted;
    // Tag sets are stored by number whatever their deleted flag, a later one replacing an earlier.
    // Only a non-deleted color table is taken, the last one winning.
    if (const auto* ts = std::get_if<el::TagSet>(&e.data); ts && ts->set.number) {
      mapper.tag_sets[*ts->set.number] = ts->set;
    } else if (const auto* ct = std::get_if<el::ColorTable>(&e.data); ct && !e.deleted) {
      mapper.color_table = ct->colors;
    }
    // Only elements that are not deleted and have a display header go on; types 5, 8 and 66 and
    // tag set, color table and TcbData records are left out.
    const bool keep = !e.deleted && e.has_display_header && e.type() != 5 && e.type() != 8 && e.type() != 66 &&
                      !std::holds_alternative<el::TagSet>(e.data) &&
                      !std::holds_alternative<el::ColorTable>(e.data) && !std::holds_alternative<el::TcbData>(e.data);
    if (keep) {
      // ends stays parallel to items, so the tree builder can look up each kept element's extent
      // by index.
      ends.push_back(complex_end(r.bytes, r.offset));
      items.push_back(std::move(item));
    }
  }

  // Units and placement.
  UorTransform model_tr;
  bool usable = false;
  if (file.tcb) {
    // Units of resolution per master unit: 10 sub units of 1000 UOR each give 10000, a scale of
    // 0.0001.
    const double uor = static_cast<double>(file.tcb->sub_per_master) * static_cast<double>(file.tcb->uor_per_sub);
    model_tr.origin = file.tcb->origin;
    if (uor > 0) {
      usable = true;
      model_tr.scale = 1.0 / uor;
    }
    if (auto u = unit_from_label(file.tcb->master_units)) {
      doc.units.unit = u->unit;
      doc.units.meters_per_unit = u->meters;
    }
  }
  if (!usable) {
    doc.warnings.push_back({"dgn.v7_units", "design header has no usable units; coordinates are in UOR",
                            std::nullopt, std::nullopt});
  }
  // Cell contents are scaled like the model but not shifted by the global origin.
  const UorTransform cell_tr{{0, 0, 0}, model_tr.scale};

  const std::vector<Node> roots = tree_v7(items, ends, options.limits.max_depth);
  model::Model m;
  m.name = "Default";
  m.id = 0;
  m.kind = model::ModelKind::Model;
  m.is_3d = file.is_3d;
  // Shared cell definitions at the root become blocks whose children are mapped one level down;
  // every other root becomes a model entity when the mapper yields one.
  for (const Node& root : roots) {
    const Item& item = items[root.index];
    if (const auto* sc = std::get_if<el::SharedCellDefinition>(&item.element.data)) {
      model::Block blk;
      // An unnamed definition is named by its record offset, such as DGN_SHARED_CELL_1024.
      blk.name = sc->cell.name ? *sc->cell.name : "DGN_SHARED_CELL_" + std::to_string(item.offset);
      // The base point is scaled without the origin shift.
      blk.base_point = {sc->cell.origin.x * model_tr.scale, sc->cell.origin.y * model_tr.scale,
                        sc->cell.origin.z * model_tr.scale};
      for (const Node& child : root.children) {
        if (auto ent = mapper.entity(items, child, cell_tr, 1)) blk.entities.push_back(std::move(*ent));
      }
      blk.props.set("dgn.type", Value::integer(34));
      doc.blocks.push_back(std::move(blk));
    } else if (auto ent = mapper.entity(items, root, model_tr, 0)) {
      m.entities.push_back(std::move(*ent));
    }
  }

  // Copying into a std::set lists each used level once, in ascending number order.
  for (std::uint32_t n : std::set<std::uint32_t>(mapper.used_levels)) {
    model::Layer layer;
    layer.name = mapper.level_name(n);
    layer.id = n;
    layer.color = model::Color::by_layer();
    layer.lineweight = model::Lineweight::by_layer();
    doc.layers.push_back(std::move(layer));
  }

  // Inverting the scale gives back the UOR per master unit.
  if (usable) m.props.set("dgn.uor_per_master", Value::real(1.0 / model_tr.scale));
  if (file.tcb) {
    m.props.set("dgn.master_unit", Value::text(file.tcb->master_units));
    m.props.set("dgn.sub_unit", Value::text(file.tcb->sub_units));
    m.props.set("dgn.sub_units_per_master", Value::integer(file.tcb->sub_per_master));
    const Point3& o = file.tcb->origin;
    m.props.set("dgn.global_origin", Value::list({Value::real(o.x), Value::real(o.y), Value::real(o.z)}));
  }
  m.props.set("dgn.element_count", int_value(items.size()));
  doc.props.set("dgn.record_count", int_value(file.records.size()));
  doc.props.set("dgn.deleted_count", int_value(deleted));
  doc.props.set("dgn.end_offset", int_value(file.end_offset));
  // Tag sets are only added when some exist and the mapper's cost charge succeeds.
  if (auto ts = mapper.tag_sets_value()) doc.props.set("dgn.tag_sets", std::move(*ts));

  doc.text_styles = mapper.text_styles();
  doc.linetypes = mapper.linetypes();
  // Mapper warnings follow the file's own warnings.
  for (auto& w : mapper.finish_warnings()) doc.warnings.push_back(std::move(w));

  doc.source.format = model::Format::DgnV7;
  doc.source.version = "V7";
  // The codepage name is stored in ASCII lowercase.
  doc.source.codepage = lower_ascii(velmox_core::encoding::name(enc));
  doc.models.push_back(std::move(m));
  return doc;
}

}  // namespace velmox_dgn::map::v7
