// Running work with the interpreter lock released.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "python/errors.h"
#include "python/py.h"

namespace _velmox {

namespace detail {
/// The thread state `unlocked` released on this thread; null while the
/// thread holds the lock.
inline thread_local PyThreadState* released = nullptr;
}  // namespace detail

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
  detail::released = state;
  try {
    out.emplace(f());
  } catch (...) {
    fault = std::current_exception();
  }
  detail::released = nullptr;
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

/// Runs `f`, which returns a Result, with the lock released (`unlocked`)
/// and gives `then(value)` (`then()` for a Status), or nullptr with the
/// exception of its error.
template <class F, class Then>
PyObject* unlocked_then(F&& f, Then&& then) {
  auto out = unlocked(std::forward<F>(f));
  if (!out) return nullptr;
  if (!*out) return map_err(out->error());
  if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(*out)>::value_type>) {
    return then();
  } else {
    return then(std::move(**out));
  }
}

/// Runs `f` with the interpreter lock taken back, inside the work of
/// `unlocked` on this thread (or directly when the lock is held), and
/// releases it again. `f` must not throw.
template <class F>
decltype(auto) relocked(F&& f) {
  PyThreadState* state = detail::released;
  if (state == nullptr) return f();
  PyEval_RestoreThread(state);
  detail::released = nullptr;
  struct Release {
    ~Release() { detail::released = PyEval_SaveThread(); }
  } release;
  return f();
}

}  // namespace _velmox
