#include "storage/common/disk_space.hpp"

#include <sys/statvfs.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "storage/common/env.hpp"

namespace orvandel::storage {
namespace {

constexpr std::int64_t kLongestBetweenReadingsNs = 1'000'000'000;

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

}  // namespace

DiskSpaceGuard::DiskSpaceGuard(std::string home, std::uint64_t reserve_bytes)
    : home_(std::move(home)), reserve_bytes_(reserve_bytes) {}

Result<void> DiskSpaceGuard::admit(WriteClass write_class, std::uint64_t bytes) {
  if (home_.empty() || reserve_bytes_ == 0) return {};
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
  if (auto tripped = error()) return std::unexpected(std::move(*tripped));
  return admit_charge(disk_charge(bytes));
}

void DiskSpaceGuard::hold(std::uint64_t bytes) {
  if (home_.empty() || reserve_bytes_ == 0) return;
  std::scoped_lock guard(mutex_);
  unwritten_ += disk_charge(bytes);
}

void DiskSpaceGuard::written(std::uint64_t bytes) {
  if (home_.empty() || reserve_bytes_ == 0) return;
  const std::uint64_t charge = disk_charge(bytes);
  std::scoped_lock guard(mutex_);
  unwritten_ -= std::min(charge, unwritten_);
}

Result<void> DiskSpaceGuard::check_room(std::uint64_t bytes) {
  if (auto tripped = error()) return std::unexpected(std::move(*tripped));
  if (home_.empty() || reserve_bytes_ == 0) return {};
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
      " of the file system holding " + home_ + ", which has " + bytes_text(above) +
      " above the reserve of " + bytes_text(reserve_bytes_) +
      " (ORVANDEL_DISK_RESERVE_BYTES): nothing of it was done, and the handle goes on"));
}

std::optional<StorageError> DiskSpaceGuard::error() const {
  if (!tripped_.load(std::memory_order_acquire)) return std::nullopt;
  std::scoped_lock guard(mutex_);
  return error_;
}

std::optional<std::int64_t> DiskSpaceGuard::read_room_locked(std::uint64_t& free) {
  mutex_.assert_held("the disk guard's mutex");
  std::optional<std::uint64_t> read = free_disk_bytes(home_);
  if (!read) return std::nullopt;
  free = *read;
  read_at_ns_ = steady_now_ns();
  room_ = clamp_signed(free) - clamp_signed(reserve_bytes_) - clamp_signed(unwritten_);
  return room_;
}

bool DiskSpaceGuard::reading_is_stale_locked() const {
  mutex_.assert_held("the disk guard's mutex");
  return !read_at_ns_ || steady_now_ns() - *read_at_ns_ >= kLongestBetweenReadingsNs;
}

Result<void> DiskSpaceGuard::admit_charge(std::uint64_t charge) {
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
  return std::unexpected(trip(
      "disk full: the file system holding " + home_ + " has " + bytes_text(free) +
      " free, and a write that takes " + bytes_text(charge) +
      " would leave less than the reserve of " + bytes_text(reserve_bytes_) +
      " (ORVANDEL_DISK_RESERVE_BYTES): the write was not stored, and the handle takes no more "
      "calls; free space, release the handle and open the home again"));
}

Result<void> DiskSpaceGuard::admit_drained() {
  std::uint64_t free = 0;
  {
    std::scoped_lock guard(mutex_);
    // Above the reserve at the last reading, and it still holds: the
    // entries were charged within that room.
    if (!reading_is_stale_locked() && room_ >= 0 && !tripped_.load(std::memory_order_relaxed)) {
      return {};
    }
    if (!read_room_locked(free)) return {};
  }
  if (free >= reserve_bytes_ / 2) return {};
  return std::unexpected(trip(
      "disk full: the file system holding " + home_ + " has " + bytes_text(free) +
      " free, below half the reserve of " + bytes_text(reserve_bytes_) +
      " (ORVANDEL_DISK_RESERVE_BYTES): the handle takes no more calls; free space, release "
      "the handle and open the home again"));
}

StorageError DiskSpaceGuard::trip(std::string message) {
  StorageError error = StorageError::disk_full(std::move(message));
  {
    std::scoped_lock guard(mutex_);
    if (!error_) error_ = error;
    error = *error_;
  }
  tripped_.store(true, std::memory_order_release);
  return error;
}

std::uint64_t read_disk_reserve_bytes() {
  return env_u64("ORVANDEL_DISK_RESERVE_BYTES").value_or(kDefaultDiskReserveBytes);
}

std::optional<std::uint64_t> free_disk_bytes(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace orvandel::storage
