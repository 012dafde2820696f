// The element mapper: decoded DGN elements (dgn/element.h) become entities of
// the document model. V7 and V8 share it:
//
//   1. the driver decodes its records into `Item`s and fills the mapper's
//      lookup tables (level and font names, tag sets, colour table, ...);
//   2. `tree_v7` / `tree_v8` turn the flat item list into element trees;
//   3. `Mapper::entity` maps each root (complex elements, cells and text
//      nodes become groups, shared cell instances inserts, tags attributes);
//   4. the driver collects layers (`used_levels` + `level_name`),
//      `linetypes`, `text_styles`, `tag_sets_value` and `finish_warnings`.
//
// Odd content gives defaults and folded warnings. What the entities cost is
// charged to the read's model budget; once it is spent the mapper builds no
// more entities and holds the error for the driver.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/function_ref.h"
#include "core/group_depth.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/name_cache.h"
#include "core/property_maps.h"
#include "dgn/element.h"

namespace velmox_dgn::map {

namespace model = velmox_core::model;
using element::Element;

/// A count or unsigned word as an integer value, saturating at INT64_MAX.
inline model::Value int_value(std::uint64_t v) {
  return model::Value::integer(static_cast<std::int64_t>(v < INT64_MAX ? v : INT64_MAX));
}

/// One decoded element ready for mapping: the element, its raw record bytes
/// (borrowed from the file buffer, which outlives the mapping) and the
/// record's offset in the file.
struct Item {
  // Made with its members' defaults and nothing more: a list of items grows
  // by hundreds of thousands, each decoded into as it is added, and the
  // zeroing of the whole item that comes before the defaults otherwise
  // costs more than the decoding.
  Item() {}  // NOLINT(modernize-use-equals-default): "= default" brings that zeroing back
  Item(Element e, std::span<const std::uint8_t> r, std::uint64_t at) : element(std::move(e)), raw(r), offset(at) {}

  Element element;
  std::span<const std::uint8_t> raw;
  std::uint64_t offset = 0;
};

/// What the model budget charges per item held: its own room. What an
/// item's element holds on the heap is charged beside it.
inline constexpr std::size_t kItemCharge = sizeof(Item);
// Every element of a run is decoded into an item of its own, held until
// its tree is mapped: an item must not grow.
static_assert(sizeof(Item) <= 296, "an item is held for every element of a run");

/// A node of an element tree: the index of its item and its components,
/// which live in the room of the tree (`Forest`) that made it. Nothing is
/// torn down per node, however deep a tree is.
struct Node {
  std::span<const Node> children;
  std::size_t index = 0;

  Node() = default;
  explicit Node(std::size_t i) : index(i) {}
  Node(std::span<const Node> c, std::size_t i) : children(c), index(i) {}
};

/// What the model budget charges per tree node held.
inline constexpr std::size_t kNodeCharge = 32;

/// Room for the child lists of trees: each list is one run of nodes in a
/// block that never moves, so lists stay where they were put until
/// `clear`. Blocks grow by doubling; `clear` keeps the largest.
class NodePool {
 public:
  NodePool() = default;
  NodePool(NodePool&& o) noexcept;
  NodePool& operator=(NodePool&& o) noexcept;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool();

  /// Makes room for `n` more nodes in the block being filled.
  void reserve(std::size_t n);
  /// A copy of `nodes`, in one run.
  std::span<const Node> keep(std::span<const Node> nodes);
  /// Forgets every list kept.
  void clear();

 private:
  struct Block {
    Node* nodes = nullptr;
    std::size_t size = 0;
  };
  void release();
  std::vector<Block> blocks_;  // the last is the one filled
  std::size_t used_ = 0;       // of the last block
};

/// The element trees of an item list: the roots in order, their
/// descendants in the pool. Moving it keeps every list where it is.
class Forest {
 public:
  std::span<const Node> roots() const { return roots_; }
  std::size_t size() const { return roots_.size(); }
  bool empty() const { return roots_.empty(); }
  const Node& operator[](std::size_t i) const { return roots_[i]; }
  auto begin() const { return roots_.cbegin(); }
  auto end() const { return roots_.cend(); }

