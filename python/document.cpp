/*
 * Exposes the format-neutral drawing model to Python as the class Document, which holds the model
 * through an immutable shared handle. Structured getters and several methods convert through
 * to_py_with: the library writes compact JSON with the lock released, and json.loads builds the
 * Python value with the lock held. Large text and byte outputs (JSON, SVG, DXF, DGN, CityGML) are
 * written straight into the memory of the str or bytes returned, through StrStore or BytesRoom.
 * Each method binds and checks its arguments, including model indexes and numeric ranges, while
 * the lock is held. It then takes the handle and does the work unlocked. The scalar getters and
 * repr read the model through doc_of with the lock held.
 */
#include "python/document.h"

#include <array>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/ascii.h"
#include "core/jsonform/writer.h"
#include "front/front.h"
#include "gml/gml.h"
#include "python/binder.h"
#include "python/bytes_room.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/gil.h"
#include "python/services.h"

namespace _velmox {
namespace {

using binder::Param;
using binder::Signature;
using velmox_core::model::Document;

using Class = HandleClass<Document>;

// A plain reference, valid only while self lives. Callers use it only for short reads with the
// lock held, never in unlocked work.
const Document& doc_of(PyObject* self) { return Class::value(self); }

// Holds the document alive for work done with the lock released.
std::shared_ptr<const Document> handle_of(PyObject* self) { return Class::handle(self); }

// Always returns nullptr, with IndexError set. For example, model=3 on a document with 2 models
// gives "model index 3 out of range (document has 2 models)".
PyObject* model_index_error(std::uint64_t model, std::size_t count) {
  const std::string msg = "model index " + std::to_string(model) + " out of range (document has " +
                          std::to_string(count) + " models)";
  PyErr_SetString(PyExc_IndexError, msg.c_str());
  return nullptr;
}

// The format name as text, through the JSON mechanism of every result.
std::optional<std::string> format_name(const Document& doc) {
  // The format value is copied into the lambda, so the unlocked write does not touch the document.
  const auto format = doc.source.format;
  // The format's JSON text goes through json.loads, so the name is the str it decodes to, such as
  // dxf. A value that did not load as a str would fail in PyUnicode_AsUTF8AndSize.
  Ref name(to_py_with([format] { return services::json_text(format); }));
  if (!name) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (s == nullptr) return std::nullopt;
  return std::string(s, static_cast<std::size_t>(n));
}

// ---- getters ----

PyObject* get_format(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto name = format_name(doc_of(self));
    return name ? new_str(*name) : nullptr;
  });
}

PyObject* get_version(PyObject* self, void*) {
  // The version is decoded as strict UTF-8, so a version that is not UTF-8 raises
  // UnicodeDecodeError.
  return guarded([&]() -> PyObject* { return new_str(doc_of(self).source.version); });
}

PyObject* optional_str(const std::optional<std::string>& s) {
  // An absent value is None. Otherwise the result is a new str.
  if (!s) Py_RETURN_NONE;
  return new_str(*s);
}

PyObject* get_application(PyObject* self, void*) {
  return guarded([&]() -> PyObject* { return optional_str(doc_of(self).source.application); });
}

PyObject* get_codepage(PyObject* self, void*) {
  return guarded([&]() -> PyObject* { return optional_str(doc_of(self).source.codepage); });
}

// Member is a pointer to a Document data member. For example, &Document::layers gives a list of
// dicts. Each access writes and parses the member anew, so every call returns a new object.
template <auto Member>
PyObject* get_json_member(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto doc = handle_of(self);
    return to_py_with([&] { return services::json_text((*doc).*Member); });
  });
}

// The setter of every entry is nullptr, so all attributes are read-only. The all-null entry ends
// the table.
PyGetSetDef kGetters[] = {
    {"format", get_format, nullptr,
     "File format family: `\"dwg\"`, `\"dxf\"`, `\"dgn_v7\"`, `\"dgn_v8\"` or `\"unknown\"`.", nullptr},
    {"version", get_version, nullptr, "Format version as written in the file (for example `\"AC1032\"`).", nullptr},
    {"application", get_application, nullptr, "Producing application, if recorded.", nullptr},
    {"codepage", get_codepage, nullptr, "Code page used for 8-bit strings, if known.", nullptr},
    {"units", get_json_member<&Document::units>, nullptr,
     "Drawing units: `{\"unit\": ..., \"meters_per_unit\": ...}`.", nullptr},
    {"layers", get_json_member<&Document::layers>, nullptr, "Layers as a list of dicts.", nullptr},
    {"blocks", get_json_member<&Document::blocks>, nullptr, "Block definitions as a list of dicts.", nullptr},
    {"models", get_json_member<&Document::models>, nullptr,
     "Models (model space, layouts, sheets) as a list of dicts.", nullptr},
    {"warnings", get_json_member<&Document::warnings>, nullptr,
     "Recoverable problems met while reading, as a list of dicts.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- methods ----

PyObject* to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature sig{"Document.to_dict()", {}};
    if (!binder::bind(sig, args, nargs, kwnames, nullptr)) return nullptr;
    auto doc = handle_of(self);
    // The whole document is written as one JSON text unlocked and parsed once by json.loads.
    return to_py_with([&] { return services::json_text(*doc); });
  });
}

