#include "storage/oplog/drainers.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/diagnostics.hpp"
#include "storage/common/thread_name.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entry_input.hpp"
#include "storage/oplog/pruning.hpp"
#include "storage/oplog/shards.hpp"
#include "storage/oplog/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

using std::chrono::milliseconds;

// A failed item is retried at the latest after this pause, doubling up to
// the second bound while it keeps failing and nothing else arrives.
constexpr milliseconds kFirstRetryPause{10};
constexpr milliseconds kMaxRetryPause{1000};

// Oplog pruning after every kDrainedPruneEvery drained entries; its count is
// of no use here.
Result<void> prune_after_drain(SharedRuntime& runtime) {
  ORV_TRY(prune_oplog_core(runtime, std::nullopt));
  return {};
}

// The cursors of one transaction: one per shard table, one on the
// pre-image table once a pre-image comes; and the buffer entries are
// stamped into.
struct BatchCursors {
  std::map<std::string, wt::WtCursor> shards;
  std::optional<wt::WtCursor> pre_images;
  core::Bytes row;
};

Result<wt::WtCursor*> shard_cursor(wt::WtSession& session, const DrainerContext& context,
                                   const AsyncOplogItem& item, BatchCursors& cursors) {
  if (auto found = cursors.shards.find(item.uri); found != cursors.shards.end()) {
    return &found->second;
  }
  ORV_TRY(ensure_oplog_shard(*context.runtime, session, item.first_seq));
  auto cursor = ORV_TRY(session.open_cursor(item.uri));
  return &cursors.shards.emplace(item.uri, std::move(cursor)).first->second;
}

// Entry i's row, stamped here (into `row`) when the writer left that to us.
Result<void> insert_entry_row(wt::WtCursor& cursor, const AsyncOplogItem& item, std::size_t i,
                              core::Bytes& row) {
  std::int64_t seq = item.first_seq + static_cast<std::int64_t>(i);
  if (item.stamps.empty()) return insert_oplog_row(cursor, seq, item.entries[i]);
  if (auto stamped = stamp_oplog_entry_into(row, item.entries[i], item.stamps[i], item.wall);
      !stamped) {
    row = unencodable_oplog_entry(stamped.error());
  }
  return insert_oplog_row(cursor, seq, row);
}

// Every entry row of the item and, after each, its pre-image row.
Result<void> write_item_rows(wt::WtSession& session, const DrainerContext& context,
                             const AsyncOplogItem& item, BatchCursors& cursors) {
  auto cursor = ORV_TRY(shard_cursor(session, context, item, cursors));
  for (std::size_t i = 0; i < item.entries.size(); ++i) {
    ORV_TRY(insert_entry_row(*cursor, item, i, cursors.row));
    std::int64_t seq = item.first_seq + static_cast<std::int64_t>(i);
    if (!item.pre_images[i]) continue;
    if (!cursors.pre_images) {
      auto opened = ORV_TRY(session.open_cursor(kPreimagesTable));
      cursors.pre_images.emplace(std::move(opened));
    }
    ORV_TRY(insert_oplog_row(*cursors.pre_images, seq, *item.pre_images[i]));
  }
  return {};
}

// The items in one transaction; rolled back on a failed row.
Result<void> write_in_transaction(wt::WtSession& session, const DrainerContext& context,
                                  const std::vector<const AsyncOplogItem*>& items) {
  ORV_TRY(session.begin_transaction());
  {
    BatchCursors cursors;
    for (const AsyncOplogItem* item : items) {
      if (auto done = write_item_rows(session, context, *item, cursors); !done) {
        cursors = BatchCursors{};
        (void)session.rollback_transaction();
        return done;
      }
    }
  }
  // The entries were charged by the writes that handed them over.
  return commit_admitted(context.runtime->disk_space, session, WriteClass::Drained);
}

