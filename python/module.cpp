// The _velmox extension module (first form: importable with its version).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int velmox_exec(PyObject* module) { return PyModule_AddStringConstant(module, "__version__", "0.3.3"); }

PyModuleDef_Slot velmox_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(velmox_exec)},
    {0, nullptr},
};

PyModuleDef velmox_module = {
    PyModuleDef_HEAD_INIT, "_velmox", "Reads and converts CAD drawings and city models.", 0, nullptr,
    velmox_slots,          nullptr,   nullptr,                                           nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__velmox() { return PyModuleDef_Init(&velmox_module); }
