// The oplog side of one write attempt: what its appends wrote or collected,
// held until the attempt ends and then settled once.
//
// An attempt is made with the handle's oplog switch and mode as they are
// when it begins; while the switch was off its appends do nothing.
//  - Synchronous oplog: each append reserves a range of sequence numbers
//    (entering in_flight) and writes its rows on the attempt's session. The
//    ranges stay reserved until the attempt settles: committed, they leave
//    in_flight and their entries count as stored; rolled back, they leave
//    in_flight uncounted (those rows were never stored).
//  - Asynchronous oplog: the appends collect their entries in a pending list
//    leased from the drainers (so a steady writer reuses its buffers);
//    committed, the list is handed to the drainers (numbered, queued);
//    rolled back, it is dropped.
// An attempt that is destroyed unsettled settles as rolled back, so no
// range or entry outlives it on any way out, an exception included.
//
// Pruning: an append that reaches the prune interval marks a prune due on
// the attempt rather than pruning with the attempt's transaction open (its
// cursors would wait for cache that transaction pins); the owner runs it
// once no transaction is open (run_due_prune).
//
// The write frame makes one per attempt (write/attempt.hpp). An append made
// outside any write frame (the heartbeat) makes a one-off attempt of its
// own: append_oplog_one_off in append.hpp.
//
// Thread: the attempt's own; the settling takes the OplogState mutex (and,
// asynchronously, the queue's) for short sections.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/common/may_block.hpp"
#include "storage/oplog/pending_entries.hpp"

namespace orvandel::storage {

class Storage;

// A range reserved by an append of a synchronous attempt, not yet released.
struct PendingSeqRange {
  std::int64_t first_seq = 0;
  std::int64_t entry_count = 0;  // added to OplogState::entry_count on a committed release
  bool operator==(const PendingSeqRange&) const = default;
};

class OplogAttempt {
 public:
  explicit OplogAttempt(Storage& storage);
  OplogAttempt(const OplogAttempt&) = delete;
  OplogAttempt& operator=(const OplogAttempt&) = delete;
  ~OplogAttempt();

  Storage& storage() const { return storage_; }
  // Whether this attempt's appends write entries: the oplog switch as the
  // attempt began.
  bool writes() const { return writes_; }
  // Whether the entries go to the drainers (asynchronous oplog).
  bool async() const { return async_; }

  // The ranges reserved so far (synchronous oplog), in append order.
  const std::vector<PendingSeqRange>& ranges() const { return ranges_; }
  // The smallest sequence number reserved so far, if any.
  std::optional<std::int64_t> first_reserved_seq() const;
  // Whether entries wait to be handed off (asynchronous oplog).
  bool has_pending_entries() const { return pending_ != nullptr && !pending_->empty(); }
  // The byte size of the entries that wait to be handed off (an estimate,
  // pending_entries.hpp); 0 when none wait.
  std::uint64_t pending_byte_size() const {
    return pending_ != nullptr ? pending_->byte_size_estimate() : 0;
  }

  // After the commit: releases the ranges counted as stored, or hands the
  // pending entries to the drainers (the hook is called before a wait for
  // room in their queue). The number of the last entry; 0 when none.
  std::int64_t settle_committed(MayBlockHook& may_block);
  // After a rollback: releases the ranges uncounted, or drops the entries.
  void settle_rolled_back();

  // Whether an append made a prune due that has not run yet.
  bool prune_due() const { return prune_due_; }
  // Runs the prune an append made due, if any; the caller holds no
  // transaction open. The hook is called before the prune.
  void run_due_prune(MayBlockHook& may_block);

 private:
  friend class OplogAttemptAppends;

  Storage& storage_;
  const bool writes_;
  const bool async_;
  bool settled_ = false;
  bool prune_due_ = false;
  std::vector<PendingSeqRange> ranges_;
  std::unique_ptr<PendingOplogEntries> pending_;  // leased on the first asynchronous append
};

// What the appends (append.cpp) may do to an attempt and nobody else.
class OplogAttemptAppends {
 public:
  static std::vector<PendingSeqRange>& ranges(OplogAttempt& attempt) { return attempt.ranges_; }
  static void mark_prune_due(OplogAttempt& attempt) { attempt.prune_due_ = true; }
  // The attempt's pending list, leased on first use.
  static PendingOplogEntries& pending(OplogAttempt& attempt);
};

}  // namespace orvandel::storage
