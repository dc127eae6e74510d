// DiskSpaceGuard: keeps the handle's writes from filling the file systems
// that hold its home and its log.
//
// WiredTiger 3.2.1 panics when a write of its own fails for want of space
// (a log record, a page written by eviction), and a commit waiting in the
// log's slot at that moment spins there for ever: the slot it waits for is
// never written. No commit may be in WiredTiger when that happens, which
// cannot be arranged once the disk is full, so the handle stops before it:
// every commit asks the guard first (admitted_commit.hpp), and the guard
// keeps the reserve, R bytes of each file system, free of the handle's
// writes.
//
// A refusal refuses what it must, no more. A commit that does not fit is
// rolled back and its call fails with DiskFull; the handle goes on: reads
// are served, a later write that fits is admitted, and once space is freed
// writes are admitted again (the free space is read afresh whenever a
// charge does not fit). The guard stops the handle for good (stop(): every
// later call fails at once with its error, refusal_error in api.hpp) only
// where going on would show a state that never existed: a committed DDL
// whose remaining batches were refused (its rows are left for the next
// open), and drainers that gave up entries of acknowledged writes (the next
// open marks them lost). A WiredTiger panic stops it too (panic_latch.hpp).
// WiredTiger is sound all along, so the release closes as usual, in the room
// the reserve kept.
//
// The classes of writes (WriteClass): every commit names its class.
//  - Call: the writes of a method call. Asks before each commit (a long
//    write, before each of its batches); refused, that commit is rolled
//    back and the call says what it had committed before.
//  - Open: the open's writes that finish what an earlier handle left (its
//    pending drops and renames, the replay, the lost-entry marks, the
//    format migration). Asks as a call does; refused, the open fails with
//    the guard's error, and what it was finishing is still recorded, for
//    the next open.
//  - Drained: the drainers' writes of the entries of acknowledged writes.
//    The write that handed them over was charged for them (below), so they
//    are written whatever calls are refused; they are given up (and the
//    handle stopped) only when a reading finds less than the drainers'
//    floor free, which the handle's own writes cannot cause (below).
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
// The charges. A commit that wrote b bytes (WtSession's measure: keys,
// values, a log record's header each) writes them twice: its log record
// and the page the row ends in. Each file system the handle writes to (the
// home's, and the log folder's when log=(path) puts it on another) is
// charged b for each of the two it holds. A reading of a file system's free
// space F sets its room, F - R - U, where R is its reserve and U the charge
// of the bytes admitted and not written yet: commits under way, and entries
// that wait for the drainers (the queue, up to
// ORVANDEL_OPLOG_ASYNC_CAP_BYTES, and an item of any size alone in an empty
// queue: each was charged by the write that handed it over, and is counted
// until a drainer writes or gives it up). A commit is admitted while its
// charge fits in the room of every file system, and takes it from each; a
// file system's free space is read again when a charge does not fit (and at
// least once a second, for writes of other processes). Writers that pass at
// once share one room: together they take no more than it, whatever their
// number or speed. So from a reading on, the handle's writes take at most
// U + the room = F - R of a file system, plus what no charge covers there:
//  - L, the log allocated ahead of the records that fill it, on the log's
//    file system: the file WiredTiger allocates when the log moves to it
//    (log=(file_max), or file_extend=(log) when smaller, unless zero_fill
//    writes it whole; 0 with the log off), and with log=(prealloc=true) the
//    files its log server makes ahead, as many again as the most seen
//    waiting (WiredTiger adapts their number as it runs, with no upper
//    limit, so the reserve follows it at each reading);
//  - D, on the home's file system, the pages of committed rows that the
//    cache has not written yet, which a reading does not see: their charge
//    was taken in an earlier room. The cache holds at most its dirty
//    trigger (eviction_dirty_trigger, a share of cache_size) dirty, and a
//    checkpoint (the close's, the periodic ones) writes those pages before
//    it frees what they replace;
//  - WiredTiger's metadata, schema operations and the close's few rows:
//    within S, a spare of 16 MiB.
// So the lowest free space the handle's own writes can bring about on a
// file system is R - L - D - S (L or D 0 where it holds no log or no data).
//
// The drainers' floor. The drainers write while at least the floor is
// free on every file system, and give up below it. Two bounds hold it:
//  - a drainer's write may move the log to a new file, which allocates L
//    at once: floor >= L + S;
//  - the handle's own writes must never reach it, by a margin of S:
//    floor = R - L - D - 2S, S below the lowest they can bring about.
// Both hold when R >= 2L + D + 3S, the reserve the configuration needs
// (needed_disk_reserve_bytes), which is the default reserve of each file
// system, computed from the configuration in effect as WiredTiger reads it
// (wt/open_config.hpp). With the default configuration (L = 128 MiB, D =
// 20% of 256 MiB, one file system) that is about 355 MiB, the floor 144
// MiB, and the handle's own writes stop at 160 MiB free at the lowest. No
// reserve smaller than two log files does both: a log switch the handle
// causes just above the floor would leave the drainers less than the switch
// they may cause next. A reserve set in ORVANDEL_DISK_RESERVE_BYTES is
// every file system's and wins: a larger one raises the floor with it; one
// below the need is said once on standard error at the open, and the floor
// is then the smaller of L + S and half the reserve, neither bound holding
// by construction any more. A file system whose whole size is below its
// reserve, a log file and a spare is said once at the open too, and a
// refusal there says that freeing space on it cannot help. Writes of other
// processes between two readings are not covered: only they can bring the
// free space below the floor.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/common/errors.hpp"
#include "storage/common/locks.hpp"
#include "wt/open_config.hpp"

