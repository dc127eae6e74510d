/*
 * Refuses writes before a file system gets too full for what the storage engine still has to write
 * by itself. settle_disk_reserve works out a reserve for each file system involved, from the open
 * configuration or the environment variable, and DiskSpaceGuard then admits writes against it.
 * Each volume carries a cached room, which admissions count down and a new reading of the free
 * space replaces. Admitted bytes stay in `unwritten` until written() takes them off. A stop is
 * kept as one error, which later calls and opens are given.
 */
#include "storage/common/disk_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "storage/common/diagnostics.hpp"
#include "storage/common/env.hpp"
#include "wt/log_files.hpp"

namespace orvandel::storage {
namespace {

// One second. Between readings the room only follows the guard's own charges, so space that others
// use or free is noticed once a reading has reached this age.
constexpr std::int64_t kLongestBetweenReadingsNs = 1'000'000'000;

// What a refused call leaves, and what a refused open does.
constexpr std::string_view kCallGoesOn = ": it was not stored, and the handle goes on";
constexpr std::string_view kOpenStops =
    ": the open stops here, and what it was finishing stays recorded for the next open; free "
    "space and open the home again";
constexpr std::string_view kHandleStops =
    "; the handle takes no more calls: free space, release the handle and open the home again";

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A plain cast would turn a value above the signed maximum negative; here it stays at that
// maximum.
std::int64_t clamp_signed(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::string bytes_text(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// Whether the file system could never hold the volume's reserve, a log
// file and a spare: freeing space there cannot help.
bool too_small(const VolumeReserve& volume) {
  // A total of 0 means the size could not be read, so such a file system is not called too small.
  return volume.total_bytes != 0 &&
         volume.total_bytes < volume.bytes + volume.needs.log_file_bytes + kReserveSpareBytes;
}

// What a refusal on `volume` adds when it is too small.
std::string too_small_clause(const VolumeReserve& volume) {
  if (!too_small(volume)) return {};
  return "; that file system is " + bytes_text(volume.total_bytes) +
         " in all, less than the reserve, a log file of " +
         bytes_text(volume.needs.log_file_bytes) + " and a spare of " +
         bytes_text(kReserveSpareBytes) +
         ", so freeing space on it cannot help: set ORVANDEL_DISK_RESERVE_BYTES lower, or a "
         "smaller log=(file_max)";
}

bool same_file_system(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  // When either path cannot be examined the two count as one file system, so settle_disk_reserve
  // makes a single volume at the home that carries both log and data.
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return true;
  return first.st_dev == second.st_dev;
}

// The needs of `volume` with `preallocated_files` waiting, and the reserve
// and floor they give: the variable's reserve when set, else the need.
void settle_volume(VolumeReserve& volume, std::uint32_t preallocated_files) {
  volume.needs = volume_needs(volume.follows, volume.share, preallocated_files);
  // A set value wins even when it is 0, which makes the reserve 0; DiskSpaceGuard then leaves the
  // volume out. The needs are worked out either way, since the warnings and the drain floor use
  // them.
  volume.bytes = volume.set_bytes.value_or(needed_disk_reserve_bytes(volume.needs));
  volume.drain_floor = drain_floor_bytes(volume.needs, volume.bytes);
}

void say_what_does_not_fit(const VolumeReserve& volume) {
  const DiskReserveNeeds& needs = volume.needs;
  const std::uint64_t needed = needed_disk_reserve_bytes(needs);
  // A value of 0 draws no warning, because it turns the reserve off rather than making it too
  // small.
  if (volume.set_bytes && *volume.set_bytes < needed && *volume.set_bytes != 0) {
    report_diagnostic("ORVANDEL_DISK_RESERVE_BYTES=" + std::to_string(*volume.set_bytes) +
                      " is below the " + bytes_text(needed) + " the file system holding " +
                      volume.path + " needs with this configuration (two log files ahead of " +
                      bytes_text(needs.log_file_bytes) + ", the cache's dirty share of " +
                      bytes_text(needs.dirty_bytes) +
                      " and spares): a full disk may make the asynchronous oplog give up "
                      "entries, or WiredTiger panic");
  }
  if (volume.bytes != 0 && too_small(volume)) {
    report_diagnostic("the file system holding " + volume.path + " is " +
                      bytes_text(volume.total_bytes) + " in all, less than its reserve of " +
                      bytes_text(volume.bytes) + ", a log file of " +
                      bytes_text(needs.log_file_bytes) + " and a spare of " +
                      bytes_text(kReserveSpareBytes) +
                      ": every write will be refused, and freeing space there cannot help; set "
                      "ORVANDEL_DISK_RESERVE_BYTES lower, or a smaller log=(file_max)");
  }
}

}  // namespace

UnchargedWrites uncharged_writes(const wt::OpenConfig& config) {
  UnchargedWrites writes;
  if (config.log.enabled) {
    writes.log_file_bytes = config.log.file_max;
    // A log file grows in steps of file_extend when it is set smaller,
    // unless it is written whole with zeros.
    if (config.log.file_extend != 0 && !config.log.zero_fill) {
      // With file_max 100 MB and file_extend 10 MB, a new log file counts as 10 MB; with zero_fill
      // it counts as the full 100 MB.
      writes.log_file_bytes = std::min(writes.log_file_bytes, config.log.file_extend);
    }
    writes.log_preallocated = config.log.prealloc;
  }
  writes.dirty_bytes = config.dirty_trigger_bytes;
  return writes;
}

DiskReserveNeeds volume_needs(const UnchargedWrites& writes, VolumeShare share,
                              std::uint32_t preallocated_files) {
  DiskReserveNeeds needs;
  if (share.log) {
    // The file the log moves to, and as many as the log server may make
    // again ahead of it.
    const std::uint64_t files =
        1 + (writes.log_preallocated ? std::max<std::uint32_t>(preallocated_files, 1) : 0);
    // With preallocation at least one file ahead is counted, even before one has been seen: 0
    // waiting gives 2 files, 3 waiting give 4. Without preallocation it is 1.
    needs.log_file_bytes = writes.log_file_bytes * files;
  }
  if (share.data) needs.dirty_bytes = writes.dirty_bytes;
  return needs;
}

std::uint64_t needed_disk_reserve_bytes(const DiskReserveNeeds& needs) {
  // With 100 MB of log files and 500 MB of dirty cache, the need is 700 MB plus three spares.
  return 2 * needs.log_file_bytes + needs.dirty_bytes + 3 * kReserveSpareBytes;
}

std::uint64_t drain_floor_bytes(const DiskReserveNeeds& needs, std::uint64_t reserve_bytes) {
  const std::uint64_t below_own = needs.log_file_bytes + needs.dirty_bytes + 2 * kReserveSpareBytes;
  // The subtraction cannot wrap, as the full need exceeds below_own by one log share and one
  // spare. With 100 MB of log, 500 MB dirty and a reserve of exactly the need, the floor is 100 MB
  // plus a spare; a larger reserve raises it by the same excess. A reserve below the need gives at
  // most half of itself, so the drainers keep some of it to write into.
  if (reserve_bytes >= needed_disk_reserve_bytes(needs)) return reserve_bytes - below_own;
  return std::min(needs.log_file_bytes + kReserveSpareBytes, reserve_bytes / 2);
}

DiskReserve settle_disk_reserve(const std::string& home, const wt::OpenConfig& config) {
  DiskReserve reserve;
  // Neither kind of open gets a volume, so the guard has nothing to check.
  if (config.in_memory || config.readonly) return reserve;
  const UnchargedWrites writes = uncharged_writes(config);
  const std::optional<std::uint64_t> set = env_u64("ORVANDEL_DISK_RESERVE_BYTES");
  const bool log_apart = config.log.enabled && !same_file_system(home, config.log.folder);
  auto add = [&](std::string path, VolumeShare share) {
    VolumeReserve volume;
    volume.path = std::move(path);
    volume.share = share;
    volume.total_bytes = total_disk_bytes(volume.path).value_or(0);
    // Kept so that read_room_locked can settle the volume again when it finds more preallocated
    // log files.
    volume.follows = writes;
    // Left empty otherwise, which tells read_room_locked not to count files.
    if (share.log && writes.log_preallocated) volume.preallocation_folder = config.log.folder;
    volume.set_bytes = set;
    settle_volume(volume, 0);
    say_what_does_not_fit(volume);
    reserve.volumes.push_back(std::move(volume));
  };
  // The home always carries the data, and the log too unless its folder is on another file system,
  // which then gets a volume of its own.
  add(home, VolumeShare{config.log.enabled && !log_apart, true});
  if (log_apart) add(config.log.folder, VolumeShare{true, false});
  return reserve;
}

DiskSpaceGuard::DiskSpaceGuard(DiskReserve reserve) {
  for (VolumeReserve& volume : reserve.volumes) {
    if (volume.path.empty() || volume.bytes == 0) continue;
    Volume& kept = volumes_.emplace_back();
    kept.reserve = std::move(volume);
  }
}

Result<void> DiskSpaceGuard::admit(WriteClass write_class, std::uint64_t bytes) {
  if (off()) return {};
  // Checkpoints and closing pass without a look at the disk, and drained entries are measured
  // against the lower drain floor. Only calls and opens meet the kept stop error and are charged.
  switch (write_class) {
    case WriteClass::Checkpoint:
    case WriteClass::Close:
      return {};
    case WriteClass::Drained:
      return admit_drained();
    case WriteClass::Call:
    case WriteClass::Open:
      break;
  }
  if (auto stopped = error()) return std::unexpected(std::move(*stopped));
  return admit_charge(write_class, bytes);
}

void DiskSpaceGuard::hold(std::uint64_t bytes) {
  if (off()) return;
  std::scoped_lock guard(mutex_);
  // Unlike admit_charge this refuses nothing and leaves the cached room as it is; the next reading
  // takes the held bytes into account.
  for (Volume& volume : volumes_) volume.unwritten += disk_charge(bytes, volume.reserve.share);
}

void DiskSpaceGuard::written(std::uint64_t bytes) {
  if (off()) return;
  std::scoped_lock guard(mutex_);
  for (Volume& volume : volumes_) {
    const std::uint64_t charge = disk_charge(bytes, volume.reserve.share);
    // Capped at what is outstanding, since the unsigned count would otherwise wrap to a huge value
    // and leave no room.
    volume.unwritten -= std::min(charge, volume.unwritten);
  }
}

Result<void> DiskSpaceGuard::check_room(std::uint64_t bytes) {
  if (auto stopped = error()) return std::unexpected(std::move(*stopped));
  if (off()) return {};
  std::scoped_lock guard(mutex_);
  for (Volume& volume : volumes_) {
    const std::uint64_t charge = disk_charge(bytes, volume.reserve.share);
    // Always a fresh reading, whatever the age of the last one, and nothing is charged for it. A
    // file system that cannot be read does not refuse the write.
    const std::optional<std::int64_t> room = read_room_locked(volume);
    if (!room || *room >= clamp_signed(charge)) continue;
    // The room is negative once the reserve has been cut into; the message then says 0 bytes.
    const std::uint64_t above = *room > 0 ? static_cast<std::uint64_t>(*room) : 0;
    return std::unexpected(StorageError::disk_full(
        "disk full: a write of " + bytes_text(bytes) + " would take " + bytes_text(charge) +
        " of the file system holding " + volume.reserve.path + ", which has " +
        bytes_text(above) + " above the reserve of " + bytes_text(volume.reserve.bytes) +
        " (ORVANDEL_DISK_RESERVE_BYTES)" +
        too_small_clause(volume.reserve) +
        ": nothing of it was done, and the handle goes on"));
  }
  return {};
}

StorageError DiskSpaceGuard::stop(const StorageError& refused, std::string_view what_stands) {
  std::string text = refused.display();
  // The refusal's ending says that the handle goes on, which would contradict the stop, so it is
  // swapped for the part that still holds.
  if (text.ends_with(kCallGoesOn)) {
    text.resize(text.size() - kCallGoesOn.size());
    text += ": it was not stored";
  }
  return stop_with(text + "; " + std::string(what_stands) + std::string(kHandleStops));
}

std::optional<StorageError> DiskSpaceGuard::error() const {
  // The flag spares the usual path the mutex. stop_with sets it after storing the error, so
  // whoever sees it set also finds error_ filled.
  if (!stopped_.load(std::memory_order_acquire)) return std::nullopt;
  std::scoped_lock guard(mutex_);
  return error_;
}

std::optional<std::int64_t> DiskSpaceGuard::read_room_locked(Volume& volume) {
  mutex_.assert_held("the disk guard's mutex");
  VolumeReserve& reserve = volume.reserve;
  // The log server's files ahead: the reserve follows the most seen.
  if (!reserve.preallocation_folder.empty()) {
    const std::uint32_t waiting = wt::preallocated_log_file_count(reserve.preallocation_folder);
    // Only a new highest count settles the volume again, so the needs do not shrink when the log
    // server uses up its files. A reserve set by the variable keeps its size; only the needs and
    // the floor move.
    if (waiting > volume.preallocated_files_seen) {
      volume.preallocated_files_seen = waiting;
      settle_volume(reserve, waiting);
    }
  }
  std::optional<std::uint64_t> read = free_disk_bytes(reserve.path);
  // The earlier room and its time stay as they were, so a failed reading does not pass for a fresh
  // one.
  if (!read) return std::nullopt;
  volume.free = *read;
  volume.read_at_ns = steady_now_ns();
  // Admitted bytes that are not yet on disk do not show in the free figure, so they are taken off
  // as well: 1000 free, a reserve of 700 and 50 unwritten leave a room of 250.
  volume.room =
      clamp_signed(volume.free) - clamp_signed(reserve.bytes) - clamp_signed(volume.unwritten);
  return volume.room;
}

bool DiskSpaceGuard::reading_is_stale_locked(const Volume& volume) const {
  mutex_.assert_held("the disk guard's mutex");
  return !volume.read_at_ns || steady_now_ns() - *volume.read_at_ns >= kLongestBetweenReadingsNs;
}

Result<void> DiskSpaceGuard::admit_charge(WriteClass write_class, std::uint64_t bytes) {
  std::scoped_lock guard(mutex_);
  for (Volume& volume : volumes_) {
    const std::uint64_t charge = disk_charge(bytes, volume.reserve.share);
    // A recent reading with enough room answers without asking the file system. A refusal always
    // rests on a reading taken just now.
    if (!reading_is_stale_locked(volume) && volume.room >= clamp_signed(charge)) continue;
    // A file system that cannot be asked is left to WiredTiger.
    if (!read_room_locked(volume) || volume.room >= clamp_signed(charge)) continue;
    // Nothing was charged: the room stays for the writes that fit.
    return std::unexpected(StorageError::disk_full(
        "disk full: the file system holding " + volume.reserve.path + " has " +
        bytes_text(volume.free) + " free, and a write that takes " + bytes_text(charge) +
        " would leave less than the reserve of " + bytes_text(volume.reserve.bytes) +
        " (ORVANDEL_DISK_RESERVE_BYTES)" +
        too_small_clause(volume.reserve) +
        std::string(write_class == WriteClass::Open ? kOpenStops : kCallGoesOn)));
  }
  // Charged only after every volume has passed, so a refusal by the log's file system leaves no
  // charge on the home's. A charge of 100 against a room of 250 leaves 150 and adds 100 to
  // `unwritten`.
  for (Volume& volume : volumes_) {
    const std::uint64_t charge = disk_charge(bytes, volume.reserve.share);
    volume.room -= clamp_signed(charge);
    volume.unwritten += charge;
  }
  return {};
}

Result<void> DiskSpaceGuard::admit_drained() {
  std::string refusal;
  {
    std::scoped_lock guard(mutex_);
    for (Volume& volume : volumes_) {
      // Above the reserve at the last reading, and it still holds: the
      // entries were charged within that room.
      if (!reading_is_stale_locked(volume) && volume.room >= 0) continue;
      // The free space itself is compared, not the room, so drainers may go on into the reserve
      // until the floor is reached.
      if (!read_room_locked(volume) || volume.free >= volume.reserve.drain_floor) continue;
      refusal = "disk full: the file system holding " + volume.reserve.path + " has " +
                bytes_text(volume.free) + " free, less than the floor of " +
                bytes_text(volume.reserve.drain_floor) +
                " at which the asynchronous oplog's drainers stop writing (within the reserve "
                "of " +
                bytes_text(volume.reserve.bytes) + ", ORVANDEL_DISK_RESERVE_BYTES)";
      break;
    }
  }
  if (refusal.empty()) return {};
  // Called after the block above has released the mutex, because stop_with takes it again.
  return std::unexpected(stop_with(refusal + std::string(kHandleStops)));
}

StorageError DiskSpaceGuard::stop_with(std::string message) {
  StorageError error = StorageError::disk_full(std::move(message));
  {
    std::scoped_lock guard(mutex_);
    // The first stop wins: a later one gets the stored error back instead of its own message, so
    // callers all see the same cause.
    if (!error_) error_ = error;
    error = *error_;
  }
  stopped_.store(true, std::memory_order_release);
  return error;
}

namespace {

std::optional<struct statvfs> file_system_figures(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

std::optional<std::uint64_t> free_disk_bytes(const std::string& path) {
  auto info = file_system_figures(path);
  if (!info) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize, so space kept
  // for root is not taken for free.
  return static_cast<std::uint64_t>(info->f_bavail) * info->f_frsize;
}

std::optional<std::uint64_t> total_disk_bytes(const std::string& path) {
  auto info = file_system_figures(path);
  if (!info) return std::nullopt;
  return static_cast<std::uint64_t>(info->f_blocks) * info->f_frsize;
}

}  // namespace orvandel::storage
