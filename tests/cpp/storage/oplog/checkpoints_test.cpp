// Checkpoints while a handle is open. Stable checkpoints with non-logged
// data tables: the "stable" row after open, after the thread's interval,
// after a kick and after close; the thread's name; the mode kept by the
// home; in-memory engines; and the open of a home whose oplog runs past its
// last stable checkpoint.
#include "storage/oplog/checkpoints.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "storage/common/api.hpp"
#include "storage/common/storage.hpp"
#include "storage/common/thread_name.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/write/byid.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using testing_support::encode;

// Every thread name of this process.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // The system lists each running thread as one directory whose comm file holds the name and a
    // newline, which getline drops. A thread that ends between the listing and this open just
    // gives an empty name.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// The thread's name as the system shows it, cut to 15 bytes.
constexpr std::string_view kStableThread = "orvandel-stable";
// The thread of a home whose data tables are logged. Both names share a prefix, so they must be
// compared whole.
constexpr std::string_view kPlainThread = "orvandel-checkp";

// Looks once and does not wait. That suits a check that a thread is gone after a close; for one
// that has just been started, use checkpoint_thread_appears.
bool has_checkpoint_thread(std::string_view name = kStableThread) {
  for (const std::string& running : thread_names()) {
    if (running == name) return true;
  }
  return false;
}