namespace orvandel::storage {

// S above: metadata, schema operations, the close's rows.
inline constexpr std::uint64_t kReserveSpareBytes = std::uint64_t{16} << 20;

// What the configuration in effect has WiredTiger write that no charge
// covers, before it is shared out over file systems.
struct UnchargedWrites {
  // A log file as WiredTiger allocates it; 0 with the log off.
  std::uint64_t log_file_bytes = 0;
  // WiredTiger's log server makes log files ahead.
  bool log_preallocated = false;
  std::uint64_t dirty_bytes = 0;
};
UnchargedWrites uncharged_writes(const wt::OpenConfig& config);

// L and D above, on one file system.
struct DiskReserveNeeds {
  std::uint64_t log_file_bytes = 0;
  std::uint64_t dirty_bytes = 0;
};

// What lies on one file system: the log, the data, or both.
struct VolumeShare {
  bool log = true;
  bool data = true;
};

// L and D on a file system holding `share`, with `preallocated_files` the
// most preallocated log files seen waiting so far.
DiskReserveNeeds volume_needs(const UnchargedWrites& writes, VolumeShare share,
                              std::uint32_t preallocated_files);

// 2L + D + 3S.
std::uint64_t needed_disk_reserve_bytes(const DiskReserveNeeds& needs);
// The drainers' floor under the reserve `reserve_bytes` (above).
std::uint64_t drain_floor_bytes(const DiskReserveNeeds& needs, std::uint64_t reserve_bytes);

// What a guard keeps free on one file system.
struct VolumeReserve {
  // A folder on it: the home, or the log folder.
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t drain_floor = 0;
  // What lies on it; a commit's bytes are charged once for each.
  VolumeShare share;
  // The file system's whole size; 0 when unknown.
  std::uint64_t total_bytes = 0;
  // L and D on it, from which bytes and drain_floor were settled.
  DiskReserveNeeds needs;
  // With preallocated log files on it: the writes its reserve follows, the
  // folder the files wait in, and the reserve set by the variable, if any.
  UnchargedWrites follows;
  std::string preallocation_folder;
  std::optional<std::uint64_t> set_bytes;
};

// What a guard keeps free: one entry for each file system the handle writes
// to. None (or a reserve of 0): a guard that never refuses there.
struct DiskReserve {
  std::vector<VolumeReserve> volumes;
};

// The reserve for a home opened with `config`: the home's file system, and
// the log folder's when it lies on another; in memory, none. Each keeps
// ORVANDEL_DISK_RESERVE_BYTES when it reads as a number, else what it
// needs. Says on standard error, once, a variable below the need and a file
// system too small for its reserve.
DiskReserve settle_disk_reserve(const std::string& home, const wt::OpenConfig& config);

// What a commit is, for the guard (the classes above).
enum class WriteClass { Call, Open, Drained, Checkpoint, Close };

class DiskSpaceGuard {
 public:
  explicit DiskSpaceGuard(DiskReserve reserve);