// After a commit: bytes back to the queue, ranges to the watermark, waiters
// woken when it moved, and the prune when one is due.
void after_commit(const DrainerContext& context, const std::vector<const AsyncOplogItem*>& items) {
  std::uint64_t bytes = 0;
  std::uint64_t written = 0;
  std::vector<DrainedRange> ranges;
  for (const AsyncOplogItem* item : items) {
    bytes += item->byte_size;
    written += item->entries.size();
    ranges.push_back(DrainedRange{item->first_seq, item->entry_count()});
  }
  context.queue->release(bytes);
  DrainedOutcome outcome;
  {
    SharedOplogState& shared = context.runtime->oplog;
    std::scoped_lock guard(shared.mutex);
    outcome = record_drained(shared.state, ranges, written);
    if (outcome.watermark_moved) shared.wake_waiters_locked();
  }
  if (outcome.prune_due) {
    // A full disk is not reported here: a refused prune is tried again at
    // the next, and a handle that stopped says why at every call.
    if (auto pruned = prune_after_drain(*context.runtime);
        !pruned && !pruned.error().is(StorageErrorKind::DiskFull)) {
      report_diagnostic("async oplog opportunistic prune failed: " + pruned.error().debug());
    }
  }
}

// One item in its own transaction; false leaves it for a later attempt.
bool drain_item(wt::WtSession& session, const DrainerContext& context, const AsyncOplogItem& item) {
  auto written = write_in_transaction(session, context, {&item});
  if (!written) {
    report_diagnostic("async oplog drainer write failed at seq " + std::to_string(item.first_seq) +
                      ": " + written.error().debug() + " (will retry)");
    return false;
  }
  after_commit(context, {&item});
  return true;
}

// Each item alone, in order; the failing ones are returned, the written ones
// go back to the channel as spares.
std::vector<AsyncOplogItem> drain_each(wt::WtSession& session, const DrainerContext& context,
                                       DrainerChannel& channel,
                                       std::vector<AsyncOplogItem> items) {
  std::vector<AsyncOplogItem> failed;
  std::vector<AsyncOplogItem> written;
  for (AsyncOplogItem& item : items) {
    if (drain_item(session, context, item)) {
      written.push_back(std::move(item));
    } else {
      failed.push_back(std::move(item));
    }
  }
  channel.recycle(written);
  return failed;
}

void give_up_item(const DrainerContext& context, const AsyncOplogItem& item) {
  give_up_oplog_range(context.runtime->oplog, *context.queue,
                      DrainedRange{item.first_seq, item.entry_count()}, item.byte_size);
}

// True when the disk has no room for `items`: they are given up (and the
// list emptied) rather than written or kept for a retry that could only
// fill the disk further.
bool given_up_for_room(const DrainerContext& context, std::vector<AsyncOplogItem>& items) {
  if (items.empty()) return false;
  auto room = context.runtime->disk_space.admit(WriteClass::Drained, 0);
  if (room) return false;
  std::size_t entries = 0;
  for (const AsyncOplogItem& item : items) {
    entries += item.entries.size();
    give_up_item(context, item);
  }
  items.clear();
  report_diagnostic("async oplog: " + std::to_string(entries) +
                    " committed entries not persisted: " + room.error().display());
  return true;
}

void write_batch(wt::WtSession& session, const DrainerContext& context, DrainerChannel& channel,
                 std::vector<AsyncOplogItem> batch, std::vector<AsyncOplogItem>& carry) {
  if (given_up_for_room(context, batch)) return;
  if (batch.size() > 1) {
    std::vector<const AsyncOplogItem*> items;
    for (const AsyncOplogItem& item : batch) items.push_back(&item);
    auto written = write_in_transaction(session, context, items);
    if (written) {
      after_commit(context, items);
      channel.recycle(batch);
      return;
    }
    report_diagnostic("async oplog coalesced drain failed: " + written.error().debug() +
                      " (retrying per-batch)");
  }
  for (AsyncOplogItem& failed : drain_each(session, context, channel, std::move(batch))) {
    carry.push_back(std::move(failed));
  }
}

