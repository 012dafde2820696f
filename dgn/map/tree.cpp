// Element trees: a flat item list to forests of nodes, with an explicit
// stack of open complex elements; nodes are torn down without recursion.
#include "dgn/map/map.h"

namespace velmox_dgn::map {

namespace {

// Tears down `children` and every descendant level by level: each child
// list is taken out of its node before the list holding that node goes, so
// that no node destroyed has children. Only lists are moved, one per node
// that has children; the leaves go with their list.
void flatten_into(std::vector<Node>& children, std::vector<std::vector<Node>>& pending) {
  pending.push_back(std::move(children));
  children.clear();
  while (!pending.empty()) {
    std::vector<Node> level = std::move(pending.back());
    pending.pop_back();
    for (Node& c : level)
      if (!c.children.empty()) pending.push_back(std::move(c.children));
  }
}

}  // namespace

Node::~Node() {
  if (children.empty()) return;
  bool deep = false;
  for (const Node& c : children) deep = deep || !c.children.empty();
  if (!deep) return;
  std::vector<std::vector<Node>> pending;
  flatten_into(children, pending);
}

Node& Node::operator=(Node&& other) noexcept {
  if (this != &other) {
    std::vector<Node> old = std::move(children);
    children = std::move(other.children);
    index = other.index;
    std::vector<std::vector<Node>> pending;
    flatten_into(old, pending);
  }
  return *this;
}

namespace {

template <class Open>
struct Forest {
  std::vector<Node> roots;
  std::vector<Open> open;

  void attach(Node n) {
    if (open.empty()) {
      roots.push_back(std::move(n));
    } else {
      open.back().node.children.push_back(std::move(n));
    }
  }
  void close_top() {
    Node n = std::move(open.back().node);
    open.pop_back();
    attach(std::move(n));
  }
};

struct OpenV8 {
  Node node;
  std::optional<std::uint32_t> remaining;
};

}  // namespace

void TreeV7Builder::attach(Node n) {
  if (open_.empty()) {
    roots_.push_back(std::move(n));
  } else {
    open_.back().node.children.push_back(std::move(n));
  }
}

void TreeV7Builder::close_top() {
  Node n = std::move(open_.back().node);
  open_.pop_back();
  attach(std::move(n));
}

void TreeV7Builder::push(std::size_t index, std::uint64_t offset, bool component, std::optional<std::uint64_t> end) {
  while (!open_.empty() && open_.back().end <= offset) close_top();
  if (!component) finish();
  const bool has_end = end.has_value();
  const std::uint64_t e = has_end ? *end : 0;
  if (has_end && e > offset && open_.size() < max_depth_) {
    open_.push_back({Node(index), e});
  } else {
    cut_ = cut_ || (has_end && e > offset);
    attach(Node(index));
  }
}

void TreeV7Builder::finish() {
  while (!open_.empty()) close_top();
}

std::vector<Node> tree_v7(std::span<const Item> items, std::span<const std::optional<std::uint64_t>> ends,
                          std::uint32_t max_depth) {
  TreeV7Builder b(max_depth);
  for (std::size_t i = 0; i < items.size(); ++i) {
    b.push(i, items[i].offset, items[i].element.component, i < ends.size() ? ends[i] : std::nullopt);
  }
  b.finish();
  return b.take_roots();
}

namespace {

std::optional<std::uint32_t> component_count(const Element& e) {
  using namespace element;
  if (const auto* c = std::get_if<ComplexHeader>(&e.data)) return c->component_count;
  if (const auto* t = std::get_if<TextNode>(&e.data)) return t->component_count;
  if (const auto* c = std::get_if<CellHeader>(&e.data)) return c->cell.class_word;
  if (const auto* c = std::get_if<SharedCellDefinition>(&e.data)) return c->cell.class_word;
  if (const auto* b = std::get_if<BsplineCurve>(&e.data)) return b->header_word;
  if (const auto* t = std::get_if<Type96>(&e.data)) return t->value;
  return std::nullopt;
}

}  // namespace

namespace {

// The V8 tree walk over `items`, told to `f`: `f.open` is the stack of open
// complex elements (each with its `remaining` count), `f.open_node(i, n)`
// opens element i with n (or no) components to come, `f.attach(i)` puts
// element i under the innermost open one (or among the roots) and
// `f.close_top()` closes the innermost one and attaches it.
template <class F>
void walk_v8(std::span<const Item> items, std::uint32_t max_depth, F& f) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Element& e = items[i].element;
    while (!f.open.empty() && f.open.back().remaining && *f.open.back().remaining == 0) f.close_top();
    if (!f.open.empty()) {
      if (e.component) {
        auto& r = f.open.back().remaining;
        if (r && *r > 0) --*r;
      } else {
        while (!f.open.empty()) f.close_top();
      }
    }
    if (e.complex) {
      const auto count = component_count(e);
      const bool room = f.open.size() < max_depth;
      if (count) {
        if (*count != 0 && room) {
          f.open_node(i, count);
        } else {
          f.attach(i);
        }
      } else if (room) {
        f.open_node(i, std::nullopt);
      } else {
        f.attach(i);
      }
    } else {
      f.attach(i);
    }
  }
  while (!f.open.empty()) f.close_top();
}

