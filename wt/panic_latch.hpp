// PanicLatch: remembers that WiredTiger has panicked on one connection.
//
// After a panic WiredTiger refuses every call with WT_PANIC, and a call or a
// close that was already inside it can wait forever (on transactions that
// will never end, or on log slots nobody will release any more). The latch
// lets the layers above stop before they reach WiredTiger: it is tripped by
// the connection's event handler the moment WiredTiger reports WT_PANIC,
// from whichever thread panicked, and then stays tripped.
//
// The error it keeps is WT_PANIC with WiredTiger's text for the code,
// followed by the failure that caused the panic: the last failure message
// that the panicking thread reported just before it (WiredTiger reports the
// cause, then the panic), without its timestamp prefix.
//
// Thread-safe. tripped() is one atomic load, cheap enough for every call.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "wt/error.hpp"

namespace orvandel::wt {

inline constexpr std::int32_t kPanic = -31804;  // WT_PANIC: the connection is dead

class PanicLatch {
 public:
  bool tripped() const noexcept { return tripped_.load(std::memory_order_acquire); }
  // The panic's error once tripped; nullopt before.
  std::optional<WtError> error() const;

  // One failure message of WiredTiger's (the event handler's arguments): a
  // WT_PANIC trips the latch, other failures are remembered as the possible
  // cause of a panic on the same thread. Never throws.
  void note_failure(int code, std::string_view message) noexcept;

 private:
  std::atomic<bool> tripped_{false};
  mutable std::mutex mutex_;
  std::thread::id cause_thread_;     // guarded by mutex_
  std::string cause_;                // guarded by mutex_
  std::optional<WtError> error_;     // guarded by mutex_; set once
};

}  // namespace orvandel::wt
