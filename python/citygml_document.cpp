/*
 * Exposes the native CityGML tree to Python as the class CityGmlDocument. Each method runs inside
 * guarded, matches its arguments with binder::bind and converts them while the lock is held, so a
 * bad argument fails before any work starts. Most methods then take a shared handle to the
 * immutable tree and do the library work through unlocked_then, with the lock released, before
 * building the Python result. XML output is laid out straight into a BytesRoom bytes object, and
 * reports become dicts through report_to_py. The class object is built once, on first use, and
 * cached in g_type.
 */
#include "python/citygml_document.h"

#include <new>
#include <string>
#include <utility>

#include "gml/gml.h"
#include "python/binder.h"
#include "python/bytes_room.h"
#include "python/convert.h"
#include "python/document.h"
#include "python/errors.h"
#include "python/gil.h"
#include "python/services.h"

namespace _velmox {
namespace {

using binder::Param;
using binder::Signature;
using velmox_gml::native::CityGmlDocument;
using velmox_gml::validate::ValidationOptions;

using Class = HandleClass<CityGmlDocument>;

// A shared owner of the tree, taken with the lock held. The unlocked work captures it, so the tree
// stays alive for that work even without the lock.
std::shared_ptr<const CityGmlDocument> handle_of(PyObject* self) { return Class::handle(self); }

// The validation options of an option text (None: the defaults).
bool validation_options(PyObject* arg, ValidationOptions& out) {
  // An absent slot (nullptr) or None leaves `out` default-constructed. A str goes to
  // services::validation_options_from_json, and a text that does not parse raises ValueError with
  // that parser's message.
  return binder::to_options(arg, "options_json", services::validation_options_from_json, out);
}

PyObject* to_gml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // Neither required nor keyword-only, so options_json may be given by position or by keyword.
    // Its slot is nullptr when it is left out.
    static constexpr Param params[] = {{"options_json"}};
    static constexpr Signature sig{"CityGmlDocument.to_gml()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    ValidationOptions options;
    if (!validation_options(slots[0], options)) return nullptr;
    auto doc = handle_of(self);
    // Made and destroyed here with the lock held. If serialization fails after room() was called,
    // the bytes still referenced here are released when room leaves scope.
    BytesRoom room;
    // The serializer runs with the lock released and calls room.room() with the exact size. The
    // second step takes those bytes as the return value.
    return unlocked_then([&] { return velmox_gml::xml::validated_serialize_into(*doc, options, room); },
                         [&] { return room.take(); });
  });
}

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Signature sig{"CityGmlDocument.to_json()", {}};
    // There are no parameters, so any positional or keyword argument is refused and bind needs no
    // slot array.
    if (!binder::bind(sig, args, nargs, kwnames, nullptr)) return nullptr;
    // Written with the lock held.
    std::string text;
    // A first size only: the string grows as serialize appends, the same as in report_to_py.
    text.reserve(128);
    handle_of(self)->serialize(text);
    // The text is decoded as strict UTF-8, so invalid bytes raise UnicodeDecodeError and give
    // nullptr.
    return new_str(text);
  });
}

PyObject* validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"options_json"}};
    static constexpr Signature sig{"CityGmlDocument.validate()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    ValidationOptions options;
    if (!validation_options(slots[0], options)) return nullptr;
    auto doc = handle_of(self);
    // The report comes back with the lock held. report_to_py then releases the lock again to write
    // its JSON and parses that JSON with json.loads.
    return unlocked_then([&] { return velmox_gml::validate::validate(*doc, options); },
                         [](const auto& report) { return report_to_py(report); });
  });
}

// A static method: the first parameter is not used.
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"text", true}};
    static constexpr Signature sig{"CityGmlDocument.from_json()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::string text;
    if (!binder::to_text(slots[0], "text", text)) return nullptr;
    // Parsed with default ReadOptions while the lock is held, unlike the other methods here.
    auto doc = velmox_gml::read_native_json(text, velmox_core::ReadOptions{});
    // A read failure becomes the Python exception that map_err chooses for the library error.
    if (!doc) return map_err(doc.error());
    return wrap_citygml(std::move(*doc));
  });
}

