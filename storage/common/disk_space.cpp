#include "storage/common/disk_space.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "storage/common/diagnostics.hpp"
#include "storage/common/env.hpp"
#include "wt/config_text.hpp"

namespace orvandel::storage {
namespace {

constexpr std::int64_t kLongestBetweenReadingsNs = 1'000'000'000;

// WiredTiger's own defaults, for what no text sets.
constexpr std::uint64_t kWtDefaultCacheBytes = std::uint64_t{100} << 20;
constexpr std::uint64_t kWtDefaultLogFileBytes = std::uint64_t{100} << 20;
constexpr std::uint64_t kWtDefaultDirtyTrigger = 20;
// eviction_dirty_trigger up to this is a percentage of the cache; above,
// bytes.
constexpr std::uint64_t kLargestPercentage = 100;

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

std::int64_t clamp_signed(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::string bytes_text(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

std::optional<std::uint64_t> size_setting(std::string_view config, std::string_view path) {
  auto value = wt::config_value(config, path);
  return value ? wt::config_size(*value) : std::nullopt;
}

}  // namespace

DiskReserveNeeds disk_reserve_needs(std::string_view stacked_config) {
  DiskReserveNeeds needs;
  const bool logged = wt::config_bool(wt::config_value(stacked_config, "log.enabled")
                                          .value_or("false"))
                          .value_or(false);
  if (logged) {
    needs.log_file_bytes =
        size_setting(stacked_config, "log.file_max").value_or(kWtDefaultLogFileBytes);
    // A log file grows in steps of file_extend when it is set smaller (0:
    // block by block).
    if (auto extend = size_setting(stacked_config, "file_extend.log")) {
      needs.log_file_bytes = std::min(needs.log_file_bytes, *extend);
    }
  }
  const std::uint64_t cache =
      size_setting(stacked_config, "cache_size").value_or(kWtDefaultCacheBytes);
  const std::uint64_t trigger =
      size_setting(stacked_config, "eviction_dirty_trigger").value_or(kWtDefaultDirtyTrigger);
  needs.dirty_bytes =
      trigger <= kLargestPercentage ? cache / 100 * trigger : std::min(trigger, cache);
  return needs;
}

std::uint64_t needed_disk_reserve_bytes(const DiskReserveNeeds& needs) {
  return 2 * needs.log_file_bytes + needs.dirty_bytes + 3 * kReserveSpareBytes;
}

std::uint64_t drain_floor_bytes(const DiskReserveNeeds& needs, std::uint64_t reserve_bytes) {
  const std::uint64_t below_own = needs.log_file_bytes + needs.dirty_bytes + 2 * kReserveSpareBytes;
  if (reserve_bytes >= needed_disk_reserve_bytes(needs)) return reserve_bytes - below_own;
  return std::min(needs.log_file_bytes + kReserveSpareBytes, reserve_bytes / 2);
}

DiskReserve settle_disk_reserve(std::string home, const DiskReserveNeeds& needs) {
  const std::uint64_t needed = needed_disk_reserve_bytes(needs);
  const std::optional<std::uint64_t> set = env_u64("ORVANDEL_DISK_RESERVE_BYTES");
  const std::uint64_t bytes = set.value_or(needed);
  DiskReserve reserve{std::move(home), bytes, drain_floor_bytes(needs, bytes)};
  if (bytes < needed && bytes != 0 && !reserve.home.empty()) {
    report_diagnostic("ORVANDEL_DISK_RESERVE_BYTES=" + std::to_string(*set) +
                      " is below the " + bytes_text(needed) + " this configuration needs (" +
                      "two log files of " + bytes_text(needs.log_file_bytes) +
                      ", the cache's dirty share of " + bytes_text(needs.dirty_bytes) +
                      " and a spare): a full disk may make the asynchronous oplog give up "
                      "entries, or WiredTiger panic");
  }
  return reserve;
}

DiskSpaceGuard::DiskSpaceGuard(DiskReserve reserve) : reserve_(std::move(reserve)) {}

Result<void> DiskSpaceGuard::admit(WriteClass write_class, std::uint64_t bytes) {
  if (off()) return {};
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
  return admit_charge(write_class, disk_charge(bytes));
}

void DiskSpaceGuard::hold(std::uint64_t bytes) {
  if (off()) return;
  std::scoped_lock guard(mutex_);
  unwritten_ += disk_charge(bytes);
}

void DiskSpaceGuard::written(std::uint64_t bytes) {
  if (off()) return;
  const std::uint64_t charge = disk_charge(bytes);
  std::scoped_lock guard(mutex_);
  unwritten_ -= std::min(charge, unwritten_);
}

Result<void> DiskSpaceGuard::check_room(std::uint64_t bytes) {
  if (auto stopped = error()) return std::unexpected(std::move(*stopped));
  if (off()) return {};
  const std::uint64_t charge = disk_charge(bytes);
  std::uint64_t free = 0;
  std::optional<std::int64_t> room;
  {
    std::scoped_lock guard(mutex_);
    room = read_room_locked(free);
  }
  if (!room || *room >= clamp_signed(charge)) return {};
  const std::uint64_t above = *room > 0 ? static_cast<std::uint64_t>(*room) : 0;
  return std::unexpected(StorageError::disk_full(
      "disk full: a write of " + bytes_text(bytes) + " would take " + bytes_text(charge) +
      " of the file system holding " + reserve_.home + ", which has " + bytes_text(above) +
      " above the reserve of " + bytes_text(reserve_.bytes) +
      " (ORVANDEL_DISK_RESERVE_BYTES): nothing of it was done, and the handle goes on"));
}

StorageError DiskSpaceGuard::stop(const StorageError& refused, std::string_view what_stands) {
  std::string text = refused.display();
  if (text.ends_with(kCallGoesOn)) {
    text.resize(text.size() - kCallGoesOn.size());
    text += ": it was not stored";
  }
  return stop_with(text + "; " + std::string(what_stands) + std::string(kHandleStops));
}

std::optional<StorageError> DiskSpaceGuard::error() const {
  if (!stopped_.load(std::memory_order_acquire)) return std::nullopt;
  std::scoped_lock guard(mutex_);
  return error_;
}

std::optional<std::int64_t> DiskSpaceGuard::read_room_locked(std::uint64_t& free) {
  mutex_.assert_held("the disk guard's mutex");
  std::optional<std::uint64_t> read = free_disk_bytes(reserve_.home);
  if (!read) return std::nullopt;
  free = *read;
  read_at_ns_ = steady_now_ns();
  room_ = clamp_signed(free) - clamp_signed(reserve_.bytes) - clamp_signed(unwritten_);
  return room_;
}

bool DiskSpaceGuard::reading_is_stale_locked() const {
  mutex_.assert_held("the disk guard's mutex");
  return !read_at_ns_ || steady_now_ns() - *read_at_ns_ >= kLongestBetweenReadingsNs;
}

Result<void> DiskSpaceGuard::admit_charge(WriteClass write_class, std::uint64_t charge) {
  const std::int64_t wanted = clamp_signed(charge);
  std::uint64_t free = 0;
  {
    std::scoped_lock guard(mutex_);
    if (reading_is_stale_locked() || room_ < wanted) {
      // A file system that cannot be asked is left to WiredTiger.
      if (!read_room_locked(free)) return {};
    }
    if (room_ >= wanted) {
      room_ -= wanted;
      unwritten_ += charge;
      return {};
    }
  }
  // Nothing was charged: the room stays for the writes that fit.
  return std::unexpected(StorageError::disk_full(
      "disk full: the file system holding " + reserve_.home + " has " + bytes_text(free) +
      " free, and a write that takes " + bytes_text(charge) +
      " would leave less than the reserve of " + bytes_text(reserve_.bytes) +
      " (ORVANDEL_DISK_RESERVE_BYTES)" +
      std::string(write_class == WriteClass::Open ? kOpenStops : kCallGoesOn)));
}

Result<void> DiskSpaceGuard::admit_drained() {
  std::uint64_t free = 0;
  {
    std::scoped_lock guard(mutex_);
    // Above the reserve at the last reading, and it still holds: the
    // entries were charged within that room.
    if (!reading_is_stale_locked() && room_ >= 0) return {};
    if (!read_room_locked(free)) return {};
  }
  if (free >= reserve_.drain_floor) return {};
  return std::unexpected(stop_with(
      "disk full: the file system holding " + reserve_.home + " has " + bytes_text(free) +
      " free, less than the floor of " + bytes_text(reserve_.drain_floor) +
      " at which the asynchronous oplog's drainers stop writing (within the reserve of " +
      bytes_text(reserve_.bytes) + ", ORVANDEL_DISK_RESERVE_BYTES)" +
      std::string(kHandleStops)));
}

StorageError DiskSpaceGuard::stop_with(std::string message) {
  StorageError error = StorageError::disk_full(std::move(message));
  {
    std::scoped_lock guard(mutex_);
    if (!error_) error_ = error;
    error = *error_;
  }
  stopped_.store(true, std::memory_order_release);
  return error;
}

std::optional<std::uint64_t> free_disk_bytes(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace orvandel::storage
