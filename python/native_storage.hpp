// The NativeStorage class: one open storage handle per instance.
//
// Every method call sorts its arguments, borrows the handle (borrow.hpp:
// shared, or exclusive for the three setters), converts its arguments to
// C++ values, runs its storage operation through StorageCall::run and
// converts the result. A call keeps the interpreter lock unless the storage
// says it is about to wait or to work long (storage/common/may_block.hpp):
// then it gives the lock up until the operation returns, and calls of
// several Python threads run their storage work at once; the storage is
// safe for that (storage/common/api.hpp).
//
// The handle closes when its object is deallocated, which cannot happen
// while a call is in flight: every call holds a reference to its object.
// The close runs without the interpreter lock. In a process that fork made
// while the handle was open, every call is refused before the borrow and the
// deallocation closes nothing (storage/common/api.hpp, "Fork").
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
// run, which hands every operation the call's hook.
class StorageCall {
 public:
  explicit StorageCall(storage::Storage& storage) : storage_(storage) {}

  // operation(storage, args..., hook): the hook may give up the interpreter
  // lock, which is held again once run returns. The arguments are C++ values
  // (strings, documents, views of the call's bytes arguments); no Python
  // object may be passed or touched.
  template <class Operation, class... Args>
  auto run(Operation&& operation, Args&&... args) {
    static_assert((!std::is_convertible_v<Args, const PyObject*> && ...),
                  "a Python object must not reach the storage");
    ReleasedWhenBlocking hook;
    auto result = std::invoke(std::forward<Operation>(operation), storage_,
                              std::forward<Args>(args)..., hook);
    if (!result && result.error().is(storage::StorageErrorKind::DiskFull)) {
      reported_disk_full_ = true;
    }
    return result;
  }

  // Whether an operation of this call answered the full disk's error itself:
  // its text may say more than the handle's refusal does (what of a long
  // write was committed), so it is the one the caller sees.
  bool reported_disk_full() const { return reported_disk_full_; }

 private:
  storage::Storage& storage_;
  bool reported_disk_full_ = false;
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
