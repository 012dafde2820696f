// V8 document assembly.
#include "dgn/v8/assemble.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/ascii.h"
#include "core/byte_cursor.h"
#include "core/memory.h"
#include "dgn/map/map.h"
#include "dgn/v8/decode.h"

namespace velmox_dgn::v8 {

namespace model = velmox_core::model;
namespace el = velmox_dgn::element;
using map::Item;
using map::UorTransform;
using model::Value;

namespace {

using el::kRasterReference;
constexpr std::uint16_t kSharedCellDefinition = 34;
// The named elements whose data the tables read: level 1 of type 5 is the
// colour table, levels 1 and 2 of type 95 a level and a font.
constexpr std::uint16_t kColorTableType = 5;
constexpr std::uint16_t kTagSetType = 39;
constexpr std::uint16_t kLevelType = 95;
using el::kTagValue;

// The most room of an item list kept from one list to the next.
constexpr std::size_t kSpareItemsKept = (std::size_t{1} << 20) / sizeof(Item);

// Gives the item lists of `items` to `keep_items` however the scope ends.
struct KeepItemsOnExit {
  ElementSource& source;
  ModelItems& items;
  KeepItemsOnExit(ElementSource& s, ModelItems& i) : source(s), items(i) {}
  KeepItemsOnExit(const KeepItemsOnExit&) = delete;
  KeepItemsOnExit& operator=(const KeepItemsOnExit&) = delete;
  ~KeepItemsOnExit() {
    source.keep_items(std::move(items.control));
    source.keep_items(std::move(items.graphic));
  }
};

// The decoded elements of `pages` appended to `out`, all charged to
// `budget` before any is decoded.
template <class Pages>
velmox_core::Status decode_pages(const Pages& pages, const velmox_core::encoding::Encoding& enc,
                                 const velmox_core::Limits& limits, velmox_core::ModelBudget& budget,
                                 std::vector<Item>& items, std::uint64_t& charged) {
  std::size_t n = 0;
  for (const auto& p : pages) n += p.records.size();
  VELMOX_TRY(budget.charge(n * map::kItemCharge));
  charged += n * map::kItemCharge;
  items.reserve(n);
  for (const auto& p : pages)
    for (const auto& r : p.records) {
      el::Element e = decode(r, enc, limits);
      const std::uint64_t heap = heap_bytes(e);
      VELMOX_TRY(budget.charge(heap));
      charged += heap;
      items.push_back({std::move(e), r.bytes, r.offset});
    }
  return {};
}

// The elements of a file read whole.
class FileSource final : public ElementSource {
 public:
  FileSource(const V8File& file, const velmox_core::encoding::Encoding& enc, const velmox_core::Limits& limits,
             velmox_core::ModelBudget& budget)
      : file_(file), enc_(enc), limits_(limits), budget_(budget) {}

  velmox_core::Result<ModelItems> named() override {
    ModelItems out;
    std::vector<Item> all;
    VELMOX_TRY(decode_pages(file_.named_pages, enc_, limits_, budget_, all, out.charged));
    // Everything stays charged as decoded until the named elements are mapped.
    for (auto& item : all) (void)take_named(std::move(item), limits_.max_depth, out.tables, out.graphic);
    return out;
  }
  velmox_core::Result<ModelItems> model(std::size_t k) override {
    const V8Model& m = file_.models[k];
    model_ = &m;
    ModelItems out;
    for (const auto& page : m.graphic_aux_pages)
      for (const auto& rec : page.records)
        out.xattributes.emplace_back(rec.group_key, static_cast<std::uint32_t>(rec.record_type));
    VELMOX_TRY(decode_pages(m.control_pages, enc_, limits_, budget_, out.control, out.charged));
    std::size_t at = 0;
    for (const auto& p : m.graphic_pages)
      for (const auto& r : p.records) {
        if ((r.element_word & 0xFFFFu) == kTagValue) {
          el::Element e = decode(r, enc_, limits_);
          if (std::holds_alternative<el::TagValueElement>(e.data)) {
            const std::uint64_t cost = sizeof(std::size_t) + map::kItemCharge + heap_bytes(e);
            VELMOX_TRY(budget_.charge(cost));
            out.charged += cost;
            out.tags.emplace_back(at, Item{std::move(e), r.bytes, r.offset});
          }
        }
        ++at;
      }
    out.graphic_hint = at;
    return out;
  }
  velmox_core::Status graphic(TakeRun take) override {
    std::vector<Item> items;
    std::uint64_t charged = 0;
    auto made = decode_pages(model_->graphic_pages, enc_, limits_, budget_, items, charged);
    auto taken = made ? take(items, true) : velmox_core::Result<std::size_t>(std::unexpected(std::move(made).error()));
    budget_.release(charged);
    return taken ? velmox_core::Status{} : velmox_core::Status{std::unexpected(std::move(taken).error())};
  }
  std::vector<model::Warning> warnings() override { return file_.warnings; }