// A first size for the JSON text of a document: about what its entities
// take (an entity is some 400 to 700 bytes of compact JSON, about twice
// that indented). A longer text grows the block; room never written costs
// no memory.
std::size_t json_first_capacity(const Document& doc, bool pretty) {
  std::size_t entities = 0;
  for (const auto& m : doc.models) entities += m.entities.size();
  for (const auto& b : doc.blocks) entities += b.entities.size();
  // For example, 100 entities give 65536 + 100 × 640 = 129536 bytes compact, or 65536 + 128000 =
  // 193536 bytes pretty.
  return (std::size_t{1} << 16) + entities * (pretty ? 1280 : 640);
}

// The writer writes into the memory of the str returned: the finished text
// is not copied.
PyObject* document_json(const Document& doc, bool pretty) {
  namespace json = velmox_core::json;
  // Made with the lock held before w. The writer is built and run inside the unlocked step, and w
  // is destroyed before store, so store outlives the writer that uses its block.
  StrStore store;
  std::optional<json::JsonWriter> w;
  auto done = unlocked([&] {
    w.emplace(pretty ? json::JsonLayout::Pretty : json::JsonLayout::Compact, store, json_first_capacity(doc, pretty));
    json::serialize(doc, *w);
    // The value returned only gives unlocked a result to report. A failure shows as an empty
    // `done`.
    return true;
  });
  if (!done) return nullptr;
  // The writer's own byte count and ASCII flag decide whether the block becomes the str directly
  // or is decoded.
  return store.finish(w->size(), w->ascii());
}

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"pretty"}};
    static constexpr Signature sig{"Document.to_json()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    bool pretty = false;
    // to_bool accepts exactly True or False, so pretty=1 is refused with the "while processing
    // 'pretty'" note.
    if (slots[0] != nullptr && !binder::to_bool(slots[0], "pretty", pretty)) return nullptr;
    auto doc = handle_of(self);
    return document_json(*doc, pretty);
  });
}

PyObject* to_svg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"model"}, {"width"}, {"stroke"}, {"background"},
                                       {"text"},  {"expand_blocks"}, {"images"}};
    static constexpr Signature sig{"Document.to_svg()", params};
    PyObject* slots[7];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    services::SvgRequest req;
    // Set before the arguments are read, so an absent background keeps "#ffffff", as in the
    // docstring. Absent slots keep SvgRequest's own defaults.
    req.background = "#ffffff";
    if (slots[0] != nullptr && !binder::to_u64(slots[0], "model", req.model)) return nullptr;
    if (slots[1] != nullptr && !binder::to_double(slots[1], "width", req.width)) return nullptr;
    if (slots[2] != nullptr && !binder::to_double(slots[2], "stroke", req.stroke)) return nullptr;
    if (slots[3] != nullptr && !binder::to_opt_text(slots[3], "background", req.background)) return nullptr;
    if (slots[4] != nullptr && !binder::to_bool(slots[4], "text", req.text)) return nullptr;
    if (slots[5] != nullptr && !binder::to_bool(slots[5], "expand_blocks", req.expand_blocks)) return nullptr;
    if (slots[6] != nullptr && !binder::to_bool(slots[6], "images", req.images)) return nullptr;
    auto doc = handle_of(self);
    // Checked before the lock is released, so render_svg only ever sees an index below the model
    // count.
    if (req.model >= doc->models.size()) return model_index_error(req.model, doc->models.size());
    // For example, width=0, -1.0, inf or nan is refused, while 0.5 is accepted.
    auto valid = [](double v) { return std::isfinite(v) && v > 0.0; };
    if (!valid(req.width) || !valid(req.stroke)) {
      PyErr_SetString(PyExc_ValueError, "width and stroke must be finite and greater than 0");
      return nullptr;
    }
    // An empty text and "none" mean no background, the same as background=None.
    if (req.background && (req.background->empty() || *req.background == "none")) req.background.reset();
    StrStore store;  // the memory of the str returned
    auto svg = unlocked([&] { return services::render_svg(*doc, req, store); });
    if (!svg) return nullptr;
    // The svg result reports the size written and whether every byte is ASCII.
    return store.finish(svg->size, svg->ascii);
  });
}

