#include "storage/oplog/async_queue.hpp"

#include <utility>

namespace orvandel::storage {

std::uint64_t async_item_byte_size(const std::vector<core::Bytes>& entries,
                                   const std::vector<std::optional<core::Bytes>>& pre_images) {
  std::uint64_t total = 0;
  for (const core::Bytes& entry : entries) total += entry.size();
  for (const auto& pre_image : pre_images) {
    if (pre_image) total += pre_image->size();
  }
  return total;
}

bool DrainerChannel::send(AsyncOplogItem& item) {
  {
    std::scoped_lock guard(mutex_);
    if (receiver_gone_) return false;
    messages_.push_back(Message{false, std::move(item)});
  }
  arrived_.notify_one();
  return true;
}

bool DrainerChannel::send_shutdown() {
  {
    std::scoped_lock guard(mutex_);
    if (receiver_gone_) return false;
    messages_.push_back(Message{true, {}});
  }
  arrived_.notify_one();
  return true;
}

Received DrainerChannel::pop_locked() {
  if (messages_.empty()) {
    return Received{senders_gone_ ? ReceiveStatus::Closed : ReceiveStatus::Empty, {}};
  }
  Message message = std::move(messages_.front());
  messages_.pop_front();
  if (message.shutdown) return Received{ReceiveStatus::Shutdown, {}};
  return Received{ReceiveStatus::Item, std::move(message.item)};
}

Received DrainerChannel::receive() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [&] { return !messages_.empty() || senders_gone_; });
  return pop_locked();
}

Received DrainerChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, timeout, [&] { return !messages_.empty() || senders_gone_; });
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

std::vector<AsyncOplogItem> DrainerChannel::close_receiver() {
  std::scoped_lock guard(mutex_);
  receiver_gone_ = true;
  std::vector<AsyncOplogItem> left;
  for (Message& message : messages_) {
    if (!message.shutdown) left.push_back(std::move(message.item));
  }
  messages_.clear();
  return left;
}

void AsyncOplogQueue::admit(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Nothing queued admits any size, so one hand-off larger than the cap
  // cannot wait forever.
  room_.wait(lock, [&] {
    return queued_bytes_ == 0 || (queued_bytes_ + bytes >= queued_bytes_ &&
                                  queued_bytes_ + bytes <= cap_bytes_);
  });
  --waiting_;
  queued_bytes_ += bytes;
}

void AsyncOplogQueue::release(std::uint64_t bytes) {
  {
    std::scoped_lock guard(mutex_);
    queued_bytes_ = bytes >= queued_bytes_ ? 0 : queued_bytes_ - bytes;
  }
  room_.notify_all();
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
