// Element trees: a flat item list to forests of nodes, with an explicit
// stack of open complex elements. The components of an open element wait
// at the end of one list until it closes, then are copied as one run into
// the tree's pool: a tree takes a few blocks, however many lists it holds.
#include "dgn/map/map.h"

#include <algorithm>
#include <memory>

namespace velmox_dgn::map {

NodePool::NodePool(NodePool&& o) noexcept : blocks_(std::move(o.blocks_)), used_(std::exchange(o.used_, 0)) {
  o.blocks_.clear();
}

NodePool& NodePool::operator=(NodePool&& o) noexcept {
  if (this != &o) {
    release();
    blocks_ = std::move(o.blocks_);
    o.blocks_.clear();
    used_ = std::exchange(o.used_, 0);
  }
  return *this;
}

NodePool::~NodePool() { release(); }

void NodePool::release() {
  // Nodes are trivially destroyed: only their room goes.
  for (const Block& b : blocks_) std::allocator<Node>().deallocate(b.nodes, b.size);
  blocks_.clear();
  used_ = 0;
}

void NodePool::reserve(std::size_t n) {
  if (!blocks_.empty() && blocks_.back().size - used_ >= n) return;
  constexpr std::size_t kFirstBlock = 64;
  const std::size_t last = blocks_.empty() ? 0 : blocks_.back().size;
  const std::size_t size = std::max({n, 2 * last, kFirstBlock});
  blocks_.push_back({std::allocator<Node>().allocate(size), size});
  used_ = 0;
}

std::span<const Node> NodePool::keep(std::span<const Node> nodes) {
  if (nodes.empty()) return {};
  reserve(nodes.size());
  Node* at = blocks_.back().nodes + used_;
  std::uninitialized_copy(nodes.begin(), nodes.end(), at);
  used_ += nodes.size();
  return {at, nodes.size()};
}

void NodePool::clear() {
  if (blocks_.size() > 1) {
    // The last block is the largest: the others go.
    const Block kept = blocks_.back();
    blocks_.pop_back();
    release();
    blocks_.push_back(kept);
  }
  used_ = 0;
}

static_assert(std::is_trivially_copyable_v<Node> && std::is_trivially_destructible_v<Node>,
              "nodes are copied into raw room and never destroyed one by one");

void TreeV7Builder::attach(Node n) {
  if (f_.open_.empty()) {
    f_.roots_.push_back(n);
  } else {
    f_.pending_.push_back(n);
  }
}

Node Forest::close_innermost() {
  const Open o = open_.back();
  open_.pop_back();
  const std::span<const Node> waiting(pending_.data() + o.first, pending_.size() - o.first);
  const Node n(pool_.keep(waiting), o.index);
  pending_.resize(o.first);
  return n;
}

void TreeV7Builder::close_top() { attach(f_.close_innermost()); }

void TreeV7Builder::push(std::size_t index, std::uint64_t offset, bool component, std::optional<std::uint64_t> end) {
  while (!f_.open_.empty() && f_.open_.back().end <= offset) close_top();
  if (!component) finish();
  const bool has_end = end.has_value();
  const std::uint64_t e = has_end ? *end : 0;
  if (has_end && e > offset && f_.open_.size() < max_depth_) {
    f_.open_.push_back({index, f_.pending_.size(), std::nullopt, e});
  } else {
    cut_ = cut_ || (has_end && e > offset);
    attach(Node(index));
  }
}

void TreeV7Builder::finish() {
  while (!f_.open_.empty()) close_top();
}

void TreeV7Builder::drop_roots() {
  f_.roots_.clear();
  // The lists of open elements' components stay until they close.
  if (f_.open_.empty()) f_.pool_.clear();
}

Forest tree_v7(std::span<const Item> items, std::span<const std::optional<std::uint64_t>> ends,
               std::uint32_t max_depth) {
  TreeV7Builder b(max_depth);
  for (std::size_t i = 0; i < items.size(); ++i) {
    b.push(i, items[i].offset, items[i].element.component, i < ends.size() ? ends[i] : std::nullopt);
  }
  b.finish();
  return b.take();
}

namespace {

std::optional<std::uint32_t> component_count(const Element& e) {
  using namespace element;
  if (const auto* c = std::get_if<ComplexHeader>(&e.data)) return c->component_count;
  if (const auto* t = std::get_if<TextNode>(&e.data)) return t->component_count;
  if (const auto* c = std::get_if<CellHeader>(&e.data)) return c->cell->class_word;
  if (const auto* c = std::get_if<SharedCellDefinition>(&e.data)) return c->cell->class_word;
  if (const auto* b = std::get_if<BsplineCurve>(&e.data)) return b->header_word;
  if (const auto* t = std::get_if<Type96>(&e.data)) return t->value;
  return std::nullopt;
}

}  // namespace

// The V8 tree walk over `items` into `f`: the stack of open complex
// elements, each with the count of components still to come (or none), the
// nodes waiting for their parent, and the roots.
void tree_v8(std::span<const Item> items, std::uint32_t max_depth, Forest& f) {
  max_depth = velmox_core::group_cut_depth(max_depth);
  f.roots_.clear();
  f.pool_.clear();
  f.pending_.clear();
  f.open_.clear();
  f.roots_.reserve(items.size());
  const auto attach = [&f](Node n) {
    if (f.open_.empty()) {
      f.roots_.push_back(n);
    } else {
      f.pending_.push_back(n);
    }
  };
  const auto close_top = [&] { attach(f.close_innermost()); };
  const auto open_node = [&](std::size_t i, std::optional<std::uint32_t> count) {
    f.open_.push_back({i, f.pending_.size(), count, 0});
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Element& e = items[i].element;
    while (!f.open_.empty() && f.open_.back().count && *f.open_.back().count == 0) close_top();
    if (!f.open_.empty()) {
      if (e.component) {
        auto& r = f.open_.back().count;
        if (r && *r > 0) --*r;
      } else {
        while (!f.open_.empty()) close_top();
      }
    }
    if (e.complex) {
      const auto count = component_count(e);
      const bool room = f.open_.size() < max_depth;
      if (count) {
        if (*count != 0 && room) {
          open_node(i, count);
        } else {
          attach(Node(i));
        }
      } else if (room) {
        open_node(i, std::nullopt);
      } else {
        attach(Node(i));
      }
    } else {
      attach(Node(i));
    }
  }
  while (!f.open_.empty()) close_top();
}

bool RootWatch::push(const Element& e) {
  // The steps of `tree_v8` for one element, on the counts alone.
  while (!open_.empty() && open_.back() && *open_.back() == 0) open_.pop_back();
  bool root = true;
  if (!open_.empty()) {
    if (e.component) {
      auto& r = open_.back();
      if (r && *r > 0) --*r;
      root = false;
    } else {
      open_.clear();
    }
  }
  if (e.complex && open_.size() < max_depth_) {
    const auto count = component_count(e);
    if (!count || *count != 0) open_.push_back(count);
  }
  return root;
}

Forest tree_v8(std::span<const Item> items, std::uint32_t max_depth) {
  Forest f;
  tree_v8(items, max_depth, f);
  return f;
}

}  // namespace velmox_dgn::map
