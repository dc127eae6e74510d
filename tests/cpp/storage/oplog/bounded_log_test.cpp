// The log a handle keeps on disk while writes run at full speed: two
// threads insert without pause into a home of 100 KB log files
// (WiredTiger's smallest) until 500 files have been written and for six
// seconds at least (many checkpoints, whatever the machine's pace), and the
// interval is out of reach, so that only the log's volume brings
// checkpoints. The files on disk stay within the bound the checkpoint
// thread states (checkpoints.hpp), computed from this run's own pace and
// its longest checkpoint; and the oldest file keeps moving, however fast
// WiredTiger removes the files a checkpoint freed. Logged and non-logged
// data, both oplog modes, and a log folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/oplog/checkpoints.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"

namespace orvandel::storage {
namespace {

using core::Value;
using testing_support::encode;

constexpr std::uint32_t kFilesToWrite = 500;
constexpr auto kShortestRun = std::chrono::seconds(6);
constexpr auto kLongestRun = std::chrono::seconds(120);
// What the bound allows WiredTiger's log server to take before it removes
// the files a checkpoint freed: the checkpoint wakes it, and it looks at
// least once a second.
constexpr double kRemovalSeconds = 1.0;

struct LogOnDisk {
  std::uint32_t files = 0;
  std::uint32_t oldest = 0;
  std::uint32_t newest = 0;
};

// One listing of the log folder.
LogOnDisk look_at_log(const std::string& folder) {
  LogOnDisk log;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("WiredTigerLog.")) continue;
    const auto number = static_cast<std::uint32_t>(std::stoul(name.substr(14)));
    log.oldest = log.files == 0 ? number : std::min(log.oldest, number);
    log.newest = std::max(log.newest, number);
    ++log.files;
  }
  return log;
}

struct LogBoundCase {
  std::string name;
  bool data_nonlogged;
  bool async_oplog;
  bool log_folder_of_its_own;
};

class BoundedLog : public ::testing::TestWithParam<LogBoundCase> {};

TEST_P(BoundedLog, StaysWithinItsBoundAtFullSpeed) {
  const LogBoundCase& c = GetParam();
  testing::TempHome home;
  std::string folder = home.path();
  std::string log_config = "enabled=true,file_max=100KB,prealloc=false";
  if (c.log_folder_of_its_own) {
    folder = home.path() + "/journal";
    std::filesystem::create_directory(folder);
    log_config += ",path=journal";
  }
  StorageOptions options;
  options.config = "create,cache_size=64M,log=(" + log_config + ")";
  options.data_nonlogged = c.data_nonlogged;
  options.oplog_async = c.async_oplog;
  options.checkpoint_seconds = 3600;
  options.durable = false;
  auto opened = open_storage(home.path(), options);
  ASSERT_TRUE(opened) << opened.error().display();
  Storage& storage = **opened;

  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (std::int32_t writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&, writer] {
      const std::string padding(2000, 'x');
      for (std::int32_t id = 0; !stop.load(); ++id) {
        auto doc = encode({{"_id", Value(writer * 1'000'000'000 + id)}, {"pad", Value(padding)}});
        if (!insert_one(storage, "db", "c", doc)) failed = true;
      }
    });
  }

  const LogOnDisk first = look_at_log(folder);
  LogOnDisk now = first;
  std::uint32_t most_files = first.files;
  // The newest file when the oldest last moved, and the most the log grew
  // before the oldest moved again.
  std::uint32_t newest_at_advance = first.newest;
  std::uint32_t oldest_seen = first.oldest;
  std::uint32_t longest_growth_without_advance = 0;
  std::chrono::steady_clock::duration longest_checkpoint{0};
  // When the checkpoint running now began; the epoch while none runs.
  std::chrono::steady_clock::time_point checkpoint_began{};
  const auto start = std::chrono::steady_clock::now();
  auto running = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return (now.newest - first.newest < kFilesToWrite || elapsed < kShortestRun) &&
           elapsed < kLongestRun && !failed;
  };
  while (running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto at = std::chrono::steady_clock::now();
    if (storage.runtime->cache_pressure.checkpoint_running()) {
      if (checkpoint_began == std::chrono::steady_clock::time_point{}) checkpoint_began = at;
      longest_checkpoint = std::max(longest_checkpoint, at - checkpoint_began);
    } else {
      checkpoint_began = {};
    }
    now = look_at_log(folder);
    most_files = std::max(most_files, now.files);
    if (now.oldest != oldest_seen) {
      oldest_seen = now.oldest;
      newest_at_advance = now.newest;
    }
    longest_growth_without_advance =
        std::max(longest_growth_without_advance, now.newest - newest_at_advance);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  for (std::thread& writer : writers) writer.join();
  ASSERT_FALSE(failed);

  const std::uint32_t written = now.newest - first.newest;
  const double files_a_second = written / seconds;
  const double checkpoint_seconds = std::chrono::duration<double>(longest_checkpoint).count();
  const double look_seconds = std::chrono::duration<double>(kCheckpointTick).count();
  // The volume, the file being written, and what is written during one
  // look, one checkpoint and the removal of what it freed.
  const auto bound = static_cast<std::uint32_t>(
      kLogFilesPerCheckpoint + 1 +
      std::ceil(files_a_second * (look_seconds + checkpoint_seconds + kRemovalSeconds)));
  const std::string figures = "written " + std::to_string(written) + " files in " +
                              std::to_string(seconds) + " s, longest checkpoint " +
                              std::to_string(checkpoint_seconds) + " s, bound " +
                              std::to_string(bound) + " files";
  ASSERT_GE(written, kFilesToWrite) << figures;
  EXPECT_LE(most_files, bound) << figures;
  // The oldest file moves on at least once while two volumes of that bound
  // are written.
  EXPECT_LE(longest_growth_without_advance, 2 * bound) << figures;
  std::printf("%s: %s, most on disk %u, most written without the oldest moving %u\n",
              c.name.c_str(), figures.c_str(), most_files, longest_growth_without_advance);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BoundedLog,
    ::testing::Values(LogBoundCase{"Logged", false, false, false},
                      LogBoundCase{"LoggedAsync", false, true, false},
                      LogBoundCase{"Nonlogged", true, false, false},
                      LogBoundCase{"NonloggedAsync", true, true, false},
                      LogBoundCase{"LogFolderOfItsOwn", false, false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvandel::storage
