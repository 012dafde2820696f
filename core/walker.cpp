#include "core/walker.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/group_depth.h"
#include "core/saturating.h"

namespace velmox_core::ops {
namespace {

// A walk can expand every group level a document holds.
static_assert(kMaxDocumentGroupDepth <= nesting::kWalk);

using model::Block;
using model::Entity;

// 16 work units per control point, at most 100000 per curve or edge.
std::uint64_t spline_cost(std::size_t points) {
  constexpr std::uint64_t kCap = 100000;
  return points >= kCap / 16 + 1 ? kCap : std::min<std::uint64_t>(16 * points, kCap);
}

std::uint64_t edge_cost(const model::HatchEdge& edge) {
  return std::visit(
      [](const auto& e) -> std::uint64_t {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, model::SplineEdge>) {
          return spline_cost(e.control_points.size()) + 1;
        } else if constexpr (std::is_same_v<E, model::PolylineEdge>) {
          return sat::add(e.vertices.size(), 1);
        } else {
          return 4;
        }
      },
      edge.v);
}

}  // namespace

std::uint64_t entity_cost(const model::EntityKind& kind) {
  return kind.visit([](const auto& k) -> std::uint64_t {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, model::Polyline>) {
          return k.vertices.size();
        } else if constexpr (std::is_same_v<K, model::Spline>) {
          return spline_cost(std::max(k.control_points.size(), k.fit_points.size()));
        } else if constexpr (std::is_same_v<K, model::Text>) {
          return k.value.size();
        } else if constexpr (std::is_same_v<K, model::MText>) {
          return sat::add(k.value.size(), k.plain.size());
        } else if constexpr (std::is_same_v<K, model::Hatch>) {
          std::uint64_t sum = 0;
          for (const auto& loop : k.loops) {
            for (const auto& edge : loop.edges) sum = sat::add(sum, edge_cost(edge));
          }
          return sum;
        } else if constexpr (std::is_same_v<K, model::Dimension> || std::is_same_v<K, model::Face>) {
          return k.points.size();
        } else if constexpr (std::is_same_v<K, model::Polygon>) {
          std::uint64_t sum = k.exterior.size();
          for (const auto& ring : k.interiors) sum = sat::add(sum, ring.size());
          return sum;
        } else if constexpr (std::is_same_v<K, model::Leader>) {
          return k.vertices.size();
        } else if constexpr (std::is_same_v<K, model::Mesh>) {
          std::uint64_t sum = k.vertices.size();
          for (const auto& face : k.faces) sum = sat::add(sum, sat::add(face.size(), 1));
          return sum;
        } else {
          return 0;
        }
      });
}

std::string_view effective_layer(const Entity& entity, const WalkContext& ctx) {
  if (entity.layer && *entity.layer != "0") return *entity.layer;
  if (ctx.layer) return *ctx.layer;
  return "0";
}

// One list being visited. An insert being expanded keeps its frame for all
// its cells: each cell swaps in the block's entities with the cell's transform.
struct Walker::Frame {
  std::span<const Entity> list;
  std::size_t next = 0;
  WalkContext ctx;  // the context of the entities of `list`
  const model::Insert* insert = nullptr;
  const Block* block = nullptr;
  geom_ops::Transform parent;  // the insert's own context transform
  std::uint32_t rows = 1, columns = 1, row = 0, column = 0;  // the next cell
  bool pops_path = false;  // leaving the frame ends the expansion of `block`

  static Frame of(std::span<const Entity> list, WalkContext ctx) {
    Frame f;
    f.list = list;
    f.ctx = std::move(ctx);
    return f;
  }
};

Walker::Walker(const model::Document& doc, const WalkOptions& options, WalkVisitor visitor)
    : options_(options),
      depth_limit_(std::min(options.max_depth, nesting::kWalk)),
      visitor_(visitor),
      remaining_(options.budget) {
  blocks_.reserve(doc.blocks.size());
  for (const Block& b : doc.blocks) blocks_.emplace(b.name, &b);  // the first of a name wins
  layers_.reserve(doc.layers.size());
  auto colors = std::make_shared<LayerColorMap>();
  colors->reserve(doc.layers.size());
  for (const model::Layer& l : doc.layers) {
    layers_.emplace(l.name, &l);
    colors->emplace(l.name, l.color);
  }
  for (const auto& [name, l] : layers_) any_layer_hidden_ = any_layer_hidden_ || !l->visible || l->frozen;
  layer_colors_ = std::move(colors);
}

WalkContext Walker::root_context() const {
  WalkContext ctx;
  ctx.layer_colors = layer_colors_;
  return ctx;
}

Rgb Walker::color_of(const Entity& entity, const WalkContext& ctx) const {
  return resolve_color(entity.color, ctx.block_color, effective_layer(entity, ctx),
                       [&](std::string_view name) -> const model::Color* {
                         auto it = layer_colors_->find(name);
                         return it == layer_colors_->end() ? nullptr : &it->second;
                       });
}

bool Walker::on_path(const Block* block) const {
  return std::find(path_.begin(), path_.end(), block) != path_.end();
}

