/*
 * Builds the module's five exception classes lazily and turns core errors and escaping C++
 * exceptions into Python exceptions. exception_class creates VelmoxError before any subclass,
 * because each subclass uses it as its base, and it caches every class in g_classes. raise and
 * map_err both go through it, so a class is made only when it is first raised or added to the
 * module. map_err picks a module class by error kind, or a built-in OSError subclass for I/O
 * errors. Each function that sets an exception returns nullptr, so entry points can return its
 * result directly.
 */
#include "python/errors.h"

#include <cerrno>
#include <exception>
#include <new>
#include <string>

namespace _velmox {
namespace {

using velmox_core::Error;
using velmox_core::error::ErrorKind;
using velmox_core::error::IoKind;

// The qualified name's module prefix becomes the class's __module__ when it is passed to
// PyErr_NewExceptionWithDoc.
struct ExcClassDef {
  const char* qualified_name;
  const char* doc;
};

// Indexed by ExcKind; every class but the first derives from VelmoxError.
constexpr ExcClassDef kExcClassDefs[] = {
    {"_velmox.VelmoxError", "Base class of all velmox errors."},
    {"_velmox.UnknownFormatError", "The input is not a recognized drawing format."},
    {"_velmox.UnsupportedError", "Valid input that uses a feature velmox does not implement."},
    {"_velmox.LimitExceededError", "The input would exceed a configured resource limit."},
    {"_velmox.InvalidDataError", "The input is truncated or violates the format."},
};

// Created once per process, then kept. Creation runs with the interpreter
// lock held; if creating one lets another thread in (the interpreter may
// switch threads while it builds the class) and that thread wins, the late
// copy is dropped so every caller sees one class object.
PyObject* g_classes[5] = {};

// The OS error number takes precedence: a listed errno picks the matching OSError subclass, and
// any other non-zero value gives plain OSError. Only zero falls through to the I/O kind, so EACCES
// gives PermissionError whatever io_kind says.
PyObject* os_error_class(const Error& error) {
  switch (error.os_errno()) {
    case ENOENT: return PyExc_FileNotFoundError;
    case EPERM:
    case EACCES: return PyExc_PermissionError;
    case ECONNREFUSED: return PyExc_ConnectionRefusedError;
    case ECONNRESET: return PyExc_ConnectionResetError;
    case ECONNABORTED: return PyExc_ConnectionAbortedError;
    case EPIPE: return PyExc_BrokenPipeError;
    case EEXIST: return PyExc_FileExistsError;
    case EAGAIN: return PyExc_BlockingIOError;
    case ENOTDIR: return PyExc_NotADirectoryError;
    case EISDIR: return PyExc_IsADirectoryError;
    case ETIMEDOUT: return PyExc_TimeoutError;
    case EINTR: return PyExc_InterruptedError;
    case ENOMEM: return PyExc_MemoryError;
    case 0: break;
    default: return PyExc_OSError;
  }
  // An I/O error without an error number: its kind alone decides.
  switch (error.io_kind()) {
    case IoKind::NotFound: return PyExc_FileNotFoundError;
    case IoKind::PermissionDenied: return PyExc_PermissionError;
    case IoKind::IsADirectory: return PyExc_IsADirectoryError;
    case IoKind::NotADirectory: return PyExc_NotADirectoryError;
    case IoKind::Interrupted: return PyExc_InterruptedError;
    case IoKind::Other:
    case IoKind::InvalidInput: break;
  }
  // InvalidInput, Other and any kind without a case end up as plain OSError.
  return PyExc_OSError;
}

}  // namespace

PyObject* exception_class(ExcKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // Cached classes are returned borrowed; g_classes keeps the new reference that creation returned
  // and never releases it.
  if (g_classes[i] != nullptr) return g_classes[i];
  PyObject* base = PyExc_Exception;
  // A subclass needs its base first; if building the base fails, its exception is already set and
  // this call stops too.
  if (kind != ExcKind::VelmoxError) {
    base = exception_class(ExcKind::VelmoxError);
    if (base == nullptr) return nullptr;
  }
  PyObject* made = PyErr_NewExceptionWithDoc(kExcClassDefs[i].qualified_name, kExcClassDefs[i].doc, base, nullptr);
  // On failure the interpreter's exception is replaced by SystemError. The original error is
  // normalized to an instance and kept as its __cause__, so the reason stays visible.
  if (made == nullptr) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyErr_SetString(PyExc_SystemError, "Failed to initialize new exception type.");
    if (value != nullptr) {
      PyObject *t2, *v2, *tb2;
      PyErr_Fetch(&t2, &v2, &tb2);
      PyErr_NormalizeException(&t2, &v2, &tb2);
      PyException_SetCause(v2, value);  // steals `value`
      PyErr_Restore(t2, v2, tb2);
    }
    // value was handed over as the cause (or was null); type and the traceback are still owned
    // here and are released.
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return nullptr;
  }
  if (g_classes[i] == nullptr) {
    g_classes[i] = made;
  } else {
    Py_DECREF(made);
  }
  return g_classes[i];
}

// When the class itself cannot be made, exception_class has already set an exception, which the
// caller sees instead of message.
PyObject* raise(ExcKind kind, const char* message) {
  PyObject* cls = exception_class(kind);
  if (cls != nullptr) PyErr_SetString(cls, message);
  return nullptr;
}

// UnexpectedEof and InvalidData both become InvalidDataError, and I/O errors go to a built-in
// OSError subclass rather than a module class. The message is display() in every case.
PyObject* map_err(const Error& error) {
  const std::string text = error.display();
  switch (error.kind()) {
    case ErrorKind::UnexpectedEof:
    case ErrorKind::InvalidData: return raise(ExcKind::InvalidData, text.c_str());
    case ErrorKind::Unsupported: return raise(ExcKind::Unsupported, text.c_str());
    case ErrorKind::LimitExceeded: return raise(ExcKind::LimitExceeded, text.c_str());
    case ErrorKind::UnknownFormat: return raise(ExcKind::UnknownFormat, text.c_str());
    case ErrorKind::Io: PyErr_SetString(os_error_class(error), text.c_str()); return nullptr;
  }
  // Reached for any kind without a case above, which then surfaces as the base VelmoxError.
  return raise(ExcKind::VelmoxError, text.c_str());
}

// Rethrows the exception in flight to dispatch on its type. bad_alloc is caught before
// std::exception because it derives from it and would otherwise become SystemError.
PyObject* raise_current_cpp_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "internal error");
  }
  return nullptr;
}

void add_argument_note(const char* name) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // No exception is pending, so there is nothing to annotate.
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &tb);
  // Normalizing makes value an exception instance; attaching tb to it keeps the traceback on the
  // object that receives the note.
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  if (value != nullptr) {
    Ref note(PyUnicode_FromFormat("while processing '%s'", name));
    // The interpreter supports notes from 3.11 on; without add_note the
    // exception is raised as it is.
    if (note) {
      Ref r(PyObject_CallMethod(value, "add_note", "O", note.get()));
    }
    // Clears anything the note step raised, such as a failed string or a missing add_note, so only
    // the original exception is restored.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace _velmox
