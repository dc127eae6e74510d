// The pieces of the asynchronous oplog hand-off between writers and drainers.
//
// AsyncOplogItem: the entries of one hand-off (consecutive sequence numbers
// from first_seq, all for the shard table of first_seq), written by one
// drainer in one transaction. With `stamps`, the entries still lack `ts` and
// `wall`: the drainer appends them (stamps[i] and `wall`) as it writes, so
// that the writer does not re-encode them.
//
// DrainerChannel: one drainer's unbounded first-in first-out inbox. Sending
// never blocks; it fails once the drainer has ended. The receiver sees the
// shutdown marker in order with the items, and "closed" once every sender is
// gone and nothing is left. A send wakes the receiver only when it sleeps
// on an empty inbox, or lingers for a batch that the send completes: a
// writer that outpaces its drainer, or one its napping drainer polls, makes
// no wake-up call. The receiver gives written items back as spares, and a
// send hands one to its sender in exchange: their buffers travel in a
// circle between writers and drainer instead of being allocated by one
// thread and freed by another (which costs both the allocator's locks).
//
// AsyncOplogQueue: the byte accounting shared by every writer and drainer of
// one handle. A writer is admitted when its bytes fit under the cap, or
// whatever its size when nothing is queued; otherwise it waits (no time
// limit) until a drainer gives bytes back.
//
// Locking: the channel's mutex and the queue's mutex are leaves: nothing else
// is taken while either is held, and neither is held together with the
// OplogState mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bson/value.hpp"
#include "storage/common/disk_space.hpp"
#include "storage/common/errors.hpp"
#include "storage/oplog/cluster_time.hpp"

namespace orvandel::storage {

struct AsyncOplogItem {
  std::string uri;                                   // the shard table of first_seq
  std::vector<core::Bytes> entries;                  // entry i has number first_seq + i
  std::vector<std::optional<core::Bytes>> pre_images;  // parallel to entries
  std::vector<ClusterTime> stamps;  // empty, or parallel to entries
  std::int64_t wall = 0;            // with stamps
  std::int64_t first_seq = 0;
  std::uint64_t byte_size = 0;  // the stored entries plus present pre-images

  std::int64_t entry_count() const { return static_cast<std::int64_t>(entries.size()); }
};

// The sum of the entries' lengths and the present pre-images' lengths.
std::uint64_t async_item_byte_size(const std::vector<core::Bytes>& entries,
                                   const std::vector<std::optional<core::Bytes>>& pre_images);

// What an entry that cannot be encoded or stamped is stored as, after a
// diagnostic: the empty document.
core::Bytes unencodable_oplog_entry(const StorageError& error);

enum class ReceiveStatus {
  Item,      // `item` holds the next item
  Shutdown,  // the shutdown marker
  Empty,     // nothing queued (a non-waiting or timed receive)
  Closed,    // nothing queued and every sender is gone
};

struct Received {
  ReceiveStatus status = ReceiveStatus::Empty;
  AsyncOplogItem item;
};

// A channel keeps at most this many spare items, each holding at most
// kMaxSpareBytes of buffers; the others are freed.
inline constexpr std::size_t kMaxSpareItems = 64;
inline constexpr std::size_t kMaxSpareBytes = 65536;

class DrainerChannel {
 public:
  // False, leaving the item with the caller, once the receiver has ended.
  // Otherwise `item` is replaced by a spare (its contents left over from an
  // earlier item, its buffers for reuse), or by an empty item.
  bool send(AsyncOplogItem& item);
  bool send_shutdown();

  // Waits until something arrives or every sender is gone.
  Received receive();
  // Waits at most `timeout`.
  Received receive_for(std::chrono::milliseconds timeout);
  // Never waits.
  Received try_receive();
  // Never waits: moves queued items to the end of `batch` while it holds
  // fewer than `max_items` and `bytes` (their byte sizes, added up) is below
  // `max_bytes`, stopping at the shutdown marker, which it takes (and then
  // returns true). One locking for the lot.
  bool take_queued(std::vector<AsyncOplogItem>& batch, std::size_t max_items,
                   std::uint64_t max_bytes, std::uint64_t& bytes);
  // Waits at most `timeout` until `items` messages are queued (or the
  // senders are gone); a send that brings the count there wakes it.
  void linger(std::chrono::microseconds timeout, std::size_t items);
  // Waits at most `timeout` for something to arrive without asking senders
  // to wake it: only the shutdown marker or the senders' end cut it short.
  // A busy receiver polls this way, so its steady sender makes no wake-up
  // call (and is not preempted by the receiver it would wake).
  Received nap(std::chrono::microseconds timeout);

  // Items the receiver is done with (written or given up), kept as spares
  // as far as the limits above allow; `items` is left empty.
  void recycle(std::vector<AsyncOplogItem>& items);

  // Every sender is gone: a waiting receiver sees Closed once it is empty.
  void close_senders();
  // The receiver has ended: later sends fail. Returns the items still queued,
  // which nobody will write.
  std::vector<AsyncOplogItem> close_receiver();

 private:
  struct Message {
    bool shutdown = false;
    AsyncOplogItem item;
  };
  Received pop_locked();
  std::size_t queued_locked() const { return messages_.size() - head_; }

  // Guards every member below. A plain mutex: `arrived_` waits on it.
  std::mutex mutex_;
  std::condition_variable arrived_;
  // The queue is messages_[head_ ..]; the slots before head_ have been
  // taken, and are dropped once the queue runs empty or they are the most.
  std::vector<Message> messages_;
  std::size_t head_ = 0;
  std::vector<AsyncOplogItem> spares_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
  bool receiver_waiting_ = false;  // in receive or receive_for, on an empty inbox
  std::size_t lingering_for_ = 0;  // in linger: the count that ends it
};

class AsyncOplogQueue {
 public:
  // With `disk_space`, the queued bytes count as unwritten for it
  // (disk_space.hpp) from their admission to their release.
  explicit AsyncOplogQueue(std::uint64_t cap_bytes, DiskSpaceGuard* disk_space = nullptr)
      : cap_bytes_(cap_bytes), disk_space_(disk_space) {}

  // Blocks until the bytes are admitted, then counts them as queued.
  void admit(std::uint64_t bytes);
  // Admits the bytes when there is room for them now; false otherwise.
  bool try_admit(std::uint64_t bytes);
  // Gives bytes back (never below 0) and wakes every waiting writer.
  void release(std::uint64_t bytes);

  std::uint64_t cap_bytes() const { return cap_bytes_; }
  std::uint64_t queued_bytes();
  // Writers waiting for room right now (for tests and diagnostics).
  std::size_t waiting_writers();

 private:
  bool has_room_locked(std::uint64_t bytes) const;

  const std::uint64_t cap_bytes_;
  DiskSpaceGuard* const disk_space_;
  // Guards the two members below. A plain mutex: `room_` waits on it.
  std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t queued_bytes_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace orvandel::storage
