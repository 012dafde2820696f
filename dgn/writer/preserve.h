// What one DGN V8 write keeps of the seed model beside its graphics: seed
// raster attachments that the source names by ID (frame, control group and
// auxiliary records, byte for byte), and control records that refer to no
// seed graphic element, with their auxiliary records.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "dgn/v8/file.h"
#include "dgn/write_options.h"
#include "dgn/writer/pages.h"
#include "dgn/writer/raster_template.h"

namespace velmox_dgn::writer::raster {

/// Image entities of every model (group children included) by ID, and the
/// number of images without an ID.
struct Images {
  std::map<std::uint64_t, const velmox_core::model::Entity*> by_id;
  std::uint64_t without_id = 0;
};
[[nodiscard]] velmox_core::Result<Images> images(std::span<const velmox_core::model::Model> models);

/// One auxiliary page stream; header words 1 and 2 are copied, 0 and 3
/// become the record count. `z`, where given, is the caller's deflate state.
[[nodiscard]] velmox_core::Result<Bytes> aux_page(std::span<const v8::AuxRecord> records,
                                                  const std::array<std::uint32_t, 4>& header,
                                                  Compressor* z = nullptr);

struct Preserved {
  std::vector<v8::AuxPage> aux_pages;
  std::vector<Bytes> control_records;
  std::string control_path;
  std::map<std::uint64_t, Bytes> frames;
  std::uint64_t budget = 0;
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  std::uint32_t control_page_kind = 3;
  bool control_aux_unchanged = false;
  std::optional<raster_template::Template> templ;  ///< for new attachments

  /// `images` are those of the source's models.
  [[nodiscard]] static velmox_core::Result<Preserved> prepare(const Images& images,
                                                              std::span<const std::uint8_t> seed,
                                                              const v8::V8Model& model,
                                                              const velmox_core::ReadOptions& read_options,
                                                              const WriteOptions& options);
  [[nodiscard]] velmox_core::Result<std::pair<std::uint64_t, Bytes>> frame(const velmox_core::model::Entity& e,
                                                                           bool component) const;
  /// The control pages and the auxiliary pages; `z`, where given, is the
  /// caller's deflate state for their streams.
  [[nodiscard]] velmox_core::Status write_auxiliary(StreamMap& map, std::span<const Bytes> new_controls,
                                                    Compressor* z = nullptr) const;
};

}  // namespace velmox_dgn::writer::raster
