#include "python/borrow.hpp"

#include "python/interpreter_lock.hpp"

#include <vector>

namespace orvandel::py {
namespace {

// The state word, from the low bits: the shared borrows (blocking ones
// included), the blocking shared borrows, the exclusive borrows waiting, and
// the top bit for an exclusive borrow held. 21 bits count more threads than
// a process can start.
constexpr unsigned kFieldBits = 21;
constexpr std::uint64_t kFieldMask = (std::uint64_t{1} << kFieldBits) - 1;
constexpr std::uint64_t kSharedUnit = 1;
constexpr std::uint64_t kBlockingUnit = std::uint64_t{1} << kFieldBits;
constexpr std::uint64_t kWaiterUnit = std::uint64_t{1} << (2 * kFieldBits);
constexpr std::uint64_t kSharedMask = kFieldMask;
constexpr std::uint64_t kBlockingMask = kFieldMask << kFieldBits;
constexpr std::uint64_t kWaiterMask = kFieldMask << (2 * kFieldBits);
constexpr std::uint64_t kExclusiveHeld = std::uint64_t{1} << 63;

std::uint64_t shared_units(Borrow kind) {
  return kind == Borrow::SharedBlocking ? kSharedUnit + kBlockingUnit : kSharedUnit;
}

struct HeldBorrow {
  const BorrowGate* gate;
  Borrow kind;
};

// The borrows this thread holds, innermost last.
std::vector<HeldBorrow>& thread_borrows() {
  thread_local std::vector<HeldBorrow> held;
  return held;
}

}  // namespace

BorrowGate::Held BorrowGate::held_by_this_thread() const {
  Held held = Held::None;
  for (const HeldBorrow& borrow : thread_borrows()) {
    if (borrow.gate != this) continue;
    if (borrow.kind == Borrow::Exclusive) return Held::Exclusive;
    held = Held::Shared;
  }
  return held;
}

BorrowOutcome BorrowGate::acquire(Borrow kind) {
  switch (held_by_this_thread()) {
    case Held::Exclusive:
      return kind == Borrow::Exclusive ? BorrowOutcome::AlreadyBorrowed
                                       : BorrowOutcome::AlreadyMutablyBorrowed;
    case Held::Shared:
      if (kind == Borrow::Exclusive) return BorrowOutcome::AlreadyBorrowed;
      // A setter waiting for this thread's outer borrow must not be waited
      // for; a blocking borrow appearing makes that setter give up.
      if ((state_.fetch_add(shared_units(kind)) & kWaiterMask) != 0) wake_waiters();
      break;
    case Held::None:
      if (kind != Borrow::Exclusive) {
        take_shared(kind);
      } else if (BorrowOutcome outcome = take_exclusive(); outcome != BorrowOutcome::Taken) {
        return outcome;
      }
      break;
  }
  thread_borrows().push_back({this, kind});
  return BorrowOutcome::Taken;
}

void BorrowGate::take_shared(Borrow kind) {
  const std::uint64_t units = shared_units(kind);
  const std::uint64_t blocked_by = kExclusiveHeld | kWaiterMask;
  std::uint64_t word = state_.load();
  while ((word & blocked_by) == 0) {
    if (state_.compare_exchange_weak(word, word + units)) return;
  }
  InterpreterReleased released;
  std::unique_lock lock(mutex_);
  for (;;) {
    word = state_.load();
    if ((word & blocked_by) != 0) {
      changed_.wait(lock);
    } else if (state_.compare_exchange_weak(word, word + units)) {
      return;
    }
  }
}

BorrowOutcome BorrowGate::take_exclusive() {
  std::uint64_t word = 0;
  if (state_.compare_exchange_strong(word, kExclusiveHeld)) return BorrowOutcome::Taken;
  if ((word & kBlockingMask) != 0) return BorrowOutcome::AlreadyBorrowed;
  bool taken = false;
  {
    InterpreterReleased released;
    std::unique_lock lock(mutex_);
    state_.fetch_add(kWaiterUnit);
    for (;;) {
      word = state_.load();
      if ((word & kBlockingMask) != 0) break;
      if ((word & (kSharedMask | kExclusiveHeld)) != 0) {
        changed_.wait(lock);
      } else if (state_.compare_exchange_weak(word, word - kWaiterUnit + kExclusiveHeld)) {
        taken = true;
        break;
      }
    }
    if (!taken) {
      // The shared borrows held back by this waiter may go on.
      state_.fetch_sub(kWaiterUnit);
      changed_.notify_all();
    }
  }
  return taken ? BorrowOutcome::Taken : BorrowOutcome::AlreadyBorrowed;
}

void BorrowGate::release(Borrow kind) {
  std::vector<HeldBorrow>& held = thread_borrows();
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->gate == this && it->kind == kind) {
      held.erase(std::next(it).base());
      break;
    }
  }
  if (kind == Borrow::Exclusive) {
    state_.fetch_and(~kExclusiveHeld);
    wake_waiters();
    return;
  }
  const std::uint64_t before = state_.fetch_sub(shared_units(kind));
  // A waiting setter waits for the last shared borrow to go.
  if ((before & kWaiterMask) != 0 && (before & kSharedMask) == kSharedUnit) wake_waiters();
}

void BorrowGate::wake_waiters() {
  // A waiter that read the state before the change holds the mutex until it
  // sleeps, so once the mutex is had the notification cannot be missed.
  { std::scoped_lock lock(mutex_); }
  changed_.notify_all();
}

}  // namespace orvandel::py
