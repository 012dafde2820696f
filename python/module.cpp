// The extension module _velmox: start-up and the module functions read,
// detect and read_citygml.
#include <string>
#include <utility>
#include <variant>

#include "front/front.h"
#include "gml/gml.h"
#include "python/binder.h"
#include "python/citygml_document.h"
#include "python/convert.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/gil.h"
#include "python/py.h"
#include "python/services.h"

namespace _velmox {
namespace {

using binder::Param;
using binder::Signature;

// Binds the arguments into slots (null where not given), builds ReadOptions from the keywords,
// takes the source as a path or bytes, and parses with the interpreter lock released. Any failing
// step returns nullptr with the exception already set.
PyObject* read(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {
        {"source", true},           {"keep_raw", false, true},          {"codepage", false, true},
        {"max_input_bytes", false, true}, {"max_decompressed_bytes", false, true}, {"max_objects", false, true},
        {"max_depth", false, true},
    };
    static constexpr Signature sig{"read()", params};
    PyObject* slots[7];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;

    // Keywords first, in parameter order; the source after them.
    velmox_core::ReadOptions options;
    auto& limits = options.limits;
    if (slots[1] != nullptr && !binder::to_bool(slots[1], "keep_raw", options.keep_raw)) return nullptr;
    if (slots[2] != nullptr && !binder::to_opt_text(slots[2], "codepage", options.fallback_codepage)) return nullptr;
    // An absent or None argument keeps the default limit from ReadOptions; anything else must
    // convert to an unsigned 64-bit integer.
    auto opt_u64 = [](PyObject* arg, const char* name, std::uint64_t& field) {
      return arg == nullptr || arg == Py_None || binder::to_u64(arg, name, field);
    };
    if (!opt_u64(slots[3], "max_input_bytes", limits.max_input_bytes)) return nullptr;
    if (!opt_u64(slots[4], "max_decompressed_bytes", limits.max_decompressed_bytes)) return nullptr;
    if (!opt_u64(slots[5], "max_objects", limits.max_objects)) return nullptr;
    if (slots[6] != nullptr && slots[6] != Py_None) {
      std::uint64_t depth = 0;
      // 0xFFFFFFFF is the largest std::uint32_t, so a value accepted within this bound survives
      // the cast unchanged.
      if (!binder::to_bounded(slots[6], "max_depth", 0xFFFFFFFFu, depth)) return nullptr;
      limits.max_depth = static_cast<std::uint32_t>(depth);
    }

    Source source;
    // take_source is given the input limit. A source that comes back as OversizedBytes is refused
    // here with its size and the limit, before any parsing.
    if (!take_source(slots[0], limits.max_input_bytes, source)) return nullptr;
    if (const auto* big = std::get_if<OversizedBytes>(&source)) {
      return map_err(velmox_core::Error::input_too_large(big->size, limits.max_input_bytes));
    }
    // A std::string alternative is a path for the reader to open; otherwise the source is
    // HeldBytes read from memory.
    auto doc = unlocked([&] {
      if (auto* path = std::get_if<std::string>(&source)) return velmox::open_with(*path, options);
      return velmox::read_with(std::get<HeldBytes>(source).span(), options);
    });
    source = std::string();  // drop the bytes with the lock held, before wrapping
    // nullopt means a C++ exception escaped the work and unlocked has already raised it; an error
    // Result is mapped on the next line.
    if (!doc) return nullptr;
    if (!*doc) return map_err(doc->error());
    return wrap_document(std::move(**doc));
  });
}

// Returns None for an unrecognized header; otherwise it hands the format's JSON text from
// services::json_text to to_py_with.
PyObject* detect(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"data", true}};
    static constexpr Signature sig{"detect()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::span<const std::uint8_t> data;
    if (!binder::to_bytes(slots[0], "data", data)) return nullptr;
    auto format = unlocked([&] { return velmox::detect(data); });
    if (!format) return nullptr;
    // An empty inner result means the header matched no format.
    if (!*format) Py_RETURN_NONE;
    const auto f = **format;
    return to_py_with([f] { return services::json_text(f); });
  });
}

