// Element trees: a flat item list to forests of nodes, with an explicit
// stack of open complex elements; nodes are torn down without recursion.
#include "dgn/map/map.h"

namespace velmox_dgn::map {

namespace {

// Moves every descendant of `children` into one flat list, so that no node
// destroyed afterwards has children.
void flatten_into(std::vector<Node>& children, std::vector<Node>& pending) {
  for (Node& c : children) pending.push_back(std::move(c));
  children.clear();
  while (!pending.empty()) {
    Node n = std::move(pending.back());
    pending.pop_back();
    for (Node& c : n.children) pending.push_back(std::move(c));
    n.children.clear();
  }
}

}  // namespace

Node::~Node() {
  if (children.empty()) return;
  bool deep = false;
  for (const Node& c : children) deep = deep || !c.children.empty();
  if (!deep) return;
  std::vector<Node> pending;
  flatten_into(children, pending);
}

Node& Node::operator=(Node&& other) noexcept {
  if (this != &other) {
    std::vector<Node> old = std::move(children);
    children = std::move(other.children);
    index = other.index;
    std::vector<Node> pending;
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
  void close_all() {
    while (!open.empty()) close_top();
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

std::vector<Node> tree_v8(std::span<const Item> items, std::uint32_t max_depth) {
  max_depth = velmox_core::group_cut_depth(max_depth);
  Forest<OpenV8> f;
  // Room for the roots made once: an element that is no component is one
  // (as most are), and a component mostly is not.
  std::size_t roots = 0;
  for (const Item& item : items) roots += item.element.component ? 0 : 1;
  f.roots.reserve(roots);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Element& e = items[i].element;
    while (!f.open.empty() && f.open.back().remaining && *f.open.back().remaining == 0) f.close_top();
    if (!f.open.empty()) {
      if (e.component) {
        auto& r = f.open.back().remaining;
        if (r && *r > 0) --*r;
      } else {
        f.close_all();
      }
    }
    if (e.complex) {
      const auto count = component_count(e);
      const bool room = f.open.size() < max_depth;
      if (count) {
        if (*count != 0 && room) {
          f.open.push_back({Node(i), *count});
        } else {
          f.attach(Node(i));
        }
      } else if (room) {
        f.open.push_back({Node(i), std::nullopt});
      } else {
        f.attach(Node(i));
      }
    } else {
      f.attach(Node(i));
    }
  }
  f.close_all();
  return std::move(f.roots);
}

}  // namespace velmox_dgn::map
