// The mapping driver: names, owner index, tables, then every block record
// with its entities gathered, ownership-checked, mapped and counted.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/hex.h"
#include "core/saturating.h"
#include "core/signatures.h"
#include "dwg/mapping.h"
#include "core/memory.h"
#include "dwg/mapping/mapper.h"
#include "dwg/read_file.h"

namespace velmox_dwg::mapping {

using velmox_core::Error;
using velmox_core::Result;
using model::Document;
using model::Warning;

namespace {

constexpr std::uint8_t kAC1018 = 3;  // from here on block records list their entities

// Objects that never sit directly in a block record's entity list.
bool is_child_or_marker(const native::ObjectSlot& obj) {
  const auto tag = obj.tag;
  if (tag == kBlock || tag == kEndBlk || tag == kSeqEnd) return true;
  return obj.type_code == 2 || (obj.type_code >= 10 && obj.type_code <= 14);
}

// The entities of each owner (or entity mode), in handle order. The lists
// are counted first and made at their full size, so that none is moved as it
// grows; consecutive entities mostly share their owner, so the last list
// used is kept at hand.
void build_owner_index(Mapper& m) {
  auto key_of = [](const native::ObjectSlot& obj) -> std::optional<OwnerKey> {
    if (!obj.has_entity || is_child_or_marker(obj)) return std::nullopt;
    if (obj.entity_mode != 0) return OwnerKey::mode(obj.entity_mode);
    if (obj.owner) return OwnerKey::owner(*obj.owner);
    return std::nullopt;
  };
  {
    std::unordered_map<OwnerKey, std::size_t, OwnerKeyHash> counts;
    std::optional<OwnerKey> last;
    std::size_t* count = nullptr;
    for (const auto& [h, obj] : m.slots()) {
      const auto key = key_of(obj);
      if (!key) continue;
      if (key != last) {
        count = &counts[*key];
        last = key;
      }
      ++*count;
    }
    for (const auto& [key, n] : counts) {
      auto& list = m.owner_index[key];
      list.reserve(n);
    }
  }
  std::optional<OwnerKey> last;
  std::vector<std::uint64_t>* list = nullptr;
  for (const auto& [h, obj] : m.slots()) {
    const auto key = key_of(obj);
    if (!key) continue;
    if (key != last) {
      list = &m.owner_index[*key];
      last = key;
    }
    list->push_back(h);
  }
}

std::optional<std::uint64_t> header_handle(const native::DwgFile& file, const char* name) {
  const auto it = file.header.handles.find(name);
  if (it == file.header.handles.end() || it->second == 0) return std::nullopt;
  return it->second;
}

// Before AC1018 the entity chain from the first to the last entity may
// reorder the candidates; a broken, cyclic or incomplete chain keeps them.
// Members and visited objects are marked by slot in the mapper's two bit
// lists, which are cleared again on the way out: the members by the
// candidates (the chain, when it replaced them, holds the same objects),
// the visited objects by walking the chain again, which takes the same
// steps and stops where the first walk stopped (at the object met twice,
// its mark cleared by then).
void chain_order(Mapper& m, const native::BlockHeader& rec, std::vector<std::uint64_t>& candidates) {
  if (!rec.first_entity || !rec.last_entity) return;
  const std::uint64_t n = candidates.size();
  const std::uint64_t budget = n * 4 + 64;  // n is a list length, far below overflow
  // The handle after `h`, whose slot is `obj`, on the chain.
  auto next_of = [](std::uint64_t h, const native::ObjectSlot& obj) {
    if (!obj.nolinks && obj.next_entity()) return *obj.next_entity();
    return h != std::numeric_limits<std::uint64_t>::max() ? h + 1 : h;
  };
  struct Marks {
    Mapper& m;
    const native::BlockHeader& rec;
    const std::vector<std::uint64_t>& candidates;
    std::uint64_t budget;
    decltype(next_of) next;
    ~Marks() {
      // Both lists were clear before the walk: for a list of more than a
      // few entities per 64 slots, clearing them whole, a word at a time,
      // is cheaper than walking the list and the chain again.
      if (candidates.size() >= m.chain_member.size() / 16) {
        std::fill(m.chain_member.begin(), m.chain_member.end(), false);
        std::fill(m.chain_visited.begin(), m.chain_visited.end(), false);
        return;
      }
      for (const std::uint64_t h : candidates) {
        if (const auto i = m.slot_index(h)) m.chain_member[*i] = false;
      }
      std::uint64_t h = *rec.first_entity;
      for (std::uint64_t step = 0; step < budget; ++step) {
        const std::size_t i = m.slot_pos(h);
        if (i == Mapper::kNoPos || !m.chain_visited[i]) return;
        m.chain_visited[i] = false;
        const native::ObjectSlot& obj = m.slot_at(i);
        if (h == *rec.last_entity || !obj.has_entity) return;
        h = next(h, obj);
      }
    }
  } marks{m, rec, candidates, budget, next_of};
  for (const std::uint64_t h : candidates) {
    if (const auto i = m.slot_index(h)) m.chain_member[*i] = true;
  }
  std::vector<std::uint64_t> chain;
  chain.reserve(candidates.size());
  std::uint64_t h = *rec.first_entity;
  for (std::uint64_t step = 0; step < budget; ++step) {
    const std::size_t i = m.slot_pos(h);
    if (i == Mapper::kNoPos || m.chain_visited[i]) return;
    m.chain_visited[i] = true;
    const native::ObjectSlot& obj = m.slot_at(i);
    if (m.chain_member[i]) chain.push_back(h);
    if (h == *rec.last_entity) {
      if (chain.size() == n) candidates = std::move(chain);
      return;
    }
    if (!obj.has_entity) return;
    h = next_of(h, obj);
  }
}

// The candidates of block `b`. A list of the owner index that no other
// block gathers (b's own list: each record is gathered once; the list of
// its space with `take_space`) is taken, not copied, when it is the only
// one: the longest list of a drawing, the model space's, is then held
// once, and no copy of it made.
// From AC1018 on the record lists its entities: that list is used in
// place (see `candidates_of`), not gathered.
std::vector<std::uint64_t> gather(Mapper& m, std::uint64_t b, const native::BlockHeader& rec,
                                  const RecordClass& cls, bool take_space) {
  std::vector<std::uint64_t> out;
  const auto owned = m.owner_index.find(OwnerKey::owner(b));
  const auto in_space = cls.main_model || cls.main_paper
                            ? m.owner_index.find(OwnerKey::mode(cls.main_model ? 2 : 1))
                            : m.owner_index.end();
  const bool has_owned = owned != m.owner_index.end() && !owned->second.empty();
  const bool has_space = in_space != m.owner_index.end() && !in_space->second.empty();
  if (has_owned && !has_space) {
    out = std::move(owned->second);
  } else if (has_space && !has_owned && take_space) {
    out = std::move(in_space->second);
  } else {
    // Made at its full size.
    const std::size_t n = (owned != m.owner_index.end() ? owned->second.size() : 0) +
                          (in_space != m.owner_index.end() ? in_space->second.size() : 0);
    out.reserve(n);
    if (owned != m.owner_index.end()) out.assign(owned->second.begin(), owned->second.end());
    if (in_space != m.owner_index.end()) out.insert(out.end(), in_space->second.begin(), in_space->second.end());
  }
  if (cls.main_model || cls.main_paper) {
    if (out.size() >= 2) {
      // Both lists were made in handle order: when one of them is empty,
      // as it mostly is, they are in order already.
      if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
    }
  }
  chain_order(m, rec, out);
  return out;
}

// The candidates of block `b`: from AC1018 on the record's own list, which
// a crafted file can make eight times its bytes (a reference may be one
// byte), so that it is read where it is and not copied; before, the list
// `gather` makes, held in `gathered`.
std::span<const std::uint64_t> candidates_of(Mapper& m, std::uint64_t b, const native::BlockHeader& rec,
                                             const RecordClass& cls, bool take_space,
                                             std::vector<std::uint64_t>& gathered) {
  if (m.file.version >= kAC1018) return rec.owned;
  gathered = gather(m, b, rec, cls, take_space);
  return gathered;
}

std::vector<model::Entity> place(Mapper& m, std::uint64_t b, const std::string& name, const RecordClass& cls,
                                 std::span<const std::uint64_t> candidates) {
  const auto accepts = [&](const native::ObjectSlot& obj) { return block_accepts(obj, b, cls); };
  std::vector<model::Entity> out;
  {
    // Room for every entity the block takes, so that the list is never
    // moved as it grows (the candidates are objects of the file, each charged).
    std::size_t n = 0;
    for (const std::uint64_t h : candidates) {
      const native::ObjectSlot* obj = m.slot(h);
      n += obj != nullptr && obj->is_entity && accepts(*obj) ? 1 : 0;
    }
    out.reserve(n);
    // Filled front to back and never moved, then handed to the caller.
    velmox_core::memory::prefer_huge_pages(out.data(), n * sizeof(model::Entity));
  }
  std::uint64_t duplicates = 0, mismatches = 0;
  for (const std::uint64_t h : candidates) {
    if (m.pending_error) break;
    const std::size_t i = m.slot_pos(h);
    if (i == Mapper::kNoPos) {
      if (m.missing_objects++ < reader::Warnings::kCapPerCode) {
        m.warnings.push_back({"dwg.missing_object",
                              "entity " + velmox_core::hex::number(h, velmox_core::hex::Case::Upper) +
                                  " is not in the object map",
                              std::nullopt, h});
      }
      continue;
    }
    const native::ObjectSlot& slot = m.slot_at(i);
    if (!slot.is_entity) continue;
    if (!accepts(slot)) {
      ++mismatches;
      continue;
    }
    if (m.placed[i]) {
      ++duplicates;
      continue;
    }
    m.placed[i] = true;
    const native::DwgObject* obj = m.load(h);
    if (obj == nullptr) {
      if (m.pending_error) break;
      continue;
    }
    // Charged before it is built: the entity, and twice the lists of its
    // object (a model vertex is up to twice a decoded one); then set right.
    const std::uint64_t estimate = sizeof(model::Entity) + 2 * obj->list_bytes;
    if (!m.charge(estimate)) break;
    // Built in its place in the list (there is room for it), not moved there.
    model::Entity& e = out.emplace_back();
    const bool mapped = m.map_entity_into(*obj, e);
    m.drop_loaded();
    if (!mapped) {
      out.pop_back();
      m.release(estimate);
      continue;
    }
    const std::uint64_t cost = velmox_core::entity_cost(e);
    if (cost <= estimate) {
      m.release(estimate - cost);
    } else if (!m.charge(cost - estimate)) {
      out.pop_back();
      break;
    }
    ++m.entity_count;
    m.vertex_count = velmox_core::sat::add(m.vertex_count, vertex_count_of(e));
    if (m.entity_count > m.limits.max_objects) {
      m.pending_error = Error::limit("more than " + std::to_string(m.limits.max_objects) + " entities");
    } else if (m.vertex_count > m.limits.max_total_vertices) {
      m.pending_error =
          Error::limit("more than " + std::to_string(m.limits.max_total_vertices) + " vertices in the document");
    }
  }
  if (duplicates != 0) {
    m.warnings.push_back({"dwg.duplicate_entity",
                          "block " + name + ": " + std::to_string(duplicates) + " repeated entity references ignored",
                          std::nullopt, b});
  }
  if (mismatches != 0) {
    m.warnings.push_back({"dwg.owner_mismatch",
                          "block " + name + ": " + std::to_string(mismatches) +
                              " listed entities are owned elsewhere; ignored",
                          std::nullopt, b});
  }
  return out;
}

}  // namespace

std::uint64_t vertex_count_of(const model::Entity& e) {
  std::uint64_t n = e.kind.visit([](const auto& k) -> std::uint64_t {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, model::Polyline> || std::is_same_v<K, model::Leader>) {
          return k.vertices.size();
        } else if constexpr (std::is_same_v<K, model::Spline>) {
          return k.knots.size() + k.control_points.size() + k.weights.size() + k.fit_points.size();
        } else if constexpr (std::is_same_v<K, model::Hatch>) {
          std::uint64_t c = 0;
          for (const auto& loop : k.loops) {
            c += 1;
            for (const auto& edge : loop.edges) {
              if (const auto* pl = std::get_if<model::PolylineEdge>(&edge.v)) {
                c += pl->vertices.size();
              } else if (const auto* s = std::get_if<model::SplineEdge>(&edge.v)) {
                c += s->knots.size() + s->control_points.size() + s->weights.size();
              } else {
                c += 1;
              }
            }
          }
          return c;
        } else if constexpr (std::is_same_v<K, model::Dimension> || std::is_same_v<K, model::Face>) {
          return k.points.size();
        } else if constexpr (std::is_same_v<K, model::Mesh>) {
          std::uint64_t c = k.vertices.size();
          for (const auto& f : k.faces) c += f.size();
          return c;
        } else {
          return 1;
        }
      });
  return velmox_core::sat::add(n, e.attributes.size());
}

