/*
 * Adapts core library calls to the shapes the Python layer uses. The option parsers turn each
 * library's error into its display text, and the json_text overloads return a model value's JSON
 * text. render_svg and write_dxf write into a caller-owned TextStore and report only the stored
 * text's size and ascii field.
 */
#include "python/services.h"

#include <utility>

#include "core/jsonform/writer.h"
#include "core/jsonform/document.h"
#include "core/options_json.h"
#include "core/svg.h"
#include "dxf/writer.h"

namespace _velmox::services {
namespace {

using velmox_core::Error;
using velmox_core::Result;

// Keeps the parsed value and replaces any error with its display() text, so callers get a message
// rather than the library's error type.
template <class T, class E>
OptionResult<T> option_result(std::expected<T, E>&& read) {
  if (!read) return std::unexpected(read.error().display());
  return std::move(*read);
}

}  // namespace

OptionResult<velmox_core::ReadOptions> read_options_from_json(std::string_view text) {
  return option_result(velmox_core::options::read_options_from_json(text));
}

OptionResult<velmox_dgn::writer::WriteOptions> write_options_from_json(std::string_view text) {
  return option_result(velmox_dgn::writer::write_options_from_json(text));
}

OptionResult<velmox_gml::validate::ValidationOptions> validation_options_from_json(std::string_view text) {
  return option_result(velmox_gml::validate::validation_options_from_json(text));
}

Result<velmox_core::model::Document> document_from_json(std::string_view text, const velmox_core::Limits& limits) {
  return velmox_core::export_::document_from_json(text, limits);
}

// The JSON writer writes into memory and reports no failure of its own.
Result<std::string> json_text(velmox_core::model::Format value) { return velmox_core::json::to_json_text(value); }
Result<std::string> json_text(const velmox_core::model::Units& value) { return velmox_core::json::to_json_text(value); }
Result<std::string> json_text(const std::vector<velmox_core::model::Layer>& value) {
  return velmox_core::json::to_json_text(value);
}
Result<std::string> json_text(const std::vector<velmox_core::model::Block>& value) {
  return velmox_core::json::to_json_text(value);
}
Result<std::string> json_text(const std::vector<velmox_core::model::Model>& value) {
  return velmox_core::json::to_json_text(value);
}
Result<std::string> json_text(const std::vector<velmox_core::model::Entity>& value) {
  return velmox_core::json::to_json_text(value);
}
Result<std::string> json_text(const std::vector<velmox_core::model::Warning>& value) {
  return velmox_core::json::to_json_text(value);
}
Result<std::string> json_text(const velmox_core::model::Document& value) {
  return velmox_core::json::to_json_text(value);
}

// Copies the request's fields and adds fixed caps that the request cannot change: max_work of
// 20000000 and max_bytes of 268435456, which is 256 MiB.
StoredText render_svg(const velmox_core::model::Document& document, const SvgRequest& request,
                      velmox_core::TextStore& store) {
  velmox_core::svg::SvgOptions options;
  options.model = request.model;
  options.width = request.width;
  options.stroke = request.stroke;
  options.background = request.background;
  options.text = request.text;
  options.expand_blocks = request.expand_blocks;
  options.images = request.images;
  options.max_work = 20000000;
  options.max_bytes = 268435456;
  // The rendered text stays in store; only its size and ascii field are returned.
  const auto r = velmox_core::svg::render_to(document, options, store);
  return {r.size, r.ascii};
}

Result<StoredText> write_dxf(const velmox_core::model::Document& document, std::uint8_t version,
                             velmox_core::TextStore& store) {
  // An error from the DXF writer is passed through unchanged. On success the text stays in store,
  // and only its size and ascii field are returned.
  auto written = velmox_dxf::writer::write_to(document, version, store);
  if (!written) return std::unexpected(std::move(written).error());
  return StoredText{written->size, written->ascii};
}

}  // namespace _velmox::services