 private:
  friend class TreeV7Builder;
  friend void tree_v8(std::span<const Item> items, std::uint32_t max_depth, Forest& into);
  std::vector<Node> roots_;
  NodePool pool_;
  // Room of the build, kept for the next one: the nodes waiting for their
  // parent to close, and the open elements.
  std::vector<Node> pending_;
  struct Open {
    std::size_t index;
    std::size_t first;                   // its first child in `pending_`
    std::optional<std::uint32_t> count;  // V8: the components still to come
    std::uint64_t end;                   // V7: its end offset
  };
  std::vector<Open> open_;
  // Closes the innermost open element: its waiting children go to the pool
  // as one run, and the element's node is returned for its parent.
  Node close_innermost();
};

/// Design coordinates (UOR) to model coordinates: (p - origin) * scale.
struct UorTransform {
  Point3 origin;
  double scale = 1.0;

  Point3 point(const Point3& p) const {
    return {(p.x - origin.x) * scale, (p.y - origin.y) * scale, (p.z - origin.z) * scale};
  }
  double length(double v) const { return v * scale; }
};

/// The default DGN colour table (256 RGB entries).
const std::array<element::Rgb, 256>& default_color_table();

class Mapper {
 public:
  Mapper(bool keep_raw, std::uint32_t max_depth);

  /// Sizes the table that shares equal property maps for an input of
  /// `bytes` bytes: a small file is mapped without the fresh memory of a
  /// table for hundreds of thousands of elements. Before any entity.
  void fit_tables(std::uint64_t bytes);

  // ---- lookup tables, filled by the driver ----
  std::vector<model::Warning> warnings;  ///< direct warnings, never folded
  std::unordered_map<std::uint32_t, std::string> level_names;
  std::unordered_map<std::uint32_t, std::string> font_names;
  /// Tag set definitions by element id (V8) or set number (V7).
  std::unordered_map<std::uint64_t, element::TagSetData> tag_sets;
  /// Attributes waiting for the entity of their target element id:
  /// (item index of the tag element, attribute).
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, model::Attribute>>> pending_attributes;
  std::unordered_set<std::size_t> skip_items;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> xattribute_kinds;
  /// Raster attachments by the element id of their frame: (file name, path).
  std::unordered_map<std::uint64_t, std::pair<std::optional<std::string>, std::optional<std::string>>>
      raster_attachments;
  std::array<element::Rgb, 256> color_table;

  // ---- what the mapping met ----
  std::set<std::uint32_t> used_levels;
  /// The layer names `level_layer` made, by level.
  std::unordered_map<std::uint32_t, model::SharedName> level_layers;
  std::set<std::uint32_t> used_styles;
  std::set<std::uint32_t> used_fonts;
  /// Folded warnings: code -> (count, first message).
  std::map<std::string, std::pair<std::uint64_t, std::string>, std::less<>> notes;

  /// The group depth at which groups are kept without their components:
  /// the read's `max_depth`, capped by the document-wide group bound.
  std::uint32_t max_depth = 64;
  bool keep_raw = false;

  /// The read's model budget, charged for every entity as it is built.
  velmox_core::ModelBudget* budget = nullptr;
  /// The budget's error once a charge failed: `entity` then builds nothing
  /// more and returns nullopt, and the driver ends the read with it.
  std::optional<velmox_core::Error> refused;

  /// Charges `bytes` to the budget; false once it is spent (see `refused`).
  bool charge(std::uint64_t bytes);
  /// Gives back `bytes` charged before, for memory dropped or counted again.
  void release(std::uint64_t bytes) {
    if (budget != nullptr) budget->release(bytes);
  }

  /// "Level {}" unless named; records the level as used.
  std::string level_name(std::uint32_t level);
  /// The same as an entity's layer, made (and charged) once per level and
  /// shared by every entity on it; none once the budget is spent (see
  /// `refused`).
  model::SharedName level_layer(std::uint32_t level);
  /// "DGN_FONT_{}" unless named; does not record the font.
  std::string font_style_name(std::uint32_t font) const;

  /// The entity shell of an element: identity, layer, symbology, common
  /// properties, linkage properties, decode problem, raw record, attributes.
  model::Entity base(const Item& item, model::EntityKind kind);

  /// The entity of one tree node (with its components, as deep as the tree
  /// goes, without recursion); nullopt when the node's index is outside
  /// `items` or the model budget is spent. Roots are mapped at depth 0.
  std::optional<model::Entity> entity(std::span<const Item> items, const Node& node, const UorTransform& tr,
                                      std::uint32_t depth = 0);

  /// The attribute of a tag element.
  model::Attribute attribute(const element::TagElement& tag, const Item& item, const UorTransform& tr);

  /// All tag set definitions as one value (sets in ascending key order), or
  /// nullopt when there are none or the model budget cannot hold it (then
  /// `refused` is set). Charged to the budget before it is built.
  std::optional<model::Value> tag_sets_value();