PyObject* to_document(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"lod"}};
    static constexpr Signature sig{"CityGmlDocument.to_document()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::optional<std::uint8_t> lod;
    // Leaving out lod and passing None mean the same thing: lod stays empty and the mapping gets
    // no level.
    if (slots[0] != nullptr && slots[0] != Py_None) {
      std::uint64_t level = 0;
      // The level must lie in 0..255. For example, lod=300 raises "number too large to fit in
      // target type", lod=-1 raises "number too small…", and lod=2 gives level 2.
      if (!binder::to_bounded(slots[0], "lod", 255, level)) return nullptr;
      // This cast cannot truncate, because to_bounded already checked level <= 255.
      lod = static_cast<std::uint8_t>(level);
    }
    auto doc = handle_of(self);
    return unlocked_then([&] { return velmox_gml::mapping::to_document(*doc, lod, velmox_core::ReadOptions{}); },
                         [](velmox_core::model::Document&& out) { return wrap_document(std::move(out)); });
  });
}

PyObject* preflight_tkgm(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr Param params[] = {{"profile", true}};
    static constexpr Signature sig{"CityGmlDocument.preflight_tkgm()", params};
    PyObject* slots[1];
    if (!binder::bind(sig, args, nargs, kwnames, slots)) return nullptr;
    std::string name;
    if (!binder::to_text(slots[0], "profile", name)) return nullptr;
    using velmox_gml::tkgm::TkgmProfile;
    TkgmProfile profile;
    // The comparison is exact and case-sensitive, so "City-Model-Tender" falls through to the
    // error below.
    if (name == "city-model-tender") {
      profile = TkgmProfile::CityModelTender;
    } else if (name == "digital-building-registration") {
      profile = TkgmProfile::DigitalBuildingRegistration;
    } else {
      return map_err(velmox_core::Error::invalid(
          0, "TKGM profile must be city-model-tender or digital-building-registration"));
    }
    auto doc = handle_of(self);
    // The preflight runs with default Limits and the lock released.
    return unlocked_then([&] { return velmox_gml::tkgm::preflight(*doc, profile, velmox_core::Limits{}); },
                         [](const auto& report) { return report_to_py(report); });
  });
}

// Each docstring starts with "name($self, …)\n--\n\n", the form from which the interpreter takes a
// text signature for inspect. The all-null entry ends the table.
PyMethodDef kMethods[] = {
    fastcall_method("to_gml", to_gml,
                    "to_gml($self, options_json=None)\n--\n\n"
                    "UTF-8 CityGML baytlarını üretir; seçenekler ValidationOptions JSON sözleşmesidir."),
    fastcall_method("to_json", to_json, "to_json($self)\n--\n\nÖzgün modeli düzenlenebilir JSON metnine dönüştürür."),
    fastcall_method("validate", validate,
                    "validate($self, options_json=None)\n--\n\n"
                    "Yapısal/geometrik kontrolleri çalıştırıp sayaçları döndürür."),
    fastcall_method("from_json", from_json,
                    "from_json(text)\n--\n\n"
                    "Yeni CityGML modelini JSON sözleşmesinden oluşturur ve yapısını denetler.",
                    METH_STATIC),
    fastcall_method("to_document", to_document,
                    "to_document($self, lod=None)\n--\n\nSeçilen LoD geometrisini nötr modele aktarır."),
    fastcall_method("preflight_tkgm", preflight_tkgm,
                    "preflight_tkgm($self, profile)\n--\n\n"
                    "Local TKGM checks for city-model-tender or digital-building-registration.\n"
                    "Requires an explicit profile; never establishes official acceptance."),
    {nullptr, nullptr, 0, nullptr},
};

// The table ends with the {0, nullptr} entry. The instances are deallocated by the shared
// HandleClass code.
PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("Özgün CityGML nesne ağını ve XML uzantılarını koruyan belge.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&Class::dealloc)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

// The spec names the type "velmox.CityGmlDocument". It is turned into a class only when
// citygml_document_type is first called.
PyType_Spec kType = Class::type_of("velmox.CityGmlDocument", kSlots);

// Null until class_once fills it on first use, and then kept.
PyObject* g_type = nullptr;

}  // namespace

PyObject* citygml_document_type() { return class_once(g_type, kType); }

PyObject* wrap_citygml(CityGmlDocument&& doc) { return Class::wrap(citygml_document_type(), std::move(doc)); }

}  // namespace _velmox
