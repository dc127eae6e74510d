// The free-space guard against the real file system of the temporary folder:
// reserves far above and below what it has free.
#include "storage/common/disk_space.hpp"

#include "storage/common/api_types.hpp"
#include "wt/open_config.hpp"
#include "tests/cpp/storage/support/disk_trip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvandel::storage {
namespace {

constexpr std::uint64_t kTerabyte = 1ULL << 40;

std::string folder() { return std::filesystem::temp_directory_path().string(); }

// A guard of the folder's file system keeping `reserve` bytes, its drainers'
// floor at half of them.
DiskReserve reserve_of(std::uint64_t reserve) {
  return testing::reserve_on(folder(), reserve, reserve / 2);
}

std::uint64_t free_now() {
  auto free = free_disk_bytes(folder());
  EXPECT_TRUE(free);
  return free.value_or(0);
}

constexpr std::uint64_t kMegabyte = 1ULL << 20;

// The handle's default configuration (a literal: its data ends in a NUL).
const char* const kDefaultConfigForTests = kDefaultWtConfig.data();

TEST(DiskSpaceGuard, AdmitsWritesWhileTheReserveIsFree) {
  DiskSpaceGuard guard(reserve_of(1));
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
  DiskSpaceGuard guard(reserve_of(free_now() - room));
  EXPECT_TRUE(guard.admit(WriteClass::Call, 200 * kMegabyte));
  EXPECT_TRUE(guard.admit(WriteClass::Call, 200 * kMegabyte));
  // 800 MB taken: a third write of 200 MB would leave less than the reserve,
  // though the disk has not changed.
  auto refused = guard.admit(WriteClass::Call, 200 * kMegabyte);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull));
  // Refused, and charged nothing: a write that fits what is left goes in.
  EXPECT_EQ(guard.error(), std::nullopt);
  EXPECT_TRUE(guard.admit(WriteClass::Call, 90 * kMegabyte));
}

TEST(DiskSpaceGuard, WrittenBytesLeaveTheCount) {
  const std::uint64_t room = 1024 * kMegabyte;
  DiskSpaceGuard guard(reserve_of(free_now() - room));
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
  DiskSpaceGuard guard(reserve_of(free_now() - room));
  guard.hold(300 * kMegabyte);
  // 600 MB of the room held: 300 MB more (600 MB charged) does not fit.
  EXPECT_FALSE(guard.check_room(300 * kMegabyte));
  EXPECT_TRUE(guard.check_room(100 * kMegabyte));
}

// The question before a long write: answered afresh, charging nothing.
TEST(DiskSpaceGuard, CheckRoomNamesBothSizesAndLeavesTheGuard) {
  const std::uint64_t room = 1024 * kMegabyte;
  DiskSpaceGuard guard(reserve_of(free_now() - room));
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
  DiskSpaceGuard guard(reserve_of(free_now() + kTerabyte));
  EXPECT_FALSE(guard.admit(WriteClass::Call, 1));
  EXPECT_TRUE(guard.admit(WriteClass::Close, kTerabyte));
}

// Below the reserve a call's write and an open's are refused, each saying
// what follows; the guard goes on, and admits again once room is there.
TEST(DiskSpaceGuard, RefusesBelowTheReserveAndGoesOn) {
  const std::uint64_t free = free_now();
  DiskSpaceGuard guard(reserve_of(free + kTerabyte));
  auto refused = guard.admit(WriteClass::Call, 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(StorageErrorKind::DiskFull));
  const std::string text = refused.error().display();
  EXPECT_TRUE(text.starts_with("disk full: the file system holding ")) << text;
  EXPECT_TRUE(text.ends_with(": it was not stored, and the handle goes on")) << text;
  auto open = guard.admit(WriteClass::Open, 0);
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().display().find("the open stops here"), std::string::npos)
      << open.error().display();
  EXPECT_NE(open.error().display().find("free space and open the home again"), std::string::npos);
  EXPECT_EQ(open.error().display().find("release"), std::string::npos) << open.error().display();
  EXPECT_EQ(guard.error(), std::nullopt);
  EXPECT_TRUE(guard.admit(WriteClass::Close, 0));
}

// The room comes back as the disk frees: here, as what the guard counted
// unwritten is given back.
TEST(DiskSpaceGuard, AdmitsAgainOnceSpaceIsFreed) {
  const std::uint64_t room = 1024 * kMegabyte;
  DiskSpaceGuard guard(reserve_of(free_now() - room));
  guard.hold(kTerabyte);
  EXPECT_FALSE(guard.admit(WriteClass::Call, 1));
  guard.written(kTerabyte);
  EXPECT_TRUE(guard.admit(WriteClass::Call, 1));
}

