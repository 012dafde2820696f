/*
 * Sorts the arguments of a vectorcall into one slot per parameter of a Signature, then turns
 * single argument objects into C++ values. bind fills the slots in parameter order and raises
 * TypeError with messages worded like the interpreter's own. Each to_ function reads one object,
 * writes `out` only on success, and on failure leaves a Python error set, adds the parameter's
 * name through add_argument_note, and returns false.
 */
#include "python/binder.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "python/errors.h"

namespace _velmox::binder {
namespace {

const char* type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

// The type's short name, as the interpreter shows it in messages.
std::string short_type_name(PyObject* obj) {
  // PyType_GetName can fail; the error is then cleared and the raw tp_name is used instead.
  Ref name(PyType_GetName(Py_TYPE(obj)));
  if (name) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n)) return std::string(s, static_cast<std::size_t>(n));
  }
  PyErr_Clear();
  return type_name(obj);
}

bool fail_type(PyObject* obj, const char* name, const char* expected) {
  const std::string msg = "'" + short_type_name(obj) + "' object is not an instance of '" + expected + "'";
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  add_argument_note(name);
  return false;
}

bool fail_here(const char* name) {
  add_argument_note(name);
  return false;
}

bool is_numpy_bool(PyObject* obj) {
  const char* n = type_name(obj);
  // Matches the type name as text for both numpy spellings, so numpy need not be imported.
  return std::strcmp(n, "numpy.bool_") == 0 || std::strcmp(n, "numpy.bool") == 0;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      // The comma comes only with three or more names: for two names, i == 1 adds just " and ".
      if (names.size() > 2) out += ',';
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

bool type_error(const std::string& msg) {
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  return false;
}

}  // namespace

bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, PyObject** slots) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const std::size_t count = sig.params.size();
  std::size_t positional = 0;  // parameters that may be given by position
  std::size_t required_positional = 0;
  for (const Param& p : sig.params) {
    if (p.keyword_only) continue;
    ++positional;
    if (p.required) ++required_positional;
  }
  // A null slot means "not given", which the duplicate and missing checks below rely on.
  for (std::size_t i = 0; i < count; ++i) slots[i] = nullptr;

  if (static_cast<std::size_t>(nargs) > positional) {
    const char* was = nargs == 1 ? "was" : "were";
    std::string msg = sig.full_name;
    // With parameters (a required, b optional) and three given, the message reads "f takes from 1
    // to 2 positional arguments but 3 were given".
    if (required_positional != positional) {
      msg += " takes from " + std::to_string(required_positional) + " to " + std::to_string(positional);
    } else {
      msg += " takes " + std::to_string(positional);
    }
    msg += " positional arguments but " + std::to_string(nargs) + " " + was + " given";
    return type_error(msg);
  }
  // Slot i takes the i-th positional argument, so slots match only when every parameter that may
  // be given by position comes before the keyword-only ones.
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &len);
    // The conversion error stays set for the caller.
    if (s == nullptr) return false;
    const std::string_view key_text(s, static_cast<std::size_t>(len));
    std::size_t found = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (key_text == sig.params[i].name) {
        found = i;
        break;
      }
    }
    if (found == count) {
      return type_error(std::string(sig.full_name) + " got an unexpected keyword argument '" + std::string(key_text) +
                        "'");
    }
    // The keyword names a slot already filled, either by position or by an earlier keyword.
    if (slots[found] != nullptr) {
      return type_error(std::string(sig.full_name) + " got multiple values for argument '" + std::string(key_text) +
                        "'");
    }
    // The values of the keywords follow the positional arguments in `args`.
    slots[found] = args[nargs + k];
  }

  // Missing positional parameters are reported before keyword-only ones, and only one message is
  // raised, e.g. "f missing 2 required positional arguments: 'a' and 'b'".
  for (bool keyword_only : {false, true}) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < count; ++i) {
      const Param& p = sig.params[i];
      if (p.keyword_only == keyword_only && p.required && slots[i] == nullptr) missing.push_back(p.name);
    }
    if (!missing.empty()) {
      return type_error(std::string(sig.full_name) + " missing " + std::to_string(missing.size()) + " required " +
                        (keyword_only ? "keyword" : "positional") + " " +
                        (missing.size() == 1 ? "argument" : "arguments") + ": " + name_list(missing));
    }
  }
  return true;
}

bool to_bool(PyObject* obj, const char* name, bool& out) {
  // Only the two bool singletons pass here, so an int such as 1 is refused.
  if (obj == Py_True || obj == Py_False) {
    out = obj == Py_True;
    return true;
  }
  if (is_numpy_bool(obj)) {
    const int v = PyObject_IsTrue(obj);
    if (v < 0) return fail_here(name);
    out = v != 0;
    return true;
  }
  return fail_type(obj, name, "bool");
}

bool to_text(PyObject* obj, const char* name, std::string& out) {
  if (!PyUnicode_Check(obj)) return fail_type(obj, name, "str");
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
  if (s == nullptr) return fail_here(name);
  out.assign(s, static_cast<std::size_t>(len));
  return true;
}

bool to_text_view(PyObject* obj, const char* name, std::string_view& out) {
  if (!PyUnicode_Check(obj)) return fail_type(obj, name, "str");
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
  if (s == nullptr) return fail_here(name);
  // The view borrows the UTF-8 buffer held by the str, so it stays valid only while `obj` lives.
  out = std::string_view(s, static_cast<std::size_t>(len));
  return true;
}

bool to_opt_text(PyObject* obj, const char* name, std::optional<std::string>& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  std::string text;
  if (!to_text(obj, name, text)) return false;
  out = std::move(text);
  return true;
}

bool to_u64(PyObject* obj, const char* name, std::uint64_t& out) {
  // PyNumber_Index takes ints and objects with __index__, and refuses floats.
  Ref index(PyNumber_Index(obj));
  if (!index) return fail_here(name);
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The all-ones value is a legitimate result, so only a set error marks failure; negative numbers
  // raise OverflowError here.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_here(name);
  out = v;
  return true;
}

bool to_bounded(PyObject* obj, const char* name, std::uint64_t max, std::uint64_t& out) {
  Ref index(PyNumber_Index(obj));
  if (!index) return fail_here(name);
  // Values above the range of long long already fail in PyLong_AsLongLong with its own
  // OverflowError.
  const long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) return fail_here(name);
  if (v < 0) {
    PyErr_SetString(PyExc_OverflowError, "number too small to fit in target type");
    return fail_here(name);
  }
  // For example, with max 64, the value 65 fails here and the value 64 passes.
  if (static_cast<unsigned long long>(v) > max) {
    PyErr_SetString(PyExc_OverflowError, "number too large to fit in target type");
    return fail_here(name);
  }
  out = static_cast<std::uint64_t>(v);
  return true;
}

bool to_double(PyObject* obj, const char* name, double& out) {
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is a legitimate result, so only a set error marks failure; ints and objects with
  // __float__ are accepted as well.
  if (v == -1.0 && PyErr_Occurred()) return fail_here(name);
  out = v;
  return true;
}

bool to_bytes(PyObject* obj, const char* name, std::span<const std::uint8_t>& out) {
  if (!PyBytes_Check(obj)) return fail_type(obj, name, "bytes");
  // The span points into the bytes object's own storage without copying, so it stays valid only
  // while `obj` lives.
  out = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(obj)),
                                      static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
  return true;
}

}  // namespace _velmox::binder
