// The state of one DXF read: what the section readers collect until the
// whole file is known, and the steps that fill it and turn it into a
// `Document`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/function_ref.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "dxf/reader/entities.h"
#include "dxf/reader/records.h"

namespace velmox_dxf::reader {

namespace model = velmox_core::model;

/// One LAYOUT object.
struct LayoutInfo {
  std::optional<std::uint64_t> handle;
  std::optional<std::uint64_t> block_record;  ///< the block record of its space
  std::string name;
  std::int64_t tab_order = 0;
};

/// Where an entity outside ordinary blocks was read.
struct Place {
  enum class Kind : std::uint8_t {
    EntitiesSection,  ///< the ENTITIES section: the entity's owner decides
    ModelSpace,       ///< the *Model_Space block
    PaperSpace,       ///< a *Paper_Space block; `name` is its lower-cased name
  };
  Kind kind = Kind::EntitiesSection;
  std::string name;
};

/// The owner of an entity of the ENTITIES section, which decides its model.
struct Owner {
  std::uint64_t handle = 0;
  bool has_handle = false;   ///< code 330 present and a handle
  bool paper_space = false;  ///< code 67 present and not 0

  friend bool operator==(const Owner&, const Owner&) = default;
};

/// `count` entities in a row with the same owner: entities mostly share
/// theirs, so the owners of a run take a few entries, not one per entity.
struct OwnerRun {
  Owner owner;
  std::uint64_t count = 0;
};

/// The entities of one entity list whose model is decided once the whole
/// file is known: the ENTITIES section, a *Model_Space or *Paper_Space block.
/// Entities are built in `entities` once; the model that takes the largest
/// share adopts the whole list (moving only the others out), so the common
/// drawing, all of whose entities lie in model space, moves none of them.
struct PlacedRun {
  Place place;
  std::vector<model::Entity> entities;
  std::vector<OwnerRun> owners;  ///< the ENTITIES section's, in entity order; else empty
  /// The indices of the entities off the z = 0 plane (see `is_3d`), noted
  /// while each entity is at hand rather than in a pass over them all.
  std::vector<std::uint32_t> three_d;

  /// Notes whether the last entity of `entities` lies off the plane.
  void note_last();
};

/// True when the entity has a coordinate off z = 0, or is a mesh: what makes
/// a model three-dimensional.
bool is_3d(const model::Entity& e);

inline void PlacedRun::note_last() {
  if (is_3d(entities.back())) three_d.push_back(static_cast<std::uint32_t>(entities.size() - 1));
}

/// Exactly "*Model_Space" (or "$Model_Space"), ASCII case ignored.
bool is_model_space(std::string_view name);
/// "*Paper_Space" (or "$Paper_Space") with any suffix, ASCII case ignored.
bool is_paper_space(std::string_view name);

/// The model bytes a DXF read may build per byte of input.
inline constexpr std::uint64_t kModelTimes = 8;

struct State {
  explicit State(const velmox_core::ReadOptions& options) : ctx(options) {}

  model::Units units;
  model::SourceInfo source;
  std::vector<model::Layer> layers;
  std::vector<model::Linetype> linetypes;
  std::vector<model::TextStyle> text_styles;
  std::vector<model::Block> blocks;
  std::vector<model::Model> models;
  model::PropertyMap props;
  entities::Ctx ctx;
  std::vector<LayoutInfo> layouts;
  std::vector<PlacedRun> runs;
  std::unordered_map<std::uint64_t, std::string> block_records;  ///< handle -> block name
  std::unordered_map<std::uint64_t, std::string> image_defs;     ///< handle -> file name
  std::uint64_t entity_count = 0;  ///< entity records of the whole file, against max_objects
  /// What the records read so far cost in the model: about eight times the
  /// input (at least 64 MiB); set with the input.
  velmox_core::ModelBudget model_budget{0, kModelTimes};
  bool legacy = false;             ///< no $ACADVER, or one at most AC1009
  std::uint64_t input_size = 0;    ///< bytes of the whole input

  /// Reads one section by its (upper-cased) name; the record that ended it
  /// has been handed back to `reader`.
  [[nodiscard]] velmox_core::Status section(records::RecordReader& reader, const std::string& name,
                                            std::span<const native::Pair> section_pairs);

  /// Entity records (with their sub-records) up to the first terminator,
  /// each converted entity appended to `out` in file order. With `run`
  /// (whose list `out` is) each is noted there: whether it lies off the
  /// plane and, in the ENTITIES section, its owner.
  [[nodiscard]] velmox_core::Status entity_list(records::RecordReader& reader, std::vector<model::Entity>& out,
                                                PlacedRun* run);

  /// Counts `bytes` of model memory for one record against `model_budget`:
  /// records of a few bytes each ("0\nLINE\n", "0\nLAYER\n") each become a
  /// model object of hundreds, so a crafted input could otherwise cost
  /// dozens of times its size.
  [[nodiscard]] velmox_core::Status charge(std::uint64_t bytes) { return model_budget.charge(bytes); }

  /// Turns the collected state into the document.
  model::Document finish() &&;

 private:
  void header(std::span<const native::Pair> section_pairs);
  [[nodiscard]] velmox_core::Status tables(records::RecordReader& reader);
  [[nodiscard]] velmox_core::Status blocks_section(records::RecordReader& reader);
  [[nodiscard]] velmox_core::Status entities_section(records::RecordReader& reader);
  [[nodiscard]] velmox_core::Status objects(records::RecordReader& reader);
};

/// True for the records that end every section: ENDSEC, SECTION, EOF.
bool ends_section(const records::Record& r);

/// Reads the records of one section, handing each to `visit`, up to the
/// record that ends it (see `ends_section`), which is put back; a read
/// error, or an error of `visit`, ends the loop.
velmox_core::Status for_each_in_section(records::RecordReader& reader,
                                        velmox_core::FunctionRef<velmox_core::Status(records::Record&)> visit);

namespace tables {
/// One LTYPE entry, or nullopt when it has no usable name.
std::optional<model::Linetype> linetype(const records::Record& r);
}  // namespace tables

}  // namespace velmox_dxf::reader