void Walker::visit_list(std::span<const Entity> entities, const WalkContext& ctx) {
  if (entities.empty() || truncated_) return;
  std::vector<Frame> stack;
  stack.reserve(std::min<std::size_t>(depth_limit_, 64) + 1);
  stack.push_back(Frame::of(entities, ctx));
  while (!stack.empty() && !truncated_) {
    Frame& f = stack.back();
    if (f.next < f.list.size()) {
      // Entities are several cache lines each, and visitors read fields all
      // over them: fetching a few entities ahead measured 5-10% faster
      // drawing and DXF writing of large models.
      if (f.next + 4 < f.list.size()) {
        const char* ahead = reinterpret_cast<const char*>(&f.list[f.next + 4]);
        for (std::size_t off = 0; off < sizeof(Entity); off += 64) __builtin_prefetch(ahead + off);
      }
      const Entity& e = f.list[f.next++];
      step(e, f.ctx, stack);  // may push a frame: `f` is not used after this
      continue;
    }
    if (f.insert && next_cell(f)) continue;
    if (f.pops_path) path_.pop_back();
    stack.pop_back();
  }
  // Truncation is final: unwind what was being expanded.
  for (const Frame& f : stack) {
    if (f.pops_path) path_.pop_back();
  }
}

// Moves an insert's frame to its next cell, row by row, columns fastest;
// each cell costs one unit. False when there is no further cell to visit.
bool Walker::next_cell(Frame& f) {
  if (f.row >= f.rows || truncated_) return false;
  if (remaining_ == 0) {
    truncated_ = true;
    return false;
  }
  --remaining_;
  ++work_;
  const model::Insert& ins = *f.insert;
  const Vec3 offset{f.column * ins.column_spacing, f.row * ins.row_spacing, 0.0};
  const auto cell =
      geom_ops::Transform::from_insert_offset(ins.position, ins.scale, ins.normal, f.block->base_point, offset,
                                              ins.rotation);
  f.ctx.transform = geom_ops::Transform::compose(f.parent, cell);
  f.list = f.block->entities;
  f.next = 0;
  if (++f.column == f.columns) {
    f.column = 0;
    ++f.row;
  }
  return true;
}

void Walker::step(const Entity& e, const WalkContext& ctx, std::vector<Frame>& stack) {
  const std::uint64_t cost = sat::add(entity_cost(e.kind), 1);
  if (remaining_ < cost) {
    remaining_ = 0;
    truncated_ = true;
    return;
  }
  remaining_ -= cost;
  work_ += cost;

  const std::string_view layer = effective_layer(e, ctx);
  if (!e.visible) return;
  if (any_layer_hidden_) {
    auto it = layers_.find(layer);
    if (it != layers_.end() && (!it->second->visible || it->second->frozen)) return;
  }

  // The block an insert or dimension would expand, or null to hand it over.
  auto expandable = [&](std::string_view name) -> const Block* {
    if (!options_.expand_blocks || ctx.depth >= depth_limit_) return nullptr;
    auto it = blocks_.find(name);
    if (it == blocks_.end() || on_path(it->second)) return nullptr;
    return it->second;
  };
  // The context of an expanded block's entities: the insert's or
  // dimension's own layer unless absent or "0", its colour, one level down.
  auto child_context = [&]() {
    WalkContext child;
    child.transform = ctx.transform;
    child.layer = (e.layer && *e.layer != "0") ? std::optional<std::string_view>(*e.layer) : ctx.layer;
    child.layer_colors = ctx.layer_colors;
    child.depth = ctx.depth + 1;
    child.block_color = color_of(e, ctx);
    return child;
  };

  if (const auto* ins = e.kind.get_if<model::Insert>()) {
    if (const Block* block = expandable(ins->block)) {
      Frame f = Frame::of({}, child_context());
      f.insert = ins;
      f.block = block;
      f.parent = ctx.transform;
      f.rows = std::max<std::uint32_t>(ins->rows, 1);
      f.columns = std::max<std::uint32_t>(ins->columns, 1);
      f.pops_path = true;
      path_.push_back(block);
      stack.push_back(std::move(f));
      return;
    }
  } else if (const auto* dim = e.kind.get_if<model::Dimension>()) {
    if (const Block* block = dim->block ? expandable(*dim->block) : nullptr) {
      Frame f = Frame::of(block->entities, child_context());
      f.pops_path = true;
      path_.push_back(block);
      stack.push_back(std::move(f));
      return;
    }
  } else if (const auto* group = e.kind.get_if<model::Group>()) {
    // A group is never handed over; its children keep the group's context,
    // not its own layer or colour.
    if (ctx.depth < depth_limit_ && !group->children.empty()) {
      WalkContext child = ctx;
      child.depth = ctx.depth + 1;
      stack.push_back(Frame::of(group->children, std::move(child)));
    }
    return;
  }
  if (!visitor_(e, ctx)) truncated_ = true;
}

}  // namespace velmox_core::ops

namespace velmox_core::model {

ops::WalkResult walk_while(const Document& doc, std::size_t model_index, const ops::WalkOptions& options,
                           ops::WalkVisitor visitor) {
  if (model_index >= doc.models.size()) return {};
  ops::Walker walker(doc, options, visitor);
  walker.visit_list(doc.models[model_index].entities, walker.root_context());
  return {walker.work(), walker.truncated()};
}

ops::WalkResult walk_with(const Document& doc, std::size_t model_index, const ops::WalkOptions& options,
                          FunctionRef<void(const Entity&, const ops::WalkContext&)> visitor) {
  auto go_on = [&](const Entity& e, const ops::WalkContext& ctx) {
    visitor(e, ctx);
    return true;
  };
  return walk_while(doc, model_index, options, go_on);
}

}  // namespace velmox_core::model
