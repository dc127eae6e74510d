#include "wt/panic_latch.hpp"

#include "base/utf8.hpp"

namespace orvandel::wt {
namespace {

// WiredTiger's messages begin "[seconds:micros][pid:thread], "; the rest
// says where and what.
std::string_view without_timestamp(std::string_view message) {
  if (message.empty() || message.front() != '[') return message;
  const std::size_t end = message.find("], ");
  if (end == std::string_view::npos) return message;
  return message.substr(end + 3);
}

}  // namespace

std::optional<WtError> PanicLatch::error() const {
  if (!tripped()) return std::nullopt;
  std::scoped_lock guard(mutex_);
  return error_;
}

void PanicLatch::note_failure(int code, std::string_view message) noexcept {
  if (code == 0) return;  // details that go with a failure, not failures
  try {
    std::scoped_lock guard(mutex_);
    if (error_) return;
    if (code != kPanic) {
      cause_thread_ = std::this_thread::get_id();
      cause_ = lossy_utf8(without_timestamp(message));
      return;
    }
    WtError error = WtError::from_code(kPanic);
    if (!cause_.empty() && cause_thread_ == std::this_thread::get_id()) {
      error.message += ": " + cause_;
    }
    error_ = std::move(error);
  } catch (...) {
    // Out of memory: the latch trips all the same, with the bare code.
    std::scoped_lock guard(mutex_);
    if (!error_ && code == kPanic) error_ = WtError{kPanic, {}};
  }
  if (code == kPanic) tripped_.store(true, std::memory_order_release);
}

}  // namespace orvandel::wt
