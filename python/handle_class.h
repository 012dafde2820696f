// The module's two classes, Document and CityGmlDocument, have the same
// shape: an object holds one immutable native value through a shared handle,
// so that work done with the interpreter lock released keeps the value alive
// even if the Python object goes away meanwhile. This is that shape, once.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "python/py.h"

namespace _velmox {

template <class T>
struct HandleObject {
  PyObject_HEAD
  std::shared_ptr<const T> doc;
};

/// The class whose objects hold a `T`: the caller builds it from
/// `type_of` with `dealloc` as tp_dealloc among its slots.
template <class T>
class HandleClass {
 public:
  /// The type description of the class `name` with `slots`: objects of
  /// `HandleObject<T>`, not made from Python, the class immutable.
  static constexpr PyType_Spec type_of(const char* name, PyType_Slot* slots) {
    return {name, static_cast<int>(sizeof(HandleObject<T>)), 0,
            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
            slots};
  }

  static const T& value(PyObject* self) { return *object(self)->doc; }
  static std::shared_ptr<const T> handle(PyObject* self) { return object(self)->doc; }

  static void dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    object(self)->doc.~shared_ptr();
    tp->tp_free(self);
    Py_DECREF(tp);
  }

  /// A new object of the class `cls` holding `value`, or nullptr with an
  /// exception (also for a null `cls`, whose building set it).
  static PyObject* wrap(PyObject* cls, T&& value) {
    auto held = std::make_shared<const T>(std::move(value));
    if (cls == nullptr) return nullptr;
    auto* tp = reinterpret_cast<PyTypeObject*>(cls);
    PyObject* obj = tp->tp_alloc(tp, 0);
    if (obj == nullptr) return nullptr;
    new (&object(obj)->doc) std::shared_ptr<const T>(std::move(held));
    return obj;
  }

 private:
  static HandleObject<T>* object(PyObject* self) { return reinterpret_cast<HandleObject<T>*>(self); }
};

using Fastcall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

/// A method entry for a function taking positional and keyword arguments
/// the fast way; `flags` adds METH_STATIC or METH_CLASS.
inline PyMethodDef fastcall_method(const char* name, Fastcall fn, const char* doc, int flags = 0) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS | flags,
          doc};
}

/// The class made from `type` on first use and kept in `slot` for the life
/// of the process; nullptr with an exception when it cannot be made. Making
/// it may run Python code, so another call may have kept one meanwhile:
/// that one stays and the one just made is dropped.
inline PyObject* class_once(PyObject*& slot, PyType_Spec& type) {
  if (slot != nullptr) return slot;
  PyObject* made = PyType_FromSpec(&type);
  if (made == nullptr) return nullptr;
  if (slot == nullptr) {
    slot = made;
  } else {
    Py_DECREF(made);
  }
  return slot;
}

}  // namespace _velmox
