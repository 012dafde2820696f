#include "python/services.h"

#include <utility>

// Components that land separately are used as soon as their headers exist;
// until then the call reports that the feature is not available.
#if __has_include("core/json_form.h")
#include "core/json_form.h"
#define VELMOX_HAVE_JSON_FORM 1
#endif
#if __has_include("core/json/writer.h")
#include "core/json/writer.h"
#endif
#if __has_include("core/options_json.h")
#include "core/options_json.h"
#define VELMOX_HAVE_OPTION_READERS 1
#endif
#if __has_include("core/svg.h")
#include "core/svg.h"
#define VELMOX_HAVE_SVG 1
#endif
#if __has_include("dxf/writer.h")
#include "dxf/writer.h"
#define VELMOX_HAVE_DXF_WRITER 1
#endif

namespace _velmox::services {
namespace {

using velmox_core::Error;
using velmox_core::Result;

[[maybe_unused]] constexpr const char* kNoOptionReader = "option texts cannot be read in this build";

template <class T>
Result<std::string> json_of([[maybe_unused]] const T& value) {
#ifdef VELMOX_HAVE_JSON_FORM
  return velmox_core::json::to_json_text(value);
#else
  return std::unexpected(Error::unsupported("the JSON writer is not built"));
#endif
}

}  // namespace

#ifdef VELMOX_HAVE_OPTION_READERS
namespace {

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
  return option_result(velmox_core::options::write_options_from_json(text));
}

OptionResult<velmox_gml::validate::ValidationOptions> validation_options_from_json(std::string_view text) {
  return option_result(velmox_core::options::validation_options_from_json(text));
}
#else
OptionResult<velmox_core::ReadOptions> read_options_from_json(std::string_view) {
  return std::unexpected(std::string(kNoOptionReader));
}

OptionResult<velmox_dgn::writer::WriteOptions> write_options_from_json(std::string_view) {
  return std::unexpected(std::string(kNoOptionReader));
}

OptionResult<velmox_gml::validate::ValidationOptions> validation_options_from_json(std::string_view) {
  return std::unexpected(std::string(kNoOptionReader));
}
#endif

Result<velmox_core::model::Document> document_from_json(std::string_view, const velmox_core::Limits&) {
  return std::unexpected(Error::unsupported("reading the document JSON form is not available yet"));
}

Result<std::string> json_text(velmox_core::model::Format value) {
#ifdef VELMOX_HAVE_JSON_FORM
  return json_of(value);
#else
  // A format name is a plain JSON string: no escapes are ever needed.
  return "\"" + std::string(velmox_core::model::name_of(value)) + "\"";
#endif
}
Result<std::string> json_text(const velmox_core::model::Units& value) { return json_of(value); }
Result<std::string> json_text(const std::vector<velmox_core::model::Layer>& value) { return json_of(value); }
Result<std::string> json_text(const std::vector<velmox_core::model::Block>& value) { return json_of(value); }
Result<std::string> json_text(const std::vector<velmox_core::model::Model>& value) { return json_of(value); }
Result<std::string> json_text(const std::vector<velmox_core::model::Entity>& value) { return json_of(value); }
Result<std::string> json_text(const std::vector<velmox_core::model::Warning>& value) { return json_of(value); }
Result<std::string> json_text(const velmox_core::model::Document& value) { return json_of(value); }

Result<std::string> render_svg([[maybe_unused]] const velmox_core::model::Document& document,
                               [[maybe_unused]] const SvgRequest& request) {
#ifdef VELMOX_HAVE_SVG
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
  return velmox_core::svg::render(document, options);
#else
  return std::unexpected(Error::unsupported("SVG output is not available yet"));
#endif
}

Result<std::string> write_dxf([[maybe_unused]] const velmox_core::model::Document& document,
                              [[maybe_unused]] std::uint8_t version) {
#ifdef VELMOX_HAVE_DXF_WRITER
  auto written = velmox_dxf::writer::write(document, version);
  if (!written) return std::unexpected(std::move(written).error());
  return std::move(written->text);
#else
  return std::unexpected(Error::unsupported("DXF output is not available yet"));
#endif
}

}  // namespace _velmox::services
