// The argument binder: matches vectorcall arguments to parameters and
// converts them, with the interpreter's TypeError texts for binding faults
// and the note "while processing '{name}'" on a failed conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "python/py.h"

namespace _velmox::binder {

struct Param {
  const char* name;
  bool required = false;
  bool keyword_only = false;
};

struct Signature {
  const char* full_name;  ///< as shown in messages: "read()", "Document.to_svg()"
  std::span<const Param> params;
};

/// Fills `slots` (one per parameter, borrowed references, nullptr when not
/// given) from a vectorcall. Returns false with a TypeError set for too many
/// positional arguments, a repeated or unknown keyword, or a missing
/// required argument.
[[nodiscard]] bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                        PyObject** slots);

// Conversions. Each returns false with the exception set (and the argument
// note added) when `obj` does not convert.

/// Exactly True or False (NumPy's boolean scalar through its __bool__).
[[nodiscard]] bool to_bool(PyObject* obj, const char* name, bool& out);
/// A str, as UTF-8.
[[nodiscard]] bool to_text(PyObject* obj, const char* name, std::string& out);
/// A str, as a view of its UTF-8 form, which the str keeps: valid while `obj`
/// lives (a large text is read in place instead of copied).
[[nodiscard]] bool to_text_view(PyObject* obj, const char* name, std::string_view& out);
/// A str or None.
[[nodiscard]] bool to_opt_text(PyObject* obj, const char* name, std::optional<std::string>& out);
/// An int (or __index__) in 0..2^64-1; the interpreter's errors outside it.
[[nodiscard]] bool to_u64(PyObject* obj, const char* name, std::uint64_t& out);
/// An int (or __index__) in 0..max; "number too small/large to fit in target
/// type" inside the signed 64-bit range, the interpreter's error beyond it.
[[nodiscard]] bool to_bounded(PyObject* obj, const char* name, std::uint64_t max, std::uint64_t& out);
/// A float, or anything the interpreter converts to one.
[[nodiscard]] bool to_double(PyObject* obj, const char* name, double& out);
/// A bytes object (or an instance of a subclass), read in place.
[[nodiscard]] bool to_bytes(PyObject* obj, const char* name, std::span<const std::uint8_t>& out);

/// An options JSON text or None (`out` then stays as it is), turned into
/// `out` by `parse`, which gives the options or a message: a ValueError
/// with the message when the text does not parse.
template <class Options, class Parse>
[[nodiscard]] bool to_options(PyObject* obj, const char* name, Parse&& parse, Options& out) {
  std::optional<std::string> text;
  if (obj != nullptr && !to_opt_text(obj, name, text)) return false;
  if (!text) return true;
  auto parsed = parse(*text);
  if (!parsed) {
    PyErr_SetString(PyExc_ValueError, parsed.error().c_str());
    return false;
  }
  out = std::move(*parsed);
  return true;
}

}  // namespace _velmox::binder