  /// Counts one occurrence of a folded warning; the message is built only
  /// for the first occurrence of its code.
  void note(std::string_view code, velmox_core::FunctionRef<std::string()> message);

  /// Notes "dgn.depth_limit": complex elements kept without components.
  void note_depth_limit();

  /// The direct warnings, then one warning per noted code (in byte order of
  /// the codes, "... ({} occurrences)" when repeated); empties both.
  std::vector<model::Warning> finish_warnings();

  /// One linetype per used line style, ascending.
  std::vector<model::Linetype> linetypes() const;
  /// One text style per used font, ascending.
  std::vector<model::TextStyle> text_styles() const;

 private:
  // The shell's unsorted properties, kept between entities so that its
  // room is made once and not once an entity.
  std::vector<model::PropertyMap::Entry> shell_props_;
  // The shells' maps by content, so that equal ones share one block.
  velmox_core::PropertyMaps shared_props_;

  // What decides the map of a shell without kind properties, attributes,
  // extended attributes or problem: the header words it puts and, per
  // linkage (at most kShellLinks), its id, which of the mapped payloads it
  // holds and their values. Equal keys give equal maps.
  static constexpr std::size_t kShellLinks = 4;
  struct ShellKey {
    std::array<std::uint64_t, 4 + 2 * kShellLinks> words{};
    std::size_t size = 0;
    bool operator==(const ShellKey& o) const noexcept {
      return size == o.size && std::equal(words.begin(), words.begin() + size, o.words.begin());
    }
  };
  // The key of `e`'s shell; false when its map hangs on more than the key
  // holds (a text linkage that is mapped, or too many linkages).
  static bool shell_key(const Element& e, ShellKey& key);
  // The maps of the shells met lately, by key, so that an element whose
  // map was made before takes it again without building its entries. A key
  // has two slots, the one used last first, so that two keys of one hash
  // that take turns both stay. A set holds the positions (plus one; 0 is
  // empty) of its slots in `shell_slots_`, which grows by the slots that
  // are filled: a small file fills a few dozen, and a table of whole slots
  // would take fresh memory worth more than reading it.
  struct ShellSlot {
    ShellKey key;
    model::PropertyMap map;
    std::uint64_t cost = 0;  // property_cost(map)
  };
  static constexpr std::size_t kShellSets = 1024;
  std::unique_ptr<std::array<std::array<std::uint32_t, 2>, kShellSets>> shell_sets_;
  std::vector<ShellSlot> shell_slots_;
  // The slot of `key` (the key of `e`), its map made now unless met
  // lately; with `first_too` false, none where its hash is met the first
  // time (see `shell_seen_`).
  const ShellSlot* keyed_slot(const Element& e, const ShellKey& key, bool first_too);
  // The hashes of keys met without a slot made, one bit each.
  std::array<std::uint64_t, 64> shell_seen_{};
  // Puts the shell's header and linkage properties of `e` into `props`
  // (emptied first), the header's first and in key order; returns how many
  // the header put.
  static std::size_t shell_entries(const Element& e, std::vector<model::PropertyMap::Entry>& props);
  // The map of the shell's properties `shell` (each key once, ascending)
  // and the kind's own `extra` (any order, spent), the kind's winning
  // where a key is in both. `own_map`: see Built. `cost`, where given and
  // set to the cost of `shell`, is set to that of the map made.
  model::PropertyMap with_kind(std::span<const model::PropertyMap::Entry> shell,
                               std::vector<model::PropertyMap::Entry>& extra, bool own_map,
                               std::optional<std::uint64_t>* cost = nullptr);

  // Line styles below 64 as met by entities: the bit of one is set once it
  // is in `used_styles`, and its made-up name is made once a read and
  // shared by the entities that carry it.
  std::uint64_t low_styles_seen_ = 0;
  std::array<model::SharedName, 64> low_style_names_;
  // The made-up name of a line style; records the style as used.
  model::SharedName style_name_of(std::uint32_t style);

