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

constexpr std::uint64_t kMegabyte = 1ULL << 20;

TEST(DiskSpaceGuard, AdmitsWritesWhileTheReserveIsFree) {
  DiskSpaceGuard guard(folder(), 1);
  EXPECT_TRUE(guard.admit(WriteClass::Call, 1));
  EXPECT_TRUE(guard.admit(WriteClass::Open, 1));
  EXPECT_TRUE(guard.admit(WriteClass::Drained, 1));
  EXPECT_EQ(guard.error(), std::nullopt);
}

// A gigabyte above the reserve: writers admitted at once share it, each
// charged twice its bytes (disk_charge), and what they have not written yet
// stays out of the room found by the next reading.
TEST(DiskSpaceGuard, WritersShareTheRoomAboveTheReserve) {
  const std::uint64_t room = 1024 * kMegabyte;
  DiskSpaceGuard guard(folder(), free_now() - room);
  EXPECT_TRUE(guard.admit(WriteClass::Call, 200 * kMegabyte));
  EXPECT_TRUE(guard.admit(WriteClass::Call, 200 * kMegabyte));
  // 800 MB taken: a third write of 200 MB would leave less than the reserve,
  // though the disk has not changed.
  auto refused = guard.admit(WriteClass::Call, 200 * kMegabyte);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull));
  EXPECT_TRUE(guard.error());
}

TEST(DiskSpaceGuard, WrittenBytesLeaveTheCount) {
  const std::uint64_t room = 1024 * kMegabyte;
  DiskSpaceGuard guard(folder(), free_now() - room);
  EXPECT_TRUE(guard.admit(WriteClass::Call, 400 * kMegabyte));
  // Neither written nor held bytes are charged twice, once given back.
  guard.written(400 * kMegabyte);
  guard.hold(100 * kMegabyte);
  guard.written(100 * kMegabyte);
  // The room is read again when a charge does not fit: nothing unwritten.
  EXPECT_TRUE(guard.admit(WriteClass::Call, 400 * kMegabyte));
  EXPECT_EQ(guard.error(), std::nullopt);
}

TEST(DiskSpaceGuard, HeldEntriesStayOutOfTheRoom) {
  const std::uint64_t room = 1024 * kMegabyte;
  DiskSpaceGuard guard(folder(), free_now() - room);
  guard.hold(300 * kMegabyte);
  // 600 MB of the room held: 300 MB more (600 MB charged) does not fit.
  EXPECT_FALSE(guard.check_room(300 * kMegabyte));
  EXPECT_TRUE(guard.check_room(100 * kMegabyte));
}

// The question before a long write: answered afresh, without tripping.
TEST(DiskSpaceGuard, CheckRoomNamesBothSizesAndLeavesTheGuard) {
  const std::uint64_t room = 1024 * kMegabyte;
  DiskSpaceGuard guard(folder(), free_now() - room);
  EXPECT_TRUE(guard.check_room(100 * kMegabyte));
  auto refused = guard.check_room(800 * kMegabyte);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull));
  const std::string text = refused.error().display();
  EXPECT_NE(text.find(std::to_string(800 * kMegabyte) + " bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("the handle goes on"), std::string::npos) << text;
  EXPECT_EQ(guard.error(), std::nullopt);
  EXPECT_TRUE(guard.admit(WriteClass::Call, 1));
}

TEST(DiskSpaceGuard, CloseIsNeverRefused) {
  DiskSpaceGuard guard(folder(), free_now() + kTerabyte);
  EXPECT_FALSE(guard.admit(WriteClass::Call, 1));
  EXPECT_TRUE(guard.admit(WriteClass::Close, kTerabyte));
}

TEST(DiskSpaceGuard, TripsForGoodBelowTheReserve) {
  DiskSpaceGuard guard(folder(), free_now() + kTerabyte);
  auto refused = guard.admit(WriteClass::Call, 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull));
  EXPECT_TRUE(refused.error().display().starts_with("disk full: the file system holding "))
      << refused.error().display();
  ASSERT_TRUE(guard.error());
  EXPECT_EQ(guard.error()->display(), refused.error().display());
  auto again = guard.admit(WriteClass::Open, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), refused.error().display());
  auto room = guard.check_room(0);
  ASSERT_FALSE(room);
  EXPECT_EQ(room.error().display(), refused.error().display());
  EXPECT_FALSE(guard.admit(WriteClass::Drained, 0));
}

// Between half the reserve and the reserve: no more writes, but the entries
// of acknowledged ones are still written.
TEST(DiskSpaceGuard, DrainedEntriesGoOnAboveHalfTheReserve) {
  const std::uint64_t free = free_now();
  DiskSpaceGuard guard(folder(), free + free / 2);
  EXPECT_FALSE(guard.admit(WriteClass::Call, 0));
  EXPECT_TRUE(guard.admit(WriteClass::Drained, 0));
  EXPECT_TRUE(guard.error());
}

TEST(DiskSpaceGuard, NeverTripsWithoutAHomeOrAReserve) {
  DiskSpaceGuard in_memory("", kTerabyte);
  DiskSpaceGuard unreserved(folder(), 0);
  for (DiskSpaceGuard* guard : {&in_memory, &unreserved}) {
    EXPECT_TRUE(guard->admit(WriteClass::Call, kTerabyte));
    EXPECT_TRUE(guard->admit(WriteClass::Drained, kTerabyte));
    EXPECT_TRUE(guard->check_room(kTerabyte));
    EXPECT_EQ(guard->error(), std::nullopt);
  }
}

}  // namespace
}  // namespace orvandel::storage
