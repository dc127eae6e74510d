/*
 * Carries finished items from writer threads to a drainer and limits how many bytes may be under
 * way. DrainerChannel is a first-in, first-out message list read through head_; emptied items
 * travel back through recycle, so senders can reuse their buffers. AsyncOplogQueue does only the
 * accounting: a writer admits an item's bytes before sending, and the same amount is released
 * later. Each class guards its state with its own mutex.
 */
#include "storage/oplog/async_queue.hpp"

#include <utility>

#include "storage/common/brief_lock.hpp"
#include "storage/common/diagnostics.hpp"

namespace orvandel::storage {

core::Bytes unencodable_oplog_entry(const StorageError& error) {
  report_diagnostic("async oplog encode failed: " + error.debug());
  // The length is passed explicitly because the text contains zero bytes and would otherwise end
  // at the first one.
  return core::Bytes("\x05\x00\x00\x00\x00", 5);
}

std::uint64_t async_item_byte_size(const std::vector<core::Bytes>& entries,
                                   const std::vector<std::optional<core::Bytes>>& pre_images) {
  std::uint64_t total = 0;
  for (const core::Bytes& entry : entries) total += entry.size();
  for (const auto& pre_image : pre_images) {
    if (pre_image) total += pre_image->size();
  }
  return total;
}

namespace {

// The bytes an item's buffers hold.
std::size_t held_bytes(const AsyncOplogItem& item) {
  std::size_t total = item.uri.capacity() + item.stamps.capacity() * sizeof(ClusterTime) +
                      item.entries.capacity() * sizeof(core::Bytes) +
                      item.pre_images.capacity() * sizeof(std::optional<core::Bytes>);
  for (const core::Bytes& entry : item.entries) total += entry.capacity();
  for (const auto& pre_image : item.pre_images) {
    if (pre_image) total += pre_image->capacity();
  }
  return total;
}

}  // namespace

// On success `item` is exchanged for a recycled or new one; on false it is left untouched.
bool DrainerChannel::send(AsyncOplogItem& item) {
  bool wake = false;
  {
    auto guard = lock_briefly_held(mutex_);
    if (receiver_gone_) return false;
    messages_.push_back(Message{false, std::move(item)});
    if (spares_.empty()) {
      item = AsyncOplogItem{};
    } else {
      item = std::move(spares_.back());
      spares_.pop_back();
    }
    const std::size_t queued = queued_locked();
    // Notifies only a receiver that this message can satisfy. With a linger for 8 items, the
    // seventh message wakes nobody and the eighth does. A nap sets neither field, so items do not
    // cut it short.
    wake = receiver_waiting_ || (lingering_for_ != 0 && queued >= lingering_for_);
  }
  if (wake) arrived_.notify_one();
  return true;
}

void DrainerChannel::recycle(std::vector<AsyncOplogItem>& items) {
  // Measured before taking the lock, which senders wait for.
  std::vector<bool> small;
  small.reserve(items.size());
  for (const AsyncOplogItem& item : items) small.push_back(held_bytes(item) <= kMaxSpareBytes);
  {
    std::scoped_lock guard(mutex_);
    for (std::size_t i = 0; i < items.size() && spares_.size() < kMaxSpareItems; ++i) {
      if (small[i]) spares_.push_back(std::move(items[i]));
    }
  }
  // What was not kept is freed here, outside the lock.
  items.clear();
}

bool DrainerChannel::send_shutdown() {
  {
    std::scoped_lock guard(mutex_);
    if (receiver_gone_) return false;
    // Queued behind the items already sent, so the receiver gets those first.
    messages_.push_back(Message{true, {}});
  }
  arrived_.notify_one();
  return true;
}

bool DrainerChannel::take_queued(std::vector<AsyncOplogItem>& batch, std::size_t max_items,
                                 std::uint64_t max_bytes, std::uint64_t& bytes) {
  std::scoped_lock guard(mutex_);
  // The byte limit is tested before each item, so the last one may overshoot it: with max_bytes
  // 100, 90 gathered and an item of 50 next, the batch ends at 140. A shutdown message is consumed
  // here, and the true result is its only trace.
  while (batch.size() < max_items && bytes < max_bytes && queued_locked() != 0) {
    Received got = pop_locked();
    if (got.status == ReceiveStatus::Shutdown) return true;
    bytes += got.item.byte_size;
    batch.push_back(std::move(got.item));
  }
  return false;
}

Received DrainerChannel::pop_locked() {
  if (queued_locked() == 0) {
    // Closed is reported only once the list is empty, so items sent before close_senders are still
    // delivered.
    return Received{senders_gone_ ? ReceiveStatus::Closed : ReceiveStatus::Empty, {}};
  }
  Message message = std::move(messages_[head_++]);
  if (head_ == messages_.size()) {
    messages_.clear();
    head_ = 0;
  } else if (head_ >= 64 && head_ * 2 >= messages_.size()) {
    // Drops the consumed front once it is at least 64 messages and half the list: head_ 64 of 128
    // is erased, 64 of 200 is not yet. An erase therefore moves no more messages than were
    // consumed since the last one.
    messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (message.shutdown) return Received{ReceiveStatus::Shutdown, {}};
  return Received{ReceiveStatus::Item, std::move(message.item)};
}

Received DrainerChannel::receive() {
  std::unique_lock lock(mutex_);
  // Set under the lock that send takes, so a sender either sees the flag and notifies, or has
  // queued its message before the wait tests for one.
  receiver_waiting_ = true;
  arrived_.wait(lock, [&] { return queued_locked() != 0 || senders_gone_; });
  receiver_waiting_ = false;
  return pop_locked();
}

Received DrainerChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  receiver_waiting_ = true;
  arrived_.wait_for(lock, timeout, [&] { return queued_locked() != 0 || senders_gone_; });
  receiver_waiting_ = false;
  // After a timeout with nothing queued this yields Empty, or Closed if the senders have gone.
  return pop_locked();
}

// Waits for a fuller queue but takes nothing; the caller collects afterwards. Clearing
// lingering_for_ stops senders from notifying for a target nobody waits on.
void DrainerChannel::linger(std::chrono::microseconds timeout, std::size_t items) {
  std::unique_lock lock(mutex_);
  lingering_for_ = items;
  arrived_.wait_for(lock, timeout, [&] { return queued_locked() >= items || senders_gone_; });
  lingering_for_ = 0;
}

Received DrainerChannel::nap(std::chrono::microseconds timeout) {
  std::unique_lock lock(mutex_);
  // Ends early only when the senders are gone or a shutdown is the newest message. The pop still
  // takes the oldest: with an item queued ahead of the shutdown, the nap returns the item and the
  // shutdown comes next.
  arrived_.wait_for(lock, timeout, [&] {
    return senders_gone_ || (queued_locked() != 0 && messages_.back().shutdown);
  });
  return pop_locked();
}

Received DrainerChannel::try_receive() {
  std::scoped_lock guard(mutex_);
  return pop_locked();
}

void DrainerChannel::close_senders() {
  {
    std::scoped_lock guard(mutex_);
    senders_gone_ = true;
  }
  arrived_.notify_all();
}

// Marks the receiver gone and empties the list under one lock, so a send either lands in the
// returned items or gets false. Reading starts at head_ because the slots before it have been
// moved from.
std::vector<AsyncOplogItem> DrainerChannel::close_receiver() {
  std::scoped_lock guard(mutex_);
  receiver_gone_ = true;
  std::vector<AsyncOplogItem> left;
  for (std::size_t i = head_; i < messages_.size(); ++i) {
    if (!messages_[i].shutdown) left.push_back(std::move(messages_[i].item));
  }
  messages_.clear();
  head_ = 0;
  return left;
}

void AsyncOplogQueue::admit(std::uint64_t bytes) {
  {
    auto lock = lock_briefly_held(mutex_);
    // Lets release skip the notification when nobody waits. The room test and the addition below
    // share one lock hold, so two writers cannot claim the same room.
    ++waiting_;
    room_.wait(lock, [&] { return has_room_locked(bytes); });
    --waiting_;
    queued_bytes_ += bytes;
  }
  // Reported outside the mutex; release makes the matching call to written.
  if (disk_space_ != nullptr) disk_space_->hold(bytes);
}

bool AsyncOplogQueue::try_admit(std::uint64_t bytes) {
  {
    auto lock = lock_briefly_held(mutex_);
    if (!has_room_locked(bytes)) return false;
    queued_bytes_ += bytes;
  }
  if (disk_space_ != nullptr) disk_space_->hold(bytes);
  return true;
}

// The first comparison rejects a sum that wraps around 64 bits. With a cap of 100 and 70 queued,
// 30 more bytes fit and 31 have to wait.
bool AsyncOplogQueue::has_room_locked(std::uint64_t bytes) const {
  // Nothing queued admits any size, so one hand-off larger than the cap
  // cannot wait forever.
  return queued_bytes_ == 0 ||
         (queued_bytes_ + bytes >= queued_bytes_ && queued_bytes_ + bytes <= cap_bytes_);
}

void AsyncOplogQueue::release(std::uint64_t bytes) {
  bool waiting = false;
  {
    std::scoped_lock guard(mutex_);
    // Stops at zero, since an unsigned subtraction below it would wrap to a huge count and block
    // writers.
    queued_bytes_ = bytes >= queued_bytes_ ? 0 : queued_bytes_ - bytes;
    waiting = waiting_ != 0;
  }
  if (disk_space_ != nullptr) disk_space_->written(bytes);
  // Wakes all waiters because they ask for different sizes: the room freed may suit several of
  // them, or only one that notify_one would have missed.
  if (waiting) room_.notify_all();
}

std::uint64_t AsyncOplogQueue::queued_bytes() {
  std::scoped_lock guard(mutex_);
  return queued_bytes_;
}

std::size_t AsyncOplogQueue::waiting_writers() {
  std::scoped_lock guard(mutex_);
  return waiting_;
}

}  // namespace orvandel::storage
