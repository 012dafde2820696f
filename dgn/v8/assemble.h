// A read V8 file (dgn/v8/file.h) to the document: named elements (levels,
// fonts, tag sets, colour table, shared cell definitions), units from the
// first model header, one model per model storage through the element
// mapper (dgn/map/map.h), then layers, linetypes, text styles, properties
// and warnings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/function_ref.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dgn/linkage.h"
#include "dgn/map/map.h"
#include "dgn/v8/file.h"

namespace velmox_dgn::v8 {

/// What the mapping reads of the named elements beside their element
/// trees, gathered as they are decoded: their tag sets, colour table,
/// levels and fonts, each kind in file order.
struct NamedTables {
  std::vector<std::pair<std::uint64_t, element::TagSetData>> tag_sets;  ///< those with an id
  std::optional<element::ColorArray> colors;                            ///< of the last colour table
  std::vector<element::LevelData> levels;
  std::vector<element::Font> fonts;  ///< those with a name
  std::size_t count = 0;             ///< every named element
  bool any_tag_set = false;          ///< with an id or not
  /// The trees of the named elements so far, and whether the last one is
  /// a shared cell definition's.
  std::optional<map::RootWatch> roots;
  bool in_cell = false;
};

/// Notes in `tables` what the named element `item` holds for them, then
/// appends it to `kept` where it belongs to the tree of a shared cell
/// definition (the only trees of named elements that are mapped); a tree
/// that would join the one before in `kept` is parted from it by a plain
/// element. `tree_v8` of `kept` (with `max_depth`) then gives the trees of
/// shared cell definitions that it gives of all named elements. Returns the
/// bytes its tables entry is charged (the element as though it were held,
/// 0 for none).
[[nodiscard]] std::uint64_t take_named(map::Item&& item, std::uint32_t max_depth, NamedTables& tables,
                                       std::vector<map::Item>& kept);
/// `take_named` for an element whose place in the trees is known: `root`,
/// whether it is a root of them, as `NamedDecoder::next_root` gives it.
/// `tables.roots` is then neither read nor kept.
[[nodiscard]] std::uint64_t take_named(map::Item&& item, bool root, NamedTables& tables,
                                       std::vector<map::Item>& kept);

/// Decodes the named elements in file order for `take_named`: in full
/// where it reads more of one than its header, else only the header words
/// (`decode_head_into`). Those are the plain elements (no complex element)
/// that are no tables entry and belong to no shared cell definition's tree:
/// `take_named` counts them, places them in the trees by their flags, and
/// keeps none. Decoded so, every list of named elements gives `take_named`
/// the same tables and the same kept elements as decoded in full.
class NamedDecoder {
 public:
  explicit NamedDecoder(std::uint32_t max_depth) : roots_(max_depth) {}
  /// Decodes the next named element into `out` (default-constructed), as
  /// `decode_into` with `long_bytes` does where it is decoded in full;
  /// returns whether it was.
  bool decode(std::span<const std::uint8_t> bytes, const velmox_core::encoding::Encoding& enc,
              const velmox_core::Limits& limits, element::Element& out, linkage::LongBytes long_bytes);
  /// Whether the earliest element decoded and not yet asked for is a root
  /// of the trees, for `take_named`: the elements are placed once, as they
  /// are decoded. Asked once per element decoded, in the same order.
  bool next_root() noexcept {
    if (taken_ == placed_.size()) return true;  // not reached: one ask per element
    const bool root = placed_[taken_++] != 0;
    if (taken_ == placed_.size()) {
      placed_.clear();
      taken_ = 0;
    }
    return root;
  }

