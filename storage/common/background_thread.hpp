// BackgroundThread: a thread of the storage (a drainer, the stable-checkpoint
// thread) that its owner waits for at the close, unless WiredTiger has
// panicked.
//
// A thread caught inside a WiredTiger call when the connection panicked may
// never come back (see wt/connection.hpp), so the owner waits only while the
// connection is alive: once it has panicked, a thread that has not ended is
// detached and left behind, and the process can still exit. Detaching is
// safe because the threads hold everything they use through shared
// pointers.
//
// Move-only; start and finish_or_abandon are called by the owner only. A
// thread its owner never waited for is detached when the object goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "wt/connection.hpp"

namespace orvandel::storage {

class BackgroundThread {
 public:
  BackgroundThread() = default;
  BackgroundThread(BackgroundThread&&) noexcept = default;
  // A running thread in the target is detached first.
  BackgroundThread& operator=(BackgroundThread&& other) noexcept;
  ~BackgroundThread();

  // Runs `body` (which must not throw) on a new thread; throws
  // std::system_error when the thread cannot be started (start_error_text
  // describes it).
  template <class Body>
  static BackgroundThread start(Body body) {
    BackgroundThread started;
    started.end_ = std::make_shared<End>();
    started.thread_ = std::thread([end = started.end_, body = std::move(body)]() mutable noexcept {
      body();
      end->mark();
    });
    return started;
  }

  bool running() const { return thread_.joinable(); }

  // Waits for the thread to end, as long as `conn` has not panicked; a
  // thread still running after a panic is detached. No-op without a thread.
  void finish_or_abandon(const wt::WtConnection& conn) noexcept;

 private:
  struct End {
    // Guards done. A plain mutex: `ended` waits on it.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;  // guarded by mutex
    void mark() noexcept;
  };

  std::thread thread_;
  std::shared_ptr<End> end_;
};

// Tells a background thread to end, waking it from its pause at once: so
// that the close, which waits for the thread, is not held up by a pause.
// Any thread may call either member.
class StopSignal {
 public:
  void stop() noexcept;
  bool stopped() const noexcept { return stopped_.load(); }
  // Pauses for `pause` or until stopped; whether stopped.
  bool wait_for(std::chrono::milliseconds pause) noexcept;

 private:
  std::atomic<bool> stopped_{false};
  // Guards nothing but the wait (stopped_ is atomic); a leaf.
  std::mutex mutex_;
  std::condition_variable woken_;
};

// "<the system's text> (os error <code>)" for a thread that could not be
// started.
std::string start_error_text(const std::system_error& error);

}  // namespace orvandel::storage
