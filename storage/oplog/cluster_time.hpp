// Cluster times and the reservation of oplog sequence numbers.
//
// A ClusterTime (secs, inc) is handed out by one rule: when the wall clock's
// whole seconds are past the last time's seconds the time is (now, 1),
// otherwise the last time with its increment plus one; so while the clock
// stands still or runs backwards only the increment grows. Sequence numbers
// and cluster times are handed out in one critical section of the OplogState
// mutex, so a higher sequence number always carries a later cluster time.
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/common/api_types.hpp"
#include "storage/common/errors.hpp"
#include "storage/oplog/state.hpp"

namespace orvandel::storage {

// One application of the rule with the clock at `now_secs`; updates
// last_ts_secs / last_ts_ord and returns their low 32 bits. The caller holds
// the mutex. Pure apart from `state`.
ClusterTime next_cluster_time(OplogState& state, std::int64_t now_secs);

// The rule `n` times in a row, reading the wall clock anew for each time.
// The caller holds the mutex.
std::vector<ClusterTime> allocate_cluster_timestamps(OplogState& state, std::int64_t n);

struct SeqReservation {
  std::int64_t first_seq = 0;
  std::vector<ClusterTime> times;  // one per reserved number, in order
};

// Takes `n` consecutive sequence numbers and their cluster times in one
// critical section; with `track`, first_seq enters in_flight (the
// synchronous append: the range stays invisible until released); with
// `count_stored`, the entries count as stored (the asynchronous hand-off:
// one critical section for both).
SeqReservation reserve_oplog_seqs(SharedOplogState& shared, std::int64_t n, bool track,
                                  bool count_stored = false);
// The same with the times written into `times` (its contents replaced, its
// buffer reused); returns first_seq.
std::int64_t reserve_oplog_seqs_into(SharedOplogState& shared, std::int64_t n, bool track,
                                     bool count_stored, std::vector<ClusterTime>& times);

}  // namespace orvandel::storage