// A stop is for good: every later commit of a call and every check answer
// its error, which says what stands and that the handle takes no more calls.
TEST(DiskSpaceGuard, AStopAfterACommittedWriteIsForGood) {
  const std::uint64_t free = free_now();
  DiskSpaceGuard guard(reserve_of(free + kTerabyte));
  auto refused = guard.admit(WriteClass::Call, 0);
  ASSERT_FALSE(refused);
  const StorageError stopped = guard.stop(refused.error(), "drop_index is committed");
  const std::string text = stopped.display();
  EXPECT_TRUE(text.starts_with("disk full: the file system holding ")) << text;
  EXPECT_NE(text.find(": it was not stored; drop_index is committed; the handle takes no more "
                      "calls: free space, release the handle and open the home again"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("goes on"), std::string::npos) << text;
  ASSERT_TRUE(guard.error());
  EXPECT_EQ(guard.error()->display(), text);
  for (WriteClass write_class : {WriteClass::Call, WriteClass::Open}) {
    auto again = guard.admit(write_class, 0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), text);
  }
  auto room = guard.check_room(0);
  ASSERT_FALSE(room);
  EXPECT_EQ(room.error().display(), text);
  // The first stop's error stays.
  EXPECT_EQ(guard.stop(refused.error(), "later").display(), text);
}

// Between the floor and the reserve: no more writes, but the entries of
// acknowledged ones are still written. Below the floor they are given up,
// and the guard stops.
TEST(DiskSpaceGuard, DrainedEntriesGoOnDownToTheFloor) {
  const std::uint64_t free = free_now();
  DiskSpaceGuard above(testing::reserve_on(folder(), free + kTerabyte, free / 2));
  EXPECT_FALSE(above.admit(WriteClass::Call, 0));
  EXPECT_TRUE(above.admit(WriteClass::Drained, 0));
  EXPECT_EQ(above.error(), std::nullopt);

  DiskSpaceGuard below(testing::reserve_on(folder(), free + kTerabyte, free + kTerabyte / 2));
  auto given_up = below.admit(WriteClass::Drained, 0);
  ASSERT_FALSE(given_up);
  EXPECT_NE(given_up.error().display().find("the handle takes no more calls"), std::string::npos)
      << given_up.error().display();
  ASSERT_TRUE(below.error());
  EXPECT_FALSE(below.admit(WriteClass::Call, 0));
}

TEST(DiskSpaceGuard, NeverRefusesWithoutAHomeOrAReserve) {
  DiskSpaceGuard in_memory(DiskReserve{});
  DiskSpaceGuard unreserved(reserve_of(0));
  for (DiskSpaceGuard* guard : {&in_memory, &unreserved}) {
    EXPECT_TRUE(guard->admit(WriteClass::Call, kTerabyte));
    EXPECT_TRUE(guard->admit(WriteClass::Drained, kTerabyte));
    EXPECT_TRUE(guard->check_room(kTerabyte));
    EXPECT_EQ(guard->error(), std::nullopt);
  }
}

constexpr std::uint64_t kMiB = 1ULL << 20;

// What the configuration in effect leaves uncharged on each file system,
// read as WiredTiger reads it (an empty folder: the text alone, over
// WiredTiger's defaults).
struct NeedsCase {
  const char* name;
  const char* config;
  VolumeShare share;
  std::uint32_t preallocated_files;
  std::uint64_t log_file_bytes;
  std::uint64_t dirty_bytes;
};

class ReserveNeeds : public ::testing::TestWithParam<NeedsCase> {};

DiskReserveNeeds needs_of_text(const char* text, VolumeShare share,
                               std::uint32_t preallocated_files) {
  auto config = wt::read_open_config(folder() + "/no-such-home", text);
  EXPECT_TRUE(config) << text;
  return volume_needs(uncharged_writes(config.value_or(wt::OpenConfig{})), share,
                      preallocated_files);
}

TEST_P(ReserveNeeds, FollowTheConfigurationInEffect) {
  const NeedsCase& c = GetParam();
  const DiskReserveNeeds needs = needs_of_text(c.config, c.share, c.preallocated_files);
  EXPECT_EQ(needs.log_file_bytes, c.log_file_bytes);
  EXPECT_EQ(needs.dirty_bytes, c.dirty_bytes);
}

constexpr VolumeShare kBoth{true, true};
constexpr VolumeShare kLogOnly{true, false};
constexpr VolumeShare kDataOnly{false, true};