// The drainer loop; `carry` is the caller's so that nothing in it is
// forgotten should the loop be cut short.
void drain_oplog_queue(const DrainerContext& context, DrainerChannel& channel, bool coalesce,
                       std::vector<AsyncOplogItem>& carry) {
  auto session = context.runtime->conn->open_session();
  if (!session) {
    report_diagnostic("async oplog drainer failed to open session: " + session.error().debug());
    return;
  }
  bool shutdown = false;
  bool busy = false;  // the last turn wrote a batch
  milliseconds pause = kFirstRetryPause;
  for (;;) {
    if (context.runtime->conn->panicked()) break;
    if (!given_up_for_room(context, carry) && !carry.empty()) {
      carry = drain_each(*session, context, channel, std::exchange(carry, {}));
    }
    if (carry.empty()) pause = kFirstRetryPause;
    // A failed item must not wait for the next hand-off to be retried: that
    // might never come while readers wait behind it.
    Received got = channel.try_receive();
    bool polled = got.status != ReceiveStatus::Empty;
    if (!polled && !shutdown && carry.empty() && coalesce && busy) {
      // Fresh from a batch: nap for the next one rather than sleep until a
      // send wakes us; a steady writer then never calls to wake us.
      got = channel.nap(kDrainLinger);
      polled = got.status != ReceiveStatus::Empty;
    }
    busy = polled;
    if (!polled && !shutdown) got = carry.empty() ? channel.receive() : channel.receive_for(pause);
    if (got.status == ReceiveStatus::Closed) break;
    if (got.status == ReceiveStatus::Empty) {
      if (shutdown) break;
      pause = std::min(pause * 2, kMaxRetryPause);
      continue;
    }
    if (got.status == ReceiveStatus::Shutdown) {
      shutdown = true;
      continue;
    }
    // Woken by a first item after sleeping: wait a little for its batch.
    if (coalesce && !shutdown && !polled) {
      channel.linger(kDrainLinger, kMaxDrainBatchItems - 1);
    }
    busy = true;
    std::vector<AsyncOplogItem> batch =
        take_drain_batch(channel, std::move(got.item), coalesce, shutdown);
    write_batch(*session, context, channel, std::move(batch), carry);
  }
  // After a panic the carry list goes back to the caller as it is, to be
  // given up with the rest.
  if (context.runtime->conn->panicked()) return;
  // The last attempt; what fails now is lost.
  (void)given_up_for_room(context, carry);
  for (AsyncOplogItem& item : drain_each(*session, context, channel, std::exchange(carry, {}))) {
    give_up_item(context, item);
  }
}

void drainer_thread_main(const DrainerContext& context, DrainerChannel& channel,
                         std::optional<bool> coalesce) noexcept {
  std::vector<AsyncOplogItem> carry;
  try {
    drain_oplog_queue(context, channel, coalesce.value_or(read_async_coalesce()), carry);
  } catch (const std::exception& error) {
    report_diagnostic(std::string("async oplog drainer stopped: ") + error.what());
  } catch (...) {
    report_diagnostic("async oplog drainer stopped");
  }
  try {
    // From here on hand-offs to this drainer fail; what it still held or
    // had queued will never be written.
    std::vector<AsyncOplogItem> left = channel.close_receiver();
    for (AsyncOplogItem& item : left) carry.push_back(std::move(item));
    for (const AsyncOplogItem& item : carry) {
      report_diagnostic("async oplog drainer gone; " + std::to_string(item.entries.size()) +
                        " committed entries not persisted");
      give_up_item(context, item);
    }
  } catch (...) {
    report_diagnostic("async oplog drainer stopped");
  }
}

std::string spawn_error_text(const std::system_error& error) {
  return "failed to spawn thread: " + start_error_text(error);
}

}  // namespace

OplogDrainers::~OplogDrainers() { stop_oplog_drainers(*this); }

