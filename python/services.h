// The module's calls into the other components, gathered in one place: the
// option-text readers, the document JSON reader and writer, the SVG renderer
// and the DXF writer. Each goes through its component's header.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model.h"
#include "core/options.h"
#include "core/text_store.h"
#include "dgn/writer.h"
#include "gml/gml.h"

namespace _velmox::services {

/// An option text that does not read gives the reader's message followed by
/// " at line {} column {}".
template <class T>
using OptionResult = std::expected<T, std::string>;

[[nodiscard]] OptionResult<velmox_core::ReadOptions> read_options_from_json(std::string_view text);
[[nodiscard]] OptionResult<velmox_dgn::writer::WriteOptions> write_options_from_json(std::string_view text);
[[nodiscard]] OptionResult<velmox_gml::validate::ValidationOptions> validation_options_from_json(std::string_view text);

/// A whole document read from its JSON form under `limits`.
[[nodiscard]] velmox_core::Result<velmox_core::model::Document> document_from_json(std::string_view text,
                                                                                   const velmox_core::Limits& limits);

/// Compact JSON text of one record or list of records.
[[nodiscard]] velmox_core::Result<std::string> json_text(velmox_core::model::Format value);
[[nodiscard]] velmox_core::Result<std::string> json_text(const velmox_core::model::Units& value);
[[nodiscard]] velmox_core::Result<std::string> json_text(const std::vector<velmox_core::model::Layer>& value);
[[nodiscard]] velmox_core::Result<std::string> json_text(const std::vector<velmox_core::model::Block>& value);
[[nodiscard]] velmox_core::Result<std::string> json_text(const std::vector<velmox_core::model::Model>& value);
[[nodiscard]] velmox_core::Result<std::string> json_text(const std::vector<velmox_core::model::Entity>& value);
[[nodiscard]] velmox_core::Result<std::string> json_text(const std::vector<velmox_core::model::Warning>& value);
[[nodiscard]] velmox_core::Result<std::string> json_text(const velmox_core::model::Document& value);

/// What `Document.to_svg` asks of the renderer.
struct SvgRequest {
  std::uint64_t model = 0;
  double width = 1600.0;
  double stroke = 1.0;
  std::optional<std::string> background;
  bool text = true;
  bool expand_blocks = true;
  bool images = true;
};

/// A text written into a store: its size at the start of the store's block
/// and whether it is all ASCII.
struct StoredText {
  std::size_t size = 0;
  bool ascii = true;
};

/// The SVG text of one model of `document`, written into `store`.
[[nodiscard]] StoredText render_svg(const velmox_core::model::Document& document, const SvgRequest& request,
                                    velmox_core::TextStore& store);

/// ASCII DXF text of `document` in version 0 (R12) to 6 (R2018), written
/// into `store`; the skip warnings are dropped.
[[nodiscard]] velmox_core::Result<StoredText> write_dxf(const velmox_core::model::Document& document,
                                                        std::uint8_t version, velmox_core::TextStore& store);

}  // namespace _velmox::services
