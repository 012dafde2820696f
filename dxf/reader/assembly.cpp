// Document assembly: entities of model space, the paper spaces and the
// ENTITIES section are placed in models once the whole file is known.
#include <algorithm>
#include <unordered_map>

#include "dxf/reader/state.h"
#include "core/ascii.h"
#include "core/hex.h"

namespace velmox_dxf::reader {
namespace {

bool nonzero(double z) { return !(z == 0.0); }  // -0.0 is zero, NaN is not


bool is_model_name(std::string_view name) { return velmox_core::ascii::equals_nocase(name, "model"); }

struct PaperGroup {
  std::string key;   // lower case
  std::string name;  // for display
  std::vector<model::Entity> entities;
  std::size_t count = 0;
  bool taken = false;
};

class PaperGroups {
 public:
  /// The position of the group of `key`, appended (with its display name) when new.
  std::size_t index(const std::string& key, const std::string& name) {
    auto [it, inserted] = index_.try_emplace(key, groups_.size());
    if (inserted) groups_.push_back({key, name, {}, 0, false});
    return it->second;
  }
  PaperGroup* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &groups_[it->second];
  }
  std::vector<PaperGroup>& all() { return groups_; }

 private:
  std::vector<PaperGroup> groups_;
  std::unordered_map<std::string, std::size_t> index_;
};

void set_image_path(model::Entity& e, const std::unordered_map<std::uint64_t, std::string>& image_defs) {
  auto* image = e.kind.get_if<model::Image>();
  if (image == nullptr) return;
  const model::Value* ref = e.props.find("dxf.imagedef");
  if (ref == nullptr || ref->index() != model::Value::kText) return;
  image->path.reset();
  if (const auto h = records::parse_handle(ref->as_text())) {
    if (auto it = image_defs.find(*h); it != image_defs.end()) image->path = it->second;
  }
}

}  // namespace

bool is_3d(const model::Entity& e) {
  return e.kind.visit([](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, model::Point>) {
          return nonzero(k.position.z);
        } else if constexpr (std::is_same_v<K, model::Line>) {
          return nonzero(k.start.z) || nonzero(k.end.z);
        } else if constexpr (std::is_same_v<K, model::Polyline>) {
          const auto positions = k.vertices.positions();
          return std::any_of(positions.begin(), positions.end(), [](const model::Point3& p) { return nonzero(p.z); });
        } else if constexpr (std::is_same_v<K, model::Spline>) {
          auto z = [](const model::Point3& p) { return nonzero(p.z); };
          return std::any_of(k.control_points.begin(), k.control_points.end(), z) ||
                 std::any_of(k.fit_points.begin(), k.fit_points.end(), z);
        } else if constexpr (std::is_same_v<K, model::Face>) {
          return std::any_of(k.points.begin(), k.points.end(), [](const model::Point3& p) { return nonzero(p.z); });
        } else if constexpr (std::is_same_v<K, model::Mesh>) {
          return true;
        } else {
          return false;
        }
      });
}


