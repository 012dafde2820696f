// The document walker: visits the entities of one model as they are drawn,
// expanding inserts (also as arrays), dimension blocks and groups, skipping
// hidden entities and layers, and handing each remaining entity to a visitor
// with its `WalkContext`. Every entity and every insert cell costs work units
// from a budget; a spent budget ends the walk as truncated.
//
// Nesting is followed with an explicit stack, never by recursion, and never
// deeper than `nesting::kWalk` whatever `max_depth` says; a block met again
// on its own expansion path is handed over unexpanded.
//
//   model::walk_while / walk_with   the two entry points
//   ops::Walker                     the state of one walk (visit_list, color_of)
//   ops::entity_cost                work units of one entity
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/color.h"
#include "core/function_ref.h"
#include "core/geom.h"
#include "core/nesting.h"
#include "core/model.h"

namespace velmox_core::ops {

/// Layer name to that layer's colour, built once per walk (first layer of a
/// name wins). Keys view the document's layer names.
using LayerColorMap = std::unordered_map<std::string_view, model::Color>;

struct WalkOptions {
  std::uint64_t budget = 0;     ///< work units the walk may spend
  std::uint32_t max_depth = 0;  ///< the deepest nesting that is expanded (capped at nesting::kWalk)
  bool expand_blocks = true;    ///< false: inserts and dimensions are handed over as they are
};

/// What the visitor receives with each entity. The views point into the
/// document, which must outlive the context.
struct WalkContext {
  geom_ops::Transform transform;                     ///< entity coordinates to world
  std::optional<std::string_view> layer;             ///< inherited from enclosing inserts; absent at top level
  std::shared_ptr<const LayerColorMap> layer_colors; ///< present in every walk
  std::uint32_t depth = 0;                           ///< 0 at top level
  std::optional<Rgb> block_color;                    ///< what by-block entities take; absent at top level
};

struct WalkResult {
  std::uint64_t work = 0;   ///< work units spent
  bool truncated = false;   ///< the budget ran out or the visitor asked to stop
};

/// Answers whether the walk goes on.
using WalkVisitor = FunctionRef<bool(const model::Entity&, const WalkContext&)>;

/// Work units of one entity before the walker's + 1 (saturating).
std::uint64_t entity_cost(const model::EntityKind& kind);

/// The entity's layer unless absent or exactly "0", else the context's
/// layer, else "0".
std::string_view effective_layer(const model::Entity& entity, const WalkContext& ctx);

/// The state of one walk over `doc`, which it only reads and must outlive it.
class Walker {
 public:
  Walker(const model::Document& doc, const WalkOptions& options, WalkVisitor visitor);

  /// The context of a model's top level: identity, no layer, depth 0.
  WalkContext root_context() const;

  /// Visits `entities` under `ctx`, expanding as it goes; nothing happens
  /// once the walk is truncated.
  void visit_list(std::span<const model::Entity> entities, const WalkContext& ctx);

  /// The colour an expanded insert or dimension hands to its block's
  /// by-block entities (black when nothing better resolves).
  Rgb color_of(const model::Entity& entity, const WalkContext& ctx) const;

  std::uint64_t work() const { return work_; }
  bool truncated() const { return truncated_; }

 private:
  struct Frame;
  void step(const model::Entity& e, const WalkContext& ctx, std::vector<Frame>& stack);
  bool next_cell(Frame& f);
  bool on_path(const model::Block* block) const;

  WalkOptions options_;
  std::uint32_t depth_limit_;
  std::unordered_map<std::string_view, const model::Block*> blocks_;
  std::unordered_map<std::string_view, const model::Layer*> layers_;
  bool any_layer_hidden_ = false;  // some name's layer is off or frozen: entities need the lookup
  std::shared_ptr<const LayerColorMap> layer_colors_;
  std::vector<const model::Block*> path_;  // blocks being expanded, outermost first
  WalkVisitor visitor_;
  std::uint64_t remaining_;
  std::uint64_t work_ = 0;
  bool truncated_ = false;
};

}  // namespace velmox_core::ops

namespace velmox_core::model {

/// Walks model `model_index` of `doc`; the visitor answers whether to go on.
/// An index out of range visits nothing and returns {0, false}.
///   auto r = walk_while(doc, 0, {20000000, 32, true},
///                       [&](const Entity& e, const ops::WalkContext& c) { draw(e, c); return true; });
ops::WalkResult walk_while(const Document& doc, std::size_t model_index, const ops::WalkOptions& options,
                           ops::WalkVisitor visitor);

/// As walk_while with a visitor that never stops the walk.
ops::WalkResult walk_with(const Document& doc, std::size_t model_index, const ops::WalkOptions& options,
                          FunctionRef<void(const Entity&, const ops::WalkContext&)> visitor);

}  // namespace velmox_core::model
