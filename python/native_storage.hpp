// The NativeStorage class: one open storage handle per instance.
//
// Every method call sorts its arguments, borrows the handle (borrow.hpp:
// shared, or exclusive for the three setters), converts its arguments to
// C++ values, runs its storage operation through StorageCall::run, which
// gives up the interpreter lock for the operation's length, and converts
// the result with the lock held again. Calls of several Python threads thus
// run their storage work at once; the storage is safe for that
// (storage/common/api.hpp).
//
// The handle closes when its object is deallocated, which cannot happen
// while a call is in flight: every call holds a reference to its object.
// The close runs without the interpreter lock.
#pragma once

#include "python/args.hpp"
#include "python/borrow.hpp"
#include "python/interpreter_lock.hpp"
#include "python/python.hpp"
#include "storage/common/api.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvandel::py {

struct NativeStorageObject {
  PyObject_HEAD
  storage::Storage* storage;
  BorrowGate* borrows;
};

// The storage of the call in flight. The method body reaches it only through
// run, so no storage work is done with the interpreter lock held.
class StorageCall {
 public:
  explicit StorageCall(storage::Storage& storage) : storage_(storage) {}

  // operation(storage, args...) without the interpreter lock. The arguments
  // are C++ values (strings, documents, views of the call's bytes
  // arguments); no Python object may be passed or touched.
  template <class Operation, class... Args>
  auto run(Operation&& operation, Args&&... args) {
    static_assert((!std::is_convertible_v<Args, const PyObject*> && ...),
                  "a Python object must not reach the storage");
    InterpreterReleased released;
    return std::invoke(std::forward<Operation>(operation), storage_, std::forward<Args>(args)...);
  }

 private:
  storage::Storage& storage_;
};

// The class object, built on first use and kept for the process. Null with
// a Python error set when it cannot be built.
PyObject* native_storage_type();

// Runs one method call: sorting, the borrow, the body and the release of the
// borrow on every path. An internal failure thrown by the body becomes the
// internal-failure exception.
PyObject* invoke(PyObject* self, PyObject* args, PyObject* kwargs, const MethodSignature& sig,
                 Borrow borrow, PyObject* (*body)(StorageCall&, const SortedArgs&));

}  // namespace orvandel::py
