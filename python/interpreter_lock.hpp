// Releasing the interpreter lock for work that touches no Python object.
//
// While an InterpreterReleased lives, this thread must not use the Python
// API at all (no reference counts, no errors, no allocation through Python);
// the lock is taken back when it goes, on every path, exceptions included.
// It must go while the thread holds none of the module's own locks: taking
// the interpreter lock while holding one could deadlock against a thread
// that holds the interpreter lock and waits for that one. A storage call
// therefore gives the lock up at most once, when the storage says it is
// about to wait or to work long (ReleasedWhenBlocking), and takes it back
// only once the storage has returned.
//
// A thread that asks for the lock back once the interpreter is finalising (a
// daemon thread still in a call when the program ends) is ended by Python
// with a forced unwind. Unwinding on would release Python references
// without the lock while the interpreter tears down; the thread is parked
// for good where the unwind is met instead, holding nothing of the storage,
// and goes with the process.
#pragma once

#include "python/python.hpp"
#include "storage/common/api.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <optional>

namespace orvandel::py {

class InterpreterReleased {
 public:
  InterpreterReleased() : saved_(PyEval_SaveThread()) {}
  InterpreterReleased(const InterpreterReleased&) = delete;
  InterpreterReleased& operator=(const InterpreterReleased&) = delete;
  ~InterpreterReleased() {
    try {
      PyEval_RestoreThread(saved_);
    } catch (abi::__forced_unwind&) {
      for (;;) pause();
    }
  }

 private:
  PyThreadState* saved_;
};

// The hook a storage call is given (storage/common/may_block.hpp): the
// first time the storage is about to block it gives up the interpreter
// lock, which stays given up until the hook goes. It must go after the
// storage call has returned, on the thread that made it.
class ReleasedWhenBlocking final : public storage::MayBlockHook {
 public:
  void before_blocking() override {
    if (!released_) released_.emplace();
  }

 private:
  std::optional<InterpreterReleased> released_;
};

}  // namespace orvandel::py