  // Before the commit of `bytes` (WtSession::bytes_in_transaction, plus the
  // byte size of the entries the commit hands to the drainers) in the class
  // given. Call and Open: the guard's error once stopped; a DiskFull error
  // when the charge does not fit in the room (the guard goes on); admitted,
  // the charge counts as unwritten until written() gives it back. Drained:
  // the bytes were charged before; fails, stopping the guard, below the
  // drainers' floor. Checkpoint and Close: admitted.
  Result<void> admit(WriteClass write_class, std::uint64_t bytes);
  // Counts bytes as unwritten without charging them again: entries the
  // queue takes from a write admitted with their size (async_queue.hpp).
  void hold(std::uint64_t bytes);
  // Gives back bytes admitted as Call or Open, or held: their commit
  // returned or rolled back, or the drainers wrote or gave up the entries.
  void written(std::uint64_t bytes);
  // Whether a write of `bytes` would fit above the reserve now, read afresh;
  // neither charges them nor stops. Not fitting: a DiskFull error that
  // names both sizes and says the handle goes on; once stopped, the guard's
  // error.
  Result<void> check_room(std::uint64_t bytes);
  // Stops the guard for good after `refused`, this guard's refusal of a
  // Call commit, left `what_stands` committed (a DDL whose remaining batches
  // were refused): the refusal's text, what stands, and that the handle
  // takes no more calls. Answers the guard's error (an earlier stop's, if
  // any).
  StorageError stop(const StorageError& refused, std::string_view what_stands);
  // The guard's error once stopped; none before. Lock-free until stopped.
  std::optional<StorageError> error() const;

 private:
  // A file system's figures as the guard keeps them. Under mutex_.
  struct Volume {
    VolumeReserve reserve;
    // The room left before the next reading; negative once overdrawn.
    std::int64_t room = 0;
    // The charge admitted and not written yet.
    std::uint64_t unwritten = 0;
    // Steady-clock nanoseconds of the last reading; none before the first.
    std::optional<std::int64_t> read_at_ns;
    std::uint32_t preallocated_files_seen = 0;
    std::uint64_t free = 0;  // at the last reading
  };

  // The room from a reading taken now; none when the file system cannot be
  // asked. The caller holds mutex_.
  std::optional<std::int64_t> read_room_locked(Volume& volume);
  // No reading yet, or the last one is older than the longest allowed
  // between two. The caller holds mutex_.
  bool reading_is_stale_locked(const Volume& volume) const;
  Result<void> admit_charge(WriteClass write_class, std::uint64_t bytes);
  Result<void> admit_drained();
  StorageError stop_with(std::string message);
  bool off() const { return volumes_.empty(); }

  std::atomic<bool> stopped_{false};
  // Guards the fields below. A leaf: nothing is taken under it.
  mutable CheckedMutex mutex_;
  std::optional<StorageError> error_;  // set once
  // The file systems with a reserve; set at construction.
  std::vector<Volume> volumes_;
};

// The charge of a write of `bytes` on a file system holding `share`: its
// log record, its page, or both.
inline constexpr std::uint64_t disk_charge(std::uint64_t bytes, VolumeShare share) {
  return (share.log ? bytes : 0) + (share.data ? bytes : 0);
}

// The bytes an unprivileged writer may still use on the file system holding
// `path`; none when the file system cannot be asked.
std::optional<std::uint64_t> free_disk_bytes(const std::string& path);
// The whole size of that file system; none as above.
std::optional<std::uint64_t> total_disk_bytes(const std::string& path);

}  // namespace orvandel::storage