INSTANTIATE_TEST_SUITE_P(
    Configurations, ReserveNeeds,
    ::testing::Values(
        NeedsCase{"Default", kDefaultConfigForTests, kBoth, 0, 128 * kMiB, 256 * kMiB * 20 / 100},
        NeedsCase{"LargerCache", "log=(enabled=true,file_max=128MB,prealloc=false),cache_size=1G",
                  kBoth, 0, 128 * kMiB, 1024 * kMiB * 20 / 100},
        NeedsCase{"LogOff", "create,cache_size=256M,log=(enabled=false,file_max=128MB)", kBoth, 0,
                  0, 256 * kMiB * 20 / 100},
        // WiredTiger preallocates unless told not to: a file ahead of the
        // next, and as many as the log server was seen to keep waiting.
        NeedsCase{"WiredTigersDefaults", "create,log=(enabled)", kBoth, 0, 2 * 100 * kMiB,
                  100 * kMiB * 20 / 100},
        NeedsCase{"PreallocatedFilesSeen", "log=(enabled,file_max=1MB)", kBoth, 26, 27 * kMiB,
                  100 * kMiB * 20 / 100},
        NeedsCase{"SmallerExtension",
                  "log=(enabled=true,file_max=128MB,prealloc=false),file_extend=(log=1MB)", kBoth,
                  0, 1 * kMiB, 100 * kMiB * 20 / 100},
        // A zero-filled file is written whole, whatever the extension.
        NeedsCase{"ZeroFilled",
                  "log=(enabled=true,file_max=8MB,prealloc=false,zero_fill=true),"
                  "file_extend=(log=1MB)",
                  kBoth, 0, 8 * kMiB, 100 * kMiB * 20 / 100},
        NeedsCase{"DirtyTriggerInPercent", "cache_size=200M,eviction_dirty_trigger=50", kBoth, 0, 0,
                  200 * kMiB * 50 / 100},
        // A log folder on a file system of its own: the log's figures there,
        // the dirty share on the home's.
        NeedsCase{"LogApart", kDefaultConfigForTests, kLogOnly, 0, 128 * kMiB, 0},
        NeedsCase{"DataApart", kDefaultConfigForTests, kDataOnly, 0, 0, 256 * kMiB * 20 / 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The reserve the needs ask for keeps the drainers' floor a log file and a
// spare above nothing, and a spare below the lowest the handle's own
// writes reach (reserve less a log file, the dirty share and a spare).
TEST(ReserveNeeds, TheNeededReserveHoldsBothBoundsOfTheFloor) {
  for (const char* config : {kDefaultConfigForTests,
                             "log=(enabled=true,file_max=2GB),cache_size=1G",
                             "log=(enabled=false),cache_size=64M"}) {
    for (VolumeShare share : {kBoth, kLogOnly, kDataOnly}) {
      const DiskReserveNeeds needs = needs_of_text(config, share, 3);
      const std::uint64_t reserve = needed_disk_reserve_bytes(needs);
      const std::uint64_t floor = drain_floor_bytes(needs, reserve);
      const std::uint64_t lowest_own =
          reserve - needs.log_file_bytes - needs.dirty_bytes - kReserveSpareBytes;
      EXPECT_GE(floor, needs.log_file_bytes + kReserveSpareBytes) << config;
      EXPECT_EQ(lowest_own - floor, kReserveSpareBytes) << config;
      // A larger reserve raises the floor with it; a smaller one keeps it
      // within both the switch's room and half the reserve.
      EXPECT_EQ(drain_floor_bytes(needs, reserve + kTerabyte), floor + kTerabyte) << config;
      EXPECT_LE(drain_floor_bytes(needs, reserve - 1), (reserve - 1) / 2) << config;
    }
  }
  // The default configuration: about 355 MiB, the floor at 144 MiB.
  const DiskReserveNeeds needs = needs_of_text(kDefaultConfigForTests, kBoth, 0);
  EXPECT_EQ(needed_disk_reserve_bytes(needs), 2 * 128 * kMiB + 256 * kMiB * 20 / 100 + 48 * kMiB);
  EXPECT_EQ(drain_floor_bytes(needs, needed_disk_reserve_bytes(needs)), 144 * kMiB);
}

// A log folder on a file system of its own has a reserve of its own: a
// commit must fit on both, and the refusal names the one without room.
TEST(DiskSpaceGuard, ACommitMustFitOnEveryFileSystemItWritesTo) {
  const std::string log_folder = folder() + "/.";
  DiskReserve reserve = testing::reserve_on(folder(), 1, 0);
  reserve.volumes.front().share = kDataOnly;
  reserve.volumes.push_back(testing::reserve_on(log_folder, free_now() + kTerabyte, 0).volumes[0]);
  reserve.volumes.back().share = kLogOnly;
  DiskSpaceGuard guard(std::move(reserve));
  auto refused = guard.admit(WriteClass::Call, 10);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("holding " + log_folder + " has"), std::string::npos)
      << refused.error().display();
  EXPECT_FALSE(guard.check_room(10));
  EXPECT_EQ(guard.error(), std::nullopt);
}

}  // namespace
}  // namespace orvandel::storage