model::Document State::finish() && {
  ctx.finish();

  // Where each entity of a run goes: 0 for model space, g + 1 for paper
  // group g. Counted first so that every model's list is allocated once.
  PaperGroups paper;
  std::vector<std::vector<std::uint32_t>> destinations(runs.size());
  std::size_t model_space_count = 0;
  std::size_t model_space_runs = 0;
  std::size_t adopter = runs.size();  // the one run that holds all of model space, if there is one
  std::optional<std::uint64_t> last_owner;  // an owner without the paper-space flag, and its group
  std::optional<std::size_t> last_group;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    PlacedRun& run = runs[r];
    std::vector<std::uint32_t>& dest = destinations[r];
    dest.reserve(run.entities.size());
    std::size_t in_model_space = 0;
    // `count` entities in a row go to `group`: entities mostly come in long
    // runs of one owner, placed at once.
    auto place = [&](std::optional<std::size_t> group, std::size_t count) {
      if (group) {
        paper.all()[*group].count += count;
        dest.insert(dest.end(), count, static_cast<std::uint32_t>(*group + 1));
      } else {
        in_model_space += count;
        dest.insert(dest.end(), count, 0);
      }
    };
    // The paper group of an owner; none for model space.
    auto group_of = [&](const Owner& owner) -> std::optional<std::size_t> {
      // Entities mostly share their owner: the last one's answer is kept.
      if (owner.has_handle && !owner.paper_space && last_owner && *last_owner == owner.handle) return last_group;
      std::optional<std::size_t> group;
      const std::string* owner_name = nullptr;
      if (owner.has_handle) {
        if (auto it = block_records.find(owner.handle); it != block_records.end()) owner_name = &it->second;
      }
      if (owner_name != nullptr && is_model_space(*owner_name)) {
        // model space, whatever the flag says
      } else if (owner_name != nullptr && is_paper_space(*owner_name)) {
        group = paper.index(velmox_core::ascii::lower(*owner_name), *owner_name);
      } else if (owner.paper_space) {
        group = paper.index("*paper_space", "*Paper_Space");
      }
      if (owner.has_handle && !owner.paper_space) {
        last_owner = owner.handle;
        last_group = group;
      }
      return group;
    };
    const std::size_t n = run.entities.size();
    switch (run.place.kind) {
      case Place::Kind::ModelSpace:
        place(std::nullopt, n);
        break;
      case Place::Kind::PaperSpace:
        if (n > 0) place(paper.index(run.place.name, run.place.name), n);
        break;
      case Place::Kind::EntitiesSection: {
        // Every entity has its entry; those past the entries (only if the
        // lists disagree) have no owner.
        std::size_t placed = 0;
        for (const OwnerRun& entry : run.owners) {
          if (placed == n) break;
          const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(entry.count, n - placed));
          if (count == 0) continue;
          place(group_of(entry.owner), count);
          placed += count;
        }
        if (placed < n) place(group_of(Owner{}), n - placed);
        break;
      }
    }
    if (in_model_space > 0) {
      ++model_space_runs;
      adopter = r;
    }
    model_space_count += in_model_space;
  }
  if (model_space_runs != 1) adopter = runs.size();
  bool model_space_3d = false;
  for (std::size_t r = 0; r < runs.size() && !model_space_3d; ++r) {
    for (const std::uint32_t i : runs[r].three_d) {
      if (destinations[r][i] == 0) {
        model_space_3d = true;
        break;
      }
    }
  }

  // Paper entities move to their groups in file order; the adopting run
  // closes up over them, every other run's model-space entities are moved.
  std::vector<model::Entity> model_space;
  if (adopter == runs.size()) model_space.reserve(model_space_count);
  for (PaperGroup& g : paper.all()) g.entities.reserve(g.count);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<model::Entity>& entities = runs[r].entities;
    const std::vector<std::uint32_t>& dest = destinations[r];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entities.size(); ++i) {
      if (dest[i] != 0) {
        paper.all()[dest[i] - 1].entities.push_back(std::move(entities[i]));
      } else if (r != adopter) {
        model_space.push_back(std::move(entities[i]));
      } else {
        if (kept != i) entities[kept] = std::move(entities[i]);
        ++kept;
      }
    }
    if (r == adopter) {
      entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(kept), entities.end());
      model_space = std::move(entities);
    } else {
      std::vector<model::Entity>().swap(entities);  // freed as soon as it is done with
    }
    std::vector<OwnerRun>().swap(runs[r].owners);
  }
  runs.clear();

  model::Model ms;
  ms.name = "Model";
  for (const LayoutInfo& l : layouts) {
    if (is_model_name(l.name)) {
      ms.id = l.handle;
      break;
    }
  }
  ms.kind = model::ModelKind::Model;
  ms.is_3d = model_space_3d;
  ms.entities = std::move(model_space);
  models.push_back(std::move(ms));

  // Paper-space layouts in tab order; equal orders keep file order.
  std::vector<const LayoutInfo*> order;
  for (const LayoutInfo& l : layouts) {
    if (!is_model_name(l.name)) order.push_back(&l);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const LayoutInfo* a, const LayoutInfo* b) { return a->tab_order < b->tab_order; });
  for (const LayoutInfo* l : order) {
    model::Model m;
    m.name = l->name;
    m.id = l->handle;
    m.kind = model::ModelKind::Layout;
    m.props.set("dxf.layout.tab_order", model::Value::integer(l->tab_order));
    if (l->block_record) {
      m.props.set("dxf.layout.block_record",
                  model::Value::text(velmox_core::hex::number(*l->block_record, velmox_core::hex::Case::Upper)));
      if (auto it = block_records.find(*l->block_record); it != block_records.end()) {
        if (PaperGroup* g = paper.find(velmox_core::ascii::lower(it->second)); g != nullptr && !g->taken) {
          m.entities = std::move(g->entities);
          g->taken = true;
        }
      }
    }
    models.push_back(std::move(m));
  }

  // Paper spaces no layout claimed.
  bool first = order.empty();
  for (PaperGroup& g : paper.all()) {
    if (g.taken) continue;
    model::Model m;
    if (first) {
      m.name = legacy ? "Paper Space" : "Layout1";
      first = false;
    } else {
      const std::size_t stars = g.name.find_first_not_of('*');
      m.name = stars == std::string::npos ? std::string() : g.name.substr(stars);
    }
    m.kind = model::ModelKind::Layout;
    m.entities = std::move(g.entities);
    g.taken = true;
    models.push_back(std::move(m));
  }

  if (ctx.images > 0) {
    for (model::Model& m : models) {
      for (model::Entity& e : m.entities) set_image_path(e, image_defs);
    }
    for (model::Block& b : blocks) {
      for (model::Entity& e : b.entities) set_image_path(e, image_defs);
    }
  }

  model::Document doc;
  doc.source = std::move(source);
  doc.units = units;
  doc.layers = std::move(layers);
  doc.linetypes = std::move(linetypes);
  doc.text_styles = std::move(text_styles);
  doc.blocks = std::move(blocks);
  doc.models = std::move(models);
  doc.props = std::move(props);
  doc.warnings = std::move(ctx.warnings);
  return doc;
}

}  // namespace velmox_dxf::reader
