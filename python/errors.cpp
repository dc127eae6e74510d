/*
 * Turns storage errors and broken invariants into a pending Python exception. raise_storage_error
 * picks the type from the error's kind and sends the display text through set_error, while
 * raise_internal_failure hands its C string straight to Python. Both return null, so a caller can
 * return their result directly.
 */
#include "python/errors.hpp"

#include <string>

#include "python/pyref.hpp"

namespace orvandel::py {

PyObject* engine_fallback_type() {
  static PyObject* type = nullptr;
  // A failed creation leaves the pointer null, so the next call tries again; after a success the
  // one reference is kept for good.
  if (type == nullptr) {
    type = PyErr_NewException("_orvandel_storage.EngineFallback", PyExc_Exception, nullptr);
  }
  return type;
}

PyObject* internal_failure_type() {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewException("_orvandel_storage.InternalFailure", PyExc_BaseException, nullptr);
  }
  return type;
}

void set_error(PyObject* type, std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char ch : text) {
    if (ch == '\0') {
      shown += "\\0";
    } else {
      shown += ch;
    }
  }
  PyRef message(
      PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "replace"));
  // Without a message object, the error from the failed decode stays set instead.
  if (message) PyErr_SetObject(type, message.get());
}

PyObject* raise_storage_error(const storage::StorageError& error) {
  PyObject* type = PyExc_ValueError;
  switch (error.kind()) {
    case storage::StorageErrorKind::DuplicateId:
    case storage::StorageErrorKind::DuplicateKey:
      type = PyExc_KeyError;
      break;
    case storage::StorageErrorKind::UnsupportedValue:
    case storage::StorageErrorKind::QueryUnsupported:
      type = engine_fallback_type();
      if (type == nullptr) return nullptr;
      break;
    default:
      break;
  }
  set_error(type, error.display());
  return nullptr;
}

PyObject* raise_internal_failure(const char* message) {
  PyObject* type = internal_failure_type();
  if (type != nullptr) PyErr_SetString(type, message);
  return nullptr;
}

}  // namespace orvandel::py