// The first walk: how many children each element gets and how many roots
// there are, so that every child list is made at its size once.
struct ChildCounts {
  struct Open {
    std::size_t index;
    std::optional<std::uint32_t> remaining;
  };
  std::vector<Open> open;
  std::vector<std::uint32_t> children;  // per element
  std::size_t roots = 0;

  void attach(std::size_t) {
    if (open.empty()) {
      ++roots;
    } else {
      ++children[open.back().index];
    }
  }
  void open_node(std::size_t i, std::optional<std::uint32_t> remaining) { open.push_back({i, remaining}); }
  void close_top() {
    const std::size_t i = open.back().index;
    open.pop_back();
    attach(i);
  }
};

// The second walk, building the nodes in room of the counted sizes.
struct TreeV8Builder : Forest<OpenV8> {
  const std::vector<std::uint32_t>& counts;
  explicit TreeV8Builder(const std::vector<std::uint32_t>& c) : counts(c) {}
  void attach(std::size_t i) { Forest<OpenV8>::attach(Node(i)); }
  void open_node(std::size_t i, std::optional<std::uint32_t> remaining) {
    Node n(i);
    n.children.reserve(counts[i]);
    open.push_back({std::move(n), remaining});
  }
};

}  // namespace

namespace {

// The lists of the two walks, kept by the thread from one tree to the
// next (the trees of a model's runs come one after another) while small.
struct WalkRoom {
  static constexpr std::size_t kKeptCounts = std::size_t{1} << 16;
  std::vector<std::uint32_t> counts;
  std::vector<ChildCounts::Open> counted_open;
  std::vector<OpenV8> open;
};

thread_local WalkRoom t_dgn_walk_room;

}  // namespace

std::vector<Node> tree_v8(std::span<const Item> items, std::uint32_t max_depth) {
  max_depth = velmox_core::group_cut_depth(max_depth);
  // Counted first: a child list grown one push at a time is allocated again
  // at each doubling, which costs more than walking the items twice.
  WalkRoom& room = t_dgn_walk_room;
  ChildCounts counted;
  counted.children = std::move(room.counts);
  counted.open = std::move(room.counted_open);
  counted.children.assign(items.size(), 0);
  counted.open.clear();
  walk_v8(items, max_depth, counted);
  TreeV8Builder f(counted.children);
  f.open = std::move(room.open);
  f.open.clear();
  f.roots.reserve(counted.roots);
  walk_v8(items, max_depth, f);
  // Both walks end with nothing open.
  if (counted.children.capacity() <= WalkRoom::kKeptCounts) {
    room.counts = std::move(counted.children);
    room.counted_open = std::move(counted.open);
    room.open = std::move(f.open);
  }
  return std::move(f.roots);
}

}  // namespace velmox_dgn::map
