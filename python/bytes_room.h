// Writer output straight into a new bytes object, without a copy.
#pragma once

#include <cstdint>
#include <new>

#include "gml/xml/writer.h"
#include "python/gil.h"
#include "python/py.h"

namespace _velmox {

/// Room for a writer's output in a bytes object of the exact size, made
/// when the writer asks for it (inside `unlocked`, taking the lock back for
/// that moment). Until the bytes are taken they are referenced only here, so
/// writing them without the lock is safe. Destroy with the lock held.
class BytesRoom final : public velmox_gml::xml::Destination {
 public:
  std::uint8_t* room(std::size_t n) override {
    PyObject* made = relocked([&] {
      PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
      if (bytes == nullptr) PyErr_Clear();  // raised again as MemoryError by `unlocked`
      return bytes;
    });
    if (made == nullptr) throw std::bad_alloc();
    bytes_ = Ref(made);
    return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(made));
  }

  /// The bytes written, to the caller.
  PyObject* take() { return bytes_.release(); }

 private:
  Ref bytes_;
};

}  // namespace _velmox
