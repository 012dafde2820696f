// Block records: their document names, which of them are drawing spaces
// (models) and which are block definitions, and the order of the models.
#include <limits>

#include "core/ascii.h"
#include "core/hex.h"
#include "dwg/mapping/mapper.h"

namespace velmox_dwg::mapping {

using model::Value;

// Maps each block record handle to its position among the block control object's entries. The map
// is empty when the header names no control object, its handle is zero, or the object is missing
// or is not a control.
std::unordered_map<std::uint64_t, std::uint64_t> block_index(const native::DwgFile& file) {
  std::unordered_map<std::uint64_t, std::uint64_t> index;
  const auto it = file.header.handles.find("BLOCK_CONTROL_OBJECT");
  if (it == file.header.handles.end() || it->second == 0) return index;
  const auto obj = file.objects.find(it->second);
  if (obj == file.objects.end()) return index;
  const auto* control = data_as<kControl>(obj->second);
  if (control == nullptr) return index;
  for (std::size_t i = 0; i < control->entries.size(); ++i) index[control->entries[i]] = i;  // last position wins
  return index;
}

namespace {

// The name of the record's block-begin entity, when it has one.
const std::string* block_entity_name(const native::DwgFile& file, const native::BlockHeader& rec) {
  if (!rec.block_entity) return nullptr;
  const auto it = file.objects.find(*rec.block_entity);
  if (it == file.objects.end()) return nullptr;
  const auto* block = data_as<kBlock>(it->second);
  return block ? &block->name : nullptr;
}

}  // namespace

// The name prefers the block-begin entity's own name. An anonymous record whose own name starts
// with '*' takes its own name plus its control position when the begin entity's name has no
// leading '*'. With no usable begin name, an empty own name becomes "*BLOCK_" plus the handle in
// upper-case hex, and a short '*' name is numbered the same way.
void collect_block_name(Names& names, const native::DwgFile& file, const native::DwgObject& obj,
                        const std::unordered_map<std::uint64_t, std::uint64_t>& index) {
  const auto* rec = data_as<kBlockHeader>(obj);
  if (rec == nullptr) return;
  const std::string& own = rec->entry.name;
  const auto pos = index.find(obj.handle);
  // Numbering needs both the anonymous flag and a position in the control list; without either,
  // the names are used as they are.
  const bool numbered = rec->anonymous && pos != index.end();
  const auto numbered_name = [&] { return own + std::to_string(pos->second); };
  std::string name;
  const std::string* begin = block_entity_name(file, *rec);
  if (begin != nullptr && !begin->empty()) {
    if (!own.empty() && numbered && own.front() == '*' && begin->front() != '*') {
      name = numbered_name();
    } else {
      name = *begin;
    }
  } else if (own.empty()) {
    name = "*BLOCK_" + velmox_core::hex::number(obj.handle, velmox_core::hex::Case::Upper);
  } else if (own.size() <= 2 && numbered && own.front() == '*') {
    name = numbered_name();  // "*U" at position 7 becomes "*U7"
  } else {
    name = own;
  }
  names.blocks[obj.handle] = std::move(name);
}

// Header handles decide first and names, compared in lower case, second; the paper-space name
// counts only when the header gives no paper-space handle. Any name starting "*paper_space", such
// as "*Paper_Space3", is a layout even when it is not the main paper space.
RecordClass classify(std::uint64_t handle, const std::string& name, std::optional<std::uint64_t> model_space,
                     std::optional<std::uint64_t> paper_space) {
  const std::string lower = velmox_core::ascii::lower(name);
  RecordClass c;
  c.main_model = model_space == handle || lower == "*model_space";
  c.main_paper = !c.main_model && (paper_space == handle || (!paper_space && lower == "*paper_space"));
  c.layout = c.main_model || c.main_paper || (lower.size() >= 12 && lower.starts_with("*paper_space"));
  return c;
}

std::pair<std::int32_t, model::Model> build_model(const Mapper& m, std::uint64_t handle,
                                                  const native::BlockHeader& record, const RecordClass& cls,
                                                  std::vector<model::Entity> entities) {
  const std::string& doc_name = m.names.blocks.at(handle);
  const native::LayoutData* layout = nullptr;
  if (record.layout) {
    if (const native::DwgObject* obj = m.object(*record.layout)) layout = data_as<kLayout>(*obj);
  }
  model::Model model;
  // The layout object's name wins; without one, the main model is called "Model" and any other
  // space keeps its block name.
  model.name = layout ? layout->name : cls.main_model ? std::string("Model") : doc_name;
  model.id = handle;
  model.kind = cls.main_model ? model::ModelKind::Model : model::ModelKind::Layout;
  model.entities = std::move(entities);
  model.props.set(literal_key("dwg.block"), Value::text(doc_name));
  // The driver stable-sorts models by this key: the model space comes first at the lowest value,
  // then layouts by tab order, and records without a layout object come last at the highest value.
  std::int32_t key = std::numeric_limits<std::int32_t>::max();
  if (cls.main_model) {
    key = std::numeric_limits<std::int32_t>::min();
  } else if (layout) {
    key = static_cast<std::int32_t>(layout->tab_order);
  }
  return {key, std::move(model)};
}

model::Block build_block(const Mapper& m, std::uint64_t handle, const native::BlockHeader& record,
                         std::vector<model::Entity> entities) {
  model::Block block;
  block.name = m.names.blocks.at(handle);
  block.id = handle;
  block.base_point = p3(record.base_point);
  block.entities = std::move(entities);
  // Overlaid references count as external references too.
  block.is_xref = record.is_xref || record.is_overlaid;
  if (!record.xref_path.empty()) block.xref_path = record.xref_path;
  if (!record.description.empty()) block.description = record.description;
  if (record.anonymous) block.props.set(literal_key("dwg.anonymous"), Value::boolean(true));
  // The begin entity's name is kept only when it differs from the chosen block name, as it does
  // for a numbered anonymous block.
  if (const std::string* begin = block_entity_name(m.file, record); begin != nullptr && *begin != block.name) {
    block.props.set(literal_key("dwg.block_entity_name"), Value::text(*begin));
  }
  if (record.has_attdefs) block.props.set(literal_key("dwg.has_attdefs"), Value::boolean(true));
  if (record.entry.xdep) block.props.set(literal_key("dwg.xref_dependent"), Value::boolean(true));
  return block;
}

}  // namespace velmox_dwg::mapping