 private:
  // The trees as `take_named` follows them, and whether the last root is a
  // shared cell definition.
  map::RootWatch roots_;
  bool in_cell_ = false;
  // Whether each element decoded is a root, from the earliest one not yet
  // asked for (at `taken_`).
  std::vector<std::uint8_t> placed_;
  std::size_t taken_ = 0;
};

/// Decoded elements of a model (or the named elements, in `graphic`), with
/// the inflated page bodies that their raw bytes point into when the source
/// streams its pages.
struct ModelItems {
  std::vector<map::Item> control;
  /// The named elements that their trees need (`take_named`); a model's
  /// graphic elements come through `ElementSource::graphic`.
  std::vector<map::Item> graphic;
  /// What the named elements hold beside their trees.
  NamedTables tables;
  /// The tag elements among a model's graphic elements, each with its
  /// position among them, in file order; their raw bytes are owned here.
  std::vector<std::pair<std::size_t, map::Item>> tags;
  /// How many graphic elements the model is expected to hold (its pages
  /// say so), to make room for its entities once.
  std::size_t graphic_hint = 0;
  /// Group key and record type of each graphic auxiliary record.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> xattributes;
  std::vector<std::vector<std::uint8_t>> bodies;
  /// What was charged for all of it; given back once it is dropped.
  std::uint64_t charged = 0;
};

/// Takes a run of a model's graphic elements (`last`: no more follow) and
/// returns how many leading ones it is done with.
using TakeRun = velmox_core::FunctionRef<velmox_core::Result<std::size_t>(std::vector<map::Item>&, bool last)>;

/// Where the mapping takes its elements from, one model at a time.
class ElementSource {
 public:
  virtual ~ElementSource() = default;
  /// The named elements (levels, fonts, tag sets, shared cells).
  [[nodiscard]] virtual velmox_core::Result<ModelItems> named() = 0;
  /// The control, tag and auxiliary records of model `k` of the file.
  [[nodiscard]] virtual velmox_core::Result<ModelItems> model(std::size_t k) = 0;
  /// The graphic elements of the model last given by `model`, in file
  /// order, in runs handed to `take`: what it is not done with comes back
  /// at the front of the next run, so a run need not end with an element
  /// tree. Only the runs are held at a time.
  [[nodiscard]] virtual velmox_core::Status graphic(TakeRun take) = 0;
  /// After `graphic` failed without handing any run over: whether the
  /// model last given is to be given again by `model`, the source having
  /// undone its reading of it (its warnings and counts). The caller gives
  /// back what it charged for the model and asks for it anew.
  [[nodiscard]] virtual bool model_again() { return false; }
  /// The file's warnings in file order, once every model has been taken.
  [[nodiscard]] virtual std::vector<velmox_core::model::Warning> warnings() = 0;

  /// An empty item list with the room that an earlier list of this read
  /// gave back with `keep_items` (none at first), so that the lists of one
  /// read decode into the same memory. The room is not charged to any
  /// budget by being there: what a read charges for its items follows the
  /// items it holds, not the room.
  [[nodiscard]] std::vector<map::Item> spare_items() noexcept { return std::exchange(spare_items_, {}); }
  /// Drops the items of `items` and keeps its room for `spare_items`, where
  /// it is larger than the room kept before and at most 1 MiB.
  void keep_items(std::vector<map::Item>&& items) noexcept;

 private:
  std::vector<map::Item> spare_items_;
};

/// Maps `file` (its models without pages are enough) taking the elements
/// from `source`. Fails only with the error of `budget` or of the source.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> map_source(const V8File& file, ElementSource& source,
                                                                         const velmox_core::ReadOptions& options,
                                                                         const velmox_core::encoding::Encoding& enc,
                                                                         velmox_core::ModelBudget& budget);

/// Maps a file read whole by `read_with`. Fails only with the error of
/// `budget` once the decoded elements and the entities cost more than it
/// allows.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> map_file(const V8File& file,
                                                                       const velmox_core::ReadOptions& options,
                                                                       const velmox_core::encoding::Encoding& enc,
                                                                       velmox_core::ModelBudget& budget);

}  // namespace velmox_dgn::v8
