/*
 * Pairs a std::thread with a shared completion flag, because a join has no time limit and the
 * owner must be able to give up on it. The thread's last step sets the flag through mark, and
 * finish_or_abandon watches it before choosing between join and detach. StopSignal works the other
 * way round: the owner raises it and the thread's pause ends.
 */
#include "storage/common/background_thread.hpp"

#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include "storage/common/diagnostics.hpp"

namespace orvandel::storage {
namespace {

// How often a waiting owner looks at the panic latch again.
constexpr std::chrono::milliseconds kPanicCheckInterval{50};

}  // namespace

void BackgroundThread::End::mark() noexcept {
  {
    std::scoped_lock guard(mutex);
    done = true;
  }
  ended.notify_all();
}

BackgroundThread& BackgroundThread::operator=(BackgroundThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable would call std::terminate.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    end_ = std::move(other.end_);
  }
  return *this;
}

BackgroundThread::~BackgroundThread() {
  if (thread_.joinable()) thread_.detach();
}

// A panic notifies nobody, so the wait is timed and looks at the latch again every 50 ms.
void BackgroundThread::finish_or_abandon(const wt::WtConnection& conn) noexcept {
  if (!thread_.joinable()) return;
  bool ended = false;
  {
    std::unique_lock lock(end_->mutex);
    while (!end_->done && !conn.panicked()) end_->ended.wait_for(lock, kPanicCheckInterval);
    // The loop also exits on a panic, so the flag is read again under the lock; join is tried only
    // when the body has returned.
    ended = end_->done;
  }
  try {
    if (ended) thread_.join();
  } catch (const std::system_error& error) {
    report_diagnostic(std::string("could not join a background thread: ") + error.what());
  }
  if (thread_.joinable()) thread_.detach();
}

void StopSignal::stop() noexcept {
  {
    // Under the mutex, so that a waiter between its check and its wait
    // cannot miss the notification.
    std::scoped_lock guard(mutex_);
    stopped_.store(true);
  }
  woken_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds pause) noexcept {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a stop made earlier returns true at once, and a
  // spurious wake-up resumes the pause.
  return woken_.wait_for(lock, pause, [this] { return stopped_.load(); });
}

std::string start_error_text(const std::system_error& error) {
  const int code = error.code().value();
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace orvandel::storage