 private:
  const V8File& file_;
  const velmox_core::encoding::Encoding& enc_;
  const velmox_core::Limits& limits_;
  velmox_core::ModelBudget& budget_;
  const V8Model* model_ = nullptr;
};

// The heap that the model cost of an entity leaves out: texts and byte
// values (property values, linetype, texts of its kind) and the spare room
// of value lists, over the entity and the children of its groups. V8 pages
// are compressed, so their texts may well outgrow the file. Layer names are
// shared and charged once, when the mapper makes them. One walker serves
// every entity of a read: its two stacks keep their room rather than being
// allocated again for each entity.
class UncostedHeap {
 public:
  std::uint64_t operator()(const model::Entity& root);

 private:
  std::vector<const Value*> values;
  std::vector<const model::Entity*> entities;
};

std::uint64_t UncostedHeap::operator()(const model::Entity& root) {
  std::uint64_t n = 0;
  values.clear();
  // A text or byte value is counted at once; a list waits on the stack.
  const auto value = [&](const Value& v) {
    if (const std::string* s = v.if_text_block()) {
      n += heap_bytes(*s);
    } else if (const auto* b = v.if_bytes()) {
      n += b->capacity();
    } else if (v.if_list() != nullptr) {
      values.push_back(&v);
    }
  };
  const auto props = [&](const model::PropertyMap& map) {
    // Keys are in the model cost (a long key's heap block with them).
    for (const auto& entry : map) value(entry.second);
  };
  entities.assign(1, &root);
  while (!entities.empty()) {
    const model::Entity& e = *entities.back();
    entities.pop_back();
    props(e.props);
    for (const auto& a : e.attributes) props(a.props);
    if (const auto* g = e.kind.get_if<model::Group>()) {
      if (g->name) n += heap_bytes(*g->name);
      for (const auto& c : g->children) entities.push_back(&c);
    } else if (const auto* t = e.kind.get_if<model::Text>()) {
      n += heap_bytes(t->value) + (t->style ? heap_bytes(*t->style) : 0);
    } else if (const auto* m = e.kind.get_if<model::MText>()) {
      n += heap_bytes(m->value) + heap_bytes(m->plain) + (m->style ? heap_bytes(*m->style) : 0);
    } else if (const auto* u = e.kind.get_if<model::Unknown>()) {
      n += heap_bytes(u->type_name);
    }
    while (!values.empty()) {
      const model::ValueList& l = *values.back()->if_list();
      values.pop_back();
      n += (l.capacity() - l.size()) * sizeof(Value);
      for (const auto& item : l) value(item);
    }
  }
  return n;
}

// The text of the first text linkage with `string_id`.
std::optional<std::string> text_linkage(const el::Element& e, std::uint32_t string_id) {
  for (const auto& l : e.linkages)
    if (const auto* t = std::get_if<linkage::TextData>(&l.data); t && t->string_id == string_id) return t->text;
  return std::nullopt;
}

// Metres per unit of a unit definition, when both doubles are usable.
std::optional<double> unit_meters(const UnitInfo& u) {
  if (!(u.denominator > 0) || !(u.numerator > 0)) return std::nullopt;
  const double r = u.numerator / u.denominator;
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

Value point_value(const Point3& p) { return Value::list({Value::real(p.x), Value::real(p.y), Value::real(p.z)}); }

model::Layer plain_layer(std::uint32_t id, std::string name) {
  model::Layer l;
  l.name = std::move(name);
  l.id = id;
  l.color = model::Color::by_layer();
  l.lineweight = model::Lineweight::by_layer();
  return l;
}

}  // namespace

std::uint64_t take_named(Item&& item, std::uint32_t max_depth, NamedTables& tables, std::vector<Item>& kept) {
  if (!tables.roots) tables.roots.emplace(max_depth);
  const bool root = tables.roots->push(item.element);
  return take_named(std::move(item), root, tables, kept);
}

std::uint64_t take_named(Item&& item, bool root, NamedTables& tables, std::vector<Item>& kept) {
  const el::Element& e = item.element;
  ++tables.count;
  // Only an entry of the tables is charged, as though its element were held.
  bool entry = true;
  if (const auto* s = std::get_if<el::TagSet>(&e.data)) {
    tables.any_tag_set = true;
    if (const auto id = e.id())
      tables.tag_sets.emplace_back(*id, s->set);
    else
      entry = false;
  } else if (const auto* t = std::get_if<el::ColorTable>(&e.data)) {
    tables.colors = t->colors;
  } else if (const auto* l = std::get_if<el::Level>(&e.data)) {
    tables.levels.push_back(l->level);
  } else if (const auto* f = std::get_if<el::Font>(&e.data); f && !f->name.empty()) {
    tables.fonts.push_back(*f);
  } else {
    entry = false;
  }
  const std::uint64_t charge = entry ? map::kItemCharge + heap_bytes(e) : 0;
  if (root) {
    tables.in_cell = std::holds_alternative<el::SharedCellDefinition>(e.data);
    // A component that starts a tree found every tree before it closed; in
    // `kept` the one before may be open still. A plain element (no complex
    // element, no component) closes it.
    if (tables.in_cell && e.component && !kept.empty()) kept.emplace_back();
  }
  if (tables.in_cell) kept.push_back(std::move(item));
  return charge;
}

bool NamedDecoder::decode(std::span<const std::uint8_t> bytes, const velmox_core::encoding::Encoding& enc,
                          const velmox_core::Limits& limits, el::Element& out, linkage::LongBytes long_bytes) {
  decode_head_into(bytes, out);
  const std::uint16_t type = out.type();
  // The tables read the data of their kinds, and a complex element's place
  // in the trees follows its data (the components it announces).
  const bool data_read = out.complex || type == kSharedCellDefinition || type == kTagSetType ||
                         (type == kColorTableType && out.level == 1) ||
                         (type == kLevelType && (out.level == 1 || out.level == 2));
  if (!data_read) {
    // A plain element takes its place by its flags alone, and is kept only
    // where it continues a shared cell definition's tree. No plain element
    // decodes to a shared cell definition: a root ends the tree before.
    const bool root = roots_.push(out);
    placed_.push_back(root);
    if (root) {
      in_cell_ = false;
      return false;
    }
    if (!in_cell_) return false;
    decode_into(bytes, enc, limits, out, long_bytes);
    return true;
  }
  // The header words written again are the same.
  decode_into(bytes, enc, limits, out, long_bytes);
  const bool root = roots_.push(out);
  placed_.push_back(root);
  if (root) in_cell_ = std::holds_alternative<el::SharedCellDefinition>(out.data);
  return true;
}

void ElementSource::keep_items(std::vector<Item>&& items) noexcept {
  std::vector<Item> kept = std::move(items);
  items.clear();
  if (kept.capacity() > kSpareItemsKept || kept.capacity() <= spare_items_.capacity()) return;
  kept.clear();
  spare_items_ = std::move(kept);
}

velmox_core::Result<model::Document> map_file(const V8File& file, const velmox_core::ReadOptions& options,
                                              const velmox_core::encoding::Encoding& enc,
                                              velmox_core::ModelBudget& budget) {
  FileSource source(file, enc, options.limits, budget);
  return map_source(file, source, options, enc, budget);
}

velmox_core::Result<model::Document> map_source(const V8File& file, ElementSource& source,
                                                const velmox_core::ReadOptions& options,
                                                const velmox_core::encoding::Encoding& enc,
                                                velmox_core::ModelBudget& budget) {
  const auto& limits = options.limits;
  map::Mapper mapper(options.keep_raw, limits.max_depth);
  mapper.budget = &budget;
  if (file.file_bytes != 0) mapper.fit_tables(file.file_bytes);
  UncostedHeap uncosted_heap;
  model::Document doc;

  // Named elements: tag sets, colour table, levels, fonts.
  auto named_items = source.named();
  if (!named_items) return std::unexpected(std::move(named_items).error());
  const KeepItemsOnExit named_kept{source, *named_items};
  const std::vector<Item>& named = named_items->graphic;
  NamedTables& tables = named_items->tables;
  for (auto& [id, set] : tables.tag_sets) mapper.tag_sets.insert_or_assign(id, std::move(set));
  if (tables.colors) std::copy(tables.colors->begin(), tables.colors->end(), mapper.color_table.begin());
  const std::vector<el::LevelData>& levels = tables.levels;
  for (auto& f : tables.fonts) mapper.font_names.insert_or_assign(f.number, std::move(f.name));

  // Layers of the defined levels.
  std::unordered_set<std::string> used_names;
  std::unordered_set<std::uint32_t> level_ids;
  for (const auto& lv : levels) {
    std::string name = level_names::assign(lv.name, lv.id, used_names);
    mapper.level_names.insert_or_assign(lv.id, name);
    level_ids.insert(lv.id);
    model::Layer layer = plain_layer(lv.id, std::move(name));
    layer.description = lv.description;
    layer.props.set("dgn.level_flags", Value::integer(lv.flags));
    if (lv.parent != 0xFFFFFFFFu) layer.props.set("dgn.parent_level", Value::integer(lv.parent));
    VELMOX_TRY(budget.charge(sizeof(model::Layer) + velmox_core::property_cost(layer.props)));
    doc.layers.push_back(std::move(layer));
  }

  // Units from the first model header.
  const ModelHeader* first_header = nullptr;
  for (const auto& m : file.models)
    if (m.header) {
      first_header = &*m.header;
      break;
    }
  double s0 = 1.0;
  if (first_header) {
    s0 = 1.0 / first_header->uor_per_master;
    if (const auto r = unit_meters(first_header->master)) {
      doc.units.unit = map::unit_match(*r);
      doc.units.meters_per_unit = *r;
    } else if (first_header->master.label) {
      if (const auto u = map::unit_from_label(*first_header->master.label)) {
        doc.units.unit = u->unit;
        doc.units.meters_per_unit = u->meters;
      }
    }
  }

  // Shared cell definitions become blocks.
  const UorTransform cell_placement{Point3{}, s0};
  {
    std::unordered_set<std::string> block_names;
    const auto roots = map::tree_v8(named, limits.max_depth);
    for (const auto& root : roots) {
      const Item& item = named[root.index];
      const auto* def = std::get_if<el::SharedCellDefinition>(&item.element.data);
      if (!def) continue;
      const std::uint64_t id = item.element.id().value_or(0);
      model::Block block;
      auto name = text_linkage(item.element, 1);
      block.name = name && !name->empty() ? *name : "DGN_SHARED_CELL_" + std::to_string(id);
      if (block_names.contains(block.name)) block.name += "#" + std::to_string(id);
      block_names.insert(block.name);
      for (const auto& child : root.children)
        if (auto entity = mapper.entity(named, child, cell_placement, 1)) {
          VELMOX_TRY(budget.charge(uncosted_heap(*entity)));
          block.entities.push_back(std::move(*entity));
        }
      if (mapper.refused) return std::unexpected(std::move(*mapper.refused));
      block.id = item.element.id();
      block.description = text_linkage(item.element, 2);
      const Point3& o = def->cell->origin;
      block.base_point = {o.x * s0, o.y * s0, o.z * s0};
      block.props.set("dgn.type", Value::integer(kSharedCellDefinition));
      model::ValueList matrix;
      for (double v : def->cell->matrix) matrix.push_back(Value::real(v));
      block.props.set("dgn.matrix", Value::list(std::move(matrix)));
      VELMOX_TRY(budget.charge(sizeof(model::Block) + velmox_core::property_cost(block.props)));
      doc.blocks.push_back(std::move(block));
    }
  }
  // The named elements are mapped: their memory serves the models.
  const std::size_t named_count = tables.count;
  budget.release(named_items->charged);
  source.keep_items(std::move(named_items->graphic));
  *named_items = {};

  // One model per model storage.
  map::Forest forest;  // the trees of the run being mapped, its room kept for the next
  for (std::size_t k = 0; k < file.models.size(); ++k) {
    const V8Model& m = file.models[k];
    auto items = source.model(k);
    if (!items) return std::unexpected(std::move(items).error());
    const KeepItemsOnExit items_kept{source, *items};
    UorTransform placement;
    if (m.header) {
      double f = 1.0;
      const auto r = unit_meters(m.header->master);
      if (r && doc.units.meters_per_unit) {
        const double q = *r / *doc.units.meters_per_unit;
        if (std::isfinite(q) && q > 0) f = q;
      }
      placement = {m.header->global_origin, (1.0 / m.header->uor_per_master) * f};
    }

    mapper.xattribute_kinds.clear();
    for (const auto& [group_key, record_type] : items->xattributes)
      mapper.xattribute_kinds[group_key].push_back(record_type);

    const std::vector<Item>& control = items->control;
    std::unordered_map<std::uint64_t, std::pair<std::optional<std::string>, std::optional<std::string>>> files;
    for (const auto& item : control)
      if (const auto* a = std::get_if<el::RasterAttachment>(&item.element.data); a && item.element.has_id)
        files.insert_or_assign(item.element.id_value, std::pair{a->file_name, a->file_path});
    mapper.raster_attachments.clear();
    for (const auto& item : control) {
      if (item.element.type() != kRasterReference) continue;
      std::optional<std::uint64_t> frame;
      for (const auto& l : item.element.linkages)
        if (const auto* d = std::get_if<linkage::Dependency>(&l.data); d && d->key == 10011 && !d->values.empty()) {
          frame = d->values.front();
          break;
        }
      if (!frame || item.raw.size() < 56) continue;
      const std::uint64_t key = *velmox_core::peek_le<std::uint64_t>(item.raw, 48);
      if (const auto it = files.find(key); it != files.end())
        mapper.raster_attachments.insert_or_assign(*frame, it->second);
    }

    // Tags attached to other elements become their attributes, and are
    // not mapped on their own.
    mapper.pending_attributes.clear();
    std::vector<std::size_t> attached;  // their positions, ascending
    for (const auto& [at, item] : items->tags) {
      const el::TagElement& tag = std::get<el::TagValueElement>(item.element.data).tag;
      const auto& target = tag.target_element;
      if (!target || (item.element.has_id && item.element.id_value == *target)) continue;
      mapper.pending_attributes[*target].emplace_back(at, mapper.attribute(tag, item, placement));
      attached.push_back(at);
    }

    // The graphic elements come in runs; every element tree that a run
    // completes is mapped and dropped, the last one waiting for the next
    // run, since it may go on there. The entity list is made room for as
    // the trees come and charged for it; an entity's model cost counts its
    // slot, which is then given back.
    model::Model out;
    // Room for as many entities as the model has elements, charged ahead:
    // a tree maps to one entity. Room made later is taken from it first.
    std::uint64_t ahead = 0;
    if (const std::uint64_t hint = std::uint64_t{items->graphic_hint} * sizeof(model::Entity);
        hint != 0 && hint <= budget.remaining() / 2) {
      VELMOX_TRY(budget.charge(hint));
      ahead = hint;
      out.entities.reserve(items->graphic_hint);
      velmox_core::memory::prefer_huge_pages(out.entities.data(), out.entities.capacity() * sizeof(model::Entity));
    }
    const auto make_room = [&](std::size_t more) -> velmox_core::Status {
      const std::uint64_t want = std::uint64_t{more} * sizeof(model::Entity);
      const std::uint64_t taken = std::min(ahead, want);
      ahead -= taken;
      VELMOX_TRY(budget.charge(want - taken));
      const std::size_t size = out.entities.size();
      if (out.entities.capacity() - size < more) {
        out.entities.reserve(std::max(size + more, size + size / 2));
        velmox_core::memory::prefer_huge_pages(out.entities.data(), out.entities.capacity() * sizeof(model::Entity));
      }
      return {};
    };
    const auto take = [&](std::optional<model::Entity> entity) -> velmox_core::Status {
      if (mapper.refused) return std::unexpected(std::move(*mapper.refused));
      if (entity) {
        VELMOX_TRY(budget.charge(uncosted_heap(*entity)));
        out.entities.push_back(std::move(*entity));
        budget.release(sizeof(model::Entity));
      }
      return {};
    };
    std::size_t count = 0;  // graphic elements seen
    std::size_t base = 0;   // the position of the run's first element
    std::int64_t tags_with_target = 0;
    bool any_3d = false;
    const auto run = [&](std::vector<Item>& graphic, bool last) -> velmox_core::Result<std::size_t> {
      bool starts_tree = last;
      for (std::size_t i = count - base; i < graphic.size(); ++i) {
        const auto& e = graphic[i].element;
        any_3d = any_3d || e.is_3d;
        starts_tree = starts_tree || !e.component;
        for (const auto& l : e.linkages)
          if (const auto* d = std::get_if<linkage::Dependency>(&l.data); d && d->key == 10000 && !d->values.empty()) {
            ++tags_with_target;
            break;
          }
      }
      count = base + graphic.size();
      // Only an element that is no component ends the trees before it.
      if (!starts_tree) return std::size_t{0};
      // The element trees, one node per element, are held while the run is mapped.
      const std::uint64_t tree_cost = std::uint64_t{graphic.size()} * map::kNodeCharge;
      VELMOX_TRY(budget.charge(tree_cost));
      map::tree_v8(graphic, limits.max_depth, forest);
      const map::Forest& roots = forest;
      const std::size_t trees = last || roots.empty() ? roots.size() : roots.size() - 1;
      const std::size_t done = trees == roots.size() ? graphic.size() : roots[trees].index;
      mapper.skip_items.clear();
      for (auto it = std::lower_bound(attached.begin(), attached.end(), base);
           it != attached.end() && *it < base + graphic.size(); ++it)
        mapper.skip_items.insert(*it - base);
      velmox_core::Status mapped = make_room(trees);
      for (std::size_t r = 0; mapped && r < trees; ++r)
        if (!mapper.skip_items.contains(roots[r].index)) mapped = take(mapper.entity(graphic, roots[r], placement, 0));
      budget.release(tree_cost);
      if (!mapped) return std::unexpected(std::move(mapped).error());
      base += done;
      return done;
    };
    auto graphic_read = source.graphic(run);
    if (!graphic_read && source.model_again()) {
      // Nothing of the model was mapped: it is read again, from a budget
      // as it was before it.
      budget.release(ahead);
      budget.release(items->charged);
      --k;  // the same model, once the loop steps on
      continue;
    }
    VELMOX_TRY(graphic_read);

    // Room made ahead and not taken is given back, and so is its memory
    // where it outweighs the entities.
    budget.release(ahead);
    ahead = 0;
    if (out.entities.capacity() - out.entities.size() > out.entities.size()) out.entities.shrink_to_fit();

    // Tags whose target never came: stand-alone entities after the others.
    std::vector<std::size_t> orphans;
    for (auto& [target, list] : mapper.pending_attributes)
      for (const auto& entry : list) orphans.push_back(entry.first);
    mapper.pending_attributes.clear();
    mapper.skip_items.clear();
    std::sort(orphans.begin(), orphans.end());
    if (!orphans.empty())
      mapper.warnings.push_back({"dgn.tag_target_missing",
                                 std::to_string(orphans.size()) + " tags reference elements that were not found",
                                 std::nullopt, std::nullopt});
    VELMOX_TRY(make_room(orphans.size()));
    auto tag = items->tags.begin();
    for (const std::size_t i : orphans) {
      while (tag->first != i) ++tag;
      VELMOX_TRY(take(mapper.entity(std::span(&tag->second, 1), map::Node(0), placement, 0)));
    }

    if (m.index_entry && !m.index_entry->name.empty())
      out.name = m.index_entry->name;
    else if (m.header && m.header->name)
      out.name = *m.header->name;
    else
      out.name = m.name;
    out.id = storage_number(m.name);
    out.kind = model::ModelKind::Model;
    out.is_3d = m.header ? m.header->is_3d
                         : any_3d;
    out.props.set("dgn.storage", Value::text(m.name));
    if (m.index_entry) {
      out.props.set("dgn.model_number", Value::integer(m.index_entry->number));
      out.props.set("dgn.model_index_flags", Value::integer(m.index_entry->flags));
      if (!m.index_entry->description.empty())
        out.props.set("dgn.description", Value::text(m.index_entry->description));
    }
    if (m.header) {
      const auto& h = *m.header;
      out.props.set("dgn.uor_per_master", Value::real(h.uor_per_master));
      out.props.set("dgn.global_origin", point_value(h.global_origin));
      out.props.set("dgn.model_type_word", Value::integer(h.type_word));
      if (h.master.label) out.props.set("dgn.master_unit", Value::text(*h.master.label));
      if (h.sub.label) out.props.set("dgn.sub_unit", Value::text(*h.sub.label));
      const double rescale = placement.scale * h.uor_per_master;
      if (std::abs(rescale - 1.0) > 1e-12) out.props.set("dgn.rescaled_to_document_units", Value::real(rescale));
    }
    out.props.set("dgn.element_count", Value::integer(static_cast<std::int64_t>(count)));
    out.props.set("dgn.tag_count", Value::integer(static_cast<std::int64_t>(items->tags.size())));
    out.props.set("dgn.tags_with_target", Value::integer(tags_with_target));
    out.props.set("dgn.control_element_count", Value::integer(static_cast<std::int64_t>(items->control.size())));
    doc.models.push_back(std::move(out));
    budget.release(items->charged);
  }

  // Layers of levels that elements used but the level table does not define.
  for (const std::uint32_t n : std::set<std::uint32_t>(mapper.used_levels)) {
    if (level_ids.contains(n)) continue;
    std::string name = mapper.level_name(n);
    if (used_names.contains(name)) continue;
    used_names.insert(name);
    doc.layers.push_back(plain_layer(n, std::move(name)));
  }

  doc.props.set("dgn.cfb_version", Value::integer(file.cfb_version));
  doc.props.set("dgn.stream_count", Value::integer(static_cast<std::int64_t>(file.stream_count)));
  doc.props.set("dgn.named_element_count", Value::integer(static_cast<std::int64_t>(named_count)));
  doc.props.set("dgn.tag_set_count", Value::integer(static_cast<std::int64_t>(mapper.tag_sets.size())));
  if (auto sets = mapper.tag_sets_value()) doc.props.set("dgn.tag_sets", std::move(*sets));
  if (file.codepage) doc.props.set("dgn.summary_codepage", Value::integer(*file.codepage));
  if (first_header) {
    const auto master = unit_meters(first_header->master);
    const auto sub = unit_meters(first_header->sub);
    if (master && sub) doc.props.set("dgn.sub_units_per_master", Value::real(*master / *sub));
  }

  doc.text_styles = mapper.text_styles();
  doc.linetypes = mapper.linetypes();
  doc.warnings = source.warnings();
  for (auto& w : mapper.finish_warnings()) doc.warnings.push_back(std::move(w));

  doc.source.format = model::Format::DgnV8;
  doc.source.version = "V8";
  doc.source.application = file.application;
  doc.source.codepage = velmox_core::ascii::lower(velmox_core::encoding::name(enc));
  return doc;
}

}  // namespace velmox_dgn::v8