Result<std::shared_ptr<OplogDrainers>> start_oplog_drainers(
    std::shared_ptr<SharedRuntime> runtime, const AsyncOplogConfig& config) {
  auto drainers = std::make_shared<OplogDrainers>();
  drainers->queue = std::make_shared<AsyncOplogQueue>(config.cap_bytes, &runtime->disk_space);
  drainers->runtime = runtime;
  const DrainerContext context{std::move(runtime), drainers->queue};
  for (std::size_t index = 0; index < config.drainers; ++index) {
    auto channel = std::make_shared<DrainerChannel>();
    try {
      auto thread = BackgroundThread::start([context, channel, index, coalesce = config.coalesce] {
        set_current_thread_name("oplog-drain-" + std::to_string(index));
        drainer_thread_main(context, *channel, coalesce);
      });
      std::scoped_lock guard(drainers->handles_mutex);
      drainers->handles.push_back(std::move(thread));
    } catch (const std::system_error& error) {
      stop_oplog_drainers(*drainers);
      return std::unexpected(StorageError::internal(spawn_error_text(error)));
    }
    drainers->senders.push_back(std::move(channel));
  }
  return drainers;
}

void stop_oplog_drainers(OplogDrainers& drainers) noexcept {
  for (const auto& sender : drainers.senders) {
    (void)sender->send_shutdown();
    // A drainer whose channel no longer takes messages ends on "closed".
    sender->close_senders();
  }
  std::vector<BackgroundThread> threads;
  {
    std::scoped_lock guard(drainers.handles_mutex);
    threads.swap(drainers.handles);
  }
  for (BackgroundThread& thread : threads) thread.finish_or_abandon(*drainers.runtime->conn);
}

std::size_t drainer_for_seq(std::int64_t first_seq, std::size_t drainer_count) {
  return static_cast<std::size_t>(first_seq & 15) % drainer_count;
}

std::size_t drainer_for_writer(std::size_t drainer_count) {
  static std::atomic<std::size_t> next_writer{0};
  thread_local const std::size_t writer = next_writer.fetch_add(1, std::memory_order_relaxed);
  return writer % drainer_count;
}

std::vector<AsyncOplogItem> take_drain_batch(DrainerChannel& channel, AsyncOplogItem first,
                                             bool coalesce, bool& shutdown) {
  std::vector<AsyncOplogItem> batch;
  batch.reserve(coalesce ? kMaxDrainBatchItems : 1);
  std::uint64_t bytes = first.byte_size;
  batch.push_back(std::move(first));
  if (coalesce && channel.take_queued(batch, kMaxDrainBatchItems, kMaxDrainBatchBytes, bytes)) {
    shutdown = true;
  }
  return batch;
}

DrainedOutcome record_drained(OplogState& state, const std::vector<DrainedRange>& ranges,
                              std::uint64_t written) {
  DrainedOutcome outcome;
  const std::int64_t before = state.drained_watermark;
  for (const DrainedRange& range : ranges) {
    if (range.first_seq == state.drained_watermark + 1 && state.completed_ranges.empty()) {
      // The common case, one writer's ranges in order: nothing to remember.
      state.drained_watermark = range.first_seq + range.count - 1;
    } else {
      state.completed_ranges[range.first_seq] = range.first_seq + range.count;
    }
  }
  for (auto next = state.completed_ranges.find(state.drained_watermark + 1);
       next != state.completed_ranges.end();
       next = state.completed_ranges.find(state.drained_watermark + 1)) {
    state.drained_watermark = next->second - 1;
    state.completed_ranges.erase(next);
  }
  outcome.watermark_moved = state.drained_watermark != before;
  std::uint64_t since = state.drained_since_prune + written;
  outcome.prune_due = since >= kDrainedPruneEvery;
  state.drained_since_prune = outcome.prune_due ? 0 : since;
  return outcome;
}

bool record_lost_range(OplogState& state, DrainedRange range) {
  state.entry_count -= range.count;
  state.given_up += range.count;
  return record_drained(state, {range}, 0).watermark_moved;
}

void give_up_oplog_range(SharedOplogState& state, AsyncOplogQueue& queue, DrainedRange range,
                         std::uint64_t byte_size) {
  queue.release(byte_size);
  std::scoped_lock guard(state.mutex);
  if (record_lost_range(state.state, range)) state.wake_waiters_locked();
}

}  // namespace orvandel::storage
