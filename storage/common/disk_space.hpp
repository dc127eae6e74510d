// DiskSpaceGuard: keeps the handle's writes from filling the file system
// that holds its home.
//
// WiredTiger 3.2.1 panics when a write of its own fails for want of space
// (a log record, a page written by eviction), and a commit waiting in the
// log's slot at that moment spins there for ever: the slot it waits for is
// never written. No commit may be in WiredTiger when that happens, which
// cannot be arranged once the disk is full, so the handle stops before it:
// each write asks the guard before its commit, and the guard reads the file
// system's free space. Below the reserve it trips, for good: the write is
// rolled back and every later call of the handle fails with the guard's
// error at once (refusal_error in api.hpp). WiredTiger is sound all along,
// so the release closes as usual, in the room the reserve kept.
//
// Reading the free space costs about as much as a small write, so the guard
// reads it again only once writes at 1 GB/s could have used what was above
// the reserve at the last reading (and at least once a second); close to
// the reserve, before every commit.
//
// The drainers of the asynchronous oplog write the entries of writes that
// were acknowledged: they go on after the trip while half the reserve is
// left, and give up what they hold below it (the next open marks the
// numbers as lost).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/common/errors.hpp"
#include "storage/common/locks.hpp"

namespace orvandel::storage {

// The reserve when ORVANDEL_DISK_RESERVE_BYTES is not set: the default
// cache's size, so that a single write the cache can hold always fits.
inline constexpr std::uint64_t kDefaultDiskReserveBytes = 268435456;

class DiskSpaceGuard {
 public:
  // `home` empty or `reserve_bytes` 0: a guard that never trips.
  DiskSpaceGuard(std::string home, std::uint64_t reserve_bytes);

  // Before a write's commit: the guard's error once tripped; trips it when
  // the free space is below the reserve.
  Result<void> admit_write();
  // Before a drainer's commit: fails when less than half the reserve is
  // free (tripping the guard, which that free space would trip anyway).
  Result<void> admit_drained_entries();
  // The guard's error once tripped; none before. Lock-free until tripped.
  std::optional<StorageError> error() const;

 private:
  Result<void> check(std::uint64_t floor_bytes);

  std::string home_;
  std::uint64_t reserve_bytes_;
  // Steady-clock nanoseconds before which the last reading still holds.
  std::atomic<std::int64_t> reread_after_ns_{0};
  std::atomic<bool> tripped_{false};
  // Guards error_.
  mutable CheckedMutex mutex_;
  std::optional<StorageError> error_;  // guarded by mutex_, set once
};

// The reserve for the homes opened now: ORVANDEL_DISK_RESERVE_BYTES, else
// the default.
std::uint64_t read_disk_reserve_bytes();

// The bytes an unprivileged writer may still use on the file system holding
// `path`; none when the file system cannot be asked.
std::optional<std::uint64_t> free_disk_bytes(const std::string& path);

}  // namespace orvandel::storage
