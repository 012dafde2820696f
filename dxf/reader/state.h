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

struct Placed {
  entities::Parsed parsed;
  Place place;
};

/// An append-only list kept in fixed-size chunks: elements are written once
/// and never moved while the list grows (entities are large, and a growing
/// vector would copy each of them again at every doubling).
template <class T>
class ChunkedList {
 public:
  static constexpr std::size_t kChunk = 1024;

  void push_back(T&& v) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
      // Chunks grow up to 8 MiB. They are not advised onto huge pages: on a
      // machine whose memory is fragmented, each fresh huge page costs a
      // compaction stall, measured at far more than the 4 KiB faults saved.
      const std::size_t n = std::min(kChunk << std::min<std::size_t>(chunks_.size(), 4), (std::size_t{8} << 20) / sizeof(T));
      chunks_.emplace_back();
      chunks_.back().reserve(n);
    }
    chunks_.back().push_back(std::move(v));
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  template <class F>
  void for_each(F&& f) {
    for (auto& chunk : chunks_) {
      for (T& v : chunk) f(v);
    }
  }
  /// Hands every element to `f` (which moves from it), freeing each chunk
  /// once it is done, so the elements are never held twice in full.
  template <class F>
  void drain(F&& f) {
    for (auto& chunk : chunks_) {
      for (T& v : chunk) f(v);
      std::vector<T>().swap(chunk);
    }
    clear();
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::vector<T>> chunks_;
  std::size_t size_ = 0;
};

/// Exactly "*Model_Space" (or "$Model_Space"), ASCII case ignored.
bool is_model_space(std::string_view name);
/// "*Paper_Space" (or "$Paper_Space") with any suffix, ASCII case ignored.
bool is_paper_space(std::string_view name);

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
  ChunkedList<Placed> placed;
  std::unordered_map<std::uint64_t, std::string> block_records;  ///< handle -> block name
  std::unordered_map<std::uint64_t, std::string> image_defs;     ///< handle -> file name
  std::uint64_t entity_count = 0;  ///< entity records of the whole file, against max_objects
  bool legacy = false;             ///< no $ACADVER, or one at most AC1009

  /// Reads one section by its (upper-cased) name; the record that ended it
  /// has been handed back to `reader`.
  [[nodiscard]] velmox_core::Status section(records::RecordReader& reader, const std::string& name,
                                            std::span<const native::Pair> section_pairs);

  /// Entity records (with their sub-records) up to the first terminator,
  /// each converted entity handed to `sink` in file order.
  [[nodiscard]] velmox_core::Status entity_list(records::RecordReader& reader,
                                                velmox_core::FunctionRef<void(entities::Parsed&&)> sink);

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
/// error ends the loop.
velmox_core::Status for_each_in_section(records::RecordReader& reader,
                                        velmox_core::FunctionRef<void(records::Record&)> visit);

namespace tables {
/// One LTYPE entry, or nullopt when it has no usable name.
std::optional<model::Linetype> linetype(const records::Record& r);
}  // namespace tables

}  // namespace velmox_dxf::reader