// Reads CityGML into its native document rather than the neutral model. The options come from an
// optional JSON string parsed by services::read_options_from_json.
PyObject* read_citygml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"data", true}, {"options_json"}};
    static constexpr Signature sig{"read_citygml()", params};
    PyObject* slots[2];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::span<const std::uint8_t> data;
    if (!binder::to_bytes(slots[0], "data", data)) return nullptr;
    velmox_core::ReadOptions options;
    if (!binder::to_options(slots[1], "options_json", services::read_options_from_json, options)) return nullptr;
    // `data` points into the bytes object that the call's arguments keep alive.
    return unlocked_then([&] { return velmox_gml::read_native(data, options); },
                         [](velmox_gml::native::CityGmlDocument&& doc) { return wrap_citygml(std::move(doc)); });
  });
}

// Casting through void (*)() turns the fastcall signature into PyCFunction; the METH_FASTCALL |
// METH_KEYWORDS flags tell the interpreter which signature to call it with.
#define VELMOX_FUNCTION(name, fn, doc) \
  PyMethodDef { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS, doc }

// Each docstring starts with a signature line followed by a "--" line, the form CPython uses to
// build __text_signature__.
PyMethodDef kRead = VELMOX_FUNCTION(
    "read", read,
    "read(source, *, keep_raw=False, codepage=None, max_input_bytes=None, max_decompressed_bytes=None, "
    "max_objects=None, max_depth=None)\n--\n\nReads a drawing from a path or from bytes.");
PyMethodDef kDetect = VELMOX_FUNCTION(
    "detect", detect,
    "detect(data)\n--\n\nDetects the format of `data` from its header; returns `None` when unrecognized.");
PyMethodDef kReadCitygml = VELMOX_FUNCTION(
    "read_citygml", read_citygml,
    "read_citygml(data, options_json=None)\n--\n\n"
    "CityGML baytlarını nötr modele indirgemeden okur; seçenekler ReadOptions JSON sözleşmesidir.");

#undef VELMOX_FUNCTION

// A null class means building it failed and left an exception set. PyModule_AddObjectRef takes its
// own reference, so the borrowed one stays with its cache.
int add_ref(PyObject* module, const char* name, PyObject* borrowed) {
  if (borrowed == nullptr) return -1;
  return PyModule_AddObjectRef(module, name, borrowed);
}

int add_function(PyObject* module, PyMethodDef* def) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return -1;
  // The module name becomes the function's __module__; the function holds its own reference to it,
  // so this one is dropped at once.
  Ref fn(PyCFunction_NewEx(def, nullptr, module_name));
  Py_DECREF(module_name);
  if (!fn) return -1;
  // The module takes its own reference, and fn releases the creation reference on return.
  return PyModule_AddObjectRef(module, def->ml_name, fn.get());
}

// The module body: the eleven attributes, in this order.
int module_body(PyObject* module) {
  // Each class is built here on first use. The first failing step stops the body, and attributes
  // added before it stay in the module.
  if (add_ref(module, "Document", document_type()) < 0) return -1;
  if (add_function(module, &kRead) < 0) return -1;
  if (add_function(module, &kDetect) < 0) return -1;
  if (add_function(module, &kReadCitygml) < 0) return -1;
  if (add_ref(module, "CityGmlDocument", citygml_document_type()) < 0) return -1;
  if (add_ref(module, "VelmoxError", exception_class(ExcKind::VelmoxError)) < 0) return -1;
  if (add_ref(module, "UnknownFormatError", exception_class(ExcKind::UnknownFormat)) < 0) return -1;
  if (add_ref(module, "UnsupportedError", exception_class(ExcKind::Unsupported)) < 0) return -1;
  if (add_ref(module, "LimitExceededError", exception_class(ExcKind::LimitExceeded)) < 0) return -1;
  if (add_ref(module, "InvalidDataError", exception_class(ExcKind::InvalidData)) < 0) return -1;
  return PyModule_AddStringConstant(module, "__version__", "0.3.3");
}

// Runs as the Py_mod_exec slot on the module the interpreter created; a C++ exception that escapes
// becomes a Python exception, and -1 is returned.
int exec_module(PyObject* module) {
  return guarded(
      [&]() -> int {
        if (!PyModule_Check(module)) {
          PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", Py_TYPE(module)->tp_name,
                       PyModule_Type.tp_name);
          return -1;
        }
        return module_body(module);
      },
      -1);
}

// The {0, nullptr} entry ends the slot list.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// A size of zero gives the module no per-module state; the cached classes live in process-wide
// statics instead.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_velmox",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace _velmox

// Uses multi-phase initialization: PyModuleDef_Init returns the definition, and the interpreter
// then creates the module and runs exec_module.
PyMODINIT_FUNC PyInit__velmox() { return PyModuleDef_Init(&_velmox::kModule); }
