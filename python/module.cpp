// Module initialisation of `_orvandel_storage`.
#include "python/errors.hpp"
#include "python/native_storage.hpp"
#include "python/pyref.hpp"
#include "python/python.hpp"

#include <cstdint>

namespace orvandel::py {
namespace {

// Builds the extension module once per process and hands the same object to later imports. The
// entry point calls initialise, which creates the module, exports its docstring, the storage class
// and the fallback exception, and caches the module only when all of that succeeded.
constexpr const char* kModuleDoc =
    "Native storage layer for OrvandelDB (Phase 4): WiredTiger-backed collections / documents / "
    "indexes / oplog, behind the BSON byte seam.";

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_orvandel_storage", nullptr, -1, nullptr, nullptr, nullptr, nullptr,
    nullptr,
};

// Appends `name` to __all__ (created when missing), then sets the attribute.
// Takes over `value`.
bool add_exported(PyObject* module, const char* name, PyObject* value) {
  // Owning the value from the first line frees it on every early return.
  PyRef owned(value);
  PyRef all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute leads to a new list; other errors are passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  PyRef text(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
  return PyObject_SetAttrString(module, name, owned.get()) == 0;
}

PyObject* initialise() {
  static PyObject* module = nullptr;
  static std::int64_t interpreter_id = -1;

  std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  // The value -1 means no import has succeeded yet. The cached module belongs to one interpreter,
  // so another one is refused.
  if (interpreter_id != -1 && interpreter_id != current) {
    PyErr_SetString(PyExc_ImportError,
                    "_orvandel_storage does not support loading in more than one interpreter");
    return nullptr;
  }
  if (module != nullptr) {
    Py_INCREF(module);
    return module;
  }

  PyRef created(PyModule_Create(&module_def));
  if (!created) return nullptr;
  if (!add_exported(created.get(), "__doc__", PyUnicode_FromString(kModuleDoc))) return nullptr;
  PyObject* type = native_storage_type();
  if (type == nullptr) return nullptr;
  // The type keeps its own static reference, and add_exported takes one over, hence the extra one.
  Py_INCREF(type);
  if (!add_exported(created.get(), "NativeStorage", type)) return nullptr;
  PyObject* fallback = engine_fallback_type();
  if (fallback == nullptr) {
    PyErr_Clear();
    PyErr_SetString(internal_failure_type(), "Failed to initialize new exception type.");
    return nullptr;
  }
  Py_INCREF(fallback);
  if (!add_exported(created.get(), "EngineFallback", fallback)) return nullptr;

  // Set last, so a failed import leaves nothing cached and can be tried again.
  interpreter_id = current;
  module = created.release();
  Py_INCREF(module);  // the cache keeps one reference for the process
  return module;
}

}  // namespace
}  // namespace orvandel::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__orvandel_storage() {
  // C++ exceptions must not cross into the interpreter's C code.
  try {
    return orvandel::py::initialise();
  } catch (...) {
    return orvandel::py::raise_internal_failure("module initialisation failed");
  }
}
