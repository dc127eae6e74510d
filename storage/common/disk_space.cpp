#include "storage/common/disk_space.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "storage/common/env.hpp"

namespace orvandel::storage {
namespace {

// The fastest the handle's writes are taken to fill the disk: 1 GB/s.
constexpr std::uint64_t kFastestFillBytesPerNs = 1;
constexpr std::int64_t kLongestBetweenReadingsNs = 1'000'000'000;

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DiskSpaceGuard::DiskSpaceGuard(std::string home, std::uint64_t reserve_bytes)
    : home_(std::move(home)), reserve_bytes_(reserve_bytes) {}

Result<void> DiskSpaceGuard::admit_write() {
  if (auto tripped = error()) return std::unexpected(std::move(*tripped));
  return check(reserve_bytes_);
}

Result<void> DiskSpaceGuard::admit_drained_entries() { return check(reserve_bytes_ / 2); }

std::optional<StorageError> DiskSpaceGuard::error() const {
  if (!tripped_.load(std::memory_order_acquire)) return std::nullopt;
  std::scoped_lock guard(mutex_);
  return error_;
}

Result<void> DiskSpaceGuard::check(std::uint64_t floor_bytes) {
  if (home_.empty() || reserve_bytes_ == 0) return {};
  // Every floor is at most the reserve: a reading above it holds for them all.
  const std::int64_t now = steady_now_ns();
  if (now < reread_after_ns_.load(std::memory_order_relaxed)) return {};
  // A file system that cannot be asked is left to WiredTiger.
  std::optional<std::uint64_t> free = free_disk_bytes(home_);
  if (!free) return {};
  if (*free > reserve_bytes_) {
    const std::uint64_t fill_ns = (*free - reserve_bytes_) / kFastestFillBytesPerNs;
    const auto holds_ns = static_cast<std::int64_t>(
        std::min<std::uint64_t>(fill_ns, kLongestBetweenReadingsNs));
    reread_after_ns_.store(now + holds_ns, std::memory_order_relaxed);
  }
  if (*free >= floor_bytes) return {};
  StorageError error = StorageError::disk_full(
      "disk full: the file system holding " + home_ + " has " + std::to_string(*free) +
      " bytes free, below the reserve of " + std::to_string(reserve_bytes_) +
      " bytes (ORVANDEL_DISK_RESERVE_BYTES): the write that found it was not stored, and the "
      "handle takes no more calls; free space, release the handle and open the home again");
  {
    std::scoped_lock guard(mutex_);
    if (!error_) error_ = error;
  }
  tripped_.store(true, std::memory_order_release);
  return std::unexpected(std::move(error));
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