  // A kind built for one node, before its shell: the per-kind properties,
  // whether it is a group that takes its node's mapped components, and the
  // tag whose attribute it carries.
  struct Built {
    model::EntityKind kind;
    std::vector<model::PropertyMap::Entry> extra;
    bool expand = false;
    const element::TagElement* tag = nullptr;
    // The map is the element's own (a text's position and length): it is
    // made without looking for an equal one made before.
    bool own_map = false;
  };
  Built build(std::span<const Item> items, const Node& node, const UorTransform& tr);
  // The shell with the kind's own properties; `props_cost`, when given, is
  // set to the cost of the shell's map once it is known without counting.
  // `own_map`: see Built.
  model::Entity shell(const Item& item, model::EntityKind kind, std::vector<model::PropertyMap::Entry> extra,
                      std::optional<std::uint64_t>* props_cost = nullptr, bool own_map = false);
  // The shell's properties and the kind's own merged into `merged_`, both
  // runs in key order, the kind's after the shell's where a key repeats.
  std::vector<model::PropertyMap::Entry> merged_;
  model::Entity finish(const Item& item, Built built, std::vector<model::Entity> children, const UorTransform& tr);
  model::Spline bspline(std::span<const Item> items, const Node& node, const element::BsplineCurve& h,
                        const UorTransform& tr);
  void text(const element::Text& t, const UorTransform& tr, Built& b);
  // The style name of the font of the text mapped last.
  std::optional<std::uint32_t> last_font_;
  std::string last_font_style_;
  void cell_group(const Element& e, const element::Cell& cell, const UorTransform& tr, Built& b);
  void shared_cell_insert(const Element& e, const element::Cell& cell, const UorTransform& tr, Built& b);
  void raster(const Item& item, const element::RasterFrameData& frame, const UorTransform& tr, Built& b);
};

/// What a tag set's definitions hold, for the model budget.
std::uint64_t tag_set_cost(const element::TagSetData& set);

/// The V7 element tree built one item at a time: a complex element ends at
/// its stored end offset. Roots are handed out as soon as they are complete,
/// so a reader can map them and drop their items.
class TreeV7Builder {
 public:
  explicit TreeV7Builder(std::uint32_t max_depth) : max_depth_(velmox_core::group_cut_depth(max_depth)) {}
  /// Places item `index` (at file offset `offset`) in the tree.
  void push(std::size_t index, std::uint64_t offset, bool component, std::optional<std::uint64_t> end);
  /// Closes every open element.
  void finish();
  /// No complex element is open.
  bool idle() const { return f_.open_.empty(); }
  /// The trees completed so far; taken by the caller.
  Forest take() { return std::exchange(f_, {}); }
  /// The roots completed so far, in order, until `drop_roots`.
  std::span<const Node> roots() const { return f_.roots_; }
  /// Forgets the roots completed so far, keeping the room of their list
  /// (and of their descendants, once no element is open).
  void drop_roots();
  /// Whether a complex element was kept without its components for the
  /// depth limit.
  bool cut() const { return cut_; }

 private:
  void attach(Node n);
  void close_top();
  Forest f_;
  std::uint32_t max_depth_;
  bool cut_ = false;
};

/// Element trees of V7: a complex element ends at its stored end offset
/// (`ends[i]`, parallel to `items`).
Forest tree_v7(std::span<const Item> items, std::span<const std::optional<std::uint64_t>> ends,
              std::uint32_t max_depth);

/// Element trees of V8: a complex element holds the number of components
/// its header announces. `into` is made again, keeping its room.
void tree_v8(std::span<const Item> items, std::uint32_t max_depth, Forest& into);
Forest tree_v8(std::span<const Item> items, std::uint32_t max_depth);

/// Follows the walk of `tree_v8` one element at a time, keeping only the
/// open elements' counts: `push` says whether the element is a root of the
/// forest that `tree_v8` makes of all the elements pushed. A list's trees
/// can so be told apart as its elements come, without the list.
class RootWatch {
 public:
  explicit RootWatch(std::uint32_t max_depth) : max_depth_(velmox_core::group_cut_depth(max_depth)) {}
  bool push(const Element& e);

 private:
  std::vector<std::optional<std::uint32_t>> open_;  // the components still to come
  std::uint32_t max_depth_;
};

/// The attribute without the layer and properties it repeats of its owner
/// ("dgn.font_number" always stays).
model::Attribute relative_to_owner(model::Attribute attribute, const model::Entity& owner);

/// A length unit read from a unit label (" MM ", "ft", "\"", ...).
struct UnitFactor {
  model::LengthUnit unit = model::LengthUnit::Unitless;
  double meters = 0.0;
};
std::optional<UnitFactor> unit_from_label(std::string_view label);

/// The known unit whose metres-per-unit factor matches `r` within 1e-9
/// (relative), else `Custom`.
model::LengthUnit unit_match(double r);

}  // namespace velmox_dgn::map

namespace velmox_dgn::level_names {

/// A unique layer name for a level: its name (or "Level {}"), made unique
/// against `used` as "{} ({})" and then "{} ({}, {})"; inserted into `used`.
std::string assign(const std::optional<std::string>& name, std::uint32_t number,
                   std::unordered_set<std::string>& used);

}  // namespace velmox_dgn::level_names
