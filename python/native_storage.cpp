#include "python/native_storage.hpp"

#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/methods.hpp"
#include "python/pyref.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvandel::py {
namespace {

constexpr const char* kClassDoc =
    "NativeStorage(home)\n--\n\n"
    "A WiredTiger-backed OrvandelDB storage handle (the Native `Storage`).";

// Converts a C++ exception escaping a call body into the internal-failure
// exception; nothing is thrown into the interpreter.
template <class Body>
PyObject* guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return raise_internal_failure(e.what());
  } catch (...) {
    return raise_internal_failure("internal failure");
  }
}

PyObject* adopt_storage(PyTypeObject* type, storage::StorageHandle opened) {
  auto borrows = std::make_unique<BorrowGate>();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;  // the unique_ptr closes the storage again
  auto* object = reinterpret_cast<NativeStorageObject*>(self);
  object->borrows = borrows.release();
  object->storage = opened.release();
  return self;
}

PyObject* open_and_wrap(PyTypeObject* type, const std::string& home,
                        const std::string* config) {
  storage::StorageOptions options;
  options.config = config ? *config : std::string(storage::kDefaultWtConfig);
  // The hook goes, and the interpreter lock is held again, before the answer
  // is looked at.
  auto opened = [&] {
    ReleasedWhenBlocking hook;
    return storage::open_storage(home, std::move(options), hook);
  }();
  if (!opened) return raise_storage_error(opened.error());
  return adopt_storage(type, std::move(*opened));
}

const MethodSignature kNewSig{"__new__", {{"home"}}};
const MethodSignature kOpenWithConfigSig{"open_with_config", {{"home"}, {"config"}}};

PyObject* native_storage_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto sorted = sort_arguments(kNewSig, args, kwargs);
    if (!sorted) return nullptr;
    auto home = extract_str(*sorted, 0);
    if (!home) return nullptr;
    return open_and_wrap(type, *home, nullptr);
  });
}

// Runs the close sequence without the interpreter lock. It never fails and
// throws nothing (the close is noexcept), so there is nothing to report.
void close_storage(storage::Storage* storage) {
  InterpreterReleased released;
  storage::StorageCloser()(storage);
}

void native_storage_dealloc(PyObject* self) {
  auto* object = reinterpret_cast<NativeStorageObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  // A handle copied by fork is not this process's to close, and its borrow
  // gate may hold waiters of threads that fork did not copy: both are left
  // to the process's end, and the object alone goes.
  if (storage::opened_in_this_process(*object->storage)) {
    // Every call holds a reference to its object, so none is in flight here:
    // nothing can be using the storage the close releases.
    close_storage(std::exchange(object->storage, nullptr));
    delete std::exchange(object->borrows, nullptr);
  }
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

}  // namespace

PyObject* open_with_config(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto sorted = sort_arguments(kOpenWithConfigSig, args, kwargs);
    if (!sorted) return nullptr;
    auto home = extract_str(*sorted, 0);
    if (!home) return nullptr;
    auto config = extract_str(*sorted, 1);
    if (!config) return nullptr;
    PyObject* type = native_storage_type();
    if (type == nullptr) return nullptr;
    return open_and_wrap(reinterpret_cast<PyTypeObject*>(type), *home, &*config);
  });
}

PyObject* native_storage_type() {
  static PyObject* type = nullptr;
  if (type != nullptr) return type;
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(kClassDoc)},
      {Py_tp_new, reinterpret_cast<void*>(native_storage_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(native_storage_dealloc)},
      {Py_tp_methods, native_storage_methods()},
      {0, nullptr},
  };
  // A dotted spec name keeps Python from warning about a missing module; the
  // class's own __name__ is the last component.
  PyType_Spec spec = {
      "builtins.NativeStorage",
      static_cast<int>(sizeof(NativeStorageObject)),
      0,
      Py_TPFLAGS_DEFAULT,  // final: no Py_TPFLAGS_BASETYPE
      slots,
  };
  type = PyType_FromSpec(&spec);
  return type;
}

namespace {

// A borrow given back on every path out of the call.
class HeldBorrow {
 public:
  HeldBorrow(BorrowGate& gate, Borrow kind) : gate_(gate), kind_(kind) {}
  HeldBorrow(const HeldBorrow&) = delete;
  HeldBorrow& operator=(const HeldBorrow&) = delete;
  ~HeldBorrow() { gate_.release(kind_); }

 private:
  BorrowGate& gate_;
  Borrow kind_;
};

PyObject* raise_borrow_refusal(BorrowOutcome outcome) {
  PyErr_SetString(PyExc_RuntimeError, outcome == BorrowOutcome::AlreadyMutablyBorrowed
                                          ? "Already mutably borrowed"
                                          : "Already borrowed");
  return nullptr;
}

}  // namespace

PyObject* invoke(PyObject* self, PyObject* args, PyObject* kwargs, const MethodSignature& sig,
                 Borrow borrow, PyObject* (*body)(StorageCall&, const SortedArgs&)) {
  return guarded([&]() -> PyObject* {
    auto sorted = sort_arguments(sig, args, kwargs);
    if (!sorted) return nullptr;
    PyObject* type = native_storage_type();
    if (type == nullptr) return nullptr;
    if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) {
      PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__qualname__"));
      const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : "?";
      PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", text ? text : "?",
                   "NativeStorage");
      return nullptr;
    }
    auto* object = reinterpret_cast<NativeStorageObject*>(self);
    // Before the borrow: in a process that fork made, its flag may show
    // borrows of threads that were not copied.
    if (!storage::opened_in_this_process(*object->storage)) {
      return raise_storage_error(storage::fork_refusal(*object->storage));
    }
    if (BorrowOutcome outcome = object->borrows->acquire(borrow); outcome != BorrowOutcome::Taken) {
      return raise_borrow_refusal(outcome);
    }
    HeldBorrow held(*object->borrows, borrow);
    // A panicked connection answers nothing more; nothing may wait on it.
    // Nor does a handle that stopped writing on a full disk. The call that
    // met either reports it as every later call does, unless it reported the
    // full disk itself.
    storage::Storage& storage = *object->storage;
    if (auto refusal = storage::refusal_error(storage)) return raise_storage_error(*refusal);
    StorageCall call(storage);
    PyObject* result = body(call, *sorted);
    if (result == nullptr && !call.reported_disk_full()) {
      if (auto refusal = storage::refusal_error(storage)) {
        PyErr_Clear();
        return raise_storage_error(*refusal);
      }
    }
    return result;
  });
}

}  // namespace orvandel::py
