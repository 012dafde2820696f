// Fuzz entry point: every output of whatever a read of arbitrary bytes
// returns. The document is written as JSON (compact and pretty), drawn as
// SVG (each of its first models, blocks expanded), measured (extents), and
// written as DXF in one of the seven versions, picked by the input length.
//
// Beyond "no crash, no hang, no leak", the outputs are checked: the JSON
// text must parse, and when it reads back as a document that document must
// write the same text again; the DXF text must read back. A writer whose
// output cannot be read again has lost the drawing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/bbox.h"
#include "core/json/reader.h"
#include "core/jsonform/document.h"
#include "core/svg.h"
#include "dxf/reader.h"
#include "dxf/writer.h"
#include "front/front.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_write: %s: %s\n", what, detail.c_str());
  std::abort();
}

// Syntax only: the JSON writer's nesting is the model's, not a reader budget's.
void check_json(const std::string& text) {
  velmox_core::json::JsonTextReader reader(text);
  auto st = reader.skip_value();
  if (st) st = reader.finish();
  if (!st) fail("to_json wrote text that does not parse", st.error().display());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = velmox::read_with(std::span<const std::uint8_t>(data, size), velmox_core::ReadOptions{});
  if (!doc) return 0;

  std::string first;  // the compact text, which the round trip below reads
  for (bool pretty : {false, true}) {
    auto text = velmox::to_json(*doc, pretty);
    if (!text) fail("to_json failed", text.error().display());
    check_json(*text);
    if (!pretty) first = std::move(*text);
  }
  // Non-finite doubles are written as null, which the document reader
  // refuses, so only a text that reads is held to the round trip.
  if (auto back = velmox_core::export_::document_from_json(first, velmox_core::Limits{})) {
    auto second = velmox::to_json(*back, false);
    if (!second) fail("to_json failed", second.error().display());
    if (first != *second) fail("JSON round trip changed the document", first + "\n" + *second);
  }

  // Budgets far below those of `Document.to_svg`: a few kilobytes of DXF
  // can ask for them in full (an insert array of a block that inserts
  // itself), which is by design but would only measure the renderer's speed.
  // Work that escapes the budgets still shows, as a timeout.
  constexpr std::size_t kModels = 3;
  constexpr std::uint64_t kWork = 1000000;
  for (std::size_t i = 0; i < doc->models.size() && i < kModels; ++i) {
    velmox_core::svg::SvgOptions options;
    options.model = i;
    options.max_work = kWork;
    options.max_bytes = 8 << 20;
    (void)velmox_core::svg::render(*doc, options);
    (void)velmox_core::model::bbox_with(*doc, i, {kWork, true});
  }

  const auto version = static_cast<std::uint8_t>(size % velmox_dxf::writer::kVersionCount);
  auto written = velmox_dxf::writer::write(*doc, version);
  if (!written) fail("to_dxf failed", written.error().display());
  const auto* text = reinterpret_cast<const std::uint8_t*>(written->text.data());
  auto again = velmox_dxf::reader::read(std::span<const std::uint8_t>(text, written->text.size()),
                                        velmox_core::ReadOptions{});
  if (!again) fail("written DXF does not read back", again.error().display());
  return 0;
}
