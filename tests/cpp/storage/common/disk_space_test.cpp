// The free-space guard against the real file system of the temporary folder:
// reserves far above and below what it has free.
#include "storage/common/disk_space.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvandel::storage {
namespace {

constexpr std::uint64_t kTerabyte = 1ULL << 40;

std::string folder() { return std::filesystem::temp_directory_path().string(); }

std::uint64_t free_now() {
  auto free = free_disk_bytes(folder());
  EXPECT_TRUE(free);
  return free.value_or(0);
}

TEST(DiskSpaceGuard, AdmitsWritesWhileTheReserveIsFree) {
  DiskSpaceGuard guard(folder(), 1);
  EXPECT_TRUE(guard.admit_write());
  EXPECT_TRUE(guard.admit_drained_entries());
  EXPECT_EQ(guard.error(), std::nullopt);
}

TEST(DiskSpaceGuard, TripsForGoodBelowTheReserve) {
  DiskSpaceGuard guard(folder(), free_now() + kTerabyte);
  auto refused = guard.admit_write();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull));
  EXPECT_TRUE(refused.error().display().starts_with("disk full: the file system holding "))
      << refused.error().display();
  ASSERT_TRUE(guard.error());
  EXPECT_EQ(guard.error()->display(), refused.error().display());
  auto again = guard.admit_write();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), refused.error().display());
  EXPECT_FALSE(guard.admit_drained_entries());
}

// Between half the reserve and the reserve: no more writes, but the entries
// of acknowledged ones are still written.
TEST(DiskSpaceGuard, DrainedEntriesGoOnAboveHalfTheReserve) {
  const std::uint64_t free = free_now();
  DiskSpaceGuard guard(folder(), free + free / 2);
  EXPECT_FALSE(guard.admit_write());
  EXPECT_TRUE(guard.admit_drained_entries());
  EXPECT_TRUE(guard.error());
}

TEST(DiskSpaceGuard, NeverTripsWithoutAHomeOrAReserve) {
  DiskSpaceGuard in_memory("", kTerabyte);
  DiskSpaceGuard unreserved(folder(), 0);
  for (DiskSpaceGuard* guard : {&in_memory, &unreserved}) {
    EXPECT_TRUE(guard->admit_write());
    EXPECT_TRUE(guard->admit_drained_entries());
    EXPECT_EQ(guard->error(), std::nullopt);
  }
}

}  // namespace
}  // namespace orvandel::storage
