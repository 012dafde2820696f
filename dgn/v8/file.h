// The undecoded content of a DGN V8 file: its streams, summary properties,
// model index, and per model storage the model header and the element and
// auxiliary pages. `read_with` gathers it through the compound-file reader
// (dgn/cfb.h), the page reader (dgn/v8/pages.h) and bounded inflation
// (dgn/zlib.h); element records stay raw until dgn/v8/decode.h decodes them.
//
//   ReadBudget budget{options.limits};
//   auto file = velmox_dgn::v8::read_with(bytes, budget, &enc);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/encoding/encoding.h"
#include "core/error.h"
#include "core/model.h"
#include "core/model_budget.h"
#include "core/options.h"
#include "core/saturating.h"
#include "dgn/cfb.h"
#include "dgn/element.h"

namespace velmox_dgn::v8 {

/// The data and object budget of one V8 read, lent by the caller. Counters
/// only grow and saturate.
struct ReadBudget {
  velmox_core::Limits limits;
  std::uint64_t bytes = 0;    ///< stored stream bytes read plus bytes inflated
  std::uint64_t objects = 0;  ///< page and auxiliary records
  /// The read's model budget, or nullptr: the compound-file directory, the
  /// inflated bytes while they are held and the records kept are charged
  /// to it.
  velmox_core::ModelBudget* model = nullptr;

  /// What `max_decompressed_bytes` still allows (0 when spent).
  std::uint64_t bytes_left() const {
    return bytes >= limits.max_decompressed_bytes ? 0 : limits.max_decompressed_bytes - bytes;
  }
  void add_bytes(std::uint64_t n) { bytes = velmox_core::sat::add(bytes, n); }
};

/// One element record of a page: the element is `bytes` (2W bytes).
struct RawElement {
  std::vector<std::uint8_t> bytes;
  std::uint64_t offset = 0;  ///< of the element within the inflated page body
  std::uint32_t prefix = 0;
  std::uint32_t element_word = 0;
  std::uint32_t word_count = 0;        ///< W
  std::uint32_t attribute_offset = 0;  ///< in 16-bit words from the element start
};

struct Page {
  std::string path;  ///< as stored
  std::vector<RawElement> records;
  std::array<std::uint32_t, 4> header{};  ///< words the stream is too short for are 0
  std::uint64_t body_length = 0;
  std::uint32_t number = 0;
  bool complete = false;  ///< whole body walked and the declared count found
};

struct AuxRecord {
  std::vector<std::uint8_t> payload;
  std::uint64_t offset = 0;  ///< record start within the body
  std::uint64_t group_key = 0;
  std::uint64_t record_type = 0;
  std::uint32_t value = 0;
};

struct AuxPage {
  std::string path;
  std::vector<AuxRecord> records;
  std::array<std::uint32_t, 4> header{};
  std::uint32_t number = 0;
  bool complete = false;

  /// An independent deep copy.
  AuxPage clone() const { return *this; }
};

struct StreamInfo {
  std::string path;
  std::uint64_t size = 0;
};

struct ModelIndexEntry {
  std::string name;
  std::string description;
  std::uint64_t value = 0;
  std::uint32_t flags = 0;
  std::uint16_t id = 0;
  std::uint16_t number = 0;
};

struct UnitInfo {
  std::optional<std::string> label;
  double denominator = 0.0;
  double numerator = 0.0;
  std::uint32_t word = 0;
};

struct ModelHeader {
  std::vector<linkage::Linkage> linkages;
  std::vector<std::uint8_t> element;  ///< the whole type-66 element
  UnitInfo master;
  UnitInfo sub;
  std::optional<std::string> name;
  std::optional<std::string> description;
  double uor_per_master = 1.0;  ///< finite and above 0
  Point3 global_origin;
  std::array<std::int64_t, 6> range{};
  std::uint32_t type_word = 0;
  bool is_3d = true;  ///< bit 0 of the 32-bit word at element offset 68
};

struct V8Model {
  std::string name;  ///< the storage name below "Dgn-Md" (begins with "#")
  std::vector<Page> graphic_pages;
  std::vector<Page> control_pages;
  std::vector<AuxPage> graphic_aux_pages;
  std::vector<AuxPage> control_aux_pages;
  /// The first index entry whose word at offset 4 (`flags`) equals the
  /// storage's hexadecimal number.
  std::optional<ModelIndexEntry> index_entry;
  std::optional<ModelHeader> header;
};

struct V8File {
  std::vector<StreamInfo> streams;  ///< listed by `read_with` only
  std::uint64_t stream_count = 0;
  std::vector<ModelIndexEntry> model_index;
  std::vector<V8Model> models;  ///< in byte order of the storage names
  std::vector<Page> named_pages;
  std::vector<AuxPage> named_aux_pages;
  std::vector<velmox_core::model::Warning> warnings;
  std::optional<std::string> application;
  std::optional<std::uint32_t> locale;
  std::optional<std::uint16_t> codepage;
  std::uint16_t cfb_version = 0;
  std::uint64_t file_bytes = 0;  ///< the size of the file read, where known
};

/// Reads a DGN V8 compound file into its undecoded records. Fails with the
/// limit error "input exceeds {} bytes", the compound-file errors, the
/// unknown-format error when the root holds no "Dgn~H", and the budget's
/// limit errors; everything else becomes a warning in the result.
[[nodiscard]] velmox_core::Result<V8File> read_with(std::span<const std::uint8_t> bytes, ReadBudget& budget,
                                                    const velmox_core::encoding::Encoding& enc);

class Ctx;

/// The compound file of a V8 read, parsed once with its directory charged
/// to `budget.model`. Fails like `read_with`.
[[nodiscard]] velmox_core::Result<cfb::CompoundFile> open(std::span<const std::uint8_t> bytes, ReadBudget& budget);

/// Everything of `cf` but the pages: stream count (and list with
/// `list_streams`), summary properties, model index and the models with
/// their index entries and headers, each header inflated and dropped in
/// turn. The warnings of each model's header go to `header_warnings`, one
/// list per model, so that a caller can keep the order of `read_with`.
[[nodiscard]] velmox_core::Status read_head(const cfb::CompoundFile& cf, Ctx& ctx,
                                            const velmox_core::encoding::Encoding& enc, bool list_streams,
                                            V8File& file,
                                            std::vector<std::vector<velmox_core::model::Warning>>& header_warnings);

/// The entries of an inflated model index stream.
[[nodiscard]] std::vector<ModelIndexEntry> parse_model_index(std::span<const std::uint8_t> data,
                                                             std::vector<velmox_core::model::Warning>& warnings);

/// The number of a model storage name: the rest after the leading "#"s read
/// as hexadecimal digits (how model storages are named), or nullopt.
[[nodiscard]] std::optional<std::uint64_t> storage_number(std::string_view name);

}  // namespace velmox_dgn::v8