// The thread names itself once it runs: wait for that.
bool checkpoint_thread_appears(std::string_view name = kStableThread) {
  // 200 looks 25 ms apart give the thread about five seconds to show its name.
  for (int i = 0; i < 200; ++i) {
    if (has_checkpoint_thread(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class StableCheckpoints : public ::testing::Test {
 protected:
  // The default interval of an hour keeps timed checkpoints out of a test, so that a row which
  // moves was moved by the open, a kick or the close. A failed open is reported here and gives a
  // null handle, so callers assert on the handle before using it.
  StorageHandle open(std::optional<bool> nonlogged, std::uint64_t seconds = 3600,
                                std::string config = std::string(kDefaultWtConfig)) {
    StorageOptions options;
    options.config = std::move(config);
    options.data_nonlogged = nonlogged;
    options.checkpoint_seconds = seconds;
    options.durable = false;
    auto opened = open_storage(home_.path(), options);
    if (!opened) {
      ADD_FAILURE() << opened.error().display();
      return nullptr;
    }
    return std::move(*opened);
  }

  // An empty result means that the home has no stable row, which is what logged and in-memory
  // homes must show.
  std::optional<StableRow> row(Storage& storage) {
    auto session = storage.conn->open_session();
    EXPECT_TRUE(session);
    return load_stable_row(*session);
  }

  // Polls the row until its stable_seq is `seq` (background thread).
  bool row_reaches(Storage& storage, std::int64_t seq) {
    // Waits about ten seconds at most. The match is exact, so a row already past `seq` never
    // satisfies it: ask for the number of the last insert.
    for (int i = 0; i < 200; ++i) {
      auto current = row(storage);
      if (current && current->stable_seq == seq) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Each insert takes one sequence number and creating the collection takes none: the first two
  // inserts into a new home bring the oplog to 2.
  void insert(Storage& storage, std::int32_t id) {
    ASSERT_TRUE(insert_one(storage, "db", "c", encode({{"_id", Value(id)}})));
  }

  testing::TempHome home_;
};

TEST_F(StableCheckpoints, OpenWritesTheRowAndStartsTheNamedThread) {
  auto storage = open(true);
  ASSERT_TRUE(storage);
  EXPECT_TRUE(storage->data_nonlogged_effective);
  EXPECT_EQ(row(*storage), (StableRow{0, true}));
  EXPECT_EQ(storage->runtime->stable_seq.load(), 0);
  EXPECT_TRUE(checkpoint_thread_appears());
  storage.reset();
  // There is no wait here, so the close must have ended the thread by the time reset returns.
  EXPECT_FALSE(has_checkpoint_thread());
}

TEST_F(StableCheckpoints, TheThreadCheckpointsAfterItsInterval) {
  auto storage = open(true, 1);
  ASSERT_TRUE(storage);
  insert(*storage, 1);
  insert(*storage, 2);
  // A tick may fall between the two inserts and leave the row at 1 for a while, hence the wait for
  // 2 before the row is compared.
  ASSERT_TRUE(row_reaches(*storage, 2));
  EXPECT_EQ(row(*storage), (StableRow{2, true}));
  EXPECT_EQ(storage->runtime->stable_seq.load(), 2);
}

// An interval of any size is whole seconds: none of these comes round in
// the test's time, however its milliseconds would overflow.
TEST_F(StableCheckpoints, AnIntervalTooLargeForMillisecondsTakesNoTimedCheckpoint) {
  // In 64 bits the milliseconds of these would go wrong in different ways. The first gives
  // 9223372036854776000, just past the signed maximum; the second passes 2^64 and wraps to 384;
  // 2^63 times 1000 wraps to 0; the largest value wraps to -1000 when read as signed.
  for (std::uint64_t seconds :
       {std::uint64_t{9223372036854776}, std::uint64_t{18446744073709552},
        std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max()}) {
    auto storage = open(true, seconds);
    ASSERT_TRUE(storage);
    EXPECT_EQ(checkpoint_interval_seconds(*storage), seconds);
    insert(*storage, 1);
    // Long enough for a wrapped interval such as 384 ms to come round and move the row to 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(row(*storage), (StableRow{0, true})) << seconds;
    // The close would leave its own row in the home, so the directory is emptied for the next
    // round to start again from 0. The handle has to be closed before its files are removed.
    storage.reset();
    std::filesystem::remove_all(home_.path());
    std::filesystem::create_directory(home_.path());
  }
}

TEST_F(StableCheckpoints, AKickCheckpointsAtTheNextTick) {
  auto storage = open(true);
  ASSERT_TRUE(storage);
  insert(*storage, 1);
  // The insert alone leaves the row behind, so the move to 1 below is the work of the kick.
  EXPECT_EQ(row(*storage), (StableRow{0, true}));
  storage->runtime->checkpoint_kick.store(true);
  ASSERT_TRUE(row_reaches(*storage, 1));
  // Read once without waiting, which relies on the flag being cleared no later than the new row
  // can be seen.
  EXPECT_FALSE(storage->runtime->checkpoint_kick.load());
}

TEST_F(StableCheckpoints, CloseTakesTheLastOneAndTheHomeKeepsTheMode) {
  {
    // The handle lives in this block so that the home is closed before it is opened again below.
    auto storage = open(true);
    ASSERT_TRUE(storage);
    insert(*storage, 1);
    insert(*storage, 2);
    insert(*storage, 3);
  }
  // Reopened without asking for the mode: the row keeps it.
  auto storage = open(false);
  ASSERT_TRUE(storage);
  EXPECT_TRUE(storage->data_nonlogged_effective);
  EXPECT_EQ(row(*storage), (StableRow{3, true}));
  EXPECT_EQ(storage->runtime->stable_seq.load(), 3);
  EXPECT_TRUE(checkpoint_thread_appears());
  auto found = find_by_id(*storage, "db", "c", Value(std::int32_t{3}));
  ASSERT_TRUE(found && *found);
}

TEST_F(StableCheckpoints, AnInMemoryEngineNeverUsesThem) {
  auto storage = open(true, 1, "create,in_memory=true");
  ASSERT_TRUE(storage);
  // The request for non-logged tables is dropped without an error: the open succeeds and only this
  // flag tells the caller.
  EXPECT_FALSE(storage->data_nonlogged_effective);
  EXPECT_FALSE(row(*storage));
  EXPECT_FALSE(has_checkpoint_thread(kStableThread));
  EXPECT_FALSE(has_checkpoint_thread(kPlainThread));
}

TEST_F(StableCheckpoints, ALoggedHomeCheckpointsPlainlyAndWritesNoRow) {
  auto storage = open(false);
  ASSERT_TRUE(storage);
  EXPECT_FALSE(storage->data_nonlogged_effective);
  EXPECT_TRUE(checkpoint_thread_appears(kPlainThread));
  EXPECT_FALSE(has_checkpoint_thread(kStableThread));
  insert(*storage, 1);
  storage->runtime->checkpoint_kick.store(true);
  // No row is written in this mode, so the cleared flag is the only sign that the kick was taken.
  // The wait is two seconds at most.
  for (int i = 0; i < 100 && storage->runtime->checkpoint_kick.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(storage->runtime->checkpoint_kick.load());
  EXPECT_FALSE(row(*storage));
  storage.reset();
  EXPECT_FALSE(has_checkpoint_thread(kPlainThread));
}

TEST_F(StableCheckpoints, EntriesAfterTheStableRowAreReplayedAtOpen) {
  {
    auto storage = open(true);
    ASSERT_TRUE(storage);
    // A running thread could take a checkpoint of its own and overwrite the row written by hand
    // below.
    stop_checkpoint_thread(*storage);
    insert(*storage, 1);
    insert(*storage, 2);
    // As if the process had died before any later stable checkpoint.
    auto session = storage->conn->open_session();
    ASSERT_TRUE(session);
    testing::commit_in_transaction(
        *session, [&] { ASSERT_TRUE(write_stable_row(*session, StableRow{1, true})); });
    // With the flag left on, the close would bring the row to 2 and the next open would have
    // nothing to replay.
    storage->data_nonlogged_effective = false;  // no close-time checkpoint
  }
  // data_nonlogged stays unset here, so the mode checked at the end comes from the home's row.
  StorageOptions options;
  options.durable = false;
  ::testing::internal::CaptureStderr();
  auto opened = open_storage(home_.path(), options);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << opened.error().display();
  // Entry 2 was replayed (its document was still there), and the open's
  // stable checkpoint moved the row past it.
  EXPECT_EQ(testing::orvandel_lines(err),
            std::vector<std::string>{"orvandel-storage: recover_from_oplog: replayed seqs 2..2 "
                                     "(applied 1, already-present/skipped 0)"});
  EXPECT_EQ(row(**opened), (StableRow{2, true}));
  auto found = find_by_id(**opened, "db", "c", Value(std::int32_t{2}));
  ASSERT_TRUE(found && *found);
}

struct IntervalCase {
  // Without a value the variable is unset, which is a different case from an empty string.
  std::optional<std::string> env;
  std::optional<std::uint64_t> option;
  std::uint64_t expected;
};

class CheckpointInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(CheckpointInterval, ComesFromTheOptionThenTheEnvironment) {
  const IntervalCase& c = GetParam();
  testing::TempHome home;
  StorageOptions options;
  options.durable = false;
  options.checkpoint_seconds = c.option;
  auto storage = open_storage(home.path(), options);
  ASSERT_TRUE(storage);
  // Set only after the open, so the value expected below must be read from the environment at the
  // time of the call. It is unset again at the end so that later tests do not see it.
  const char* name = "ORVANDEL_CHECKPOINT_SECONDS";
  if (c.env) {
    ::setenv(name, c.env->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
  EXPECT_EQ(checkpoint_interval_seconds(**storage), c.expected);
  ::unsetenv(name);
}

// The text must be a whole number above zero, with a leading plus allowed; anything else falls
// back to 60. 18446744073709551616 is 2^64, one more than 64 bits hold, and also gives 60 instead
// of being clamped. An option of 5 wins over the environment's 30, while an option of 0 counts as
// not given.
INSTANTIATE_TEST_SUITE_P(
    Values, CheckpointInterval,
    ::testing::Values(IntervalCase{std::nullopt, std::nullopt, 60}, IntervalCase{"+30", {}, 30},
                      IntervalCase{"30", {}, 30}, IntervalCase{"0", {}, 60},
                      IntervalCase{"", {}, 60}, IntervalCase{"-1", {}, 60},
                      IntervalCase{"30s", {}, 60}, IntervalCase{" 30", {}, 60},
                      IntervalCase{"18446744073709551616", {}, 60},
                      IntervalCase{"30", 5, 5}, IntervalCase{"30", 0, 30}));

// Linux keeps 16 bytes for a thread name, the closing zero included. The names searched for at the
// top of the file must equal these cut forms, or the checks that a thread is absent would pass for
// the wrong reason.
TEST(ThreadName, IsCutToFifteenBytes) {
  EXPECT_EQ(os_thread_name(kStableCheckpointThreadName), "orvandel-stable");
  EXPECT_EQ(os_thread_name(kCheckpointThreadName), "orvandel-checkp");
  EXPECT_EQ(os_thread_name("short"), "short");
}

}  // namespace
}  // namespace orvandel::storage
