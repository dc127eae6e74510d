// Raising Python exceptions for storage errors and internal failures.
//
// Storage errors map onto three exception types: DuplicateId and
// DuplicateKey raise KeyError, UnsupportedValue and QueryUnsupported raise
// EngineFallback (the server then does the work itself), everything else
// raises ValueError. The message is always the error's display text.
#pragma once

#include <string_view>

#include "python/python.hpp"
#include "storage/common/api.hpp"

namespace orvandel::py {

// `_orvandel_storage.EngineFallback`, created on first need and kept for the
// life of the process. Null with a Python error set when it cannot be made.
PyObject* engine_fallback_type();

// The exception raised when an invariant fails inside a call: a subclass of
// BaseException, so that ordinary `except Exception` handlers do not swallow
// it. Not exported from the module.
PyObject* internal_failure_type();

// Sets an exception of `type` with `text` as its message: decoded as UTF-8
// (each invalid sequence replaced), and each NUL byte shown as \0, its Debug
// escape. Messages echo callers' texts (names, paths, keywords), and a raw
// NUL would cut a message short wherever it is read as a C string.
void set_error(PyObject* type, std::string_view text);

// Sets the Python error for a storage error; returns null for convenience.
PyObject* raise_storage_error(const storage::StorageError& error);

// Sets the internal-failure exception with this message; returns null.
PyObject* raise_internal_failure(const char* message);

}  // namespace orvandel::py