namespace {

// What the rows of the symbol tables cost in the document.
std::uint64_t table_cost(const Document& doc) {
  std::uint64_t c = 0;
  for (const auto& l : doc.layers) c += sizeof(l) + velmox_core::property_cost(l.props);
  for (const auto& l : doc.linetypes) {
    c += sizeof(l) + l.pattern.size() * sizeof(double) + velmox_core::property_cost(l.props);
  }
  for (const auto& s : doc.text_styles) c += sizeof(s) + velmox_core::property_cost(s.props);
  return c;
}

}  // namespace

Result<Document> to_document(const native::DwgFile& file, const velmox_core::ReadOptions& options,
                             velmox_core::ModelBudget* budget) {
  Names names;
  {
    const auto index = block_index(file);
    for (const auto& [h, obj] : file.objects) {
      collect_table_names(names, obj);
      collect_block_name(names, file, obj, index);
    }
  }
  Mapper m{.file = file, .limits = options.limits, .keep_raw = options.keep_raw, .names = std::move(names)};
  m.budget = budget;
  m.read_warnings = file.open_warnings;
  m.index_slots();
  if (file.version <= 2) build_owner_index(m);

  Document doc;
  doc.source.format = model::Format::Dwg;
  const auto& versions = velmox_core::signature::kDwgVersions;
  doc.source.version = file.version < versions.size() ? std::string(versions[file.version]) : std::string();
  doc.source.codepage = file.codepage_name;
  doc.units = units_of(file.header);
  header_props(file, doc.props);
  map_layers(m, doc);
  map_linetypes(m, doc);
  map_text_styles(m, doc);
  if (!m.charge(table_cost(doc))) return std::unexpected(std::move(*m.pending_error));

  const auto model_space = header_handle(file, "BLOCK_RECORD_MODEL_SPACE");
  const auto paper_space = header_handle(file, "BLOCK_RECORD_PAPER_SPACE");
  std::vector<std::pair<std::int32_t, model::Model>> models;
  struct Record {
    std::uint64_t handle;
    const native::BlockHeader* rec;
    const std::string* name;
    RecordClass cls;
  };
  // The records (each listed once), and how many of them gather the
  // entities of the model space and of the paper space by their mode.
  std::vector<Record> records;
  std::uint32_t model_count = 0, paper_count = 0;
  for (const auto& [b, obj, rec] : m.table_records<kBlockHeader>("BLOCK_CONTROL_OBJECT", 49)) {
    const std::string& name = m.names.blocks.at(b);
    records.push_back({b, &rec, &name, classify(b, name, model_space, paper_space)});
    model_count += records.back().cls.main_model ? 1 : 0;
    paper_count += records.back().cls.main_paper ? 1 : 0;
  }
  for (const Record& r : records) {
    const std::uint64_t b = r.handle;
    const native::BlockHeader* rec = r.rec;
    const std::string& name = *r.name;
    const RecordClass& cls = r.cls;
    const bool take_space = (cls.main_model ? model_count : paper_count) == 1;
    std::vector<model::Entity> entities;
    {
      std::vector<std::uint64_t> gathered;
      entities = place(m, b, name, cls, candidates_of(m, b, *rec, cls, take_space, gathered));
    }
    if (cls.layout) {
      models.push_back(build_model(m, b, *rec, cls, std::move(entities)));
    } else {
      doc.blocks.push_back(build_block(m, b, *rec, std::move(entities)));
      m.charge(sizeof(model::Block) + velmox_core::property_cost(doc.blocks.back().props));
    }
    if (m.pending_error) break;
  }
  m.report_unloaded();
  if (m.pending_error) return std::unexpected(std::move(*m.pending_error));

  std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  doc.models.reserve(models.size());
  for (auto& entry : models) doc.models.push_back(std::move(entry.second));

  if (m.missing_objects > reader::Warnings::kCapPerCode) {
    const std::uint64_t more = m.missing_objects - reader::Warnings::kCapPerCode;
    m.warnings.push_back({"dwg.missing_object", std::to_string(more) + " more dwg.missing_object warnings suppressed",
                          std::nullopt, std::nullopt});
  }
  if (doc.models.empty()) m.warnings.push_back({"dwg.no_model_space", "no model space block found", {}, {}});
  for (const auto& [type_name, count] : m.unsupported) {
    m.warnings.push_back({"dwg.unsupported_entity",
                          std::to_string(count) + " " + type_name + " entities mapped to Unknown", {}, {}});
  }
  doc.warnings = m.read_warnings ? std::move(*m.read_warnings).finish() : file.warnings;
  doc.warnings.insert(doc.warnings.end(), std::make_move_iterator(m.warnings.begin()),
                      std::make_move_iterator(m.warnings.end()));
  return doc;
}

}  // namespace velmox_dwg::mapping
