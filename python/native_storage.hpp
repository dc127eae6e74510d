// The NativeStorage class: one open storage handle per instance.
//
// Every method call sorts its arguments, borrows the handle (shared, or
// exclusive for the three setters), converts its arguments, runs one storage
// operation and converts the result. The borrow flag is only touched with
// the interpreter lock held.
#pragma once

#include "python/args.hpp"
#include "python/python.hpp"
#include "storage/storage.hpp"

#include <cstdint>
#include <memory>

namespace orvandel::py {

struct NativeStorageObject {
  PyObject_HEAD
  storage::Storage* storage;
  // 0 free, n > 0 shared borrows, -1 one exclusive borrow.
  std::int64_t borrow;
};

enum class Borrow { Shared, Exclusive };

// The class object, built on first use and kept for the process. Null with
// a Python error set when it cannot be built.
PyObject* native_storage_type();

// Runs one method call: sorting, the borrow, the body and the release of the
// borrow on every path. An internal failure thrown by the body becomes the
// internal-failure exception.
PyObject* invoke(PyObject* self, PyObject* args, PyObject* kwargs, const MethodSignature& sig,
                 Borrow borrow, PyObject* (*body)(storage::Storage&, const SortedArgs&));

}  // namespace orvandel::py