PyObject* to_dxf(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"version"}};
    static constexpr Signature sig{"Document.to_dxf()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::string name = "r2018";
    if (slots[0] != nullptr && !binder::to_text(slots[0], "version", name)) return nullptr;
    // Lower-casing makes "R2018" match. The lower-cased text is also what an error message shows.
    velmox_core::ascii::lower_in_place(name);
    static constexpr std::array<std::string_view, 7> kVersions{"r12",   "r2000", "r2004", "r2007",
                                                               "r2010", "r2013", "r2018"};
    // The index into kVersions is the version code passed to write_dxf: r12 gives 0 and r2018
    // gives 6. kVersions.size() marks no match.
    std::size_t version = kVersions.size();
    for (std::size_t i = 0; i < kVersions.size(); ++i) {
      if (name == kVersions[i]) version = i;
    }
    if (version == kVersions.size()) {
      // For example, "R14" gives: unknown DXF version "r14"; expected r12, …
      auto q = quoted(name);
      if (!q) return nullptr;
      const std::string msg =
          "unknown DXF version " + *q + "; expected r12, r2000, r2004, r2007, r2010, r2013 or r2018";
      PyErr_SetString(PyExc_ValueError, msg.c_str());
      return nullptr;
    }
    auto doc = handle_of(self);
    StrStore store;  // the memory of the str returned
    // The DXF text is written unlocked into store's block, which finish then turns into the
    // returned str.
    return unlocked_then([&] { return services::write_dxf(*doc, static_cast<std::uint8_t>(version), store); },
                         [&](const services::StoredText& text) { return store.finish(text.size, text.ascii); });
  });
}

PyObject* entities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"model"}};
    static constexpr Signature sig{"Document.entities()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::uint64_t model = 0;
    if (slots[0] != nullptr && !binder::to_u64(slots[0], "model", model)) return nullptr;
    auto doc = handle_of(self);
    if (model >= doc->models.size()) return model_index_error(model, doc->models.size());
    // The cast is safe because model is below the model count, which is a size_t.
    const auto& list = doc->models[static_cast<std::size_t>(model)].entities;
    Ref items(to_py_with([&] { return services::json_text(list); }));
    if (!items) return nullptr;
    // The whole list of entity dicts is built before the iterator is returned, so iterating does
    // no further conversion.
    return PyObject_GetIter(items.get());
  });
}

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"text", true}};
    static constexpr Signature sig{"Document.from_json()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    // The str's own UTF-8 form is read in place, with the lock released: a
    // str never changes, its UTF-8 form lives as long as it does, and the
    // call's arguments keep it alive until the read returns.
    std::string_view text;
    if (!binder::to_text_view(slots[0], "text", text)) return nullptr;
    // The JSON is read with default Limits.
    return unlocked_then([&] { return services::document_from_json(text, velmox_core::Limits{}); },
                         [](Document&& doc) { return wrap_document(std::move(doc)); });
  });
}

PyObject* to_dgn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"seed", true}, {"options_json"}};
    static constexpr Signature sig{"Document.to_dgn()", params};
    PyObject* slots[2];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::span<const std::uint8_t> seed;
    // seed is required, so its slot is never nullptr. to_bytes accepts only a bytes object (or
    // subclass) and reads it in place.
    if (!binder::to_bytes(slots[0], "seed", seed)) return nullptr;
    velmox_dgn::writer::WriteOptions options;
    // options_json left out or None keeps the default WriteOptions. A text that does not parse
    // raises ValueError with the parser's message.
    if (!binder::to_options(slots[1], "options_json", services::write_options_from_json, options)) return nullptr;
    auto doc = handle_of(self);
    // `seed` points into the bytes object that the call's arguments keep
    // alive. The file is laid out straight into the bytes object returned.
    BytesRoom room;
    return unlocked_then(
        [&] {
          // The writer asks for the exact file size through this callback. room() takes the lock
          // only to make the bytes object.
          return velmox_dgn::writer::write_v8_into(*doc, seed, options, [&](std::size_t n) { return room.room(n); });
        },
        [&](std::size_t) { return room.take(); });
  });
}

bool citygml_args(PyObject* srs, PyObject* lod, velmox_gml::export_::ExportOptions& options) {
  // srs_name is required, so bind guarantees that srs is non-null here.
  if (!binder::to_text(srs, "srs_name", options.srs_name)) return false;
  // lod defaults to 1. A given value must lie in 0..255, so lod=256 raises "number too large to
  // fit in target type".
  std::uint64_t level = 1;
  if (lod != nullptr && !binder::to_bounded(lod, "lod", 255, level)) return false;
  options.lod = static_cast<std::uint8_t>(level);
  return true;
}

