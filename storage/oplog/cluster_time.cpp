/*
 * Hands out oplog sequence numbers and cluster times from one shared OplogState. Each time comes
 * from next_cluster_time, which advances the state it reads. The reservation functions and
 * current_cluster_time lock the mutex themselves; the other functions rely on their caller holding
 * it.
 */
#include "storage/oplog/cluster_time.hpp"

#include <mutex>

#include "core/numeric.hpp"
#include "storage/common/api.hpp"
#include "storage/common/brief_lock.hpp"
#include "storage/common/storage.hpp"

namespace orvandel::storage {

ClusterTime next_cluster_time(OplogState& state, std::int64_t now_secs) {
  // After (100, 3), a clock at 99 or 100 gives (100, 4), and one at 101 gives (101, 1).
  if (now_secs > state.last_ts_secs) {
    state.last_ts_secs = now_secs;
    state.last_ts_ord = 1;
  } else {
    state.last_ts_ord = core::wrapping_add<std::int64_t>(state.last_ts_ord, 1);
  }
  return ClusterTime{static_cast<std::uint32_t>(state.last_ts_secs),
                     static_cast<std::uint32_t>(state.last_ts_ord)};
}

namespace {

void fill_cluster_timestamps(OplogState& state, std::int64_t n, std::vector<ClusterTime>& times) {
  times.clear();
  // A negative n cast to size_t would ask for a huge buffer; zero or less yields no times.
  times.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
  for (std::int64_t i = 0; i < n; ++i) times.push_back(next_cluster_time(state, now_unix_secs()));
}

}  // namespace

std::vector<ClusterTime> allocate_cluster_timestamps(OplogState& state, std::int64_t n) {
  std::vector<ClusterTime> times;
  fill_cluster_timestamps(state, n, times);
  return times;
}

SeqReservation reserve_oplog_seqs(SharedOplogState& shared, std::int64_t n, bool track,
                                  bool count_stored) {
  SeqReservation reservation;
  reservation.first_seq = reserve_oplog_seqs_into(shared, n, track, count_stored, reservation.times);
  return reservation;
}

std::int64_t reserve_oplog_seqs_into(SharedOplogState& shared, std::int64_t n, bool track,
                                     bool count_stored, std::vector<ClusterTime>& times) {
  auto guard = lock_briefly_held(shared.mutex);
  OplogState& state = shared.state;
  const std::int64_t first_seq = state.next_seq;
  // With next_seq 10 and n 3, the caller gets 10 to 12 and next_seq becomes 13.
  state.next_seq += n;
  // The first number alone stands for the whole range.
  if (track) state.in_flight.insert(first_seq);
  if (count_stored) state.entry_count += n;
  fill_cluster_timestamps(state, n, times);
  return first_seq;
}

Result<ClusterTime> current_cluster_time(Storage& storage, MayBlockHook& /*may_block*/) {
  std::scoped_lock guard(storage.runtime->oplog.mutex);
  // Asking uses up a time, so a later reservation gets a greater one.
  return next_cluster_time(storage.runtime->oplog.state, now_unix_secs());
}

}  // namespace orvandel::storage
