// DiskSpaceGuard: keeps the handle's writes from filling the file system
// that holds its home.
//
// WiredTiger 3.2.1 panics when a write of its own fails for want of space
// (a log record, a page written by eviction), and a commit waiting in the
// log's slot at that moment spins there for ever: the slot it waits for is
// never written. No commit may be in WiredTiger when that happens, which
// cannot be arranged once the disk is full, so the handle stops before it:
// every commit asks the guard first (admitted_commit.hpp), and the guard
// keeps the reserve, R bytes of the file system, free of the handle's
// writes. Refused, a method call's write is rolled back and the guard trips
// for good: every later call of the handle fails with the guard's error at
// once (refusal_error in api.hpp). WiredTiger is sound all along, so the
// release closes as usual, in the room the reserve kept.
//
// The classes of writes (WriteClass): every commit names its class.
//  - Call: the writes of a method call. Asks before each commit (a long
//    write, before each of its batches); refused, the guard trips.
//  - Open: the open's writes that finish what an earlier handle left (its
//    pending drops and renames, the replay, the lost-entry marks, the
//    format migration). Asks as a call does; refused, the open fails with
//    the guard's error, and what it was finishing is still recorded, for
//    the next open.
//  - Drained: the drainers' writes of the entries of acknowledged writes.
//    The write that handed them over was charged for them (below), so they
//    are written after the guard trips; they are given up (the next open
//    marks them as lost) only when a reading finds less than half the
//    reserve free, which the handle's own writes cannot cause.
//  - Checkpoint: the stable checkpoints' row of the stable point, and the
//    checkpoints themselves (not transactions): never refused. They write
//    the pages whose charge the commits took, and free log files; refusing
//    them would only keep the log from shrinking.
//  - Close: exempt. The reserve is the room the close needs.
// Schema operations (a table's create or drop) are not transactions: a
// table is created inside the transaction of the write that needs it, or
// just before the commit of the step it belongs to, and is admitted with
// it; its few kilobytes (a metadata row, a log record, a file's first
// blocks) are left to the reserve's spare.
//
// The arithmetic. A commit that wrote b bytes (WtSession's measure: keys,
// values, a log record's header each) is charged 2b: its log record and the
// page the row ends in, each written once. A reading of the free space F
// sets the room, F - R - U, where U is the charge of the bytes admitted and
// not written yet: commits under way, and entries that wait for the
// drainers (the queue, up to ORVANDEL_OPLOG_ASYNC_CAP_BYTES, and an item of
// any size alone in an empty queue: each was charged by the write that
// handed it over, and is counted until a drainer writes or gives it up). A
// commit is admitted while its charge fits in the room, and takes it from
// the room; the free space is read again when a charge does not fit (and at
// least once a second, for writes of other processes). Writers that pass at
// once share one room: together they take no more than it, whatever their
// number or speed. So from a reading on, the handle's writes take at most
// U + the room = F - R, plus what no charge covers:
//  - the log file: WiredTiger allocates one whole (file_max, 128 MB) when
//    the log moves to it, before the bytes that fill it: up to 128 MB ahead
//    of the charges;
//  - the pages of committed rows that the cache has not written yet, which
//    a reading does not see: their charge was taken in an earlier room. The
//    cache holds at most 20% of its size dirty (WiredTiger's
//    eviction_dirty_trigger; 51 MB of the default 256 MB), and a checkpoint
//    (the close's, the stable ones) writes those pages before it frees
//    what they replace;
//  - WiredTiger's metadata and the close's few rows.
// The default reserve, 256 MiB, holds 128 MB + 51 MB with 77 MB to spare.
// With a larger file_max or cache, raise it. Writes of other processes
// between two readings are not covered.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/common/errors.hpp"
#include "storage/common/locks.hpp"

namespace orvandel::storage {

// The reserve when ORVANDEL_DISK_RESERVE_BYTES is not set: the default
// cache's size.
inline constexpr std::uint64_t kDefaultDiskReserveBytes = 268435456;

// What a commit is, for the guard (the classes above).
enum class WriteClass { Call, Open, Drained, Checkpoint, Close };

class DiskSpaceGuard {
 public:
  // `home` empty or `reserve_bytes` 0: a guard that never trips.
  DiskSpaceGuard(std::string home, std::uint64_t reserve_bytes);

  // Before the commit of `bytes` (WtSession::bytes_in_transaction, plus the
  // byte size of the entries the commit hands to the drainers) in the class
  // given. Call and Open: the guard's error once tripped; trips when the
  // charge does not fit in the room; admitted, the charge counts as
  // unwritten until written() gives it back. Drained: the bytes were
  // charged before; fails (tripping the guard) below half the reserve.
  // Checkpoint and Close: admitted.
  Result<void> admit(WriteClass write_class, std::uint64_t bytes);
  // Counts bytes as unwritten without charging them again: entries the
  // queue takes from a write admitted with their size (async_queue.hpp).
  void hold(std::uint64_t bytes);
  // Gives back bytes admitted as Call or Open, or held: their commit
  // returned or rolled back, or the drainers wrote or gave up the entries.
  void written(std::uint64_t bytes);
  // Whether a write of `bytes` would fit above the reserve now, read afresh;
  // neither charges them nor trips. Not fitting: a DiskFull error that
  // names both sizes and says the handle goes on; once tripped, the guard's
  // error.
  Result<void> check_room(std::uint64_t bytes);
  // The guard's error once tripped; none before. Lock-free until tripped.
  std::optional<StorageError> error() const;

 private:
  // The room from a reading taken now; none when the file system cannot be
  // asked. The caller holds mutex_.
  std::optional<std::int64_t> read_room_locked(std::uint64_t& free);
  // No reading yet, or the last one is older than the longest allowed
  // between two. The caller holds mutex_.
  bool reading_is_stale_locked() const;
  Result<void> admit_charge(std::uint64_t charge);
  Result<void> admit_drained();
  StorageError trip(std::string message);

  std::string home_;
  std::uint64_t reserve_bytes_;
  std::atomic<bool> tripped_{false};
  // Guards the fields below. A leaf: nothing is taken under it.
  mutable CheckedMutex mutex_;
  std::optional<StorageError> error_;  // set once
  // The room left before the next reading; negative once overdrawn.
  std::int64_t room_ = 0;
  // The charge admitted and not written yet.
  std::uint64_t unwritten_ = 0;
  // Steady-clock nanoseconds of the last reading; none before the first.
  std::optional<std::int64_t> read_at_ns_;
};

// The charge of a write of `bytes`: its log record and its page.
inline constexpr std::uint64_t disk_charge(std::uint64_t bytes) { return 2 * bytes; }

// The reserve for the homes opened now: ORVANDEL_DISK_RESERVE_BYTES, else
// the default.
std::uint64_t read_disk_reserve_bytes();

// The bytes an unprivileged writer may still use on the file system holding
// `path`; none when the file system cannot be asked.
std::optional<std::uint64_t> free_disk_bytes(const std::string& path);

}  // namespace orvandel::storage
