// The borrows of one storage handle by the method calls in flight.
//
// Every call borrows its handle for its whole length: shared for most
// methods, exclusive for the three oplog setters. Calls that wait or work
// long give up the interpreter lock, so borrows of several threads overlap:
//  - A shared borrow is taken at once unless an exclusive borrow is held or
//    waited for; then it waits (without the interpreter lock) until that one
//    has ended, so that a steady stream of calls cannot starve a setter.
//  - An exclusive borrow waits until the calls in flight have ended, then
//    holds the handle alone; it is refused at once ("Already borrowed")
//    while a blocking shared borrow is held, since that call
//    (`wait_for_oplog`) may last as long as its caller asked, and gives up
//    with the same refusal when one appears while it waits.
//  - A thread borrowing a handle it already borrows (Python code run inside
//    a call, such as an argument's __index__ or a finaliser run by the
//    collector, calling the same handle again) never waits for itself: a
//    shared borrow inside a shared one is taken at once, an exclusive one
//    inside any borrow is refused ("Already borrowed"), a shared one inside
//    an exclusive one is refused ("Already mutably borrowed").
//
// The state is one atomic word, so that the common case (a shared borrow of
// a handle no setter wants) is a compare-and-swap; waiting goes through the
// mutex and condition variable. acquire and release are called with the
// interpreter lock held, and acquire gives it up while it waits. A thread
// releases its borrows in the reverse order of taking them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvandel::py {

enum class Borrow {
  Shared,
  // A shared borrow whose call may block for as long as its caller asked.
  SharedBlocking,
  Exclusive,
};

enum class BorrowOutcome { Taken, AlreadyBorrowed, AlreadyMutablyBorrowed };

class BorrowGate {
 public:
  BorrowOutcome acquire(Borrow kind);
  // Gives back a borrow this thread took (the last one it still holds).
  void release(Borrow kind);
  // True when no call borrows the handle.
  bool idle() const { return state_.load() == 0; }

 private:
  enum class Held { None, Shared, Exclusive };
  Held held_by_this_thread() const;
  void take_shared(Borrow kind);
  BorrowOutcome take_exclusive();
  // Wakes the waiters after a change that may let one of them go on.
  void wake_waiters();

  std::atomic<std::uint64_t> state_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace orvandel::py
