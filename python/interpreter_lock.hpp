// Releasing the interpreter lock for work that touches no Python object.
//
// While an InterpreterReleased lives, this thread must not use the Python
// API at all (no reference counts, no errors, no allocation through Python);
// the lock is taken back when it goes, on every path, exceptions included.
// It must go while the thread holds none of the module's own locks: taking
// the interpreter lock while holding one could deadlock against a thread
// that holds the interpreter lock and waits for that one.
#pragma once

#include "python/python.hpp"

namespace orvandel::py {

class InterpreterReleased {
 public:
  InterpreterReleased() : saved_(PyEval_SaveThread()) {}
  InterpreterReleased(const InterpreterReleased&) = delete;
  InterpreterReleased& operator=(const InterpreterReleased&) = delete;
  ~InterpreterReleased() { PyEval_RestoreThread(saved_); }

 private:
  PyThreadState* saved_;
};

}  // namespace orvandel::py
