// Running work with the interpreter lock released.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "python/errors.h"
#include "python/py.h"

namespace _velmox {

/// Runs `f` with the interpreter lock released and returns its result. The
/// lock is re-acquired on every path; a C++ exception thrown by `f` is caught
/// and, once the lock is back, raised as a Python exception (MemoryError for
/// std::bad_alloc), in which case nullopt is returned. `f` must not touch
/// Python objects.
template <class F, class R = std::invoke_result_t<F&>>
std::optional<R> unlocked(F&& f) {
  std::optional<R> out;
  std::exception_ptr fault;
  PyThreadState* state = PyEval_SaveThread();
  try {
    out.emplace(f());
  } catch (...) {
    fault = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (fault) {
    try {
      std::rethrow_exception(fault);
    } catch (...) {
      raise_current_cpp_exception();
    }
  }
  return out;
}

}  // namespace _velmox
