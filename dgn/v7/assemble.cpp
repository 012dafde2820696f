// V7 document assembly: decode every record, feed the mapper's tables from
// the control records, place the design in master units, build the element
// trees and map one model and the shared cell blocks.
#include "dgn/v7/assemble.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/memory.h"
#include "dgn/linkage.h"
#include "dgn/map/map.h"
#include "dgn/v7/records.h"

namespace velmox_dgn::v7 {

// The mapper every road shares.
using namespace velmox_dgn::map;

namespace {

using model::Value;
namespace el = element;

// Where the complex element headed by a record ends, from its stored word
// count: types with a 16-bit count at 36, or a 32-bit count (high word
// first) at 36.
std::optional<std::uint64_t> complex_end(std::span<const std::uint8_t> rec, std::uint64_t offset) {
  if (rec.size() < 2) return std::nullopt;
  const unsigned t = rec[1] & 0x7F;
  std::uint64_t words = 0, header = 0;
  switch (t) {
    case 2: case 7: case 12: case 14: case 18: case 19: case 34:
      if (rec.size() < 38) return std::nullopt;
      words = rec[36] | (rec[37] << 8);
      header = 38;
      break;
    case 24: case 27: {
      if (rec.size() < 40) return std::nullopt;
      const std::uint32_t v = velmox_dgn::v7::middle_u32(rec, 36);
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

// Records that become items: not deleted, with a display header, and not a
// colour table, a cell library header (8) or a tag set. Decided from the
// record's first bytes, so that only kept records are decoded.
bool kept(std::span<const std::uint8_t> rec) {
  if (rec.size() < 36 || (rec[1] & 0x80)) return false;
  switch (rec[1] & 0x7F) {
    case 0: case 1: case 5: case 8: case 9: case 10: case 32: case 44: case 57: case 66:
    case 48: case 49: case 50: case 51: case 60: case 61: case 62: case 63: return false;
    default: return true;
  }
}

// The record loop over one stretch of the file: decodes the kept records one
// at a time, places them in the element trees and maps each root as soon as
// it is complete, dropping its items once no complex element is open, so
// that only the current complex element is held. Each root entity goes to
// `put`, which returns false to stop; a stretch starts at the file's start
// or at a root, which ends every complex element before it.
class Stretch {
 public:
  Stretch(Mapper& mapper, velmox_core::ModelBudget& budget, const V7File& file,
          const velmox_core::ReadOptions& options, const velmox_core::encoding::Encoding& enc,
          const UorTransform& model_tr, std::vector<model::Block>& blocks)
      : mapper_(mapper), budget_(budget), file_(file), options_(options), enc_(enc), model_tr_(model_tr),
        cell_tr_{{0, 0, 0}, model_tr.scale}, blocks_(blocks), tree_(options.limits.max_depth) {}

  /// Maps the records in [from, to); false when `put` stopped it or the
  /// budget is spent (`mapper.refused` then holds the error).
  template <class Put>
  bool run(V7Records::iterator from, V7Records::iterator to, Put&& put);

  /// The kept records met.
  std::uint64_t element_count() const { return element_count_; }
  /// Whether a complex element was kept without its components for the
  /// depth limit.
  bool cut() const { return tree_.cut(); }

 private:
  // The decoded items waiting in the window, linkages included, are
  // charged until the window is dropped, each slot with the tree node of its
  // item, that node's room in its parent's list and the entity the item
  // becomes: a complex element whose components cannot all be mapped is
  // refused before one is decoded. One record decodes to a bounded multiple
  // of its at most 128 KiB before it is charged. The window is sized once
  // for the kept records a complex element spans, so that it does not grow
  // by doubling (at some 300 bytes an item).
  static constexpr std::size_t kSlot = map::kItemCharge + 2 * kNodeCharge + sizeof(model::Entity);

  template <class Put>
  bool map_roots(Put& put);
  void drop_window();
  bool room(std::size_t slots);

  Mapper& mapper_;
  velmox_core::ModelBudget& budget_;
  const V7File& file_;
  const velmox_core::ReadOptions& options_;
  const velmox_core::encoding::Encoding& enc_;
  const UorTransform& model_tr_;
  const UorTransform cell_tr_;
  std::vector<model::Block>& blocks_;
  std::vector<Item> window_;
  TreeV7Builder tree_;
  std::uint64_t element_count_ = 0;
  std::uint64_t window_cost_ = 0;
  std::size_t charged_slots_ = 0;
};

template <class Put>
bool Stretch::map_roots(Put& put) {
  for (const Node& root : tree_.roots()) {
    const Item& item = window_[root.index];
    if (const auto* sc = std::get_if<el::SharedCellDefinition>(&item.element.data)) {
      model::Block blk;
      blk.name = sc->cell->name ? *sc->cell->name : "DGN_SHARED_CELL_" + std::to_string(item.offset);
      blk.base_point = {sc->cell->origin.x * model_tr_.scale, sc->cell->origin.y * model_tr_.scale,
                        sc->cell->origin.z * model_tr_.scale};
      for (const Node& child : root.children) {
        if (auto ent = mapper_.entity(window_, child, cell_tr_, 1)) blk.entities.push_back(std::move(*ent));
      }
      blk.props.set("dgn.type", Value::integer(34));
      if (mapper_.charge(sizeof(model::Block) + velmox_core::property_cost(blk.props))) {
        blocks_.push_back(std::move(blk));
      }
    } else if (auto ent = mapper_.entity(window_, root, model_tr_, 0)) {
      if (!put(std::move(*ent))) return false;
    }
  }
  tree_.drop_roots();
  return true;
}

void Stretch::drop_window() {
  window_.clear();
  if (window_.capacity() > 4096) {
    window_ = {};
    window_cost_ += charged_slots_ * kSlot;
    charged_slots_ = 0;
  }
  budget_.release(window_cost_);
  window_cost_ = 0;
}

bool Stretch::room(std::size_t slots) {
  if (slots <= charged_slots_) return true;
  slots = std::max(slots, 2 * charged_slots_);
  if (!mapper_.charge((slots - charged_slots_) * kSlot)) return false;
  charged_slots_ = slots;
  if (window_.capacity() >= slots) return true;
  // The old room is held beside the new one while the items move.
  const std::uint64_t old = window_.capacity() * sizeof(Item);
  if (!mapper_.charge(old)) return false;
  window_.reserve(slots);
  budget_.release(old);
  return true;
}

template <class Put>
bool Stretch::run(V7Records::iterator from, V7Records::iterator to, Put&& put) {
  for (auto at = from; at != to; ++at) {
    const V7Record r = *at;
    if (!kept(r.bytes)) continue;
    ++element_count_;
    const bool component = (r.bytes[0] & 0x80) != 0;
    if (!component && !tree_.idle()) {
      // A root ends every open element: they are mapped and dropped before
      // it is decoded, so that consecutive complex elements never share
      // the window.
      tree_.finish();
      if (!map_roots(put) || mapper_.refused) return false;
      drop_window();
    }
    const auto end = complex_end(r.bytes, r.offset);
    std::size_t want = window_.size() + 1;
    if (end && !component) {
      // A root complex element: the kept components up to its end at most,
      // counted up to the next root, which ends it. The counts of two roots
      // never cover the same records.
      auto next = at;
      for (++next; next != to && next.offset() < *end; ++next) {
        const V7Record c = *next;
        if (!kept(c.bytes)) continue;
        if ((c.bytes[0] & 0x80) == 0) break;
        ++want;
      }
    }
    if (!room(want)) return false;
    // Decoded in its slot, which `room` made: the element is not moved.
    Item& item = window_.emplace_back();
    item.raw = r.bytes;
    item.offset = r.offset;
    velmox_dgn::v7::decode_into(r.bytes, file_.is_3d, enc_, options_.limits, item.element);
    const std::uint64_t cost = linkage::held_bytes(item.element.linkages);
    if (!mapper_.charge(cost)) return false;
    window_cost_ += cost;
    tree_.push(window_.size() - 1, r.offset, item.element.component, end);
    if (!map_roots(put) || mapper_.refused) return false;
    if (tree_.idle()) drop_window();
  }
  tree_.finish();
  if (!map_roots(put) || mapper_.refused) return false;
  drop_window();
  return true;
}

}  // namespace

velmox_core::Result<model::Document> map_file(const velmox_dgn::v7::V7File& file,
                                              const velmox_core::ReadOptions& options,
                                              const velmox_core::encoding::Encoding& enc,
                                              velmox_core::ModelBudget& budget) {
  Mapper mapper(options.keep_raw, options.limits.max_depth);
  mapper.budget = &budget;
  model::Document doc;
  doc.warnings = file.warnings;

  // Tag sets, colour tables, the deleted count and the roots first: they
  // apply to every element, wherever they stand in the file. At most one
  // entity per kept record that is no component, or is a component outside
  // every complex element before it; such a root, flagged as a component
  // or not, holds the records up to its end (GDAL flags the headers of the
  // complex chains it writes as components).
  std::uint64_t deleted = 0;
  std::uint64_t root_records = 0;
  std::uint64_t open_end = 0;
  for (const V7Record r : file.records()) {
    if (r.bytes[1] & 0x80) ++deleted;
    if (kept(r.bytes)) {
      if ((r.bytes[0] & 0x80) == 0 || r.offset >= open_end) {
        ++root_records;
        if (const auto end = complex_end(r.bytes, r.offset)) open_end = std::max(open_end, *end);
      }
      continue;
    }
    const unsigned type = r.bytes[1] & 0x7F;
    if (type != 5 && type != 66) continue;
    const Element e = velmox_dgn::v7::decode(r.bytes, file.is_3d, enc, options.limits);
    if (const auto* ts = std::get_if<el::TagSet>(&e.data); ts && ts->set.number) {
      // Kept until the read ends: charged, and a set replaced by a later
      // one of the same number given back.
      if (!mapper.charge(tag_set_cost(ts->set))) return std::unexpected(std::move(*mapper.refused));
      auto [it, added] = mapper.tag_sets.try_emplace(*ts->set.number);
      if (!added) budget.release(tag_set_cost(it->second));
      it->second = ts->set;
    } else if (const auto* ct = std::get_if<el::ColorTable>(&e.data); ct && !e.deleted) {
      std::copy(ct->colors.begin(), ct->colors.end(), mapper.color_table.begin());
    }
  }

  // Units and placement.
  UorTransform model_tr;
  bool usable = false;
  if (file.tcb) {
    const double uor = static_cast<double>(file.tcb->sub_per_master) * static_cast<double>(file.tcb->uor_per_sub);
    model_tr.origin = file.tcb->origin;
    // A 2D design has no z: its points stay in the plane z = 0 rather than
    // being shifted by the header's z origin.
    if (!file.is_3d) model_tr.origin.z = 0.0;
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

  model::Model m;
  m.name = "Default";
  m.id = 0;
  m.kind = model::ModelKind::Model;
  m.is_3d = file.is_3d;

  // The entity list is sized for the roots once, never beyond the entities
  // the budget allows. Its room is charged before it is made; an entity's
  // own charge counts its slot, which the room gives back as it is filled.
  const auto make_room = [&](std::uint64_t slots) {
    if (!mapper.charge(slots * sizeof(model::Entity))) return false;
    m.entities.reserve(m.entities.capacity() + static_cast<std::size_t>(slots));
    velmox_core::memory::prefer_huge_pages(m.entities.data(), m.entities.capacity() * sizeof(model::Entity));
    return true;
  };
  if (!make_room(std::min<std::uint64_t>(root_records, budget.limit() / sizeof(model::Entity)))) {
    return std::unexpected(std::move(*mapper.refused));
  }
  // The walk's own scratch is given back before the document's tables are
  // made, so they take its memory rather than the top of the heap above
  // the entities, where a small block left behind pins everything below it.
  std::uint64_t element_count = 0;
  {
    Stretch stretch(mapper, budget, file, options, enc, model_tr, doc.blocks);
    const V7Records records = file.records();
    stretch.run(records.begin(), records.end(), [&](model::Entity&& ent) {
      if (m.entities.size() == m.entities.capacity() && !make_room(std::max<std::size_t>(m.entities.size(), 64))) {
        return false;
      }
      m.entities.push_back(std::move(ent));
      budget.release(sizeof(model::Entity));
      return true;
    });
    if (mapper.refused) return std::unexpected(std::move(*mapper.refused));
    element_count = stretch.element_count();
    if (stretch.cut()) mapper.note_depth_limit();
  }

  for (std::uint32_t n : std::set<std::uint32_t>(mapper.used_levels)) {
    model::Layer layer;
    layer.name = mapper.level_name(n);
    layer.id = n;
    layer.color = model::Color::by_layer();
    layer.lineweight = model::Lineweight::by_layer();
    doc.layers.push_back(std::move(layer));
  }

  if (usable) m.props.set("dgn.uor_per_master", Value::real(1.0 / model_tr.scale));
  if (file.tcb) {
    m.props.set("dgn.master_unit", Value::text(file.tcb->master_units));
    m.props.set("dgn.sub_unit", Value::text(file.tcb->sub_units));
    m.props.set("dgn.sub_units_per_master", Value::integer(file.tcb->sub_per_master));
    const Point3& o = file.tcb->origin;
    m.props.set("dgn.global_origin", Value::list({Value::real(o.x), Value::real(o.y), Value::real(o.z)}));
  }
  m.props.set("dgn.element_count", int_value(element_count));
  doc.props.set("dgn.record_count", int_value(file.record_count));
  doc.props.set("dgn.deleted_count", int_value(deleted));
  doc.props.set("dgn.end_offset", int_value(file.end_offset));
  if (auto ts = mapper.tag_sets_value()) doc.props.set("dgn.tag_sets", std::move(*ts));
  if (mapper.refused) return std::unexpected(std::move(*mapper.refused));

  doc.text_styles = mapper.text_styles();
  doc.linetypes = mapper.linetypes();
  for (auto& w : mapper.finish_warnings()) doc.warnings.push_back(std::move(w));

  doc.source.format = model::Format::DgnV7;
  doc.source.version = "V7";
  doc.source.codepage = velmox_core::ascii::lower(velmox_core::encoding::name(enc));
  doc.models.push_back(std::move(m));
  return doc;
}

}  // namespace velmox_dgn::v7