PyObject* to_citygml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"srs_name", true}, {"lod"}};
    static constexpr Signature sig{"Document.to_citygml()", params};
    PyObject* slots[2];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    velmox_gml::export_::ExportOptions options;
    if (!citygml_args(slots[0], slots[1], options)) return nullptr;
    auto doc = handle_of(self);
    BytesRoom room;
    return unlocked_then([&] { return velmox_gml::write_document_into(*doc, options, room); },
                         [&] { return room.take(); });
  });
}

PyObject* to_citygml_with_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"srs_name", true}, {"lod"}, {"metadata_only"}};
    static constexpr Signature sig{"Document.to_citygml_with_report()", params};
    PyObject* slots[3];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    velmox_gml::export_::ExportOptions options;
    if (!citygml_args(slots[0], slots[1], options)) return nullptr;
    bool metadata_only = false;
    if (slots[2] != nullptr && !binder::to_bool(slots[2], "metadata_only", metadata_only)) return nullptr;
    auto doc = handle_of(self);
    BytesRoom room;
    return unlocked_then(
        [&] { return velmox_gml::write_document_with_report_into(*doc, options, metadata_only, room); },
        [&](const auto& report) -> PyObject* {
          // The XML bytes are taken into a Ref first, so they are released if the report dict
          // fails.
          Ref xml(room.take());
          Ref dict(report_to_py(report));
          if (!dict) return nullptr;
          // PyTuple_Pack takes its own references, so the Refs drop theirs. The result is (bytes,
          // dict).
          return PyTuple_Pack(2, xml.get(), dict.get());
        });
  });
}

// Each docstring's "$self…\n--\n\n" header gives the interpreter the text signature. from_json is
// a static method, and the all-null entry ends the table.
PyMethodDef kMethods[] = {
    fastcall_method("to_dict", to_dict, "to_dict($self)\n--\n\nThe whole document as nested dicts and lists."),
    fastcall_method("to_json", to_json, "to_json($self, pretty=False)\n--\n\nThe whole document as a JSON string."),
    fastcall_method("to_svg", to_svg,
                    "to_svg($self, model=0, width=1600.0, stroke=1.0, background=\"#ffffff\", text=True, "
                    "expand_blocks=True, images=True)\n--\n\nRenders one model as an SVG string."),
    fastcall_method("to_dxf", to_dxf,
                    "to_dxf($self, version=\"r2018\")\n--\n\nWrites the document as ASCII DXF text."),
    fastcall_method("entities", entities,
                    "entities($self, model=0)\n--\n\nIterates over the entities of one model as dicts."),
    fastcall_method("from_json", from_json, "from_json(text)\n--\n\nYeni nötr modeli JSON sözleşmesinden oluşturur.",
                    METH_STATIC),
    fastcall_method("to_dgn", to_dgn,
                    "to_dgn($self, seed, options_json=None)\n--\n\n"
                    "Seed baytlarıyla V8 çıktısı üretir; seçenekler WriteOptions JSON sözleşmesidir."),
    fastcall_method("to_citygml", to_citygml,
                    "to_citygml($self, srs_name, lod=1)\n--\n\n"
                    "Koordinatları değiştirmeden genel CityGML geometrisi üretir."),
    fastcall_method("to_citygml_with_report", to_citygml_with_report,
                    "to_citygml_with_report($self, srs_name, lod=1, metadata_only=False)\n--\n\n"
                    "Returns XML bytes and diagnostics; metadata-only fallback is explicit."),
    {nullptr, nullptr, 0, nullptr},
};

PyObject* repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const Document& doc = doc_of(self);
    std::uint64_t count = 0;
    // Counts only the entities of models, not those inside block definitions.
    for (const auto& m : doc.models) count += m.entities.size();
    auto format = format_name(doc);
    if (!format) return nullptr;
    // The version is quoted with escapes, but the format name is not. For example:
    // <velmox.Document format=dxf version="AC1032" models=2 entities=150>.
    auto version = quoted(doc.source.version);
    if (!version) return nullptr;
    const std::string text = "<velmox.Document format=" + *format + " version=" + *version +
                             " models=" + std::to_string(doc.models.size()) + " entities=" + std::to_string(count) +
                             ">";
    return new_str(text);
  });
}

// The table adds repr and the read-only getters to the shared deallocation, and ends with {0,
// nullptr}.
PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("A drawing in the format-neutral model.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&Class::dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetters},
    {0, nullptr},
};

PyType_Spec kType = Class::type_of("velmox.Document", kSlots);

// Null until class_once builds the class on the first call to document_type, and then kept.
PyObject* g_type = nullptr;

}  // namespace

PyObject* document_type() { return class_once(g_type, kType); }

// Moves doc into a new Document object of the class built by document_type.
PyObject* wrap_document(Document&& doc) { return Class::wrap(document_type(), std::move(doc)); }

}  // namespace _velmox
