// Exception classes of the module and the mapping of errors to exceptions.
#pragma once

#include "core/error.h"
#include "python/py.h"

namespace _velmox {

enum class ExcKind { VelmoxError, UnknownFormat, Unsupported, LimitExceeded, InvalidData };

/// The exception class of `kind` (a borrowed reference), created on first
/// need and kept for the life of the process; nullptr with an exception set
/// when the interpreter cannot create it.
PyObject* exception_class(ExcKind kind);

/// Sets the Python exception of `error`; always returns nullptr so callers
/// can `return map_err(e);`.
PyObject* map_err(const velmox_core::Error& error);

/// Sets an exception of one of the module's classes with `message`.
PyObject* raise(ExcKind kind, const char* message);

/// Sets the exception for a C++ exception caught at the boundary:
/// MemoryError for std::bad_alloc, SystemError otherwise. Call only inside a
/// catch block.
PyObject* raise_current_cpp_exception();

/// Adds the note "while processing '{name}'" to the exception being raised.
void add_argument_note(const char* name);

}  // namespace _velmox

namespace _velmox {

/// Runs the body of a Python entry point so that no C++ exception leaves it:
/// one that escapes `f` becomes a Python exception and `failure` is returned.
template <class F, class R = decltype(std::declval<F&>()())>
R guarded(F&& f, R failure = R{}) noexcept {
  try {
    return f();
  } catch (...) {
    raise_current_cpp_exception();
    return failure;
  }
}

}  // namespace _velmox
